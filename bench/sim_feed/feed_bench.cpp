// The feed playing the high-definition multiplex (18 Mbit/s) as one endless stream, one port, in
// the driver's read size, beside a plain copy of the file's bytes in reads of that size. The feed
// must stay well above the rate of the five ports of a bridge (at most about 53 MB/s on the bus).
// Beside them, the cost of re-coding the pictures' clock for one pass of the file.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "sim/bridge/ts_feed.h"

namespace {

constexpr std::size_t kReadBytes = 816 * 188;
// Channel 27 of the simulated broadcast, the high-definition multiplex.
constexpr std::uint32_t kHdChannelKHz = 557'143;

std::shared_ptr<const sim::broadcast::LoopedFile> hdFile() {
  const auto catalogue = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
  if (!catalogue) return nullptr;
  const auto* entry = catalogue->find(sim::broadcast::Network::IsdbT, std::uint64_t{kHdChannelKHz} * 1000, 1'000'000);
  return entry ? sim::broadcast::LoopedFile::load(catalogue->path(*entry), entry->network) : nullptr;
}

void BM_PlainCopy(benchmark::State& state) {
  const auto file = hdFile();
  if (!file) {
    state.SkipWithError("no generated broadcast");
    return;
  }
  const std::vector<std::uint8_t>& bytes = file->bytes();
  std::size_t at = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    out.reserve(kReadBytes);
    while (out.size() < kReadBytes) {
      const std::size_t n = std::min(kReadBytes - out.size(), bytes.size() - at);
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      at = (at + n) % bytes.size();
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadBytes));
}
BENCHMARK(BM_PlainCopy);

void BM_Feed(benchmark::State& state) {
  if (!hdFile()) {
    state.SkipWithError("no generated broadcast");
    return;
  }
  sim::TsFeed feed;
  feed.setSource(0, [] { return sim::PortTuning{true, kHdChannelKHz, 0}; });
  std::array<sim::PortRegisters, sim::TsFeed::kPorts> registers{};
  registers[0].enabled = true;
  registers[0].tag = 0x17;
  for (auto _ : state) {
    std::vector<std::uint8_t> out = feed.read(kReadBytes, registers);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadBytes));
}
BENCHMARK(BM_Feed);

// What a pass adds for the pictures' clock: every clock band of the high-definition file (its
// MPEG-2 service at 1920x1080 and its one-segment H.264 service) coded once, as a stream does on
// each pass of two seconds.
void BM_ClockBandsOfAPass(benchmark::State& state) {
  const auto file = hdFile();
  if (!file || file->clockBands().empty()) {
    state.SkipWithError("no generated broadcast");
    return;
  }
  std::uint32_t second = 0;
  for (auto _ : state) {
    for (const auto& b : file->clockBands()) {
      auto bytes = sim::broadcast::clockband::codeBand(b.layout, b.coding, {19, 0, second % 60, b.frame % 30}, b.reserved);
      benchmark::DoNotOptimize(bytes.data());
    }
    ++second;
  }
  state.counters["bands"] = static_cast<double>(file->clockBands().size());
}
BENCHMARK(BM_ClockBandsOfAPass)->Unit(benchmark::kMillisecond);

}  // namespace
