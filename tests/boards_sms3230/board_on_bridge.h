// The SMS3230 board layer linked directly, driving the board model through a device context on
// the model's USB face, on a virtual clock: what the driver core does with the board, call by
// call, without the driver host.
#pragma once

#include <array>
#include <vector>

#include "drivers/boards/sms3230/sms3230_board.h"
#include "drivers/frontends/sms3230/sms3230.h"
#include "sim/boards/sms3230/sms3230_board.h"
#include "tests/boards_kit/board_on_bridge.h"
#include "tests/frontends_sms3230/sms3230_on_bridge.h"

namespace sms3230_board_test {

constexpr ULONG kUhf27Hz = 557'142'857;

using boardskit::GpioEvent;

// The device registered as the first capture device (tuner 0), not yet initialised.
struct Wiring : boardskit::BridgeWiring {
  using Board = sim::Sms3230Board;
  static constexpr USHORT kBandwidthKHz = 0;
  static constexpr bool kSetsBridge = true;
  static sim::broadcast::Catalogue catalogue() { return sms3230_test::testCatalogue(); }
  static Board makeBoard(sim::OnAir* onAir) {
    return Board{onAir, sim::Sms3230Model::Config{.image = sms3230_test::carriedPayload()}};
  }
  static void reset() { Sms3230Board_reset(); }
};

using Bench = boardskit::BridgeBench<Wiring>;

class BoardOnBridge : public boardskit::BoardOnBridge<Wiring> {
 protected:
  using Base = boardskit::BoardOnBridge<Wiring>;
  static constexpr BYTE kTuner = 0;

  sim::Sms3230Model& chip() { return bench_.board().receiver(); }
  ULONG initialise() { return MultiTuner_TunerInitialization(kTuner, d()); }
  ULONG powerOn() { return Base::powerOn(kTuner); }
  ULONG powerOff() { return Base::powerOff(kTuner); }
  ULONG privateControl(ULONG code) { return Base::control(kTuner, code); }
  ULONG tune(ULONG hz) { return Base::tune(kTuner, hz); }
  ULONG value(ULONG code) { return Base::value(kTuner, code); }
  // Tune requests the receiver got since the last call.
  std::vector<sim::Sms3230Model::Message> takeTunes() {
    std::vector<sim::Sms3230Model::Message> out;
    for (const auto& m : chip().requests())
      if (m.type == kSms3230Tune) out.push_back(m);
    chip().clearRequests();
    return out;
  }
};

}  // namespace sms3230_board_test
