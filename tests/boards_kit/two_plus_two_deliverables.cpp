// The two-terrestrial two-satellite deliverables (TQZ6NB8, TQZ6NB9) on their board model: the
// driver core with the board, a TC90522 with two R850s and two RT710s, streaming the simulated
// broadcast at the frequency (and, on a satellite tuner, the TSID) each half locked to.
#include "tests/boards_kit/two_plus_two_deliverables.h"

#include <atomic>

#include "tests/boards_kit/board_sim.h"
#include "tests/common/built_path.h"

namespace boardskit {

namespace {


class TwoPlusTwoSim final : public BoardSim<sim::TwoPlusTwoBoard> {
 public:
  explicit TwoPlusTwoSim(std::uint16_t productId) : BoardSim(productId) {
    for (int half = 0; half < sim::TwoPlusTwoBoard::kHalves; ++half) {
      sim::Tc90522Scenario s;
      s.cn = sim::Tc90522Model::isPsk(half) ? kTwoPlusTwoPskCnRaw : kTwoPlusTwoOfdmCnRaw;
      board_.demod().setScenario(half, s);
    }
  }

  // Stands in for T0's R850 behind OFDM 0's gateway once armed, and pulls the board's plug at the
  // driver's next write to it.
  void pullPlugDuringNextTune() override {
    if (armed_.exchange(true)) return;
    board_.demod().setTuner(0, {sim::R850Model::kAddress, &puller_, nullptr});
  }

 private:
  std::atomic<bool> armed_{false};
  PlugPuller puller_{[this] { board_.device().unplug(); }};
};

std::uint16_t productOf(const std::string& name) {
  return name == "TQZ6NB9" ? sim::TwoPlusTwoBoard::kProductIdNb9 : sim::TwoPlusTwoBoard::kProductIdNb8;
}

BoardDeliverable twoPlusTwo(const char* name, const char* module, const char* manifest) {
  BoardDeliverable d;
  d.name = name;
  d.driverModule = testkit::builtPath(module);
  d.manifest = readManifest(manifest);
  d.tunerName = std::u16string(name, name + std::char_traits<char>::length(name)) +
                u" Multi Tuner ISDB-T BDA Filter #0";
  const std::uint16_t product = productOf(name);
  d.makeBoard = [product] { return std::make_unique<TwoPlusTwoSim>(product); };
  d.prepareDriver = callReset("TwoPlusTwo_reset");
  d.onAirKHz = {kUhf27KHz, kUhf26KHz};
  d.strength = kTwoPlusTwoIsdbtStrength;
  d.quality = kTwoPlusTwoIsdbtQuality;
  d.prepareSatelliteDriver = d.prepareDriver;  // the first tuner filter is an ISDB-S one
  d.satelliteTuner = 0;
  return d;
}

}  // namespace

std::vector<BoardDeliverable> twoPlusTwoDeliverables() {
  return {
      twoPlusTwo("TQZ6NB8", BOARDS_KIT_TQZ6NB8, BOARDS_KIT_TQZ6NB8_MANIFEST),
      twoPlusTwo("TQZ6NB9", BOARDS_KIT_TQZ6NB9, BOARDS_KIT_TQZ6NB9_MANIFEST),
  };
}

sim::TwoPlusTwoBoard* twoPlusTwoBoardOf(SimulatedBoard* board) { return boardOf<TwoPlusTwoSim>(board); }

std::unique_ptr<SimulatedBoard> makeTwoPlusTwoBoard(const BoardDeliverable& d) {
  return std::make_unique<TwoPlusTwoSim>(productOf(d.name));
}

}  // namespace boardskit
