// The five-tuner deliverable (HMTN3385W) of the board fixture, and what its tests need of it.
#pragma once

#include <vector>

#include "sim/boards/five_tuner/five_tuner_board.h"
#include "tests/boards_kit/board_deliverable.h"

namespace boardskit {

// The strength byte the board model's chips read while locked, and what the driver reports: the
// byte as strength; quality 0, which the driver's statistics show as their low-quality figure 80.
inline constexpr std::uint8_t kFiveTunerStrengthByte = 0x4B;
inline constexpr std::uint32_t kFiveTunerStrength = kFiveTunerStrengthByte;
inline constexpr std::uint32_t kFiveTunerQuality = 80;

std::vector<BoardDeliverable> fiveTunerDeliverables();
// The board model behind a fixture's SimulatedBoard, when it is a five-tuner one.
sim::FiveTunerBoard* fiveTunerBoardOf(SimulatedBoard* board);

}  // namespace boardskit
