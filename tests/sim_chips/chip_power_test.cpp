/*
 * Checks that GPIO register writes on the bridge model reach its observers as level changes, and
 * that a demodulator model on the I2C bus obeys the supply and reset lines it watches. The fixture
 * joins the two models: a test drives a line through the bridge registers, then probes the chip
 * with I2C transfers. Tests that look for lost state first leave a mark in the chip, so a restart
 * can be told from a pause.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "sim/bridge/bridge_model.h"
#include "sim/chips/sony/sony_demod_model.h"
#include "sim/usb/i2c_bus.h"

namespace {

// The registers of a GPIO line: {input, output value, output enable, function on}.
struct Quad {
  std::uint32_t input, value, enable, on;
};
constexpr Quad kLine2{0xD8B6, 0xD8B7, 0xD8B8, 0xD8B9};
constexpr Quad kLine7{0xD8C2, 0xD8C3, 0xD8C4, 0xD8C5};

// Drives a line as the driver does: value, then output enable, then function on.
void drive(sim::BridgeModel& bridge, const Quad& q, bool high) {
  // With the value written first, a line not yet driven never puts out a stale level. On a line
  // already driven, this write alone changes the level.
  bridge.setReg(0, q.value, high ? 1 : 0);
  bridge.setReg(0, q.enable, 1);
  bridge.setReg(0, q.on, 1);
}

using Change = std::tuple<int, int, bool>;

TEST(GpioObserver, HearsEachLevelChangeOnceAndNothingElse) {
  sim::BridgeModel bridge;
  std::vector<Change> heard;
  const int id = bridge.addGpioObserver([&](int chip, int line, bool level) { heard.emplace_back(chip, line, level); });

  bridge.setReg(0, kLine7.value, 1);
  bridge.setReg(0, kLine7.enable, 1);
  EXPECT_TRUE(heard.empty()) << "not driven until the function is on";
  bridge.setReg(0, kLine7.on, 1);
  drive(bridge, kLine7, true);  // the same level again
  bridge.setReg(0, kLine7.value, 0);
  bridge.setGpioInput(0, 3, true);  // an input line's level follows the pin
  bridge.setGpioInput(0, 3, true);
  bridge.setReg(0, kLine7.enable, 0);  // released: the pin reads its input, still low
  bridge.setReg(0, 0xDA4C, 1);         // not a GPIO register
  EXPECT_EQ(heard, (std::vector<Change>{{0, 7, true}, {0, 7, false}, {0, 3, true}}));
  EXPECT_TRUE(bridge.gpioLevel(0, 3));
  EXPECT_FALSE(bridge.gpioLevel(0, 7));

  bridge.removeGpioObserver(id);
  drive(bridge, kLine7, true);
  EXPECT_EQ(heard.size(), 3u);
}

class SupplyLines : public ::testing::Test {
 protected:
  static constexpr UCHAR kBus = 3;
  static constexpr UCHAR kDemod = 0xD8;
  static constexpr UCHAR kControl = kDemod + 4;

  void SetUp() override {
    // Reset is active low and an undriven input reads low, so without this the chip would be held
    // in reset.
    bridge_.setGpioInput(0, 2, true);  // the reset line's pull-up
    chip_.watchPower(bridge_, {.chip = 0, .supplyLine = 7, .supplyOnLevel = false, .resetLine = 2,
                               .resetActiveLevel = false});
  }
  bool write(UCHAR address, std::vector<BYTE> bytes) { return i2c_.write(kBus, address, bytes) == sim::I2cResult::Ok; }
  std::optional<BYTE> read(UCHAR address, BYTE bank, BYTE reg) {
    BYTE value = 0;
    // Selects the bank, then the register, before reading one byte; a refusal at any step gives
    // nullopt.
    if (!write(address, {0x00, bank}) || !write(address, {reg})) return std::nullopt;
    if (i2c_.read(kBus, address, std::span(&value, 1)) != sim::I2cResult::Ok) return std::nullopt;
    return value;
  }
  // Leaves a mark in a register and opens the repeater.
  void mark() {
    ASSERT_TRUE(write(kDemod, {0x00, 0x10}));
    ASSERT_TRUE(write(kDemod, {0x20, 0x55}));
    ASSERT_TRUE(write(kControl, {0x00, 0x00}));
    ASSERT_TRUE(write(kControl, {0x08, 0x01}));
    ASSERT_TRUE(chip_.tunerGate().open());
  }
  void expectPowerOnValues() {
    EXPECT_EQ(read(kDemod, 0x10, 0x20), 0x00);
    EXPECT_EQ(read(kDemod, 0x00, 0x81), 0xFF) << "TS lines float at power-on";
    EXPECT_FALSE(chip_.tunerGate().open());
  }

  sim::BridgeModel bridge_;
  sim::I2cBus i2c_;
  // Declared after the bus it is built on, so it is also destroyed before it.
  sim::SonyDemodModel chip_{i2c_, kBus, kDemod, nullptr};
};

TEST_F(SupplyLines, TheChipNaksWhileItsSupplyIsOffAndComesBackAtPowerOnValues) {
  mark();
  EXPECT_EQ(read(kDemod, 0x10, 0x20), 0x55);
  drive(bridge_, kLine7, true);  // supply off
  EXPECT_FALSE(chip_.powered());
  EXPECT_FALSE(write(kDemod, {0x00, 0x00}));
  EXPECT_FALSE(write(kControl, {0x00, 0x00}));
  EXPECT_FALSE(chip_.tunerGate().open());
  drive(bridge_, kLine7, false);
  EXPECT_TRUE(chip_.powered());
  expectPowerOnValues();
}

TEST_F(SupplyLines, AResetPulseRestartsTheChipFromPowerOnValues) {
  mark();
  drive(bridge_, kLine2, false);
  EXPECT_FALSE(write(kDemod, {0x00, 0x00})) << "held in reset";
  drive(bridge_, kLine2, true);
  expectPowerOnValues();
}

TEST_F(SupplyLines, AChipMadeWhileItsSupplyIsOffStartsUnpowered) {
  drive(bridge_, kLine7, true);
  sim::SonyDemodModel other(i2c_, 1, 0xC8, nullptr);
  // The line is already high and no change will follow, so the current level must be taken at
  // registration.
  other.watchPower(bridge_, {.chip = 0, .supplyLine = 7, .supplyOnLevel = false});
  EXPECT_FALSE(other.powered());
  EXPECT_EQ(i2c_.write(1, 0xC8, std::vector<BYTE>{0x00, 0x00}), sim::I2cResult::Nak);
  drive(bridge_, kLine7, false);
  EXPECT_EQ(i2c_.write(1, 0xC8, std::vector<BYTE>{0x00, 0x00}), sim::I2cResult::Ok);
}

}  // namespace
