// The statistics refresh of a locked five-tuner tuner (lock, strength, quality: what the driver's
// one-second timer asks per tuner): bridge commands and virtual milliseconds per refresh, and the
// ratio to the 10 commands a refresh takes on this board's chip: five IT9133 register reads (the
// four lock flags and the strength), each one frame written and its reply read, and nothing for
// the quality.
#include <benchmark/benchmark.h>

#include "tests/boards_five_tuner/board_on_bridge.h"

namespace {

using five_tuner_test::Bench;

constexpr double kExpectedCommands = 10;

void BM_StatisticsRefresh(benchmark::State& state) {
  Bench bench;
  FiveTuner_reset();
  MultiTunerBoardConfig config{};
  Demodulator d{};
  d.endeavour = &bench.pdc()->endeavour;
  d.bridge = d.endeavour;
  MultiTuner_GetTotalTunersInfo(&config, &bench.pdc()->endeavour);
  for (BYTE n = 0; n < 5; ++n) MultiTuner_TunerInitialization(n, &d);
  MultiTuner_TunerPowerSaving(0, 1, &d);
  const MultiTunerTuneParameter p{five_tuner_test::kUhf27Hz, 6000, 0};
  if (MultiTuner_TunerSetFrequency(0, &p, &d) != 1) state.SkipWithError("tune failed");
  std::size_t commands = 0;
  std::int64_t virtualTicks = 0;
  std::int64_t refreshes = 0;
  for (auto _ : state) {
    const std::size_t commandsBefore = bench.board().bridge().commands().size();
    const std::int64_t ticksBefore = bench.clock().monotonic();
    ULONG locked = 0;
    BYTE strength = 0, quality = 0;
    MultiTuner_TunerCheckLockStatus(0, &locked, &d);
    MultiTuner_TunerGetStrength(0, &strength, &d);
    MultiTuner_TunerGetQuality(0, &quality, &d);
    if (locked != 1) state.SkipWithError("not locked");
    benchmark::DoNotOptimize(locked + strength + quality);
    virtualTicks += bench.clock().monotonic() - ticksBefore;
    commands += bench.board().bridge().commands().size() - commandsBefore;
    ++refreshes;
  }
  const double perRefresh = static_cast<double>(commands) / static_cast<double>(refreshes);
  state.counters["bridge_commands"] = perRefresh;
  state.counters["virtual_ms"] =
      static_cast<double>(virtualTicks) / static_cast<double>(win32::kTicksPerMs) / static_cast<double>(refreshes);
  state.counters["ratio"] = perRefresh / kExpectedCommands;
  FiveTuner_reset();
}
BENCHMARK(BM_StatisticsRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
