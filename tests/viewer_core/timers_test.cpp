// The 500-ms state machine and the antenna-power, cursor and file-position timers, tick by tick
// over FakeQuillon and the fake window layer on a set-up device with stored channels.
#include "viewer/core/timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ui/power.h"
#include "platform/ui/system.h"
#include "platform/win32/path.h"
#include "platform/win32/status.h"
#include "tests/ui_kit/power_injector.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/device_fixture.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/fake_windows.h"
#include "tests/viewer_kit/installation.h"
#include "viewer/core/app_main.h"
#include "viewer/core/channel_scan.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit7.h"

namespace {

using namespace viewer;

using viewerkit::localTime;
constexpr auto& kFriendly = viewerkit::kDeviceFriendlyName;
constexpr auto& kPath = viewerkit::kDevicePath;
constexpr DWORD kIsdbT = viewerkit::kIsdbTNetworkType;

class TimersTest : public viewerkit::DeviceFixture {
 protected:
  TimersTest() {
    CurrentDevice.InUse = 1;
    std::copy(std::begin(kFriendly), std::end(kFriendly), CurrentDevice.FriendlyName);
    std::copy(std::begin(kPath), std::end(kPath), CurrentDevice.DevicePath);
    time.setLocalTime(localTime(2023, 5, 7, 21, 0, 0));
    ResetTimerProcedureState();
    GraphRebuildRequest = 0;
    WakeVideoWorkaround = 0;
    LanguageCode = 1;
    auto hide = [](auto* window) {
      window->Image_Lose_Signal_Japanese->Visible = false;
      window->Image_Lose_Signal_Portuguese->Visible = false;
      window->Image_Lose_Signal_ENG->Visible = false;
    };
    hide(Form1);
    hide(Form2);
    hide(Form12);
  }
  void resetState() override {
    ResetTimerProcedureState();
    GraphRebuildRequest = 1;
    PlaySpeedIndex = kNormalPlaySpeedIndex;
    PlaySpeed = 1.0;
    PlayFileKeptPosition = 0;
    ReversePlayStep = 0;
    PlayFileTotalTime = 0;
    PlayFileDurationSeconds = 0;
    RecordFileListState.PageVisible = 0;
    if (!CursorShown) ShowCursor(TRUE);
    CursorShown = 1;
    ForgetChosenDevice();
  }

  // Two channels of one transport; without `secondHasVideo` the second is a radio service.
  void storeChannels(bool secondHasVideo = true) {
    WORD logical = 0;
    for (WORD i = 0; i < 2; ++i) {
      MPEG2_PROGRAM_INFO p;
      InitialMPEG2ProgramInfo(&p);
      p.ProgramNumber = static_cast<WORD>(0x400 + i);
      p.PMTPID = static_cast<WORD>(0x1F0 + i);
      p.VideoPID = i == 1 && !secondHasVideo ? 0xFFFF : static_cast<WORD>(0x100 + 0x100 * i);
      p.VideoStreamType = 2;
      p.AudioPID[0] = static_cast<WORD>(0x110 + 0x100 * i);
      p.AudioStreamType[0] = 15;
      p.AudioCount = 1;
      p.PCRPID = static_cast<WORD>(0x100 + 0x100 * i);
      WriteProgramInformationToRelativeFiles(30, 557'143'000, 6, kNetworkKindFullSegment, 0, 0x7FE0, &p, &logical);
    }
    ASSERT_EQ(GetDigitalTVTotalChannelNumber(), 2);
  }
  void playLive(WORD channel = 1, bool secondHasVideo = true) {
    storeChannels(secondHasVideo);
    LoadCurrentProgram(channel);
    ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
    ASSERT_EQ(Play(nullptr), 1u);
    ASSERT_EQ(QuillonStatus, kRunning);
    quillon.calls.clear();
  }
  void addSchedule(const SYSTEMTIME& start, const SYSTEMTIME& end, WORD channel = 2) {
    SCHEDULE_LIST_INFO entry;
    InitialScheduleListInfo(&entry);
    entry.LogicalChannel = channel;
    entry.NetworkKind = kNetworkKindFullSegment;
    entry.Start = start;
    entry.End = end;
    AddScheduleListItem(&entry);
  }

  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) Timer1Procedure(nullptr, 0, 0, 0);
  }
  std::size_t calls(std::string_view name) const { return quillon.callCount(name); }
  bool bigLogosShown() const {
    return Form1->Panel_BigLogo->Visible && Form2->Panel_BigLogo->Visible && Form12->Panel_BigLogo->Visible;
  }
  bool lostSignalShown() const {
    return Form1->Image_Lose_Signal_ENG->Visible && Form2->Image_Lose_Signal_ENG->Visible &&
           Form12->Image_Lose_Signal_ENG->Visible;
  }

};

// ---- the gate and the execution state

TEST_F(TimersTest, EveryTwentiethTickLeavesTheExecutionStateAndAnInactiveOrSuspendedTickClearsIt) {
  // Without a recording the display is kept on, the system not (a suspend the user asks for goes).
  const EXECUTION_STATE awake = ES_CONTINUOUS | ES_DISPLAY_REQUIRED;
  for (DWORD n = 1; n <= 40; ++n) {
    SetThreadExecutionState(ES_CONTINUOUS);
    tick();
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), n % 20 == 0 ? ES_CONTINUOUS : awake) << "tick " << n;
  }
  EXPECT_EQ(Timer1TickCount, 40u);
  for (auto [resumed, suspended] : {std::pair<DWORD, DWORD>{0, 0}, {1, 1}}) {
    PowerResumed = resumed;
    PowerSuspended = suspended;
    SetThreadExecutionState(awake);
    tick();
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS);
    EXPECT_EQ(Timer1TickCount, 40u);
  }
  PowerResumed = 1;
  PowerSuspended = 0;
}

// ---- live: lock, re-tune and the stream watchdog

TEST_F(TimersTest, UnlockedTicksShowTheLostSignalOnTheSixthAndRetuneEverySixSeconds) {
  playLive();
  quillon.stream.demodulatorLock = 0;
  for (int n = 1; n <= 24; ++n) {
    tick();
    EXPECT_EQ(lostSignalShown(), n >= 6) << "tick " << n;
    EXPECT_EQ(calls("QLN_DTVTuneChannel"), static_cast<std::size_t>(n / 12)) << "tick " << n;
  }
  // Each re-tune sends the current transport's baseband request for ISDB-T.
  EXPECT_EQ(calls("QLN_DTVSetBasebandParameter"), 2u);
  EXPECT_TRUE(bigLogosShown());
  quillon.stream.demodulatorLock = 1;
  tick();
  EXPECT_EQ(NoLockTickCount, 0u);
  EXPECT_FALSE(Form1->Image_Lose_Signal_ENG->Visible || Form2->Image_Lose_Signal_ENG->Visible);
  EXPECT_FALSE(Form1->Panel_BigLogo->Visible);  // the program has video
}

// The logo cover comes down over a picture, never over a black video area: after the lock it
// waits for the renderer to draw a picture after the cover went up, counted from 0 by a graph
// built anew (back to live television) whatever the graph before had drawn, and comes down as
// soon as that picture is drawn, between the ticks.
TEST_F(TimersTest, TheLogoCoverStaysUntilTheRendererHasDrawnAPictureUnderIt) {
  struct Case {
    const char* what;
    bool newGraph;
  };
  for (const Case& c : {Case{"the signal back on the same graph", false}, Case{"a graph built anew", true}}) {
    SCOPED_TRACE(c.what);
    quillon.stream.framesDrawn = 500;
    playLive();
    tick();
    ASSERT_FALSE(Form1->Panel_BigLogo->Visible) << "the picture plays";
    quillon.stream.demodulatorLock = 0;
    tick(6);
    ASSERT_TRUE(bigLogosShown());
    if (c.newGraph) {
      ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
      ASSERT_EQ(Play(nullptr), 1u);
      quillon.stream.framesDrawn = 0;
    }
    quillon.stream.demodulatorLock = 1;
    tick();
    EXPECT_TRUE(bigLogosShown()) << "locked, no picture drawn yet";
    time.advance(100);
    EXPECT_TRUE(bigLogosShown());
    // Down as soon as the picture is drawn, not at the next tick.
    quillon.stream.framesDrawn += 1;
    time.advance(50);
    EXPECT_FALSE(Form1->Panel_BigLogo->Visible);
    EXPECT_FALSE(Form2->Panel_BigLogo->Visible);
    tick();
    EXPECT_FALSE(Form1->Panel_BigLogo->Visible);
  }
}

// A scan keeps the cover up and plays nothing: the look for the picture under it stops, and asks
// the media graph library nothing while the scan pumps the windows' messages.
TEST_F(TimersTest, AScanStopsTheLookForThePictureUnderTheCover) {
  quillon.stream.framesDrawn = 0;
  playLive();
  tick();
  ASSERT_TRUE(bigLogosShown());
  ScanRunning = 1;
  quillon.calls.clear();
  time.advance(500);
  EXPECT_EQ(calls("QLN_GetVideoRendererFramesDrawn"), 0u);
  ScanRunning = 0;
}

TEST_F(TimersTest, TheWatchdogRetunesOnContinuityErrorsReenumeratesAStalledStreamAndRestartsAGraphWithoutVideo) {
  playLive();
  // Continuity: 600 is tolerated, 601 re-tunes and resets the transport, and that tick reads no
  // other counter.
  quillon.stream.receivedData = 1;
  quillon.stream.continuityErrors = 600;
  tick();
  EXPECT_EQ(calls("QLN_DTVTuneChannel"), 0u);
  quillon.stream.continuityErrors = 601;
  quillon.calls.clear();
  tick();
  EXPECT_EQ(calls("QLN_DTVTuneChannel"), 1u);
  EXPECT_EQ(calls("QLN_ResetDTVTransportStream"), 1u);
  EXPECT_EQ(calls("QLN_GetDTVRuningReceivingDataCounter"), 0u);
  EXPECT_EQ(calls("QLN_GetOrrelVaneVideoDecoderReceiveDataCounter"), 0u);
  quillon.stream.continuityErrors = 0;

  // Six equal receive counters re-enumerate once and count again from 0.
  quillon.stream.receivedData = 7;
  tick();  // the counter moved
  quillon.calls.clear();
  tick(6);
  EXPECT_EQ(calls("QLN_DigitalTelevisionDeviceReEnumerate"), 1u);
  tick(5);
  EXPECT_EQ(calls("QLN_DigitalTelevisionDeviceReEnumerate"), 1u);
  tick();
  EXPECT_EQ(calls("QLN_DigitalTelevisionDeviceReEnumerate"), 2u);

  // Data arrives, the video decoder's counter does not move: the twelfth tick restarts the graph
  // and re-tunes.
  ResetPlaybackWatchdogCounters();
  quillon.calls.clear();
  for (int n = 1; n <= 12; ++n) {
    ++quillon.stream.receivedData;
    tick();
    EXPECT_EQ(calls("QLN_StopFilterGraph"), n == 12 ? 1u : 0u) << "tick " << n;
  }
  EXPECT_EQ(calls("QLN_RunFilterGraph"), 1u);
  EXPECT_EQ(calls("QLN_DTVTuneChannel"), 1u);
  EXPECT_EQ(QuillonStatus, kRunning);
}

TEST_F(TimersTest, NoGraphRestartForSatelliteTypesOrAProgramWithoutVideo) {
  playLive(1, false);
  for (DWORD type : {9u, 14u, 15u}) {
    SCOPED_TRACE(type);
    quillon.setResult("QLN_CheckDigitalTVNetworkType", type);
    quillon.calls.clear();
    for (int n = 0; n < 12; ++n) {
      ++quillon.stream.receivedData;
      tick();
    }
    EXPECT_EQ(calls("QLN_StopFilterGraph"), 0u);
    EXPECT_EQ(VideoDecoderNoReceiveDataCounter, 0u);
  }
  quillon.setResult("QLN_CheckDigitalTVNetworkType", kIsdbT);
  SetChannelWithCheck(2);
  quillon.calls.clear();
  for (int n = 0; n < 24; ++n) {
    ++quillon.stream.receivedData;
    tick();
  }
  EXPECT_EQ(calls("QLN_StopFilterGraph"), 0u);
  EXPECT_TRUE(bigLogosShown());  // a program without video shows the logos
}

// ---- the device going and coming back

TEST_F(TimersTest, ADeviceThatGoesIsTornDownAndRebuiltWhenItIsBack) {
  playLive();
  Form1->Show();
  ScheduleEditorShowing = 1;
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 0);
  windows.clearLog();
  tick();
  EXPECT_EQ(CurrentQuillonSource, kSourceNone);
  EXPECT_EQ(GraphRebuildRequest, 1u);
  EXPECT_TRUE(bigLogosShown());
  const auto ops = windows.ops();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "TForm1::RefreshControlPanels"), ops.end());
  // The loss is told at once, in the error window over the main window.
  EXPECT_EQ(windows.calls("TForm8::ShowPictureLost").size(), 1u);
  ASSERT_FALSE(windows.calls("TForm8::ShowPictureLost").empty());
  EXPECT_EQ(windows.calls("TForm8::ShowPictureLost")[0].args, (std::vector<std::u16string>{u"TForm1"}));
  ScheduleEditorShowing = 0;
  // Still gone (its service died and is starting again): each tick tries the build and
  // enumerates the devices again, 500 virtual ms apart. The notice stays up, told once, and no
  // box waits for an answer inside a tick.
  quillon.calls.clear();
  windows.clearLog();
  quillon.fail("QLN_AutoConstructFrontFilterGraphForDigitalTV");
  for (int n = 0; n < 3; ++n) {
    time.clock().advanceMs(500);
    tick();
  }
  EXPECT_TRUE(shell.boxes.empty());
  EXPECT_EQ(windows.calls("TForm8::ShowPictureLost").size(), 0u);
  EXPECT_TRUE(Form8->Visible());
  EXPECT_EQ(calls("QLN_QueryTotalDigitalTVDeviceAvailable"), 3u);
  EXPECT_EQ(CurrentQuillonSource, kSourceNone);
  // Back: the next tick builds and plays; the notice and the logo cover stay until the picture
  // is drawn (the decoder's data is not yet a picture: no black video area between), and the
  // tick after that takes them down.
  quillon.fail("QLN_AutoConstructFrontFilterGraphForDigitalTV", false);
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 1);
  quillon.stream.videoDecoderData = 0;
  quillon.stream.framesDrawn = 0;
  time.clock().advanceMs(500);
  tick();
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_EQ(QuillonStatus, kRunning);
  EXPECT_EQ(GraphRebuildRequest, 0u);
  time.clock().advanceMs(500);
  tick();
  EXPECT_TRUE(Form8->Visible()) << "the graph runs, but no picture yet";
  quillon.stream.videoDecoderData = 1;
  time.clock().advanceMs(500);
  tick();
  EXPECT_TRUE(Form8->Visible()) << "the decoder has data, but no picture is drawn";
  EXPECT_TRUE(bigLogosShown());
  quillon.stream.framesDrawn = 1;
  time.clock().advanceMs(500);
  tick();
  EXPECT_FALSE(Form8->Visible());
  EXPECT_FALSE(Form1->Panel_BigLogo->Visible);
  EXPECT_TRUE(shell.boxes.empty());
  // A second loss is told again.
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 0);
  quillon.fail("QLN_AutoConstructFrontFilterGraphForDigitalTV");
  tick(2);
  EXPECT_TRUE(Form8->Visible());
  EXPECT_EQ(windows.calls("TForm8::ShowPictureLost").size(), 1u);
  Form1->Hide();
}

TEST_F(TimersTest, TheNoticeOfALostPictureGoesWhenTheDeviceIsBackWithNoChannelToPlay) {
  // Before the first scan: the live graph is built on the device and plays nothing.
  ASSERT_EQ(GetDigitalTVTotalChannelNumber(), 0);
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  ASSERT_EQ(CurrentQuillonSource, kSourceLive);
  Form1->Show();
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 0);
  tick();
  EXPECT_TRUE(Form8->Visible());
  EXPECT_EQ(CurrentQuillonSource, kSourceNone);
  // Back: built again, with no channel to play, so no picture to wait for; the tick after takes the
  // notice down (it stood over the main window for good).
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 1);
  time.clock().advanceMs(500);
  tick();
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_NE(QuillonStatus, kRunning);
  time.clock().advanceMs(500);
  tick();
  EXPECT_FALSE(Form8->Visible());
  EXPECT_TRUE(shell.boxes.empty());
  Form1->Hide();
}

TEST_F(TimersTest, AShutdownAskedInsideATickWaitsUntilTheTickHasLeft) {
  // The main window's deferred shutdown fires while a tick is under way (here as the failed
  // build's notice shows): the tick still holds Timer1Lock and goes on to enumerate the devices.
  storeChannels();
  GraphRebuildRequest = 1;
  quillon.fail("QLN_AutoConstructFrontFilterGraphForDigitalTV");
  Application->Terminated = false;
  bool readyInside = false, nestedTickRan = true, asked = false;
  windows.onCall = [&](const std::string& op) {
    if (op != "TForm8::ShowPictureLost" || asked) return;
    asked = true;
    ShutdownApplication();
    const DWORD before = Timer1TickCount;
    tick();  // a tick falling due meanwhile (a message loop run inside) does nothing more
    nestedTickRan = Timer1TickCount != before;
    readyInside = ControlLocksReady() == 1 && InMemoryListsReady() == 1 && !Application->Terminated;
  };
  tick();
  windows.onCall = nullptr;
  ASSERT_TRUE(asked);
  EXPECT_TRUE(shell.boxes.empty());
  EXPECT_TRUE(readyInside);
  EXPECT_FALSE(nestedTickRan);
  EXPECT_EQ(calls("QLN_QueryTotalDigitalTVDeviceAvailable"), 1u);  // the tick's own, after the notice
  // Carried out as the tick left.
  EXPECT_EQ(ControlLocksReady(), 0u);
  EXPECT_EQ(InMemoryListsReady(), 0u);
  EXPECT_TRUE(Application->Terminated);
  EXPECT_EQ(ShutdownAfterTick, 0u);
  Application->Terminated = false;
}

// ---- the wake from a suspend

// The computer sleeps and wakes: the main window's power handler tears the live graph down and
// asks the ticks to build it again.
void sleepAndWake() {
  TMessage message{};
  message.Msg = WM_POWERBROADCAST;
  message.WParam = PBT_APMSUSPEND;
  Form1->HandleDevicePowerBroadcastManagementEvent(message);
  message.WParam = PBT_APMRESUMESUSPEND;
  Form1->HandleDevicePowerBroadcastManagementEvent(message);
}

TEST_F(TimersTest, TheWakeUpWorkAroundBuildsAgainOnlyWhenNoPictureCameByTheEndOfItsWait) {
  struct Case {
    const char* name;
    DWORD framesDrawn;
    std::size_t builds;
  };
  storeChannels();
  LoadCurrentProgram(1);
  for (const Case& c : {Case{"a picture drawn", 1, 1}, Case{"no picture", 0, 2}}) {
    SCOPED_TRACE(c.name);
    ResetTimerProcedureState();
    quillon.stream.framesDrawn = c.framesDrawn;
    GraphRebuildRequest = 1;
    WakeVideoWorkaround = 1;
    quillon.calls.clear();
    tick();
    EXPECT_EQ(CurrentQuillonSource, kSourceLive);
    for (DWORD ms = 500; ms <= kWakeVideoWaitMs; ms += 500) {
      time.clock().advanceMs(500);
      tick();
    }
    EXPECT_EQ(calls("QLN_AutoConstructFrontFilterGraphForDigitalTV"), c.builds);
    EXPECT_EQ(WakeVideoWorkaround, 0u);
    EXPECT_EQ(GraphRebuildRequest, 0u);
    EXPECT_EQ(CurrentQuillonSource, kSourceLive);
    EXPECT_EQ(QuillonStatus, kRunning);
    DestructDirectShowFilterGraphic();
  }
  quillon.stream.framesDrawn = 1;
}

TEST_F(TimersTest, ThePictureIsBackWithinFiveSecondsOfAResumeAlsoWhenTheLastSleepCameDuringTheWakeWait) {
  // Watching, then asleep and awake twice: the second sleep comes while the first wake's
  // work-around still waits.
  playLive();
  tick();
  for (int wake = 0; wake < 2; ++wake) {
    SCOPED_TRACE(wake);
    sleepAndWake();
    EXPECT_EQ(CurrentQuillonSource, kSourceNone);
    DWORD backAfterMs = 0;
    for (DWORD ms = 0; ms <= 10'000 && backAfterMs == 0; ms += 500) {
      tick();
      if (CurrentQuillonSource == kSourceLive && !Form1->Panel_BigLogo->Visible) backAfterMs = ms;
      time.clock().advanceMs(500);
    }
    EXPECT_GT(backAfterMs, 0u) << "the picture came back";
    EXPECT_LE(backAfterMs, 5000u);
    time.clock().advanceMs(2000);
    tick();
  }
  EXPECT_TRUE(windows.calls("TForm8::ShowPictureLost").empty());
}

TEST_F(TimersTest, TenQuickSleepsBuildOnceAfterTheLastWakeWithoutTheLostPictureNotice) {
  playLive();
  tick();
  quillon.calls.clear();
  // A tick falls between each wake and the next sleep.
  for (int n = 0; n < 10; ++n) {
    sleepAndWake();
    time.clock().advanceMs(400);
    tick();
    time.clock().advanceMs(100);
  }
  EXPECT_EQ(calls("QLN_AutoConstructFrontFilterGraphForDigitalTV"), 0u) << "nothing built between the sleeps";
  for (int n = 0; n < 30; ++n) {
    time.clock().advanceMs(500);
    tick();
  }
  EXPECT_EQ(calls("QLN_AutoConstructFrontFilterGraphForDigitalTV"), 1u);
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_FALSE(Form1->Panel_BigLogo->Visible);
  EXPECT_EQ(GraphRebuildRequest, 0u);
  EXPECT_TRUE(windows.calls("TForm8::ShowPictureLost").empty());
}

TEST_F(TimersTest, ADeviceStillComingBackAfterAResumeRaisesNoNoticeUntilItsGraceHasPassed) {
  playLive();
  tick();
  sleepAndWake();
  quillon.fail("QLN_AutoConstructFrontFilterGraphForDigitalTV");
  DWORD noticeAfterMs = 0;
  for (DWORD ms = 0; ms <= 2 * kWakeDeviceGraceMs && noticeAfterMs == 0; ms += 500) {
    tick();
    if (!windows.calls("TForm8::ShowPictureLost").empty()) noticeAfterMs = ms;
    time.clock().advanceMs(500);
  }
  EXPECT_GE(noticeAfterMs, kWakeDeviceGraceMs) << "the device that does not come back is told";
  EXPECT_LE(noticeAfterMs, kWakeDeviceGraceMs + 500);
  EXPECT_TRUE(bigLogosShown());
  // Back: built at the next tick, and the notice goes with the picture.
  quillon.fail("QLN_AutoConstructFrontFilterGraphForDigitalTV", false);
  for (int n = 0; n < 4; ++n) {
    time.clock().advanceMs(500);
    tick();
  }
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_FALSE(PictureLostNoticeUp());
}

// ---- schedules

TEST_F(TimersTest, ADueScheduleRecordsOnOddTicksWhileLiveAndNotWhileAnotherIsActive) {
  playLive(1);
  addSchedule(localTime(2023, 5, 7, 20, 59, 0), localTime(2023, 5, 7, 21, 30, 0));
  Timer1TickCount = 1;  // the next tick is even
  tick();
  EXPECT_EQ(GetActiveScheduleIndex(), -1);
  tick();
  EXPECT_EQ(GetActiveScheduleIndex(), 0);
  EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), 2);
  EXPECT_EQ(GetCurrentRecordStatus(), 1u);
  // A recording keeps the system up as well as the display.
  SetThreadExecutionState(ES_CONTINUOUS);
  tick();
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
  // A second due entry waits while the first is active.
  addSchedule(localTime(2023, 5, 7, 20, 0, 0), localTime(2023, 5, 7, 22, 0, 0), 1);
  tick(2);
  EXPECT_EQ(GetActiveScheduleIndex(), 0);
  EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), 2);
  // The active one's end stops the recording.
  time.setLocalTime(localTime(2023, 5, 7, 21, 30, 0));
  tick(2);
  EXPECT_EQ(GetCurrentRecordStatus(), 0u);
}

// The disk refuses the recorder's writes: the next tick ends the recording and tells the user. A
// booked recording whose folder cannot be written is told once and ends there: it is not tried
// again at each tick, nor at the next graph build (a recording's playback, once space is freed).
TEST_F(TimersTest, ARefusedWriteEndsTheRecordingAtTheNextTickAndABookedOneInAFolderThatCannotBeWrittenIsToldOnce) {
  playLive(1);
  StartRecord();
  ASSERT_EQ(GetCurrentRecordStatus(), 1u);
  tick();
  EXPECT_EQ(GetCurrentRecordStatus(), 1u);
  quillon.recordingWriteError = ERROR_DISK_FULL;
  tick();
  EXPECT_EQ(GetCurrentRecordStatus(), 0u);
  EXPECT_EQ(calls("QLN_StopRecordTransportStream"), 1u);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_NE(shell.boxes[0].text.find(u"the disk is full"), std::u16string::npos);

  shell.boxes.clear();
  const std::u16string saved = RecordFolder;
  std::ofstream(temp.host("not-a-folder")) << "x";
  const std::u16string blocked = temp.platform("not-a-folder") + u"\\";
  std::copy(blocked.c_str(), blocked.c_str() + blocked.size() + 1, RecordFolder);
  addSchedule(localTime(2023, 5, 7, 20, 59, 0), localTime(2023, 5, 7, 21, 30, 0));
  tick(6);
  EXPECT_EQ(GetActiveScheduleIndex(), -1);
  EXPECT_EQ(GetScheduleListCount(), 0u) << "the single booking ended";
  EXPECT_EQ(GetCurrentRecordStatus(), 0u);
  EXPECT_EQ(calls("QLN_StartRecordTransportStream"), 1u) << "only the first recording reached the library";
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_NE(shell.boxes[0].text.find(u"a file stands where the folder should be"), std::u16string::npos);

  // A daily booking moves on to its next day; a playback's graph build, with the folder writable
  // again, plays the recording and starts nothing.
  addSchedule(localTime(2023, 5, 7, 20, 59, 0), localTime(2023, 5, 7, 21, 30, 0));
  SCHEDULE_LIST_INFO daily;
  InitialScheduleListInfo(&daily);
  ASSERT_TRUE(GetScheduleListItem(0, &daily));
  daily.RepeatMode = 1;
  UpdateScheduleListItem(0, &daily);
  freeScheduleBuffers(&daily);
  tick(2);
  std::copy(saved.c_str(), saved.c_str() + saved.size() + 1, RecordFolder);
  EXPECT_EQ(shell.boxes.size(), 2u);
  ASSERT_EQ(GetScheduleListCount(), 1u);
  InitialScheduleListInfo(&daily);
  ASSERT_TRUE(GetScheduleListItem(0, &daily));
  EXPECT_EQ(daily.Start.wDay, 8) << "tomorrow's";
  freeScheduleBuffers(&daily);
  DWORD out[4];
  ASSERT_EQ(ConstructPlayFileDirectShowFilterGraph(u"C:\\rec.ts", 2, 0x100, 15, 0x110, 0, &out[0], &out[1], &out[2],
                                                   &out[3]),
            1u);
  tick(4);
  EXPECT_EQ(CurrentQuillonSource, kSourceFile);
  EXPECT_EQ(GetActiveScheduleIndex(), -1);
  EXPECT_EQ(shell.boxes.size(), 2u);
}

TEST_F(TimersTest, ADueScheduleBuildsTheLiveGraphFromNoGraphAndFromFilePlayback) {
  storeChannels();
  addSchedule(localTime(2023, 5, 7, 20, 59, 0), localTime(2023, 5, 7, 21, 30, 0));
  tick();  // no graph: on every tick
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_EQ(GetActiveScheduleIndex(), 0);
  EXPECT_EQ(GetCurrentRecordStatus(), 1u);
  StopRecord();
  FinishActiveSchedule();
  DestructDirectShowFilterGraphic();

  // File playback: the live graph replaces it and records.
  addSchedule(localTime(2023, 5, 7, 21, 0, 0), localTime(2023, 5, 7, 21, 40, 0), 1);
  DWORD out[4];
  ASSERT_EQ(ConstructPlayFileDirectShowFilterGraph(u"C:\\rec.ts", 2, 0x100, 15, 0x110, 0, &out[0], &out[1], &out[2],
                                                   &out[3]),
            1u);
  Form1->Image_TimeBar_M->Visible = true;
  Timer1TickCount = 0;
  tick();
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_EQ(GetCurrentRecordStatus(), 1u);
  EXPECT_FALSE(Form1->Image_TimeBar_M->Visible);
}

// A booked recording's start sets the bars afresh: the stream badges of the channel show again.
TEST_F(TimersTest, ABookedRecordingsStartLeavesTheStreamBadgesShown) {
  for (bool fromNoGraph : {false, true}) {
    SCOPED_TRACE(fromNoGraph ? "from no graph" : "while live");
    if (fromNoGraph) {
      DestructDirectShowFilterGraphic();
      ClearScheduleList();
    } else {
      playLive(1);
    }
    addSchedule(localTime(2023, 5, 7, 20, 59, 0), localTime(2023, 5, 7, 21, 30, 0));
    for (TControl* c : {static_cast<TControl*>(Form1->Image_Info_Video), static_cast<TControl*>(Form1->Image_Info_Audio),
                        static_cast<TControl*>(Form1->Image_Info_CC), static_cast<TControl*>(Form1->Image_Info_TTX)})
      c->Visible = true;
    Timer1TickCount = 0;
    tick();
    ASSERT_EQ(GetCurrentRecordStatus(), 1u);
    EXPECT_TRUE(Form1->Image_Info_Video->Visible && Form1->Image_Info_Audio->Visible && Form1->Image_Info_CC->Visible &&
                Form1->Image_Info_TTX->Visible && Form1->Label_VideoCountNumber->Visible);
    StopRecord();
    FinishActiveSchedule();
  }
}

TEST_F(TimersTest, AScheduleWaitsForARunningScanToEnd) {
  playLive(1);
  addSchedule(localTime(2023, 5, 7, 20, 59, 0), localTime(2023, 5, 7, 21, 30, 0));
  ScanRunning = 1;
  tick(2);
  EXPECT_EQ(GetActiveScheduleIndex(), -1);
  ScanRunning = 0;
  tick(2);
  EXPECT_EQ(GetActiveScheduleIndex(), 0);
}

// ---- the screen saver

TEST_F(TimersTest, TheScreenSaverTearsTheGraphDownAndItsEndRebuildsIt) {
  uikit::PowerInjector bus;
  ASSERT_TRUE(bus.ready()) << bus.error();
  ui::useScreenSaverBus(bus.address());
  ASSERT_TRUE(bus.setScreenSaverRunning(false));
  playLive();
  tick();
  EXPECT_EQ(ScreenSaving, 0u);
  ASSERT_TRUE(bus.setScreenSaverRunning(true));
  tick();
  EXPECT_EQ(ScreenSaving, 1u);
  EXPECT_EQ(SourceBeforeScreenSaving, kSourceLive);
  EXPECT_EQ(CurrentQuillonSource, kSourceNone);
  GraphRebuildRequest = 1;  // no rebuild while it runs
  tick(2);
  EXPECT_EQ(CurrentQuillonSource, kSourceNone);
  ASSERT_TRUE(bus.setScreenSaverRunning(false));
  tick();
  EXPECT_EQ(ScreenSaving, 0u);
  EXPECT_EQ(GraphRebuildRequest, 1u);
  tick();
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);

  // Without a graph the saver's start only marks it.
  DestructDirectShowFilterGraphic();
  GraphRebuildRequest = 0;
  ASSERT_TRUE(bus.setScreenSaverRunning(true));
  tick();
  EXPECT_EQ(ScreenSaving, 1u);
  EXPECT_EQ(SourceBeforeScreenSaving, kSourceLive);
  ui::useScreenSaverBus({});
}

// A saver that owns its name but never answers holds no tick up: each tick goes on without its
// answer, with one question out for all of them, and the answer is used at the first tick after
// it has come.
TEST_F(TimersTest, AHungScreenSaverHoldsNoTickAndItsLateAnswerIsUsedAtALaterTick) {
  uikit::PowerInjector bus;
  ASSERT_TRUE(bus.ready()) << bus.error();
  ui::useScreenSaverBus(bus.address());
  ASSERT_TRUE(bus.holdScreenSaverAnswers(true, true));
  playLive();
  tick(4);
  EXPECT_EQ(ScreenSaving, 0u);
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  bus.holdScreenSaverAnswers(false);
  ASSERT_TRUE(uikit::runLoopUntil([&] {
    tick();
    return ScreenSaving == 1;
  }));
  EXPECT_EQ(CurrentQuillonSource, kSourceNone);
  EXPECT_EQ(bus.screenSaverQueries(), 1);
  ui::useScreenSaverBus({});
}

// ---- antenna power

TEST_F(TimersTest, AnAntennaFaultTurnsThePowerOffAndFreesTheControlsFiveTicksLater) {
  playLive();
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 9);
  AntennaPowerOn = 1;
  quillon.stream.lnbCircuit = 0;
  LNBPowerMonitorProcedure(nullptr, 0, 0, 0);
  EXPECT_EQ(quillon.stream.lnbPower, 0u);
  EXPECT_EQ(AntennaPowerOn, 0u);
  EXPECT_FALSE(Form11->GroupBox_AntennaPower->Enabled);
  EXPECT_TRUE(Form11->RadioButton_AntennaPower_Off->Checked);
  for (int n = 1; n <= 5; ++n) {
    LNBPowerMonitorProcedure(nullptr, 0, 0, 0);
    EXPECT_EQ(Form11->RadioButton_AntennaPower_On->Enabled, n == 5) << "tick " << n;
  }
  EXPECT_TRUE(Form11->RadioButton_AntennaPower_Off->Checked);
  EXPECT_EQ(quillon.stream.lnbPower, 0u);
  // Terrestrial types and file playback are not supervised.
  AntennaPowerOn = 1;
  quillon.setResult("QLN_CheckDigitalTVNetworkType", kIsdbT);
  quillon.calls.clear();
  LNBPowerMonitorProcedure(nullptr, 0, 0, 0);
  EXPECT_EQ(calls("QLN_DigitalTelevisionDeviceCheckLNBPowerCircuit"), 0u);
}

// ---- the pointer

TEST_F(TimersTest, TheFullScreenPointerHidesOnTheSeventhStillTickAndAOnePixelMoveShowsIt) {
  FullScreenMode = 1;
  MainWindowMode = 0;
  SetCursorPos(400, 300);
  for (int n = 1; n <= 8; ++n) {
    BMLCursorProcedure(nullptr, 0, 0, 0);
    EXPECT_EQ(CursorShown, n <= 7 ? 1u : 0u) << "tick " << n;  // the first tick sees the move
  }
  EXPECT_LT(ui::cursorDisplayCount(), 0);
  SetCursorPos(401, 300);
  BMLCursorProcedure(nullptr, 0, 0, 0);
  EXPECT_EQ(CursorShown, 1u);
  EXPECT_EQ(ui::cursorDisplayCount(), 0);
  FullScreenMode = 0;
  MainWindowMode = 1;
}

// ---- the file position

class FilePositionTest : public TimersTest {
 protected:
  void playFile(LONGLONG duration, LONGLONG seconds) {
    storeChannels();
    DWORD out[4];
    ASSERT_EQ(ConstructPlayFileDirectShowFilterGraph(u"C:\\rec.ts", 2, 0x100, 15, 0x110, 0, &out[0], &out[1],
                                                     &out[2], &out[3]),
              1u);
    QuillonStatus = kRunning;
    quillon.fileGraph.duration = duration;
    PlayFileTotalTime = duration;
    PlayFileDurationSeconds = seconds;
  }
  void positionTick() { PlayFilePositionProcedure(nullptr, 0, 0, 0); }
};

TEST_F(FilePositionTest, HalfOfAnHourTwoMinutesAndThreeSecondsShowsTheHalfTime) {
  playFile(1'000'000, 3723);
  quillon.fileGraph.position = 500'000;
  positionTick();
  EXPECT_EQ(Form1->Label_Video_Time->Caption, u"00:31:01");
  EXPECT_EQ(Form2->Label_FullScreenPlayFileMenu_Time->Caption, u"00:31:01");
  EXPECT_EQ(Form1->Image_TimeBar_M->Width, 62);
}

TEST_F(FilePositionTest, ADamagedRecordLengthOfThousandsOfHoursShowsTheLongestLabelNotAnOverflow) {
  // 65535:59:59 stated for a file of 10000 s: the seconds times the position pass 64 bits.
  playFile(100'000'000'000, 65535LL * 3600 + 59 * 60 + 59);
  quillon.fileGraph.position = 50'000'000'000;
  positionTick();
  EXPECT_EQ(Form1->Label_Video_Time->Caption, u"99:59:59");
  EXPECT_EQ(Form1->Image_TimeBar_M->Width, 62);
}

TEST_F(FilePositionTest, TheBarStopsAt125AndTheEndOfTheFileStopsPlayback) {
  playFile(1'000'000, 60);
  quillon.fileGraph.position = 900'000;
  positionTick();
  quillon.fileGraph.position = 1'200'000;  // P passes D on this tick
  positionTick();
  EXPECT_EQ(Form1->Image_TimeBar_M->Width, 125);
  EXPECT_FALSE(Form1->Image_TimeBar_M->Visible);
  EXPECT_EQ(QuillonStatus, kStopped);
  EXPECT_EQ(PlayFileKeptPosition, 0);
  EXPECT_EQ(quillon.fileGraph.position, 0);
}

TEST_F(FilePositionTest, ReverseAtMinusTwoReachesTheStartInAboutFiftyTicksThenPlays) {
  playFile(10'000'000'000, 1000);
  quillon.fileGraph.position = 5'000'000'000;
  positionTick();
  PlaySpeedIndex = 2;
  PlaySpeed = -2.0;
  QuillonStatus = kPaused;
  int ticks = 0;
  while (PlaySpeed < 1.0 && ticks < 1000) {
    positionTick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 50);
  EXPECT_EQ(QuillonStatus, kRunning);
  EXPECT_EQ(PlaySpeedIndex, kNormalPlaySpeedIndex);
  EXPECT_EQ(ReversePlayStep, 0);
  // From a position so small that its step truncates to 0, reverse play still ends.
  quillon.fileGraph.position = 40;
  PlayFileKeptPosition = 0;
  positionTick();
  PlaySpeed = -2.0;
  ticks = 0;
  while (PlaySpeed < 1.0 && ticks < 1000) {
    positionTick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 40);
}

TEST_F(FilePositionTest, AFileWithoutADurationShowsNoBarAndNoTime) {
  playFile(0, 0);
  Form1->Label_Video_Time->Caption = u"";
  quillon.fileGraph.position = 5000;
  positionTick();
  positionTick();
  EXPECT_EQ(Form1->Label_Video_Time->Caption, u"");
  EXPECT_EQ(Form1->Image_TimeBar_M->Width, 0);
  EXPECT_EQ(QuillonStatus, kRunning);
}

}  // namespace
