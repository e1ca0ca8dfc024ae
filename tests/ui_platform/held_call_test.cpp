// A long call made from the user-interface thread on the real clock: the thread goes on running
// what other threads post to it, while its timers wait for the call to return; under a virtual
// clock the call keeps to the calling thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/ui/held_call.h"
#include "platform/ui/timer.h"
#include "platform/win32/thread.h"
#include "tests/ui_kit/virtual_time.h"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> g_inCall{false};
std::vector<bool> g_tickDuringCall;

void recordTick(HWND, UINT, UINT_PTR, DWORD) { g_tickDuringCall.push_back(g_inCall.load()); }

// Runs the loop until `done` or a second has passed.
template <typename Done>
void runLoopUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + 1s;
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
    const auto end = std::chrono::steady_clock::now() + 2s;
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

}  // namespace
