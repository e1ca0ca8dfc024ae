#include "platform/ui/held_call.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ui/timer.h"
#include "platform/win32/clock.h"
#include "platform/win32/trace.h"

namespace ui {
namespace {

// A call done within this time runs with nothing else let in.
constexpr auto kQuietCall = std::chrono::milliseconds(5);

// Held calls in progress on the user-interface thread, and the notices waiting for their end.
// Touched by that thread only.
int g_heldCalls = 0;
std::deque<std::function<void()>> g_heldNotices;

void deliverHeldNotices() {
  while (g_heldCalls == 0 && !g_heldNotices.empty()) {
    std::function<void()> notice = std::move(g_heldNotices.front());
    g_heldNotices.pop_front();
    notice();
  }
}

// Holds the notices over a held call; the last hold's end has the loop deliver them (after the
// caller has returned to it, as a timer due during the call runs).
class NoticeHold {
 public:
  NoticeHold() { ++g_heldCalls; }
  ~NoticeHold() {
    if (--g_heldCalls == 0 && !g_heldNotices.empty())
      QMetaObject::invokeMethod(QCoreApplication::instance(), &deliverHeldNotices, Qt::QueuedConnection);
  }
  NoticeHold(const NoticeHold&) = delete;
  NoticeHold& operator=(const NoticeHold&) = delete;
};

struct CallState {
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr error;
};

}  // namespace

void callKeepingWindowsPainted(const std::function<void()>& call) {
  QCoreApplication* app = QCoreApplication::instance();
  // Under a virtual clock every thread's waits must be the clock's, which a wait in the event
  // loop is not: there the call keeps to this thread.
  if (app == nullptr || QThread::currentThread() != app->thread() ||
      dynamic_cast<win32::RealClock*>(&win32::currentClock()) == nullptr) {
    call();
    return;
  }
  auto state = std::make_shared<CallState>();
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread());
  detail::TimerHold hold;
  NoticeHold notices;
  std::thread worker = win32::startClockThread([&call, state, dispatcher] {
    std::exception_ptr error;
    try {
      call();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard g(state->mu);
      state->done = true;
      state->error = error;
    }
    state->finished.notify_all();
    if (dispatcher != nullptr) dispatcher->wakeUp();
  });
  bool done = false;
  {
    std::unique_lock lock(state->mu);
    done = state->finished.wait_for(lock, kQuietCall, [&] { return state->done; });
  }
  while (!done) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    std::lock_guard g(state->mu);
    done = state->done;
  }
  worker.join();
  if (state->error) std::rethrow_exception(state->error);
}

void keepWindowsPainted() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) return;
  detail::TimerHold hold;
  NoticeHold notices;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

namespace detail {
void deliverOutsideHeldCalls(std::function<void()> notice) {
  if (g_heldCalls == 0 && g_heldNotices.empty()) {
    notice();
    return;
  }
  g_heldNotices.push_back(std::move(notice));
  OutputDebugStringA("Power: a notice waits for the call in progress on the interface thread");
}
}  // namespace detail

}  // namespace ui
