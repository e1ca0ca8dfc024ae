// The five-tuner ISDB-T device as its driver sees it from outside: one IT9300 bridge whose
// configuration block declares five ISDB-T sources, and behind its I2C buses 1 and 3 five IT9133
// demodulators (each with its integrated tuner) on the board's wiring; each one's stream enters the
// bridge TS port its slot gives.
//
// GPIO: line 7 is the supply of the five chips (low = on, pulled up), line 2 their reset (low =
// held, pulled up). A supply cycle or a reset pulse sends every chip back to its ROM: the driver
// downloads the firmware again.
//
// Each chip's tuner calibrates for a while after power-on (kCalibrationReads reads find it not
// done). Every chip boots only the expected image: the one given, or without one any image of the
// firmware's length (kFirmwareLength bytes).
// Every I2C transfer takes bus time on the current virtual clock, when there is one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "sim/bridge/bridge_model.h"
#include "sim/bridge/bridge_usb_device.h"
#include "sim/chips/common/on_air.h"
#include "sim/chips/it9133/it9133_model.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

class FiveTunerBoard {
 public:
  struct Slot {
    std::uint8_t address;
    std::uint8_t bus;
    int tsPort;
  };
  static constexpr int kSlots = 5;
  static constexpr std::array<Slot, kSlots> kWiring = {
      {{0x38, 1, 0}, {0x38, 3, 1}, {0x3C, 3, 2}, {0x3E, 1, 3}, {0x3C, 1, 4}}};
  static constexpr std::uint16_t kVendorId = 0x0511;
  static constexpr std::uint16_t kProductId = 0x0385;
  static constexpr std::size_t kFirmwareLength = 8275;
  static constexpr int kSupplyLine = 7;
  static constexpr int kResetLine = 2;
  // Reads of the tuner's calibration registers that find it not done yet, after each power-on.
  static constexpr int kCalibrationReads = 5;
  // Bus time of one I2C transfer through the bridge.
  static constexpr std::int64_t kTicksPerTransfer = 2000;  // 0.2 ms

  // `onAir`: what the chips lock to; none: the build's simulated broadcast. `image`: the firmware
  // the chips boot; empty: any image of kFirmwareLength bytes.
  explicit FiveTunerBoard(const OnAir* onAir = nullptr, std::span<const std::uint8_t> image = {});
  ~FiveTunerBoard();
  FiveTunerBoard(const FiveTunerBoard&) = delete;
  FiveTunerBoard& operator=(const FiveTunerBoard&) = delete;

  BridgeModel& bridge() { return bridge_; }
  BridgeUsbDevice& device() { return device_; }
  I2cBus& i2c() { return i2c_; }
  It9133Model& chip(int slot) { return *chips_[slot]; }
  const Slot& slot(int n) const { return kWiring[n]; }

  // Firmware images the board's chips (the bridge and the five demodulators) started since it was
  // made: each download of the driver's that took.
  int firmwareDownloads() const;
  // Every chip's scenario (lock, strength).
  void setScenario(const It9133Scenario& scenario);
  // The board's streams go away from the bridge (call before the board goes, with the host gone).
  void detach();

 private:
  OnAir ownOnAir_;
  const OnAir* onAir_;
  BridgeModel bridge_;
  I2cBus i2c_;
  std::array<std::unique_ptr<It9133Model>, kSlots> chips_;
  BridgeUsbDevice device_;
  bool detached_ = false;
};

}  // namespace sim
