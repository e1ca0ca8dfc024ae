// The switchable single-tuner deliverable (HMTR7341) on its board model: the driver core with the
// switchable board, a TC90522 pair with an R850 and an RT710 on bus 3, streaming the simulated
// broadcast at the frequency (and TSID) the half of the tuner's standard locked to.
#include "tests/boards_kit/switchable_deliverables.h"

#include <dlfcn.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>

namespace boardskit {

namespace {

constexpr std::uint32_t kUhf27KHz = 557143;
constexpr std::uint32_t kUhf26KHz = 551143;

// Stands in for the R850 behind the OFDM half's gateway once armed, and pulls the board's plug at
// the driver's next write to it.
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

class SwitchableSim final : public SimulatedBoard {
 public:
  SwitchableSim() {
    for (int half : {sim::SwitchableBoard::kOfdmHalf, sim::SwitchableBoard::kPskHalf}) {
      sim::Tc90522Scenario s;
      s.cn = sim::Tc90522Model::isPsk(half) ? kSwitchablePskCnRaw : kSwitchableOfdmCnRaw;
      board_.demod().setScenario(half, s);
    }
  }
  ~SwitchableSim() override { detach(); }

  usb::UsbDeviceBackend& device() override { return board_.device(); }
  void setBroadcastFolder(const std::string& folder) override { board_.bridge().setBroadcastFolder(folder); }
  void pullPlug() override { board_.device().unplug(); }
  void pullPlugDuringNextTune() override {
    if (armed_.exchange(true)) return;
    board_.demod().setTuner(sim::SwitchableBoard::kOfdmHalf, {sim::R850Model::kAddress, &puller_, nullptr});
  }
  void detach() override { board_.detach(); }
  sim::BridgeModel* bridgeModel() override { return &board_.bridge(); }

  sim::SwitchableBoard& board() { return board_; }

 private:
  sim::SwitchableBoard board_;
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

std::vector<BoardDeliverable> switchableDeliverables() {
  BoardDeliverable d;
  d.name = "HMTR7341";
  d.driverModule = BOARDS_KIT_HMTR7341;
  d.manifest = readManifest(BOARDS_KIT_HMTR7341_MANIFEST);
  d.tunerName = u"HMTR7341 Dual Mode ISDB BDA Filter";
  d.makeBoard = [] { return std::make_unique<SwitchableSim>(); };
  d.prepareDriver = [](void* module) {
    if (auto reset = reinterpret_cast<void (*)()>(dlsym(module, "Switchable_reset"))) reset();
  };
  d.onAirKHz = {kUhf27KHz, kUhf26KHz};
  d.strength = kSwitchableIsdbtStrength;
  d.quality = kSwitchableIsdbtQuality;
  return {d};
}

sim::SwitchableBoard* switchableBoardOf(SimulatedBoard* board) {
  auto* sim = dynamic_cast<SwitchableSim*>(board);
  return sim ? &sim->board() : nullptr;
}

std::unique_ptr<SimulatedBoard> makeSwitchableBoard() { return std::make_unique<SwitchableSim>(); }

}  // namespace boardskit
