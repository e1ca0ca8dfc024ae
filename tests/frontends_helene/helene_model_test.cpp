/*
 * Exercises the simulated HELENE tuner with raw I2C transfers, without the tuner driver in
 * between. The fixture puts a simulated Sony demodulator and the tuner on one bus, and a test has
 * to open the demodulator's repeater before the tuner answers. Frequency blocks are then checked
 * twice, in the tuner and in the tuning the demodulator sees. The power test builds its own bus
 * and adds a bridge, whose registers switch the tuner's supply.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/bridge/bridge_model.h"
#include "sim/chips/helene/helene_model.h"
#include "sim/chips/sony/sony_demod_model.h"
#include "sim/usb/i2c_bus.h"

namespace {

constexpr UCHAR kBus = 2;
constexpr UCHAR kDemod = 0xC8;
constexpr UCHAR kTuner = 0xC0;

class HeleneModelRules : public ::testing::Test {
 protected:
  // Both writes go to 0xC8 + 4 = 0xCC, the demodulator's second address. A failed ASSERT here
  // leaves only this helper, not the calling test.
  void repeater(bool open) {
    const BYTE select[] = {0x00, 0x00};
    const BYTE gate[] = {0x08, BYTE(open ? 1 : 0)};
    ASSERT_EQ(i2c_.write(kBus, kDemod + 4, select), sim::I2cResult::Ok);
    ASSERT_EQ(i2c_.write(kBus, kDemod + 4, gate), sim::I2cResult::Ok);
  }
  sim::I2cResult put(std::vector<BYTE> bytes) { return i2c_.write(kBus, kTuner, bytes); }
  // A read takes two transfers: a write of the bare register number, then the read. The preset
  // 0xEE shows up if the read fills nothing.
  BYTE get(BYTE reg) {
    BYTE value = 0xEE;
    EXPECT_EQ(i2c_.write(kBus, kTuner, std::span(&reg, 1)), sim::I2cResult::Ok);
    EXPECT_EQ(i2c_.read(kBus, kTuner, std::span(&value, 1)), sim::I2cResult::Ok);
    return value;
  }
  // The 17-byte terrestrial block with `kHz` in bytes 9 to 11, and the 18-byte satellite block with
  // `steps` of 4 kHz in bytes 13 to 15.
  static std::vector<BYTE> terrestrial(std::uint32_t kHz, BYTE topFlags = 0) {
    // The first byte is the register number, so 17 data bytes follow. 557,143 kHz = 0x88057 is
    // sent low byte first as 57 80 08, with topFlags above the low four bits of the last.
    return {0x68, 0x00, 0x88, 0x00, 0x0B, 0x22, 0x00, 0x17, 0x1B, BYTE(kHz), BYTE(kHz >> 8),
            BYTE(((kHz >> 16) & 0x0F) | topFlags), 0xFF, 0x01, 0x99, 0x00, 0x24, 0x87};
  }
  static std::vector<BYTE> satellite(std::uint32_t steps) {
    return {0x04, 0xC4, 0x40, 0x02, 0x00, 0xB4, 0x78, 0x08, 0x30, 0xFF, 0x02, 0x1E, 0x16,
            BYTE(steps), BYTE(steps >> 8), BYTE((steps >> 16) & 0x0F), 0xFF, 0x00, 0x01};
  }

  // Order matters: the demodulator needs the bus, and the tuner needs both.
  sim::I2cBus i2c_;
  sim::SonyDemodModel demod_{i2c_, kBus, kDemod, nullptr};
  sim::HeleneModel tuner_{i2c_, kBus, demod_};
};

TEST_F(HeleneModelRules, AnswersOnlyThroughTheRepeaterWithItsIdentityAndKnobs) {
  EXPECT_EQ(put({0x7F}), sim::I2cResult::Nak);
  // A transfer stopped at the closed repeater does not count as one of the tuner's.
  EXPECT_EQ(tuner_.transfers(), 0);
  repeater(true);
  EXPECT_EQ(get(0x7F), 0x10);
  EXPECT_EQ(get(0x1A), 0x00);
  EXPECT_EQ(get(0x19), 0x5A);
  tuner_.setIdentity(0x20);
  tuner_.setInitStatus(0x04);
  EXPECT_EQ(get(0x7F), 0x20);
  EXPECT_EQ(get(0x1A), 0x04);
  ASSERT_EQ(put({0x30, 0x11, 0x22}), sim::I2cResult::Ok);
  // One write fills consecutive registers: 0x11 went to 0x30 and 0x22 to 0x31.
  EXPECT_EQ(get(0x31), 0x22);
  // The read just made is logged as a write to 0x31 without data.
  EXPECT_EQ(tuner_.writes().back(), (sim::HeleneModel::Write{0x31, {}}));
  repeater(false);
  EXPECT_EQ(put({0x30, 0x00}), sim::I2cResult::Nak);
  EXPECT_EQ(tuner_.reg(0x30), 0x11);
}

TEST_F(HeleneModelRules, TheFrequencyBlocksTellTheDemodulatorWhatTheTunerReceives) {
  repeater(true);
  // Flags above bit 19 are not frequency.
  ASSERT_EQ(put(terrestrial(0xFFFFF, 0xC0)), sim::I2cResult::Ok);
  // The last frequency byte was 0x0F | 0xC0 = 0xCF, of which only the low four bits count.
  EXPECT_EQ(tuner_.tunedKHz(), 0xFFFFFu);
  EXPECT_EQ(demod_.portTuning().frequencyKHz, 0xFFFFFu);
  EXPECT_EQ(tuner_.band(), sim::HeleneModel::Band::kTerrestrial);

  // Satellite: steps of 4 kHz, after the dish's converter.
  ASSERT_EQ(put(satellite(262370)), sim::I2cResult::Ok);
  EXPECT_EQ(tuner_.tunedKHz(), 1049480u);
  EXPECT_EQ(demod_.portTuning().frequencyKHz, 1049480u);
  EXPECT_EQ(tuner_.band(), sim::HeleneModel::Band::kSatellite);

  // The other band's power-down changes nothing; this band's ends reception.
  ASSERT_EQ(put({0x5E, 0x15, 0x00, 0x00}), sim::I2cResult::Ok);
  EXPECT_EQ(tuner_.tunedKHz(), 1049480u);
  ASSERT_EQ(put({0x0C, 0x14, 0x00, 0x00}), sim::I2cResult::Ok);
  EXPECT_EQ(tuner_.tunedKHz(), 0u);
  EXPECT_EQ(demod_.portTuning().frequencyKHz, 0u);
  EXPECT_EQ(tuner_.band(), sim::HeleneModel::Band::kNone);

  // With the terrestrial band active, the same 0x5E block that was ignored above now ends
  // reception.
  ASSERT_EQ(put(terrestrial(557143)), sim::I2cResult::Ok);
  ASSERT_EQ(put({0x5E, 0x15, 0x00, 0x00}), sim::I2cResult::Ok);
  EXPECT_EQ(tuner_.tunedKHz(), 0u);
}

TEST(HeleneModelPower, ASupplyCycleBringsTheChipBackAtPowerOnValues) {
  sim::BridgeModel bridge;
  sim::I2cBus i2c;
  sim::SonyDemodModel demod(i2c, kBus, kDemod, nullptr);
  sim::HeleneModel tuner(i2c, kBus, demod);
  tuner.watchPower(bridge, {.chip = 0, .supplyLine = 7, .supplyOnLevel = false});
  // The demodulator's repeater, opened without its own power lines.
  const BYTE gate[] = {0x08, 0x01};
  ASSERT_EQ(i2c.write(kBus, kDemod + 4, gate), sim::I2cResult::Ok);
  // Moves 0x19 away from its power-on value 0x5A, so that the reset below can be seen.
  const BYTE write[] = {0x19, 0x00};
  ASSERT_EQ(i2c.write(kBus, kTuner, write), sim::I2cResult::Ok);
  EXPECT_EQ(tuner.reg(0x19), 0x00);

  // Line 7 driven high: the supply is off.
  bridge.setReg(0, 0xD8C3, 1);
  bridge.setReg(0, 0xD8C4, 1);
  bridge.setReg(0, 0xD8C5, 1);
  // The repeater is still open, so the refusal comes from the missing supply.
  EXPECT_EQ(i2c.write(kBus, kTuner, write), sim::I2cResult::Nak);
  bridge.setReg(0, 0xD8C3, 0);
  EXPECT_EQ(tuner.reg(0x19), 0x5A);
  EXPECT_EQ(i2c.write(kBus, kTuner, write), sim::I2cResult::Ok);
}

}  // namespace
