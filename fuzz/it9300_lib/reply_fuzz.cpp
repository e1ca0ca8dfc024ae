// Random bridge replies into the reply checks: whatever the bytes, the parser must neither read nor
// write outside the reply and the caller's data buffer, and must accept only a reply that carries
// the expected size, checksum and a zero status, and never the late reply of the owed command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/it9300_lib/cmd.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // First byte: the number of data bytes the command expects; second: the sequence it sent; third:
  // the sequence of an earlier command whose reply is owed (0xFF: none).
  const ULONG dataLength = data[0] % 64;
  const BYTE sequence = data[1];
  const int owed = data[2] == 0xFF ? -1 : data[2];
  const std::vector<BYTE> reply(data + 3, data + size);
  const ULONG expected = dataLength + kReplyOverhead;

  std::vector<BYTE> out(dataLength + 1, 0xEE);
  bool stale = false;
  const ULONG error = Cmd_parseReply(reply.data(), static_cast<ULONG>(reply.size()), expected, sequence, owed, out.data(),
                                     dataLength, &stale);
  if (error == Error_NO_ERROR) {
    // Accepted: the frame must really be one, and the data must be the reply's.
    if (reply.size() != expected || reply[2] != 0) std::abort();
    if (owed >= 0 && reply[1] == owed && reply[1] != sequence) std::abort();
    if (dataLength > 0 && std::memcmp(out.data(), reply.data() + kReplyDataOffset, dataLength) != 0) std::abort();
  }
  if (out[dataLength] != 0xEE) std::abort();  // nothing written past the caller's buffer

  Endeavour endeavour{};
  std::vector<BYTE> copy = reply;
  ULONG length = static_cast<ULONG>(copy.size());
  const ULONG removeError = Cmd_removeChecksum(&endeavour, &length, copy.data());
  if (removeError == Error_NO_ERROR && length + 2 != copy.size()) std::abort();
  return 0;
}
