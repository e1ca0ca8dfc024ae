// The statistics refresh of one locked tuner on a board layer linked directly (lock, strength,
// quality: what the driver's one-second timer asks per tuner), for each board's benchmark: bridge
// commands and virtual milliseconds per refresh, and the ratio of commands to the count the board's
// chip calls are expected to take.
#pragma once

#include <benchmark/benchmark.h>

#include "tests/boards_kit/board_on_bridge.h"

namespace boardskit {

struct RefreshCase {
  BYTE tuner = 0;
  ULONG hz = 0;
  double expectedCommands = 1;
  USHORT tsid = 0;        // set after the tune when not 0 (a satellite stream)
  bool mustLock = false;  // a refresh that finds no lock is an error
};

// The board started, every tuner initialised on one demodulator record, the case's tuner powered
// and tuned; then one refresh per iteration.
template <typename Wiring>
void statisticsRefresh(benchmark::State& state, const RefreshCase& c) {
  BridgeBench<Wiring> bench;
  Wiring::reset();
  MultiTunerBoardConfig config{};
  Demodulator d{};
  d.endeavour = &bench.pdc()->endeavour;
  if (Wiring::kSetsBridge) d.bridge = d.endeavour;
  MultiTuner_GetTotalTunersInfo(&config, &bench.pdc()->endeavour);
  for (BYTE n = 0; n < Wiring::kTunersInitialised; ++n) MultiTuner_TunerInitialization(n, &d);
  MultiTuner_TunerPowerSaving(c.tuner, 1, &d);
  MultiTunerTuneParameter p{c.hz, 6000, 0};
  if (MultiTuner_TunerSetFrequency(c.tuner, &p, &d) != 1 ||
      (c.tsid != 0 && MultiTuner_TunerSetTSID(c.tuner, c.tsid, &d) != 1))
    state.SkipWithError("tune failed");
  std::size_t commands = 0;
  std::int64_t ticks = 0;
  std::int64_t refreshes = 0;
  for (auto _ : state) {
    const std::size_t commandsBefore = bench.board().bridge().commands().size();
    const std::int64_t ticksBefore = bench.clock().monotonic();
    ULONG locked = 0;
    BYTE strength = 0, quality = 0;
    MultiTuner_TunerCheckLockStatus(c.tuner, &locked, &d);
    MultiTuner_TunerGetStrength(c.tuner, &strength, &d);
    MultiTuner_TunerGetQuality(c.tuner, &quality, &d);
    if (c.mustLock && locked != 1) state.SkipWithError("not locked");
    benchmark::DoNotOptimize(locked + strength + quality);
    ticks += bench.clock().monotonic() - ticksBefore;
    commands += bench.board().bridge().commands().size() - commandsBefore;
    ++refreshes;
  }
  const double perRefresh = static_cast<double>(commands) / static_cast<double>(refreshes);
  state.counters["bridge_commands"] = perRefresh;
  state.counters["virtual_ms"] =
      static_cast<double>(ticks) / static_cast<double>(win32::kTicksPerMs) / static_cast<double>(refreshes);
  state.counters["ratio"] = perRefresh / c.expectedCommands;
  Wiring::reset();
}

}  // namespace boardskit
