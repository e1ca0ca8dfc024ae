// Transport streams for the parser tests, written with the simulator's TS builder: sections
// packetised onto their PIDs, and the tables of a small ISDB or DVB channel.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/ts/dvb/tables.h"
#include "sim/ts/dvb/time.h"
#include "sim/ts/isdb/tables.h"
#include "sim/ts/mpeg/tables.h"
#include "sim/ts/packet.h"
#include "sim/ts/section.h"

namespace siparser_test {

using sim::ts::Bytes;

// Appends the sections as packets of `pid`.
inline void writeSections(sim::ts::TsWriter& w, uint16_t pid, const std::vector<Bytes>& sections,
                          const sim::ts::SectionPackOptions& options = {}) {
  const auto units = sim::ts::packetiseSections(sections, options);
  w.writeAll(pid, units);
}

inline Bytes sectionsStream(uint16_t pid, const std::vector<Bytes>& sections,
                            const sim::ts::SectionPackOptions& options = {}) {
  sim::ts::TsWriter w;
  writeSections(w, pid, sections, options);
  return w.take();
}

inline std::vector<uint8_t> asVector(const Bytes& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

}  // namespace siparser_test
