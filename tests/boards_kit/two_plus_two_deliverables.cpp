// The two-terrestrial two-satellite deliverables (TQZ6NB8, TQZ6NB9) on their board model: the
// driver core with the board, a TC90522 with two R850s and two RT710s, streaming the simulated
// broadcast at the frequency (and, on a satellite tuner, the TSID) each half locked to.
#include "tests/boards_kit/two_plus_two_deliverables.h"

#include <dlfcn.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>

namespace boardskit {

namespace {

constexpr std::uint32_t kUhf27KHz = 557143;
constexpr std::uint32_t kUhf26KHz = 551143;

// Stands in for T0's R850 behind OFDM 0's gateway once armed, and pulls the board's plug at the
// driver's next write to it.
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

class TwoPlusTwoSim final : public SimulatedBoard {
 public:
  explicit TwoPlusTwoSim(std::uint16_t productId) : board_(productId) {
    for (int half = 0; half < sim::TwoPlusTwoBoard::kHalves; ++half) {
      sim::Tc90522Scenario s;
      s.cn = sim::Tc90522Model::isPsk(half) ? kTwoPlusTwoPskCnRaw : kTwoPlusTwoOfdmCnRaw;
      board_.demod().setScenario(half, s);
    }
  }
  ~TwoPlusTwoSim() override { detach(); }

  usb::UsbDeviceBackend& device() override { return board_.device(); }
  void setBroadcastFolder(const std::string& folder) override { board_.bridge().setBroadcastFolder(folder); }
  void pullPlug() override { board_.device().unplug(); }
  void pullPlugDuringNextTune() override {
    if (armed_.exchange(true)) return;
    board_.demod().setTuner(0, {sim::R850Model::kAddress, &puller_, nullptr});
  }
  void detach() override { board_.detach(); }
  sim::BridgeModel* bridgeModel() override { return &board_.bridge(); }

  sim::TwoPlusTwoBoard& board() { return board_; }

 private:
  sim::TwoPlusTwoBoard board_;
  std::atomic<bool> armed_{false};
  PlugPuller puller_{[this] { board_.device().unplug(); }};
};

std::string readManifest(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint16_t productOf(const std::string& name) {
  return name == "TQZ6NB9" ? sim::TwoPlusTwoBoard::kProductIdNb9 : sim::TwoPlusTwoBoard::kProductIdNb8;
}

BoardDeliverable twoPlusTwo(const char* name, const char* module, const char* manifest) {
  BoardDeliverable d;
  d.name = name;
  d.driverModule = module;
  d.manifest = readManifest(manifest);
  d.tunerName = std::u16string(name, name + std::char_traits<char>::length(name)) +
                u" Multi Tuner ISDB-T BDA Filter #0";
  const std::uint16_t product = productOf(name);
  d.makeBoard = [product] { return std::make_unique<TwoPlusTwoSim>(product); };
  // The module may stay loaded from an earlier test: its tables start afresh, as after a load.
  d.prepareDriver = [](void* module) {
    if (auto reset = reinterpret_cast<void (*)()>(dlsym(module, "TwoPlusTwo_reset"))) reset();
  };
  d.onAirKHz = {kUhf27KHz, kUhf26KHz};
  d.strength = kTwoPlusTwoIsdbtStrength;
  d.quality = kTwoPlusTwoIsdbtQuality;
  return d;
}

}  // namespace

std::vector<BoardDeliverable> twoPlusTwoDeliverables() {
  return {
      twoPlusTwo("TQZ6NB8", BOARDS_KIT_TQZ6NB8, BOARDS_KIT_TQZ6NB8_MANIFEST),
      twoPlusTwo("TQZ6NB9", BOARDS_KIT_TQZ6NB9, BOARDS_KIT_TQZ6NB9_MANIFEST),
  };
}

sim::TwoPlusTwoBoard* twoPlusTwoBoardOf(SimulatedBoard* board) {
  auto* sim = dynamic_cast<TwoPlusTwoSim*>(board);
  return sim ? &sim->board() : nullptr;
}

std::unique_ptr<SimulatedBoard> makeTwoPlusTwoBoard(const BoardDeliverable& d) {
  return std::make_unique<TwoPlusTwoSim>(productOf(d.name));
}

}  // namespace boardskit
