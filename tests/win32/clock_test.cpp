#include "platform/win32/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, TimeMovesOnlyWhenAdvanced) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  auto t0 = win32::monotonicNow();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(win32::monotonicNow(), t0);
  clock.advanceMs(1500);
  EXPECT_EQ(win32::monotonicNow(), t0 + 1500 * win32::kTicksPerMs);
  EXPECT_EQ(win32::systemTimeNow(), win32::VirtualClock::kDefaultStart + 1500 * win32::kTicksPerMs);
}

TEST(VirtualClock, ManualAdvanceReleasesASleeper) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    win32::sleepUntil(win32::deadlineAfterMs(5000));
    woke = true;
  });
  clock.waitForBlocked(1);
  clock.advanceMs(4999);
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(woke);
  clock.advanceMs(1);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(VirtualClock, AutoAdvanceJumpsToTheEarliestDeadlineWhenAllRegisteredThreadsWait) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  clock.setAutoAdvance(true);
  auto realStart = std::chrono::steady_clock::now();
  auto t0 = win32::monotonicNow();
  for (int i = 0; i < 200; ++i) win32::sleepUntil(win32::deadlineAfterMs(25));
  EXPECT_EQ(win32::monotonicNow() - t0, 200 * 25 * win32::kTicksPerMs);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 3s);
}

TEST(VirtualClock, HoldKeepsTimeStillWhileEveryoneWaits) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  clock.setAutoAdvance(true);
  std::atomic<bool> holding{false};
  std::atomic<std::int64_t> timeWhenReleased{-1};
  // An unregistered thread (a device model serving a transfer, say) holds the clock for a while.
  std::thread server([&] {
    win32::ClockHold hold;
    holding = true;
    std::this_thread::sleep_for(30ms);
    timeWhenReleased = clock.monotonic();
  });
  while (!holding) std::this_thread::yield();
  auto t0 = win32::monotonicNow();
  win32::sleepUntil(win32::deadlineAfterMs(100));
  server.join();
  EXPECT_EQ(timeWhenReleased.load(), t0);
  EXPECT_EQ(win32::monotonicNow(), t0 + 100 * win32::kTicksPerMs);
}

// A registered thread signals a registered waiter and goes to sleep itself: every registered
// thread is then in a clock wait, but the waiter has work and time must not move before it runs.
// With `taking`, the waiter's condition takes a token, and the clock's own look must take nothing.
void signalThenSleep(bool taking) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  clock.setAutoAdvance(true);
  std::mutex mu;
  std::condition_variable cv;
  int tokens = 0;
  bool stop = false;
  std::vector<std::int64_t> wokeAt;
  std::function<bool()> peek = [&] { return tokens > 0 || stop; };
  std::function<bool()> take = [&] {
    if (stop) return true;
    if (tokens == 0) return false;
    --tokens;
    return true;
  };
  std::thread waiter = win32::startClockThread([&] {
    std::unique_lock lock(mu);
    while (!stop) {
      const bool ok = taking ? clock.waitUntilPeeking(lock, cv, win32::deadlineAfterMs(1000), take, peek)
                             : clock.waitUntil(lock, cv, win32::deadlineAfterMs(1000), [&] { return tokens > 0 || stop; });
      if (stop) break;
      if (!ok) continue;  // the waiter's own time-out while the signaller sleeps
      if (!taking) --tokens;
      wokeAt.push_back(clock.monotonic());
    }
  });
  std::vector<std::int64_t> signalledAt;
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard g(mu);
      signalledAt.push_back(clock.monotonic());
      ++tokens;
    }
    cv.notify_all();
    win32::sleepUntil(win32::deadlineAfterMs(2000));
  }
  {
    std::lock_guard g(mu);
    stop = true;
  }
  cv.notify_all();
  waiter.join();
  ASSERT_EQ(wokeAt.size(), signalledAt.size());
  for (std::size_t i = 0; i < wokeAt.size(); ++i) EXPECT_EQ(wokeAt[i], signalledAt[i]) << "signal " << i;
}

TEST(VirtualClock, ASignalledWaiterRunsBeforeTimeMoves) { signalThenSleep(false); }

TEST(VirtualClock, TheClocksLookAtATakingWaitTakesNothing) { signalThenSleep(true); }

// Registered threads sleeping for different lengths of virtual time, many times over: each wakes
// exactly at its deadline (time never passes a deadline whose waiter has not run), whichever
// thread moved time there.
TEST(VirtualClock, ManySleepersEachWakeAtTheirOwnDeadline) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  clock.setAutoAdvance(true);
  constexpr int kThreads = 6;
  constexpr int kSleeps = 200;
  std::vector<int> late(kThreads, 0);
  std::vector<std::thread> sleepers;
  for (int t = 0; t < kThreads; ++t)
    sleepers.push_back(win32::startClockThread([&, t] {
      for (int i = 0; i < kSleeps; ++i) {
        const std::int64_t deadline = win32::deadlineAfterMs(1 + (i * 7 + t * 3) % 13);
        win32::sleepUntil(deadline);
        if (clock.monotonic() != deadline) ++late[t];
      }
    }));
  // The constructing thread is registered too: it waits on the clock for the sleepers.
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  clock.waitUntil(lock, cv, win32::deadlineAfterMs(60'000), [] { return false; });
  lock.unlock();
  for (auto& s : sleepers) s.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(late[t], 0) << "thread " << t;
}

// The earliest deadline belongs to a thread the clock does not know; the registered thread waits
// with none. Time moves to that deadline, and the unregistered thread's signal then ends the wait.
TEST(VirtualClock, AnUnregisteredWaitsDeadlineMovesTimeWhenTheRegisteredThreadsWait) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  clock.setAutoAdvance(true);
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  const std::int64_t t0 = clock.monotonic();
  std::thread outsider([&] {
    win32::sleepUntil(t0 + 70 * win32::kTicksPerMs);
    {
      std::lock_guard g(mu);
      done = true;
    }
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(clock.waitUntil(lock, cv, win32::kNoDeadline, [&] { return done; }));
  }
  outsider.join();
  EXPECT_EQ(clock.monotonic(), t0 + 70 * win32::kTicksPerMs);
}

// A manual advance that finds the waiter's mutex taken by another thread cannot notify under it:
// the waiter still wakes once the mutex is free, and only then sees its deadline passed.
TEST(VirtualClock, AnAdvanceWhileTheWaitersMutexIsBusyStillReleasesTheWaiter) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> timedOut{false};
  std::thread waiter([&] {
    std::unique_lock lock(mu);
    timedOut = !clock.waitUntil(lock, cv, win32::deadlineAfterMs(30), [] { return false; });
  });
  clock.waitForBlocked(1);
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    std::lock_guard g(mu);
    holding = true;
    while (!release) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  clock.advanceMs(30);
  release = true;
  holder.join();
  waiter.join();
  EXPECT_TRUE(timedOut);
}

TEST(RealClock, WaitTimesOutInRealTime) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(win32::currentClock().waitUntil(lock, cv, win32::deadlineAfterMs(20), [] { return false; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 19ms);
}

}  // namespace
