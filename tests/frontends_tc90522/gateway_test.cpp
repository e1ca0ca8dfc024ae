// The tuner gateway: block and single writes passed to the tuner behind the half, reads armed at
// the tuner's read address and turned back from the gateway's reversed bit order, the 50-byte
// bounds, and the failures of each step.
#include <numeric>

#include "drivers/frontends/r850/r850_instance.h"
#include "platform/kernel/pool.h"
#include "sim/chips/r850/r850_model.h"
#include "tests/frontends_tc90522/tc90522_fixture.h"

namespace tc90522_test {
namespace {

using Gateway = Tc90522Test;
using TunerWrite = sim::RegisterFileTuner::Write;

BYTE reverse(BYTE b) { return R850_BitReverse(b); }

TEST(BitReverse, MirrorsTheBitOrder) {
  EXPECT_EQ(R850_BitReverse(0x01), 0x80);
  EXPECT_EQ(R850_BitReverse(0x98), 0x19);
  EXPECT_EQ(R850_BitReverse(0xF0), 0x0F);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(R850_BitReverse(R850_BitReverse(static_cast<BYTE>(b))), b);
}

TEST_F(Gateway, WritesReachTheTunerBehindTheHalfOfTheId) {
  TunerRegisterBlock block{};
  block.RegStartAddr = 0x08;
  block.Len = 3;
  block.Data[0] = 0x11;
  block.Data[1] = 0x22;
  block.Data[2] = 0x33;
  ASSERT_EQ(R850_I2C_Write_Len(&demod_, 2, &block), 1u);
  TunerRegister reg{0x0C, 0x5A};
  ASSERT_EQ(RT710_I2C_Write(&demod_, 1, &reg), 1u);

  EXPECT_EQ(tuners_[2].writes(), (std::vector<TunerWrite>{{0x08, {0x11, 0x22, 0x33}}}));
  EXPECT_EQ(tuners_[1].writes(), (std::vector<TunerWrite>{{0x0C, {0x5A}}}));
  const auto log = i2c_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].address, 0x24);
  EXPECT_EQ(log[0].data, (std::vector<BYTE>{0xFE, 0xF8, 0x08, 0x11, 0x22, 0x33}));
  EXPECT_EQ(log[1].address, 0x22);
  EXPECT_EQ(log[1].data, (std::vector<BYTE>{0xFE, 0xF4, 0x0C, 0x5A}));
  // The block's buffer went back to the pool.
  EXPECT_EQ(kernel::poolStats(kTC90522PoolTag).outstandingBlocks, 0);
  EXPECT_TRUE(chip_.writes().empty());  // nothing landed in the demodulator's own registers
}

TEST_F(Gateway, ReadsArriveInRegisterOrderAfterTheGatewayReversedThem) {
  for (int r = 0; r < kTunerRegisters; ++r) tuners_[3].setRegister(static_cast<BYTE>(r), static_cast<BYTE>(0x80 + r));
  TunerRegisterBlock block{};
  block.Len = 4;
  ASSERT_EQ(RT710_I2C_Read_Len(&demod_, 3, &block), 1u);
  EXPECT_EQ(block.Len, 4);
  EXPECT_EQ((std::vector<BYTE>(block.Data, block.Data + 4)), (std::vector<BYTE>{0x80, 0x81, 0x82, 0x83}));

  // On the wire: the start register, the armed read address, and the bytes reversed.
  const auto log = i2c_.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].data, (std::vector<BYTE>{0xFE, 0xF4, 0x00}));
  EXPECT_EQ(log[1].data, (std::vector<BYTE>{0xFE, 0xF5}));
  EXPECT_TRUE(log[2].read);
  EXPECT_EQ(log[2].data, (std::vector<BYTE>{reverse(0x80), reverse(0x81), reverse(0x82), reverse(0x83)}));
  for (const auto& t : log) EXPECT_EQ(t.address & 0xFE, 0x26);
}

TEST_F(Gateway, AReadOfSixtyBytesIsCutToFifty) {
  for (int r = 0; r < kTunerRegisters; ++r) tuners_[0].setRegister(static_cast<BYTE>(r), static_cast<BYTE>(r));
  TunerRegisterBlock block{};
  block.Len = 60;
  ASSERT_EQ(R850_I2C_Read_Len(&demod_, 0, &block), 1u);
  EXPECT_EQ(block.Len, kTunerRegisterBlockData);
  std::vector<BYTE> expected(kTunerRegisterBlockData);
  std::iota(expected.begin(), expected.end(), BYTE{0});
  EXPECT_EQ((std::vector<BYTE>(block.Data, block.Data + kTunerRegisterBlockData)), expected);
  EXPECT_EQ(i2c_.log().back().data.size(), 50u);
}

TEST_F(Gateway, ABlockLongerThanItsDataOrWithoutBufferSendsNothing) {
  TunerRegisterBlock block{};
  block.Len = 51;
  EXPECT_EQ(R850_I2C_Write_Len(&demod_, 0, &block), 0u);
  EXPECT_EQ(RT710_I2C_Write_Len(&demod_, 1, &block), 0u);
  EXPECT_EQ(R850_I2C_Write_Len(&demod_, 0, nullptr), 0u);
  EXPECT_EQ(R850_I2C_Read_Len(&demod_, 0, nullptr), 0u);
  EXPECT_EQ(R850_I2C_Write(&demod_, 0, nullptr), 0u);

  block.Len = 50;
  kernel::failAllocationsWithTag(kTC90522PoolTag, 1);
  EXPECT_EQ(R850_I2C_Write_Len(&demod_, 0, &block), 0u);
  kernel::clearPoolFaults();
  EXPECT_TRUE(i2c_.log().empty());

  // The longest block goes out as one message of 53 bytes.
  ASSERT_EQ(R850_I2C_Write_Len(&demod_, 0, &block), 1u);
  ASSERT_EQ(i2c_.log().size(), 1u);
  EXPECT_EQ(i2c_.log()[0].data.size(), 53u);
}

TEST_F(Gateway, AFailedAddressWriteSkipsTheReadAndAFailedReadFails) {
  TunerRegisterBlock block{};
  block.Len = 4;
  i2c_.nakNext(1, 2, 0x20);
  EXPECT_EQ(R850_I2C_Read_Len(&demod_, 0, &block), 0u);
  EXPECT_EQ(i2c_.log().size(), 1u);  // the address write only
  EXPECT_EQ(tuners_[0].reads(), 0);

  // A tuner that does not answer the read (more bytes than it has).
  sim::RegisterFileTuner small(16);
  chip_.setTuner(0, {sim::Tc90522Model::kR850Address, &small, {}});
  block.Len = 20;
  EXPECT_EQ(R850_I2C_Read_Len(&demod_, 0, &block), 0u);
  // A tuner address the half does not hold is not answered.
  TunerRegister reg{0x00, 0x00};
  EXPECT_EQ(RT710_I2C_Write(&demod_, 0, &reg), 0u);
}

// The R850 model sends its bytes in register order behind this gateway; the gateway reverses them
// and the driver turns them back: the identification reads as the chip's.
TEST_F(Gateway, TheR850ModelReadsBackInRegisterOrderThroughTheGateway) {
  sim::R850Model r850;
  chip_.setTuner(2, {sim::Tc90522Model::kR850Address, &r850, {}});
  TunerRegister reg{0x08, 0xC3};
  ASSERT_EQ(R850_I2C_Write(&demod_, 2, &reg), 1u);
  EXPECT_EQ(r850.registers()[8], 0xC3);

  TunerRegisterBlock block{};
  block.Len = 9;
  ASSERT_EQ(R850_I2C_Read_Len(&demod_, 2, &block), 1u);
  EXPECT_EQ(block.Data[0], sim::R850Model::kIdentification);
  EXPECT_EQ(block.Data[8], 0xC3);
}

// The R850 driver end to end through the gateway: its identification, calibrations and tune read
// and write through OFDM 1, and the half locks on what the R850 was tuned to.
TEST_F(Gateway, TheR850DriverTunesThroughTheGatewayAndTheHalfLocks) {
  constexpr std::uint32_t kIsdbTIfKHz = 4063;  // the R850 sets its LO this far below the channel
  sim::R850Model r850;
  r850.setCrystalAnswer(1);
  r850.setFilterAnswer({.bandwidth = 2, .code = 6});
  r850.setImageAnswer(7, {3, -2, 1});
  chip_.setTuner(2, {sim::Tc90522Model::kR850Address, &r850, [&r850]() -> std::optional<std::uint32_t> {
                       return static_cast<std::uint32_t>(r850.synthesiser().loKHz + kIsdbTIfKHz + 0.5);
                     }});
  ASSERT_EQ(R850_Initialization(&demod_, 2), 1u);
  ASSERT_EQ(R850_Init(&demod_, 2, kR850StandardIsdbT), 1u);
  // The calibration found the planted correction: its level readings arrived in register order.
  EXPECT_EQ(r850::instanceOf(2)->image[7].reg20, 3);
  ASSERT_EQ(TC90522_ResetInternal(&demod_, 2), 1u);
  ASSERT_EQ(R850_SetPllData(&demod_, 2, R850_INFO{kCh27KHz, kR850StandardIsdbT, 1, 0}), 1u);
  ASSERT_EQ(TC90522_ChannelSearch(&demod_, 2), 1u);
  ULONG lock = 0;
  ASSERT_EQ(TC90522_CheckLock(&demod_, 2, &lock), 1u);
  EXPECT_EQ(lock, 1u);
  EXPECT_TRUE(i2c_.collisions().empty());
}

}  // namespace
}  // namespace tc90522_test

ULONG R850_InstanceOf(BYTE TunerDeviceID) { return TunerDeviceID; }
