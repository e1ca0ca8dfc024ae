// The five-tuner deliverable (HMTN3385W) on its board model: the driver core with the five-tuner
// board, five IT9133s on the board's wiring that boot the firmware the driver carries, streaming
// the simulated broadcast at the frequency each chip locked to.
#include "tests/boards_kit/five_tuner_deliverables.h"

#include <dlfcn.h>
#include <atomic>
#include <functional>

#include "tests/boards_kit/board_sim.h"
#include "tests/common/built_path.h"

namespace boardskit {

namespace {

constexpr std::size_t kFirmwareLength = 8275;
constexpr std::uint8_t kWriteRegisters = 0x01;

// The firmware image the driver module carries (its IT9133FirmwareImage), which the board's chips
// then boot: whatever image the build compiled in, stand-in or real.
std::vector<std::uint8_t> driverFirmware() {
  std::vector<std::uint8_t> image;
  void* module = dlopen(testkit::builtPath(BOARDS_KIT_HMTN3385W).c_str(), RTLD_NOW);
  if (module == nullptr) return image;
  if (auto* pointer = static_cast<const std::uint8_t* const*>(dlsym(module, "IT9133FirmwareImage")))
    image.assign(*pointer, *pointer + kFirmwareLength);
  dlclose(module);
  return image;
}

// Slot 0's chip is stood in front of once armed; the plug is pulled when the driver next writes
// the chip's registers in a tune (its first register write after arming).
bool isIt9133RegisterWrite(std::span<const BYTE> data) {
  return data.size() >= 3 && (data[1] & 0x0F) == 0 && data[2] == kWriteRegisters;
}

class FiveTunerSim final : public SimulatedBoard {
 public:
  FiveTunerSim() : image_(driverFirmware()), board_(nullptr, image_) {
    board_.setScenario({.locks = true, .strength = kFiveTunerStrengthByte});
  }
  ~FiveTunerSim() override { detach(); }

  usb::UsbDeviceBackend& device() override { return board_.device(); }
  void setBroadcastFolder(const std::string& folder) override { board_.bridge().setBroadcastFolder(folder); }
  void pullPlug() override { board_.device().unplug(); }
  void pullPlugDuringNextTune() override {
    if (pullerAttached_.exchange(true)) return;
    const auto& slot = board_.slot(0);
    board_.i2c().detach(slot.bus, slot.address);
    board_.i2c().attach(slot.bus, slot.address, &puller_);
    puller_.arm();
  }
  void detach() override { board_.detach(); }
  sim::BridgeModel* bridgeModel() override { return &board_.bridge(); }

  sim::FiveTunerBoard& board() { return board_; }

 private:
  std::vector<std::uint8_t> image_;
  sim::FiveTunerBoard board_;
  std::atomic<bool> pullerAttached_{false};
  ArmedPlugPuller puller_{board_.chip(0), isIt9133RegisterWrite, [this] { board_.device().unplug(); }};
};

}  // namespace

std::vector<BoardDeliverable> fiveTunerDeliverables() {
  BoardDeliverable d;
  d.name = "HMTN3385W";
  d.driverModule = testkit::builtPath(BOARDS_KIT_HMTN3385W);
  d.manifest = readManifest(BOARDS_KIT_HMTN3385W_MANIFEST);
  d.tunerName = u"HMTN3385W Multi Tuner ISDB-T BDA Filter #0";
  d.makeBoard = [] { return std::make_unique<FiveTunerSim>(); };
  d.prepareDriver = callReset("FiveTuner_reset");
  d.onAirKHz = {kUhf27KHz, kUhf26KHz};
  d.strength = kFiveTunerStrength;
  d.quality = kFiveTunerQuality;
  return {d};
}

sim::FiveTunerBoard* fiveTunerBoardOf(SimulatedBoard* board) { return boardOf<FiveTunerSim>(board); }

}  // namespace boardskit
