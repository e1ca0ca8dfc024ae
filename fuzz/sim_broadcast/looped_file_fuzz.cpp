// Arbitrary bytes as a broadcast file played endlessly: the analysis of its packets (PCRs, time
// stamps, clock and guide tables, the pictures' clock bands and their announcements) and a few
// passes of the stream with every rewrite, on each network.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/broadcast/endless_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto network = static_cast<sim::broadcast::Network>(data[0] % 4);
  auto file = sim::broadcast::LoopedFile::fromBytes(std::vector<uint8_t>(data + 1, data + size), network);
  if (!file) return 0;
  sim::broadcast::EndlessStream stream(file, 1'800'000'000);
  std::vector<uint8_t> out;
  stream.append(out, file->packets() * 2 + 1);
  std::vector<uint8_t> packet(sim::broadcast::LoopedFile::kPacketSize);
  for (int i = 0; i < 3; ++i) stream.next(packet.data());
  return 0;
}
