// The DVB-T/T2 deliverable (KRNT5137) on its board model: the driver core with the DVB-T/T2 board,
// two Si2168B demodulators with R850 tuners, streaming the simulated broadcast's DVB-T2 stream at
// the frequency each demodulator locked to.
#include "tests/boards_kit/dvb_t2_deliverables.h"

#include <atomic>

#include "tests/boards_kit/board_sim.h"
#include "tests/common/built_path.h"

namespace boardskit {

namespace {

constexpr std::uint32_t kUhf30KHz = 546000;

class DvbT2Sim final : public BoardSim<sim::DvbT2Board> {
 public:
  DvbT2Sim() {
    for (int n = 0; n < sim::DvbT2Board::kPaths; ++n) board_.demod(n).setScenario(dvbT2Scenario());
  }

  // Stands in for path 0's R850 once armed, and pulls the board's plug at the driver's next write to
  // it (the tune's first transfer).
  void pullPlugDuringNextTune() override {
    if (armed_.exchange(true)) return;
    const std::uint8_t address = sim::DvbT2Board::kWiring[0].tunerAddress;
    board_.i2c().detach(sim::DvbT2Board::kBus, address);
    board_.i2c().attach(sim::DvbT2Board::kBus, address, &puller_);
  }

 private:
  std::atomic<bool> armed_{false};
  PlugPuller puller_{[this] { board_.device().unplug(); }};
};

}  // namespace

sim::Si2168BScenario dvbT2Scenario() {
  sim::Si2168BScenario s;
  s.cnQuarterDb = kDvbT2CnQuarterDb;
  return s;
}

std::vector<BoardDeliverable> dvbT2Deliverables() {
  BoardDeliverable d;
  d.name = "KRNT5137";
  d.driverModule = testkit::builtPath(BOARDS_KIT_KRNT5137);
  d.manifest = readManifest(BOARDS_KIT_KRNT5137_MANIFEST);
  d.tunerName = u"KRNT5137 DVB-T/T2 BDA Filter #0";
  d.makeBoard = [] { return std::make_unique<DvbT2Sim>(); };
  d.prepareDriver = callReset("DvbT2_reset");
  d.onAirKHz = {kUhf30KHz};
  d.strength = kDvbT2Strength;
  d.quality = kDvbT2Quality;
  d.networkType = 4;  // terrestrial COFDM
  d.bandwidthMHz = 8;
  return {d};
}

sim::DvbT2Board* dvbT2BoardOf(SimulatedBoard* board) { return boardOf<DvbT2Sim>(board); }

}  // namespace boardskit
