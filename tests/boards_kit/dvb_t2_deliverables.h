// The DVB-T/T2 deliverable KRNT5137 for the board fixture, and what its tests need of it. Tests on
// the whole list tune its channel on air (8 MHz) and expect its network type from the entry.
#pragma once

#include <vector>

#include "sim/boards/dvb_t2/dvb_t2_board.h"
#include "tests/boards_kit/board_deliverable.h"

namespace boardskit {

// The C/N the board model's demodulators report while locked (25 dB), and the strength the driver
// makes of it. The board's quality is always 0, which the driver core reports for a locked signal
// as its low-quality figure, 80.
inline constexpr std::uint8_t kDvbT2CnQuarterDb = 100;
inline constexpr std::uint32_t kDvbT2Strength = 25;
inline constexpr std::uint32_t kDvbT2Quality = 80;

sim::Si2168BScenario dvbT2Scenario();
std::vector<BoardDeliverable> dvbT2Deliverables();
// The board model behind a fixture's SimulatedBoard, when it is a DVB-T/T2 one.
sim::DvbT2Board* dvbT2BoardOf(SimulatedBoard* board);

}  // namespace boardskit
