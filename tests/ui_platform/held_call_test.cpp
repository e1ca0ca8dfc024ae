// A long call made from the user-interface thread on the real clock: the thread goes on running
// what other threads post to it, while its timers wait for the call to return; under a virtual
// clock the call keeps to the calling thread. A suspend notice that comes during the call waits
// for its end as well.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ui/held_call.h"
#include "platform/ui/message.h"
#include "platform/ui/power.h"
#include "platform/ui/timer.h"
#include "platform/win32/thread.h"
#include "platform/win32/trace.h"
#include "tests/ui_kit/power_injector.h"
#include "tests/ui_kit/virtual_time.h"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> g_inCall{false};
std::vector<bool> g_tickDuringCall;

void recordTick(HWND, UINT, UINT_PTR, DWORD) { g_tickDuringCall.push_back(g_inCall.load()); }

// Runs the loop until `done` (or a minute has passed: `done` never came).
template <typename Done>
void runLoopUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + 1min;
  while (!done() && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

TEST(HeldCall, PostedWorkRunsDuringTheCallWhileTimersWaitForItsEnd) {
  g_tickDuringCall.clear();
  const UINT_PTR timer = ui::setTimer(nullptr, 0, 20, recordTick);
  ASSERT_NE(timer, 0u);
  std::atomic<bool> postedRan{false};
  std::thread::id callThread;
  ui::callKeepingWindowsPainted([&] {
    g_inCall = true;
    callThread = std::this_thread::get_id();
    // Posted from the call: it runs while the call still waits for it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { postedRan = true; }, Qt::QueuedConnection);
    const auto end = std::chrono::steady_clock::now() + 1min;
    while (!postedRan && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    // Several periods of the timer pass inside the call.
    std::this_thread::sleep_for(120ms);
    g_inCall = false;
  });
  EXPECT_TRUE(postedRan);
  EXPECT_NE(callThread, std::this_thread::get_id());
  runLoopUntil([] { return !g_tickDuringCall.empty(); });
  ui::killTimer(nullptr, timer);
  ASSERT_FALSE(g_tickDuringCall.empty()) << "the timer due during the call never ran after it";
  for (bool during : g_tickDuringCall) EXPECT_FALSE(during);
}

TEST(HeldCall, AnExceptionOfTheCallReachesTheCaller) {
  EXPECT_THROW(ui::callKeepingWindowsPainted([] {
                 std::this_thread::sleep_for(20ms);
                 throw std::runtime_error("the device is gone");
               }),
               std::runtime_error);
}

TEST(HeldCall, UnderAVirtualClockAndOffTheInterfaceThreadTheCallRunsWhereItIsMade) {
  std::thread::id ran;
  {
    uikit::VirtualTime time;
    ui::callKeepingWindowsPainted([&] { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, std::this_thread::get_id());
  }
  std::thread other([&] {
    ui::callKeepingWindowsPainted([&] { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, std::this_thread::get_id());
  });
  other.join();
}

TEST(HeldCall, TheApplicationRunsLongCallsOfTheLowerLayersThisWay) {
  std::thread::id ran;
  win32::runLongCall([&] {
    std::this_thread::sleep_for(20ms);
    ran = std::this_thread::get_id();
  });
  EXPECT_NE(ran, std::this_thread::get_id());
}

// What the viewer's suspend handler does to the call's work: it takes the media library's lock
// (which the interface thread may already hold, re-entrantly, around a pin state change) and
// tears the graph down.
std::recursive_mutex g_libraryLock;
std::vector<int> g_graph;
std::atomic<bool> g_callRunning{false};
std::atomic<int> g_suspendNotices{0};
std::atomic<int> g_noticesInsideCall{0};
std::atomic<int> g_resumeNotices{0};

LRESULT sleepingWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_POWERBROADCAST) return DefWindowProcW(h, msg, w, l);
  if (w == PBT_APMSUSPEND) {
    std::lock_guard lock(g_libraryLock);
    if (g_callRunning) ++g_noticesInsideCall;
    g_graph.clear();
    ++g_suspendNotices;
  } else if (w == PBT_APMRESUMESUSPEND) {
    ++g_resumeNotices;
  }
  return TRUE;
}

struct LongCallCase {
  const char* name;
  std::function<void(const std::function<void()>&)> make;
};

const std::vector<LongCallCase>& longCalls() {
  static const std::vector<LongCallCase> cases = {
      {"a tune", [](const std::function<void()>& call) { ui::callKeepingWindowsPainted(call); }},
      {"a pin state change under the library's lock",
       [](const std::function<void()>& call) {
         std::lock_guard lock(g_libraryLock);
         win32::runLongCall(call);
       }},
  };
  return cases;
}

class SleepingWindow {
 public:
  SleepingWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = sleepingWindowProc;
    wc.lpszClassName = u"HeldCallSleepWindow";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"HeldCallSleepWindow", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  ~SleepingWindow() { DestroyWindow(window_); }
  bool made() const { return window_ != nullptr; }

 private:
  HWND window_ = nullptr;
};

// In the middle of each long call, `sendSuspend` makes the suspend notice come to the interface
// thread; the notice reaches the window only once the call has returned, and the graph the call
// works on is whole for all of it. `afterEach` runs on the interface thread after each case.
void expectSuspendWaitsForEachCall(const std::function<void()>& sendSuspend,
                                   const std::function<void()>& afterEach = {}) {
  std::atomic<bool> noticeHeld{false};
  win32::ScopedTraceSink sink([&](std::string_view text) {
    if (text.find("waits for the call in progress") != std::string_view::npos) noticeHeld = true;
  });
  for (const LongCallCase& c : longCalls()) {
    SCOPED_TRACE(c.name);
    g_graph.assign(64, 1);
    g_suspendNotices = 0;
    g_noticesInsideCall = 0;
    noticeHeld = false;
    int graphSeenByCall = 0;
    c.make([&] {
      g_callRunning = true;
      sendSuspend();
      // Until the notice has reached the interface thread (held, or wrongly delivered).
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (!noticeHeld && g_suspendNotices == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
      // The call goes on with its graph.
      for (int node : g_graph) graphSeenByCall += node;
      g_callRunning = false;
    });
    EXPECT_TRUE(noticeHeld);
    EXPECT_EQ(graphSeenByCall, 64);
    // Delivered once the interface thread is back in its loop.
    ASSERT_TRUE(uikit::runLoopUntil([] { return g_suspendNotices == 1; }));
    EXPECT_EQ(g_noticesInsideCall, 0);
    EXPECT_TRUE(g_graph.empty());
    if (afterEach) afterEach();
  }
}

// Notices posted to the interface thread, as the system bus's are, through the same hold.
TEST(HeldCall, ASuspendNoticeDuringTheCallWaitsUntilItHasReturned) {
  SleepingWindow window;
  ASSERT_TRUE(window.made());
  expectSuspendWaitsForEachCall([] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] { ui::detail::deliverOutsideHeldCalls([] { ui::broadcastPower(PBT_APMSUSPEND); }); },
        Qt::QueuedConnection);
  });
}

#if !defined(DTV_THREAD_SANITIZER)
// logind's PrepareForSleep on a private bus (the stand-in's bus daemon cannot be started under the
// thread sanitizer): the machine stays held until the windows have had the held notice.
TEST(HeldCall, LogindsSuspendDuringTheCallWaitsUntilItHasReturnedAndHoldsTheMachineTillThen) {
  uikit::PowerInjector injector;
  ASSERT_TRUE(injector.ready()) << injector.error();
  SleepingWindow window;
  ASSERT_TRUE(window.made());
  ASSERT_TRUE(ui::startPowerEvents(injector.address()));
  ASSERT_TRUE(uikit::runLoopUntil([] { return ui::sleepDelayInhibitorHeld(); }));
  expectSuspendWaitsForEachCall(
      [&] {
        EXPECT_EQ(injector.heldInhibitors("delay"), 1) << "the machine was let go before the windows had the notice";
        injector.suspend();
      },
      [&] {
        // Let go once the windows have had it; resumed (outside a call: at once), held again.
        EXPECT_TRUE(uikit::runLoopUntil([&] { return injector.heldInhibitors("delay") == 0; }));
        const int resumes = g_resumeNotices;
        injector.resume();
        EXPECT_TRUE(uikit::runLoopUntil([&] { return g_resumeNotices == resumes + 1; }));
        EXPECT_TRUE(uikit::runLoopUntil([] { return ui::sleepDelayInhibitorHeld(); }));
      });
  ui::stopPowerEvents();
}
#endif

}  // namespace
