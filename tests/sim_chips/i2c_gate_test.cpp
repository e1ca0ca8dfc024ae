/*
 * Checks how the simulated I2C bus routes transfers to chips behind gates, and how much time it
 * charges for them. Stub chips record what they hear while the tests open and close gates, so both
 * sides show: the result the bus returns and the traffic that reached a chip. Where two reachable
 * chips share an address the bus logs a collision, and the tests read that log. The last test ties
 * the bus to a virtual clock and measures transfers by it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/win32/clock.h"
#include "sim/usb/i2c_bus.h"

namespace {

// A chip that answers with a fixed byte and keeps what it was sent.
class StubChip final : public sim::I2cDevice {
 public:
  explicit StubChip(BYTE answer) : answer_(answer) {}
  bool i2cWrite(std::span<const BYTE> data) override {
    // Each transfer is kept as its own entry, so written.size() counts the writes that reached the
    // chip.
    written.emplace_back(data.begin(), data.end());
    return true;
  }
  bool i2cRead(std::span<BYTE> data) override {
    for (BYTE& b : data) b = answer_;
    return true;
  }
  std::vector<std::vector<BYTE>> written;

 private:
  BYTE answer_;
};

constexpr UCHAR kBus = 1;
constexpr UCHAR kTuner = 0xC0;

TEST(I2cGate, AGatedChipAnswersOnlyWhileItsGateIsOpen) {
  sim::I2cBus bus;
  sim::I2cGate gate("demod A");
  StubChip tuner(0x5A);
  bus.attachGated(kBus, kTuner, &tuner, &gate);
  const BYTE data[] = {0x01, 0x02};
  BYTE got = 0;

  EXPECT_EQ(bus.write(kBus, kTuner, data), sim::I2cResult::Nak);
  // The address has its low bit set here and clear in the read that succeeds below: the call
  // decides the direction, not that bit.
  EXPECT_EQ(bus.read(kBus, kTuner | 1, std::span(&got, 1)), sim::I2cResult::Nak);
  EXPECT_TRUE(tuner.written.empty());

  gate.setOpen(true);
  EXPECT_EQ(bus.write(kBus, kTuner, data), sim::I2cResult::Ok);
  EXPECT_EQ(bus.read(kBus, kTuner, std::span(&got, 1)), sim::I2cResult::Ok);
  EXPECT_EQ(got, 0x5A);
  EXPECT_EQ(tuner.written.size(), 1u);

  gate.setOpen(false);
  EXPECT_EQ(bus.write(kBus, kTuner, data), sim::I2cResult::Nak);
  EXPECT_EQ(bus.write(2, kTuner, data), sim::I2cResult::Nak) << "another bus has no such chip";
  EXPECT_TRUE(bus.collisions().empty());

  bus.detachGated(kBus, kTuner, &tuner);
  // The gate is opened again so that the NAK comes from the detaching and not from a closed gate.
  gate.setOpen(true);
  EXPECT_EQ(bus.write(kBus, kTuner, data), sim::I2cResult::Nak);
}

TEST(I2cGate, TwoOpenGatesAtOneAddressReachBothChipsAndAreLoggedAsACollision) {
  sim::I2cBus bus;
  sim::I2cGate gateA("demod A"), gateB("demod B");
  StubChip tunerA(0xF0), tunerB(0x3C);
  bus.attachGated(kBus, kTuner, &tunerA, &gateA);
  bus.attachGated(kBus, kTuner, &tunerB, &gateB);
  const BYTE data[] = {0x0C, 0x40};

  // One gate at a time: each tuner hears only its own traffic.
  gateA.setOpen(true);
  bus.write(kBus, kTuner, data);
  gateA.setOpen(false);
  gateB.setOpen(true);
  bus.write(kBus, kTuner, data);
  EXPECT_EQ(tunerA.written.size(), 1u);
  EXPECT_EQ(tunerB.written.size(), 1u);
  EXPECT_TRUE(bus.collisions().empty());

  // Gate A left open: the next write meant for B reaches both, a read returns what both drive.
  gateA.setOpen(true);
  EXPECT_EQ(bus.write(kBus, kTuner, data), sim::I2cResult::Ok);
  BYTE got = 0;
  EXPECT_EQ(bus.read(kBus, kTuner, std::span(&got, 1)), sim::I2cResult::Ok);
  // 0xF0 & 0x3C is 0x30, which neither chip answers alone, so the check fails if either one is
  // left out.
  EXPECT_EQ(got, 0xF0 & 0x3C) << "open drain: the AND of both chips";
  EXPECT_EQ(tunerA.written.size(), 2u);
  EXPECT_EQ(tunerB.written.size(), 2u);

  const auto collisions = bus.collisions();
  // One entry for the write and one for the read above. ASSERT ends the test here if the list is
  // shorter, before it is indexed.
  ASSERT_EQ(collisions.size(), 2u);
  EXPECT_EQ(collisions[0].bus, kBus);
  EXPECT_EQ(collisions[0].address, kTuner);
  EXPECT_FALSE(collisions[0].read);
  EXPECT_TRUE(collisions[1].read);
  EXPECT_EQ(collisions[0].gates, (std::vector<std::string>{"demod A", "demod B"}));
  bus.clearCollisions();
  EXPECT_TRUE(bus.collisions().empty());
}

TEST(I2cGate, AGatedChipBesideAnUngatedOneCollidesOnlyWhileItsGateIsOpen) {
  sim::I2cBus bus;
  sim::I2cGate gate("demod A");
  StubChip plain(0x11), gated(0x22);
  bus.attach(kBus, kTuner, &plain);
  bus.attachGated(kBus, kTuner, &gated, &gate);
  const BYTE data[] = {0x00};
  bus.write(kBus, kTuner, data);
  EXPECT_TRUE(bus.collisions().empty());
  gate.setOpen(true);
  bus.write(kBus, kTuner, data);
  ASSERT_EQ(bus.collisions().size(), 1u);
  EXPECT_EQ(bus.collisions()[0].gates, (std::vector<std::string>{"", "demod A"}));
}

TEST(I2cTime, APollLoopWithoutSleepsEndsInVirtualTime) {
  // A driver that polls a status register until its time-out, never sleeping, still ends: each
  // transfer takes wire time.
  win32::VirtualClock clock;
  win32::ScopedClock scoped(clock);
  sim::I2cBus bus;
  StubChip chip(0x00);  // never reports ready
  bus.attach(kBus, 0x20, &chip);
  bus.setTimePerTransfer(&clock, win32::kTicksPerMs / 2);

  const std::int64_t deadline = clock.monotonic() + 100 * win32::kTicksPerMs;
  int polls = 0;
  BYTE status = 0;
  // The cap on polls ends the loop even if transfers stop moving the clock; the count below then
  // fails and the test does not hang.
  while (clock.monotonic() < deadline && polls < 100000) {
    const BYTE reg = 0x0A;
    bus.write(kBus, 0x20, std::span(&reg, 1));
    bus.read(kBus, 0x20, std::span(&status, 1));
    ++polls;
  }
  EXPECT_EQ(polls, 100) << "two transfers of half a millisecond each per poll";
  // NAKed transfers take their time too.
  const std::int64_t before = clock.monotonic();
  // Nothing is attached at 0x70, so this write is a NAK.
  bus.write(kBus, 0x70, std::span(&status, 1));
  EXPECT_EQ(clock.monotonic() - before, win32::kTicksPerMs / 2);
}

}  // namespace
