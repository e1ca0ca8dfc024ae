// The statistics refresh of a locked five-stream tuner (lock, strength, quality: what the driver's
// one-second timer asks per tuner): bridge commands and virtual milliseconds per refresh, and the
// ratio of commands to the count the chip library's calls make: the lock test (bank select, status
// read), the C/N reading (hold, lock test, bank select, two reads, release), nothing for the
// quality; five register writes of one bridge command each and four register reads of four (hold
// on, address write, hold off, read).
#include "tests/boards_five_stream/board_on_bridge.h"
#include "tests/boards_kit/statistics_refresh.h"

namespace {

void BM_StatisticsRefresh(benchmark::State& state) {
  boardskit::statisticsRefresh<five_stream_test::Wiring>(
      state, {.tuner = 0, .hz = five_stream_test::kUhf27Hz, .expectedCommands = 5 * 1 + 4 * 4});
}
BENCHMARK(BM_StatisticsRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
