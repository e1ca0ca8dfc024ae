// The statistics refresh of a locked five-stream tuner (lock, strength, quality: what the driver's
// one-second timer asks per tuner): bridge commands and virtual milliseconds per refresh, and the
// ratio of commands to the count the chip library's calls make: the lock test (bank select, status
// read), the C/N reading (hold, lock test, bank select, two reads, release), nothing for the
// quality; five register writes of one bridge command each and four register reads of four (hold
// on, address write, hold off, read).
#include <benchmark/benchmark.h>

#include "tests/boards_five_stream/board_on_bridge.h"

namespace {

using five_stream_test::Bench;

constexpr double kExpectedCommands = 5 * 1 + 4 * 4;

void BM_StatisticsRefresh(benchmark::State& state) {
  Bench bench;
  FiveStream_reset();
  MultiTunerBoardConfig config{};
  Demodulator d{};
  d.endeavour = &bench.pdc()->endeavour;
  MultiTuner_GetTotalTunersInfo(&config, &bench.pdc()->endeavour);
  for (BYTE n = 0; n < 5; ++n) MultiTuner_TunerInitialization(n, &d);
  MultiTuner_TunerPowerSaving(0, 1, &d);
  const MultiTunerTuneParameter p{five_stream_test::kUhf27Hz, 6000, 0};
  if (MultiTuner_TunerSetFrequency(0, &p, &d) != 1) state.SkipWithError("tune failed");
  std::size_t commands = 0;
  std::int64_t virtualMs = 0;
  std::int64_t refreshes = 0;
  for (auto _ : state) {
    const std::size_t commandsBefore = bench.board().bridge().commands().size();
    const std::int64_t ticksBefore = bench.clock().monotonic();
    ULONG locked = 0;
    BYTE strength = 0, quality = 0;
    MultiTuner_TunerCheckLockStatus(0, &locked, &d);
    MultiTuner_TunerGetStrength(0, &strength, &d);
    MultiTuner_TunerGetQuality(0, &quality, &d);
    benchmark::DoNotOptimize(locked + strength + quality);
    virtualMs += bench.clock().monotonic() - ticksBefore;
    commands += bench.board().bridge().commands().size() - commandsBefore;
    ++refreshes;
  }
  const double perRefresh = static_cast<double>(commands) / static_cast<double>(refreshes);
  state.counters["bridge_commands"] = perRefresh;
  state.counters["virtual_ms"] =
      static_cast<double>(virtualMs) / static_cast<double>(win32::kTicksPerMs) / static_cast<double>(refreshes);
  state.counters["ratio"] = perRefresh / kExpectedCommands;
  FiveStream_reset();
}
BENCHMARK(BM_StatisticsRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
