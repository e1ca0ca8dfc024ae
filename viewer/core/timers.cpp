#include "viewer/core/timers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "platform/ui/power.h"
#include "platform/ui/system.h"
#include "platform/win32/thread.h"
#include "viewer/core/app_main.h"
#include "viewer/core/broadcast_text.h"
#include "viewer/core/channel_scan.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/osd_indicators.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/runtime_scan.h"
#include "viewer/core/system_init.h"
#include "viewer/core/time_utilities.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit7.h"

namespace viewer {

DWORD Timer1TickCount = 0;
DWORD ScreenSaving = 0;
DWORD SourceBeforeScreenSaving = kSourceNone;
DWORD NoLockTickCount = 0;
DWORD PreviousReceivingDataCounter = 0;
DWORD PreviousVideoDecoderCounter = 0;
DWORD LNBPowerFaultActive = 0;
BYTE LNBPowerFaultTicks = 0;
LONG LastCursorX = -1;
LONG LastCursorY = -1;
BYTE CursorIdleTicks = 0;
LONGLONG PlayFileLastReadPosition = 0;

namespace {

// While the wake-up work-around watches for the first picture after its build: the tick count
// (virtual clock) at which the watch ends.
bool wakeWaitRunning = false;
DWORD wakeWaitEnd = 0;
// The tick count of the last resume's request, when there was one.
bool wokenKnown = false;
DWORD wokenAt = 0;

DWORD sinceWoken() { return GetTickCount() - wokenAt; }

constexpr DWORD kLanguageJapanese = 4;
constexpr DWORD kLanguagePortuguese = 7;

bool deviceStillThere() {
  return QLN_CheckMediaDeviceDedicatedExist(0, CurrentDeviceFriendlyName, CurrentDevicePath) == 1;
}

bool satelliteNetworkType(DWORD type) {
  return type == kNetworkTypeISDBTS1 || type == kNetworkTypeISDBTS2 || type == kNetworkTypeISDBS;
}

// ---- the no-picture decorations of the three video windows

struct LostSignalPictures {
  TImage* japanese;
  TImage* portuguese;
  TImage* english;
  TImage* ofLanguage() const {
    if (LanguageCode == kLanguageJapanese) return japanese;
    if (LanguageCode == kLanguagePortuguese) return portuguese;
    return english;
  }
  bool anyVisible() const { return japanese->Visible || portuguese->Visible || english->Visible; }
  void hideAll() const {
    japanese->Visible = false;
    portuguese->Visible = false;
    english->Visible = false;
  }
};

std::array<LostSignalPictures, 3> lostSignalPictures() {
  return {{{Form1->Image_Lose_Signal_Japanese, Form1->Image_Lose_Signal_Portuguese, Form1->Image_Lose_Signal_ENG},
           {Form2->Image_Lose_Signal_Japanese, Form2->Image_Lose_Signal_Portuguese, Form2->Image_Lose_Signal_ENG},
           {Form12->Image_Lose_Signal_Japanese, Form12->Image_Lose_Signal_Portuguese,
            Form12->Image_Lose_Signal_ENG}}};
}

std::array<TPanel*, 3> bigLogos() { return {Form1->Panel_BigLogo, Form2->Panel_BigLogo, Form12->Panel_BigLogo}; }

void showBigLogos() {
  // The cover goes up: it comes down over a picture drawn from now on.
  if (!Form1->Panel_BigLogo->Visible) MarkPictureWait();
  for (TPanel* logo : bigLogos())
    if (!logo->Visible) logo->Visible = true;
}

void hideBigLogos() {
  for (TPanel* logo : bigLogos())
    if (logo->Visible) logo->Visible = false;
}

// The picture awaited under the cover of a locked live graph: looked for every kPictureWatchMs
// between the ticks, so that the cover comes down as soon as the picture is drawn (back to live
// television as quick as a channel change), not up to a tick later.
constexpr UINT kPictureWatchMs = 50;
UINT_PTR pictureWatch = 0;

void stopPictureWatch() {
  if (pictureWatch != 0) KillTimer(nullptr, pictureWatch);
  pictureWatch = 0;
}

void pictureWatchProcedure(HWND, UINT, UINT_PTR, DWORD) {
  // A scan keeps the cover up until it has ended, and plays nothing meanwhile.
  if (Form1 == nullptr || CurrentQuillonSource != kSourceLive || QuillonStatus != kRunning ||
      GetCurrentChannelScanStatus() || !Form1->Panel_BigLogo->Visible || !IsCurrentProgramVideoAvailable()) {
    stopPictureWatch();
    return;
  }
  if (!PictureDrawnSinceMark()) return;
  stopPictureWatch();
  hideBigLogos();
}

void watchForPicture() {
  if (pictureWatch == 0) pictureWatch = SetTimer(nullptr, 0, kPictureWatchMs, &pictureWatchProcedure);
}

// Hides the three pictures of each window showing one; true for the windows that did, in the
// order main, full screen, windowed video.
std::array<bool, 3> takeDownLostSignalPictures() {
  std::array<bool, 3> taken{};
  const auto pictures = lostSignalPictures();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (!pictures[i].anyVisible()) continue;
    pictures[i].hideAll();
    taken[i] = true;
  }
  return taken;
}

void showLostSignalPictures() {
  for (const LostSignalPictures& p : lostSignalPictures()) p.ofLanguage()->Visible = true;
}

// ---- small procedures used several times

void panelsAfterScheduledStart() {
  ResetControlPanels();
  if (!RecordFileListState.PageVisible) SetLiveTVControlPanel();
}

void redrawPlayingRecordAsStopped() {
  const LONG playing = GetPlayingRecordIndex();
  if (playing == -1) return;
  UnmarkRecordPlaying(static_cast<DWORD>(playing));
  Form11->ClearRecordFileStateIcon(static_cast<WORD>(playing));
  Form11->DrawRecordFileStateIcon(static_cast<WORD>(playing), 0);
  Form11->UpdateInfoMainButtons();
}

// The booking at `index` becomes the active one and records. A booking whose recording could not
// start (the user was told why) ends there, as at its end: a single one leaves the list, a
// repeating one moves on to its next day. It is not tried again at each tick or graph build, nor
// at the viewer's next start.
void startBookedRecording(DWORD index) {
  MarkScheduleActive(index);
  Form11->ClearScheduleStateIcon(static_cast<WORD>(index));
  Form11->DrawScheduleStateIcon(static_cast<WORD>(index), 1);
  if (!StartRecordUnlessRefused()) FinishActiveSchedule();
}

// Tunes the current request again; with `networkTypeCondition` the baseband parameter follows
// only for the types that take one. False when the current request cannot be read.
bool retune(bool networkTypeCondition) {
  TuneChannelRequest request{};
  if (!QLN_DTVGetTuneChannel(&request)) return false;
  QLN_DTVTuneChannel(&request);
  PortingLayer_TuneDigitalTVDeviceOthers(&request);
  if (!IsISDBNetwork) return true;
  if (networkTypeCondition) {
    const DWORD type = QLN_CheckDigitalTVNetworkType();
    if (type != 13 && type != 17 && type != 14 && type != 15 && type != 9) return true;
  }
  BasebandParameter baseband{};
  baseband.Mode = GetCurrentNetworkType();
  baseband.BasebandValue = GetCurrentBasebandParameter();
  baseband.TransportStreamId = GetCurrentTSID();
  QLN_DTVSetBasebandParameter(&baseband);
  PortingLayer_SetModulationTypeOthers(baseband.Mode);
  return true;
}

// The schedule at `index`, copied; its buffers are released when the copy goes.
struct ScheduleCopy {
  SCHEDULE_LIST_INFO entry{};
  bool ok = false;
  explicit ScheduleCopy(DWORD index) {
    InitialScheduleListInfo(&entry);
    ok = GetScheduleListItem(index, &entry) != 0;
  }
  ~ScheduleCopy() { freeScheduleBuffers(&entry); }
  ScheduleCopy(const ScheduleCopy&) = delete;
  ScheduleCopy& operator=(const ScheduleCopy&) = delete;
};

// What a due schedule does once the live graph exists: the playing recording unmarked, the
// schedule's channel, its mark and row, the recording and the panels.
void recordDueSchedule(DWORD index, const SCHEDULE_LIST_INFO& entry) {
  redrawPlayingRecordAsStopped();
  SetChannelWithoutCheck(entry.LogicalChannel);
  Form1->ShowChannelInformation();
  startBookedRecording(index);
  panelsAfterScheduledStart();
}

// The first schedule due now, building the live graph for it first (from no graph or from file
// playback); a schedule whose graph cannot be built lets the next one try.
void startDueScheduleWithNewGraph(const SYSTEMTIME& now, bool fromFilePlayback) {
  const DWORD count = GetScheduleListCount();
  for (DWORD i = 0; i < count; ++i) {
    ScheduleCopy copy(i);
    if (!copy.ok || !IsSystemTimeWithin(&now, &copy.entry.Start, &copy.entry.End)) continue;
    if (!ConstructDigitalTelevisionDirectShowFilterGraph(CurrentDeviceFriendlyName, CurrentDevicePath)) {
      DestructDirectShowFilterGraphic();
      continue;
    }
    if (fromFilePlayback) {
      for (TImage* image : {Form1->Image_TimeBar_M, Form1->Image_PlayFile_TimeBar_Pointer_N,
                            Form1->Image_PlayFile_TimeBar_Pointer_M, Form2->Image_FullScreenPlayFileMenu_TimeBar,
                            Form2->Image_FullScreenPlayFileMenu_Pointer_N, Form2->Image_FullScreenPlayFileMenu_Pointer_M})
        image->Visible = false;
      Form1->Label_Video_Time->Visible = false;
      Form2->Label_FullScreenPlayFileMenu_Time->Visible = false;
    }
    recordDueSchedule(i, copy.entry);
    return;
  }
}

// ---- the state machine's steps

// 5: no graph.
void tickWithoutGraph() {
  showBigLogos();
  for (const LostSignalPictures& p : lostSignalPictures()) {
    TImage* picture = p.ofLanguage();
    if (picture->Visible) picture->Visible = false;
  }
  if (GraphRebuildRequest) {
    if (ScreenSaving) return;
    // A computer put to sleep again at once tears down what this would build: wait for the last
    // resume to settle.
    if (WakeVideoWorkaround && wokenKnown && sinceWoken() < kWakeSettleMs) return;
    if (!ConstructAndPlaySelectedDevice()) {
      EnumerateDigitalTVDevices();
      return;
    }
    if (WakeVideoWorkaround) {
      // Live television runs meanwhile; the second build follows at the end of the wait only when
      // no picture has come by then (see finishWakeWait).
      wakeWaitRunning = true;
      wakeWaitEnd = GetTickCount() + kWakeVideoWaitMs;
      return;
    }
    GraphRebuildRequest = 0;
    return;
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  startDueScheduleWithNewGraph(now, false);
}

// Steps 6.3: the stream watchdog of a locked, running live graph.
void streamWatchdog() {
  DWORD errors = 0;
  QLN_GetDTVStreamDataErrorPackageContinuityCounter(&errors);
  if (errors > 600) {
    if (retune(true)) QLN_ResetDTVTransportStream();
    return;
  }
  DWORD received = 0;
  QLN_GetDTVRuningReceivingDataCounter(&received);
  if (received == PreviousReceivingDataCounter) {
    if (++ReceivingDataStallCounter >= 6) {
      QLN_DigitalTelevisionDeviceReEnumerate();
      ReceivingDataStallCounter = 0;
    }
    return;
  }
  PreviousReceivingDataCounter = received;
  ReceivingDataStallCounter = 0;
  DWORD video = 0;
  QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(&video);
  if (video == PreviousVideoDecoderCounter && IsCurrentProgramVideoAvailable()) {
    if (++VideoDecoderNoReceiveDataCounter < 12) return;
    VideoDecoderNoReceiveDataCounter = 0;
    const DWORD type = QLN_CheckDigitalTVNetworkType();
    if (type == 14 || type == 15 || type == 9) return;
    if (QLN_StopFilterGraph()) QuillonStatus = kStopped;
    if (QLN_RunFilterGraph()) QuillonStatus = kRunning;
    retune(false);
    return;
  }
  PreviousVideoDecoderCounter = video;
  VideoDecoderNoReceiveDataCounter = 0;
}

void repaintCurrentModeWindow(const std::array<bool, 3>& taken) {
  if (MainWindowMode && taken[0]) Form1->Panel_Video_Main_Panel->Invalidate();
  if (FullScreenMode && taken[1]) Form2->Invalidate();
  if (WindowedVideoMode && taken[2]) Form12->Invalidate();
}

// 6.4: the device has gone (unplugged, or its driver host ended). The windows stay as the user
// left them (the menu window too: its lists empty now and fill again with the new graph), and the
// notice of the lost picture goes up at once over the window watched, until the picture is back.
void tearDownLostDevice() {
  if (ScanPanelVisible) {
    // A stopped scan: the channels stored before it are put back, and the user told so.
    StopDigitalTVScanForLostDevice();
    Form11->UpdateScanProgress(0);
    Form11->ShowChannelListPanel();
  }
  if (ScheduleEditorShowing) Form7->Close();
  showBigLogos();
  takeDownLostSignalPictures();
  const bool recordingKept = GetCurrentRecordStatus() != 0;
  if (recordingKept) {
    // The recording ends as a stop ends it: its description written and the file listed. The
    // notice of the lost picture tells the user, so no box of its own (EndRecordingOnFailure's)
    // stands over it.
    StopRecord();
    FinishActiveSchedule();
  }
  ShowPictureLostNotice(recordingKept);
  DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer();
  DestructDirectShowFilterGraphic();
  Form1->RefreshControlPanels();
  GraphRebuildRequest = 1;
  Form11->UpdateInfoMainButtons();
  SetNoGraphControlPanel();
  Form1->ShowChannelInformation();
}

// 6: live television. False when the tick goes no further than step 8's checks allow (the
// channel status could not be read).
void tickLive() {
  if (!deviceStillThere()) {
    tearDownLostDevice();
    return;
  }
  // A recording whose disk refused a write ends here, within a tick of the refusal.
  CheckRecordingWrites();
  // The picture is back (the running graph's renderer has drawn one, or the program has no
  // video), or the graph is back on its device with no channel to play (none scanned yet: no
  // picture will come): the notice of the lost picture has done its work.
  if (PictureLostNoticeUp()) {
    if (GetDigitalTVTotalChannelNumber() == 0 ||
        (QuillonStatus == kRunning && (!IsCurrentProgramVideoAvailable() || PictureDrawnSinceMark())))
      ClosePictureLostNotice();
  }
  if (GetCurrentChannelScanStatus() || GetDigitalTVCurrentLogicalChannelNumber() == 0) {
    showBigLogos();
    takeDownLostSignalPictures();
    return;
  }
  TuningChannelStatus status{};
  if (!QLN_DTVObtainChannelStatus(&status)) return;
  DigitalTVShowChannelStatus(&status);
  if (status.DemodulatorLock == 0) {
    ++NoLockTickCount;
    if (NoLockTickCount >= 6) {
      showBigLogos();
      if (GetDigitalTVTotalChannelNumber() != 0) showLostSignalPictures();
    }
    if (NoLockTickCount % 12 == 0) retune(true);
    return;
  }
  NoLockTickCount = 0;
  if (IsCurrentProgramVideoAvailable()) {
    // The cover stays until the renderer has drawn the picture: the video area never shows black
    // between the lock and the first picture.
    if (PictureDrawnSinceMark()) {
      hideBigLogos();
    } else if (QuillonStatus == kRunning) {
      watchForPicture();
    }
  } else {
    showBigLogos();
  }
  repaintCurrentModeWindow(takeDownLostSignalPictures());
  if (QuillonStatus != kRunning) return;
  streamWatchdog();
  DigitalTVRunTimeChannelInformationScan();
}

// 7: file playback.
void tickFilePlayback() {
  if (deviceStillThere() && CheckSelectDeviceFirendlyName(CurrentDeviceFriendlyName)) {
    DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer();
  } else {
    DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer();
  }
  Form1->ShowChannelInformation();
  takeDownLostSignalPictures();
  if (QuillonStatus == kRunning) hideBigLogos();
  if (QuillonStatus == kStopped) showBigLogos();
}

// 8: schedules while a graph exists, once a second.
void schedulesWithGraph() {
  if (Timer1TickCount % 2 == 0 || !deviceStillThere()) return;
  // A single scan pumps messages inside a tick: nothing starts until it has ended.
  if (GetCurrentChannelScanStatus()) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  if (CurrentQuillonSource != kSourceLive) {
    startDueScheduleWithNewGraph(now, true);
    return;
  }
  const LONG active = GetActiveScheduleIndex();
  if (active == -1) {
    const DWORD count = GetScheduleListCount();
    for (DWORD i = 0; i < count; ++i) {
      ScheduleCopy copy(i);
      if (!copy.ok || !IsSystemTimeWithin(&now, &copy.entry.Start, &copy.entry.End)) continue;
      if (GetCurrentRecordStatus()) StopRecord();
      SetChannelWithCheck(copy.entry.LogicalChannel);
      startBookedRecording(i);
      panelsAfterScheduledStart();
      return;
    }
    return;
  }
  ScheduleCopy copy(static_cast<DWORD>(active));
  if (!copy.ok || !IsSystemTimeNotBefore(&now, &copy.entry.End)) return;
  StopRecord();
  FinishActiveSchedule();
  panelsAfterScheduledStart();
}

// 9: the screen saver tears the graph down while it runs and asks for it again after.
void followScreenSaver() {
  BOOL running = FALSE;
  if (!SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0)) return;
  if (running && !ScreenSaving) {
    if (SystemConstructFlag == 1) {
      SourceBeforeScreenSaving = CurrentQuillonSource;
      if (GetCurrentRecordStatus()) {
        StopRecord();
        FinishActiveSchedule();
        if (RecordFileListState.PageVisible) {
          ResetControlPanels();
        } else {
          SetNoGraphControlPanel();
        }
      }
      DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer();
      DestructDirectShowFilterGraphic();
    }
    ScreenSaving = 1;
  } else if (!running && ScreenSaving) {
    Form1->RefreshControlPanels();
    GraphRebuildRequest = 1;
    Form11->UpdateInfoMainButtons();
    ScreenSaving = 0;
  }
}

// 10: Schedule.SSS follows the list once expired entries have moved on. Every entry is copied
// before the file is emptied, so a copy that fails loses nothing that was stored.
void rewriteScheduleFileAfterAdvance() {
  if (!AdvanceExpiredSchedules(1)) return;
  const DWORD count = GetScheduleListCount();
  std::vector<SCHEDULE_LIST_INFO> copies(count);
  DWORD copied = 0;
  for (; copied < count; ++copied) {
    InitialScheduleListInfo(&copies[copied]);
    if (!GetScheduleListItem(copied, &copies[copied])) break;
  }
  if (copied == count) {
    JustClearScheduleFile();
    for (SCHEDULE_LIST_INFO& entry : copies) JustAddScheduleToScheduleFile(&entry);
  }
  for (DWORD i = 0; i <= copied && i < count; ++i) freeScheduleBuffers(&copies[i]);
  Form11->ClearScheduleList();
  FindAllScheduleRecord(1);
}

// The second half of the wake-up work-around, once its wait is over: a graph under whose cover no
// picture has come is torn down and built again; one that shows its picture stays. A second build
// that fails leaves the request up, so that the next ticks build again.
void finishWakeWait() {
  wakeWaitRunning = false;
  WakeVideoWorkaround = 0;
  if (!Form1->Panel_BigLogo->Visible) {
    GraphRebuildRequest = 0;
    return;
  }
  DestructDirectShowFilterGraphic();
  GraphRebuildRequest = ConstructAndPlaySelectedDevice() ? 0 : 1;
}

}  // namespace

void RequestWakeRebuild() {
  GraphRebuildRequest = 1;
  WakeVideoWorkaround = 1;
  wokenKnown = true;
  wokenAt = GetTickCount();
}

bool WakingDevicesBack() { return wokenKnown && sinceWoken() < kWakeDeviceGraceMs; }

void ResetTimerProcedureState() {
  Timer1TickCount = 0;
  ScreenSaving = 0;
  SourceBeforeScreenSaving = kSourceNone;
  NoLockTickCount = 0;
  PreviousReceivingDataCounter = 0;
  PreviousVideoDecoderCounter = 0;
  ReceivingDataStallCounter = 0;
  VideoDecoderNoReceiveDataCounter = 0;
  wakeWaitRunning = false;
  wakeWaitEnd = 0;
  wokenKnown = false;
  wokenAt = 0;
  LNBPowerFaultActive = 0;
  LNBPowerFaultTicks = 0;
  LastCursorX = -1;
  LastCursorY = -1;
  CursorIdleTicks = 0;
  PlayFileLastReadPosition = 0;
}

namespace {

// Ticks under way: a box inside a tick runs further ticks nested in it.
DWORD tickDepth = 0;

// One whole tick, under Timer1Lock.
void timer1Tick() {
  if (PowerResumed != 1 || PowerSuspended != 0) {
    SetThreadExecutionState(ES_CONTINUOUS);
    return;
  }
  ++Timer1TickCount;
  if (Timer1TickCount % 20 != 0) {
    BOOL saverActive = FALSE;
    if (SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &saverActive, 0) && saverActive) {
      UINT timeout = 0;
      if (SystemParametersInfoW(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0))
        SystemParametersInfoW(SPI_SETSCREENSAVETIMEOUT, timeout, nullptr, 0);
    }
    // Watching keeps the display on (the screen saver and the desktop's idle action held off); a
    // recording keeps the system up as well, so that no sleep cuts it short.
    SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | (GetCurrentRecordStatus() ? ES_SYSTEM_REQUIRED : 0));
  }
  if (wakeWaitRunning) {
    if (CurrentQuillonSource != kSourceLive) {
      // Torn down meanwhile (a suspend, a lost device): the next build starts its own wait.
      wakeWaitRunning = false;
    } else if (static_cast<LONG>(GetTickCount() - wakeWaitEnd) >= 0) {
      finishWakeWait();
    }
  }
  switch (CurrentQuillonSource) {
    case kSourceNone:
      tickWithoutGraph();
      break;
    case kSourceLive:
      tickLive();
      // A device that has gone leaves no graph for the schedules.
      if (CurrentQuillonSource == kSourceLive) schedulesWithGraph();
      break;
    case kSourceFile:
      tickFilePlayback();
      schedulesWithGraph();
      break;
    default:
      break;
  }
  followScreenSaver();
  rewriteScheduleFileAfterAdvance();
}

}  // namespace

DWORD ShutdownAfterTick = 0;

DWORD Timer1TickRunning() { return tickDepth != 0 ? 1 : 0; }

void Timer1Procedure(HWND, UINT, UINT_PTR, DWORD) {
  EnterCriticalSection(&Timer1Lock);
  // With a shutdown waiting for the tick below, a tick nested in its box does nothing more.
  if (!ShutdownAfterTick) {
    ++tickDepth;
    timer1Tick();
    --tickDepth;
  }
  LeaveCriticalSection(&Timer1Lock);
  // A shutdown asked inside the tick (from a box it showed) frees the lock and the lists the
  // tick was using only now that the outermost tick has left them.
  if (tickDepth == 0 && ShutdownAfterTick) {
    ShutdownAfterTick = 0;
    ShutdownApplication();
  }
}

void LNBPowerMonitorProcedure(HWND, UINT, UINT_PTR, DWORD) {
  if (CurrentQuillonSource != kSourceLive || !satelliteNetworkType(QLN_CheckDigitalTVNetworkType()) ||
      !deviceStillThere())
    return;
  auto setAntennaControls = [](bool enabled) {
    Form11->RadioButton_AntennaPower_On->Checked = false;
    Form11->RadioButton_AntennaPower_Off->Checked = true;
    Form11->GroupBox_AntennaPower->Enabled = enabled;
    Form11->RadioButton_AntennaPower_Off->Enabled = enabled;
    Form11->RadioButton_AntennaPower_On->Enabled = enabled;
  };
  if (AntennaPowerOn == 1) {
    DWORD circuit = 0;
    if (!QLN_DigitalTelevisionDeviceCheckLNBPowerCircuit(&circuit)) return;
    if (circuit == 1) {
      LNBPowerFaultActive = 0;
      LNBPowerFaultTicks = 0;
      ShowLNBPowerError(0);
      DWORD on = 1;
      if (QLN_DigitalTelevisionDeviceGetLNBPower(&on) && on == 0) QLN_DigitalTelevisionDeviceSetLNBPower(1);
      return;
    }
    QLN_DigitalTelevisionDeviceSetLNBPower(0);
    ShowLNBPowerError(1);
    LNBPowerFaultActive = 1;
    LNBPowerFaultTicks = 0;
    setAntennaControls(false);
    AntennaPowerOn = 0;
    return;
  }
  if (!LNBPowerFaultActive) {
    ShowLNBPowerError(0);
    return;
  }
  if (++LNBPowerFaultTicks < 5) return;
  ShowLNBPowerError(0);
  LNBPowerFaultActive = 0;
  LNBPowerFaultTicks = 0;
  setAntennaControls(true);
}

void ResetMainWindowHoverImages() { Form1->HideHoverImagesExcept(Form1->Image_MainBackGround); }

namespace {

void showPointer() {
  if (CursorShown) return;
  ShowCursor(TRUE);
  CursorShown = 1;
}

}  // namespace

void PointerMovedTo(POINT at) {
  if (at.x == LastCursorX && at.y == LastCursorY) return;
  LastCursorX = at.x;
  LastCursorY = at.y;
  CursorIdleTicks = 0;
  showPointer();
}

void BMLCursorProcedure(HWND, UINT, UINT_PTR, DWORD) {
  POINT cursor{};
  GetCursorPos(&cursor);
  const int left = Form1->Left, top = Form1->Top;
  if (cursor.x < left || cursor.x > left + Form1->Width || cursor.y < top || cursor.y > top + Form1->Height)
    ResetMainWindowHoverImages();
  if (MainRelayoutCount != 0) {
    Form1->UpdateVideoWindowPosition();
    MainRelayoutCount = 0;
  }
  DWORD engine = 0;
  if (QLN_BMLGetKernelRuningStatus(&engine) && engine != 0) {
    Form11->Panel_BML->FullRepaint = false;
  } else {
    Form11->Panel_BML->FullRepaint = true;
    Form11->Panel_BML->Invalidate();
  }
  // The pointer resting on the full-screen strip or channel list keeps them, and itself, shown.
  auto onFullScreenMenus = [&cursor] {
    for (TControl* panel : {static_cast<TControl*>(Form2->Panel_FullScreenLiveMenu),
                            static_cast<TControl*>(Form2->Panel_FullScreenChList)}) {
      const int x = cursor.x - Form2->GetLeft() - panel->GetLeft(), y = cursor.y - Form2->GetTop() - panel->GetTop();
      if (panel->GetVisible() && x >= 0 && y >= 0 && x < panel->GetWidth() && y < panel->GetHeight()) return true;
    }
    return false;
  };
  if (FullScreenMode) {
    if (cursor.x == LastCursorX && cursor.y == LastCursorY) {
      if (CursorIdleTicks >= 6) {
        if (CursorShown && !onFullScreenMenus()) {
          ShowCursor(FALSE);
          CursorShown = 0;
        }
      } else {
        ++CursorIdleTicks;
      }
    } else {
      PointerMovedTo(cursor);
    }
  } else {
    CursorIdleTicks = 0;
    showPointer();
  }
  if (!CursorShown) {
    if (Form2->Panel_FullScreenChList->Visible) Form2->Panel_FullScreenChList->Visible = false;
    if (Form2->Panel_FullScreenLiveMenu->Visible) Form2->Panel_FullScreenLiveMenu->Visible = false;
  }
}

namespace {

void seekPlayFile(LONGLONG position) {
  const auto p = static_cast<ULONGLONG>(position);
  QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition(static_cast<DWORD>(p), static_cast<DWORD>(p >> 32));
}

void resetPlayFileSpeed() {
  PlaySpeedIndex = kNormalPlaySpeedIndex;
  PlaySpeed = 1.0;
}

void showPositionBars(LONGLONG position, LONGLONG duration) {
  const LONGLONG width = std::min(position * kPositionBarWidth / duration, kPositionBarWidth);
  const int w = static_cast<int>(std::max<LONGLONG>(width, 0));
  Form1->Image_TimeBar_M->Width = w;
  Form1->Image_PlayFile_TimeBar_Pointer_N->Left = Form1->Image_TimeBar_M->Left + w;
  Form1->Image_PlayFile_TimeBar_Pointer_M->Left = Form1->Image_TimeBar_M->Left + w;
  Form2->Image_FullScreenPlayFileMenu_TimeBar->Width = w;
  Form2->Image_FullScreenPlayFileMenu_Pointer_N->Left = Form2->Image_FullScreenPlayFileMenu_TimeBar->Left + w;
  Form2->Image_FullScreenPlayFileMenu_Pointer_M->Left = Form2->Image_FullScreenPlayFileMenu_TimeBar->Left + w;
  for (TImage* image : {Form1->Image_TimeBar_M, Form1->Image_PlayFile_TimeBar_Pointer_N,
                        Form1->Image_PlayFile_TimeBar_Pointer_M, Form2->Image_FullScreenPlayFileMenu_TimeBar,
                        Form2->Image_FullScreenPlayFileMenu_Pointer_N, Form2->Image_FullScreenPlayFileMenu_Pointer_M})
    image->Invalidate();
}

// The labels hold two digits per field: a longer time (a damaged ".OOO" can state a length of
// 65535 hours) shows as the longest they can hold.
constexpr LONGLONG kLongestShownSeconds = 99 * 3600 + 59 * 60 + 59;

void showPositionTime(LONGLONG position, LONGLONG duration) {
  // The recording's seconds times a position in 100-ns units passes 64 bits for a long stated length.
  const __int128 scaled = static_cast<__int128>(PlayFileDurationSeconds) * position / duration;
  const auto seconds = static_cast<LONGLONG>(std::clamp<__int128>(scaled, 0, kLongestShownSeconds));
  const LONGLONG hours = seconds / 3600;
  const LONGLONG minutes = (seconds - 3600 * hours) / 60;
  const BYTE time[3] = {static_cast<BYTE>(hours), static_cast<BYTE>(minutes),
                        static_cast<BYTE>(seconds - 3600 * hours - 60 * minutes)};
  WCHAR text[20] = {};
  FormatTimeDigits(time, 20, text, u':');
  Form1->Label_Video_Time->Caption = text;
  Form2->Label_FullScreenPlayFileMenu_Time->Caption = text;
}

void endOfPlayFile() {
  PlayFileKeptPosition = 0;
  resetPlayFileSpeed();
  Form1->Image_PlayFile_Play_N->Visible = true;
  Form1->Image_PlayFile_Pause_N->Visible = false;
  Form1->Image_PlayFile_Pause_M->Visible = false;
  Form1->Image_PlayFile_Stop_N->Visible = false;
  if (PlayingOpenedFile) {
    ResetControlPanels();
    PlayingOpenedFile = 0;
    Form1->Label_Video_Time->Visible = false;
    ClearPlayingFileDisplay();
  }
  for (TImage* image : {Form1->Image_TimeBar_M, Form1->Image_PlayFile_TimeBar_Pointer_N,
                        Form1->Image_PlayFile_TimeBar_Pointer_M, Form2->Image_FullScreenPlayFileMenu_TimeBar,
                        Form2->Image_FullScreenPlayFileMenu_Pointer_N})
    image->Visible = false;
  seekPlayFile(0);
  Form1->Panel_Video_Main_Panel->Invalidate();
  Stop();
  redrawPlayingRecordAsStopped();
}

}  // namespace

void PlayFilePositionProcedure(HWND, UINT, UINT_PTR, DWORD) {
  if (SystemConstructFlag != 1 || CurrentQuillonSource != kSourceFile ||
      (QuillonStatus != kRunning && QuillonStatus != kPaused))
    return;
  LONGLONG current = 0;
  QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition(&current);
  LONGLONG& position = PlayFileKeptPosition;
  if (position == 0) {
    position = current;
  } else if (PlaySpeed < 1.0) {
    // The step is fixed once per reverse run; at least one unit, so that reverse play reaches
    // the start from any position.
    if (ReversePlayStep == 0)
      ReversePlayStep = std::max<LONGLONG>(static_cast<LONGLONG>(static_cast<double>(position) * -PlaySpeed / 100), 1);
    seekPlayFile(current - ReversePlayStep);
    position = position > ReversePlayStep ? position - ReversePlayStep : 0;
  } else {
    position = static_cast<LONGLONG>(static_cast<double>(position) +
                                     static_cast<double>(std::llabs(PlayFileLastReadPosition - current)) * PlaySpeed);
  }
  PlayFileLastReadPosition = current;

  if (PlaySpeed < 1.0 && position <= 0) {
    Stop();
    ClearPlaySpeedOSD();
    seekPlayFile(0);
    QLN_SetPlayMediaFileTransmitSpeed(1.0);
    if (QLN_RunFilterGraph()) QuillonStatus = kRunning;
    resetPlayFileSpeed();
    ReversePlayStep = 0;
    position = 0;
  }
  // A file whose duration reads as 0 shows no bar and no time.
  const LONGLONG duration = PlayFileTotalTime;
  if (duration <= 0) return;
  if (!PointerDragging) showPositionBars(position, duration);
  showPositionTime(position, duration);
  if (position >= duration) endOfPlayFile();
}

}  // namespace viewer
