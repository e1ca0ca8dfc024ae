// The SMS3230 deliverable (HMTRX7350) of the board fixture, and what its tests need of it.
#pragma once

#include <vector>

#include "sim/boards/sms3230/sms3230_board.h"
#include "tests/boards_kit/board_deliverable.h"

namespace boardskit {

// The receiver model's levels on every board of the fixture (RSSI -60 dBm, SNR 25 dB), and the
// strength and quality the driver makes of them (RSSI + 100; 3 x (SNR + SNR / 10)).
sim::Sms3230Scenario sms3230Scenario();
inline constexpr std::uint32_t kSms3230Strength = 40;
inline constexpr std::uint32_t kSms3230Quality = 81;

std::vector<BoardDeliverable> sms3230Deliverables();
// The board model behind a fixture's SimulatedBoard, when it is an SMS3230 one.
sim::Sms3230Board* sms3230BoardOf(SimulatedBoard* board);
// A simulated SMS3230 board of its own (a second device beside the fixture's).
std::unique_ptr<SimulatedBoard> makeSms3230Board();

}  // namespace boardskit
