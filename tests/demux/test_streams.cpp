/*
 * Builds packets, PES and sections for the tests as plain byte vectors. Whole streams are
 * collected in a TsWriter and taken out of it, whereas rawPacket sets the bytes itself and so can
 * make packets that break the format. Payloads follow from a packet number or a seed, which makes
 * the results repeatable and lets a test tell bytes apart.
 */
#include "tests/demux/test_streams.h"

#include <algorithm>

#include <set>

#include "sim/ts/packet.h"
#include "sim/ts/section.h"

namespace demuxtest {
namespace {

// `packets` packets cycling over PIDs 0x100, 0x101, 0x000 and 0x1FFF, a unit starting in every
// fifth; `fill(i, payload)` writes packet i's 184 payload bytes.
template <typename Fill>
std::vector<BYTE> cyclingPackets(std::size_t packets, Fill fill) {
  constexpr std::uint16_t kPids[] = {0x100, 0x101, 0x000, 0x1FFF};
  sim::ts::TsWriter writer;
  for (std::size_t i = 0; i < packets; ++i) {
    sim::ts::PayloadUnit unit;
    unit.unitStart = (i % 5) == 0;
    unit.data.resize(184);
    fill(i, unit.data);
    // Four PIDs against a unit start in every fifth packet: packets 0, 5, 10 and 15 start units on
    // 0x100, 0x101, 0x000 and 0x1FFF in turn.
    writer.write(kPids[i % 4], unit);
  }
  return writer.take();
}

}  // namespace

std::vector<BYTE> mixedPackets(std::size_t packets) {
  return cyclingPackets(packets, [](std::size_t i, std::vector<std::uint8_t>& payload) {
    // The byte wraps at 256, so payloads are distinct for 256 packets and then repeat: packet 256
    // starts with 0 again.
    for (std::size_t b = 0; b < payload.size(); ++b) payload[b] = static_cast<std::uint8_t>(i * 7 + b);
  });
}

std::vector<BYTE> numberedPackets(std::uint32_t packets) {
  return cyclingPackets(packets, [](std::size_t index, std::vector<std::uint8_t>& payload) {
    const auto i = static_cast<std::uint32_t>(index);
    payload.assign(payload.size(), static_cast<std::uint8_t>(i));
    // Packet 300 is 0x0000012C: its payload reads 00 00 01 2C and then 2C to the end.
    for (int b = 0; b < 4; ++b) payload[b] = static_cast<std::uint8_t>(i >> (24 - 8 * b));
  });
}

std::uint32_t packetNumber(const BYTE* packet) {
  // Holds for packets without an adaptation field, whose payload begins right after the 4-byte
  // header.
  return static_cast<std::uint32_t>(packet[4]) << 24 | static_cast<std::uint32_t>(packet[5]) << 16 |
         static_cast<std::uint32_t>(packet[6]) << 8 | packet[7];
}

std::vector<BYTE> rawPacket(const RawPacket& p) {
  std::vector<BYTE> packet(188, 0xFF);
  packet[0] = 0x47;
  packet[1] = static_cast<BYTE>((p.error ? 0x80 : 0) | (p.unitStart ? 0x40 : 0) | ((p.pid >> 8) & 0x1F));
  packet[2] = static_cast<BYTE>(p.pid);
  packet[3] = static_cast<BYTE>(((p.scrambling & 3) << 6) | ((p.control & 3) << 4) | (p.continuity & 0x0F));
  std::size_t at = 4;
  if (p.control >= 2) {
    packet[at++] = p.adaptationLength;
    for (std::size_t i = 0; i < p.adaptation.size() && at < 188; ++i) packet[at++] = p.adaptation[i];
    // The payload goes where the declared length says, however many bytes `adaptation` has: 176
    // puts it at 181 and leaves 7 bytes, and 183 or more leaves none.
    at = std::min<std::size_t>(5 + p.adaptationLength, 188);
  }
  for (std::size_t i = 0; i < p.payload.size() && at < 188; ++i) packet[at++] = p.payload[i];
  return packet;
}

std::vector<BYTE> payloadBytes(std::size_t n, std::uint8_t seed) {
  std::vector<BYTE> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<BYTE>(seed + i * 13);
  return out;
}

sim::ts::PesPacket pesPacket(std::uint8_t streamId, std::optional<std::uint64_t> pts, std::size_t payload,
                             std::uint8_t seed) {
  sim::ts::PesPacket p;
  p.streamId = streamId;
  p.pts = pts;
  p.unboundedLength = streamId >= sim::ts::stream_id::kVideo;
  p.payload = payloadBytes(payload, seed);
  return p;
}

std::vector<BYTE> pesStream(std::uint16_t pid, const std::vector<sim::ts::PesPacket>& packets,
                            sim::ts::TsWriter* writer) {
  sim::ts::TsWriter own;
  sim::ts::TsWriter& w = writer ? *writer : own;
  for (const auto& pes : packets) w.writeAll(pid, sim::ts::packetisePes(pes.build()));
  // Packets added to the caller's writer stay there for its take(); the result is then empty.
  return writer ? std::vector<BYTE>{} : w.take();
}

std::vector<BYTE> pcrPacket(USHORT pid, std::uint64_t base, bool adaptationOnly, bool error) {
  sim::ts::TsWriter w;
  sim::ts::AdaptationField af;
  af.pcr = sim::ts::Pcr{base, 0};
  if (adaptationOnly) {
    w.writeAdaptationOnly(pid, af);
  } else {
    sim::ts::PayloadUnit unit;
    unit.af = af;
    unit.data.assign(100, 0x55);
    // The flag goes out with the payload packet; with adaptationOnly it has no effect.
    sim::ts::PacketHeader flags;
    flags.transportError = error;
    w.write(pid, unit, flags);
  }
  return w.take();
}

std::vector<BYTE> longSection(std::uint8_t tableId, std::size_t sectionLength, std::uint8_t number, std::uint8_t last,
                              bool corrupt) {
  sim::ts::LongSection s;
  s.tableId = tableId;
  s.privateIndicator = true;
  s.extension = static_cast<std::uint16_t>(0x400 + number);
  s.sectionNumber = number;
  s.lastSectionNumber = last;
  // The section length also counts 5 header bytes and the 4-byte CRC: 40 leaves a body of 31.
  // Below 9 the unsigned subtraction would wrap.
  s.body = payloadBytes(sectionLength - 9, static_cast<std::uint8_t>(tableId + number));
  s.corruptCrc = corrupt;
  return s.build();
}

std::vector<BYTE> sectionStream(std::uint16_t pid, const std::vector<std::vector<BYTE>>& sections,
                                const std::vector<std::size_t>& gapsBefore) {
  sim::ts::TsWriter w;
  const auto units = sim::ts::packetiseSections(sections);
  sim::ts::writeWithGaps(w, pid, units, std::set<std::size_t>(gapsBefore.begin(), gapsBefore.end()));
  return w.take();
}

}  // namespace demuxtest
