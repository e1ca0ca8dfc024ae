// What each board's deliverable list shares: its manifest read from beside the module, the driver's
// reset export called before the board is plugged, a board model wrapped as the fixture's
// SimulatedBoard, and a stand-in chip that pulls the plug in the middle of a tune.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <utility>

#include "sim/usb/i2c_bus.h"
#include "tests/boards_kit/board_deliverable.h"

namespace boardskit {

// The two UHF channels (27 and 26) the boards' simulated broadcasts are on, in kHz.
inline constexpr std::uint32_t kUhf27KHz = 557143;
inline constexpr std::uint32_t kUhf26KHz = 551143;

// The manifest text of a deliverable ("" when the file cannot be read).
inline std::string readManifest(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A prepareDriver calling the module's `symbol` export: the module may stay loaded from an
// earlier test, and its tables start afresh, as after a load.
inline std::function<void(void* module)> callReset(const char* symbol) {
  return [symbol](void* module) {
    if (auto reset = reinterpret_cast<void (*)()>(dlsym(module, symbol))) reset();
  };
}

// Stands in for a chip once armed, and pulls the board's plug at the driver's next write to it;
// it answers no read.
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

// Stands in front of a chip on the bus once armed, and pulls the board's plug at the driver's next
// write that `trigger` picks (the write fails); every other transfer goes to the chip.
class ArmedPlugPuller final : public sim::I2cDevice {
 public:
  using Trigger = bool (*)(std::span<const BYTE> data);
  ArmedPlugPuller(sim::I2cDevice& chip, Trigger trigger, std::function<void()> pull)
      : chip_(chip), trigger_(trigger), pull_(std::move(pull)) {}
  void arm() { armed_ = true; }
  bool i2cWrite(std::span<const BYTE> data) override {
    if (trigger_(data) && armed_.exchange(false)) {
      pull_();
      return false;
    }
    return chip_.i2cWrite(data);
  }
  bool i2cRead(std::span<BYTE> data) override { return chip_.i2cRead(data); }

 private:
  sim::I2cDevice& chip_;
  Trigger trigger_;
  std::function<void()> pull_;
  std::atomic<bool> armed_{false};
};

// A board model (device(), bridge(), detach()) as the fixture plugs it; the board adds how the
// plug is pulled during a tune.
template <typename Board>
class BoardSim : public SimulatedBoard {
 public:
  template <typename... Args>
  explicit BoardSim(Args&&... args) : board_(std::forward<Args>(args)...) {}
  ~BoardSim() override { board_.detach(); }

  usb::UsbDeviceBackend& device() override { return board_.device(); }
  void setBroadcastFolder(const std::string& folder) override { board_.bridge().setBroadcastFolder(folder); }
  void pullPlug() override { board_.device().unplug(); }
  void detach() override { board_.detach(); }
  sim::BridgeModel* bridgeModel() override { return &board_.bridge(); }

  Board& board() { return board_; }

 protected:
  Board board_;
};

// The board model behind a fixture's SimulatedBoard when it is a `Sim`, else null.
template <typename Sim>
auto boardOf(SimulatedBoard* board) -> decltype(&static_cast<Sim*>(nullptr)->board()) {
  auto* sim = dynamic_cast<Sim*>(board);
  return sim ? &sim->board() : nullptr;
}

}  // namespace boardskit
