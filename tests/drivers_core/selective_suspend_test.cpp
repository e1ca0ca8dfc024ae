// Selective suspend as the device lives it, on a bridge whose EEPROM enables it: armed when the bus
// reports the device's capabilities, disarmed by a filter's creation and re-armed by its work item
// once that wait is over (the last of overlapping ones only), re-armed half a second after a pin
// stops, disarmed by an ACQUIRE, and re-armed on the way back to full power. What the driver does
// is read from its traces on the virtual clock. (The host answers the driver's own device power
// requests without calling its SetPower, so the device never reads as powered down here.)
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "platform/kernel/debug.h"
#include "tests/drivers_core/driver_host_fixture.h"

namespace {

constexpr std::string_view kArmed = "SelectiveSuspend IRP is allocated!!";
constexpr std::string_view kDisarmed = "enter USB_DisableSelectiveSuspend";

class SelectiveSuspendTest : public drivers_test::DriverHostTest {
 protected:
  void beforePlug() override {
    sim::BridgeModel::ConfigurationBlock block;
    block.selectiveSuspend = selectiveSuspend();
    model_.setConfiguration(block);
    void* module = dlopen(testkit::builtPath(DRIVERS_TEST_DRIVER).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    debugMsg_ = static_cast<BYTE*>(dlsym(module, "g_bDebugMsg"));
    dlclose(module);
    ASSERT_NE(debugMsg_, nullptr);
    *debugMsg_ = 1;
    capture_ = std::make_unique<kernel::DebugCapture>();
  }
  void TearDown() override {
    if (debugMsg_ != nullptr) *debugMsg_ = 0;
    capture_.reset();
    DriverHostTest::TearDown();
  }
  virtual BYTE selectiveSuspend() const { return 1; }
  bool traced(std::string_view text) const { return capture_->contains(text); }
  // The bus calls the idle callback on a thread of its own: gives it a moment.
  bool tracedSoon(std::string_view text) {
    for (int i = 0; i < 200 && !traced(text); ++i) sleepMs(10);
    return traced(text);
  }

  BYTE* debugMsg_ = nullptr;
  std::unique_ptr<kernel::DebugCapture> capture_;
};

TEST_F(SelectiveSuspendTest, TheCapabilitiesArmItAndTheIdleDeviceGoesToSleep) {
  EXPECT_TRUE(traced(kArmed));
  // The bus finds the device idle: with no tuner on, the driver asks for its low-power state.
  EXPECT_TRUE(tracedSoon("SelectiveSuspendCallback:: PowerDeviceD"));
  EXPECT_TRUE(tracedSoon("enter SendDeviceSetPowerComplete"));
}

TEST_F(SelectiveSuspendTest, FilterCreationsWakeTheDeviceAndOnlyTheLastWorkItemReArms) {
  capture_->clear();
  const drivers_test::FilterPins a = open(0);
  const drivers_test::FilterPins b = open(1);
  sleepMs(1000);
  EXPECT_TRUE(traced(kDisarmed));
  EXPECT_FALSE(traced(kArmed));
  // The first item waits 5.3 s and finds the second under way; the second waits 5.6 s.
  sleepMs(4450);
  EXPECT_TRUE(traced("DL_SelectiveSuspend Skip"));
  EXPECT_FALSE(traced(kArmed));
  sleepMs(300);
  EXPECT_TRUE(traced("pdc->SSWorkflag = 1"));
  EXPECT_TRUE(traced(kArmed));
  closeAll(b);
  closeAll(a);
}

TEST_F(SelectiveSuspendTest, AcquireWakesTheSleepingDeviceAndAStoppedPinReArmsHalfASecondLater) {
  const drivers_test::FilterPins f = open(0);
  sleepMs(6000);  // the filter's work item has re-armed: the device sleeps again
  ASSERT_TRUE(tracedSoon("enter SendDeviceSetPowerComplete"));
  capture_->clear();
  ASSERT_EQ(goTo(f, KSSTATE_ACQUIRE), STATUS_SUCCESS);
  // Armed, so the state change disarms it before the tuner is powered.
  EXPECT_TRUE(traced(kDisarmed));
  EXPECT_TRUE(chips_[0].tuned().powered) << "the tuner is on once the device is";
  capture_->clear();
  ASSERT_EQ(setState(f.transport, KSSTATE_STOP), STATUS_SUCCESS);
  ASSERT_EQ(setState(f.antenna, KSSTATE_STOP), STATUS_SUCCESS);
  sleepMs(400);
  EXPECT_FALSE(traced(kArmed));
  sleepMs(200);
  EXPECT_TRUE(traced(kArmed));
  closeAll(f);
}

TEST_F(SelectiveSuspendTest, TheWayBackToFullPowerReArmsIt) {
  ASSERT_EQ(host_->suspend(deviceId_, PowerDeviceD1), STATUS_SUCCESS);
  capture_->clear();
  ASSERT_EQ(host_->resume(deviceId_), STATUS_SUCCESS);
  EXPECT_TRUE(traced("setpower: DL_SelectiveSuspend from < PowerDeviceD2"));
  EXPECT_TRUE(traced(kArmed));
}

class WithoutSelectiveSuspend : public SelectiveSuspendTest {
 protected:
  BYTE selectiveSuspend() const override { return 0; }
};

TEST_F(WithoutSelectiveSuspend, NothingArmsItWhenTheEepromSaysNo) {
  const drivers_test::FilterPins f = open(0);
  ASSERT_EQ(goTo(f, KSSTATE_ACQUIRE), STATUS_SUCCESS);
  ASSERT_EQ(setState(f.transport, KSSTATE_STOP), STATUS_SUCCESS);
  ASSERT_EQ(setState(f.antenna, KSSTATE_STOP), STATUS_SUCCESS);
  sleepMs(6000);
  EXPECT_FALSE(traced("enter USB_EnableSelectiveSuspend"));
  closeAll(f);
}

}  // namespace
