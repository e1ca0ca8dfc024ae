// The five-tuner board layer linked directly, driving the five-tuner board model through a device
// context on the model's USB face, on a virtual clock: what the driver core does with the board,
// call by call, without the driver host.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "drivers/boards/five_tuner/five_tuner.h"
#include "sim/boards/five_tuner/five_tuner_board.h"
#include "tests/boards_kit/board_on_bridge.h"

namespace five_tuner_test {

constexpr ULONG kUhf27Hz = 557'143'000;
constexpr ULONG kUhf26Hz = 551'143'000;
constexpr ULONG kUhf28Hz = 563'143'000;  // nothing on air
constexpr std::uint8_t kStrength = 0x4B;

inline sim::broadcast::Catalogue testCatalogue() {
  return *sim::broadcast::Catalogue::parse(
      "557000000 6000000 0x7FE0 isdb-t ch27.ts\n"
      "551000000 6000000 0x7FE1 isdb-t ch26.ts\n");
}

using boardskit::GpioEvent;

// The device registered as the first capture device and its five tuners initialised, each with a
// demodulator record of its own naming the bridge; every chip locks with strength kStrength.
struct Wiring : boardskit::BridgeWiring {
  using Board = sim::FiveTunerBoard;
  static constexpr int kDemodulators = 5;
  static constexpr int kTunersInitialised = 5;
  static constexpr std::array<int, 2> kGpioLines{2, 7};
  static constexpr bool kSetsBridge = true;
  static sim::broadcast::Catalogue catalogue() { return testCatalogue(); }
  static Board makeBoard(sim::OnAir* onAir) { return Board{onAir, {IT9133FirmwareImage, kIT9133FirmwareLength}}; }
  static void reset() { FiveTuner_reset(); }
  static void arrange(Board& board) { board.setScenario({.locks = true, .strength = kStrength}); }
};

using Bench = boardskit::BridgeBench<Wiring>;

class BoardOnBridge : public boardskit::BoardOnBridge<Wiring> {
 protected:
  sim::It9133Model& chip(int slot) { return bench_.board().chip(slot); }

  // The lock request's answer and flag (7 when the flag was not written).
  std::pair<ULONG, ULONG> lock(BYTE tuner) {
    ULONG locked = 7;
    const ULONG answered = MultiTuner_TunerCheckLockStatus(tuner, &locked, d(tuner));
    return {answered, locked};
  }
};

}  // namespace five_tuner_test
