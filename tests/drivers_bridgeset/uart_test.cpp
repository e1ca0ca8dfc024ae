// The return-channel UART: pieces and the transmit-enable line, receive reads in pieces, the
// bit-rate table, and the device tunnel's codes 10, 11 and 12 with their receiver checks.
#include <gtest/gtest.h>

#include <numeric>

#include "drivers/it9300_lib/it9300.h"
#include "drivers/it9300_lib/uart.h"
#include "tests/drivers_bridgeset/bridge_device.h"

namespace {

using bridgeset_test::BridgeDevice;

constexpr ULONG kLine3Value = 0xD8B3;
constexpr ULONG kLine3Enable = 0xD8B4;
constexpr ULONG kLine3Function = 0xD8B5;

std::vector<BYTE> counting(std::size_t n, BYTE first = 1) {
  std::vector<BYTE> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

class Uart : public BridgeDevice {
 protected:
  void SetUp() override {
    BridgeDevice::SetUp();
    pdc()->UART_Type = 1;
  }
  // The writes to line 3's registers, in order.
  std::vector<sim::BridgeModel::RegisterAccess> line3Writes() {
    std::vector<sim::BridgeModel::RegisterAccess> out;
    for (const auto& w : model().registerWrites())
      if (w.address >= kLine3Value && w.address <= kLine3Function) out.push_back(w);
    return out;
  }
  std::vector<BYTE> tunnel(ULONG code) {
    std::vector<BYTE> d(kUartTunnelRecordSize);
    std::memcpy(d.data(), &code, 4);
    return d;
  }
  // A device-tunnel send of `message` (code 11) through `slot`.
  NTSTATUS send(BYTE slot, const std::vector<BYTE>& message) {
    std::vector<BYTE> d = tunnel(DEV_IOCTL_SENT_UART_DATA);
    d[kUartTunnelLengthOffset] = static_cast<BYTE>(message.size());
    std::copy(message.begin(), message.end(), d.begin() + kUartTunnelDataOffset);
    return DEV_sentUARTData(pdc(), slot, d.data(), static_cast<ULONG>(d.size()), false, &filterContexts_[0].tunnel);
  }
  std::size_t sentBytes() {
    std::size_t n = 0;
    for (const auto& p : model().uartPieces()) n += p.bytes.size();
    return n;
  }
};

TEST_F(Uart, HundredBytesGoOutAsTwoFullPiecesAndARestWhileTheTransmitterIsEnabled) {
  const std::vector<BYTE> message = counting(100);
  ASSERT_EQ(DL_SentUARTData(pdc(), 100, message.data()), Error_NO_ERROR);

  const auto pieces = model().uartPieces();
  ASSERT_EQ(pieces.size(), 3u);
  const std::size_t sizes[] = {48, 48, 4};
  std::vector<BYTE> joined;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pieces[i].bytes.size(), sizes[i]);
    EXPECT_TRUE(pieces[i].transmitterEnabled) << "piece " << i;
    joined.insert(joined.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
  }
  EXPECT_EQ(joined, message);
  using W = sim::BridgeModel::RegisterAccess;
  const std::vector<W> expected = {
      {0, kLine3Enable, 1, true}, {0, kLine3Function, 1, true}, {0, kLine3Value, 1, true}, {0, kLine3Value, 0, true}};
  EXPECT_EQ(line3Writes(), expected);
  EXPECT_EQ(model().gpioDriven(0, 3), std::optional<bool>(false));
}

TEST_F(Uart, AnEmptySendTouchesNothingAndAFailedPieceStillReleasesTheLine) {
  EXPECT_EQ(DL_SentUARTData(pdc(), 0, nullptr), Error_NO_ERROR);
  EXPECT_TRUE(model().commands().empty());

  // The second piece is refused: the message is cut short, but the transmitter does not stay on.
  model().setReplyFaultForCode(Command_UART_WRITE, {sim::ReplyFault::Kind::kStatus, 2});
  const std::vector<BYTE> message = counting(60);
  EXPECT_EQ(DL_SentUARTData(pdc(), 60, message.data()), Error_FIRMWARE_STATUS + 2);
  model().clearFaults();
  EXPECT_EQ(model().gpioDriven(0, 3), std::optional<bool>(false));
}

struct ReadCase {
  std::size_t waiting;
  BYTE requested;
  BYTE expected;
  int commands;  // 0x0033 reads
};

TEST_F(Uart, ReadsTakeWhatWaitsUpToTheRequestInPiecesOfAtMost32) {
  const ReadCase cases[] = {
      {25, 10, 10, 1}, {20, 40, 20, 1}, {0, 5, 0, 0}, {70, 64, 64, 2}, {80, 80, 80, 3}, {10, 0, 0, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.waiting << " waiting, " << int{c.requested} << " asked");
    const std::vector<BYTE> arrived = counting(c.waiting, 0x40);
    model().queueUartReceive(arrived);
    model().clearLogs();
    std::vector<BYTE> buffer(c.requested + 1u, 0xEE);
    BYTE length = c.requested;
    ASSERT_EQ(DL_GetUARTData(pdc(), &length, buffer.data()), Error_NO_ERROR);
    EXPECT_EQ(length, c.expected);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + length, arrived.begin()));
    EXPECT_EQ(buffer[c.requested], 0xEE);  // nothing past the request
    EXPECT_EQ(commandsOf(Command_UART_READ), c.commands);
    EXPECT_EQ(model().uartReceiveWaiting(), c.waiting - c.expected);
    EXPECT_EQ(model().uartUnderflows(), 0);
    std::vector<BYTE> drain(255);
    BYTE rest = 255;
    DL_GetUARTData(pdc(), &rest, drain.data());
  }
}

TEST_F(Uart, ARateSelectsItsCodeAndAnUnknownRateFallsBackTo9600) {
  struct RateCase {
    USHORT rate;
    BYTE code;
  };
  // Through the tunnel's 16-bit field: 115200 cannot be asked for there.
  const RateCase cases[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 245}, {4800, 0}};
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.rate);
    std::vector<BYTE> d = tunnel(DEV_IOCTL_SET_UART_BAUDRATE);
    std::memcpy(d.data() + kUartTunnelRateOffset, &c.rate, 2);
    EXPECT_EQ(DEV_setUARTBaudrate(pdc(), 0, d.data(), kUartTunnelRecordSize, false, &filterContexts_[0].tunnel),
              STATUS_SUCCESS);
    EXPECT_EQ(model().uartBaudCodes().back(), c.code);
  }
  EXPECT_EQ(DL_SetUARTBaudrate(pdc(), 115200), Error_NO_ERROR);
  EXPECT_EQ(model().uartBaudCodes().back(), 250);

  // Codes the bridge does not know are refused before any command.
  model().clearLogs();
  EXPECT_EQ(IT9300_setUartBaudrate(&pdc()->endeavour, 0, 3), Error_INVALID_BAUD_RATE);
  EXPECT_TRUE(model().commands().empty());

  // A refused command is a failure, marked as such for a rate outside the table too.
  model().setReplyFaultForCode(Command_UART_SET_BAUDRATE, {sim::ReplyFault::Kind::kStatus, 2});
  EXPECT_EQ(DL_SetUARTBaudrate(pdc(), 57600), Error_FIRMWARE_STATUS + 2);
  EXPECT_NE(DL_SetUARTBaudrate(pdc(), 4800), Error_NO_ERROR);
  std::vector<BYTE> d = tunnel(DEV_IOCTL_SET_UART_BAUDRATE);
  EXPECT_EQ(DEV_setUARTBaudrate(pdc(), 0, d.data(), kUartTunnelRecordSize, false, nullptr), STATUS_UNSUCCESSFUL);
  model().clearFaults();
  EXPECT_EQ(DEV_setUARTBaudrate(pdc(), 0, d.data(), kUartTunnelRateOffset + 1, false, nullptr),
            STATUS_BUFFER_TOO_SMALL);
}

TEST_F(Uart, TunnelReadStoresTheLengthAtTheSetAndReadsAtTheGet) {
  TunnelState& state = filterContexts_[0].tunnel;
  std::vector<BYTE> set = tunnel(DEV_IOCTL_GET_UART_DATA);
  set[kUartTunnelLengthOffset] = 10;
  ASSERT_EQ(DEV_getUARTData(pdc(), 0, set.data(), 12, false, &state), STATUS_SUCCESS);
  EXPECT_EQ(state.deviceCode, DEV_IOCTL_GET_UART_DATA);
  EXPECT_EQ(state.uartReadLength, 10u);
  EXPECT_TRUE(model().commands().empty());

  const std::vector<BYTE> arrived = counting(25, 0x61);
  model().queueUartReceive(arrived);
  std::vector<BYTE> reply(kUartTunnelRecordSize);  // a get buffer that no longer holds the length
  ASSERT_EQ(DEV_getUARTData(pdc(), 0, reply.data(), kUartTunnelRecordSize, true, &state), STATUS_SUCCESS);
  EXPECT_EQ(reply[kUartTunnelLengthOffset], 10);
  EXPECT_TRUE(std::equal(arrived.begin(), arrived.begin() + 10, reply.begin() + kUartTunnelDataOffset));
  EXPECT_EQ(reply[kUartTunnelDataOffset + 10], 0);

  // A short get buffer takes what fits; the rest stays in the bridge for the next read.
  std::vector<BYTE> small(8);
  ASSERT_EQ(DEV_getUARTData(pdc(), 0, small.data(), 8, true, &state), STATUS_SUCCESS);
  EXPECT_EQ(small[kUartTunnelLengthOffset], 3);
  EXPECT_EQ(small[kUartTunnelDataOffset], arrived[10]);
  EXPECT_EQ(model().uartReceiveWaiting(), 12u);
  EXPECT_EQ(DEV_getUARTData(pdc(), 0, small.data(), 4, true, &state), STATUS_BUFFER_TOO_SMALL);

  // A failed read is the request's failure; the read buffer goes back to the pool either way.
  model().setReplyFaultForCode(Command_UART_READ, {sim::ReplyFault::Kind::kStatus, 2});
  EXPECT_EQ(DEV_getUARTData(pdc(), 0, reply.data(), kUartTunnelRecordSize, true, &state), STATUS_UNSUCCESSFUL);
  model().clearFaults();
  kernel::failAllocationsWithTag(makePoolTag("TXFr"), 1);
  EXPECT_EQ(DEV_getUARTData(pdc(), 0, reply.data(), kUartTunnelRecordSize, true, &state), STATUS_INSUFFICIENT_RESOURCES);
  kernel::clearPoolFaults();
  EXPECT_EQ(kernel::poolStats(makePoolTag("TXFr")).outstandingBlocks, 0);
}

// A message longer than four bytes: '#', target receiver (big-endian), handle (big-endian), body.
std::vector<BYTE> addressed(USHORT target, USHORT handle, BYTE tag = '#') {
  return {tag, static_cast<BYTE>(target >> 8), static_cast<BYTE>(target), static_cast<BYTE>(handle >> 8),
          static_cast<BYTE>(handle), 0xA5, 0x5A};
}

TEST_F(Uart, SendChecksLetEachCommandOutOncePerDevice) {
  const USHORT r0 = pdc()->fc[0].staticRCRxDeviceID;
  const USHORT r1 = pdc()->fc[1].staticRCRxDeviceID;
  struct SendCase {
    const char* what;
    std::vector<BYTE> message;
    bool slot1Streams;
    std::size_t sentThroughSlot0;
    std::size_t sentThroughSlot1;
  };
  const SendCase cases[] = {
      {"short command", {1, 2, 3}, true, 3, 0},
      {"for all receivers", addressed(0x7777, 0xFFFF), true, 7, 0},
      {"addressed to slot 1's receiver", addressed(r1, 5), true, 0, 7},
      {"addressed to slot 0's receiver", addressed(r0, 5), true, 7, 0},
      {"without the leading tag", addressed(r1, 5, '*'), true, 0, 0},
      {"to a slot that does not stream", addressed(r1, 5), false, 0, 0},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.what);
    pdc()->fc[1].streamingFilter = c.slot1Streams ? &filters_[1] : nullptr;
    std::size_t before = sentBytes();
    ASSERT_EQ(send(0, c.message), STATUS_SUCCESS);
    EXPECT_EQ(sentBytes() - before, c.sentThroughSlot0);
    before = sentBytes();
    ASSERT_EQ(send(1, c.message), STATUS_SUCCESS);
    EXPECT_EQ(sentBytes() - before, c.sentThroughSlot1);
  }

  // Without a return-channel UART, sends and rate changes succeed and reach nothing.
  pdc()->UART_Type = 0;
  model().clearLogs();
  const std::size_t before = sentBytes();
  EXPECT_EQ(send(0, {1, 2, 3}), STATUS_SUCCESS);
  EXPECT_EQ(sentBytes(), before);
  std::vector<BYTE> rate = tunnel(DEV_IOCTL_SET_UART_BAUDRATE);
  EXPECT_EQ(DEV_setUARTBaudrate(pdc(), 0, rate.data(), kUartTunnelRecordSize, false, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(model().commands().empty());
}

TEST_F(Uart, ASendWhoseLengthPassesTheBufferIsRefusedUnsent) {
  std::vector<BYTE> d = tunnel(DEV_IOCTL_SENT_UART_DATA);
  d[kUartTunnelLengthOffset] = 200;
  EXPECT_EQ(DEV_sentUARTData(pdc(), 0, d.data(), 12, false, nullptr), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(DEV_sentUARTData(pdc(), 0, d.data(), 4, false, nullptr), STATUS_BUFFER_TOO_SMALL);
  EXPECT_TRUE(model().commands().empty());
  // The full record has room for the longest message.
  d[kUartTunnelLengthOffset] = 255;
  d[kUartTunnelDataOffset] = '#';
  EXPECT_EQ(DEV_sentUARTData(pdc(), 0, d.data(), kUartTunnelRecordSize, false, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(sentBytes(), 0u);  // handle 0 addresses receiver 0, which is nobody here
}

}  // namespace
