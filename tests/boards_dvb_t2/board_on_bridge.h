// The DVB-T/T2 board layer linked directly, driving the board model through a device context on
// the model's USB face, on a virtual clock: what the driver core does with the board, call by
// call, without the driver host. One DVB-T2 stream is on air: UHF 30 (546 MHz, 8 MHz).
#pragma once

#include <array>
#include <vector>

#include "drivers/boards/dvb_t2/dvb_t2.h"
#include "sim/boards/dvb_t2/dvb_t2_board.h"
#include "tests/boards_kit/board_on_bridge.h"

namespace dvb_t2_test {

constexpr ULONG kUhf30Hz = 546'000'000;
constexpr ULONG kUhf31Hz = 554'000'000;  // nothing on air
constexpr USHORT kTsid = 0x2001;

inline sim::broadcast::Catalogue testCatalogue() {
  sim::broadcast::Catalogue catalogue;
  catalogue.add({std::uint64_t{kUhf30Hz}, 8'000'000, kTsid, sim::broadcast::Network::DvbT2, "dvbt2_ch30.ts"});
  return catalogue;
}

using boardskit::GpioEvent;

// Both paths' demodulator records, both tuners initialised.
struct Wiring : boardskit::BridgeWiring {
  using Board = sim::DvbT2Board;
  static constexpr int kDemodulators = 2;
  static constexpr int kTunersInitialised = 2;
  static constexpr USHORT kBandwidthKHz = 8000;
  static constexpr std::array<int, 3> kGpioLines{2, 3, 14};
  static constexpr bool kClearGpioAfterInit = true;
  static sim::broadcast::Catalogue catalogue() { return testCatalogue(); }
  static Board makeBoard(sim::OnAir* onAir) { return Board{onAir}; }
  static void reset() { DvbT2_reset(); }
};

using Bench = boardskit::BridgeBench<Wiring>;

class BoardOnBridge : public boardskit::BoardOnBridge<Wiring> {
 protected:
  sim::Si2168BModel& demod(int path) { return bench_.board().demod(path); }
  sim::R850Model& r850(int path) { return bench_.board().tuner(path); }
  sim::I2cBus& i2c() { return bench_.board().i2c(); }
};

}  // namespace dvb_t2_test
