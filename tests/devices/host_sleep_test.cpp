// The host through a system suspend: logind's sleep notices (python3-dbusmock's logind on a private
// bus) reach the host's devices while a program streams from one, on the virtual clock.
#include "platform/devices/host_power.h"

#include <chrono>
#include <thread>

#include "tests/devices/startup_kit.h"
#include "tests/ui_kit/power_injector.h"

namespace devicestest {
namespace {

class HostSleep : public DevicesStartup {
 protected:
  // Lets the clock move (the drivers' power steps wait on it) until `count` notices are handled.
  bool awaitHandled(devices::SleepWatch& watch, int count) {
    // The notice comes over the bus in real time, the clock held still meanwhile.
    if (!watch.awaitNoticesReceived(count, 60000)) return false;
    return awaitHandledOnTheClock(watch, count);
  }
  // As awaitHandled, the clock moving from the start.
  bool awaitHandledOnTheClock(devices::SleepWatch& watch, int count) {
    // The handling runs on the virtual clock, but the notice reaches its threads over the bus in
    // real time: while that is under way the clock may run far ahead, so the wait gives up only
    // once both clocks are past their bounds.
    const std::int64_t bound = virtualMs() + 600000;
    const auto realBound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (watch.noticesHandled() < count && (virtualMs() < bound || std::chrono::steady_clock::now() < realBound))
      sleepMs(1);
    return watch.noticesHandled() >= count;
  }
  std::vector<std::pair<std::string, std::string>> delayCalls(uikit::PowerInjector& logind) {
    std::vector<std::pair<std::string, std::string>> calls;
    for (const auto& call : logind.inhibitCalls())
      if (call.second == "delay") calls.push_back(call);
    return calls;
  }
  // The `count` tuners of the devices `line` names listed, the first streaming UHF 27, and the host
  // following `logind` with its delay lock held.
  void streamWatched(uikit::PowerInjector& logind, const char* line, std::size_t count,
                     const devices::HostLimits& limits = {}) {
    ASSERT_TRUE(logind.ready()) << logind.error();
    setenv(devices::kDevicesVariable, line, 1);
    tuners_ = listTuners();
    ASSERT_EQ(tuners_.size(), count);
    runGraph(tuners_[0]);
    ASSERT_FALSE(HasFatalFailure());
    expectStreamsUhf27();
    ASSERT_FALSE(HasFatalFailure());
    watch_ = devices::SleepWatch::start(logind.address(), limits);
    ASSERT_TRUE(watch_);
    ASSERT_TRUE(watch_->awaitDelayHeld(60000));
  }
  void TearDown() override {
    watch_.reset();
    tuners_.clear();
    DevicesStartup::TearDown();
  }
  std::vector<Listed> tuners_;
  std::unique_ptr<devices::SleepWatch> watch_;
};

// A's program keeps its graph running through the sleep, B is idle. At resume A, whose tuners come
// back off, is pulled out and started again: its program gets the device's end event, never a
// silent hang, and a graph built afresh streams. B simply powers up, its device kept.
TEST_F(HostSleep, DevicesArePoweredDownForTheSleepAndOneStreamingThroughItIsStartedAgain) {
  const RuntimeFolder runtime(config_ / "run");
  uikit::PowerInjector logind(uikit::PowerInjector::Logind::Dbusmock);
  streamWatched(logind, "simulated sms3230 serial=A1; simulated sms3230 serial=B2", 2);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<Listed>& tuners = tuners_;
  std::unique_ptr<devices::SleepWatch>& watch = watch_;
  // The host holds the delay lock while the device streams.
  EXPECT_EQ(delayCalls(logind), (std::vector<std::pair<std::string, std::string>>{{"sleep", "delay"}}));

  logind.suspend();
  ASSERT_TRUE(awaitHandled(*watch, 1));
  // Both devices went down through their drivers, A once its program's time to stop had passed:
  // the bridges are back in ROM, the receivers off; only then was the lock let go.
  for (const char* serial : {"A1", "B2"}) {
    ASSERT_TRUE(sms3230(serial)) << serial;
    EXPECT_FALSE(sms3230(serial)->bridge().running(0)) << serial;
    EXPECT_FALSE(sms3230(serial)->receiver().running()) << serial;
  }
  EXPECT_FALSE(watch->delayHeld()) << "the machine may sleep once the devices are down";
  const sim::Sms3230Board* a = sms3230("A1");
  const sim::Sms3230Board* b = sms3230("B2");

  logind.resume();
  // The lock for the next sleep is taken before the devices' work, which waits for the clock that
  // stands still meanwhile: a sleep asked for while they come back waits for them.
  ASSERT_TRUE(watch->awaitNoticesReceived(2, 60000));
  EXPECT_TRUE(watch->awaitDelayHeld(30000)) << "no delay lock while the devices come back";
  EXPECT_EQ(watch->noticesHandled(), 1);
  ASSERT_TRUE(awaitHandled(*watch, 2));
  expectErrorEvent();
  ASSERT_FALSE(HasFatalFailure());
  // A runs on a board afresh, B on its own, powered up.
  for (const char* serial : {"A1", "B2"}) {
    ASSERT_TRUE(sms3230(serial)) << serial;
    EXPECT_TRUE(sms3230(serial)->bridge().running(0)) << serial;
    EXPECT_TRUE(sms3230(serial)->receiver().running()) << serial;
  }
  EXPECT_NE(sms3230("A1"), a);
  EXPECT_EQ(sms3230("B2"), b);
  const std::string log = runtime.log();
  EXPECT_NE(log.find("device A1 (sms3230) is started again after the sleep"), std::string::npos) << log;
  EXPECT_NE(log.find("device B2 (sms3230) powered up after the sleep"), std::string::npos) << log;
  // Both listed under their own paths; the program builds its graph again, as the viewer does at
  // a resume, and the stream goes on, on its channel.
  releaseGraph();
  const std::vector<Listed> after = listTuners();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].path, tuners[0].path);
  EXPECT_EQ(after[1].path, tuners[1].path);
  runGraph(after[0]);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();
  EXPECT_TRUE(sms3230("A1")->receiver().locked());
  // A new delay lock is taken for the next sleep.
  EXPECT_TRUE(watch->awaitDelayHeld(60000));
  EXPECT_EQ(delayCalls(logind).size(), 2u);
  watch.reset();
  releaseGraph();
}

// A program that stops its graph at the notice, as the viewer does (ending its recording), stops
// at once: the device is powered down only after its pins have stopped, and the lock is let go
// only after that.
TEST_F(HostSleep, AProgramThatStopsAtTheNoticeStopsBeforeTheDeviceGoesDown) {
  const RuntimeFolder runtime(config_ / "run");
  uikit::PowerInjector logind(uikit::PowerInjector::Logind::Dbusmock);
  streamWatched(logind, "simulated sms3230 serial=A1", 1);
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<devices::SleepWatch>& watch = watch_;

  logind.suspend();
  // The clock stands still while the test waits for the notice in real time: the host cannot have
  // given up waiting for the program.
  ASSERT_TRUE(watch->awaitNoticesReceived(1, 60000));
  const std::int64_t from = virtualMs();
  ASSERT_EQ(query<IMediaControl>(graph_.get(), IID_IMediaControl)->Stop(), S_OK);
  EXPECT_LT(virtualMs() - from, 2000) << "the program's stop waited for the device";
  EXPECT_TRUE(sms3230("A1")->bridge().running(0)) << "the device went down before the program stopped";
  EXPECT_TRUE(watch->delayHeld());

  ASSERT_TRUE(awaitHandled(*watch, 1));
  EXPECT_FALSE(sms3230("A1")->bridge().running(0));
  EXPECT_FALSE(sms3230("A1")->receiver().running());
  EXPECT_FALSE(watch->delayHeld());
  const std::string log = runtime.log();
  const std::size_t stopped = log.find("sleep: the programs stopped their streams");
  const std::size_t down = log.find("powered down for the sleep");
  ASSERT_NE(stopped, std::string::npos) << log;
  ASSERT_NE(down, std::string::npos) << log;
  EXPECT_LT(stopped, down) << log;

  logind.resume();
  ASSERT_TRUE(awaitHandled(*watch, 2));
  watch.reset();
  releaseGraph();
}

// A program that stops its graph only after its time to stop has passed (its device is down under
// it) has its stop answered at once, not at the resume; its device is then simply powered up.
TEST_F(HostSleep, AProgramStoppingAfterItsTimeIsAnsweredAtOnceAndItsDeviceIsPoweredUpAtTheResume) {
  const RuntimeFolder runtime(config_ / "run");
  uikit::PowerInjector logind(uikit::PowerInjector::Logind::Dbusmock);
  streamWatched(logind, "simulated sms3230 serial=A1", 1);
  ASSERT_FALSE(HasFatalFailure());
  logind.suspend();
  ASSERT_TRUE(awaitHandled(*watch_, 1));
  ASSERT_FALSE(sms3230("A1")->bridge().running(0));
  const std::int64_t from = virtualMs();
  ASSERT_EQ(query<IMediaControl>(graph_.get(), IID_IMediaControl)->Stop(), S_OK);
  EXPECT_LT(virtualMs() - from, 2000) << "the program's stop waited for the device to power up";
  EXPECT_EQ(watch_->noticesHandled(), 1);

  logind.resume();
  ASSERT_TRUE(awaitHandled(*watch_, 2));
  EXPECT_TRUE(sms3230("A1")->bridge().running(0));
  const std::string log = runtime.log();
  EXPECT_NE(log.find("device A1 (sms3230) powered up after the sleep"), std::string::npos) << log;
  EXPECT_EQ(log.find("started again"), std::string::npos) << log;
}

// The programs' time to stop at a sleep notice is the host's bound: a program that has not stopped
// by then has its device powered down under it once that time has passed.
TEST_F(HostSleep, TheProgramsTimeToStopIsTheHostsBound) {
  const RuntimeFolder runtime(config_ / "run");
  uikit::PowerInjector logind(uikit::PowerInjector::Logind::Dbusmock);
  devices::HostLimits limits;
  limits.programsStopMs = 700;
  streamWatched(logind, "simulated sms3230 serial=A1", 1, limits);
  ASSERT_FALSE(HasFatalFailure());
  logind.suspend();
  ASSERT_TRUE(awaitHandled(*watch_, 1));
  EXPECT_FALSE(sms3230("A1")->bridge().running(0));
  const std::string log = runtime.log();
  EXPECT_NE(log.find("sleep: 1 devices stream; their programs have 0.7 s to stop them"), std::string::npos) << log;
  ASSERT_EQ(query<IMediaControl>(graph_.get(), IID_IMediaControl)->Stop(), S_OK);
  logind.resume();
  ASSERT_TRUE(awaitHandled(*watch_, 2));
  EXPECT_TRUE(sms3230("A1")->bridge().running(0));
}

// Counts the lines of `log` that hold `text`.
std::size_t linesWith(const std::string& log, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

// Ten quick suspends: the notices that come while the devices go down for the first are coalesced,
// so the devices go down once and are powered up once, after the last resume, rather than going
// through each cycle in turn; the delay lock is held again at the end.
TEST_F(HostSleep, QuickCyclesCostOnePowerDownAndOnePowerUp) {
  const RuntimeFolder runtime(config_ / "run");
  uikit::PowerInjector logind(uikit::PowerInjector::Logind::Dbusmock);
  streamWatched(logind, "simulated sms3230 serial=A1; simulated sms3230 serial=B2", 2);
  ASSERT_FALSE(HasFatalFailure());
  logind.suspend();
  // The power-down has begun: the host gives A1's program its time to stop, on the clock that
  // stands still while the test waits in real time.
  const auto realBound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (runtime.log().find("1 devices stream; their programs have") == std::string::npos &&
         std::chrono::steady_clock::now() < realBound)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(runtime.log().find("1 devices stream; their programs have"), std::string::npos) << runtime.log();
  logind.resume();
  for (int cycle = 1; cycle < 10; ++cycle) {
    logind.suspend();
    logind.resume();
  }
  // The host hears them while the devices go down.
  EXPECT_TRUE(watch_->awaitNoticesReceived(20, 60000)) << "the notices waited for the power-down under way";
  // The program stops its graph, as the viewer does at the notice.
  ASSERT_EQ(query<IMediaControl>(graph_.get(), IID_IMediaControl)->Stop(), S_OK);
  ASSERT_TRUE(awaitHandledOnTheClock(*watch_, 20));
  const std::string log = runtime.log();
  for (const char* serial : {"A1", "B2"}) {
    const std::string name = std::string("device ") + serial + " (sms3230) ";
    EXPECT_EQ(linesWith(log, name + "powered down for the sleep"), 1u) << log;
    EXPECT_EQ(linesWith(log, name + "powered up after the sleep"), 1u) << log;
    ASSERT_TRUE(sms3230(serial)) << serial;
    EXPECT_TRUE(sms3230(serial)->bridge().running(0)) << serial;
    EXPECT_TRUE(sms3230(serial)->receiver().running()) << serial;
  }
  // The up after the last resume, and the log says what the others came to.
  EXPECT_LT(log.find("devices powered down"), log.find("resume notices came while the devices were being powered down"))
      << log;
  EXPECT_NE(log.find("10 resume notices came while the devices were being powered down; only the last, a resume, "
                     "is acted on: the devices are powered up once"),
            std::string::npos)
      << log;
  EXPECT_EQ(linesWith(log, "resume: 2 devices powered up"), 1u) << log;
  EXPECT_TRUE(watch_->awaitDelayHeld(60000)) << "no delay lock for the next sleep";
  // The next sleep is handled in full.
  logind.suspend();
  ASSERT_TRUE(awaitHandled(*watch_, 21));
  EXPECT_FALSE(watch_->delayHeld());
  EXPECT_EQ(linesWith(runtime.log(), "device A1 (sms3230) powered down for the sleep"), 2u) << runtime.log();
}

// An SMS3230 board whose bridge answers every command 150 ms late (within the driver's time-outs):
// its power-up at a resume takes several times a plain one's. Registered as "slow_sms3230".
void registerSlowSms3230() {
  static const sim::BoardModelRegistration slow(
      {"slow_sms3230", sim::Sms3230Board::kVendorId, sim::Sms3230Board::kProductId, "SLOW-3230", {}, [] {
         auto board = sim::pluggedBoard<sim::Sms3230Board>();
         board->bridge()->injectReplyFault({sim::ReplyFault::Kind::kDelay, 150}, 1000000);
         return board;
       }});
}

// The devices come back side by side: one is back in its own power-up time while a slower one,
// ahead of it in the list, still powers up.
TEST_F(HostSleep, ADeviceIsBackWhileASlowerOneStillPowersUp) {
  registerSlowSms3230();
  const RuntimeFolder runtime(config_ / "run");
  uikit::PowerInjector logind(uikit::PowerInjector::Logind::Dbusmock);
  ASSERT_TRUE(logind.ready()) << logind.error();
  setenv(devices::kDevicesVariable, "simulated slow_sms3230 serial=S1; simulated sms3230 serial=A1", 1);
  tuners_ = listTuners();
  // The slow board's start may run past the listing's wait.
  const auto bothPresent = [] {
    const std::vector<devices::AttachedDevice> attached = devices::attachedDevices(false);
    return attached.size() == 2 && attached[0].present && attached[1].present;
  };
  for (const std::int64_t bound = virtualMs() + 600000; !bothPresent() && virtualMs() < bound;) sleepMs(100);
  ASSERT_TRUE(bothPresent());
  watch_ = devices::SleepWatch::start(logind.address());
  ASSERT_TRUE(watch_);
  ASSERT_TRUE(watch_->awaitDelayHeld(60000));
  logind.suspend();
  ASSERT_TRUE(awaitHandled(*watch_, 1));
  logind.resume();
  ASSERT_TRUE(awaitHandled(*watch_, 2));
  const std::string log = runtime.log();
  const std::size_t a1 = log.find("device A1 (sms3230) powered up after the sleep");
  const std::size_t s1 = log.find("device S1 (slow_sms3230) powered up after the sleep");
  ASSERT_NE(a1, std::string::npos) << log;
  ASSERT_NE(s1, std::string::npos) << log;
  EXPECT_LT(a1, s1) << "A1 waited for the slower device ahead of it\n" << log;
}

// A bus that cannot be reached (a container without D-Bus): no watch, and the host serves on.
TEST_F(HostSleep, WithoutABusTheHostServesOnWithoutFollowingSleep) {
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=A1", 1);
  const std::vector<Listed> tuners = listTuners();
  ASSERT_EQ(tuners.size(), 1u);
  const std::filesystem::path missing = config_ / "no-bus";
  EXPECT_FALSE(devices::SleepWatch::start("unix:path=" + missing.string()));
  runGraph(tuners[0]);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();
  releaseGraph();
}

}  // namespace
}  // namespace devicestest
