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

}  // namespace demuxtest
