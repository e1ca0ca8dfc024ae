/*
 * Builds and tears down the media library's graphs for live television and recorded files, keeping
 * the viewer's state variables in step. A builder that finds SystemConstructFlag set first
 * finishes the recording, closes the data and caption parts, tears the old graph down and resets
 * the state, all under GraphLock. The flag is set again only when the new graph is whole. A rear
 * build records the PIDs and channel ids that the unmapping functions later send back to the
 * demultiplexer. The picture mark compares renderer counts to tell when something new has been
 * drawn.
 */
#include "viewer/core/graph.h"

#include "platform/ui/held_call.h"
#include "viewer/core/captions_bml.h"
#include "viewer/core/control_state.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/language.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/system_init.h"

namespace viewer {

namespace {
// The renderer's count of pictures drawn at the last MarkPictureWait (0 for a graph just built).
DWORD framesAtMark = 0;
}  // namespace

DWORD BuiltVideoStreamType = kNoStreamType;
DWORD BuiltAudioStreamType = kNoStreamType;
// The unmap requests send these values back to name what is to be removed, so they must follow
// what the demultiplexer really has mapped.
WORD MappedVideoPID = kNoPid;
WORD MappedAudioPID = kNoPid;
BYTE VideoChannelId = 0xFF;
BYTE AudioChannelId = 0xFF;
HWND GraphVideoWindow = nullptr;

namespace {

// Network type 15 takes the antenna power the tools page set.
constexpr DWORD kNetworkTypeWithAntennaPower = kNetworkTypeISDBTS2;

// Unmaps the channel's PID and maps the placeholder in its place.
bool unmapChannel(BYTE channelId, WORD& mapped) {
  // If this request is refused, `mapped` keeps its PID. If only the second is refused, `mapped`
  // already says that nothing is mapped.
  if (!DemuxChannelPidRequest(0, channelId, mapped)) return false;
  mapped = kNoPid;
  return DemuxChannelPidRequest(1, channelId, mapped);
}

// The same on the caption channel.
bool unmapCaptionChannel() {
  DemuxChannelControl control{};
  WORD pid = MappedSubtitlePID;
  // The caption channel is unmapped with sub-operation 5 and mapped with 6, where the other
  // channels use 0 and 1.
  control.SubOperation = 5;
  control.PidArray = &pid;
  control.PidCount = 1;
  MiscellaneousSettingRequest request{kSettingDemuxChannel, &control};
  if (!QLN_MiscellaneousSetting(&request)) return false;
  MappedSubtitlePID = kNoPid;
  // `control` points at this local, so changing it changes the PID the second request carries.
  pid = kNoPid;
  control.SubOperation = 6;
  return QLN_MiscellaneousSetting(&request) != FALSE;
}

bool setVideoWindow() {
  // The handle is asked for only while none is held, but it is passed to the library on each call,
  // because each newly preset graph has to be told its window.
  if (GraphVideoWindow == nullptr) GetVideoWindowHandle(&GraphVideoWindow);
  VideoWindowControl control{};
  control.SubOperation = 0;
  control.Window = GraphVideoWindow;
  MiscellaneousSettingRequest request{kSettingVideoWindow, &control};
  return QLN_MiscellaneousSetting(&request) != FALSE;
}

// Changes only the viewer's variables, so it belongs after QLN_TearFilterGraph(1). With the flag
// cleared, the next builder skips its teardown.
void markTornDown() {
  QuillonStatus = kStopped;
  SystemConstructFlag = 0;
  CurrentQuillonSource = kSourceNone;
}

}  // namespace

bool DemuxChannelPidRequest(DWORD subOperation, BYTE channelId, WORD pid) {
  DemuxChannelControl control{};
  control.SubOperation = subOperation;
  control.ChannelId = channelId;
  // The address of the by-value parameter is enough here: the caller's variable stays out of the
  // library's reach.
  control.PidArray = &pid;
  control.PidCount = 1;
  MiscellaneousSettingRequest request{kSettingDemuxChannel, &control};
  return QLN_MiscellaneousSetting(&request) != FALSE;
}

DWORD ConstructDigitalTelevisionDirectShowFilterGraph(LPCWSTR friendlyName, LPCWSTR devicePath) {
  ControlLockHold hold(GraphLock);
  if (SystemConstructFlag) {
    // The recording comes first because stopping it needs the graph that is torn down below.
    FinishRecordingOnTeardown();
    PortingLayer_UnInitialDigitalTVDeviceOthers();
    ClearPlayingFileDisplay();
    ClearBMLDSMCCPID();
    CloseBML();
    CloseSubtitle();
    QLN_TearFilterGraph(1);
    markTornDown();
  }
  QLN_SetMediaDeviceDedicated(friendlyName, devicePath);
  // The old caption PID belonged to the former graph; keeping it would make a later unmap name a
  // PID that is not mapped.
  MappedSubtitlePID = kNoPid;
  PortingLayer_InitialDigitalTVDeviceOthers(friendlyName);
  // This and the later early returns leave SystemConstructFlag at 0, so a partly built graph does
  // not count as built.
  if (!QLN_AutoConstructFrontFilterGraphForDigitalTV(0)) return 0;
  // The front and the rear are long builds each (filters made, pins connected, decoders opened):
  // the windows paint between them.
  ui::keepWindowsPainted();
  PortingLayer_SetDigitalTVDeviceDriverProvider(friendlyName);
  PortingLayer_StartMultiTunerDevice();
  QLN_PresetVideoAvailableStreamSource(1);
  if (!setVideoWindow()) return 0;
  if (!ConstructDigitalTelevisionDefaultAvSegmentFilters()) return 0;
  ui::keepWindowsPainted();
  SystemConstructFlag = 1;
  CurrentQuillonSource = kSourceLive;
  // The new renderer starts counting at 0, so its first picture is already above the mark.
  framesAtMark = 0;
  const DWORD networkType = QLN_CheckDigitalTVNetworkType();
  IsISDBNetwork = isISDBNetworkType(networkType) ? 1 : 0;
  if (networkType == kNetworkTypeWithAntennaPower) PortingLayer_SetLNBPower();
  OpenBML();
  OpenSubtitle();
  ShowGuideButtonAfterBuild();
  return 1;
}

void MarkPictureWait() {
  DWORD frames = 0;
  framesAtMark = QLN_GetVideoRendererFramesDrawn(&frames) ? frames : 0;
}

bool PictureDrawnSinceMark() {
  DWORD frames = 0;
  // A renderer that cannot tell must not keep the caller waiting for a picture forever.
  if (!QLN_GetVideoRendererFramesDrawn(&frames)) return true;
  // A count below the mark means a new renderer. With the mark at 500 and a count of 3, the mark
  // drops to 0 and the answer is true; with a count of 0 it stays false until the first picture.
  if (frames < framesAtMark) framesAtMark = 0;
  return frames > framesAtMark;
}

DWORD ConstructDigitalTelevisionDefaultAvSegmentFilters() {
  // Must come before the assignments below, since unmapping needs the old PIDs and the old channel
  // ids.
  UnmapCurrentProgramStreams();
  MappedVideoPID = GetCurrentProgramVideoPID();
  MappedAudioPID = GetCurrentProgramAudioPID();
  BuiltVideoStreamType = GetCurrentProgramVideoStreamType();
  BuiltAudioStreamType = GetCurrentProgramAudioStreamType();
  DWORD videoPids[1] = {MappedVideoPID};
  DWORD audioPids[1] = {MappedAudioPID};
  // The library writes the new channel ids through the pointers in these descriptors; later PID
  // requests depend on them.
  DemuxChannelDescriptor channels[2] = {
      {BuiltVideoStreamType, 1, videoPids, &VideoChannelId, u"Video", nullptr},
      {BuiltAudioStreamType, 1, audioPids, &AudioChannelId, u"Audio", nullptr},
  };
  return QLN_AutoConstructRearFilterGraphForDigitalTV(channels, 2) ? 1 : 0;
}

void TearFilterGraphLocked() {
  ControlLockHold hold(GraphLock);
  // Argument 0 keeps the front graph, so SystemConstructFlag and the source stay as they are,
  // unlike after a full teardown with 1.
  QLN_TearFilterGraph(0);
  QuillonStatus = kStopped;
}

void UnmapCurrentProgramStreams() {
  if (!unmapChannel(VideoChannelId, MappedVideoPID)) return;
  unmapChannel(AudioChannelId, MappedAudioPID);
}

void UnmapAllProgramStreams() {
  if (!unmapChannel(VideoChannelId, MappedVideoPID)) return;
  if (!unmapChannel(AudioChannelId, MappedAudioPID)) return;
  // Closed captions are skipped without counting as a refusal, so the data carousel is still
  // cleared.
  if (SubtitleOpen && !unmapCaptionChannel()) return;
  ClearBMLDSMCCPID();
}

DWORD ConstructPlayFileDirectShowFilterGraph(LPCWSTR path, DWORD videoType, WORD videoPid, DWORD audioType,
                                             WORD audioPid, DWORD, DWORD* out1, DWORD* out2, DWORD* out3,
                                             DWORD* out4) {
  ControlLockHold hold(GraphLock);
  // Must be read before the teardown, which sets the source to none.
  if (CurrentQuillonSource == kSourceLive) SavedLiveNetworkType = QLN_CheckDigitalTVNetworkType();
  if (SystemConstructFlag) {
    FinishRecordingOnTeardown();
    PortingLayer_UnInitialDigitalTVDeviceOthers();
    RestoreChannelListTabAfterPlayFile();
    ClearBMLDSMCCPID();
    CloseBML();
    CloseSubtitle();
    QLN_TearFilterGraph(1);
    markTornDown();
  }
  if (!QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(0)) return 0;
  PortingLayer_StartMultiTunerDevice();
  QLN_PresetVideoAvailableStreamSource(1);
  if (!setVideoWindow()) return 0;
  const DWORD japanese = IsdbtLocation == 1 ? 1 : 0;
  DWORD scratch[4] = {};
  // Callers may pass null for results they do not need. The scratch places give the library
  // somewhere to write and let the caption test below read *out3.
  out1 = out1 ? out1 : &scratch[0];
  out2 = out2 ? out2 : &scratch[1];
  out3 = out3 ? out3 : &scratch[2];
  out4 = out4 ? out4 : &scratch[3];
  auto build = [&](DWORD mode) {
    return QLN_AutoConstructPlayMediaFileFilterGraph(mode, path, out1, out2, out3, out4, videoType, videoPid,
                                                     audioType, audioPid, japanese) != FALSE;
  };
  if (!build(0)) {
    // Once more with the library's other mode, on freshly preset components.
    if (!QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(0)) {
      ShowOpenFileFailedAndWait();
      return 0;
    }
    // Presetting again starts the components afresh, so the stream source and the video window
    // have to be set again before the second attempt.
    QLN_PresetVideoAvailableStreamSource(1);
    if (!setVideoWindow() || !build(1)) {
      ShowOpenFileFailedAndWait();
      return 0;
    }
  }
  SystemConstructFlag = 1;
  CurrentQuillonSource = kSourceFile;
  if (*out3 == 1) OpenSubtitle();
  ShowGuideButtonAfterBuild();
  return 1;
}

void DestructDirectShowFilterGraphic() {
  // SystemConstructFlag is not asked here, so whatever a failed build left behind is torn down as
  // well.
  ControlLockHold hold(GraphLock);
  // A recording the graph still holds is finished here: stopping it needs a running graph, so
  // after a stop or pause nothing else would write its ".OOO" or clear the recording flag.
  FinishRecordingOnTeardown();
  PortingLayer_StopMultiTunerDevice();
  PortingLayer_UnInitialDigitalTVDeviceOthers();
  ClearBMLDSMCCPID();
  CloseBML();
  CloseSubtitle();
  QLN_TearFilterGraph(1);
  markTornDown();
  // The renderer's last picture would stay on the panel as if the graph still played.
  ClearVideoWindow();
}

}  // namespace viewer
