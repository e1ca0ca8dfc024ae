// The board models the simulator has, as devices a host can attach: each board folder registers its
// models here with one line (SIM_BOARD_MODEL in its source file), so whatever attaches simulated
// devices (the driver host's start-up) finds every board the build has without a list of its own.
//
//   SIM_BOARD_MODEL(sms3230, {"sms3230", Sms3230Board::kVendorId, Sms3230Board::kProductId, "SMS3230-0001",
//                             {}, pluggedBoard<Sms3230Board>});
//
// A program that wants every model links each board library whole (the registration is a static
// object of the board's source file).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/backend.h"
#include "sim/bridge/bridge_model.h"

namespace sim {

// One simulated board plugged into a host: its USB face, its bridge (EEPROM, GPIO) and its plug.
class PluggedBoard {
 public:
  virtual ~PluggedBoard() = default;
  virtual usb::UsbDeviceBackend& device() = 0;
  virtual BridgeModel* bridge() = 0;
  // Firmware images the board's chips started since it was made (each download that took); here
  // the bridge's, for a board whose other chips carry none.
  virtual int firmwareDownloads() {
    BridgeModel* b = bridge();
    int n = 0;
    for (int chip = 0; b && chip < BridgeModel::kChips; ++chip) n += b->firmwareDownloads(chip);
    return n;
  }
  // Surprise removal at the bus: the device stops answering.
  virtual void pullPlug() = 0;
  // Called with the host gone, before the board is destroyed.
  virtual void detach() = 0;
};

// A board class with device(), bridge() and detach(), as each of sim/boards has them.
template <typename Board>
class PluggedBoardOf final : public PluggedBoard {
 public:
  template <typename... Args>
  explicit PluggedBoardOf(Args&&... args) : board_(std::forward<Args>(args)...) {}
  ~PluggedBoardOf() override { board_.detach(); }
  usb::UsbDeviceBackend& device() override { return board_.device(); }
  BridgeModel* bridge() override { return &board_.bridge(); }
  int firmwareDownloads() override {
    if constexpr (requires { board_.firmwareDownloads(); }) return board_.firmwareDownloads();
    else return PluggedBoard::firmwareDownloads();
  }
  void pullPlug() override { board_.device().unplug(); }
  void detach() override { board_.detach(); }
  Board& board() { return board_; }

 private:
  Board board_;
};

template <typename Board, auto... kArgs>
std::unique_ptr<PluggedBoard> pluggedBoard() {
  return std::make_unique<PluggedBoardOf<Board>>(kArgs...);
}

// A byte of a model's EEPROM as it leaves the factory (beyond what the board model sets itself).
struct EepromByte {
  std::uint32_t address;
  std::uint8_t value;
};

struct BoardModel {
  std::string name;  // what the device settings call it: letters, digits, '_', ':'
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string defaultSerial;  // the first device's serial number when the settings give none
  std::vector<EepromByte> eeprom;
  std::unique_ptr<PluggedBoard> (*make)() = nullptr;
};

// Every registered model, sorted by name.
std::vector<BoardModel> boardModels();
std::optional<BoardModel> findBoardModel(const std::string& name);

struct BoardModelRegistration {
  explicit BoardModelRegistration(BoardModel model);
};

}  // namespace sim

#define SIM_BOARD_MODEL(id, ...) \
  static const ::sim::BoardModelRegistration simBoardModelRegistration_##id(::sim::BoardModel __VA_ARGS__)
