// The test driver (driver core + test board) on the simulated bridge with five test frontend
// chips, each chip's TS port streaming what is on air at the frequency the chip locked to.
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <functional>
#include <span>

#include "sim/bridge/bridge_model.h"
#include "sim/boards/board_usb.h"
#include "sim/bridge/bridge_usb_device.h"
#include "sim/testchip/test_frontend_chip.h"
#include "sim/usb/i2c_bus.h"
#include "tests/boards_kit/board_deliverable.h"
#include "tests/boards_kit/board_sim.h"
#include "tests/boards_kit/dvb_t2_deliverables.h"
#include "tests/boards_kit/five_stream_deliverables.h"
#include "tests/boards_kit/five_tuner_deliverables.h"
#include "tests/boards_kit/sms3230_deliverables.h"
#include "tests/boards_kit/switchable_deliverables.h"
#include "tests/boards_kit/two_plus_two_deliverables.h"
#include "tests/common/built_path.h"
#include "tests/drivers_testboard/testboard.h"

namespace boardskit {

namespace {

// Where the test board's five-source wiring puts each TS source's chip, and its TS port.
struct ChipAt {
  UCHAR bus;
  UCHAR address;
  int port;
};
constexpr ChipAt kChips[] = {{1, 0x20, 1}, {1, 0x22, 2}, {3, 0x24, 3}, {3, 0x26, 4}, {3, 0x28, 0}};

// The first chip is stood in front of once armed; the plug is pulled when the chip is told to tune.
bool isTestChipTuneCommand(std::span<const BYTE> data) {
  return data.size() >= 2 && data[0] == sim::TestFrontendChip::kRegControl && data[1] == 1;
}

class TestBoardSim final : public SimulatedBoard {
 public:
  TestBoardSim() : device_(model_, usbConfig()) {
    model_.setBroadcastFolder("");
    for (std::size_t i = 0; i < chips_.size(); ++i) {
      chips_[i].setOnAir({kUhf27KHz, kUhf26KHz});
      chips_[i].setSignal(40, 12);
      i2c_.attach(kChips[i].bus, kChips[i].address, i == 0 ? static_cast<sim::I2cDevice*>(&puller_) : &chips_[i]);
      sim::TestFrontendChip* chip = &chips_[i];
      model_.setPortSource(kChips[i].port, [chip] {
        const auto t = chip->tuned();
        return sim::PortTuning{chip->locked(), t.frequencyKHz, t.tsid};
      });
    }
    model_.setI2cBus(&i2c_);
  }
  ~TestBoardSim() override { detach(); }

  usb::UsbDeviceBackend& device() override { return device_; }
  void setBroadcastFolder(const std::string& folder) override { model_.setBroadcastFolder(folder); }
  void pullPlug() override { device_.unplug(); }
  void pullPlugDuringNextTune() override { puller_.arm(); }
  void detach() override {
    for (const ChipAt& c : kChips) model_.setPortSource(c.port, nullptr);
    model_.setI2cBus(nullptr);
  }
  sim::BridgeModel* bridgeModel() override { return &model_; }

 private:
  static sim::BridgeUsbDevice::Config usbConfig() {
    sim::BridgeUsbDevice::Config c;
    c.streamChunkBytes = 816 * 188;
    c.streamBytesPerSecond = sim::kBoardSyntheticBytesPerSecond;
    c.broadcastAtOwnRate = true;
    c.streamFlushTicks = sim::kBoardStreamFlushTicks;
    return c;
  }

  sim::BridgeModel model_;
  sim::I2cBus i2c_;
  std::array<sim::TestFrontendChip, 5> chips_;
  sim::BridgeUsbDevice device_;
  ArmedPlugPuller puller_{chips_[0], isTestChipTuneCommand, [this] { device_.unplug(); }};
};

constexpr BYTE kStrength = 40;
// At or above the driver's low-quality threshold, so it is reported as it stands.
constexpr BYTE kQuality = 27;

void prepareWith(void* module, TestBoardPreset preset) {
  auto reset = reinterpret_cast<void (*)()>(dlsym(module, "TestBoard_reset"));
  auto control = reinterpret_cast<TestBoardControl* (*)()>(dlsym(module, "TestBoard_control"));
  if (!reset || !control) return;
  reset();
  control()->preset = preset;
  control()->strength = kStrength;
  control()->quality = kQuality;
}

}  // namespace

const std::vector<BoardDeliverable>& deliverables() {
  static const std::vector<BoardDeliverable> all = [] {
    std::vector<BoardDeliverable> list = {
      {"TestDriver", testkit::builtPath(BOARDS_KIT_TEST_DRIVER), "driver VU35ROD\nusb 1209:0001 Test BDA Receiver\n",
       u"Test BDA Receiver", [] { return std::make_unique<TestBoardSim>(); },
       [](void* m) { prepareWith(m, TB_FiveIsdbT); },
       {kUhf27KHz, kUhf26KHz}, kStrength, kQuality,
       // Two ISDB-T then two ISDB-S sources: the third tuner filter is a satellite tuner.
       [](void* m) { prepareWith(m, TB_TwoIsdbTTwoIsdbS); }, 2},
    };
    for (BoardDeliverable& d : fiveStreamDeliverables()) list.push_back(std::move(d));
    for (BoardDeliverable& d : sms3230Deliverables()) list.push_back(std::move(d));
    for (BoardDeliverable& d : fiveTunerDeliverables()) list.push_back(std::move(d));
    for (BoardDeliverable& d : dvbT2Deliverables()) list.push_back(std::move(d));
    for (BoardDeliverable& d : twoPlusTwoDeliverables()) list.push_back(std::move(d));
    for (BoardDeliverable& d : switchableDeliverables()) list.push_back(std::move(d));
    return list;
  }();
  return all;
}

}  // namespace boardskit
