// The five-tuner board against its model: the wiring, the IT9133 set up by a tuner's first tune
// (firmware into its own chip) and every tune an acquisition, lock, strength and quality, failed
// set-ups retried, the backend supply with the parking tune, private values and the one-segment
// switch.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/boards_five_tuner/board_on_bridge.h"

namespace five_tuner_test {
namespace {

using Model = sim::It9133Model;

constexpr std::uint32_t kToleranceKHz = 1000;

// Line and level of each event, times relative to the first.
std::vector<GpioEvent> relative(std::vector<GpioEvent> events) {
  const std::int64_t first = events.empty() ? 0 : events.front().ms;
  for (GpioEvent& e : events) e.ms -= first;
  return events;
}

TEST(FiveTunerRegistration, FourDevicesOfFiveTunersOnTheBoardsWiring) {
  FiveTuner_reset();
  MultiTunerBoardConfig configs[5]{};
  for (int n = 0; n < 4; ++n) ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs[n], nullptr), 1u);
  EXPECT_EQ(MultiTuner_GetTotalTunersInfo(&configs[4], nullptr), 0u);
  const struct {
    BYTE address;
    BYTE bus;
    ULONG port;
  } wiring[] = {{0x38, 1, 0}, {0x38, 3, 1}, {0x3C, 3, 2}, {0x3E, 1, 3}, {0x3C, 1, 4}};
  for (int device = 0; device < 4; ++device) {
    EXPECT_EQ(configs[device].chipCount, 1);
    EXPECT_EQ(configs[device].UART_Type, 0u);
    for (int slot = 0; slot < 5; ++slot) {
      const TsSourceConfig& s = configs[device].tsSourceConfig[0][slot];
      EXPECT_EQ(s.existed, 1);
      EXPECT_EQ(s.TunerDeviceID, device * 5 + slot);
      EXPECT_EQ(s.Chip_Type, CHIP_FOR_ISDBT);
      EXPECT_EQ(s.i2cAddress, wiring[slot].address);
      EXPECT_EQ(s.i2cBus, wiring[slot].bus);
      EXPECT_EQ(s.tsPort, wiring[slot].port);
    }
  }
  Demodulator d{};
  EXPECT_EQ(MultiTuner_TunerInitialization(20, &d), 0u);
  FiveTuner_reset();
}

class FiveTunerBoard : public BoardOnBridge {};

TEST_F(FiveTunerBoard, OnlySlotZerosInitialisationSwitchesTheBackendOff) {
  // Slot 0 drove line 7 high (the level the pull-up gave it already); line 2 stays undriven.
  EXPECT_EQ(bench_.board().bridge().gpioDriven(0, 7), std::optional<bool>(true));
  EXPECT_EQ(bench_.board().bridge().gpioDriven(0, 2), std::nullopt);
  ASSERT_EQ(powerOn(0), 1u);
  takeGpio();
  for (BYTE n = 1; n < 5; ++n) ASSERT_EQ(MultiTuner_TunerInitialization(n, d(n)), 1u);
  EXPECT_TRUE(takeGpio().empty());
  ASSERT_EQ(MultiTuner_TunerInitialization(0, d(0)), 1u);
  EXPECT_EQ(relative(takeGpio()), (std::vector<GpioEvent>{{7, true, 0}}));

  // Slot 0 again (the device back at full power) forgets the power flags it switched off.
  ASSERT_EQ(powerOn(2), 1u);
  ASSERT_EQ(tune(2, kUhf27Hz), 1u);
  ASSERT_EQ(MultiTuner_TunerInitialization(0, d(0)), 1u);
  EXPECT_EQ(value(2, TunerPrivateValue_LogicalPower), 0u);
  EXPECT_EQ(FiveTuner_contextCreated(2), 0u);
  EXPECT_EQ(tune(2, kUhf27Hz), 0u);  // not powered
  ASSERT_EQ(powerOn(2), 1u);
  EXPECT_EQ(tune(2, kUhf27Hz), 1u);
  EXPECT_EQ(lock(2), (std::pair<ULONG, ULONG>{1, 1}));
}

TEST_F(FiveTunerBoard, TheFirstTuneSetsUpItsOwnChipAndEveryTuneAcquires) {
  ASSERT_EQ(powerOn(3), 1u);
  takeGpio();
  // Lock, strength and quality refuse until the chip is set up.
  EXPECT_EQ(lock(3).first, 0u);
  BYTE strength = 0xEE;
  EXPECT_EQ(MultiTuner_TunerGetStrength(3, &strength, d(3)), 0u);

  const std::int64_t start = bench_.nowMs();
  ASSERT_EQ(tune(3, kUhf27Hz), 1u);
  const std::int64_t firstTuneMs = bench_.nowMs() - start;
  // Slot 3 is the chip at 0x3E on bus 1: it got the firmware, no other chip did.
  for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(chip(slot).booted(), slot == 3) << slot;
  EXPECT_EQ(chip(3).downloadedBytes(), kIT9133FirmwareLength);
  EXPECT_EQ(chip(3).reg(8, 0x0045), 1);  // FCW halving on after the initialisation
  int linkZeroes = 0;
  for (const auto& w : chip(3).writes())
    if (w.processor == 0 && (w.address == 0xD809 || w.address == 0xD80B)) ++linkZeroes;
  EXPECT_EQ(linkZeroes, 2);
  EXPECT_EQ(chip(3).reg(8, 0xEC56), 2);  // 6000 kHz
  EXPECT_NEAR(chip(3).tunedKHz(), 557143, kToleranceKHz);
  EXPECT_EQ(FiveTuner_contextCreated(3), 1u);
  // The wait after the boot, and the calibration polls of 2 ms: the count and the ready flag each
  // found not done by kCalibrationReads reads.
  EXPECT_GE(firstTuneMs, 10 + 2 * 2 * sim::FiveTunerBoard::kCalibrationReads);

  // The second tune only acquires, with the request's bandwidth and frequency / 1000.
  chip(3).clearLog();
  const std::int64_t retuneStart = bench_.nowMs();
  ASSERT_EQ(tune(3, kUhf26Hz, 8000), 1u);
  const std::int64_t retuneMs = bench_.nowMs() - retuneStart;
  EXPECT_LT(retuneMs, firstTuneMs);
  for (const auto& c : chip(3).commands()) {
    EXPECT_NE(c.code, IT9133_CMD_SCATTER_WRITE);
    EXPECT_NE(c.code, IT9133_CMD_QUERY_VERSION);
  }
  EXPECT_EQ(chip(3).reg(8, 0xEC56), 6);
  EXPECT_NEAR(chip(3).tunedKHz(), 551143, kToleranceKHz);
  EXPECT_EQ(IT9133Contexts[3].currentFrequencyKHz, 551143u);
  EXPECT_EQ(IT9133Contexts[3].bandwidthKHz, 8000);
  EXPECT_TRUE(takeGpio().empty());
  RecordProperty("first_tune_ms", std::to_string(firstTuneMs));
  RecordProperty("retune_ms", std::to_string(retuneMs));
}

TEST_F(FiveTunerBoard, LockFromBothFlagsStrengthFromTheChipQualityZero) {
  ASSERT_EQ(powerOn(0), 1u);
  ASSERT_EQ(tune(0, kUhf27Hz), 1u);
  EXPECT_EQ(lock(0), (std::pair<ULONG, ULONG>{1, 1}));
  BYTE strength = 0, quality = 0xEE;
  EXPECT_EQ(MultiTuner_TunerGetStrength(0, &strength, d(0)), 1u);
  EXPECT_EQ(MultiTuner_TunerGetQuality(0, &quality, d(0)), 1u);
  EXPECT_EQ(strength, kStrength);
  EXPECT_EQ(quality, 0);

  // One flag alone is no lock.
  chip(0).setReg(8, 0xF9F3, 0);
  EXPECT_EQ(lock(0), (std::pair<ULONG, ULONG>{1, 0}));
  chip(0).setReg(8, 0xF9F1, 1);
  EXPECT_EQ(lock(0), (std::pair<ULONG, ULONG>{1, 1}));
  chip(0).setReg(8, 0xF5A9, 0xFE);
  EXPECT_EQ(lock(0), (std::pair<ULONG, ULONG>{1, 0}));

  // Off air never locks.
  ASSERT_EQ(tune(0, kUhf28Hz), 1u);
  EXPECT_EQ(lock(0), (std::pair<ULONG, ULONG>{1, 0}));
  EXPECT_EQ(MultiTuner_TunerGetStrength(0, &strength, d(0)), 1u);
  EXPECT_EQ(strength, 0);
}

TEST_F(FiveTunerBoard, FailedReadsReportUnlockedAndKeepTheStrength) {
  ASSERT_EQ(powerOn(1), 1u);
  ASSERT_EQ(tune(1, kUhf27Hz), 1u);
  for (int after : {0, 3}) {
    chip(1).setReplyFault(Model::ReplyFault::kBadChecksum, 1, 0, after);
    EXPECT_EQ(lock(1), (std::pair<ULONG, ULONG>{1, 0})) << after;
  }
  chip(1).setReplyFault(Model::ReplyFault::kStatus, 1, 0x09);
  BYTE strength = 0xEE;
  EXPECT_EQ(MultiTuner_TunerGetStrength(1, &strength, d(1)), 1u);
  EXPECT_EQ(strength, 0xEE);
  EXPECT_EQ(lock(1), (std::pair<ULONG, ULONG>{1, 1}));
}

TEST_F(FiveTunerBoard, AFailedSetUpFailsTheTuneAndIsRetriedOnTheNext) {
  ASSERT_EQ(powerOn(4), 1u);
  struct Case {
    const char* name;
    std::function<void(Model&)> fault;
    std::function<void(Model&)> mend;
  };
  const Case cases[] = {
      {"chip NAKs midway", [](Model& m) { m.setReplyFault(Model::ReplyFault::kStatus, 1, 0x05, 40); },
       [](Model&) {}},
      {"unknown crystal", [](Model& m) { m.setPreset(0, 0xD800, 2); }, [](Model& m) { m.setPreset(0, 0xD800, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault(chip(4));
    EXPECT_EQ(tune(4, kUhf27Hz), 0u);
    EXPECT_EQ(FiveTuner_contextCreated(4), 0u);
    EXPECT_EQ(lock(4).first, 0u);
    c.mend(chip(4));
    EXPECT_EQ(tune(4, kUhf27Hz), 1u);
    EXPECT_EQ(FiveTuner_contextCreated(4), 1u);
    EXPECT_EQ(lock(4), (std::pair<ULONG, ULONG>{1, 1}));
    // Back to an unset chip for the next case: the backend goes off and on.
    ASSERT_EQ(powerOff(4), 1u);
    ASSERT_EQ(powerOn(4), 1u);
  }
}

TEST_F(FiveTunerBoard, PowerOffParksTheChipAndTheLastOneSwitchesTheBackendOff) {
  ASSERT_EQ(powerOn(0), 1u);
  ASSERT_EQ(powerOn(2), 1u);
  EXPECT_EQ(relative(takeGpio()), (std::vector<GpioEvent>{{7, false, 0}, {2, false, 100}, {2, true, 110}}));
  ASSERT_EQ(tune(0, kUhf27Hz), 1u);
  ASSERT_EQ(tune(2, kUhf26Hz), 1u);

  ASSERT_EQ(powerOff(2), 1u);
  EXPECT_NEAR(chip(2).tunedKHz(), kFiveTunerParkKHz, kToleranceKHz);
  EXPECT_EQ(chip(2).reg(8, 0xEC56), 2);
  EXPECT_EQ(IT9133Contexts[2].device, nullptr);
  EXPECT_EQ(value(2, TunerPrivateValue_LogicalPower), 0u);
  EXPECT_TRUE(takeGpio().empty());  // tuner 0 still powered
  EXPECT_TRUE(chip(0).locked());

  const std::int64_t offAt = bench_.nowMs();
  const std::size_t acquisitions = chip(0).acquisitions().size();
  ASSERT_EQ(powerOff(0), 1u);
  // Parked, then unpowered with the backend.
  ASSERT_EQ(chip(0).acquisitions().size(), acquisitions + 1);
  EXPECT_NEAR(chip(0).acquisitions().back(), kFiveTunerParkKHz, kToleranceKHz);
  EXPECT_EQ(chip(0).tunedKHz(), 0u);
  const auto gpio = takeGpio();
  ASSERT_EQ(gpio.size(), 1u);
  EXPECT_EQ(gpio[0].line, 7);
  EXPECT_TRUE(gpio[0].level);
  EXPECT_GE(bench_.nowMs() - offAt, 50);
  for (BYTE n = 0; n < 5; ++n) EXPECT_EQ(FiveTuner_contextCreated(n), 0u);

  // Power on again: the next tune downloads the firmware again.
  ASSERT_EQ(powerOn(0), 1u);
  EXPECT_FALSE(chip(0).booted());
  ASSERT_EQ(tune(0, kUhf27Hz), 1u);
  EXPECT_TRUE(chip(0).booted());
  EXPECT_EQ(lock(0), (std::pair<ULONG, ULONG>{1, 1}));
}

TEST_F(FiveTunerBoard, PrivateCodesAndValues) {
  EXPECT_EQ(value(0, TunerPrivateValue_PowerSavingEnable), 1u);
  EXPECT_EQ(value(0, TunerPrivateValue_Standard), 0xDEADu);  // not defined on this board
  // The user's power: codes 2 and 3 act only after code 1.
  EXPECT_EQ(MultiTuner_TunerPrivateIOControl(0, TunerPrivate_UserPowerOn, d(0)), 1u);
  EXPECT_EQ(value(0, TunerPrivateValue_LogicalPower), 0u);
  EXPECT_EQ(MultiTuner_TunerPrivateIOControl(0, TunerPrivate_UserPowerControl, d(0)), 1u);
  EXPECT_EQ(value(0, TunerPrivateValue_PowerSavingEnable), 0u);
  EXPECT_EQ(powerOn(0), 1u);
  EXPECT_EQ(value(0, TunerPrivateValue_LogicalPower), 0u);
  EXPECT_EQ(MultiTuner_TunerPrivateIOControl(0, TunerPrivate_UserPowerOn, d(0)), 1u);
  EXPECT_EQ(value(0, TunerPrivateValue_LogicalPower), 1u);
  // Codes this board does not know do nothing.
  for (ULONG code : {7u, 8u, 9u, 32u, 0xFFFFFFFFu}) EXPECT_EQ(MultiTuner_TunerPrivateIOControl(0, code, d(0)), 1u);
  EXPECT_EQ(value(0, TunerPrivateValue_LogicalPower), 1u);
  EXPECT_EQ(MultiTuner_TunerPrivateIOControl(0, TunerPrivate_UserPowerOff, d(0)), 1u);
  EXPECT_EQ(value(0, TunerPrivateValue_LogicalPower), 0u);
  // Tuner numbers of no registered device are refused.
  ULONG v = 0;
  EXPECT_EQ(MultiTuner_GetTunerPrivateIOValue(5, 128, &v, d(0)), 0u);
  EXPECT_EQ(MultiTuner_TunerPrivateIOControl(20, 0, d(0)), 0u);
  EXPECT_EQ(MultiTuner_TunerPowerSaving(7, 1, d(0)), 0u);
  EXPECT_EQ(MultiTuner_TunerSetTSID(0, 0x4010, d(0)), 0u);
}

TEST_F(FiveTunerBoard, OneSegmentSwitchNeedsASetUpTuner) {
  ASSERT_EQ(powerOn(1), 1u);
  EXPECT_EQ(MultiTuner_SetoneSeg(1, 1, d(1)), 0u);  // no set-up yet
  ASSERT_EQ(tune(1, kUhf27Hz), 1u);
  EXPECT_EQ(MultiTuner_SetoneSeg(1, 1, d(1)), 1u);
  EXPECT_EQ(chip(1).reg(8, 0x01E7), 1);
  EXPECT_EQ(MultiTuner_SetoneSeg(1, 0, d(1)), 1u);
  EXPECT_EQ(chip(1).reg(8, 0x01E7), 0);
  EXPECT_EQ(MultiTuner_SetoneSeg(9, 1, d(1)), 0u);
}

}  // namespace
}  // namespace five_tuner_test
