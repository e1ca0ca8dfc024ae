// The switchable single-tuner deliverable (HMTR7341) for the board fixture, and what its tests
// need of it. Its own tests drive the standard switch; tests on the whole list receive ISDB-T.
#pragma once

#include <vector>

#include "sim/boards/switchable/switchable_board.h"
#include "tests/boards_kit/board_deliverable.h"

namespace boardskit {

// The C/N monitor readings of the board model's halves while locked, and what the driver makes of
// them: OFDM 16.49 dB, PSK 15.47 dB.
inline constexpr std::uint32_t kSwitchableOfdmCnRaw = 160000;
inline constexpr std::uint32_t kSwitchablePskCnRaw = 12000;
inline constexpr std::uint32_t kSwitchableIsdbtStrength = 16;
inline constexpr std::uint32_t kSwitchableIsdbtQuality = 49;
inline constexpr std::uint32_t kSwitchableIsdbsStrength = 15;
inline constexpr std::uint32_t kSwitchableIsdbsQuality = 47;

std::vector<BoardDeliverable> switchableDeliverables();
sim::SwitchableBoard* switchableBoardOf(SimulatedBoard* board);
std::unique_ptr<SimulatedBoard> makeSwitchableBoard();

}  // namespace boardskit
