// The SMS3230 deliverable (HMTRX7350) on its board model: the driver core in its 272-packet build
// with the SMS3230 board, one receiver behind the bridge's long-transfer engine, streaming the
// simulated broadcast at the frequency the receiver locked to.
#include "tests/boards_kit/sms3230_deliverables.h"

#include <atomic>
#include <functional>

#include "tests/boards_kit/board_sim.h"
#include "tests/common/built_path.h"

namespace boardskit {

namespace {

constexpr std::uint16_t kTuneType = 776;

// The receiver is stood in front of once armed; the plug is pulled when the driver next sends it
// a tune request.
bool isSms3230TuneRequest(std::span<const BYTE> data) { return data.size() >= 2 && (data[0] | data[1] << 8) == kTuneType; }

class Sms3230Sim final : public BoardSim<sim::Sms3230Board> {
 public:
  Sms3230Sim() {
    board_.receiver().setScenario(sms3230Scenario());
  }

  void pullPlugDuringNextTune() override {
    if (pullerAttached_.exchange(true)) return;
    // The puller takes the receiver's place on the bus and passes everything else through.
    board_.i2c().detach(sim::Sms3230Board::kBus, sim::Sms3230Board::kAddress);
    board_.i2c().attach(sim::Sms3230Board::kBus, sim::Sms3230Board::kAddress, &puller_);
    puller_.arm();
  }

 private:
  std::atomic<bool> pullerAttached_{false};
  ArmedPlugPuller puller_{board_.receiver(), isSms3230TuneRequest, [this] { board_.device().unplug(); }};
};

}  // namespace

sim::Sms3230Scenario sms3230Scenario() {
  sim::Sms3230Scenario s;
  s.rssiDbm = -60;
  s.snrDb = 25;
  return s;
}

std::vector<BoardDeliverable> sms3230Deliverables() {
  BoardDeliverable d;
  d.name = "HMTRX7350";
  d.driverModule = testkit::builtPath(BOARDS_KIT_HMTRX7350);
  d.manifest = readManifest(BOARDS_KIT_HMTRX7350_MANIFEST);
  d.tunerName = u"HMTRX7350 ISDB-T(ISDB-Tsb) BDA Filter";
  d.makeBoard = [] { return makeSms3230Board(); };
  d.prepareDriver = callReset("Sms3230Board_reset");
  d.onAirKHz = {kUhf27KHz, kUhf26KHz};
  d.strength = kSms3230Strength;
  d.quality = kSms3230Quality;
  return {d};
}

sim::Sms3230Board* sms3230BoardOf(SimulatedBoard* board) { return boardOf<Sms3230Sim>(board); }

std::unique_ptr<SimulatedBoard> makeSms3230Board() { return std::make_unique<Sms3230Sim>(); }

}  // namespace boardskit
