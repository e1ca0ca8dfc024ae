// Waitable timers in virtual time and in real time.
#include <gtest/gtest.h>

#include "platform/ui/waitable_timer.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"

namespace {

LARGE_INTEGER relativeMs(std::int64_t ms) {
  LARGE_INTEGER due{};
  due.QuadPart = -ms * win32::kTicksPerMs;
  return due;
}

TEST(WaitableTimer, SignalsAtItsDueTimeInVirtualTimeAndCancelStopsIt) {
  win32::VirtualClock clock;
  win32::ScopedClock scoped(clock);
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  ASSERT_NE(timer, nullptr);

  const LARGE_INTEGER in10s = relativeMs(10'000);
  ASSERT_TRUE(SetWaitableTimer(timer, &in10s, 0, nullptr, nullptr, TRUE));
  clock.advanceMs(9'999);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
  clock.advanceMs(1);
  EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
  // Auto reset: the wait took the signal.
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);

  // An absolute due time (UTC FILETIME) a minute ahead of the virtual wall clock.
  LARGE_INTEGER at{};
  at.QuadPart = clock.systemTime() + 60 * win32::kTicksPerSecond;
  ASSERT_TRUE(SetWaitableTimer(timer, &at, 0, nullptr, nullptr, FALSE));
  clock.advanceMs(30'000);
  ASSERT_TRUE(CancelWaitableTimer(timer));
  clock.advanceMs(60'000);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);

  // A waiter blocked in the clock is woken when time reaches the due time.
  ASSERT_TRUE(SetWaitableTimer(timer, &in10s, 0, nullptr, nullptr, TRUE));
  clock.setAutoAdvance(true);
  EXPECT_EQ(WaitForSingleObject(timer, 20'000), WAIT_OBJECT_0);
  clock.setAutoAdvance(false);
  CloseHandle(timer);
}

TEST(WaitableTimer, ManualResetStaysSignalledAndBadCallsFail) {
  win32::VirtualClock clock;
  win32::ScopedClock scoped(clock);
  HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  const LARGE_INTEGER soon = relativeMs(100);
  ASSERT_TRUE(SetWaitableTimer(timer, &soon, 0, nullptr, nullptr, FALSE));
  clock.advanceMs(100);
  EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  // Setting again resets the signal.
  ASSERT_TRUE(SetWaitableTimer(timer, &soon, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);

  EXPECT_FALSE(SetWaitableTimer(timer, nullptr, 0, nullptr, nullptr, FALSE));
  EXPECT_FALSE(SetWaitableTimer(timer, &soon, 0, [](LPVOID, DWORD, DWORD) {}, nullptr, FALSE));
  EXPECT_EQ(CreateWaitableTimerW(nullptr, FALSE, u"Named"), nullptr);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(SetWaitableTimer(event, &soon, 0, nullptr, nullptr, FALSE));
  CloseHandle(event);
  CloseHandle(timer);
}

TEST(WaitableTimer, SignalsInRealTimeThroughTheWallClock) {
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  ASSERT_NE(timer, nullptr);
  const LARGE_INTEGER soon = relativeMs(20);
  // Asking to wake the machine works with or without the right to do so.
  ASSERT_TRUE(SetWaitableTimer(timer, &soon, 0, nullptr, nullptr, TRUE));
  EXPECT_EQ(WaitForSingleObject(timer, 10'000), WAIT_OBJECT_0);
  // Periodic: fires again without being set.
  ASSERT_TRUE(SetWaitableTimer(timer, &soon, 10, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 10'000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timer, 10'000), WAIT_OBJECT_0);
  CancelWaitableTimer(timer);
  CloseHandle(timer);
}

}  // namespace
