// One R850 on the bridge model's bus 3, reached through the bridge's I2C pass-through as the
// DVB-T/T2 board reaches it, with the chip sending its bytes bit-reversed on the wire.
#include <gtest/gtest.h>

#include "drivers/frontends/r850/r850_instance.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "sim/chips/r850/r850_model.h"
#include "sim/usb/i2c_bus.h"
#include "tests/frontends_r850/r850_board.h"
#include "tests/frontends_r850/r850_fixture.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace r850_test {
namespace {

// Joins three parts: the bridge bench, an I2C bus hung on its model, and the tuner model attached
// to that bus. The demodulator record borrows its endeavour pointer from the bench, so the bench
// has to be started first and outlive each driver call.
class R850OnBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    bench_.model().setI2cBus(&i2c_);
    i2c_.attach(BridgeBoard::kBus, sim::R850Model::kAddress, &chip_);
    demodulator_.endeavour = &bench_.pdc()->endeavour;
    plantDefaults(chip_);
    // The chip's reversed sending and the board's reverseReads belong together. With just one of
    // them set, a register holding 0x01 would reach the driver as 0x80.
    chip_.setWireBitOrder(sim::R850Model::WireBitOrder::kReversed);
    board_.reverseReads = true;
    setBoard(&board_);
  }
  // The board pointer is global and outlives the fixture, so it is cleared here, before board_ is
  // destroyed.
  void TearDown() override {
    setBoard(nullptr);
    i2c_.detach(BridgeBoard::kBus, sim::R850Model::kAddress);
    bench_.model().setI2cBus(nullptr);
  }

  it9300_test::BridgeBench bench_;
  sim::I2cBus i2c_;
  sim::R850Model chip_;
  BridgeBoard board_;
  Demodulator demodulator_{};
};

TEST_F(R850OnBridge, InitialisesAndTunesThroughTheBridge) {
  ASSERT_EQ(R850_Initialization(&demodulator_, 0), 1u);
  ASSERT_EQ(R850_Init(&demodulator_, 0, kR850StandardIsdbT), 1u);
  const r850::Instance& in = *r850::instanceOf(0);
  EXPECT_EQ(in.chipFlag, 1);
  EXPECT_EQ(in.crystalLevelFound, 1);
  EXPECT_EQ(in.image[7].reg20, correction(3));

  ASSERT_EQ(R850_SetPllData(&demodulator_, 0, R850_INFO{557143, kR850StandardIsdbT, 1, 0}), 1u);
  EXPECT_TRUE(decodesTo(chip_.synthesiser(), 557143 - 4063));
  // Code 6 in bits 1 to 4 and bandwidth 2 in bits 5 and 6: 12 + 64 = 76, half step clear.
  EXPECT_EQ(chip_.registers()[23], 6 << 1 | 2 << 5);
  // Every transfer reached the tuner's address on bus 3; none was refused.
  for (const sim::I2cTransfer& t : i2c_.log()) {
    EXPECT_EQ(t.bus, BridgeBoard::kBus);
    // The lowest address bit is the I2C direction bit; masking it lets reads and writes compare
    // alike.
    EXPECT_EQ(t.address & 0xFE, sim::R850Model::kAddress);
    EXPECT_EQ(t.result, sim::I2cResult::Ok);
  }
}

TEST_F(R850OnBridge, ANakedTransferFailsTheInitialisation) {
  ASSERT_EQ(R850_Initialization(&demodulator_, 0), 1u);
  // Armed after R850_Initialization has succeeded, so the refusal falls on R850_Init. The last
  // call repeats R850_Init alone, which shows that a failed run can simply be started again.
  i2c_.nakNext(-1, BridgeBoard::kBus, sim::R850Model::kAddress);
  EXPECT_EQ(R850_Init(&demodulator_, 0, kR850StandardIsdbT), 0u);
  i2c_.clearFaults();
  EXPECT_EQ(R850_Init(&demodulator_, 0, kR850StandardIsdbT), 1u);
}

}  // namespace
}  // namespace r850_test
