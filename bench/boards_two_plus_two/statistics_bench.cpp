// The statistics refresh of a locked tuner of the two-terrestrial two-satellite board (lock,
// strength, quality: what the driver's one-second timer asks per tuner): bridge commands and
// virtual milliseconds per refresh, and their ratio to the counts the refresh is expected to take:
// 26 for an OFDM half, 34 for a PSK half (a register read is four bridge commands, a write one).
#include "tests/boards_two_plus_two/board_on_bridge.h"
#include "tests/boards_kit/statistics_refresh.h"

namespace {

using two_plus_two_test::Wiring;

void BM_OfdmRefresh(benchmark::State& state) {
  boardskit::statisticsRefresh<Wiring>(state, {.tuner = 0, .hz = two_plus_two_test::kUhf27Hz, .expectedCommands = 26});
}
void BM_PskRefresh(benchmark::State& state) {
  boardskit::statisticsRefresh<Wiring>(
      state, {.tuner = 1, .hz = two_plus_two_test::kBs1Hz, .expectedCommands = 34, .tsid = 0x4010});
}
BENCHMARK(BM_OfdmRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PskRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
