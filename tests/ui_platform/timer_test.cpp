// Timers of the user interface loop in virtual time: order, coalescing, nesting inside a modal
// box, window timers and killing from a procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/message.h"
#include "platform/ui/shell.h"
#include "platform/ui/timer.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"

namespace {

// Records timer firings and compares them with exact schedules. Timer procedures are plain
// functions without a context argument, so they report through globals, which the fixture resets
// and points at its own virtual clock before each of its tests. Moving that clock dispatches the
// due timers, also from inside a scripted message box, and the depth noted with a firing tells
// nested calls from outer ones. The last test uses the real clock and real nested loops, and so
// checks that things ran and not when.
struct Fired {
  UINT_PTR id;
  std::int64_t atMs;
  int depth;
};

std::vector<Fired> g_fired;
uikit::VirtualTime* g_time = nullptr;
int g_depth = 0;

void CALLBACK_record(HWND, UINT msg, UINT_PTR id, DWORD) {
  // ASSERT_EQ returns from the function on failure, which works here because the procedure returns
  // void.
  ASSERT_EQ(msg, WM_TIMER);
  g_fired.push_back({id, g_time->nowMs(), g_depth});
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fired.clear();
    g_time = &time_;
    g_depth = 0;
  }
  // Killing an id a second time is harmless here, as with a timer that killed itself. The count
  // then shows that no timer was left behind, so timers set without start() must be added to ids_
  // or ended by the test.
  void TearDown() override {
    for (UINT_PTR id : ids_) ui::killTimer(nullptr, id);
    EXPECT_EQ(ui::liveTimerCount(), 0u);
  }
  UINT_PTR start(UINT ms, TIMERPROC proc = CALLBACK_record) {
    // Id 0 with no window asks for a new id, which is never 0 on success.
    const UINT_PTR id = ui::setTimer(nullptr, 0, ms, proc);
    EXPECT_NE(id, 0u);
    ids_.push_back(id);
    return id;
  }
  std::vector<std::int64_t> timesOf(UINT_PTR id) const {
    std::vector<std::int64_t> t;
    for (const Fired& f : g_fired)
      if (f.id == id) t.push_back(f.atMs - startMs_);
    return t;
  }

  uikit::VirtualTime time_;
  // Initialised from time_, so it must stay declared after it; times in the tests are relative to
  // this moment.
  std::int64_t startMs_ = time_.nowMs();
  std::vector<UINT_PTR> ids_;
};

TEST_F(TimerTest, TimersOfDifferentPeriodsFireInDueOrderAtTheirTimes) {
  const UINT_PTR a = start(1000), b = start(500), c = start(300), d = start(400);
  time_.advance(1200);
  std::vector<std::pair<UINT_PTR, std::int64_t>> seen;
  for (const Fired& f : g_fired) seen.emplace_back(f.id, f.atMs - startMs_);
  // Timers due together fire in the order they were set: a before b at 1000, c before d at 1200.
  const std::vector<std::pair<UINT_PTR, std::int64_t>> expected = {
      {c, 300}, {d, 400}, {b, 500}, {c, 600}, {d, 800}, {c, 900}, {a, 1000}, {b, 1000}, {c, 1200}, {d, 1200}};
  EXPECT_EQ(seen, expected);
}

TEST_F(TimerTest, AStallFiresEachTimerOnceAndTheNextPeriodCountsFromTheDispatch) {
  const UINT_PTR a = start(1000), b = start(300);
  // About 66 periods of b pass in the stall, yet it fires once. Its next turn is 20000 + 300, not
  // the 20100 that the old rhythm would give.
  time_.stall(20'000);
  EXPECT_EQ(timesOf(a), (std::vector<std::int64_t>{20'000}));
  EXPECT_EQ(timesOf(b), (std::vector<std::int64_t>{20'000}));
  time_.advance(300);
  EXPECT_EQ(timesOf(b), (std::vector<std::int64_t>{20'000, 20'300}));
  EXPECT_EQ(timesOf(a).size(), 1u);
}

UINT_PTR g_boxTimer = 0;
int g_boxShown = 0;

void showBoxOnce(HWND, UINT, UINT_PTR id, DWORD) {
  g_fired.push_back({id, g_time->nowMs(), g_depth});
  // The count goes up before the box opens, so the nested call of this same procedure returns here
  // instead of opening another box.
  if (g_boxShown++ > 0) return;
  ++g_depth;
  MessageBoxW(nullptr, u"Recording starts", u"Message", MB_OK);
  --g_depth;
}

TEST_F(TimerTest, AProcedureInAModalBoxSeesTheOthersAndItselfRunNested) {
  uikit::ScriptedShell shell;
  // The box opens at 1000 and time runs on by 2000 while it is open, so nested firings fall
  // between 1000 and 3000.
  shell.whileOpen = [&] { time_.advance(2000); };
  g_boxShown = 0;
  // Set before the other timer, so at 1000 it goes first and the other one, also due, is left for
  // the box's loop.
  g_boxTimer = start(1000, showBoxOnce);
  const UINT_PTR other = start(500);
  time_.advance(1000);

  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].text, u"Recording starts");
  // Inside the box (depth 1): the other timer, due at the same time as the box's, ran there and
  // kept its pace, and the box's own timer came again.
  std::vector<std::pair<UINT_PTR, int>> nested;
  for (const Fired& f : g_fired)
    if (f.depth == 1) nested.emplace_back(f.id, static_cast<int>(f.atMs - startMs_));
  const std::vector<std::pair<UINT_PTR, int>> expected = {{other, 1000}, {other, 1500}, {g_boxTimer, 2000}, {other, 2000},
                                                         {other, 2500}, {g_boxTimer, 3000}, {other, 3000}};
  EXPECT_EQ(nested, expected);
}

void killsItself(HWND, UINT, UINT_PTR id, DWORD) {
  g_fired.push_back({id, g_time->nowMs(), 0});
  ui::killTimer(nullptr, id);
}

TEST_F(TimerTest, KillingFromAProcedureStopsThatTimerAndSettingAnIdAgainRestartsIt) {
  const UINT_PTR once = start(100, killsItself);
  const UINT_PTR again = start(100);
  time_.advance(60);
  // Set again: the period counts from now, and the id stays.
  EXPECT_EQ(ui::setTimer(nullptr, again, 100, CALLBACK_record), again);
  // The clock now stands at 360. Restarted at 60, the timer fires at 160, 260 and 360 instead of
  // 100, 200 and 300.
  time_.advance(300);
  EXPECT_EQ(timesOf(once), (std::vector<std::int64_t>{100}));
  EXPECT_EQ(timesOf(again), (std::vector<std::int64_t>{160, 260, 360}));
  // A thread timer's id that names no timer gets a fresh one.
  const UINT_PTR fresh = ui::setTimer(nullptr, 12345, 100, CALLBACK_record);
  ids_.push_back(fresh);
  EXPECT_NE(fresh, 12345u);
  EXPECT_FALSE(ui::killTimer(nullptr, 12345));
}

std::vector<std::pair<UINT, WPARAM>> g_windowMessages;

// Notes timer messages and still passes everything to the default procedure, which window creation
// relies on.
LRESULT recordingProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_TIMER) g_windowMessages.emplace_back(msg, w);
  return DefWindowProcW(h, msg, w, l);
}

TEST_F(TimerTest, AWindowTimerSendsWmTimerToItsProcedureAndEndsWithTheWindow) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = recordingProc;
  wc.lpszClassName = u"TimerTestWindow";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, u"TimerTestWindow", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  g_windowMessages.clear();
  // A window timer keeps the id its caller chose, unlike a thread timer. With no procedure given,
  // WM_TIMER goes to the window's own.
  EXPECT_EQ(ui::setTimer(w, 7, 200, nullptr), 7u);
  // A handle that names no window is refused with 0, and no timer is left behind.
  EXPECT_EQ(ui::setTimer(reinterpret_cast<HWND>(0x1234), 7, 200, nullptr), 0u);
  time_.advance(400);
  EXPECT_EQ(g_windowMessages, (std::vector<std::pair<UINT, WPARAM>>{{WM_TIMER, 7}, {WM_TIMER, 7}}));
  // The timer is not in ids_, so destroying the window is what must end it.
  DestroyWindow(w);
  EXPECT_EQ(ui::liveTimerCount(w), 0u);
  UnregisterClassW(u"TimerTestWindow", nullptr);
}

}  // namespace

namespace {

// On the real clock a Qt timer wakes the loop; a procedure's own nested loop keeps the others
// (and itself) running.
std::vector<UINT_PTR> g_realFired;
UINT_PTR g_outer = 0;
bool g_inOuter = false;
int g_nestedOuter = 0;

void realOuter(HWND, UINT, UINT_PTR id, DWORD) {
  g_realFired.push_back(id);
  // The first call runs a loop of its own; a call arriving during that loop only counts itself and
  // returns, so the nesting stops at two levels.
  if (g_inOuter) {
    ++g_nestedOuter;
    return;
  }
  g_inOuter = true;
  // Waits for this timer to come again inside its own procedure and for four firings in total, the
  // outer call included.
  uikit::runLoopUntil([] { return g_nestedOuter >= 1 && g_realFired.size() >= 4; });
  g_inOuter = false;
}

void realOther(HWND, UINT, UINT_PTR id, DWORD) { g_realFired.push_back(id); }

TEST(RealTimeTimer, TheLoopDispatchesTimersAndANestedLoopRunsThemToo) {
  g_realFired.clear();
  g_nestedOuter = 0;
  g_inOuter = false;
  g_outer = ui::setTimer(nullptr, 0, 15, realOuter);
  const UINT_PTR other = ui::setTimer(nullptr, 0, 10, realOther);
  // The condition comes true inside the nested loop, so this outer loop sees it once realOuter has
  // returned.
  ASSERT_TRUE(uikit::runLoopUntil([] { return g_nestedOuter >= 1; }));
  ui::killTimer(nullptr, g_outer);
  ui::killTimer(nullptr, other);
  EXPECT_NE(std::find(g_realFired.begin(), g_realFired.end(), other), g_realFired.end());
  EXPECT_EQ(ui::liveTimerCount(), 0u);
}

}  // namespace
