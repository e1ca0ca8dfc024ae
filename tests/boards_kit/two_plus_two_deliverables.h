// The two-terrestrial two-satellite deliverables (TQZ6NB8, TQZ6NB9) for the board fixture, and
// what their tests need of them. Their first tuner filter is a satellite one: tests on the whole
// list bind the terrestrial tuner by its friendly name.
#pragma once

#include <vector>

#include "sim/boards/two_plus_two/two_plus_two_board.h"
#include "tests/boards_kit/board_deliverable.h"

namespace boardskit {

// The C/N monitor readings the board model's halves report while locked, and what the driver
// makes of them: OFDM 16.49 dB, PSK 15.47 dB.
inline constexpr std::uint32_t kTwoPlusTwoOfdmCnRaw = 160000;
inline constexpr std::uint32_t kTwoPlusTwoPskCnRaw = 12000;
inline constexpr std::uint32_t kTwoPlusTwoIsdbtStrength = 16;
inline constexpr std::uint32_t kTwoPlusTwoIsdbtQuality = 49;
inline constexpr std::uint32_t kTwoPlusTwoIsdbsStrength = 15;
inline constexpr std::uint32_t kTwoPlusTwoIsdbsQuality = 47;

std::vector<BoardDeliverable> twoPlusTwoDeliverables();
// The board model behind a fixture's SimulatedBoard, when it is a two-terrestrial two-satellite one.
sim::TwoPlusTwoBoard* twoPlusTwoBoardOf(SimulatedBoard* board);
// A second board of the deliverable's product, to plug beside the first.
std::unique_ptr<SimulatedBoard> makeTwoPlusTwoBoard(const BoardDeliverable& d);

}  // namespace boardskit
