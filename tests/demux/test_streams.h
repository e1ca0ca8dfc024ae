// Transport streams for the demultiplexer's tests, made with the simulator's TS builder.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/types.h"

namespace demuxtest {

// `packets` packets cycling over PIDs 0x100, 0x101, 0x000 and 0x1FFF, payload bytes numbered so
// that every packet differs.
std::vector<BYTE> mixedPackets(std::size_t packets);

// The same cycle, each packet numbered (big-endian) in its first four payload bytes, the rest of
// the payload the number's low byte; packetNumber reads the number back from a packet.
std::vector<BYTE> numberedPackets(std::uint32_t packets);
std::uint32_t packetNumber(const BYTE* packet);

// One transport packet written field by field, for the cases a well-formed stream never shows
// (adaptation_field_control 0, lengths that run past the packet). `adaptation` is the adaptation
// field after its length byte (written when the control is 2 or 3, with `adaptationLength` as its
// length byte); the payload is padded with 0xFF.
struct RawPacket {
  USHORT pid = 0x100;
  unsigned control = 1;  // adaptation_field_control
  unsigned continuity = 0;
  bool unitStart = false;
  bool error = false;
  unsigned scrambling = 0;
  BYTE adaptationLength = 0;
  std::vector<BYTE> adaptation;
  std::vector<BYTE> payload;
};
std::vector<BYTE> rawPacket(const RawPacket& p);

}  // namespace demuxtest
