// The I2C bus simulator: routing by (bus, address), NAK and short-read injection, the log.
#include <gtest/gtest.h>

#include <array>

#include "platform/win32/clock.h"
#include "sim/usb/i2c_bus.h"

namespace {

// A chip with a register pointer: a write sets the pointer and stores what follows; a read
// returns registers from the pointer on.
class RegisterChip : public sim::I2cDevice {
 public:
  std::array<BYTE, 256> regs{};
  BYTE pointer = 0;
  bool i2cWrite(std::span<const BYTE> data) override {
    if (data.empty()) return true;
    pointer = data[0];
    for (std::size_t i = 1; i < data.size(); ++i) regs[static_cast<BYTE>(pointer + i - 1)] = data[i];
    return true;
  }
  bool i2cRead(std::span<BYTE> data) override {
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = regs[static_cast<BYTE>(pointer + i)];
    return true;
  }
};

TEST(I2cBus, RoutesByBusAndAddressAndLogs) {
  sim::I2cBus bus;
  RegisterChip demod, tuner;
  bus.attach(3, 0xC8, &demod);
  bus.attach(1, 0xC8, &tuner);
  const BYTE write[] = {0x10, 0xAA, 0xBB};
  EXPECT_EQ(bus.write(3, 0xC8, write), sim::I2cResult::Ok);
  EXPECT_EQ(demod.regs[0x10], 0xAA);
  EXPECT_EQ(tuner.regs[0x10], 0);
  BYTE back[2];
  std::size_t got = 0;
  EXPECT_EQ(bus.read(3, 0xC9, back, &got), sim::I2cResult::Ok);  // the read address reaches the same chip
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(back[1], 0xBB);
  EXPECT_EQ(bus.write(2, 0xC8, write), sim::I2cResult::Nak);  // nobody there
  auto log = bus.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_FALSE(log[0].read);
  EXPECT_EQ(log[0].data.size(), 3u);
  EXPECT_TRUE(log[1].read);
  EXPECT_EQ(log[1].address, 0xC8);
  EXPECT_EQ(log[2].result, sim::I2cResult::Nak);
}

TEST(I2cBus, InjectedNaksAndShortReads) {
  sim::I2cBus bus;
  RegisterChip chip;
  bus.attach(3, 0xD0, &chip);
  const BYTE reg[] = {0};
  bus.nakNext(2, 3, 0xD0);
  EXPECT_EQ(bus.write(3, 0xD0, reg), sim::I2cResult::Nak);
  EXPECT_EQ(bus.write(3, 0xD0, reg), sim::I2cResult::Nak);
  EXPECT_EQ(bus.write(3, 0xD0, reg), sim::I2cResult::Ok);
  bus.shortReadNext(1, 3);
  BYTE data[8];
  std::size_t got = 0;
  EXPECT_EQ(bus.read(3, 0xD0, data, &got), sim::I2cResult::ShortRead);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(bus.read(3, 0xD0, data, &got), sim::I2cResult::Ok);
  EXPECT_EQ(got, 8u);
}

TEST(I2cBus, EachTransferMovesTheClock) {
  win32::VirtualClock clock;
  sim::I2cBus bus;
  RegisterChip chip;
  bus.attach(3, 0xC0, &chip);
  bus.setTimePerTransfer(&clock, win32::kTicksPerMs);
  const BYTE reg[] = {0};
  for (int i = 0; i < 5; ++i) bus.write(3, 0xC0, reg);
  EXPECT_EQ(clock.monotonic(), 5 * win32::kTicksPerMs);
}

}  // namespace
