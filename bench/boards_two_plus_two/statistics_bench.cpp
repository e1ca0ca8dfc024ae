// The statistics refresh of a locked tuner of the two-terrestrial two-satellite board (lock,
// strength, quality: what the driver's one-second timer asks per tuner): bridge commands and
// virtual milliseconds per refresh, and their ratio to the counts the refresh is expected to take:
// 26 for an OFDM half, 34 for a PSK half (a register read is four bridge commands, a write one).
#include <benchmark/benchmark.h>

#include "tests/boards_two_plus_two/board_on_bridge.h"

namespace {

using two_plus_two_test::Bench;

void refresh(benchmark::State& state, BYTE tuner, ULONG hz, double expectedCommands) {
  Bench bench;
  TwoPlusTwo_reset();
  MultiTunerBoardConfig config{};
  Demodulator d{};
  d.endeavour = &bench.pdc()->endeavour;
  MultiTuner_GetTotalTunersInfo(&config, &bench.pdc()->endeavour);
  for (BYTE n = 0; n < 4; ++n) MultiTuner_TunerInitialization(n, &d);
  MultiTuner_TunerPowerSaving(tuner, 1, &d);
  const MultiTunerTuneParameter p{hz, 6000, 0};
  if (MultiTuner_TunerSetFrequency(tuner, &p, &d) != 1 ||
      ((tuner & 1) && MultiTuner_TunerSetTSID(tuner, 0x4010, &d) != 1))
    state.SkipWithError("tune failed");
  std::size_t commands = 0;
  std::int64_t ticks = 0;
  std::int64_t refreshes = 0;
  for (auto _ : state) {
    const std::size_t commandsBefore = bench.board().bridge().commands().size();
    const std::int64_t ticksBefore = bench.clock().monotonic();
    ULONG locked = 0;
    BYTE strength = 0, quality = 0;
    MultiTuner_TunerCheckLockStatus(tuner, &locked, &d);
    MultiTuner_TunerGetStrength(tuner, &strength, &d);
    MultiTuner_TunerGetQuality(tuner, &quality, &d);
    benchmark::DoNotOptimize(locked + strength + quality);
    ticks += bench.clock().monotonic() - ticksBefore;
    commands += bench.board().bridge().commands().size() - commandsBefore;
    ++refreshes;
  }
  const double perRefresh = static_cast<double>(commands) / static_cast<double>(refreshes);
  state.counters["bridge_commands"] = perRefresh;
  state.counters["virtual_ms"] =
      static_cast<double>(ticks) / static_cast<double>(win32::kTicksPerMs) / static_cast<double>(refreshes);
  state.counters["ratio"] = perRefresh / expectedCommands;
  TwoPlusTwo_reset();
}

void BM_OfdmRefresh(benchmark::State& state) { refresh(state, 0, two_plus_two_test::kUhf27Hz, 26); }
void BM_PskRefresh(benchmark::State& state) { refresh(state, 1, two_plus_two_test::kBs1Hz, 34); }
BENCHMARK(BM_OfdmRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PskRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
