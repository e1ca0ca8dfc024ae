#include "platform/win32/clock.h"

#include "platform/win32/real_system_time.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace win32 {
namespace {

RealClock& realClock() {
  static RealClock clock;
  return clock;
}

std::atomic<Clock*> g_clock{nullptr};

// The virtual clock each thread registered with (a thread registers at most once per clock).
thread_local const VirtualClock* t_registeredWith = nullptr;

// How long a waiter sleeps in real time before it looks at virtual time again. An advance's or a
// check's notification that raced with a waiter going to sleep is repeated by the ticker every
// few milliseconds until the waiter answers, so this only bounds a notification of the waiter's
// own condition that was lost; waking more often costs every waiting thread system time.
constexpr auto kVirtualPoll = std::chrono::milliseconds(20);

}  // namespace

Clock& currentClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : realClock();
}

Clock* installClock(Clock* clock) {
  Clock* previous = g_clock.exchange(clock, std::memory_order_acq_rel);
  return previous;
}

std::int64_t monotonicNow() { return currentClock().monotonic(); }
std::int64_t systemTimeNow() { return currentClock().systemTime(); }

std::int64_t deadlineAfterTicks(std::int64_t ticks) {
  if (ticks >= kNoDeadline / 2) return kNoDeadline;
  return monotonicNow() + (ticks < 0 ? 0 : ticks);
}

std::int64_t deadlineAfterMs(std::uint32_t ms) {
  if (ms == 0xFFFFFFFFu) return kNoDeadline;
  return deadlineAfterTicks(static_cast<std::int64_t>(ms) * kTicksPerMs);
}

void sleepUntil(std::int64_t deadline) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  currentClock().waitUntil(lock, cv, deadline, [] { return false; });
}

// ---- real clock

std::int64_t RealClock::monotonic() {
  static const auto start = std::chrono::steady_clock::now();
  auto d = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}

namespace {
std::int64_t computerTime() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAsFileTime + std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}

// What setRealSystemTime moved the real clock's wall time by.
std::atomic<std::int64_t> g_realSystemOffset{0};
}  // namespace

std::int64_t RealClock::systemTime() { return computerTime() + g_realSystemOffset.load(std::memory_order_relaxed); }

void setRealSystemTime(std::int64_t fileTime) {
  g_realSystemOffset.store(fileTime == 0 ? 0 : fileTime - computerTime(), std::memory_order_relaxed);
}

bool RealClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                          const std::function<bool()>& ready) {
  if (deadline == kNoDeadline) {
    cv.wait(lock, ready);
    return true;
  }
  auto remaining = std::chrono::nanoseconds((deadline - monotonic()) * 100);
  return cv.wait_until(lock, std::chrono::steady_clock::now() + remaining, ready);
}

// ---- virtual clock

VirtualClock::VirtualClock(std::int64_t systemStart) : systemBase_(systemStart) {
  threadStarted();
  ticker_ = std::thread([this] { tickerLoop(); });
}

VirtualClock::~VirtualClock() {
  {
    std::lock_guard g(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  ticker_.join();
  if (t_registeredWith == this) t_registeredWith = nullptr;
}

std::int64_t VirtualClock::monotonic() { return now_.load(std::memory_order_acquire); }

std::int64_t VirtualClock::systemTime() {
  return systemBase_.load(std::memory_order_acquire) + now_.load(std::memory_order_acquire);
}

void VirtualClock::setSystemTime(std::int64_t fileTime) {
  std::lock_guard g(mu_);
  systemBase_ = fileTime - now_;
}

bool VirtualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                             const std::function<bool()>& ready) {
  return wait(lock, cv, deadline, ready, &ready);
}

bool VirtualClock::waitUntilPeeking(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                    std::int64_t deadline, const std::function<bool()>& ready,
                                    const std::function<bool()>& peek) {
  return wait(lock, cv, deadline, ready, &peek);
}

bool VirtualClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                        const std::function<bool()>& ready, const std::function<bool()>* peek) {
  const bool registered = t_registeredWith == this;
  bool waited = false;
  bool result = false;
  for (;;) {
    if (ready()) {
      result = true;
      break;
    }
    std::multimap<std::int64_t, Waiter>::iterator it;
    bool wakeTicker;
    {
      std::lock_guard g(mu_);
      if (now_ >= deadline) break;
      it = waiters_.emplace(deadline, Waiter{&cv, round_, lock.mutex(), peek});
      if (registered) ++blockedRegistered_;
      ++waitsStarted_;
      // The ticker need only look when this wait may complete "every registered thread waits",
      // or answers a check in progress; it looks every few milliseconds anyway.
      wakeTicker = checking_ || (registered_ > 0 && blockedRegistered_ == registered_);
    }
    waited = true;
    if (wakeTicker) changed_.notify_all();
    cv.wait_for(lock, kVirtualPoll);
    {
      std::lock_guard g(mu_);
      waiters_.erase(it);
      if (registered) --blockedRegistered_;
    }
  }
  if (waited) {
    // A thread that slept goes back to work: an auto-advance check in progress starts again.
    bool wakeTicker;
    {
      std::lock_guard g(mu_);
      ++waitsEnded_;
      wakeTicker = checking_;
    }
    if (wakeTicker) changed_.notify_all();
  }
  return result;
}

void VirtualClock::threadStarted() {
  std::lock_guard g(mu_);
  if (t_registeredWith == this) return;
  t_registeredWith = this;
  ++registered_;
}

void VirtualClock::threadEnded() {
  {
    std::lock_guard g(mu_);
    if (t_registeredWith != this) return;
    t_registeredWith = nullptr;
    --registered_;
  }
  changed_.notify_all();
}

void VirtualClock::beginHold() {
  std::lock_guard g(mu_);
  ++holds_;
}

void VirtualClock::endHold() {
  {
    std::lock_guard g(mu_);
    --holds_;
  }
  changed_.notify_all();
}

void VirtualClock::advance(std::int64_t ticks) {
  std::lock_guard g(mu_);
  advanceLocked(now_ + ticks);
}

void VirtualClock::advanceLocked(std::int64_t to) {
  if (to <= now_) return;
  now_ = to;
  for (auto it = waiters_.begin(); it != waiters_.end() && it->first <= now_; ++it) it->second.cv->notify_all();
}

void VirtualClock::setAutoAdvance(bool on) {
  {
    std::lock_guard g(mu_);
    autoAdvance_ = on;
  }
  changed_.notify_all();
}

std::uint64_t VirtualClock::waitsStarted() const {
  std::lock_guard g(mu_);
  return waitsStarted_;
}

void VirtualClock::waitForBlocked(int n) {
  for (;;) {
    {
      std::lock_guard g(mu_);
      if (static_cast<int>(waiters_.size()) >= n) return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Wakes on any change of the waiters, registrations or holds; ends with the clock. When every
// registered thread has been blocked, unchanged, for the settle time, time jumps to the earliest
// deadline among the waiters.
void VirtualClock::tickerLoop() {
  std::unique_lock lock(mu_);
  auto allBlocked = [this] {
    return autoAdvance_ && holds_ == 0 && registered_ > 0 && blockedRegistered_ == registered_ &&
           !waiters_.empty() && waiters_.begin()->first != kNoDeadline;
  };
  // Waiters whose deadline has passed but which still wait may have missed the advance's
  // notification (it is sent without their own lock): they are woken again.
  auto notifyDue = [this] {
    for (auto it = waiters_.begin(); it != waiters_.end() && it->first <= now_; ++it) it->second.cv->notify_all();
  };
  // A test whose time stands still waits for ever: after a minute of real time with no advance and
  // no wait ended, the clock says why once (a registered thread that waits on something other than
  // the clock holds time, as does a hold).
  auto quietSince = std::chrono::steady_clock::now();
  std::int64_t quietNow = now_;
  std::uint64_t quietEnded = waitsEnded_;
  bool reported = false;
  auto reportStall = [&] {
    const auto real = std::chrono::steady_clock::now();
    if (now_ != quietNow || waitsEnded_ != quietEnded || waiters_.empty()) {
      quietSince = real;
      quietNow = now_;
      quietEnded = waitsEnded_;
      reported = false;
    } else if (!reported && real - quietSince > std::chrono::seconds(60)) {
      reported = true;
      std::fprintf(stderr,
                   "virtual clock: no time has passed for a minute at %lld ms: %d of %d registered threads in clock "
                   "waits, %zu waits, %d holds, auto-advance %s\n",
                   static_cast<long long>(now_ / kTicksPerMs), blockedRegistered_, registered_, waiters_.size(),
                   holds_, autoAdvance_ ? "on" : "off");
    }
  };
  // How long the ticker sleeps before it looks again unless something changes: a few milliseconds,
  // or much less while a peeked waiter's mutex was found busy (its owner releases it without
  // telling the clock, and a busy mutex is met at many steps of a streaming graph).
  constexpr auto kLookEvery = std::chrono::microseconds(5000);
  constexpr auto kBusyRetryFirst = std::chrono::microseconds(100);
  auto lookAfter = kLookEvery;
  int busyStreak = 0;
  for (;;) {
    changed_.wait_for(lock, lookAfter);
    lookAfter = kLookEvery;
    if (stopping_) return;
    notifyDue();
    reportStall();
    if (!allBlocked()) continue;
    // Every registered thread is in a clock wait, but one of them may have been signalled and not
    // have run yet. Ask every waiter to look at its condition again; time moves only once all of
    // them have looked and gone back to waiting, and no wait ended meanwhile (a wait that ended
    // means work is going on, so the whole check starts again once it settles).
    const std::uint64_t round = ++round_;
    const std::uint64_t endedBefore = waitsEnded_;
    checking_ = true;
    for (auto& [deadline, waiter] : waiters_)
      if (!waiter.peek) waiter.cv->notify_all();
    auto confirmed = [&] {
      for (const auto& [deadline, waiter] : waiters_)
        if (!waiter.peek && waiter.round != round) return false;
      return allBlocked();
    };
    auto askAgainAfter = std::chrono::milliseconds(1);
    while (!stopping_ && autoAdvance_ && waitsEnded_ == endedBefore && !confirmed()) {
      // A waiter that has not looked again after a millisecond may have missed the request (it
      // is sent without the waiter's own lock): it is asked again, less often each time, so that
      // waiters a loaded machine keeps from running are not woken over and over.
      if (changed_.wait_for(lock, askAgainAfter) == std::cv_status::timeout) {
        askAgainAfter = std::min(askAgainAfter * 2, std::chrono::milliseconds(8));
        for (auto& [deadline, waiter] : waiters_)
          if (!waiter.peek && waiter.round != round) waiter.cv->notify_all();
      }
    }
    checking_ = false;
    if (stopping_) return;
    if (waitsEnded_ != endedBefore || round_ != round || !confirmed()) continue;
    // The waits with a peek were not woken: their conditions are looked at here, each under its
    // own mutex, which stays held until time has moved, so none can turn true unseen meanwhile. A
    // busy mutex means its owner is at work.
    std::vector<std::mutex*> held;
    struct Look {
      const std::function<bool()>* peek;
      std::condition_variable* cv;
    };
    std::vector<Look> looks;
    bool idle = true;
    bool busy = false;
    for (auto& [deadline, waiter] : waiters_) {
      if (!waiter.peek) continue;
      if (std::find(held.begin(), held.end(), waiter.mutex) == held.end()) {
        if (!waiter.mutex->try_lock()) {
          idle = false;
          busy = true;
          break;
        }
        held.push_back(waiter.mutex);
      }
      looks.push_back({waiter.peek, waiter.cv});
    }
    if (idle && !looks.empty()) {
      // A waiter cannot leave its wait while its mutex is held here, so its peek stays valid; the
      // peeks run without the clock's lock, as they may read the clock.
      lock.unlock();
      std::vector<std::condition_variable*> due;
      for (const Look& look : looks)
        if ((*look.peek)()) due.push_back(look.cv);
      lock.lock();
      // A waiter whose condition holds was signalled and has not run yet, or missed its signal.
      for (auto* cv : due) cv->notify_all();
      idle = due.empty() && waitsEnded_ == endedBefore && round_ == round && confirmed();
    }
    if (idle) advanceLocked(waiters_.begin()->first);
    for (auto* mutex : held) mutex->unlock();
    // Again soon after a busy mutex, less soon each time in a row it is busy.
    busyStreak = busy ? std::min(busyStreak + 1, 6) : 0;
    if (busy) lookAfter = std::min<std::chrono::microseconds>(kBusyRetryFirst * (1 << (busyStreak - 1)), kLookEvery);
  }
}

}  // namespace win32
