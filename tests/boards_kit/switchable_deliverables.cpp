// The switchable single-tuner deliverable (HMTR7341) on its board model: the driver core with the
// switchable board, a TC90522 pair with an R850 and an RT710 on bus 3, streaming the simulated
// broadcast at the frequency (and TSID) the half of the tuner's standard locked to.
#include "tests/boards_kit/switchable_deliverables.h"

#include <atomic>

#include "tests/boards_kit/board_sim.h"
#include "tests/common/built_path.h"

namespace boardskit {

namespace {


class SwitchableSim final : public BoardSim<sim::SwitchableBoard> {
 public:
  SwitchableSim() {
    for (int half : {sim::SwitchableBoard::kOfdmHalf, sim::SwitchableBoard::kPskHalf}) {
      sim::Tc90522Scenario s;
      s.cn = sim::Tc90522Model::isPsk(half) ? kSwitchablePskCnRaw : kSwitchableOfdmCnRaw;
      board_.demod().setScenario(half, s);
    }
  }

  // Stands in for the R850 behind the OFDM half's gateway once armed, and pulls the board's plug at
  // the driver's next write to it.
  void pullPlugDuringNextTune() override {
    if (armed_.exchange(true)) return;
    board_.demod().setTuner(sim::SwitchableBoard::kOfdmHalf, {sim::R850Model::kAddress, &puller_, nullptr});
  }

 private:
  std::atomic<bool> armed_{false};
  PlugPuller puller_{[this] { board_.device().unplug(); }};
};

}  // namespace

std::vector<BoardDeliverable> switchableDeliverables() {
  BoardDeliverable d;
  d.name = "HMTR7341";
  d.driverModule = testkit::builtPath(BOARDS_KIT_HMTR7341);
  d.manifest = readManifest(BOARDS_KIT_HMTR7341_MANIFEST);
  d.tunerName = u"HMTR7341 Dual Mode ISDB BDA Filter";
  d.makeBoard = [] { return std::make_unique<SwitchableSim>(); };
  d.prepareDriver = callReset("Switchable_reset");
  d.onAirKHz = {kUhf27KHz, kUhf26KHz};
  d.strength = kSwitchableIsdbtStrength;
  d.quality = kSwitchableIsdbtQuality;
  return {d};
}

sim::SwitchableBoard* switchableBoardOf(SimulatedBoard* board) { return boardOf<SwitchableSim>(board); }

std::unique_ptr<SimulatedBoard> makeSwitchableBoard() { return std::make_unique<SwitchableSim>(); }

}  // namespace boardskit
