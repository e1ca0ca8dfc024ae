// The command layer against the model on the bridge's bus: frame bytes and checksums, sequence
// numbers per context, the length limits of the layer and of the bridge, reply checks, register
// wrappers and bit fields.
#include <gtest/gtest.h>

#include <functional>

#include "platform/kernel/debug.h"
#include "tests/frontends_it9133/it9133_fixture.h"

namespace it9133_test {
namespace {

using Model = sim::It9133Model;

// One row of the frame test: the context's counter is set to sequence, send issues a single
// command through it, and the one bus write that results must equal expected byte for byte. The
// fourth byte of expected therefore has to repeat sequence.
struct FrameCase {
  const char* name;
  BYTE sequence;
  std::function<ULONG(IT9133Context*)> send;
  std::vector<BYTE> expected;  // the whole frame, checksum worked out by hand
};

// Byte 0 of a frame counts the bytes after it. The checksum adds the bytes between that count and
// itself as big-endian 16-bit words, drops the carry and inverts the sum. For "write 2 OFDM":
// 0x8001 + 0x0502 + 0x0200 + 0x0012 + 0x34AA + 0x5500 = 0x110BF, kept as 0x10BF, inverted to
// 0xEF40.
TEST_F(It9133OnBridge, FramesCarryHeaderPayloadAndTheBridgeChecksum) {
  const BYTE two[] = {0xAA, 0x55};
  const BYTE three[] = {0xAA, 0x55, 0x01};
  BYTE buffer[4];
  const BYTE one = 1;
  const FrameCase cases[] = {
      // Two data bytes: the checksum covers an odd number of bytes, the last one as a high byte.
      {"write 2 OFDM", 5, [&](IT9133Context* c) { return IT9133_WriteRegisters(c, 8, 0x1234, 2, 2, two); },
       {13, 0x80, 0x01, 5, 2, 2, 0, 0, 0x12, 0x34, 0xAA, 0x55, 0xEF, 0x40}},
      {"write 3 OFDM", 6, [&](IT9133Context* c) { return IT9133_WriteRegisters(c, 8, 0x1234, 2, 3, three); },
       {14, 0x80, 0x01, 6, 3, 2, 0, 0, 0x12, 0x34, 0xAA, 0x55, 0x01, 0xEE, 0x3E}},
      {"read 4 link", 7, [&](IT9133Context* c) { return IT9133_ReadRegisters(c, 0, 0x12, 1, 4, buffer); },
       {11, 0x00, 0x00, 7, 4, 1, 0, 0, 0, 0x12, 0xE5, 0xFB}},
      {"version query", 8,
       [&](IT9133Context* c) { return IT9133_SendCommand(c, IT9133_CMD_QUERY_VERSION, 0, 1, &one, 4, buffer); },
       {6, 0x00, 0x22, 8, 1, 0xF7, 0xDC}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    clearLogs();
    context_.sequence = c.sequence;
    EXPECT_EQ(c.send(&context_), 0u);
    // A wrong count has to end the test here, since the next check indexes the first write.
    ASSERT_EQ(busWrites().size(), 1u);
    EXPECT_EQ(busWrites()[0], c.expected);
    EXPECT_EQ(context_.sequence, static_cast<BYTE>(c.sequence + 1));
  }
  // What the writes stored, read back through the read frame.
  BYTE back[3] = {};
  // Both write cases used address 0x1234 and the three-byte one ran last, so its bytes are the
  // ones stored.
  ASSERT_EQ(IT9133_ReadRegisters(&context_, IT9133_PROCESSOR_OFDM, 0x1234, 2, 3, back), 0u);
  EXPECT_EQ(std::vector<BYTE>(back, back + 3), std::vector<BYTE>(three, three + 3));
}

TEST_F(It9133OnBridge, EachContextCountsItsOwnSequenceAndWrapsAfter255) {
  Model second;
  i2c_.attach(kBus, 0x3C, &second);
  IT9133Context other = contextFor(kBus, 0x3C);
  other.sequence = 40;
  // Starting at 254 lets three reads cross the end of the byte: 254, 255, 0.
  context_.sequence = 254;
  BYTE value = 0;
  // The reads alternate between the contexts, so a counter shared by both would leave gaps in each
  // list.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(IT9133_ReadRegister(&context_, 0, 0x1222, 1, &value), 0u);
    ASSERT_EQ(IT9133_ReadRegister(&other, 0, 0x1222, 1, &value), 0u);
  }
  std::vector<int> ours;
  for (const auto& c : chip_.commands()) ours.push_back(c.sequence);
  std::vector<int> theirs;
  for (const auto& c : second.commands()) theirs.push_back(c.sequence);
  EXPECT_EQ(ours, (std::vector<int>{254, 255, 0}));
  EXPECT_EQ(theirs, (std::vector<int>{40, 41, 42}));
  // The bus was given a pointer to second, which dies with this test body, so it is detached
  // before that.
  i2c_.detach(kBus, 0x3C);
}

TEST_F(It9133OnBridge, LimitsOfTheLayerSendNothing) {
  BYTE data[255] = {};
  context_.sequence = 9;
  // A count of zero is a success that sends nothing, not an error.
  EXPECT_EQ(IT9133_WriteRegisters(&context_, 8, 0x10, 2, 0, data), 0u);
  EXPECT_EQ(IT9133_ReadRegisters(&context_, 8, 0x10, 2, 0, data), 0u);
  EXPECT_EQ(IT9133_WriteRegisters(&context_, 8, 0x10, 5, 1, data), IT9133_ERROR_ADDRESS_LENGTH);
  EXPECT_EQ(IT9133_ReadRegisters(&context_, 8, 0x10, 5, 1, data), IT9133_ERROR_ADDRESS_LENGTH);
  // The refused sizes each come to 256 bytes: a register write adds 12 bytes to its data (12 +
  // 244), a plain command 6 (6 + 250), and a reply 5 (5 + 251).
  EXPECT_EQ(IT9133_WriteRegisters(&context_, 8, 0x10, 2, 244, data), IT9133_ERROR_FRAME_TOO_LONG);
  EXPECT_EQ(IT9133_ReadRegisters(&context_, 8, 0x10, 2, 251, data), IT9133_ERROR_FRAME_TOO_LONG);
  EXPECT_EQ(IT9133_SendCommand(&context_, 0x0029, 0, 250, data, 0, nullptr), IT9133_ERROR_FRAME_TOO_LONG);
  EXPECT_EQ(IT9133_SendCommand(&context_, 0x0022, 0, 1, data, 251, data), IT9133_ERROR_FRAME_TOO_LONG);
  EXPECT_TRUE(i2c_.log().empty());
  // These refusals come before a frame is built, so no sequence number is used up.
  EXPECT_EQ(context_.sequence, 9);
}

TEST_F(It9133OnBridge, A36ByteWriteIsOneBridgeWriteAndA43ByteOneIsRefusedByTheBridge) {
  BYTE data[43];
  for (int i = 0; i < 43; ++i) data[i] = static_cast<BYTE>(i * 7);
  // Every transfer sets the bridge context's bus and command length first.
  bench_.endeavour()->maxCommandLength = 20;
  bench_.endeavour()->busType = 0;
  ASSERT_EQ(IT9133_WriteRegisters(&context_, 8, 0x2000, 2, 36, data), 0u);
  EXPECT_EQ(bench_.endeavour()->maxCommandLength, 63u);
  EXPECT_EQ(bench_.endeavour()->busType, 2u);
  const auto log = i2c_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].read);
  // 36 data bytes plus the 12 of length, command, sequence, address and checksum.
  EXPECT_EQ(log[0].data.size(), 48u);
  EXPECT_TRUE(log[1].read);
  EXPECT_EQ(log[1].data.size(), 5u);
  // The last register written holds 35 * 7 = 245, which shows that the tail of the frame arrived
  // too.
  EXPECT_EQ(chip_.reg(8, 0x2000 + 35), data[35]);

  // 43 data bytes make a 55-byte frame, one more than a bridge write carries.
  clearLogs();
  kernel::DebugCapture debug;
  context_.sequence = 3;
  EXPECT_EQ(IT9133_WriteRegisters(&context_, 8, 0x2000, 2, 43, data), IT9133_ERROR_I2C_WRITE);
  EXPECT_TRUE(i2c_.log().empty());
  EXPECT_EQ(context_.sequence, 4);  // the frame was built
  // A missing acknowledge returns the same IT9133_ERROR_I2C_WRITE, so the debug text is checked as
  // well.
  EXPECT_TRUE(debug.contains("error = 0x39 "));
}

TEST_F(It9133OnBridge, FirmwarePiecesGoWithoutReplyAndA249BytePieceIsRefused) {
  BYTE image[300];
  for (int i = 0; i < 300; ++i) image[i] = static_cast<BYTE>(i);
  ASSERT_EQ(IT9133_LoadFirmwareChunk(&context_, 30, image), 0u);
  const auto log = i2c_.log();
  ASSERT_EQ(log.size(), 1u);  // no reply is read
  // A firmware piece has no address fields: 30 bytes of image plus 6 of framing.
  EXPECT_EQ(log[0].data.size(), 36u);
  EXPECT_EQ(chip_.downloadedBytes(), 30u);

  clearLogs();
  EXPECT_EQ(IT9133_LoadFirmwareChunk(&context_, 249, image), IT9133_ERROR_I2C_WRITE);
  // 300 does not fit a byte. Cut to 8 bits it would be 44, and a 50-byte frame would pass the
  // bridge, so the length has to be checked at full width.
  EXPECT_EQ(IT9133_LoadFirmwareChunk(&context_, 300, image), IT9133_ERROR_I2C_WRITE);
  EXPECT_TRUE(i2c_.log().empty());
}

TEST_F(It9133OnBridge, BadRepliesFailWithTheirErrorAndCopyNothing) {
  chip_.setReg(8, 0x3000, 0x11);
  chip_.setReg(8, 0x3001, 0x22);
  struct Case {
    const char* name;
    Model::ReplyFault fault;
    BYTE status;
    // Status errors add the chip's status byte to a base; the 0xFF row spells out the sum, which
    // pins that base at 0x01000000.
    ULONG expected;
  };
  const Case cases[] = {
      {"checksum", Model::ReplyFault::kBadChecksum, 0, IT9133_ERROR_CHECKSUM},
      {"status 0x23", Model::ReplyFault::kStatus, 0x23, IT9133_ERROR_STATUS + 0x23},
      {"status 0xFF", Model::ReplyFault::kStatus, 0xFF, 0x010000FFu},
      {"short reply", Model::ReplyFault::kShort, 0, IT9133_ERROR_CHECKSUM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault covers one reply, so it is armed again before the write below.
    chip_.setReplyFault(c.fault, 1, c.status);
    // 0xEE differs from the stored 0x11 and 0x22, so even a partial copy would show.
    BYTE out[2] = {0xEE, 0xEE};
    EXPECT_EQ(IT9133_ReadRegisters(&context_, 8, 0x3000, 2, 2, out), c.expected);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[1], 0xEE);
    // A write's empty reply is checked the same way.
    chip_.setReplyFault(c.fault, 1, c.status);
    const BYTE value = 5;
    // Only failure is required here, not a particular code.
    EXPECT_NE(IT9133_WriteRegisters(&context_, 8, 0x3002, 2, 1, &value), 0u);
  }
  BYTE out[2] = {};
  ASSERT_EQ(IT9133_ReadRegisters(&context_, 8, 0x3000, 2, 2, out), 0u);
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[1], 0x22);
}

TEST_F(It9133OnBridge, TransfersFailWithoutDeviceOrWhenTheChipDoesNotAnswer) {
  BYTE value = 0;
  EXPECT_EQ(IT9133_ReadRegister(nullptr, 0, 0x1222, 1, &value), IT9133_ERROR_NO_DEVICE);
  context_.device = nullptr;
  context_.sequence = 10;
  EXPECT_EQ(IT9133_ReadRegister(&context_, 0, 0x1222, 1, &value), IT9133_ERROR_NO_DEVICE);
  // The frame is built before the device is looked up, so the number is spent though nothing
  // reaches the bus.
  EXPECT_EQ(context_.sequence, 11);
  EXPECT_TRUE(i2c_.log().empty());
  context_.device = &demodulator_;

  i2c_.nakNext(1, kBus, kAddress);
  EXPECT_EQ(IT9133_ReadRegister(&context_, 0, 0x1222, 1, &value), IT9133_ERROR_I2C_WRITE);
  // The frame went out; the read of its reply comes back short.
  i2c_.shortReadNext(1, 2, kBus, kAddress);
  // A transfer cut short on the bus is a read error, while the model's own kShort reply above ends
  // as a checksum error.
  EXPECT_EQ(IT9133_ReadRegister(&context_, 0, 0x1222, 1, &value), IT9133_ERROR_I2C_READ);
  // Both bus faults were for one transfer, so the same read now succeeds.
  EXPECT_EQ(IT9133_ReadRegister(&context_, 0, 0x1222, 1, &value), 0u);
  EXPECT_EQ(value, 0x02);
}

TEST_F(It9133OnBridge, WrappersPickTheAddressLengthAndBitFieldsUseUnshiftedLowMasks) {
  struct Case {
    BYTE processor;
    ULONG address;
    BYTE length;
  };
  // Link addresses up to 0xFF go out with length 1 and 0x100 needs 2; OFDM takes 2 even for 0x12.
  for (const Case& c : {Case{0, 0x12, 1}, Case{0, 0xFF, 1}, Case{0, 0x100, 2}, Case{8, 0x12, 2}}) {
    clearLogs();
    BYTE value = 0;
    ASSERT_EQ(IT9133_ReadRegister(&context_, c.processor, c.address, 1, &value), 0u);
    // Byte 1 of the payload is the address length; byte 0 is the register count.
    EXPECT_EQ(chip_.commands().at(0).payload.at(1), c.length) << std::hex << c.address;
  }

  chip_.setReg(0, 0x12, 0xF0);
  clearLogs();
  // Width 1: read, clear bit 0, OR the value in; address length 2 even for a short link address.
  ASSERT_EQ(IT9133_WriteMaskedRegister(&context_, 0, 0x12, 0, 1, 1), 0u);
  EXPECT_EQ(chip_.reg(0, 0x12), 0xF1);
  ASSERT_EQ(chip_.commands().size(), 2u);
  EXPECT_EQ(chip_.commands()[0].code, IT9133_CMD_READ_REGISTERS);
  EXPECT_EQ(chip_.commands()[1].payload.at(1), 2);
  // Width 3 clears the low three bits only; the value is not shifted.
  chip_.setReg(0, 0x12, 0xFF);
  // The position 4 does not move the field: (0xFF & ~0x07) | 0x02 = 0xFA, where a shifted field
  // would give 0xAF.
  ASSERT_EQ(IT9133_WriteMaskedRegister(&context_, 0, 0x12, 4, 3, 0x02), 0u);
  EXPECT_EQ(chip_.reg(0, 0x12), 0xFA);
  // Width 8 writes the value without reading.
  clearLogs();
  ASSERT_EQ(IT9133_WriteMaskedRegister(&context_, 0, 0x12, 0, 8, 0x5C), 0u);
  EXPECT_EQ(chip_.reg(0, 0x12), 0x5C);
  EXPECT_EQ(commandsWithCode(IT9133_CMD_READ_REGISTERS).size(), 0u);

  BYTE field = 0;
  // The register still holds 0x5C (0101 1100), so the low 1, 3, 4 and 8 bits are 0x00, 0x04, 0x0C
  // and 0x5C.
  for (const auto& [width, expected] : {std::pair{1, 0x00}, {3, 0x04}, {4, 0x0C}, {8, 0x5C}}) {
    ASSERT_EQ(IT9133_ReadMaskedRegister(&context_, 0, 0x12, 0, static_cast<BYTE>(width), &field), 0u);
    EXPECT_EQ(field, expected) << width;
  }
}

}  // namespace
}  // namespace it9133_test
