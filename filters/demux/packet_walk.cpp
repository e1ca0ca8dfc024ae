/*
 * Finds the packet phase of a buffer for PacketWalk::walk, which asks for it only while
 * unsynchronised.
 */
#include "filters/demux/packet_walk.h"

#include "filters/demux/trace.h"

namespace demux {

int ObtainTheTransportStreamOffset(const BYTE* buffer, std::size_t length) {
  const std::size_t candidates = length < kTsPacketSize ? length : kTsPacketSize;
  for (std::size_t c = 0; c < candidates; ++c) {
    bool passes = true;
    // In 400 bytes, offset 5 needs sync bytes at 5, 193 and 381.
    for (std::size_t at = c; at < length; at += kTsPacketSize) {
      if (buffer[at] != kTsSyncByte) {
        passes = false;
        break;
      }
    }
    if (passes) return static_cast<int>(c);
  }
  demuxTrace("Can not calculate the offset !!");
  return -1;
}

}  // namespace demux
