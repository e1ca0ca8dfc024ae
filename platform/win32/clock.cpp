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

// A clock wait also looks at its condition again after this much real time. The clock sends every
// notification of its own under the waiter's mutex, or sends it again so until it could, so none
// of those is lost; the look only bounds a notification of the waiter's own condition that its
// signaller lost (a change made without the mutex), which would otherwise hold a test for ever.
constexpr auto kWaiterLookEvery = std::chrono::milliseconds(250);
// A look for an auto-advance that met a busy mutex (its owner releases it without telling the
// clock) is taken again by the ticker after the first delay, doubled each time in a row, up to
// the second. A notification the clock had to send without the waiter's mutex is sent again so.
constexpr auto kRetryFirst = std::chrono::microseconds(100);
constexpr auto kRetryMost = std::chrono::microseconds(5000);
// With nothing asked of it, the ticker wakes this often to see whether time has stalled.
constexpr auto kStallLookEvery = std::chrono::seconds(1);

bool isHeld(const std::vector<std::mutex*>& held, const std::mutex* m) {
  return std::find(held.begin(), held.end(), m) != held.end();
}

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
//
// Time moves by itself when every registered thread is in a clock wait, no hold is on and some
// wait has a deadline. The thread whose wait completes that state looks itself whether time may
// move (advanceIfIdle): under the mutex of every waiter it asks each waiter's condition, and moves
// time to the earliest deadline only when none holds, notifying the waiters now due under their
// own mutexes, so that no notification is lost and no thread but the one that runs next is woken.
// A step of time thus costs one hand-over between threads, and none when the earliest deadline is
// the looking thread's own. The ticker thread looks only when something other than a wait may
// have let time move (a hold ended, a registered thread ended, auto-advance turned on) and when a
// look met a busy mutex.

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

// The waiter holds `lock` from its look at ready() until the condition wait lets it go, so while
// it is listed in waiters_ and another thread holds its mutex, it is inside the condition wait.
bool VirtualClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                        const std::function<bool()>& ready, const std::function<bool()>* peek) {
  const bool registered = t_registeredWith == this;
  bool waited = false;
  bool result = false;
  std::unique_lock g(mu_, std::defer_lock);
  for (;;) {
    if (ready()) {
      result = true;
      break;
    }
    g.lock();
    if (now_ >= deadline) break;
    auto it = waiters_.emplace(deadline, Waiter{&cv, lock.mutex(), peek, false});
    if (registered) ++blockedRegistered_;
    ++waitsStarted_;
    ++changes_;
    waited = true;
    if (allBlocked()) advanceIfIdle(g, lock.mutex());
    if (now_ < deadline) {
      g.unlock();
      cv.wait_for(lock, kWaiterLookEvery);
      g.lock();
    }
    if (it->second.owed) --owed_;
    waiters_.erase(it);
    if (registered) --blockedRegistered_;
    ++changes_;
    g.unlock();
  }
  if (waited) {
    if (!g.owns_lock()) g.lock();
    ++waitsEnded_;
  }
  return result;
}

bool VirtualClock::allBlocked() const {
  return autoAdvance_ && holds_ == 0 && registered_ > 0 && blockedRegistered_ == registered_ && !waiters_.empty() &&
         waiters_.begin()->first != kNoDeadline;
}

// With mu_ held (through `clockLock`) and, when a waiter looks, its own mutex `own`. Every
// registered thread is in a clock wait, but one of them may have been signalled and not have run
// yet, or be about to leave its wait: its mutex is busy, or its condition holds. Time moves only
// when every waiter's mutex could be taken and no condition holds. The mutexes stay held until time
// has moved, so no condition can turn true unseen meanwhile and no waiter can leave.
void VirtualClock::advanceIfIdle(std::unique_lock<std::mutex>& clockLock, std::mutex* own) {
  for (;;) {
    if (!allBlocked()) break;
    std::vector<std::mutex*> held;
    if (own) held.push_back(own);
    bool busy = false;
    for (auto& [deadline, waiter] : waiters_) {
      if (isHeld(held, waiter.mutex)) continue;
      if (!waiter.mutex->try_lock()) {
        busy = true;
        break;
      }
      held.push_back(waiter.mutex);
    }
    auto release = [&] {
      for (auto* m : held)
        if (m != own) m->unlock();
    };
    if (busy) {
      release();
      retryAfterBusy();
      return;
    }
    struct Peek {
      const std::function<bool()>* peek;
      std::condition_variable* cv;
    };
    std::vector<Peek> peeks;
    peeks.reserve(waiters_.size());
    for (auto& [deadline, waiter] : waiters_) peeks.push_back({waiter.peek, waiter.cv});
    const std::uint64_t seen = changes_;
    // The conditions are asked without the clock's lock, as they may read the clock.
    clockLock.unlock();
    std::vector<std::condition_variable*> due;
    for (const Peek& p : peeks)
      if ((*p.peek)()) due.push_back(p.cv);
    clockLock.lock();
    // A waiter whose condition holds was signalled and has not run yet, or missed its signal.
    for (auto* cv : due) cv->notify_all();
    if (due.empty() && changes_ != seen) {
      // A wait began meanwhile (an unregistered thread's) or a hold: look again.
      release();
      continue;
    }
    if (due.empty()) advanceLocked(waiters_.begin()->first, held);
    release();
    settled();
    return;
  }
  settled();
}

// Notifies each waiter now due, under its mutex when that is in `held` or free; otherwise the
// notification may miss a waiter on its way into its wait, and the ticker sends it again.
void VirtualClock::advanceLocked(std::int64_t to, const std::vector<std::mutex*>& held) {
  if (to <= now_) return;
  now_ = to;
  bool owing = false;
  for (auto it = waiters_.begin(); it != waiters_.end() && it->first <= to; ++it) {
    Waiter& waiter = it->second;
    if (isHeld(held, waiter.mutex)) {
      waiter.cv->notify_all();
    } else if (waiter.mutex->try_lock()) {
      waiter.cv->notify_all();
      waiter.mutex->unlock();
    } else {
      waiter.cv->notify_all();
      if (!waiter.owed) {
        waiter.owed = true;
        ++owed_;
        owing = true;
      }
    }
  }
  if (owing) scheduleRetry();
}

void VirtualClock::notifyOwed() {
  for (auto& [deadline, waiter] : waiters_) {
    if (!waiter.owed || !waiter.mutex->try_lock()) continue;
    waiter.cv->notify_all();
    waiter.mutex->unlock();
    waiter.owed = false;
    --owed_;
  }
}

void VirtualClock::lookSoon() {
  lookWanted_ = true;
  changed_.notify_all();
}

void VirtualClock::retryAfterBusy() {
  retryPending_ = true;
  scheduleRetry();
}

// Each retry in a row waits twice as long as the one before, up to kRetryMost.
void VirtualClock::scheduleRetry() {
  retryAfter_ = retryAfter_.count() ? std::min<std::chrono::microseconds>(retryAfter_ * 2, kRetryMost) : kRetryFirst;
  retryAt_ = std::min(retryAt_, std::chrono::steady_clock::now() + retryAfter_);
  // The ticker sets its own wake when it goes to sleep; it is told only when this is sooner.
  if (retryAt_ < tickerWakeAt_) changed_.notify_all();
}

// A look ended without meeting a busy mutex: a retry still pending for it is dropped.
void VirtualClock::settled() {
  retryPending_ = false;
  if (owed_ > 0) return;
  retryAfter_ = std::chrono::microseconds(0);
  retryAt_ = std::chrono::steady_clock::time_point::max();
}

void VirtualClock::threadStarted() {
  std::lock_guard g(mu_);
  if (t_registeredWith == this) return;
  t_registeredWith = this;
  ++registered_;
  ++changes_;
}

void VirtualClock::threadEnded() {
  std::lock_guard g(mu_);
  if (t_registeredWith != this) return;
  t_registeredWith = nullptr;
  --registered_;
  ++changes_;
  if (allBlocked()) lookSoon();
}

void VirtualClock::beginHold() {
  std::lock_guard g(mu_);
  ++holds_;
  ++changes_;
}

void VirtualClock::endHold() {
  std::lock_guard g(mu_);
  --holds_;
  ++changes_;
  if (allBlocked()) lookSoon();
}

void VirtualClock::advance(std::int64_t ticks) {
  std::lock_guard g(mu_);
  advanceLocked(now_ + ticks, {});
}

void VirtualClock::setAutoAdvance(bool on) {
  std::lock_guard g(mu_);
  autoAdvance_ = on;
  if (allBlocked()) lookSoon();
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

// Wakes when asked to look (lookSoon), at a retry after a busy mutex or an owed notification, and
// once a second to see whether time has stalled; ends with the clock.
void VirtualClock::tickerLoop() {
  std::unique_lock lock(mu_);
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
  for (;;) {
    if (!lookWanted_ && !stopping_) {
      auto wakeAt = std::chrono::steady_clock::now() + kStallLookEvery;
      wakeAt = std::min(wakeAt, retryAt_);
      tickerWakeAt_ = wakeAt;
      changed_.wait_until(lock, wakeAt);
      tickerWakeAt_ = std::chrono::steady_clock::time_point::min();
    }
    if (stopping_) return;
    if (std::chrono::steady_clock::now() >= retryAt_) {
      retryAt_ = std::chrono::steady_clock::time_point::max();
      notifyOwed();
      if (retryPending_) lookWanted_ = true;
      else if (owed_ > 0) scheduleRetry();
      else settled();
    }
    if (lookWanted_) {
      lookWanted_ = false;
      advanceIfIdle(lock, nullptr);
      if (owed_ > 0 && retryAt_ == std::chrono::steady_clock::time_point::max()) scheduleRetry();
    }
    reportStall();
  }
}

}  // namespace win32
