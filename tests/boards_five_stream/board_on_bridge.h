// The five-stream board layer linked directly, driving the five-stream board model (first wiring)
// through a device context on the model's USB face, on a virtual clock: what the driver core
// does with the board, call by call, without the driver host.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "drivers/boards/five_stream/five_stream.h"
#include "sim/boards/five_stream/five_stream_board.h"
#include "tests/boards_kit/board_on_bridge.h"
#include "tests/frontends_sony/sony_on_bridge.h"

namespace five_stream_test {

constexpr ULONG kUhf27Hz = 557'143'000;
constexpr ULONG kUhf26Hz = 551'143'000;
constexpr ULONG kUhf28Hz = 563'143'000;  // nothing on air
constexpr ULONG kBs1Hz = 1'049'480'000;  // BS1 after the dish's converter
constexpr USHORT kBs1Tsid = 0x4010;

using boardskit::GpioEvent;

// The first wiring, one demodulator record per tuner, all five initialised.
struct Wiring : boardskit::BridgeWiring {
  using Board = sim::FiveStreamBoard;
  static constexpr int kDemodulators = 5;
  static constexpr int kTunersInitialised = 5;
  static constexpr std::array<int, 3> kGpioLines{2, 7, 11};
  static sim::broadcast::Catalogue catalogue() { return sony_test::testCatalogue(); }
  static Board makeBoard(sim::OnAir* onAir) { return Board{Board::Wiring::kVolqk2nb9, onAir}; }
  static void reset() { FiveStream_reset(); }
};

using Bench = boardskit::BridgeBench<Wiring>;

class BoardOnBridge : public boardskit::BoardOnBridge<Wiring> {
 protected:
  sim::SonyDemodModel& demod(int slot) { return bench_.board().demod(slot); }
  sim::HeleneModel& helene(int slot) { return bench_.board().tuner(slot); }
  sim::I2cBus& i2c() { return bench_.board().i2c(); }

  // Lock tests of the last wait on the demodulator at `address`: its reads after the soft reset.
  int lockTests(BYTE address) {
    const std::vector<sim::I2cTransfer> log = i2c().log();
    int n = 0;
    for (const sim::I2cTransfer& t : log) {
      if ((t.address & 0xFE) != address) continue;
      if (!t.read && t.data.size() >= 2 && t.data[0] == 0xFE) n = 0;
      n += t.read;
    }
    return n;
  }
  bool repeaterOpen(int slot) { return demod(slot).reg(sim::SonyDemodModel::Space::kControl, 0, 0x08) & 1; }
};

}  // namespace five_stream_test
