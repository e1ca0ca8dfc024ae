#include "tests/demux/test_streams.h"

#include "sim/ts/packet.h"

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
    writer.write(kPids[i % 4], unit);
  }
  return writer.take();
}

}  // namespace

std::vector<BYTE> mixedPackets(std::size_t packets) {
  return cyclingPackets(packets, [](std::size_t i, std::vector<std::uint8_t>& payload) {
    for (std::size_t b = 0; b < payload.size(); ++b) payload[b] = static_cast<std::uint8_t>(i * 7 + b);
  });
}

std::vector<BYTE> numberedPackets(std::uint32_t packets) {
  return cyclingPackets(packets, [](std::size_t index, std::vector<std::uint8_t>& payload) {
    const auto i = static_cast<std::uint32_t>(index);
    payload.assign(payload.size(), static_cast<std::uint8_t>(i));
    for (int b = 0; b < 4; ++b) payload[b] = static_cast<std::uint8_t>(i >> (24 - 8 * b));
  });
}

std::uint32_t packetNumber(const BYTE* packet) {
  return static_cast<std::uint32_t>(packet[4]) << 24 | static_cast<std::uint32_t>(packet[5]) << 16 |
         static_cast<std::uint32_t>(packet[6]) << 8 | packet[7];
}

}  // namespace demuxtest
