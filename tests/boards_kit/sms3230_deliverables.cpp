// The SMS3230 deliverable (HMTRX7350) on its board model: the driver core in its 272-packet build
// with the SMS3230 board, one receiver behind the bridge's long-transfer engine, streaming the
// simulated broadcast at the frequency the receiver locked to.
#include "tests/boards_kit/sms3230_deliverables.h"

#include <atomic>
#include <functional>

#include "tests/boards_kit/board_sim.h"

namespace boardskit {

namespace {

constexpr std::uint32_t kUhf27KHz = 557143;
constexpr std::uint32_t kUhf26KHz = 551143;
constexpr std::uint16_t kTuneType = 776;

// Stands at the receiver's address once armed and pulls the board's plug when the driver next
// sends it a tune request; every other transfer goes to the receiver.
class PlugPuller final : public sim::I2cDevice {
 public:
  PlugPuller(sim::Sms3230Model& receiver, std::function<void()> pull) : receiver_(receiver), pull_(std::move(pull)) {}
  void arm() { armed_ = true; }
  bool i2cWrite(std::span<const BYTE> data) override {
    const bool tune = data.size() >= 2 && (data[0] | data[1] << 8) == kTuneType;
    if (tune && armed_.exchange(false)) {
      pull_();
      return false;
    }
    return receiver_.i2cWrite(data);
  }
  bool i2cRead(std::span<BYTE> data) override { return receiver_.i2cRead(data); }

 private:
  sim::Sms3230Model& receiver_;
  std::function<void()> pull_;
  std::atomic<bool> armed_{false};
};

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
  PlugPuller puller_{board_.receiver(), [this] { board_.device().unplug(); }};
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
  d.driverModule = BOARDS_KIT_HMTRX7350;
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
