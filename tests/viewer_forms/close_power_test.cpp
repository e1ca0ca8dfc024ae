// The main window's power handler and close action over FakeCore: the wake timer's due time in
// two time zones (one with daylight saving time), the graph torn down at a suspend and brought
// back at the first resume (live television through the core's timer, a recording where it was,
// on the surface of the display mode in force), and the close's questions, schedule finishing,
// scan stop and single shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/ui/power.h"
#include "platform/ui/waitable_timer.h"
#include "platform/win32/sync.h"
#include "platform/win32/systime.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/app_main.h"
#include "viewer/core/channel_scan.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/time_utilities.h"
#include "viewer/forms/CloseAndPower.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit12.h"

namespace viewerforms {
namespace {

// Drives the viewer's power and close handling on a virtual clock and compares the globals, the
// schedule and record lists and the fake core's operation log with what is expected. ClosePower
// puts the shared globals into a known awake state before a test, and FilePower adds one recording
// marked as playing. A test sends suspend and resume notices through power() or calls the main
// window's close action, then moves the clock where timers matter. State passes from suspend to
// resume through globals such as SuspendedSource and WakeScheduleIndex, so the order of notices is
// part of what is tested.
constexpr LONGLONG kTicksPerMinute = 60LL * 10'000'000;

// 2026-07-03 01:00:00 UTC, a Friday (summer time in Europe).
constexpr LONGLONG kFridayMorning = win32::VirtualClock::kDefaultStart + (183LL * 24 * 60 + 60) * kTicksPerMinute;

// The handlers under test keep their state in globals that outlive a test, so the fixture resets
// them in SetUp and puts the process's time zone back in TearDown.
class ClosePower : public WindowsTest {
 protected:
  void SetUp() override {
    // The value is copied into a string because the pointer from getenv may go stale once setenv
    // changes the variable.
    if (const char* tz = std::getenv("TZ")) savedZone_ = tz;
    // Kept apart from the text so that TearDown can tell an unset TZ from an empty one; it must be
    // read before useZone sets the variable.
    hadZone_ = std::getenv("TZ") != nullptr;
    useZone("Asia/Tokyo");
    WindowsTest::SetUp();
    // 01:00 UTC is 10:00 in Tokyo and 03:00 in Berlin, so it is Friday in both zones, even for an
    // entry begun minutes or an hour earlier.
    time.clock().setSystemTime(kFridayMorning);
    // The FALSE makes an auto-reset timer: the successful wait in expectWakeIn uses up the signal,
    // so one firing cannot satisfy a later wait.
    viewer::WakeTimer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    // Suspended 0 with resumed 1 is the awake state; a suspend notice turns the pair round.
    PowerSuspended = 0;
    PowerResumed = 1;
    WakeTimerArmed = 0;
    // -1 stands for no entry, since 0 is a valid index.
    WakeScheduleIndex = -1;
    SuspendedSource = viewer::kSourceNone;
    SuspendedRecordIndex = -1;
    viewer::StartedByScheduleMonitor = 0;
    viewer::ApplicationPreparingScheduleRecordItem = -1;
    viewer::GraphRebuildRequest = 0;
    viewer::WakeVideoWorkaround = 0;
    viewer::PlaySpeed = 1.0;
    viewer::PlayFileKeptPosition = 0;
    ApplicationClosing = 0;
    MainWindowMode = 1;
    FullScreenMode = 0;
    WindowedVideoMode = 0;
    // ES_CONTINUOUS alone drops the thread's earlier requests, so a later reading shows only what
    // was asked for during the test.
    SetThreadExecutionState(ES_CONTINUOUS);
  }
  void TearDown() override {
    CloseHandle(viewer::WakeTimer);
    viewer::WakeTimer = nullptr;
    // Windowed-video tests change the display mode, which would otherwise carry over into the next
    // test.
    MainWindowMode = 1;
    WindowedVideoMode = 0;
    WindowsTest::TearDown();
    if (hadZone_)
      setenv("TZ", savedZone_.c_str(), 1);
    else
      unsetenv("TZ");
    // Makes the C library read the restored TZ again; without it, local times could still follow
    // the test's zone.
    tzset();
  }
  // Overwrites TZ for the whole process. Call it before localIn, which reads the local clock at
  // that moment.
  static void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

  static void power(WPARAM event) { ui::broadcastPower(event); }

  // The local time `minutes` from now, with its weekday.
  static SYSTEMTIME localIn(LONGLONG minutes) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    FILETIME ft{};
    SystemTimeToFileTime(&now, &ft);
    // FILETIME serves only for the arithmetic here; no zone conversion takes place. 23:55 plus 10
    // minutes becomes 00:05 on the next date, and FileTimeToSystemTime fills in the new weekday.
    // The result is that many real minutes away only if no clock change lies between.
    const FILETIME later = win32::makeFileTime(win32::fileTimeValue(ft) + minutes * kTicksPerMinute);
    SYSTEMTIME out{};
    FileTimeToSystemTime(&later, &out);
    return out;
  }
  // Entries take their indexes in the order of these calls. The end equals the start, as these
  // tests depend on the start alone, and the default repeat of 0 is a once-only entry.
  static void addSchedule(const SYSTEMTIME& start, DWORD repeat = 0) {
    viewer::SCHEDULE_LIST_INFO entry{};
    viewer::InitialScheduleListInfo(&entry);
    entry.Start = start;
    entry.End = start;
    entry.RepeatMode = repeat;
    viewer::AddScheduleListItem(&entry);
  }

  // The wake timer fires `ms` from now and not a millisecond before.
  void expectWakeIn(std::int64_t ms) {
    // Polls one millisecond short of the due time, then steps onto it, so both an early and a late
    // timer are caught. The clock ends `ms` later than it began.
    time.clock().advanceMs(ms - 1);
    EXPECT_EQ(WaitForSingleObject(viewer::WakeTimer, 0), WAIT_TIMEOUT) << "fired before " << ms << " ms";
    time.clock().advanceMs(1);
    EXPECT_EQ(WaitForSingleObject(viewer::WakeTimer, INFINITE), WAIT_OBJECT_0);
  }

  // Answers the question box with `yes` as soon as it shows.
  void answer(DWORD* flag, bool yes) {
    // The close action does not return while its question is open, so the answer has to come from
    // this hook, run on each round of the message loop. The hook stays in place until replaced,
    // and it writes to the given flag whichever question is showing, so the flag must belong to
    // the question expected.
    Application->onEachRound = [this, flag, yes] {
      time.clock().advanceMs(10);
      if (!Form10->GetVisible()) return;
      *flag = yes ? 1 : 0;
      Form10->Close();
    };
  }
  // Matches whole log entries, so "ShutdownApplication during the scan" does not count as
  // "ShutdownApplication".
  bool called(const std::string& op) const { return std::count(core.log.begin(), core.log.end(), op) > 0; }
  long count(const std::string& op) const { return std::count(core.log.begin(), core.log.end(), op); }

  std::string savedZone_;
  bool hadZone_ = false;
};

// ---- the wake timer

class WakeZone : public ClosePower, public testing::WithParamInterface<const char*> {};

TEST_P(WakeZone, AnEntryTenMinutesAheadWakesTheComputerNineMinutesAhead) {
  // Replaces the Tokyo zone from SetUp before the entry's local time is worked out.
  useZone(GetParam());
  addSchedule(localIn(10));
  power(PBT_APMSUSPEND);
  EXPECT_EQ(WakeTimerArmed, 1u);
  EXPECT_EQ(WakeScheduleIndex, 0);
  EXPECT_EQ(PowerSuspended, 1u);
  EXPECT_EQ(PowerResumed, 0u);
  // In Berlin the entry is at 03:10 local time and the wake at 03:09, which is 01:09 UTC.
  // Converting with the winter offset would give 02:09 UTC, an hour late, and fail here.
  expectWakeIn(9 * 60'000);
}

// Japan keeps one offset all year; Berlin is in summer time on the test's date.
INSTANTIATE_TEST_SUITE_P(Zones, WakeZone, testing::Values("Asia/Tokyo", "Europe/Berlin"));

TEST_F(ClosePower, AnEntryWithinTwoMinutesOrAlreadyStartedWakesAMinuteFromNow) {
  // The first round is an entry an hour old; the 0 of the second is only a marker, turned into 90
  // seconds ahead below.
  for (const LONGLONG minutesAhead : {LONGLONG{-60}, LONGLONG{0}}) {
    SCOPED_TRACE(minutesAhead);
    viewer::ClearScheduleList();
    SYSTEMTIME start = localIn(minutesAhead);
    if (minutesAhead == 0) {
      // 90 seconds ahead.
      FILETIME ft{};
      SystemTimeToFileTime(&start, &ft);
      const FILETIME later = win32::makeFileTime(win32::fileTimeValue(ft) + 90LL * 10'000'000);
      FileTimeToSystemTime(&later, &start);
    }
    addSchedule(start);
    // A suspend notice is ignored while this is 1, so without the reset the second round would arm
    // nothing.
    PowerSuspended = 0;
    power(PBT_APMSUSPEND);
    // For the entry 90 seconds ahead, a minute before its start would be only 30 seconds away; the
    // wake is still 60 seconds from now.
    expectWakeIn(60'000);
  }
}

TEST_F(ClosePower, EqualStartsWakeForTheLowerIndexAndTheResumeMarksTheViewerStartedForIt) {
  addSchedule(localIn(30));
  addSchedule(localIn(20));
  addSchedule(localIn(20));
  power(PBT_APMSUSPEND);
  // Entries 1 and 2 both start in 20 minutes, ahead of entry 0 in 30; the tie goes to 1.
  EXPECT_EQ(WakeScheduleIndex, 1);
  // The wake timer wakes the computer a minute before the entry.
  time.clock().advanceMs(19 * 60'000);
  power(PBT_APMRESUMEAUTOMATIC);
  EXPECT_EQ(viewer::StartedByScheduleMonitor, 1u);
  EXPECT_EQ(viewer::ApplicationPreparingScheduleRecordItem, 1);
  EXPECT_EQ(WakeTimerArmed, 0u);
  EXPECT_EQ(WakeScheduleIndex, -1);
  // Neither the system nor the display sleeps again while the viewer runs.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
}

TEST_F(ClosePower, NoEntryCancelsTheWakeTimerAndTheResumeMarksNothing) {
  addSchedule(localIn(10));
  power(PBT_APMSUSPEND);
  power(PBT_APMRESUMESUSPEND);
  viewer::StartedByScheduleMonitor = 0;
  viewer::ApplicationPreparingScheduleRecordItem = -1;
  // Armed again, then a suspend with an empty list.
  power(PBT_APMSUSPEND);
  power(PBT_APMRESUMESUSPEND);
  viewer::StartedByScheduleMonitor = 0;
  viewer::ApplicationPreparingScheduleRecordItem = -1;
  viewer::ClearScheduleList();
  power(PBT_APMSUSPEND);
  EXPECT_EQ(WakeTimerArmed, 0u);
  // Thirty minutes is well past the nine-minute wake of the removed entry, so a due time left
  // armed would show up as a signal.
  time.clock().advanceMs(30 * 60'000);
  EXPECT_EQ(WaitForSingleObject(viewer::WakeTimer, 0), WAIT_TIMEOUT);
  power(PBT_APMRESUMESUSPEND);
  EXPECT_EQ(viewer::StartedByScheduleMonitor, 0u);
  EXPECT_EQ(viewer::ApplicationPreparingScheduleRecordItem, -1);
}

TEST_F(ClosePower, AResumeBeforeTheWakeTimersTimeIsTheUsersAndTheCloseAsksNothingOfTheEntry) {
  // Woken by hand 10 minutes after the suspend, 19 before the entry's wake: the viewer was not
  // woken for it. A later wake by the timer, with the entry still ahead, is.
  addSchedule(localIn(20));
  power(PBT_APMSUSPEND);
  time.clock().advanceMs(10 * 60'000);
  power(PBT_APMRESUMESUSPEND);
  EXPECT_EQ(viewer::StartedByScheduleMonitor, 0u);
  EXPECT_EQ(viewer::ApplicationPreparingScheduleRecordItem, -1);

  bool asked = false;
  // Notes an unexpected question and answers it no, so that the close can return and the check
  // below can report it.
  Application->onEachRound = [&] {
    time.clock().advanceMs(10);
    if (!Form10->GetVisible()) return;
    asked = true;
    Question1Answer = 0;
    Form10->Close();
  };
  Form1->Image_Close_MClick(nullptr);
  EXPECT_FALSE(asked) << "no question about a scheduled recording";
  EXPECT_EQ(core.log, (std::vector<std::string>{"ShutdownApplication"}));
  EXPECT_EQ(viewer::GetScheduleListCount(), 1u) << "the entry stays as it was";

  core.clearLog();
  power(PBT_APMSUSPEND);
  // The entry's wake lies 19 minutes after the first suspend. Ten have passed already, and these
  // nine reach it, so this resume counts as the timer's.
  time.clock().advanceMs(9 * 60'000);
  power(PBT_APMRESUMEAUTOMATIC);
  EXPECT_EQ(viewer::StartedByScheduleMonitor, 1u);
  EXPECT_EQ(viewer::ApplicationPreparingScheduleRecordItem, 0);
}

// ---- live television

TEST_F(ClosePower, LiveTelevisionIsTornDownOnceAndRebuiltOnceByTheCoresTimer) {
  core.setSource(viewer::kSourceLive);
  core.setGraphBuilt(true);
  core.setRecording(true);
  power(PBT_APMSUSPEND);
  // The order matters: the recording is ended and its schedule entry finished before the graph
  // that feeds them is torn down.
  const std::vector<std::string> suspendWork{"EndRecordingForSleep", "FinishActiveSchedule",
                                             "DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer",
                                             "DestructDirectShowFilterGraphic", "SetNoGraphControlPanel"};
  EXPECT_EQ(core.log, suspendWork);
  power(PBT_APMSUSPEND);
  EXPECT_EQ(core.log, suspendWork) << "a second suspend notice is ignored";
  EXPECT_EQ(SuspendedSource, viewer::kSourceLive);

  core.clearLog();
  power(PBT_APMRESUMEAUTOMATIC);
  // For live television the resume only raises this request and builds nothing itself, which is
  // why the log is still empty below.
  EXPECT_EQ(viewer::GraphRebuildRequest, 1u);
  EXPECT_EQ(viewer::WakeVideoWorkaround, 1u);
  // Cleared by hand in place of the core's timer, so that a request raised again by the second
  // notice would be seen.
  viewer::GraphRebuildRequest = 0;
  viewer::WakeVideoWorkaround = 0;
  // Windows can send both resume notices for one wake, the automatic one first, so only the first
  // may act.
  power(PBT_APMRESUMESUSPEND);
  EXPECT_EQ(viewer::GraphRebuildRequest, 0u) << "the second resume notice rebuilds nothing";
  EXPECT_EQ(viewer::WakeVideoWorkaround, 0u);
  EXPECT_TRUE(core.log.empty());

  // A resume without a suspend before it does nothing either; other notices change nothing.
  power(PBT_APMRESUMESUSPEND);
  power(10);
  EXPECT_EQ(viewer::GraphRebuildRequest, 0u);
  EXPECT_EQ(PowerResumed, 1u);
}

TEST_F(ClosePower, ARecordingEndedByASleepIsToldOnceFromTheMessageLoopAfterTheLastWake) {
  core.setSource(viewer::kSourceLive);
  core.setGraphBuilt(true);
  core.setRecording(true);
  power(PBT_APMSUSPEND);
  EXPECT_FALSE(core.recording());
  power(PBT_APMRESUMEAUTOMATIC);
  power(PBT_APMRESUMESUSPEND);
  EXPECT_FALSE(called("TellRecordingEndedBySleep")) << "not inside the resume's handling";
  // Asleep again before the message loop ran, and awake: told once, after the last wake.
  power(PBT_APMSUSPEND);
  // Lets the message loop run while suspended: the pending message from the earlier wake must be
  // held back, not shown and not lost.
  time.advance(100);
  EXPECT_FALSE(called("TellRecordingEndedBySleep")) << "not while asleep";
  power(PBT_APMRESUMESUSPEND);
  time.advance(100);
  EXPECT_EQ(count("TellRecordingEndedBySleep"), 1);
  // A further second gives a repeated message time to appear.
  time.advance(1000);
  EXPECT_EQ(count("TellRecordingEndedBySleep"), 1);
}

// ---- file playback

class FilePower : public ClosePower {
 protected:
  void SetUp() override {
    // Must come first, as the base SetUp clears the source and the kept position that are set
    // further down.
    ClosePower::SetUp();
    viewer::RECORD_LIST_INFO record{};
    viewer::InitialRecordListInfo(&record);
    static const char16_t path[] = u"C:\\Records\\news.ts\0";
    // The literal holds an explicit terminator besides the implicit one. Taking 1 from its size
    // drops the implicit one and keeps the other: 18 characters of path and one terminator make
    // 19.
    record.pMediaPath = viewer::newTextBuffer(path, std::size(path) - 1);
    record.MediaPathLength = std::size(path) - 1;
    record.NetworkKind = viewer::kNetworkKindFullSegment;
    record.VideoStreamType = 2;
    record.VideoPID = 0x111;
    record.AudioStreamType = 0x0F;
    record.AudioPID = 0x112;
    record.Length.wHour = 1;
    record.Length.wMinute = 2;
    record.Length.wSecond = 3;
    viewer::AddRecordListItem(&record);
    viewer::freeRecordInfoBuffers(&record);
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can count on record
    // 0 being the one playing.
    ASSERT_TRUE(viewer::MarkRecordPlaying(0));
    core.setSource(viewer::kSourceFile);
    core.setGraphBuilt(true);
    viewer::PlayFileKeptPosition = kPosition;
  }
  static constexpr LONGLONG kPosition = 123'456'789;
};

TEST_F(FilePower, APausedRecordingComesBackAtItsPositionStillPaused) {
  core.setRunState(viewer::kPaused);
  // Shown beforehand so that the check after the suspend proves it was hidden.
  Form1->Image_TimeBar_M->Visible = true;
  power(PBT_APMSUSPEND);
  EXPECT_EQ(core.log, (std::vector<std::string>{"Stop", "DestructDirectShowFilterGraphic", "ResetControlPanels"}));
  // The suspend takes the playing mark off the record and keeps its index in SuspendedRecordIndex,
  // from which the resume marks it again.
  EXPECT_EQ(viewer::GetPlayingRecordIndex(), -1);
  EXPECT_EQ(SuspendedRecordIndex, 0);
  EXPECT_EQ(SuspendedRunState, viewer::kPaused);
  EXPECT_FALSE(Form1->Image_TimeBar_M->GetVisible());

  core.clearLog();
  power(PBT_APMRESUMEAUTOMATIC);
  power(PBT_APMRESUMESUSPEND);
  // The reopened file is played and stopped before it is paused. The exact list also shows that
  // the second resume notice added no operation.
  EXPECT_EQ(core.log, (std::vector<std::string>{"ConstructPlayFileDirectShowFilterGraph", "Play", "Stop",
                                                "ClearPlaySpeedOSD", "Pause", "SetPlayFileControlPanel"}));
  // A single entry means the position was set once, and it arrives unrounded.
  EXPECT_EQ(quillon.detailsOf("QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition"),
            std::vector<std::string>{"position " + std::to_string(kPosition)});
  EXPECT_EQ(viewer::GetCurrentQuillonStatus(), viewer::kPaused);
  EXPECT_EQ(viewer::GetPlayingRecordIndex(), 0);
  EXPECT_EQ(core.playWindow, Form1->Panel_Video_Main_Panel->GetHandle());
  // The record's length of 1:02:03 is 3600 + 120 + 3 seconds.
  EXPECT_EQ(PlayFileDurationSeconds, 3723);
}

TEST_F(FilePower, AResumeInWindowedVideoPlaysOnThatWindowsSurface) {
  core.setRunState(viewer::kRunning);
  MainWindowMode = 0;
  WindowedVideoMode = 1;
  power(PBT_APMSUSPEND);
  core.clearLog();
  power(PBT_APMRESUMESUSPEND);
  EXPECT_EQ(core.playWindow, Form12->Panel_Video_Main_Panel->GetHandle());
  EXPECT_FALSE(called("Pause"));
  EXPECT_EQ(viewer::GetCurrentQuillonStatus(), viewer::kRunning);
}

TEST_F(FilePower, ASuspendWithoutAGraphForgetsWhatPlayedBeforeAnEarlierSuspend) {
  power(PBT_APMSUSPEND);
  power(PBT_APMRESUMESUSPEND);
  // The recording was stopped meanwhile and its graph torn down: nothing plays at the next suspend.
  core.setGraphBuilt(false);
  power(PBT_APMSUSPEND);
  // The source is still the file, so it is the missing graph that makes the suspend record nothing
  // to bring back.
  EXPECT_EQ(SuspendedSource, viewer::kSourceNone);
  core.clearLog();
  power(PBT_APMRESUMESUSPEND);
  EXPECT_TRUE(core.log.empty()) << "no old recording reopened";
  EXPECT_EQ(viewer::GraphRebuildRequest, 0u);
}

TEST_F(FilePower, ARecordingThatFailsToReopenIsUnmarkedAndItsGraphTornDown) {
  power(PBT_APMSUSPEND);
  // Makes the core fail to build the file's graph at the resume.
  core.fileGraphBuilds = false;
  core.clearLog();
  power(PBT_APMRESUMESUSPEND);
  // Guards the two index reads below; further operations may follow them.
  ASSERT_GE(core.log.size(), 2u);
  EXPECT_EQ(core.log[0], "ConstructPlayFileDirectShowFilterGraph");
  EXPECT_EQ(core.log[1], "DestructDirectShowFilterGraphic");
  EXPECT_EQ(viewer::GetPlayingRecordIndex(), -1);
}

// ---- close

TEST(ScheduleFinish, EachRepeatModeMovesItsEntryToItsNextDay) {
  // One row gives a repeat mode, the weekday the entry began on (0 is Sunday) and the expected
  // days to move it: -1 for a once-only entry, which is deleted, and 0 for no move.
  struct Case {
    DWORD mode;
    WORD weekday;
    int days;
  };
  // Mode 9 runs Monday to Friday: Friday moves 3 days, Thursday 1. Mode 10 adds Saturday, which
  // moves 2 days to Monday. Mode 11 is the weekend: Sunday moves 6 days to Saturday, Saturday 1.
  // Modes 2 and 8 move a week, and 12 and 40, outside the known modes, move nothing.
  const Case cases[] = {{0, 3, -1}, {1, 3, 1},  {2, 0, 7},  {8, 6, 7},  {9, 5, 3},  {9, 4, 1}, {10, 6, 2},
                        {10, 5, 1}, {11, 0, 6}, {11, 6, 1}, {12, 1, 0}, {40, 1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(forms::ScheduleFinishDays(c.mode, c.weekday), c.days) << "mode " << c.mode << " weekday " << c.weekday;
}

TEST_F(ClosePower, ClosingDuringARecordingAsksFirstAndNoChangesNothing) {
  core.setRecording(true);
  // A running recording has its own question, Question3; a scheduled entry the viewer was started
  // for uses Question1.
  answer(&Question3Answer, false);
  Form1->Image_Close_MClick(nullptr);
  EXPECT_TRUE(core.log.empty());
  EXPECT_EQ(ApplicationClosing, 0u);
  EXPECT_TRUE(core.recording());

  answer(&Question3Answer, true);
  Form1->Image_Close_MClick(nullptr);
  // The recording stops and its schedule entry is finished before the shutdown, which comes last.
  EXPECT_EQ(core.log, (std::vector<std::string>{"StopRecord", "FinishActiveSchedule", "ShutdownApplication"}));
  EXPECT_EQ(ApplicationClosing, 1u);
}

TEST_F(ClosePower, ClosingAWeekdayEntryBegunOnAFridayMovesItToMonday) {
  const SYSTEMTIME start = localIn(-5);
  ASSERT_EQ(start.wDayOfWeek, 5) << "the test's date is a Friday";
  addSchedule(localIn(-5), 9);
  // Sets by hand the two marks that a resume by the wake timer leaves, so the close treats entry 0
  // as the one it was started for.
  viewer::StartedByScheduleMonitor = 1;
  viewer::ApplicationPreparingScheduleRecordItem = 0;

  answer(&Question1Answer, false);
  Form1->Image_Close_MClick(nullptr);
  EXPECT_TRUE(core.log.empty());
  {
    viewer::SCHEDULE_LIST_INFO kept{};
    viewer::InitialScheduleListInfo(&kept);
    ASSERT_TRUE(viewer::GetScheduleListItem(0, &kept));
    // Releases only the buffers; Start is held in the structure itself and can still be read.
    viewer::freeScheduleBuffers(&kept);
    EXPECT_EQ(kept.Start.wDay, start.wDay) << "a close answered no moves nothing";
  }

  answer(&Question1Answer, true);
  Form1->Image_Close_MClick(nullptr);
  EXPECT_EQ(core.log, (std::vector<std::string>{"ShutdownApplication"}));
  // The entry moves three days, to Monday (a Monday-to-Friday entry begun on a Friday).
  viewer::SCHEDULE_LIST_INFO entry{};
  viewer::InitialScheduleListInfo(&entry);
  ASSERT_TRUE(viewer::GetScheduleListItem(0, &entry));
  viewer::freeScheduleBuffers(&entry);
  SYSTEMTIME monday{};
  // The expected date comes from date arithmetic, not from adding 3 to the day number, so a
  // month's end would be handled too. Here 3 July becomes 6 July.
  viewer::AddDaysToDate(&monday, &start, 3);
  EXPECT_EQ(entry.Start.wDay, monday.wDay);
  EXPECT_EQ(entry.Start.wMonth, monday.wMonth);
  // The stored weekday has to move with the date: Friday 5 plus 3 is 8, which wraps to 1.
  EXPECT_EQ(entry.Start.wDayOfWeek, 1);
  EXPECT_EQ(forms::ScheduleFinishDays(entry.RepeatMode, start.wDayOfWeek), 3);
}

TEST_F(ClosePower, ClosingAOnceOnlyEntryDeletesIt) {
  addSchedule(localIn(-5), 0);
  viewer::StartedByScheduleMonitor = 1;
  viewer::ApplicationPreparingScheduleRecordItem = 0;
  answer(&Question1Answer, true);
  Form1->Image_Close_MClick(nullptr);
  EXPECT_EQ(viewer::GetScheduleListCount(), 0u);
  EXPECT_EQ(core.log, (std::vector<std::string>{"ShutdownApplication"}));
}

TEST_F(ClosePower, AnEntryNoLongerListedIsNotFinishedAndTheCloseGoesOn) {
  viewer::StartedByScheduleMonitor = 1;
  // The list is empty, so index 4 names no entry; the close has to cope with a failed lookup and
  // still shut down.
  viewer::ApplicationPreparingScheduleRecordItem = 4;
  answer(&Question1Answer, true);
  Form1->Image_Close_MClick(nullptr);
  EXPECT_EQ(core.log, (std::vector<std::string>{"ShutdownApplication"}));
}

TEST_F(ClosePower, AClosePressedDuringAScanStopsItAndShutsDownOnceAfterTheScanReturned) {
  core.setSource(viewer::kSourceLive);
  using Step = std::vector<FakeCore::ScannedChannel>;
  core.scanSteps = {Step{{1, 0x0101, 0, "Alpha"}}, Step{{2, 0x0102, 0, "Beta"}}, Step{{3, 0x0103, 0, "Gamma"}}};
  // Presses close twice from inside the first scan step, while DigitalTVScanProcedure is still on
  // the call stack.
  core.duringScanStep = [](int step) {
    if (step != 0) return;
    // Both close boxes, the main window's and the mini panel's.
    Form1->Image_Close_MClick(nullptr);
    Form1->Image_Close_MClick(nullptr);
  };
  viewer::PROGRAM_SCAN_PARAMETER request{};
  request.ScanType = 0;
  viewer::DigitalTVScanProcedure(&request);
  // The scan ends after the step in which close was pressed; the second and third channels are
  // never reached.
  EXPECT_EQ(core.scanStepsRun, 1);
  EXPECT_EQ(ApplicationClosing, 1u);
  EXPECT_TRUE(called("ForceStopDigitalTVScan"));
  EXPECT_FALSE(called("ShutdownApplication during the scan"));
  // With the scan returned but no timer run yet, the shutdown is still only pending; advancing the
  // clock carries it out and clears the flag.
  EXPECT_EQ(forms::ShutdownDeferred, 1u);
  time.advance(200);
  EXPECT_EQ(count("ShutdownApplication"), 1);
  EXPECT_FALSE(called("Play"));
  EXPECT_EQ(forms::ShutdownDeferred, 0u);
  // Gives the second press time to cause another shutdown, which must not happen.
  time.advance(200);
  EXPECT_EQ(count("ShutdownApplication"), 1);
}

}  // namespace
}  // namespace viewerforms
