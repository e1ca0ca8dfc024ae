// The switchable ISDB-T/ISDB-S single-tuner device as its driver sees it from outside: one IT9300
// bridge and, on its I2C bus 3, a TC90522 whose OFDM half (0x20) has an R850 behind its gateway
// and whose PSK half (0x22) has an RT710 behind its gateway (the chip's other two halves answer at
// 0x24 and 0x26 with nothing behind them). The one TS port (0) carries the OFDM half's stream
// while OFDM register 0x1F bit 4 is set (the ISDB-T preparation writes 0x30) and the PSK half's
// otherwise (the ISDB-S preparation writes 0x20).
//
// GPIO (bridge 0): line 3 backend supply (low = on, pulled up), line 2 reset (low = held, pulled
// up). A loss of power puts the demodulator and the RT710 back at power-on values.
//
// Every I2C transfer takes bus time on the current virtual clock, when there is one.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/bridge/bridge_model.h"
#include "sim/bridge/bridge_usb_device.h"
#include "sim/chips/common/chip_power.h"
#include "sim/chips/common/on_air.h"
#include "sim/chips/r850/r850_model.h"
#include "sim/chips/rt710/rt710_model.h"
#include "sim/chips/tc90522/tc90522_model.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

class SwitchableBoard {
 public:
  static constexpr std::uint8_t kBus = 3;
  static constexpr int kOfdmHalf = 0;
  static constexpr int kPskHalf = 1;
  static constexpr std::uint16_t kVendorId = 0x0511;
  static constexpr std::uint16_t kProductId = 0x0341;
  static constexpr int kSupplyLine = 3;
  static constexpr int kResetLine = 2;
  static constexpr int kTsPort = 0;
  static constexpr std::uint8_t kRegTsOutput = 0x1F;  // OFDM half: bit 4 set, its stream on the port
  static constexpr std::uint32_t kR850IfKHz = 4063;
  static constexpr std::int64_t kTicksPerTransfer = 2000;  // 0.2 ms

  // `bus`: where the chips answer; the HMTR7341 driver's bridge commands always name bus 3, a core
  // built without that variant (a board test linked directly) names the TC90522's own bus 2.
  explicit SwitchableBoard(const OnAir* onAir = nullptr, std::uint8_t bus = kBus);
  ~SwitchableBoard();
  SwitchableBoard(const SwitchableBoard&) = delete;
  SwitchableBoard& operator=(const SwitchableBoard&) = delete;

  BridgeModel& bridge() { return bridge_; }
  BridgeUsbDevice& device() { return device_; }
  I2cBus& i2c() { return i2c_; }
  Tc90522Model& demod() { return *demod_; }
  R850Model& r850() { return r850_; }
  Rt710Model& rt710() { return rt710_; }
  // What the R850 receives (its LO less or plus the IF), 0 before a tune.
  std::uint32_t r850RfKHz() const;
  // What the TS port carries now.
  PortTuning portTuning() const;

  void detach();

 private:
  OnAir ownOnAir_;
  const OnAir* onAir_;
  BridgeModel bridge_;
  I2cBus i2c_;
  R850Model r850_;
  Rt710Model rt710_;
  std::unique_ptr<Tc90522Model> demod_;
  std::unique_ptr<ChipPower> rt710Power_;
  BridgeUsbDevice device_;
  bool detached_ = false;
};

}  // namespace sim
