// Host messages through the bridge: one generic I2C command up to 48 bytes, the bridge's I2C
// buffer and its request and status registers beyond, and the limits of both.
#include <numeric>

#include "drivers/it9300_lib/cmd.h"
#include "drivers/it9300_lib/it9300.h"
#include "platform/kernel/debug.h"
#include "tests/frontends_sms3230/sms3230_on_bridge.h"

namespace sms3230_test {
namespace {

using Record = sim::BridgeModel::CommandRecord;

// A message of `length` bytes of a type the chip does not answer.
std::vector<std::uint8_t> filler(std::size_t length) {
  std::vector<std::uint8_t> m(length);
  // Counting bytes make a lost, repeated or swapped piece visible: the second 48-byte piece starts
  // at 0x60, not at 0x30. The count wraps to 0 after 208 bytes.
  std::iota(m.begin(), m.end(), std::uint8_t{0x30});
  m[0] = 0x77;
  m[1] = 0x07;
  // The length field must match the real size, or the chip would drop the message as malformed and
  // log no request. With the high byte fixed at zero, this works up to 255 bytes.
  m[4] = static_cast<std::uint8_t>(length);
  m[5] = 0;
  return m;
}

// Register commands carry the byte count, the address width, four address bytes with the highest
// first, and then any data from offset 6. Use it only on register commands; a generic I2C payload
// has another layout.
std::uint32_t registerAddress(const Record& r) {
  return (std::uint32_t{r.payload[2]} << 24) | (std::uint32_t{r.payload[3]} << 16) | (std::uint32_t{r.payload[4]} << 8) |
         r.payload[5];
}

// No start-up here: the tests need only a chip that accepts messages and hands out queued ones,
// and the logs stay free of the download's traffic.
class Transfer : public Sms3230OnBridge {};

TEST_F(Transfer, ShortMessagesTakeOneGenericWriteAndLongOnesGoThroughTheBufferIn48BytePieces) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> pieces;  // empty: one generic I2C write
  };
  // 48 and 49 stand on either side of the switch to the buffer, and 254 is the longest message
  // accepted: five pieces of 48 and one of 14.
  const Case cases[] = {{24, {}}, {48, {}}, {49, {48, 1}}, {60, {48, 12}}, {254, {48, 48, 48, 48, 48, 14}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Commands and requests are counted per case, so what the previous case left must go first.
    forget();
    const std::vector<std::uint8_t> m = filler(c.length);
    ASSERT_TRUE(Bridge_I2cLongTransfer(&demodulator_, kSms3230Bus, kSms3230Address, m.data(), static_cast<ULONG>(m.size())));
    const std::vector<Record> commands = bench_.model().commands();
    if (c.pieces.empty()) {
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(commands[0].code, Command_GENERIC_I2C_WR);
      std::vector<std::uint8_t> expected = {static_cast<std::uint8_t>(c.length), kSms3230Bus, kSms3230Address};
      expected.insert(expected.end(), m.begin(), m.end());
      EXPECT_EQ(commands[0].payload, expected);
    } else {
      // The pieces into 0xF001 on, the request {0xF4, bus, address, length} at 0x4900, its status.
      ASSERT_EQ(commands.size(), c.pieces.size() + 2);
      std::size_t offset = 0;
      for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        EXPECT_EQ(commands[i].code, Command_REG_DEMOD_WRITE);
        EXPECT_EQ(commands[i].payload[0], c.pieces[i]);
        EXPECT_EQ(commands[i].payload[1], 2) << "two-byte register addresses";
        // Each piece continues where the last one ended: for 60 bytes the addresses are 0xF001 and
        // 0xF031.
        EXPECT_EQ(registerAddress(commands[i]), 0xF001u + offset);
        EXPECT_TRUE(std::equal(commands[i].payload.begin() + 6, commands[i].payload.end(), m.begin() + offset));
        offset += c.pieces[i];
      }
      const Record& request = commands[c.pieces.size()];
      EXPECT_EQ(registerAddress(request), 0x4900u);
      EXPECT_EQ(std::vector<std::uint8_t>(request.payload.begin() + 6, request.payload.end()),
                (std::vector<std::uint8_t>{0xF4, kSms3230Bus, kSms3230Address, static_cast<std::uint8_t>(c.length)}));
      EXPECT_EQ(commands.back().code, Command_REG_DEMOD_READ);
      EXPECT_EQ(registerAddress(commands.back()), 0x495Du);
      // However many pieces filled the buffer, the engine runs one I2C transfer, so the chip sees
      // one message and not fragments.
      const auto engine = bench_.model().longTransfers();
      ASSERT_EQ(engine.size(), 1u);
      EXPECT_FALSE(engine[0].read);
      EXPECT_EQ(engine[0].bus, kSms3230Bus);
      EXPECT_EQ(engine[0].address, kSms3230Address);
      EXPECT_EQ(engine[0].status, sim::LongTransferEngine::kStatusDone);
    }
    ASSERT_EQ(chip_.requests().size(), 1u);
    EXPECT_EQ(chip_.requests()[0].bytes, m) << "the chip gets the message whole";
  }
}

TEST_F(Transfer, ALongReadRequestsTheBytesThenFetchesThemFromTheReadBuffer) {
  std::vector<std::uint8_t> payload(92);
  std::iota(payload.begin(), payload.end(), std::uint8_t{1});
  chip_.queueUnsolicited(900, payload);
  std::vector<BYTE> head(32), body(92);
  // The chip hands out a message as a head and then a body, so the head has to be read first; only
  // then does the next read start at the payload.
  ASSERT_TRUE(Bridge_I2cLongRead(&demodulator_, kSms3230Bus, kSms3230Address, head.data(), 32));
  forget();
  ASSERT_TRUE(Bridge_I2cLongRead(&demodulator_, kSms3230Bus, kSms3230Address, body.data(), 92));
  EXPECT_EQ(body, payload);
  const std::vector<Record> commands = bench_.model().commands();
  ASSERT_EQ(commands.size(), 4u);
  // The order matters: request, then status, then fetch, as the read buffer holds the bytes only
  // after the engine has run.
  EXPECT_EQ(registerAddress(commands[0]), 0x4900u);
  EXPECT_EQ(std::vector<std::uint8_t>(commands[0].payload.begin() + 6, commands[0].payload.end()),
            (std::vector<std::uint8_t>{0xF5, kSms3230Bus, kSms3230Address, 92}));
  EXPECT_EQ(registerAddress(commands[1]), 0x495Du);
  // Read data starts at 0xF000, one below where write data starts. The 92 bytes come as 48 from
  // 0xF000 and 44 from 0xF030.
  EXPECT_EQ(registerAddress(commands[2]), 0xF000u);
  EXPECT_EQ(commands[2].payload[0], 48);
  EXPECT_EQ(registerAddress(commands[3]), 0xF030u);
  EXPECT_EQ(commands[3].payload[0], 44);
}

TEST_F(Transfer, TooLongTransfersAreRefusedWithError57BeforeAnythingIsSent) {
  kernel::DebugCapture debug;
  std::vector<BYTE> bytes(300, 0);
  // 255 is the first length past the limit of 254. The buffer has 300 bytes, so the refusals
  // concern the transfer and not the memory behind it.
  EXPECT_FALSE(Bridge_I2cLongTransfer(&demodulator_, kSms3230Bus, kSms3230Address, bytes.data(), 255));
  EXPECT_FALSE(Bridge_I2cLongRead(&demodulator_, kSms3230Bus, kSms3230Address, bytes.data(), 300));
  EXPECT_TRUE(bench_.model().commands().empty());
  // 0x39 is 57, printed once for each refusal. The text is compared before the null call, so that
  // call's output is not covered.
  EXPECT_EQ(debug.text(), "error = 0x39 error = 0x39 ");
  EXPECT_FALSE(Bridge_I2cLongTransfer(nullptr, kSms3230Bus, kSms3230Address, bytes.data(), 8));
}

TEST_F(Transfer, ABridgeStatusOtherThanZeroFailsTheTransferWithError83) {
  kernel::DebugCapture debug;
  const std::vector<std::uint8_t> m = filler(60);
  // The refusal happens on the I2C side, after the bridge has accepted the pieces and the request.
  // Only the status register tells of it, so a transfer that skipped that read would look
  // successful.
  i2c_.nakNext(1);
  EXPECT_FALSE(Bridge_I2cLongTransfer(&demodulator_, kSms3230Bus, kSms3230Address, m.data(), 60));
  EXPECT_TRUE(chip_.requests().empty());
  std::vector<BYTE> bytes(100);
  i2c_.nakNext(1);
  EXPECT_FALSE(Bridge_I2cLongRead(&demodulator_, kSms3230Bus, kSms3230Address, bytes.data(), 100));
  EXPECT_EQ(debug.text(), "error = 0x53 error = 0x53 ");
  // A generic transfer's refusal comes back as the bridge's reply status.
  i2c_.nakNext(1);
  // 24 bytes fit one generic command, so there is no status register to read and the command's own
  // reply carries the failure.
  EXPECT_FALSE(Bridge_I2cLongTransfer(&demodulator_, kSms3230Bus, kSms3230Address, m.data(), 24));
}

TEST_F(Transfer, TheBridgeRefusesARequestOfNoLengthOrUnknownKind) {
  Endeavour* e = demodulator_.endeavour;
  // The bytes are kind, bus, address and length. 0xF4 writes and 0xF5 reads; the rows try length 0
  // for both, a kind that is neither, and 255, one past the longest transfer.
  const BYTE requests[][4] = {{0xF4, 3, 0xD0, 0}, {0xF5, 3, 0xD0, 0}, {0xF6, 3, 0xD0, 8}, {0xF4, 3, 0xD0, 255}};
  for (const auto& request : requests) {
    SCOPED_TRACE(int{request[0]});
    // The registers are written directly, since the transfer functions refuse such lengths
    // themselves. The register write succeeds even for a bad request; the refusal shows only in
    // the status.
    ASSERT_EQ(IT9300_writeRegisters(e, 0, 0x4900, 4, request), 0u);
    BYTE status = 0;
    ASSERT_EQ(IT9300_readRegisters(e, 0, 0x495D, 1, &status), 0u);
    EXPECT_EQ(status, sim::LongTransferEngine::kStatusBadRequest);
  }
  // A refused request must not touch the bus at all, not even with an address.
  EXPECT_TRUE(i2c_.log().empty());
}

}  // namespace
}  // namespace sms3230_test
