// The replaceable clock under every wait, delay and time read of the platform layers (user-mode
// waits, Sleep and GetTickCount; kernel waits, delays and system time; the simulated devices).
//
// In the product the real clock runs. Tests install a VirtualClock: time then moves only when the
// test advances it, or, with auto-advance on, by itself when every registered thread is blocked
// in a clock wait (and nothing holds it still, such as a USB transfer being served), jumping to
// the earliest deadline. A five-second time-out then takes milliseconds of real time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace win32 {

// All clock values are in 100-ns units.
inline constexpr std::int64_t kTicksPerMs = 10'000;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kNoDeadline = INT64_MAX;
// FILETIME of 1970-01-01 00:00:00 UTC.
inline constexpr std::int64_t kUnixEpochAsFileTime = 116'444'736'000'000'000;

class Clock {
 public:
  virtual ~Clock() = default;
  // Time since the clock began; never goes back.
  virtual std::int64_t monotonic() = 0;
  // Wall time as a FILETIME value (UTC, since 1601-01-01).
  virtual std::int64_t systemTime() = 0;
  // With `lock` held on entry and on return: blocks on `cv` until `ready()` holds or the monotonic
  // `deadline` passes. Returns ready(). Wakes for notifications on `cv` like a condition wait.
  // `ready` only looks at the condition: a virtual clock may call it from its own thread, with
  // `lock` held, to see whether a sleeping waiter could go on. A wait that takes something when it
  // is satisfied uses waitUntilPeeking.
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                         const std::function<bool()>& ready) = 0;
  // The same wait for a `ready` that takes what it waits for (an auto-reset event, a semaphore
  // count): `peek` answers what ready() would, taking nothing, and is what the clock looks at.
  virtual bool waitUntilPeeking(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                std::int64_t deadline, const std::function<bool()>& ready,
                                const std::function<bool()>& peek) {
    return waitUntil(lock, cv, deadline, ready);
  }
  // Threads the platform starts announce themselves so the virtual clock knows when all are blocked.
  virtual void threadStarted() {}
  virtual void threadEnded() {}
  // While held, time does not advance by itself.
  virtual void beginHold() {}
  virtual void endHold() {}
  // Gives up the rest of the calling thread's time slice (Sleep(0)). A virtual clock does nothing:
  // its time moves only once every thread waits, so yielding gains nothing, while beside busy
  // processes each yield would hand the processor away for a whole time slice.
  virtual void yield() { std::this_thread::yield(); }
};

// The clock in force for the process.
Clock& currentClock();
// Installs `clock` for the process; nullptr restores the real clock. Returns the previous one.
Clock* installClock(Clock* clock);

// Convenience over the current clock.
std::int64_t monotonicNow();
std::int64_t systemTimeNow();
// A deadline `ms` milliseconds from now; INFINITE (0xFFFFFFFF) gives kNoDeadline.
std::int64_t deadlineAfterMs(std::uint32_t ms);
std::int64_t deadlineAfterTicks(std::int64_t ticks);
// Blocks the calling thread until the monotonic time reaches `deadline`.
void sleepUntil(std::int64_t deadline);

// Holds the current clock still for its lifetime.
class ClockHold {
 public:
  ClockHold() : clock_(currentClock()) { clock_.beginHold(); }
  ~ClockHold() { clock_.endHold(); }
  ClockHold(const ClockHold&) = delete;
  ClockHold& operator=(const ClockHold&) = delete;

 private:
  Clock& clock_;
};

// Registers the calling thread with the current clock for its lifetime (for threads the platform
// did not start, such as a test's own std::thread).
class ClockThread {
 public:
  ClockThread() : clock_(currentClock()) { clock_.threadStarted(); }
  ~ClockThread() { clock_.threadEnded(); }
  ClockThread(const ClockThread&) = delete;
  ClockThread& operator=(const ClockThread&) = delete;

 private:
  Clock& clock_;
};

// Starts a thread registered with the current clock for its whole life. The clock is held from
// the start until the registration, so a virtual clock cannot move on while the new thread is
// still on its way to its first wait.
template <typename Body>
std::thread startClockThread(Body body) {
  Clock& clock = currentClock();
  clock.beginHold();
  try {
    return std::thread([&clock, body = std::move(body)]() mutable {
      clock.threadStarted();
      clock.endHold();
      body();
      clock.threadEnded();
    });
  } catch (...) {
    clock.endHold();
    throw;
  }
}

class RealClock final : public Clock {
 public:
  std::int64_t monotonic() override;
  std::int64_t systemTime() override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                 const std::function<bool()>& ready) override;
};

class VirtualClock final : public Clock {
 public:
  // 2026-01-01 00:00:00 UTC.
  static constexpr std::int64_t kDefaultStart = kUnixEpochAsFileTime + 1'767'225'600LL * kTicksPerSecond;

  // The constructing thread is registered; auto-advance starts off.
  explicit VirtualClock(std::int64_t systemStart = kDefaultStart);
  ~VirtualClock() override;

  std::int64_t monotonic() override;
  std::int64_t systemTime() override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                 const std::function<bool()>& ready) override;
  bool waitUntilPeeking(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                        const std::function<bool()>& ready, const std::function<bool()>& peek) override;
  void threadStarted() override;
  void threadEnded() override;
  void beginHold() override;
  void endHold() override;
  void yield() override {}

  void advance(std::int64_t ticks);
  void advanceMs(std::int64_t ms) { advance(ms * kTicksPerMs); }
  // Moves wall time without moving monotonic time (a clock change or a test's chosen date).
  void setSystemTime(std::int64_t fileTime);
  void setAutoAdvance(bool on);
  // Number of clock waits that have started so far (lets a test see that a thread is waiting).
  std::uint64_t waitsStarted() const;
  // Blocks (in real time) until at least `n` threads are in a clock wait.
  void waitForBlocked(int n);

 private:
  // A clock wait: its condition variable and mutex, and the look at its condition (taking nothing)
  // that whoever checks for an auto-advance takes under that mutex.
  struct Waiter {
    std::condition_variable* cv;
    std::mutex* mutex;
    const std::function<bool()>* peek;
    // Its deadline passed and it was notified without its mutex held, so the notification may
    // have been lost: the ticker sends it again under the mutex.
    bool owed;
  };
  using Waiters = std::multimap<std::int64_t, Waiter>;

  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
            const std::function<bool()>& ready, const std::function<bool()>* peek);
  bool allBlocked() const;
  void advanceIfIdle(std::unique_lock<std::mutex>& clockLock, std::mutex* own);
  void advanceLocked(std::int64_t to, const std::vector<std::mutex*>& held);
  void notifyOwed();
  void lookSoon();
  void retryAfterBusy();
  void scheduleRetry();
  void settled();
  void tickerLoop();

  mutable std::mutex mu_;
  std::condition_variable changed_;
  // Changed under mu_; read without it by monotonic() and systemTime(), which every thread calls
  // often, so that reading the time never waits for the clock's lock.
  std::atomic<std::int64_t> now_{0};
  std::atomic<std::int64_t> systemBase_;
  // The clock waits, by deadline.
  Waiters waiters_;
  int registered_ = 0;
  int blockedRegistered_ = 0;
  int holds_ = 0;
  // Counts every change of the waiters, registrations and holds: a look that let go of mu_ sees
  // by it whether what it looked at still stands.
  std::uint64_t changes_ = 0;
  std::uint64_t waitsStarted_ = 0;
  std::uint64_t waitsEnded_ = 0;
  int owed_ = 0;
  bool autoAdvance_ = false;
  // The ticker is to look whether time can move now (a hold ended, a registered thread ended, auto-
  // advance turned on), or at `retryAt_` after a look met a busy mutex.
  bool lookWanted_ = false;
  bool retryPending_ = false;
  std::chrono::steady_clock::time_point retryAt_ = std::chrono::steady_clock::time_point::max();
  std::chrono::microseconds retryAfter_{0};
  // When the ticker will wake by itself (the minimum while it is awake): a retry sooner tells it.
  std::chrono::steady_clock::time_point tickerWakeAt_ = std::chrono::steady_clock::time_point::min();
  bool stopping_ = false;
  std::thread ticker_;
};

// Installs a clock for a scope and restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) : previous_(installClock(&clock)) {}
  ~ScopedClock() { installClock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace win32
