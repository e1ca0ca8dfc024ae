#include "tests/demux/test_streams.h"

#include "sim/ts/packet.h"

namespace demuxtest {

std::vector<BYTE> mixedPackets(std::size_t packets) {
  constexpr std::uint16_t kPids[] = {0x100, 0x101, 0x000, 0x1FFF};
  sim::ts::TsWriter writer;
  for (std::size_t i = 0; i < packets; ++i) {
    sim::ts::PayloadUnit unit;
    unit.unitStart = (i % 5) == 0;
    unit.data.resize(184);
    for (std::size_t b = 0; b < unit.data.size(); ++b) unit.data[b] = static_cast<std::uint8_t>(i * 7 + b);
    writer.write(kPids[i % 4], unit);
  }
  return writer.take();
}

}  // namespace demuxtest
