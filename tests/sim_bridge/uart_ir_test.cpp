// The bridge's return-channel UART (bit rate, transmit pieces under the transmit-enable line,
// receive count and pops) and its raw infrared codes, through the command pipes.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/sim_bridge/bridge_fixture.h"

namespace {

using simbridgetest::Bytes;

constexpr std::uint16_t kUartRead = 0x0033;
constexpr std::uint16_t kUartWrite = 0x0034;
constexpr std::uint16_t kUartBaud = 0x0035;
constexpr std::uint16_t kIrGet = 0x0018;
constexpr std::uint8_t kStatusOk = sim::BridgeModel::kStatusOk;
constexpr std::uint8_t kStatusBad = sim::BridgeModel::kStatusBadRequest;

class BridgeUart : public simbridgetest::BridgeFixture {
 protected:
  // GPIO line 3 as a driven output at `level` (output enable, function on, value).
  void driveLine3(bool high) {
    writeRegister(0xD8B4, 1);
    writeRegister(0xD8B5, 1);
    writeRegister(0xD8B3, high ? 1 : 0);
  }
  std::uint8_t send(const Bytes& piece) {
    Bytes payload{static_cast<std::uint8_t>(piece.size())};
    payload.insert(payload.end(), piece.begin(), piece.end());
    return command(kUartWrite, payload).first;
  }
};

TEST_F(BridgeUart, BitRateCodesOfTheTableAreTakenAndOthersRefused) {
  struct Case {
    std::uint8_t code;
    std::uint8_t status;
  };
  constexpr Case kCases[] = {{0, kStatusOk},   {1, kStatusOk},  {2, kStatusOk},   {245, kStatusOk},
                             {250, kStatusOk}, {3, kStatusBad}, {255, kStatusBad}};
  Bytes taken;
  for (const Case& c : kCases) {
    auto [status, data] = command(kUartBaud, {c.code});
    EXPECT_EQ(status, c.status) << int{c.code};
    EXPECT_TRUE(data.empty());
    if (c.status == kStatusOk) taken.push_back(c.code);
  }
  EXPECT_EQ(model_.uartBaudCodes(), taken);
  EXPECT_EQ(command(kUartBaud, {}).first, kStatusBad);
}

TEST_F(BridgeUart, PiecesAreRecordedWithTheTransmitterStateAndRate) {
  Bytes hundred(100);
  std::iota(hundred.begin(), hundred.end(), std::uint8_t{1});
  ASSERT_EQ(command(kUartBaud, {245}).first, kStatusOk);
  EXPECT_EQ(send({0x11}), kStatusOk);  // line 3 not yet an output: nothing reaches the line
  driveLine3(true);
  for (std::size_t at = 0; at < hundred.size(); at += 48) {
    const std::size_t n = std::min<std::size_t>(48, hundred.size() - at);
    EXPECT_EQ(send(Bytes(hundred.begin() + static_cast<std::ptrdiff_t>(at),
                         hundred.begin() + static_cast<std::ptrdiff_t>(at + n))),
              kStatusOk);
  }
  driveLine3(false);
  EXPECT_EQ(send({0x22}), kStatusOk);

  const std::vector<sim::BridgeModel::UartPiece> pieces = model_.uartPieces();
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_FALSE(pieces.front().transmitterEnabled);
  EXPECT_FALSE(pieces.back().transmitterEnabled);
  Bytes sent;
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_TRUE(pieces[i].transmitterEnabled);
    EXPECT_EQ(pieces[i].baudCode, 245);
    sent.insert(sent.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
  }
  EXPECT_EQ(pieces[3].bytes.size(), 4u);
  EXPECT_EQ(sent, hundred);
}

TEST_F(BridgeUart, MalformedPiecesAreRefused) {
  driveLine3(true);
  const Bytes kBad[] = {
      {},                       // no count
      {0},                      // nothing to send
      {49, 0},                  // over 48 bytes (and short)
      {3, 1, 2},                // count larger than the data
      {1, 1, 2},                // count smaller than the data
  };
  for (const Bytes& payload : kBad) EXPECT_EQ(command(kUartWrite, payload).first, kStatusBad);
  Bytes full{48};
  full.resize(49, 0x5A);
  EXPECT_EQ(command(kUartWrite, full).first, kStatusOk);
  EXPECT_EQ(model_.uartPieces().size(), 1u);
}

TEST_F(BridgeUart, ReceivedBytesAreCountedAndPoppedInOrder) {
  Bytes received(25);
  std::iota(received.begin(), received.end(), std::uint8_t{0x40});
  EXPECT_EQ(readRegister(sim::BridgeModel::kRegUartReceiveCount), 0);
  model_.queueUartReceive(received);
  EXPECT_EQ(readRegister(sim::BridgeModel::kRegUartReceiveCount), 25);
  auto [status, first] = command(kUartRead, {10});
  EXPECT_EQ(status, kStatusOk);
  EXPECT_EQ(first, Bytes(received.begin(), received.begin() + 10));
  EXPECT_EQ(readRegister(sim::BridgeModel::kRegUartReceiveCount), 15);
  auto [restStatus, rest] = command(kUartRead, {15});
  EXPECT_EQ(restStatus, kStatusOk);
  EXPECT_EQ(rest, Bytes(received.begin() + 10, received.end()));
  EXPECT_EQ(readRegister(sim::BridgeModel::kRegUartReceiveCount), 0);
  EXPECT_EQ(model_.uartUnderflows(), 0);
  // Asking for more than arrived reads zeros for the missing bytes.
  model_.queueUartReceive(Bytes{0x99});
  EXPECT_EQ(command(kUartRead, {3}).second, (Bytes{0x99, 0, 0}));
  EXPECT_EQ(model_.uartUnderflows(), 2);
  EXPECT_EQ(command(kUartRead, {0}).first, kStatusBad);
}

TEST_F(BridgeUart, TheReceiveCountShowsAtMost255) {
  model_.queueUartReceive(Bytes(300, 0x01));
  EXPECT_EQ(readRegister(sim::BridgeModel::kRegUartReceiveCount), 255);
  EXPECT_EQ(model_.uartReceiveWaiting(), 300u);
}

TEST_F(BridgeUart, InfraredCodesComeOutBigEndianThenZero) {
  model_.queueIrCode(0x12345678);
  model_.queueIrCode(0x00FF00A5);
  const Bytes kExpected[] = {{0x12, 0x34, 0x56, 0x78}, {0x00, 0xFF, 0x00, 0xA5}, {0, 0, 0, 0}};
  for (const Bytes& expected : kExpected) {
    auto [status, data] = command(kIrGet, {});
    EXPECT_EQ(status, kStatusOk);
    EXPECT_EQ(data, expected);
  }
}

}  // namespace
