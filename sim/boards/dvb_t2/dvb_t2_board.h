// The DVB-T/T2 device as its driver sees it from outside: one IT9300 bridge whose configuration
// block declares two sources, and on its I2C bus 3 two Si2168B demodulators (0xC8, 0xCE) and two
// R850 tuners (0xF8, 0x38), all four straight on the bus. Each R850 tells the demodulator behind
// it the frequency its synthesiser is set to; each demodulator's stream enters the bridge TS port
// its path gives (4 and 0).
//
// GPIO: line 14 is the backend supply of both paths (low = on, pulled up), lines 2 and 3 the
// reset of each path's demodulator (low = held, pulled up). The R850s send their bytes in
// register order on this wiring.
//
// Every I2C transfer takes bus time on the current virtual clock, when there is one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "sim/bridge/bridge_model.h"
#include "sim/bridge/bridge_usb_device.h"
#include "sim/chips/common/on_air.h"
#include "sim/chips/r850/r850_model.h"
#include "sim/chips/si2168b/si2168b_model.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

class DvbT2Board {
 public:
  struct Path {
    std::uint8_t demodAddress;
    std::uint8_t tunerAddress;
    int tsPort;
    int resetLine;
  };
  static constexpr int kPaths = 2;
  static constexpr std::array<Path, kPaths> kWiring = {{{0xC8, 0xF8, 4, 2}, {0xCE, 0x38, 0, 3}}};
  static constexpr std::uint8_t kBus = 3;
  static constexpr std::uint16_t kVendorId = 0x0511;
  static constexpr std::uint16_t kProductId = 0x0261;
  static constexpr int kSupplyLine = 14;
  // The R850's intermediate frequency on the DVB-T and DVB-T2 standards.
  static constexpr std::uint32_t kTunerIfKHz = 5000;
  // Bus time of one I2C transfer through the bridge.
  static constexpr std::int64_t kTicksPerTransfer = 2000;  // 0.2 ms

  // `onAir`: what the demodulators lock to; none: the build's simulated broadcast.
  explicit DvbT2Board(const OnAir* onAir = nullptr);
  ~DvbT2Board();
  DvbT2Board(const DvbT2Board&) = delete;
  DvbT2Board& operator=(const DvbT2Board&) = delete;

  BridgeModel& bridge() { return bridge_; }
  BridgeUsbDevice& device() { return device_; }
  I2cBus& i2c() { return i2c_; }
  Si2168BModel& demod(int path) { return *demods_[path]; }
  R850Model& tuner(int path) { return tuners_[path]->model; }
  // The RF frequency the path's R850 is set to (its LO less or plus the IF), 0 before a tune.
  std::uint32_t tunerRfKHz(int path) const;

  // The board's streams go away from the bridge (call before the board goes, with the host gone).
  void detach();

 private:
  // An R850 on the bus that tells its demodulator where it is tuned after every write.
  struct TunerOnBus final : I2cDevice {
    explicit TunerOnBus(Si2168BModel& d) : demod(d) {}
    bool i2cWrite(std::span<const BYTE> data) override;
    bool i2cRead(std::span<BYTE> data) override { return model.i2cRead(data); }
    std::uint32_t rfKHz() const;
    R850Model model;
    Si2168BModel& demod;
  };

  OnAir ownOnAir_;
  const OnAir* onAir_;
  BridgeModel bridge_;
  I2cBus i2c_;
  std::array<std::unique_ptr<Si2168BModel>, kPaths> demods_;
  std::array<std::unique_ptr<TunerOnBus>, kPaths> tuners_;
  BridgeUsbDevice device_;
  bool detached_ = false;
};

}  // namespace sim
