/*
 * Builds what the Si2168B tests compare against: a catalogue with one DVB-T2 stream, and the lines
 * a chip should receive, cut from a patch image in either of its two formats.
 */
#include "tests/frontends_si2168b/si2168b_on_bridge.h"

namespace si2168b_test {

sim::broadcast::Catalogue testCatalogue() {
  sim::broadcast::Catalogue catalogue;
  catalogue.add({std::uint64_t{kDvbt2KHz} * 1000, 8'000'000, kDvbt2Tsid, sim::broadcast::Network::DvbT2,
                 "dvbt2_ch30.ts"});
  return catalogue;
}

std::vector<std::vector<std::uint8_t>> recordLines(const BYTE* image, std::size_t records) {
  std::vector<std::vector<std::uint8_t>> lines;
  for (std::size_t r = 0; r < records; ++r) {
    const BYTE* record = image + r * kSi2168BRecordSize;
    // A count of 0 adds no line; otherwise the line is bytes 1 to count, so 2, A1, A2 gives A1,
    // A2.
    if (record[0] != 0) lines.emplace_back(record + 1, record + 1 + record[0]);
  }
  return lines;
}

std::vector<std::vector<std::uint8_t>> eightByteLines(const BYTE* image, std::size_t lines) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < lines; ++i)
    out.emplace_back(image + i * kSi2168BLineSize, image + (i + 1) * kSi2168BLineSize);
  return out;
}

}  // namespace si2168b_test
