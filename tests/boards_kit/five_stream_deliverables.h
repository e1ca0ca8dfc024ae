// The five-stream deliverables of the board fixture, and what their tests need of them.
#pragma once

#include <vector>

#include "sim/boards/five_stream/five_stream_board.h"
#include "tests/boards_kit/board_deliverable.h"

namespace boardskit {

// The ISDB-T C/N word the board models' demodulators report while locked, and the strength and
// quality the driver makes of it (C/N 16.969 dB: 16, 96).
inline constexpr std::uint16_t kFiveStreamIsdbtCnWord = 400;
inline constexpr std::uint32_t kFiveStreamStrength = 16;
inline constexpr std::uint32_t kFiveStreamQuality = 96;

sim::SonyScenario fiveStreamScenario();
std::vector<BoardDeliverable> fiveStreamDeliverables();
// The board model behind a fixture's SimulatedBoard, when it is a five-stream one.
sim::FiveStreamBoard* fiveStreamBoardOf(SimulatedBoard* board);

}  // namespace boardskit
