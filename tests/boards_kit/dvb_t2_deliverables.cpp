// The DVB-T/T2 deliverable (KRNT5137) on its board model: the driver core with the DVB-T/T2 board,
// two Si2168B demodulators with R850 tuners, streaming the simulated broadcast's DVB-T2 stream at
// the frequency each demodulator locked to.
#include "tests/boards_kit/dvb_t2_deliverables.h"

#include <dlfcn.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>

namespace boardskit {

namespace {

constexpr std::uint32_t kUhf30KHz = 546000;

// Stands in for path 0's R850 once armed, and pulls the board's plug at the driver's next write to
// it (the tune's first transfer).
class PlugPuller final : public sim::I2cDevice {
 public:
  explicit PlugPuller(std::function<void()> pull) : pull_(std::move(pull)) {}
  bool i2cWrite(std::span<const BYTE>) override {
    pull_();
    return false;
  }
  bool i2cRead(std::span<BYTE>) override { return false; }

 private:
  std::function<void()> pull_;
};

class DvbT2Sim final : public SimulatedBoard {
 public:
  DvbT2Sim() {
    for (int n = 0; n < sim::DvbT2Board::kPaths; ++n) board_.demod(n).setScenario(dvbT2Scenario());
  }
  ~DvbT2Sim() override { detach(); }

  usb::UsbDeviceBackend& device() override { return board_.device(); }
  void setBroadcastFolder(const std::string& folder) override { board_.bridge().setBroadcastFolder(folder); }
  void pullPlug() override { board_.device().unplug(); }
  void pullPlugDuringNextTune() override {
    if (armed_.exchange(true)) return;
    const std::uint8_t address = sim::DvbT2Board::kWiring[0].tunerAddress;
    board_.i2c().detach(sim::DvbT2Board::kBus, address);
    board_.i2c().attach(sim::DvbT2Board::kBus, address, &puller_);
  }
  void detach() override { board_.detach(); }
  sim::BridgeModel* bridgeModel() override { return &board_.bridge(); }

  sim::DvbT2Board& board() { return board_; }

 private:
  sim::DvbT2Board board_;
  std::atomic<bool> armed_{false};
  PlugPuller puller_{[this] { board_.device().unplug(); }};
};

std::string readManifest(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

sim::Si2168BScenario dvbT2Scenario() {
  sim::Si2168BScenario s;
  s.cnQuarterDb = kDvbT2CnQuarterDb;
  return s;
}

std::vector<BoardDeliverable> dvbT2Deliverables() {
  BoardDeliverable d;
  d.name = "KRNT5137";
  d.driverModule = BOARDS_KIT_KRNT5137;
  d.manifest = readManifest(BOARDS_KIT_KRNT5137_MANIFEST);
  d.tunerName = u"KRNT5137 DVB-T/T2 BDA Filter #0";
  d.makeBoard = [] { return std::make_unique<DvbT2Sim>(); };
  // The module may stay loaded from an earlier test: its tables start afresh, as after a load.
  d.prepareDriver = [](void* module) {
    if (auto reset = reinterpret_cast<void (*)()>(dlsym(module, "DvbT2_reset"))) reset();
  };
  d.onAirKHz = {kUhf30KHz};
  d.strength = kDvbT2Strength;
  d.quality = kDvbT2Quality;
  return {d};
}

sim::DvbT2Board* dvbT2BoardOf(SimulatedBoard* board) {
  auto* sim = dynamic_cast<DvbT2Sim*>(board);
  return sim ? &sim->board() : nullptr;
}

}  // namespace boardskit
