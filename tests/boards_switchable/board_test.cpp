// The switchable single-tuner board layer linked directly, driving its board model through a
// device context on the model's USB face, on a virtual clock: results of every operation, the
// power sequence on the GPIO lines, tune to lock in virtual time on both standards, codes 7 and 8.
// The core here is built without the HMTR7341 variant, so its bridge commands name the TC90522's
// bus 2: the model's chips answer there.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/boards/two_plus_two/switchable.h"
#include "drivers/frontends/tc90522/tc90522.h"
#include "sim/boards/switchable/switchable_board.h"
#include "tests/boards_kit/board_on_bridge.h"

namespace switchable_test {
namespace {

constexpr ULONG kUhf27Hz = 557'143'000;
constexpr ULONG kBs1Hz = 1'049'480'000;

using boardskit::GpioEvent;

// One device on bus 2, its tuner initialised; the OFDM half's C/N reads 160000, the PSK half's
// 12000.
struct Wiring : boardskit::BridgeWiring {
  using Board = sim::SwitchableBoard;
  static constexpr int kTunersInitialised = 1;
  static constexpr bool kClearGpioAfterInit = true;
  static sim::broadcast::Catalogue catalogue() {
    using sim::broadcast::Network;
    sim::broadcast::Catalogue catalogue;
    catalogue.add({std::uint64_t{kUhf27Hz}, 6'000'000, 0x7FE0, Network::IsdbT, "uhf27.ts"});
    catalogue.add({11'727'480'000, 34'500'000, 0x4011, Network::IsdbS, "bs1_4011.ts"});
    return catalogue;
  }
  static Board makeBoard(sim::OnAir* onAir) { return Board{onAir, 2}; }
  static void reset() { Switchable_reset(); }
  static void prepare(Board& board) {
    sim::Tc90522Scenario s;
    s.cn = 160000;
    board.demod().setScenario(Board::kOfdmHalf, s);
    s.cn = 12000;
    board.demod().setScenario(Board::kPskHalf, s);
  }
};

class Board : public boardskit::BoardOnBridge<Wiring> {
 protected:
  using Base = boardskit::BoardOnBridge<Wiring>;

  void TearDown() override {
    Base::TearDown();
    TC90522_SelectHalves(nullptr);
  }

  ULONG tune(ULONG hz) { return Base::tune(0, hz); }
  ULONG value(ULONG code) { return Base::value(0, code); }
  ULONG locked() { return Base::locked(0); }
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
  EXPECT_EQ(MultiTuner_TunerInitialization(8, d()), 0u);
  EXPECT_EQ(value(130), 11u);
}

TEST_F(Board, NotReadyEverythingWritesZeroAndATuneIsAFailure) {
  ULONG lock = 7;
  BYTE strength = 7, quality = 7;
  EXPECT_EQ(tune(kUhf27Hz), 0u);
  ASSERT_EQ(MultiTuner_TunerCheckLockStatus(0, &lock, d()), 1u);
  ASSERT_EQ(MultiTuner_TunerGetStrength(0, &strength, d()), 1u);
  ASSERT_EQ(MultiTuner_TunerGetQuality(0, &quality, d()), 1u);
  EXPECT_EQ(lock, 0u);
  EXPECT_EQ(strength, 0);
  EXPECT_EQ(quality, 0);
  EXPECT_EQ(MultiTuner_TunerCheckLockStatus(3, &lock, d()), 0u);  // unregistered
  ULONG good = 9;
  ASSERT_EQ(MultiTuner_LNBPowerShortDetect(0, &good, d()), 1u);
  EXPECT_EQ(good, 0u);
  EXPECT_EQ(MultiTuner_LNBPowerControl(0, 1, d()), 1u);
}

TEST_F(Board, PowerOnTunesToLockOnBothStandardsAndCodesSevenAndEightSwitch) {
  std::int64_t t = nowMs();
  ASSERT_EQ(MultiTuner_TunerPowerSaving(0, 1, d()), 1u);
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
  ASSERT_EQ(MultiTuner_TunerGetStrength(0, &strength, d()), 1u);
  ASSERT_EQ(MultiTuner_TunerGetQuality(0, &quality, d()), 1u);
  EXPECT_EQ(strength, 16);
  EXPECT_EQ(quality, 49);
  EXPECT_EQ(board().portTuning().tsid, 0x7FE0);
  // TSID while in ISDB-T: nothing stored.
  EXPECT_EQ(MultiTuner_TunerSetTSID(0, 0x4011, d()), 0u);
  EXPECT_EQ(Switchable_storedTsid(0), 0);
  EXPECT_EQ(MultiTuner_SetoneSeg(0, 1, d()), 1u);
  EXPECT_EQ(board().demod().reg(0, 0x72), 0x6C);

  ASSERT_EQ(MultiTuner_TunerPrivateIOControl(0, TunerPrivate_SwitchToIsdbS, d()), 1u);
  EXPECT_EQ(value(130), 14u);
  t = nowMs();
  ASSERT_EQ(tune(kBs1Hz), 1u);
  RecordProperty("isdbs_tune_to_lock_ms", std::to_string(nowMs() - t));
  EXPECT_GE(nowMs() - t, 260);
  ASSERT_EQ(MultiTuner_TunerSetTSID(0, 0x4011, d()), 1u);
  EXPECT_EQ(locked(), 1u);
  ASSERT_EQ(MultiTuner_TunerGetStrength(0, &strength, d()), 1u);
  EXPECT_EQ(strength, 15);
  EXPECT_EQ(board().portTuning().tsid, 0x4011);
  EXPECT_EQ(MultiTuner_SetoneSeg(0, 1, d()), 0u);

  // Code 7 retunes at BS1's frequency, out of the R850's range; code 8 back at it, with the TSID.
  ASSERT_EQ(MultiTuner_TunerPrivateIOControl(0, TunerPrivate_SwitchToIsdbT, d()), 1u);
  EXPECT_EQ(value(130), 11u);
  EXPECT_EQ(locked(), 0u);
  ASSERT_EQ(MultiTuner_TunerPrivateIOControl(0, TunerPrivate_SwitchToIsdbS, d()), 1u);
  EXPECT_EQ(locked(), 1u);
  EXPECT_EQ(board().portTuning().tsid, 0x4011);

  // A failed tune is a failure: the RT710 NAKs.
  board().rt710().setNak(true);
  EXPECT_EQ(tune(kBs1Hz), 0u);
  board().rt710().setNak(false);

  // Power off: line 3 high for 100 ms, the backend forgotten; the next power-on sets the chips up.
  t = nowMs();
  ASSERT_EQ(MultiTuner_TunerPowerSaving(0, 0, d()), 1u);
  EXPECT_EQ(nowMs() - t, 100);
  EXPECT_EQ(value(129), 0u);
  EXPECT_EQ(tune(kBs1Hz), 0u);
  ASSERT_EQ(MultiTuner_TunerPowerSaving(0, 1, d()), 1u);
  ASSERT_EQ(tune(kBs1Hz), 1u);
  ASSERT_EQ(MultiTuner_TunerSetTSID(0, 0x4011, d()), 1u);
  EXPECT_EQ(locked(), 1u);
}

TEST_F(Board, InitialisationAtFullPowerSwitchesTheBackendOffAndForgetsIt) {
  ASSERT_EQ(MultiTuner_TunerPowerSaving(0, 1, d()), 1u);
  ASSERT_EQ(tune(kUhf27Hz), 1u);
  ASSERT_EQ(MultiTuner_TunerInitialization(0, d()), 1u);
  EXPECT_EQ(board().bridge().gpioDriven(0, 3), std::optional<bool>(true));
  EXPECT_EQ(value(129), 0u);
  ASSERT_EQ(MultiTuner_TunerPowerSaving(0, 1, d()), 1u);
  ASSERT_EQ(tune(kUhf27Hz), 1u);
  EXPECT_EQ(locked(), 1u);
  // Un-initialising the last tuner hands power back to the driver.
  ASSERT_EQ(MultiTuner_TunerPrivateIOControl(0, TunerPrivate_UserPowerControl, d()), 1u);
  EXPECT_EQ(value(128), 0u);
  ASSERT_EQ(MultiTuner_TunerUnInitialization(0, d()), 1u);
  EXPECT_EQ(value(128), 1u);
  EXPECT_EQ(value(129), 0u);
}

}  // namespace
}  // namespace switchable_test
