// What a program may send the per-user driver host: any bytes on its socket. The first twelve are
// read as a message header, the rest as the payload of a request of each kind (and as the replies
// a program reads back). A request that decodes stays within the bounds the host sizes its buffers
// by, and encodes back to the same payload.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/ks/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ks::wire;
  if (size >= kHeaderSize) {
    const Header h = decodeHeader(data);
    if (requestHeaderValid(h) && (h.magic != kMagic || h.length > kMaxPayload)) __builtin_trap();
  }
  const std::uint8_t* payload = size >= kHeaderSize ? data + kHeaderSize : data;
  const std::size_t length = size >= kHeaderSize ? size - kHeaderSize : size;
  for (std::uint32_t k = 0; k <= static_cast<std::uint32_t>(kLastKind) + 1; ++k) {
    const auto r = decodeRequest(static_cast<Kind>(k), payload, length);
    if (!r) continue;
    if (r->input.size() > kMaxInput || r->outputLength > kMaxOutput) __builtin_trap();
    if (r->output.size() != r->outputLength) __builtin_trap();
    const std::vector<BYTE> again = encodeRequest(*r);
    if (again.size() != kHeaderSize + length || std::memcmp(again.data() + kHeaderSize, payload, length) != 0)
      __builtin_trap();
  }
  (void)decodeDevices(payload, length);
  (void)decodeStrings(payload, length);
  (void)decodeInterfaces(payload, length);
  return 0;
}
