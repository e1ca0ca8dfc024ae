// Suspend and resume from logind on a private bus, the execution state's inhibitor, and the
// screen-saver queries with and without a screen saver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/logind/logind.h"
#include "platform/ui/message.h"
#include "platform/ui/power.h"
#include "platform/ui/system.h"
#include "tests/common/thread_count.h"
#include "tests/ui_kit/power_injector.h"
#include "tests/ui_kit/virtual_time.h"

namespace {

std::vector<WPARAM> g_events;
uikit::PowerInjector* g_injector = nullptr;
int g_delayHeldAtSuspend = -1;

LRESULT powerProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_POWERBROADCAST) return DefWindowProcW(h, msg, w, l);
  g_events.push_back(w);
  if (w == PBT_APMSUSPEND && g_injector) g_delayHeldAtSuspend = g_injector->heldInhibitors("delay");
  return TRUE;
}

// An environment variable set (or, given nullptr, removed) for one test.
class EnvironmentFor {
 public:
  EnvironmentFor(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvironmentFor() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs before any test here opens a bus: where no session bus can be found the queries fail
// without starting the bus library's connection thread (which would stay to the process's end).
TEST(Power, WithoutASessionBusScreenSaverQueriesFailAndStartNoBusThread) {
  const std::filesystem::path empty = std::filesystem::temp_directory_path() / ("dtv-no-bus-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  {
    EnvironmentFor address("DBUS_SESSION_BUS_ADDRESS", nullptr), display("DISPLAY", nullptr),
        runtime("XDG_RUNTIME_DIR", empty.c_str());
    // The bus library's threads are named after the class that runs them.
    ASSERT_EQ(testkit::threadsNamed("QDBus"), 0u);
    BOOL running = TRUE;
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_EQ(testkit::threadsNamed("QDBus"), 0u);
  }
  std::filesystem::remove_all(empty);
}

// Also before any bus is opened: without a system bus the power events do not start, and the bus
// library's connection thread is not started for them.
TEST(Power, WithoutASystemBusPowerEventsDoNotStartAndStartNoBusThread) {
  if (std::filesystem::exists("/run/dbus/system_bus_socket")) GTEST_SKIP() << "this machine has a system bus";
  EnvironmentFor address("DBUS_SYSTEM_BUS_ADDRESS", nullptr);
  ASSERT_EQ(testkit::threadsNamed("QDBus"), 0u);
  EXPECT_FALSE(ui::startPowerEvents());
  EXPECT_EQ(testkit::threadsNamed("QDBus"), 0u);
  EXPECT_FALSE(ui::sleepDelayInhibitorHeld());
}

// The system bus as the program finds it (here python3-dbusmock's logind template on a private
// bus named by DBUS_SYSTEM_BUS_ADDRESS): the delay inhibitor at the start and again after each
// resume, a block inhibitor on idle while the display is required and on sleep and idle while the
// system is, and the suspend and resume to the windows.
TEST(Power, OnTheSystemBusLogindsTemplateGetsTheInhibitorsAndSendsSuspendAndResume) {
  uikit::PowerInjector logind(uikit::PowerInjector::Logind::Dbusmock);
  ASSERT_TRUE(logind.ready()) << logind.error();
  EnvironmentFor address("DBUS_SYSTEM_BUS_ADDRESS", logind.address().c_str());
  WNDCLASSW wc{};
  wc.lpfnWndProc = powerProc;
  wc.lpszClassName = u"PowerMockWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"PowerMockWindow", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  using Calls = std::vector<std::pair<std::string, std::string>>;
  const auto callsAre = [&](const Calls& expected) {
    return uikit::runLoopUntil([&] { return logind.inhibitCalls() == expected; });
  };

  ASSERT_TRUE(ui::startPowerEvents());
  EXPECT_TRUE(uikit::runLoopUntil([] { return ui::sleepDelayInhibitorHeld(); }));
  Calls expected{{"sleep", "delay"}};
  EXPECT_TRUE(callsAre(expected));
  SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
  EXPECT_TRUE(uikit::runLoopUntil([] { return ui::idleInhibitorHeld(); }));
  expected.emplace_back("idle", "block");
  EXPECT_TRUE(callsAre(expected)) << "watching holds the idle action off";
  SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
  SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
  expected.emplace_back("sleep:idle", "block");
  EXPECT_TRUE(callsAre(expected)) << "recording holds sleep off too, and the lock held is not asked for again";
  EXPECT_TRUE(uikit::runLoopUntil([] { return ui::idleInhibitorHeld(); }));
  SetThreadExecutionState(ES_CONTINUOUS);
  EXPECT_FALSE(ui::idleInhibitorHeld());

  g_injector = nullptr;
  g_events.clear();
  logind.suspend();
  ASSERT_TRUE(uikit::runLoopUntil([] { return !g_events.empty(); }));
  EXPECT_EQ(g_events, std::vector<WPARAM>{PBT_APMSUSPEND});
  EXPECT_FALSE(ui::sleepDelayInhibitorHeld()) << "the machine may sleep once the windows have answered";
  logind.resume();
  ASSERT_TRUE(uikit::runLoopUntil([] { return g_events.size() == 3; }));
  EXPECT_EQ(g_events, (std::vector<WPARAM>{PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND}));
  expected.emplace_back("sleep", "delay");
  EXPECT_TRUE(callsAre(expected)) << "the delay inhibitor again for the next suspend";

  ui::stopPowerEvents();
  DestroyWindow(window);
  UnregisterClassW(u"PowerMockWindow", nullptr);
}

// While the display is required the desktop's screen saver is held off (its Inhibit), and let go
// (UnInhibit) once it is not.
TEST(Power, TheDisplayRequiredHoldsTheScreenSaverOffUntilItIsNot) {
  uikit::PowerInjector bus;
  ASSERT_TRUE(bus.ready()) << bus.error();
  ui::useScreenSaverBus(bus.address());
  ASSERT_TRUE(bus.setScreenSaverRunning(false));
  SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
  EXPECT_TRUE(uikit::runLoopUntil([&] { return bus.screenSaverHolds() == 1; }));
  for (int tick = 0; tick < 4; ++tick) SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
  SetThreadExecutionState(ES_CONTINUOUS);
  EXPECT_TRUE(uikit::runLoopUntil([&] { return bus.screenSaverHolds() == 0; }));
  ui::useScreenSaverBus({});
}

TEST(Power, SuspendArrivesUnderTheDelayInhibitorAndResumeAs18Then7) {
  uikit::PowerInjector injector;
  ASSERT_TRUE(injector.ready()) << injector.error();
  g_injector = &injector;
  WNDCLASSW wc{};
  wc.lpfnWndProc = powerProc;
  wc.lpszClassName = u"PowerTestWindow";
  RegisterClassW(&wc);
  HWND main = CreateWindowExW(0, u"PowerTestWindow", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND menu = CreateWindowExW(0, u"PowerTestWindow", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  CreateWindowExW(0, u"PowerTestWindow", u"", WS_CHILD, 0, 0, 5, 5, main, nullptr, nullptr, nullptr);

  ASSERT_TRUE(ui::startPowerEvents(injector.address()));
  ASSERT_TRUE(uikit::runLoopUntil([] { return ui::sleepDelayInhibitorHeld(); }));
  EXPECT_EQ(injector.heldInhibitors("delay"), 1);

  g_events.clear();
  injector.suspend();
  ASSERT_TRUE(uikit::runLoopUntil([] { return g_events.size() == 2; }));
  // Both top-level windows (not the child), each while the machine was still held.
  EXPECT_EQ(g_events, (std::vector<WPARAM>{PBT_APMSUSPEND, PBT_APMSUSPEND}));
  EXPECT_EQ(g_delayHeldAtSuspend, 1);
  // Released once they returned.
  EXPECT_TRUE(uikit::runLoopUntil([&] { return injector.heldInhibitors("delay") == 0; }));
  EXPECT_FALSE(ui::sleepDelayInhibitorHeld());

  g_events.clear();
  injector.resume();
  ASSERT_TRUE(uikit::runLoopUntil([] { return g_events.size() == 4; }));
  EXPECT_EQ(g_events, (std::vector<WPARAM>{PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND,
                                           PBT_APMRESUMESUSPEND}));
  // Held again for the next suspend.
  EXPECT_TRUE(uikit::runLoopUntil([] { return ui::sleepDelayInhibitorHeld(); }));
  EXPECT_EQ(injector.heldInhibitors("delay"), 1);

  // The execution state: required holds an idle block inhibitor, ES_CONTINUOUS alone drops it.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
  EXPECT_TRUE(uikit::runLoopUntil([] { return ui::idleInhibitorHeld(); }));
  EXPECT_EQ(injector.heldInhibitors("block"), 1);
  SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
  EXPECT_EQ(injector.inhibitorsTaken("block"), 1);  // held already: not taken twice
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
  EXPECT_FALSE(ui::idleInhibitorHeld());
  EXPECT_TRUE(uikit::runLoopUntil([&] { return injector.heldInhibitors("block") == 0; }));

  ui::stopPowerEvents();
  DestroyWindow(main);
  DestroyWindow(menu);
  UnregisterClassW(u"PowerTestWindow", nullptr);
  g_injector = nullptr;
}

// A logind that does not answer holds no call up: the start and each execution state return at
// once, one request per lock is out at a time, and the locks are taken when the answers come. A
// lock let go while its request was out is let go again as soon as it is handed out.
TEST(Power, AHungLogindHoldsNoCallAndItsLateLocksAreTakenOrLetGo) {
  uikit::PowerInjector injector;
  ASSERT_TRUE(injector.ready()) << injector.error();
  injector.holdLogindAnswers(true);
  ASSERT_TRUE(ui::startPowerEvents(injector.address()));
  const EXECUTION_STATE awake = ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED;
  for (int tick = 0; tick < 4; ++tick) SetThreadExecutionState(awake);
  EXPECT_FALSE(ui::sleepDelayInhibitorHeld());
  EXPECT_FALSE(ui::idleInhibitorHeld());
  SetThreadExecutionState(ES_CONTINUOUS);
  injector.holdLogindAnswers(false);
  ASSERT_TRUE(uikit::runLoopUntil([&] {
    return ui::sleepDelayInhibitorHeld() && injector.inhibitorsTaken("block") == 1 &&
           injector.heldInhibitors("block") == 0;
  }));
  EXPECT_FALSE(ui::idleInhibitorHeld());
  EXPECT_EQ(injector.inhibitRequests(), 2);
  SetThreadExecutionState(awake);
  EXPECT_TRUE(uikit::runLoopUntil([] { return ui::idleInhibitorHeld(); }));
  EXPECT_EQ(injector.heldInhibitors("block"), 1);
  SetThreadExecutionState(ES_CONTINUOUS);
  ui::stopPowerEvents();
}

// A block lock logind refuses is told once and not asked for again while the same lock is wanted
// (the viewer wants it at each tick): only a change of the wanted lock asks again.
TEST(Power, ARefusedBlockLockIsAskedForAgainOnlyWhenTheWantedLockChanges) {
  uikit::PowerInjector injector;
  ASSERT_TRUE(injector.ready()) << injector.error();
  injector.refuseBlockLocks(true);
  int told = 0;
  logind::Manager manager(logind::connect(injector.address(), QStringLiteral("refused-block-test")),
                          logind::Texts{QStringLiteral("test"), QStringLiteral("delay"), QStringLiteral("block"),
                                        QStringLiteral("unheld")},
                          nullptr, [&](const QString&) { ++told; });
  manager.setBlockInhibitor(QStringLiteral("idle"));
  ASSERT_TRUE(uikit::runLoopUntil([&] { return told == 1; }));
  for (int tick = 0; tick < 3; ++tick) manager.setBlockInhibitor(QStringLiteral("idle"));
  // Another what is asked for; logind answers in order, so a request sent before it has reached it.
  injector.refuseBlockLocks(false);
  manager.setBlockInhibitor(QStringLiteral("sleep:idle"));
  ASSERT_TRUE(uikit::runLoopUntil([&] { return manager.blockHeld(); }));
  EXPECT_EQ(injector.inhibitRequests(), 2);
  // Let go and wanted again: asked again, and a refusal is told again.
  injector.refuseBlockLocks(true);
  manager.setBlockInhibitor(QString());
  manager.setBlockInhibitor(QStringLiteral("idle"));
  ASSERT_TRUE(uikit::runLoopUntil([&] { return told == 2; }));
  EXPECT_EQ(injector.inhibitRequests(), 3);
  EXPECT_FALSE(manager.blockHeld());
  QDBusConnection::disconnectFromBus(QStringLiteral("refused-block-test"));
}

TEST(Power, WithoutLogindPowerEventsDoNotStartAndTheExecutionStateIsStillKept) {
  EXPECT_FALSE(ui::startPowerEvents("unix:path=/nonexistent/bus"));
  SetThreadExecutionState(ES_CONTINUOUS);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

TEST(Power, ScreenSaverQueriesFailWithoutAScreenSaver) {
  uikit::PowerInjector bus;  // a bus without org.freedesktop.ScreenSaver
  ASSERT_TRUE(bus.ready()) << bus.error();
  ui::useScreenSaverBus(bus.address());
  BOOL active = TRUE, running = TRUE;
  UINT timeout = 0;
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0));
  EXPECT_TRUE(SystemParametersInfoW(SPI_SETSCREENSAVETIMEOUT, 0, nullptr, 0));
  ui::useScreenSaverBus({});
}

// A saver that owns its name but does not answer holds no query up: the queries answer "cannot
// tell" at once with one question out, and the answer is used once it comes. One not answered
// within its bound is asked again, not taken as absent.
TEST(Power, AHungScreenSaverHoldsNoQueryAndOneTooSlowIsAskedAgain) {
  uikit::PowerInjector bus;
  ASSERT_TRUE(bus.ready()) << bus.error();
  ui::useScreenSaverBus(bus.address());
  ASSERT_TRUE(bus.holdScreenSaverAnswers(true, true));
  BOOL running = FALSE;
  for (int query = 0; query < 4; ++query)
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0)) << "no answer yet";
  // The question's bound passes unanswered: the next query asks again.
  ASSERT_TRUE(uikit::runLoopUntil([&] {
    SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    return bus.screenSaverQueries() == 2;
  }));
  bus.holdScreenSaverAnswers(false);
  ASSERT_TRUE(uikit::runLoopUntil([&] { return SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0); }));
  EXPECT_EQ(running, TRUE);
  EXPECT_EQ(bus.screenSaverQueries(), 2);
  ui::useScreenSaverBus({});
}

// A saver that starts after the first query is found; from then on the queries answer from its
// ActiveChanged signal, without asking it again.
TEST(Power, ScreenSaverQueriesFollowTheSaversSignalWithoutAskingItAgain) {
  uikit::PowerInjector bus;
  ASSERT_TRUE(bus.ready()) << bus.error();
  ui::useScreenSaverBus(bus.address());
  BOOL running = TRUE;
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  ASSERT_TRUE(bus.setScreenSaverRunning(false));
  const int asked = bus.screenSaverQueries();
  EXPECT_EQ(asked, 1);
  BOOL active = FALSE;
  UINT timeout = 0;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0));
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  }
  EXPECT_EQ(active, TRUE);
  EXPECT_EQ(running, FALSE);
  ASSERT_TRUE(bus.setScreenSaverRunning(true));
  ASSERT_TRUE(bus.setScreenSaverRunning(false));
  ASSERT_TRUE(bus.setScreenSaverRunning(true));
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_EQ(running, TRUE);
  EXPECT_EQ(bus.screenSaverQueries(), asked);
  ui::useScreenSaverBus({});
}

}  // namespace
