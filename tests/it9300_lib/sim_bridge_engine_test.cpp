// The simulated bridge's command engine, driven with raw packets: what it answers, what it leaves
// unanswered, and what it does to its registers, EEPROM, GPIO lines and PID tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/bridge/bridge_model.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Frames a packet as the bridge expects it.
Bytes packet(std::uint16_t code, std::uint8_t sequence, const Bytes& payload) {
  Bytes p;
  p.reserve(payload.size() + 6);
  // Byte 0 is a placeholder until the full size is known. It is filled in after the checksum,
  // which works only as long as the sum leaves byte 0 out.
  for (std::uint8_t b : {std::uint8_t{0}, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code), sequence})
    p.push_back(b);
  for (std::uint8_t b : payload) p.push_back(b);
  const std::uint16_t checksum = sim::bridgeChecksum(p);
  p.push_back(static_cast<std::uint8_t>(checksum >> 8));
  p.push_back(static_cast<std::uint8_t>(checksum));
  // A register write has 7 payload bytes, so the packet is 4 + 7 + 2 = 13 bytes and byte 0 becomes
  // 12.
  p[0] = static_cast<std::uint8_t>(p.size() - 1);
  return p;
}

Bytes writeRegister(std::uint32_t address, std::uint8_t value) {
  // The address goes out as four bytes, highest first: 0xDA4C becomes 00 00 DA 4C. The leading 1
  // is the register count, in the place where readRegisters puts its own.
  return {1, 2, static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), value};
}

Bytes readRegisters(std::uint32_t address, std::uint8_t count) {
  return {count, 2, static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

// Checks the reply's frame and returns {status, data}.
std::pair<std::uint8_t, Bytes> open(const std::optional<sim::BridgeReply>& reply, std::uint8_t sequence) {
  EXPECT_TRUE(reply.has_value());
  // An ASSERT cannot be used in a function that returns a value, so a lacking reply is recorded as
  // a failure and then stood in for by status 0xFF with no data.
  if (!reply) return {0xFF, {}};
  const Bytes& r = reply->bytes;
  EXPECT_GE(r.size(), 5u);
  EXPECT_EQ(r[0], r.size() - 1);
  EXPECT_EQ(r[1], sequence);
  const std::uint16_t carried = static_cast<std::uint16_t>((r[r.size() - 2] << 8) | r.back());
  // The sum covers everything but the two trailer bytes, which are read high byte first.
  EXPECT_EQ(sim::bridgeChecksum(std::span(r).first(r.size() - 2)), carried);
  return {r[2], Bytes(r.begin() + 3, r.end() - 2)};
}

TEST(SimBridgeEngine, RegisterWriteThenReadAnswersTheValue) {
  sim::BridgeModel bridge;
  auto [status, data] = open(bridge.handlePacket(packet(0x0001, 7, writeRegister(0xDA4C, 0x5A))), 7);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(data.empty());
  // One register was written and two are read, so the second byte shows that the neighbour kept
  // its zero. Sequence 8 follows 7, and starting at 7 does not count as a gap.
  auto [readStatus, value] = open(bridge.handlePacket(packet(0x0000, 8, readRegisters(0xDA4C, 2))), 8);
  EXPECT_EQ(readStatus, 0);
  EXPECT_EQ(value, (Bytes{0x5A, 0x00}));
  EXPECT_EQ(bridge.sequenceGaps(), 0);
}

TEST(SimBridgeEngine, MalformedPacketsAreDroppedUnanswered) {
  sim::BridgeModel bridge;
  Bytes badChecksum = packet(0x0000, 1, readRegisters(0x1222, 1));
  badChecksum.back() ^= 1;
  // The right value here is 11, for a 12-byte packet. Only byte 0 is changed, so the trailer stays
  // as it was computed.
  Bytes badLength = packet(0x0000, 1, readRegisters(0x1222, 1));
  badLength[0] = 3;
  // Framed correctly at 66 bytes, so only its size can get it dropped.
  Bytes tooLong = packet(0x0001, 1, Bytes(60, 0));
  const Bytes tooShort{4, 0, 0, 1};
  for (const Bytes& p : {badChecksum, badLength, tooLong, tooShort}) EXPECT_FALSE(bridge.handlePacket(p).has_value());
  EXPECT_EQ(bridge.protocolErrors(), 4);
}

TEST(SimBridgeEngine, ChipIndexSelectsTheBridgeAndAnAbsentChipIsSilent) {
  sim::BridgeModel bridge(sim::BridgeModel::Config{.chips = 2});
  // Code 0x1001 is the register write 0x0001 with chip index 1 in the top digit. With two chips
  // the valid indexes are 0 and 1, so 0x2001 further down addresses nobody.
  open(bridge.handlePacket(packet(0x1001, 1, writeRegister(0x4975, 0x11))), 1);
  EXPECT_EQ(bridge.reg(1, 0x4975), 0x11);
  EXPECT_EQ(bridge.reg(0, 0x4975), 0x00);
  EXPECT_FALSE(bridge.handlePacket(packet(0x2001, 2, writeRegister(0x4975, 0x11))).has_value());
}

TEST(SimBridgeEngine, FirmwarePiecesAndRebootOfRunningFirmwareGetNoReply) {
  sim::BridgeModel bridge(sim::BridgeModel::Config{.startRunning = false});
  // Command 0x0022 tells the two states apart: four zero bytes before the firmware runs, its
  // version afterwards.
  EXPECT_EQ(open(bridge.handlePacket(packet(0x0022, 1, {1})), 1).second, (Bytes{0, 0, 0, 0}));
  // Unlike this piece, the 0x0029 command that follows is answered, so a sender has to know by the
  // code whether to wait for a reply.
  EXPECT_FALSE(bridge.handlePacket(packet(0x0021, 2, Bytes(57, 0xAB))).has_value());
  open(bridge.handlePacket(packet(0x0029, 3, Bytes(48, 0xCD))), 3);
  // A boot after a download is answered and starts the firmware.
  EXPECT_EQ(open(bridge.handlePacket(packet(0x0023, 4, {})), 4).first, 0);
  EXPECT_TRUE(bridge.running(0));
  EXPECT_EQ(open(bridge.handlePacket(packet(0x0022, 5, {1})), 5).second, (Bytes{0x01, 0x0C, 0x00, 0x00}));
  // Running firmware reboots into ROM without a word.
  EXPECT_FALSE(bridge.handlePacket(packet(0x0023, 6, {})).has_value());
  EXPECT_FALSE(bridge.running(0));
}

TEST(SimBridgeEngine, EepromCommandsReadAndWriteTheArray) {
  sim::BridgeModel bridge;
  open(bridge.handlePacket(packet(0x0005, 1, {2, 1, 1, 0x00, 0x10, 0xAA, 0xBB})), 1);
  // The read starts one byte below the write at 0x0010, so the leading 0xFF is an unwritten byte
  // and shows that the write did not begin too early.
  EXPECT_EQ(open(bridge.handlePacket(packet(0x0004, 2, {3, 1, 1, 0x00, 0x0F})), 2).second, (Bytes{0xFF, 0xAA, 0xBB}));
}

TEST(SimBridgeEngine, GpioInputReadsThePinAndADrivenLineItsOutput) {
  sim::BridgeModel bridge;
  bridge.setGpioInput(0, 2, true);
  EXPECT_EQ(open(bridge.handlePacket(packet(0x0000, 1, readRegisters(0xD8B6, 1))), 1).second, (Bytes{1}));
  // An empty optional means that the line is not driven, which is different from false, a line
  // driven low.
  EXPECT_FALSE(bridge.gpioDriven(0, 2).has_value());
  std::uint8_t sequence = 2;
  for (auto [address, value] : {std::pair{0xD8B7u, 0}, {0xD8B8u, 1}, {0xD8B9u, 1}}) {
    open(bridge.handlePacket(packet(0x0001, sequence, writeRegister(address, static_cast<std::uint8_t>(value)))),
         sequence);
    // Each packet takes the next number, and the reply must echo the one just sent, so the count
    // moves on only after open has checked it.
    ++sequence;
  }
  EXPECT_EQ(bridge.gpioDriven(0, 2), std::optional<bool>(false));
  // The outside input is still high from setGpioInput, yet the register reads 0: once driven, the
  // line's output wins.
  EXPECT_EQ(open(bridge.handlePacket(packet(0x0000, sequence, readRegisters(0xD8B6, 1))), sequence).second,
            (Bytes{0}));
}

TEST(SimBridgeEngine, IndexRegisterStoresTheStagedPidEntry) {
  sim::BridgeModel bridge;
  std::uint8_t sequence = 0;
  // The write to 0xDA2E must come last, because it stores what the earlier writes staged. The
  // bytes 0x01 and 0x11 make PID 0x0111, kept at index 5.
  for (auto [address, value] : {std::pair{0xDA17u, 0x01}, {0xDA16u, 0x11}, {0xDA14u, 1}, {0xDA2Eu, 5}}) {
    open(bridge.handlePacket(packet(0x0001, sequence, writeRegister(address, static_cast<std::uint8_t>(value)))),
         sequence);
    ++sequence;
  }
  const auto entry = bridge.pidEntry(0, 3, 5);
  EXPECT_TRUE(entry.valid);
  EXPECT_EQ(entry.pid, 0x0111);
  // The same index under another second argument stays invalid, so the store reached one table
  // only.
  EXPECT_FALSE(bridge.pidEntry(0, 0, 5).valid);
}

TEST(SimBridgeEngine, InjectedFaultsShapeTheNextReply) {
  using Kind = sim::ReplyFault::Kind;
  sim::BridgeModel bridge;
  const Bytes read = packet(0x0000, 0, readRegisters(0x1222, 1));  // a good reply is 6 bytes
  struct Case {
    sim::ReplyFault fault;
    // Empty when no reply is expected. Otherwise the 6 bytes of a good reply less those cut off or
    // plus those added: 6 - 2 = 4 and 6 + 3 = 9.
    std::optional<std::size_t> size;
  };
  const Case cases[] = {
      {{Kind::kLose, 0}, std::nullopt}, {{Kind::kShort, 2}, 4}, {{Kind::kLong, 3}, 9},
      {{Kind::kBadChecksum, 0}, 6},     {{Kind::kStatus, 9}, 6}, {{Kind::kDelay, 1500}, 6},
  };
  for (const Case& c : cases) {
    // A fault is set before each packet, and the same packet with sequence 0 is sent every time,
    // so the fault alone makes the difference.
    bridge.injectReplyFault(c.fault);
    const auto reply = bridge.handlePacket(read);
    ASSERT_EQ(reply.has_value(), c.size.has_value());
    if (reply) {
      EXPECT_EQ(reply->bytes.size(), *c.size);
    }
  }
  // Size alone cannot show a status or a delay, so both are injected again and read from the
  // reply. The status reply also passes open's checksum test, and the delay arrives as a number in
  // delayMs.
  bridge.injectReplyFault({Kind::kStatus, 9});
  EXPECT_EQ(open(bridge.handlePacket(read), 0).first, 9);
  bridge.injectReplyFault({Kind::kDelay, 1500});
  EXPECT_EQ(bridge.handlePacket(read)->delayMs, 1500);
}

}  // namespace
