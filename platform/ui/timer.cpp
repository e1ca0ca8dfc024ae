#include "platform/ui/timer.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "platform/win32/clock.h"

namespace ui {
namespace {

// The platform raises shorter periods to its timer resolution.
constexpr std::int64_t kMinimumPeriodMs = 10;
// Thread timers (hWnd NULL) get ids from here up, apart from the small ids windows choose.
constexpr UINT_PTR kFirstThreadTimerId = 0x7FF0;

struct Timer {
  std::int64_t period = 0;
  std::int64_t due = 0;
  TIMERPROC proc = nullptr;
  std::uint64_t order = 0;  // breaks ties between equal due times: the earlier set first
};

using Key = std::pair<HWND, UINT_PTR>;

struct Timers {
  std::mutex mu;
  std::map<Key, Timer> byKey;
  UINT_PTR nextThreadId = kFirstThreadTimerId;
  std::uint64_t nextOrder = 0;
};

Timers& timers() {
  static Timers t;
  return t;
}

bool realClock() { return dynamic_cast<win32::RealClock*>(&win32::currentClock()) != nullptr; }

// The Qt timer that wakes the loop of the user interface thread when the next timer is due.
class Pump {
 public:
  Pump() {
    ensureApplication();
    timer_ = new QTimer();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    if (QCoreApplication::instance()) timer_->moveToThread(QCoreApplication::instance()->thread());
    QObject::connect(timer_, &QTimer::timeout, [] { dispatchDueTimers(); });
  }
  // Kept for the life of the process, as the application is.
  ~Pump() = default;

  void rearm() {
    if (QThread::currentThread() != timer_->thread()) {
      QMetaObject::invokeMethod(timer_, [this] { rearmHere(); }, Qt::QueuedConnection);
      return;
    }
    rearmHere();
  }

 private:
  void rearmHere() {
    const std::int64_t due = nextTimerDue();
    if (due == win32::kNoDeadline) {
      timer_->stop();
      return;
    }
    const std::int64_t left = due - win32::monotonicNow();
    if (left > 0 && !realClock()) {
      // Virtual time: nothing to wait for in real time; timerClockMoved() looks again.
      timer_->stop();
      return;
    }
    const std::int64_t ms = std::clamp<std::int64_t>((left + win32::kTicksPerMs - 1) / win32::kTicksPerMs, 0, INT32_MAX);
    timer_->start(static_cast<int>(ms));
  }

  QTimer* timer_;
};

Pump& pump() {
  static Pump* p = new Pump();
  return *p;
}

// Has the loop look at the timers again. In virtual time without an application there is no
// loop to wake (the test dispatches), and none is made for it.
void wakeLoop() {
  if (!realClock() && !QCoreApplication::instance()) return;
  pump().rearm();
}

UINT_PTR arm(HWND hWnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  const std::int64_t period = std::max<std::int64_t>(elapseMs, kMinimumPeriodMs) * win32::kTicksPerMs;
  {
    Timers& t = timers();
    std::lock_guard g(t.mu);
    if (!hWnd && (id == 0 || !t.byKey.count({nullptr, id}))) {
      do {
        id = t.nextThreadId++;
        if (t.nextThreadId == 0) t.nextThreadId = kFirstThreadTimerId;
      } while (t.byKey.count({nullptr, id}));
    }
    t.byKey[{hWnd, id}] = Timer{period, win32::monotonicNow() + period, proc, t.nextOrder++};
  }
  wakeLoop();
  return id;
}

// Holds in force (TimerHold).
std::atomic<int> g_holds{0};

}  // namespace

namespace detail {
TimerHold::TimerHold() { ++g_holds; }
TimerHold::~TimerHold() {
  if (--g_holds == 0) wakeLoop();
}

UINT_PTR armTimer(HWND hWnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) { return arm(hWnd, id, elapseMs, proc); }
}  // namespace detail

UINT_PTR setTimer(HWND hWnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  if (hWnd && !IsWindow(hWnd)) return 0;
  return arm(hWnd, id, elapseMs, proc);
}

BOOL killTimer(HWND hWnd, UINT_PTR id) {
  Timers& t = timers();
  std::lock_guard g(t.mu);
  return t.byKey.erase({hWnd, id}) ? TRUE : FALSE;
}

void killWindowTimers(HWND hWnd) {
  if (!hWnd) return;
  Timers& t = timers();
  std::lock_guard g(t.mu);
  for (auto it = t.byKey.lower_bound({hWnd, 0}); it != t.byKey.end() && it->first.first == hWnd;)
    it = t.byKey.erase(it);
}

int dispatchDueTimers() {
  // Held: the due timers stay due, and the hold's end wakes the loop for them.
  if (g_holds > 0) return 0;
  Timers& t = timers();
  const std::int64_t now = win32::monotonicNow();
  struct Due {
    std::int64_t due;
    std::uint64_t order;
    Key key;
  };
  std::vector<Due> due;
  {
    std::lock_guard g(t.mu);
    for (const auto& [key, timer] : t.byKey)
      if (timer.due <= now) due.push_back({timer.due, timer.order, key});
  }
  std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  int dispatched = 0;
  for (const Due& d : due) {
    TIMERPROC proc;
    {
      std::lock_guard g(t.mu);
      auto it = t.byKey.find(d.key);
      // Killed by an earlier procedure, or already dispatched by a nested loop.
      if (it == t.byKey.end() || it->second.due > now) continue;
      // Rearmed before the call, so that a loop nested in the procedure sees its next period.
      it->second.due = win32::monotonicNow() + it->second.period;
      proc = it->second.proc;
    }
    wakeLoop();
    ++dispatched;
    const DWORD tick = static_cast<DWORD>(win32::monotonicNow() / win32::kTicksPerMs);
    if (proc)
      proc(d.key.first, WM_TIMER, d.key.second, tick);
    else if (d.key.first)
      SendMessageW(d.key.first, WM_TIMER, d.key.second, 0);
  }
  wakeLoop();
  return dispatched;
}

std::int64_t nextTimerDue() {
  Timers& t = timers();
  std::lock_guard g(t.mu);
  std::int64_t due = win32::kNoDeadline;
  for (const auto& [key, timer] : t.byKey) due = std::min(due, timer.due);
  return due;
}

std::size_t liveTimerCount() {
  Timers& t = timers();
  std::lock_guard g(t.mu);
  return t.byKey.size();
}

std::size_t liveTimerCount(HWND hWnd) {
  Timers& t = timers();
  std::lock_guard g(t.mu);
  std::size_t n = 0;
  for (const auto& [key, timer] : t.byKey) n += key.first == hWnd;
  return n;
}

void timerClockMoved() { wakeLoop(); }

}  // namespace ui
