/*
 * Implements waitable timer handles, each an object with a worker thread of its own. The clock
 * installed at creation picks the worker: under the real clock it polls timerfds, otherwise it
 * sleeps on the replaceable clock until the deadline. Setting and cancelling change the shared
 * Core under its mutex; the virtual worker notices through `generation` and `changed`, while the
 * real one is steered by reprogramming the timerfds it polls. An expiry sets `signalled` under
 * win32::waitLock() and wakes the waiters. Where both locks are held, `mu` is taken first.
 */
#include "platform/ui/waitable_timer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/clock.h"
#include "platform/win32/trace.h"

namespace ui {
namespace {

// What the object and its worker thread share. `signalled` is guarded by win32::waitLock();
// the rest by `mu`.
struct Core {
  // A raw pointer: it stays usable in the worker because the destructor joins the worker before
  // the object goes.
  const win32::Waitable* timer = nullptr;  // the object whose waiters a signal wakes
  bool manualReset = false;
  bool signalled = false;

  std::mutex mu;
  std::condition_variable changed;
  std::uint64_t generation = 0;  // bumped by every set, cancel and close
  // Cleared by cancel and by the expiry of a one-shot timer; a periodic timer stays armed.
  bool armed = false;
  bool closing = false;
  // Virtual time: the monotonic deadline and the period in clock ticks.
  std::int64_t deadline = win32::kNoDeadline;
  std::int64_t period = 0;
  // Under virtual time the caller's wish as given; under real time TRUE only if the alarm timerfd
  // was used.
  bool canWake = false;
  // Real time: the eventfd that wakes the worker, the wall-clock timerfd and, when the process
  // may wake the machine, the alarm timerfd. `activeFd` is the one armed now.
  int wakeFd = -1;
  int plainFd = -1;
  int alarmFd = -1;
  int activeFd = -1;
};

// Takes waitLock() itself. The real worker calls it with `mu` held, so nothing may take `mu` while
// holding waitLock().
void signal(Core& core) {
  std::lock_guard g(win32::waitLock());
  core.signalled = true;
  win32::notifyWaiters(*core.timer);
}

void unsignal(Core& core) {
  std::lock_guard g(win32::waitLock());
  core.signalled = false;
}

std::once_flag g_cannotWakeTraced;

// Virtual time: wait on the clock for the deadline or a change.
void virtualLoop(const std::shared_ptr<Core>& core) {
  std::unique_lock lock(core->mu);
  while (!core->closing) {
    // `mu` stays held from this snapshot until the wait begins, so a set or cancel cannot slip in
    // between unseen.
    const std::uint64_t seen = core->generation;
    const std::int64_t deadline = core->armed ? core->deadline : win32::kNoDeadline;
    const bool changed = win32::currentClock().waitUntil(lock, core->changed, deadline,
                                                         [&] { return core->closing || core->generation != seen; });
    // After a change the deadline read above may be stale, so the loop starts again with the new
    // one.
    if (changed || !core->armed) continue;
    // The next deadline counts from the last one, not from now, so a late worker adds no drift:
    // deadline 1000 and period 300 give 1300, then 1600.
    if (core->period > 0)
      core->deadline += core->period;
    else
      core->armed = false;
    // With `mu` free, a set or cancel can run during the signal; the next turn reads whatever it
    // left.
    lock.unlock();
    signal(*core);
    lock.lock();
  }
}

// Real time: a timerfd fires or the eventfd says something changed. The descriptors live as
// long as the object.
void realLoop(const std::shared_ptr<Core>& core) {
  for (;;) {
    {
      std::lock_guard g(core->mu);
      if (core->closing) return;
    }
    // Without an alarm descriptor the third entry is not polled and keeps revents 0, so the loop
    // below skips it.
    pollfd fds[3] = {{core->wakeFd, POLLIN, 0}, {core->plainFd, POLLIN, 0}, {core->alarmFd, POLLIN, 0}};
    const int n = ::poll(fds, core->alarmFd >= 0 ? 3 : 2, -1);
    if (n < 0) continue;
    if (fds[0].revents & POLLIN) {
      // Reading resets the eventfd's counter; left unread, it would make every later poll return
      // at once.
      std::uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(core->wakeFd, &count, sizeof count);
    }
    for (int i = 1; i < 3; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      std::uint64_t expirations = 0;
      // The read yields the expirations since the last one, so several missed periods become one
      // signal. If the timer was reprogrammed after the poll, the non-blocking read fails and the
      // stale expiry is dropped.
      if (::read(fds[i].fd, &expirations, sizeof expirations) != sizeof expirations || expirations == 0) continue;
      std::lock_guard g(core->mu);
      // A cancel, or a set that switched descriptors, may have come between the read and the lock;
      // such an expiry no longer counts.
      if (core->armed && core->activeFd == fds[i].fd) {
        if (core->period == 0) core->armed = false;
        signal(*core);
      }
    }
  }
}

void disarm(int fd) {
  if (fd < 0) return;
  // A zero it_value disarms a timerfd.
  itimerspec off{};
  ::timerfd_settime(fd, 0, &off, nullptr);
}

// Needed only for closing: a poll in progress notices a reprogrammed timerfd by itself.
void wake(Core& core) {
  const std::uint64_t one = 1;
  if (core.wakeFd >= 0) [[maybe_unused]] ssize_t w = ::write(core.wakeFd, &one, sizeof one);
}

class WaitableTimer final : public win32::Waitable {
 public:
  WaitableTimer(bool manualReset, bool realTime)
      : Waitable(win32::ObjectKind::Timer), core_(std::make_shared<Core>()), realTime_(realTime) {
    // Core and descriptors are filled in before the worker starts, since it reads the descriptors
    // without a lock. They do not change until it has been joined.
    core_->timer = this;
    core_->manualReset = manualReset;
    if (realTime_) {
      core_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      core_->plainFd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
      // Needs CAP_WAKE_ALARM; without it, timers that should wake the machine use the plain one.
      core_->alarmFd = ::timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK);
      worker_ = std::thread([core = core_] { realLoop(core); });
    } else {
      worker_ = win32::startClockThread([core = core_] { virtualLoop(core); });
    }
  }

  // Closing is flagged first, then the worker is woken by the means of either mode (the other has
  // no effect), then joined. The descriptors are closed last, because the worker may still be
  // polling them.
  ~WaitableTimer() override {
    {
      std::lock_guard g(core_->mu);
      core_->closing = true;
      ++core_->generation;
    }
    core_->changed.notify_all();
    wake(*core_);
    if (worker_.joinable()) worker_.join();
    for (int fd : {core_->plainFd, core_->alarmFd, core_->wakeFd})
      if (fd >= 0) ::close(fd);
  }

  // Takes no lock: the caller must hold waitLock(), which guards `signalled`. The same goes for
  // acquireForCaller.
  bool signalledForCaller() const override { return core_->signalled; }
  bool acquireForCaller() override {
    // Automatic reset: the wait that succeeds uses up the signal.
    if (!core_->manualReset) core_->signalled = false;
    return false;
  }

  // Resets the signal, then arms by mode. A negative `due` is relative, anything else absolute; a
  // time already past expires at once.
  bool set(std::int64_t due, LONG periodMs, bool resume) {
    unsignal(*core_);
    const std::int64_t period = static_cast<std::int64_t>(periodMs) * win32::kTicksPerMs;
    if (!realTime_) {
      {
        std::lock_guard g(core_->mu);
        const std::int64_t now = win32::monotonicNow();
        // Subtracting a negative due adds it: -50000 (5 ms) gives now + 50000. An absolute time
        // becomes the distance from the system time, at least 0, because the deadline is on the
        // monotonic clock.
        core_->deadline = due < 0 ? now - due : now + std::max<std::int64_t>(0, due - win32::systemTimeNow());
        core_->period = period;
        core_->armed = true;
        core_->canWake = resume;
        ++core_->generation;
      }
      core_->changed.notify_all();
      return true;
    }
    // The wall-clock time of the first expiry.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t nowTicks = win32::kUnixEpochAsFileTime + static_cast<std::int64_t>(now.tv_sec) * win32::kTicksPerSecond +
                                  now.tv_nsec / 100;
    // An absolute due time is on the process's clock, whose wall time may be set apart from the
    // computer's.
    const std::int64_t at = due < 0 ? nowTicks - due : nowTicks + (due - win32::systemTimeNow());
    // At least one tick after the epoch, since a zero it_value would disarm the timer instead of
    // firing it.
    const std::int64_t sinceEpoch = std::max<std::int64_t>(at - win32::kUnixEpochAsFileTime, 1);
    itimerspec spec{};
    // Ticks of 100 ns split into seconds and nanoseconds: 12345678 ticks give 1 s and 234567800
    // ns.
    spec.it_value.tv_sec = sinceEpoch / win32::kTicksPerSecond;
    spec.it_value.tv_nsec = (sinceEpoch % win32::kTicksPerSecond) * 100;
    // A period of 1500 ms gives 1 s and 500000000 ns; period 0 leaves the interval zero, which
    // makes the timerfd fire once.
    spec.it_interval.tv_sec = periodMs / 1000;
    spec.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1'000'000;

    const bool canWake = resume && core_->alarmFd >= 0;
    if (resume && !canWake)
      std::call_once(g_cannotWakeTraced, [] {
        OutputDebugStringA(
            "Waitable timer: this process may not wake the machine (it lacks CAP_WAKE_ALARM), so a timer set to "
            "resume fires only once the machine is awake. Grant the program that capability to wake for "
            "recordings.\n");
      });
    const int fd = canWake ? core_->alarmFd : core_->plainFd;
    if (fd < 0) return false;
    std::lock_guard g(core_->mu);
    // Both are disarmed because the previous set may have used the other descriptor. Holding `mu`
    // throughout keeps the worker from judging an expiry by half-changed state.
    disarm(core_->plainFd);
    disarm(core_->alarmFd);
    if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
      // The old setting is already disarmed here, so a failure leaves the timer stopped.
      core_->armed = false;
      return false;
    }
    core_->activeFd = fd;
    core_->period = period;
    core_->armed = true;
    core_->canWake = canWake;
    ++core_->generation;
    return true;
  }

  // Stops further expiries in either mode; `signalled` is left as it is.
  void cancel() {
    {
      std::lock_guard g(core_->mu);
      core_->armed = false;
      disarm(core_->plainFd);
      disarm(core_->alarmFd);
      ++core_->generation;
    }
    core_->changed.notify_all();
  }

  bool canWake() {
    std::lock_guard g(core_->mu);
    return core_->canWake;
  }

 private:
  std::shared_ptr<Core> core_;
  bool realTime_;
  std::thread worker_;
};

// The static cast needs every object of ObjectKind::Timer to be a WaitableTimer. The returned
// pointer keeps the timer alive for the length of the call.
std::shared_ptr<WaitableTimer> timerOf(HANDLE h) {
  return std::static_pointer_cast<WaitableTimer>(win32::lookupHandle(h, win32::ObjectKind::Timer));
}

}  // namespace
}  // namespace ui

using ui::timerOf;

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, LPCWSTR lpTimerName) {
  if (lpTimerName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Fixed for the timer's life: installing another clock later does not change its mode.
  const bool realTime = dynamic_cast<win32::RealClock*>(&win32::currentClock()) != nullptr;
  return win32::insertHandle(std::make_shared<ui::WaitableTimer>(bManualReset != FALSE, realTime));
}

BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod, PTIMERAPCROUTINE pfnCompletionRoutine,
                      LPVOID, BOOL fResume) {
  auto timer = timerOf(hTimer);
  if (!timer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A completion routine decides the error even when the other arguments are bad too.
  if (!lpDueTime || lPeriod < 0 || pfnCompletionRoutine) {
    SetLastError(pfnCompletionRoutine ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return timer->set(lpDueTime->QuadPart, lPeriod, fResume != FALSE) ? TRUE : FALSE;
}

BOOL CancelWaitableTimer(HANDLE hTimer) {
  auto timer = timerOf(hTimer);
  if (!timer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  timer->cancel();
  return TRUE;
}

namespace ui {
bool waitableTimerCanWake(HANDLE hTimer) {
  auto timer = timerOf(hTimer);
  return timer && timer->canWake();
}

bool wakeAlarmsAllowed() {
  // The alarm clock's timer is refused without the right (EPERM).
  const int fd = ::timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK);
  // Any failure counts as no, running out of descriptors included.
  if (fd < 0) return false;
  ::close(fd);
  return true;
}
}  // namespace ui
