// Receive records from the infrared receiver into the frame decoder and the key ring: the input is
// cut into 528-byte records (ByteCount and durations as the device wrote them; the last one may be
// short), each decoded in the 528- and the 520-byte layout; keys go into the ring and every
// third record takes one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "filters/netprovider/ir_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace netprovider;
  RemoteKeyRing ring;
  DWORD last = 0;
  DWORD lastNarrow = 0;
  const std::size_t recordSize = remoteRecordSize(8);
  std::size_t n = 0;
  for (std::size_t at = 0; at < size; at += recordSize, ++n) {
    const std::span<const std::uint8_t> record(data + at, std::min(recordSize, size - at));
    const DWORD value = decodeReceiveRecord(record, 8, last);
    // A result is always the last value as it stands after the frame.
    if (value != 0 && value != last) std::abort();
    if (isRemoteKey(value)) ring.push(value);
    decodeReceiveRecord(record.first(std::min(record.size(), remoteRecordSize(4))), 4, lastNarrow);
    if (n % 3 == 2) {
      const DWORD key = ring.take();
      if (key != 0 && !isRemoteKey(key)) std::abort();
    }
  }
  while (const DWORD key = ring.take())
    if (!isRemoteKey(key)) std::abort();
  return 0;
}
