// The two-terrestrial two-satellite board layer linked directly, driving the board model through
// a device context on the model's USB face, on a virtual clock: what the driver core does with the
// board, call by call, without the driver host. On air: UHF 27 (ISDB-T) and BS1's streams 0x4010
// and 0x4011 (ISDB-S).
#pragma once

#include <array>
#include <vector>

#include "drivers/boards/two_plus_two/two_plus_two.h"
#include "sim/boards/two_plus_two/two_plus_two_board.h"
#include "tests/boards_kit/board_on_bridge.h"

namespace two_plus_two_test {

constexpr ULONG kUhf27Hz = 557'143'000;
constexpr ULONG kUhf28Hz = 563'143'000;  // nothing on air
constexpr ULONG kBs1Hz = 1'049'480'000;  // after the dish's converter
constexpr USHORT kUhf27Tsid = 0x7FE0;

// C/N monitor readings: OFDM 16.49 dB, PSK 15.47 dB.
constexpr std::uint32_t kOfdmCnRaw = 160000;
constexpr std::uint32_t kPskCnRaw = 12000;

inline sim::broadcast::Catalogue testCatalogue() {
  using sim::broadcast::Network;
  sim::broadcast::Catalogue catalogue;
  catalogue.add({std::uint64_t{kUhf27Hz}, 6'000'000, kUhf27Tsid, Network::IsdbT, "uhf27.ts"});
  catalogue.add({11'727'480'000, 34'500'000, 0x4010, Network::IsdbS, "bs1_4010.ts"});
  catalogue.add({11'727'480'000, 34'500'000, 0x4011, Network::IsdbS, "bs1_4011.ts"});
  return catalogue;
}

using boardskit::GpioEvent;

// The board registered and its four tuners initialised, as the core leaves them at device start,
// on one demodulator record; every half's C/N monitor set before the device starts.
struct Wiring : boardskit::BridgeWiring {
  using Board = sim::TwoPlusTwoBoard;
  static constexpr int kTunersInitialised = 4;
  static constexpr std::array<int, 3> kGpioLines{2, 7, 11};
  static constexpr bool kClearGpioAfterInit = true;
  static sim::broadcast::Catalogue catalogue() { return testCatalogue(); }
  static Board makeBoard(sim::OnAir* onAir) { return Board{Board::kProductIdNb8, onAir}; }
  static void reset() { TwoPlusTwo_reset(); }
  static void prepare(Board& board) {
    for (int half = 0; half < 4; ++half) {
      sim::Tc90522Scenario s;
      s.cn = sim::Tc90522Model::isPsk(half) ? kPskCnRaw : kOfdmCnRaw;
      board.demod().setScenario(half, s);
    }
  }
};

using Bench = boardskit::BridgeBench<Wiring>;

class BoardOnBridge : public boardskit::BoardOnBridge<Wiring> {
 protected:
  // The lock flag, 7 when the request was not answered.
  ULONG locked(BYTE tuner) {
    ULONG lock = 7;
    return MultiTuner_TunerCheckLockStatus(tuner, &lock, d()) == 1 ? lock : 7;
  }
};

}  // namespace two_plus_two_test
