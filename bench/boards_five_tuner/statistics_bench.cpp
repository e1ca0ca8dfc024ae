// The statistics refresh of a locked five-tuner tuner (lock, strength, quality: what the driver's
// one-second timer asks per tuner): bridge commands and virtual milliseconds per refresh, and the
// ratio to the 10 commands a refresh takes on this board's chip: five IT9133 register reads (the
// four lock flags and the strength), each one frame written and its reply read, and nothing for
// the quality.
#include "tests/boards_five_tuner/board_on_bridge.h"
#include "tests/boards_kit/statistics_refresh.h"

namespace {

void BM_StatisticsRefresh(benchmark::State& state) {
  boardskit::statisticsRefresh<five_tuner_test::Wiring>(
      state, {.tuner = 0, .hz = five_tuner_test::kUhf27Hz, .expectedCommands = 10, .mustLock = true});
}
BENCHMARK(BM_StatisticsRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
