#include "platform/ui/held_call.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ui/timer.h"
#include "platform/win32/clock.h"

namespace ui {
namespace {

// A call done within this time runs with nothing else let in.
constexpr auto kQuietCall = std::chrono::milliseconds(5);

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
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace ui
