// The structure of the bridge firmware image: 147 scatter-write segments, 145 of 48 bytes, one of
// 43 and one of 10. The bytes themselves are in firmware_bytes_generated.cpp (or the file named
// by the build option IT9300_FIRMWARE_IMAGE).
#include <array>

#include "drivers/it9300_lib/firmware.h"

namespace {

constexpr std::array<Segment, IT9300_FIRMWARE_SEGMENTS> makeSegmentTable() {
  std::array<Segment, IT9300_FIRMWARE_SEGMENTS> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i].segmentType = IT9300_SEGMENT_SCATTER;
    table[i].segmentLength = i < 145 ? 48 : (i == 145 ? 43 : 10);
  }
  return table;
}
constexpr auto kSegmentTable = makeSegmentTable();

constexpr ULONG totalLength() {
  ULONG n = 0;
  for (const Segment& s : kSegmentTable) n += s.segmentLength;
  return n;
}
static_assert(totalLength() == IT9300_FIRMWARE_LENGTH);

}  // namespace

const Segment* const IT9300_segmentTable = kSegmentTable.data();
const USHORT IT9300_segmentCount = IT9300_FIRMWARE_SEGMENTS;
const USHORT IT9300_scriptCount = 0;
const ValueSet IT9300_scriptTable[1] = {};
