/*
 * Starts, pauses and stops the filter graph and changes the live channel. Play is the centre: on
 * the live source it compares what the graph, tuner and demultiplexer have now with what the
 * current program needs, and changes only what differs. A channel change loads the new program
 * into the shared current-program state and then calls Play to apply it. Channel entry points take
 * GraphLock first and Play takes PlaybackLock inside it, an order to keep. QuillonStatus follows
 * the graph only when an engine call succeeds, and later decisions rest on it.
 */
#include "viewer/core/playback.h"

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "filters/siparser/records.h"
#include "platform/ui/held_call.h"
#include "viewer/core/captions_bml.h"
#include "viewer/core/channel_scan.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/graph.h"
#include "viewer/core/lists.h"
#include "viewer/core/osd_indicators.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/runtime_scan.h"
#include "viewer/core/system_init.h"

namespace viewer {

namespace {

// The network types the network provider takes a baseband request for.
bool takesBasebandRequest(DWORD networkType) {
  // Other network types skip the baseband request in playLive altogether.
  return networkType == 9 || networkType == 13 || networkType == 14 || networkType == 15 || networkType == 17;
}

void runGraph() {
  if (QLN_RunFilterGraph()) QuillonStatus = kRunning;
}

// Sets the stream type of one demultiplexer channel.
bool setChannelMediaType(BYTE channelId, DWORD streamType) {
  DemuxChannelControl control{};
  control.SubOperation = 2;
  control.ChannelId = channelId;
  control.StreamType = streamType;
  MiscellaneousSettingRequest request{kSettingDemuxChannel, &control};
  return QLN_MiscellaneousSetting(&request) != FALSE;
}

// Moves a channel from its mapped PID to `pid`.
bool remapPid(BYTE channelId, WORD& mapped, WORD pid) {
  if (mapped == pid) return true;
  // The old PID is released before the new one is mapped, and `mapped`, a reference to the
  // caller's record, changes only when both requests succeed. A later Play can therefore trust an
  // equal PID and skip the work.
  if (!DemuxChannelPidRequest(0, channelId, mapped)) return false;
  if (!DemuxChannelPidRequest(1, channelId, pid)) return false;
  mapped = pid;
  return true;
}

void setHardwarePidFilter() {
  // With no stored channels there is no program to build a PID list from, so filtering is turned
  // off.
  if (GetDigitalTVTotalChannelNumber() == 0) {
    QLN_SetHardwarePidFiltering(0);
    return;
  }
  QLN_SetHardwarePidFiltering(1);
  WORD* pids = nullptr;
  WORD count = 0;
  BuildCurrentProgramPidMap(&pids, &count);
  if (pids != nullptr && count != 0) {
    QLN_SetHardwarePidFilteringPidMap(count, pids);
  } else {
    // An empty list turns filtering off again rather than leaving it on without PIDs.
    QLN_SetHardwarePidFiltering(0);
  }
  FreeCurrentProgramPidMap(&pids);
}

void remapCaptions() {
  if (!SubtitleOpen) return;
  // A program without captions only has the old ones reset. An unchanged PID is left alone, so a
  // repeated Play does not interrupt captions already running.
  if (!dataStore().currentProgramInfo.CaptionPresent) {
    QLN_CloseCaptionReset();
    return;
  }
  if (GetCurrentProgramSubtitlePID() == MappedSubtitlePID) return;
  QLN_CloseCaptionReset();
  RemapSubtitleChannel();
}

// Steps 3 to 20 of Play on the live source; false when a call it depends on failed.
bool playLive() {
  // `tune` asks for a tuner request; `change` asks for the information scan to be restarted at the
  // end. Every tune sets `change`, but a new service on the same transport sets `change` alone.
  bool tune = false;
  bool change = false;
  setHardwarePidFilter();
  // A graph that was stopped or paused is always tuned again, without comparing frequencies.
  if (QuillonStatus != kRunning) {
    runGraph();
    tune = true;
  }
  // Having no current channel is not a failure: the graph runs untuned and Play still finishes its
  // common steps.
  if (GetDigitalTVCurrentLogicalChannelNumber() == 0) return true;

  const DWORD videoType = GetCurrentProgramVideoStreamType();
  const DWORD audioType = GetCurrentProgramAudioStreamType();
  // A different stream type needs the graph rebuilt, and a rebuilt graph is tuned afresh.
  // kNoStreamType is exempt, so a program lacking video or audio keeps the graph it finds.
  if ((videoType != BuiltVideoStreamType && videoType != kNoStreamType) ||
      (audioType != BuiltAudioStreamType && audioType != kNoStreamType)) {
    if (QLN_StopFilterGraph()) QuillonStatus = kStopped;
    TearFilterGraphLocked();
    if (!ConstructDigitalTelevisionDefaultAvSegmentFilters()) return false;
    runGraph();
    tune = true;
  }

  const DWORD frequency = GetCurrentTuningFrequency();
  const DWORD bandwidth = GetCurrentTuningBandwidth();
  if (!tune) {
    TuneChannelRequest current{};
    if (!QLN_DTVGetTuneChannel(&current)) return false;
    // Widened before multiplying because a DWORD product can wrap: 5,000,000 times 1000 would
    // become 705,032,704 and compare wrongly.
    if (static_cast<unsigned long long>(current.Frequency) * current.Multiplier != frequency ||
        current.Bandwidth != bandwidth)
      tune = true;
  }
  if (tune) {
    change = true;
    TuneChannelRequest request{frequency / 1000, 1000, bandwidth};
    // Forgotten before the tune so that the old transport's time is not applied to the new one's
    // events. If the tune fails, the time stays unknown until another reading is taken.
    ForgetBroadcastClock();
    // The tune waits for the lock and then for the demodulator to settle (half a second and
    // more): the windows go on painting meanwhile, while timers and input wait for it as they
    // would behind a call that held the thread.
    BOOL tuned = FALSE;
    ui::callKeepingWindowsPainted([&] { tuned = QLN_DTVTuneChannel(&request); });
    if (!tuned) return false;
    PortingLayer_TuneDigitalTVDeviceOthers(&request);
  }

  const DWORD networkType = QLN_CheckDigitalTVNetworkType();
  // Sent even without a tune: channels can share a frequency and differ only in transport stream,
  // and the tune request filled above carries just frequency and bandwidth.
  if (IsISDBNetwork && takesBasebandRequest(networkType)) {
    BasebandParameter baseband{};
    baseband.Mode = GetCurrentNetworkType();
    baseband.BasebandValue = GetCurrentBasebandParameter();
    baseband.TransportStreamId = GetCurrentTSID();
    QLN_DTVSetBasebandParameter(&baseband);
    PortingLayer_SetModulationTypeOthers(GetCurrentNetworkType());
  }

  DWORD demuxFrequency = 0;
  WORD demuxTsid = 0;
  QLN_GetCurrentDemuxProgramTuningFrequencyAndTSID(&demuxFrequency, &demuxTsid);
  const DWORD tsid = GetCurrentTSID();
  // The demultiplexer reports 16 bits of TSID, so the current one is cut to match. Otherwise a
  // value with higher bits set would differ at every Play and restart the scan each time.
  if (demuxFrequency != frequency / 1000 || demuxTsid != static_cast<WORD>(tsid)) {
    QLN_SetDemuxProgramTuningFrequencyAndTSID(frequency / 1000, tsid);
    change = true;
  }

  HighlightCurrentChannelInLists();

  const WORD serviceId = GetCurrentProgramServiceID();
  const WORD pcrPid = GetCurrentProgramPCRPID();
  // Zeroed before each query so that a call that writes nothing leaves 0, not the previous answer.
  // The EPG service is only compared here; the scan started below receives the new one.
  WORD value = 0;
  QLN_GetCurrentEPGProgramServiceID(&value);
  if (value != serviceId) change = true;
  value = 0;
  QLN_GetCurrentDemuxSyncPCRPID(&value);
  if (value != pcrPid) {
    QLN_SetDemuxSyncPCRPID(pcrPid);
    change = true;
  }
  value = 0;
  QLN_GetCurrentDemuxProgramServiceID(&value);
  if (value != serviceId) {
    QLN_SetDemuxProgramServiceID(serviceId);
    change = true;
  }

  // Types that differed have already caused a rebuild, so this applies only where the rebuilt
  // graph still has another type; the channel is then set directly.
  if (videoType != BuiltVideoStreamType && videoType != kNoStreamType) {
    if (!setChannelMediaType(VideoChannelId, videoType)) return false;
    BuiltVideoStreamType = videoType;
  }
  if (audioType != BuiltAudioStreamType && audioType != kNoStreamType) {
    if (!setChannelMediaType(AudioChannelId, audioType)) return false;
    BuiltAudioStreamType = audioType;
  }
  if (!remapPid(VideoChannelId, MappedVideoPID, GetCurrentProgramVideoPID())) return false;
  if (!remapPid(AudioChannelId, MappedAudioPID, GetCurrentProgramAudioPID())) return false;

  remapCaptions();
  SetupBMLDSMCCPID();

  // Skipped when only the audio or video PID moved, so switching between audio streams of the same
  // type leaves the running scan undisturbed.
  if (change) {
    // Starts as stopped, so a status query that writes nothing does not lead to a stop request.
    DWORD status = STOP_PARSER_SCAN;
    QLN_CheckParserStatus(&status);
    if (status != STOP_PARSER_SCAN) QLN_StopParsingEngine();
    SetChannelSIParsingTypes(networkType, GetCurrentNetworkType(), frequency);
    QLN_TrigerRunTimeInformationScan(serviceId, GetCurrentProgramPMTPID(), GetCurrentProgramVideoPID(),
                                     GetCurrentProgramAudioPID(), pcrPid);
    EPGJobKind = kRunTimeInformationJob;
    FullEPGScanDue = 1;
  }
  return true;
}

void commonEnd(HWND window) {
  RefreshVideoWindow(window);
  // Comes before the preparing line below, which is ignored until the indicators have been
  // initialised.
  InitialOSDIndicators();
  if (GetDigitalTVTotalChannelNumber() != 0) SetupVideoDecoderAndApplySettings();
  ResetPlaybackWatchdogCounters();
  DWORD bySchedule = 0;
  GetStartedByScheduleMonitor(&bySchedule);
  if (bySchedule) ShowSchedulePreparingOSD();
}

void reloadAndPlay(WORD logicalChannel) {
  // The old program's guide, data and caption state is closed while it is still the current
  // program. Captions reopen only after the load, so they belong to the new one, and Play comes
  // last to apply everything.
  ClearEPGListViewer();
  ClearBMLDSMCCPID();
  CloseSubtitle();
  LoadCurrentProgram(logicalChannel);
  OpenSubtitle();
  Play(PlayVideoWindow);
}

void stepChannel(bool up) {
  ControlLockHold hold(GraphLock);
  if (CurrentQuillonSource != kSourceLive) return;
  const WORD count = GetDigitalTVTotalChannelNumber();
  if (count == 0) {
    ChangeChannel(0);
    return;
  }
  WORD candidate = GetDigitalTVCurrentLogicalChannelNumber();
  // Walks the 1-based channels in a ring, skipping unselectable ones: with 5 channels, up from 5
  // tries 1, then 2. A current number of 0 or above the count enters the ring at 1 going up and at
  // the count going down. If no other channel is selectable, the last step is back at the start
  // and ChangeChannel does nothing.
  for (WORD step = 0; step < count; ++step) {
    if (up) {
      candidate = candidate >= count ? 1 : static_cast<WORD>(candidate + 1);
    } else {
      candidate = candidate <= 1 || candidate > count ? count : static_cast<WORD>(candidate - 1);
    }
    PROGRAM_LIST_INFO record{};
    InitialProgramListInfo(&record);
    if (ReadProgramListInfo(candidate, &record) && record.Selectable) break;
  }
  ChangeChannel(candidate);
}

}  // namespace

DWORD Play(HWND window) {
  ControlLockHold hold(PlaybackLock);
  // Kept even when no graph is built, because channel and audio changes call Play again with this
  // window.
  PlayVideoWindow = window;
  if (!SystemConstructFlag) return 1;
  if (CurrentQuillonSource == kSourceFile) {
    runGraph();
    ClearEPGListViewer();
  } else if (CurrentQuillonSource == kSourceLive) {
    // A failed live step returns 0 and skips the common end, so the indicators and watchdog
    // counters are not reset.
    if (!playLive()) return 0;
  }
  commonEnd(window);
  return 1;
}

void Pause() {
  ControlLockHold hold(PlaybackLock);
  // Only an already paused graph is skipped. A stopped one is paused too, which reverse play
  // relies on when it calls Stop and then Pause.
  if (QuillonStatus == kPaused) return;
  if (QLN_PauseFilterGraph()) QuillonStatus = kPaused;
}

void Stop() {
  ControlLockHold hold(PlaybackLock);
  if (QuillonStatus == kStopped) return;
  if (QLN_StopFilterGraph()) {
    // Done only once the graph has stopped; a failed stop leaves both filter and status alone. The
    // next live Play sets the filter again.
    QLN_SetHardwarePidFiltering(0);
    QuillonStatus = kStopped;
  }
}

DWORD IsCurrentProgramVideoAvailable() {
  const WORD pid = GetCurrentProgramVideoPID();
  // PID 0 carries the program association table in MPEG-2, so it cannot be a video stream.
  return pid != kNoPid && pid != 0 ? 1 : 0;
}

DWORD GetCurrentChannelScanStatus() { return ScanRunning; }

void ChannelUp() { stepChannel(true); }
void ChannelDown() { stepChannel(false); }

void SetChannelWithCheck(WORD logicalChannel) {
  ControlLockHold hold(GraphLock);
  ChangeChannel(logicalChannel);
}

// Takes no lock itself; its callers here hold GraphLock. The current channel is ignored, so
// choosing it again neither restarts playback nor ends a recording.
void ChangeChannel(WORD logicalChannel) {
  if (CurrentQuillonSource != kSourceLive || logicalChannel == 0 ||
      logicalChannel == GetDigitalTVCurrentLogicalChannelNumber())
    return;
  // The recording is stopped while its own program is still loaded and tuned.
  if (GetCurrentRecordStatus()) {
    StopRecord();
    RefreshPanelsAfterChannelChange();
  }
  reloadAndPlay(logicalChannel);
}

// Reloads even the channel already current, and does not stop a recording first.
void SetChannelWithoutCheck(WORD logicalChannel) {
  ControlLockHold hold(GraphLock);
  if (CurrentQuillonSource != kSourceLive || logicalChannel == 0) return;
  reloadAndPlay(logicalChannel);
}

}  // namespace viewer
