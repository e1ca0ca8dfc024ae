// Transport streams for the demultiplexer's tests, made with the simulator's TS builder.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/win32/types.h"
#include "sim/ts/pes.h"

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

// The program clock the PES tests start their time base from (90-kHz units).
inline constexpr LONGLONG kBasePcr = 1'000'000;

// `n` payload bytes that differ from packet to packet (by `seed`) and from byte to byte.
std::vector<BYTE> payloadBytes(std::size_t n, std::uint8_t seed);

// A PES packet of `payload` bytes; video and audio PES leave their length open, as broadcasts do.
sim::ts::PesPacket pesPacket(std::uint8_t streamId, std::optional<std::uint64_t> pts, std::size_t payload,
                             std::uint8_t seed);
// PES packets of one PID written as transport packets (appended to `writer` when given, else
// returned).
std::vector<BYTE> pesStream(std::uint16_t pid, const std::vector<sim::ts::PesPacket>& packets,
                            sim::ts::TsWriter* writer = nullptr);

// One packet carrying a PCR of `base` (27-MHz extension 0): adaptation field only, or with 100
// payload bytes; `error` sets transport_error_indicator.
std::vector<BYTE> pcrPacket(USHORT pid, std::uint64_t base, bool adaptationOnly, bool error = false);

// A long-form section of `sectionLength` bytes after its length field (a wrong CRC when
// `corrupt`), and sections packed on a PID (continuity gaps before the packets in `gapsBefore`).
std::vector<BYTE> longSection(std::uint8_t tableId, std::size_t sectionLength, std::uint8_t number, std::uint8_t last,
                              bool corrupt = false);
std::vector<BYTE> sectionStream(std::uint16_t pid, const std::vector<std::vector<BYTE>>& sections,
                                const std::vector<std::size_t>& gapsBefore = {});

}  // namespace demuxtest
