// The switchable single-tuner board layer linked directly, driving its board model through a
// device context on the model's USB face, on a virtual clock: results of every operation, the
// power sequence on the GPIO lines, tune to lock in virtual time on both standards, codes 7 and 8.
// The core here is built without the HMTR7341 variant, so its bridge commands name the TC90522's
// bus 2: the model's chips answer there.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "drivers/boards/common/multituner.h"
#include "drivers/boards/two_plus_two/switchable.h"
#include "drivers/frontends/tc90522/tc90522.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/thread.h"
#include "platform/usb/bus.h"
#include "platform/win32/clock.h"
#include "sim/boards/switchable/switchable_board.h"

namespace switchable_test {
namespace {

constexpr ULONG kUhf27Hz = 557'143'000;
constexpr ULONG kBs1Hz = 1'049'480'000;

sim::broadcast::Catalogue testCatalogue() {
  using sim::broadcast::Network;
  sim::broadcast::Catalogue catalogue;
  catalogue.add({std::uint64_t{kUhf27Hz}, 6'000'000, 0x7FE0, Network::IsdbT, "uhf27.ts"});
  catalogue.add({11'727'480'000, 34'500'000, 0x4011, Network::IsdbS, "bs1_4011.ts"});
  return catalogue;
}

struct GpioEvent {
  int line;
  bool level;
  std::int64_t ms;
  bool operator==(const GpioEvent&) const = default;
};

class Board : public ::testing::Test {
 protected:
  Board() : bus_(board_.device()), pdc_(std::make_unique<DeviceContext>()) {
    clock_.setAutoAdvance(true);
    sim::Tc90522Scenario s;
    s.cn = 160000;
    board_.demod().setScenario(sim::SwitchableBoard::kOfdmHalf, s);
    s.cn = 12000;
    board_.demod().setScenario(sim::SwitchableBoard::kPskHalf, s);
    pdc_->NextDeviceObject = bus_.physicalDeviceObject();
    pdc_->PhysicalDeviceObject = bus_.physicalDeviceObject();
    Endeavour& e = pdc_->endeavour;
    e.userData = pdc_.get();
    e.busType = IT9300_BUS_USB;
    e.maxCommandLength = IT9300_MAX_COMMAND_LENGTH;
    e.chipCount = 1;
    e.gator[0].existed = 1;
    e.gator[0].i2cAddress = IT9300_CHIP0_I2C_ADDRESS;
    pdc_->commandTimeout = 5;
    startStatus_ = USBC_StartDevice(pdc_.get());
  }
  ~Board() override {
    board_.detach();
    kernel::waitForKernelThreads();
  }
  void SetUp() override {
    ASSERT_EQ(startStatus_, STATUS_SUCCESS);
    Switchable_reset();
    observer_ = board_.bridge().addGpioObserver([this](int chip, int line, bool level) {
      if (chip == 0 && (line == 2 || line == 3)) gpio_.push_back({line, level, nowMs()});
    });
    d_.endeavour = &pdc_->endeavour;
    ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&config_, &pdc_->endeavour), 1u);
    ASSERT_EQ(MultiTuner_TunerInitialization(0, &d_), 1u);
    gpio_.clear();
  }
  void TearDown() override {
    board_.bridge().removeGpioObserver(observer_);
    Switchable_reset();
    TC90522_SelectHalves(nullptr);
  }

  std::int64_t nowMs() { return clock_.monotonic() / win32::kTicksPerMs; }
  ULONG tune(ULONG hz) {
    const MultiTunerTuneParameter p{hz, 6000, 0};
    return MultiTuner_TunerSetFrequency(0, &p, &d_);
  }
  ULONG value(ULONG code) {
    ULONG v = 0xDEAD;
    EXPECT_EQ(MultiTuner_GetTunerPrivateIOValue(0, code, &v, &d_), 1u);
    return v;
  }
  ULONG locked() {
    ULONG lock = 7;
    EXPECT_EQ(MultiTuner_TunerCheckLockStatus(0, &lock, &d_), 1u);
    return lock;
  }
  std::vector<GpioEvent> takeGpio() {
    std::vector<GpioEvent> out = gpio_;
    gpio_.clear();
    return out;
  }

  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  sim::OnAir onAir_{testCatalogue()};
  sim::SwitchableBoard board_{&onAir_, 2};
  usb::UsbBusDevice bus_;
  std::unique_ptr<DeviceContext> pdc_;
  NTSTATUS startStatus_ = STATUS_UNSUCCESSFUL;
  MultiTunerBoardConfig config_{};
  Demodulator d_{};
  std::vector<GpioEvent> gpio_;
  int observer_ = -1;
};

TEST_F(Board, RegistrationGivesOneTunerPerDeviceAndANinthIsRefused) {
  const TsSourceConfig& s = config_.tsSourceConfig[0][0];
  EXPECT_EQ(s.existed, 1);
  EXPECT_EQ(s.TunerDeviceID, 0);
  EXPECT_EQ(s.Chip_Type, CHIP_FOR_ISDBT);
  EXPECT_EQ(s.i2cAddress, 0x20);
  EXPECT_EQ(s.i2cBus, 3);
  EXPECT_EQ(s.tsPort, 0u);
  EXPECT_EQ(config_.tsSourceConfig[0][1].existed, 0);
  MultiTunerBoardConfig others[8]{};
  for (int n = 0; n < 7; ++n) ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&others[n], nullptr), 1u);
  EXPECT_EQ(others[0].tsSourceConfig[0][0].TunerDeviceID, 1);
  EXPECT_EQ(MultiTuner_GetTotalTunersInfo(&others[7], nullptr), 0u);
  EXPECT_EQ(others[7].tsSourceConfig[0][0].existed, 0);  // left as it was
  EXPECT_EQ(MultiTuner_TunerInitialization(8, &d_), 0u);
  EXPECT_EQ(value(130), 11u);
}

TEST_F(Board, NotReadyEverythingWritesZeroAndATuneIsAFailure) {
  ULONG lock = 7;
  BYTE strength = 7, quality = 7;
  EXPECT_EQ(tune(kUhf27Hz), 0u);
  ASSERT_EQ(MultiTuner_TunerCheckLockStatus(0, &lock, &d_), 1u);
  ASSERT_EQ(MultiTuner_TunerGetStrength(0, &strength, &d_), 1u);
  ASSERT_EQ(MultiTuner_TunerGetQuality(0, &quality, &d_), 1u);
  EXPECT_EQ(lock, 0u);
  EXPECT_EQ(strength, 0);
  EXPECT_EQ(quality, 0);
  EXPECT_EQ(MultiTuner_TunerCheckLockStatus(3, &lock, &d_), 0u);  // unregistered
  ULONG good = 9;
  ASSERT_EQ(MultiTuner_LNBPowerShortDetect(0, &good, &d_), 1u);
  EXPECT_EQ(good, 0u);
  EXPECT_EQ(MultiTuner_LNBPowerControl(0, 1, &d_), 1u);
}

TEST_F(Board, PowerOnTunesToLockOnBothStandardsAndCodesSevenAndEightSwitch) {
  std::int64_t t = nowMs();
  ASSERT_EQ(MultiTuner_TunerPowerSaving(0, 1, &d_), 1u);
  RecordProperty("first_power_on_ms", std::to_string(nowMs() - t));
  EXPECT_EQ(takeGpio(), (std::vector<GpioEvent>{{3, false, t}, {2, false, t + 100}, {2, true, t + 110}}));
  EXPECT_EQ(value(129), 1u);

  t = nowMs();
  ASSERT_EQ(tune(kUhf27Hz), 1u);
  RecordProperty("isdbt_tune_to_lock_ms", std::to_string(nowMs() - t));
  EXPECT_GE(nowMs() - t, 250);
  EXPECT_LT(nowMs() - t, 600);  // no 350 ms after the search
  EXPECT_EQ(locked(), 1u);
  BYTE strength = 0, quality = 0;
  ASSERT_EQ(MultiTuner_TunerGetStrength(0, &strength, &d_), 1u);
  ASSERT_EQ(MultiTuner_TunerGetQuality(0, &quality, &d_), 1u);
  EXPECT_EQ(strength, 16);
  EXPECT_EQ(quality, 49);
  EXPECT_EQ(board_.portTuning().tsid, 0x7FE0);
  // TSID while in ISDB-T: nothing stored.
  EXPECT_EQ(MultiTuner_TunerSetTSID(0, 0x4011, &d_), 0u);
  EXPECT_EQ(Switchable_storedTsid(0), 0);
  EXPECT_EQ(MultiTuner_SetoneSeg(0, 1, &d_), 1u);
  EXPECT_EQ(board_.demod().reg(0, 0x72), 0x6C);

  ASSERT_EQ(MultiTuner_TunerPrivateIOControl(0, TunerPrivate_SwitchToIsdbS, &d_), 1u);
  EXPECT_EQ(value(130), 14u);
  t = nowMs();
  ASSERT_EQ(tune(kBs1Hz), 1u);
  RecordProperty("isdbs_tune_to_lock_ms", std::to_string(nowMs() - t));
  EXPECT_GE(nowMs() - t, 260);
  ASSERT_EQ(MultiTuner_TunerSetTSID(0, 0x4011, &d_), 1u);
  EXPECT_EQ(locked(), 1u);
  ASSERT_EQ(MultiTuner_TunerGetStrength(0, &strength, &d_), 1u);
  EXPECT_EQ(strength, 15);
  EXPECT_EQ(board_.portTuning().tsid, 0x4011);
  EXPECT_EQ(MultiTuner_SetoneSeg(0, 1, &d_), 0u);

  // Code 7 retunes at BS1's frequency, out of the R850's range; code 8 back at it, with the TSID.
  ASSERT_EQ(MultiTuner_TunerPrivateIOControl(0, TunerPrivate_SwitchToIsdbT, &d_), 1u);
  EXPECT_EQ(value(130), 11u);
  EXPECT_EQ(locked(), 0u);
  ASSERT_EQ(MultiTuner_TunerPrivateIOControl(0, TunerPrivate_SwitchToIsdbS, &d_), 1u);
  EXPECT_EQ(locked(), 1u);
  EXPECT_EQ(board_.portTuning().tsid, 0x4011);

  // A failed tune is a failure: the RT710 NAKs.
  board_.rt710().setNak(true);
  EXPECT_EQ(tune(kBs1Hz), 0u);
  board_.rt710().setNak(false);

  // Power off: line 3 high for 100 ms, the backend forgotten; the next power-on sets the chips up.
  t = nowMs();
  ASSERT_EQ(MultiTuner_TunerPowerSaving(0, 0, &d_), 1u);
  EXPECT_EQ(nowMs() - t, 100);
  EXPECT_EQ(value(129), 0u);
  EXPECT_EQ(tune(kBs1Hz), 0u);
  ASSERT_EQ(MultiTuner_TunerPowerSaving(0, 1, &d_), 1u);
  ASSERT_EQ(tune(kBs1Hz), 1u);
  ASSERT_EQ(MultiTuner_TunerSetTSID(0, 0x4011, &d_), 1u);
  EXPECT_EQ(locked(), 1u);
}

TEST_F(Board, InitialisationAtFullPowerSwitchesTheBackendOffAndForgetsIt) {
  ASSERT_EQ(MultiTuner_TunerPowerSaving(0, 1, &d_), 1u);
  ASSERT_EQ(tune(kUhf27Hz), 1u);
  ASSERT_EQ(MultiTuner_TunerInitialization(0, &d_), 1u);
  EXPECT_EQ(board_.bridge().gpioDriven(0, 3), std::optional<bool>(true));
  EXPECT_EQ(value(129), 0u);
  ASSERT_EQ(MultiTuner_TunerPowerSaving(0, 1, &d_), 1u);
  ASSERT_EQ(tune(kUhf27Hz), 1u);
  EXPECT_EQ(locked(), 1u);
  // Un-initialising the last tuner hands power back to the driver.
  ASSERT_EQ(MultiTuner_TunerPrivateIOControl(0, TunerPrivate_UserPowerControl, &d_), 1u);
  EXPECT_EQ(value(128), 0u);
  ASSERT_EQ(MultiTuner_TunerUnInitialization(0, &d_), 1u);
  EXPECT_EQ(value(128), 1u);
  EXPECT_EQ(value(129), 0u);
}

}  // namespace
}  // namespace switchable_test
