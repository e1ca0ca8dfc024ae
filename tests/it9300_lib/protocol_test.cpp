// Framing and reply checks of the bridge command protocol, as one table of vectors each.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "drivers/it9300_lib/cmd.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/error.h"

namespace {

using Bytes = std::vector<BYTE>;

// A reply as the bridge frames it: [size - 1][sequence][status][data][checksum].
Bytes reply(BYTE sequence, BYTE status, const Bytes& data) {
  // The bytes go in by order of their index, because the checksum weighs a byte by its position.
  // With one data byte the reply is 6 bytes long and byte 0 holds 5, the count of the bytes after
  // it.
  Bytes r;
  r.reserve(data.size() + 5);
  r.push_back(static_cast<BYTE>(data.size() + 4));
  r.push_back(sequence);
  r.push_back(status);
  for (BYTE b : data) r.push_back(b);
  // The sum is taken before the trailer is added, so it covers the header and data but not itself.
  // The trailer then goes out high byte first.
  const USHORT checksum = Cmd_checksum(r.data(), static_cast<ULONG>(r.size()));
  r.push_back(static_cast<BYTE>(checksum >> 8));
  r.push_back(static_cast<BYTE>(checksum));
  return r;
}

TEST(CommandProtocol, ChecksumVectors) {
  struct Vector {
    const char* what;
    Bytes filled;  // bytes 0..L-1 of a packet, byte 0 not summed
    USHORT checksum;
  };
  // Bytes at odd indexes are high bytes and those at even indexes low ones; the checksum is the
  // complement of their 16-bit sum. In the first vector 0x0001 + 0x0500 = 0x0501, whose complement
  // is 0xFAFE. In the wrapping one 0xFFFF twice gives 0xFFFE after the carry is dropped, so
  // 0x0001.
  const Vector vectors[] = {
      {"odd range: last byte is a high byte", {0x00, 0x00, 0x01, 0x05}, 0xFAFE},
      {"even range", {0x00, 0x12, 0x34, 0x56, 0x78}, 0x9753},
      {"sum wraps modulo 0x10000", {0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 0x0001},
      {"length byte is not summed", {0xEE, 0x00, 0x01, 0x05}, 0xFAFE},
      {"empty range", {0x00}, 0xFFFF},
  };
  Endeavour endeavour{};
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.what);
    Bytes packet = v.filled;
    // Cmd_addChecksum appends in place, so the buffer needs two spare bytes while the length
    // passed in still counts only the filled ones.
    packet.resize(packet.size() + 2);
    ULONG length = static_cast<ULONG>(v.filled.size());
    ASSERT_EQ(Cmd_addChecksum(&endeavour, &length, packet.data()), Error_NO_ERROR);
    EXPECT_EQ(length, v.filled.size() + 2);
    // Byte 0 is rewritten as the final size less one: four filled bytes become six, and byte 0
    // becomes 5, even where the vector put 0xEE there.
    EXPECT_EQ(packet[0], v.filled.size() + 1);
    EXPECT_EQ(packet[packet.size() - 2], v.checksum >> 8);
    EXPECT_EQ(packet.back(), v.checksum & 0xFF);
  }
}

TEST(CommandProtocol, RemoveChecksumVectors) {
  struct Vector {
    const char* what;
    Bytes reply;
    ULONG error;
  };
  Bytes corrupted = reply(1, 0, {0x42});
  // Changes the data byte from 0x42 to 0x52 and leaves the trailer as computed for 0x42.
  corrupted[3] ^= 0x10;
  const Vector vectors[] = {
      {"good reply", reply(1, 0, {0x42}), Error_NO_ERROR},
      {"status 5 with a valid checksum", reply(1, 0x05, {}), 0x01000005},
      {"status 0xFF", reply(1, 0xFF, {}), 0x010000FF},
      {"data byte changed", corrupted, Error_CHECKSUM_MISMATCH},
      {"shorter than any reply", Bytes{4, 1, 0, 0}, Error_CHECKSUM_MISMATCH},
      {"nothing", Bytes{}, Error_CHECKSUM_MISMATCH},
  };
  Endeavour endeavour{};
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.what);
    Bytes r = v.reply;
    ULONG length = static_cast<ULONG>(r.size());
    EXPECT_EQ(Cmd_removeChecksum(&endeavour, &length, r.data()), v.error);
    // An error status still comes from a well-framed reply, so the length loses its trailer there
    // too: the status 5 reply goes from 5 bytes to 3. After a mismatch the length is not checked.
    if (v.error != Error_CHECKSUM_MISMATCH) {
      EXPECT_EQ(length, v.reply.size() - 2);
    }
  }
  // The buffer is null as well, so the handle has to be checked before any byte is touched.
  ULONG length = 0;
  EXPECT_EQ(Cmd_removeChecksum(nullptr, &length, nullptr), Error_NULL_HANDLE_PTR);
  EXPECT_EQ(Cmd_addChecksum(nullptr, &length, nullptr), Error_NULL_HANDLE_PTR);
}

TEST(CommandProtocol, ReplyParsingVectors) {
  struct Vector {
    const char* what;
    Bytes received;
    // What the caller asked for, which in the short and long cases differs from what arrived.
    ULONG dataLength;
    BYTE sequence;
    int owed;  // sequence of an earlier command whose reply is still owed, or -1
    ULONG error;
    // Expected only when byte 1 equals the owed number and that number is not the command's own,
    // whatever the status says.
    bool stale;
  };
  Bytes badChecksum = reply(9, 0, {1, 2});
  badChecksum.back() ^= 1;
  Bytes longer = reply(9, 0, {1, 2});
  longer.push_back(0);
  const Vector vectors[] = {
      {"register data", reply(9, 0, {0xAB, 0xCD}), 2, 9, -1, Error_NO_ERROR, false},
      {"no data expected", reply(9, 0, {}), 0, 9, -1, Error_NO_ERROR, false},
      {"non-zero status", reply(9, 0x05, {0, 0}), 2, 9, -1, 0x01000005, false},
      {"bad checksum", badChecksum, 2, 9, -1, Error_CHECKSUM_MISMATCH, false},
      {"short reply", reply(9, 0, {1}), 2, 9, -1, Error_CHECKSUM_MISMATCH, false},
      {"long reply", longer, 2, 9, -1, Error_CHECKSUM_MISMATCH, false},
      {"byte 1 is not the sequence echo", reply(0x5A, 0, {1, 2}), 2, 9, -1, Error_NO_ERROR, false},
      {"byte 1 is another command's number", reply(8, 0, {1, 2}), 2, 9, -1, Error_NO_ERROR, false},
      {"byte 1 names another owed command", reply(7, 0, {1, 2}), 2, 9, 8, Error_NO_ERROR, false},
      {"the owed late reply", reply(8, 0, {1, 2}), 2, 9, 8, Error_CHECKSUM_MISMATCH, true},
      {"the owed late failure", reply(8, 0x05, {1, 2}), 2, 9, 8, Error_CHECKSUM_MISMATCH, true},
      {"own number equal to the owed one", reply(9, 0, {1, 2}), 2, 9, 9, Error_NO_ERROR, false},
      {"sequence wrapped", reply(0, 0, {7}), 1, 0, 255, Error_NO_ERROR, false},
      {"zeros, as a lost transfer leaves them", Bytes(7, 0), 2, 0, -1, Error_CHECKSUM_MISMATCH, false},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.what);
    // The 0xEE filling makes any write by a failed parse visible.
    Bytes data(v.dataLength, 0xEE);
    bool stale = false;
    // For two data bytes a good reply is seven bytes long, so the six and eight byte replies fail
    // on their size.
    const ULONG expected = v.dataLength + kReplyOverhead;
    EXPECT_EQ(Cmd_parseReply(v.received.data(), static_cast<ULONG>(v.received.size()), expected, v.sequence, v.owed,
                             data.data(), v.dataLength, &stale),
              v.error);
    EXPECT_EQ(stale, v.stale);
    if (v.error == Error_NO_ERROR) {
      // Skips the three header bytes and the two of the checksum.
      EXPECT_EQ(data, Bytes(v.received.begin() + 3, v.received.end() - 2));
    } else {
      EXPECT_EQ(data, Bytes(v.dataLength, 0xEE)) << "a failed reply leaves the caller's buffer alone";
    }
  }
}

}  // namespace
