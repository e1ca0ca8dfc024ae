// The two-terrestrial two-satellite device as its driver sees it from outside: one IT9300 bridge
// and, on its I2C bus 2, a TC90522 whose four halves sit at 0x20 (OFDM 0), 0x22 (PSK 0), 0x24
// (OFDM 1) and 0x26 (PSK 1), with an R850 behind each OFDM half's gateway and an RT710 behind
// each PSK half's. Each tuner tells its half what it receives (the R850's LO plus or less its
// ISDB-T IF, the RT710's synthesiser); each half's stream enters the bridge TS port of its
// source: PSK 0 port 1, PSK 1 port 2, OFDM 0 port 3, OFDM 1 port 4.
//
// GPIO (bridge 0): line 7 backend supply of every chip (low = on, pulled up), line 2 their reset
// (low = held, pulled up), line 11 the LNB supply (driven), line 10 LNB power good (input, high
// unless shorted). A loss of power puts the demodulator and both RT710s back at power-on values;
// the R850s keep their registers (their calibration is redone by the driver anyway).
//
// Every I2C transfer takes bus time on the current virtual clock, when there is one.
#pragma once

#include <array>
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

class TwoPlusTwoBoard {
 public:
  static constexpr int kHalves = 4;
  static constexpr std::uint8_t kBus = 2;
  static constexpr std::uint16_t kVendorId = 0x0511;
  static constexpr std::uint16_t kProductIdNb8 = 0x0270;
  static constexpr std::uint16_t kProductIdNb9 = 0x0271;
  static constexpr int kSupplyLine = 7;
  static constexpr int kResetLine = 2;
  static constexpr int kLnbLine = 11;
  static constexpr int kLnbPowerGoodLine = 10;
  // The bridge TS port of each half (OFDM 0, PSK 0, OFDM 1, PSK 1).
  static constexpr std::array<int, kHalves> kTsPort = {3, 1, 4, 2};
  // The R850's intermediate frequency on ISDB-T.
  static constexpr std::uint32_t kR850IfKHz = 4063;
  static constexpr std::int64_t kTicksPerTransfer = 2000;  // 0.2 ms

  // `onAir`: what the halves lock to; none: the build's simulated broadcast.
  explicit TwoPlusTwoBoard(std::uint16_t productId = kProductIdNb8, const OnAir* onAir = nullptr);
  ~TwoPlusTwoBoard();
  TwoPlusTwoBoard(const TwoPlusTwoBoard&) = delete;
  TwoPlusTwoBoard& operator=(const TwoPlusTwoBoard&) = delete;

  BridgeModel& bridge() { return bridge_; }
  BridgeUsbDevice& device() { return device_; }
  I2cBus& i2c() { return i2c_; }
  Tc90522Model& demod() { return *demod_; }
  // The R850 behind OFDM half 0 or 2 (terrestrial input 0 or 1), the RT710 behind PSK half 1 or 3.
  R850Model& r850(int terrestrial) { return r850s_[static_cast<std::size_t>(terrestrial)]; }
  Rt710Model& rt710(int satellite) { return rt710s_[static_cast<std::size_t>(satellite)]; }
  // What the R850 of terrestrial input `n` receives (its LO less or plus the IF), 0 before a tune.
  std::uint32_t r850RfKHz(int terrestrial) const;
  // The LNB power-good input: low while shorted.
  void setLnbShort(bool shorted);
  // While false, the R850 of terrestrial input `n` does not answer: its gateway NAKs every
  // transfer to it.
  void setR850Answers(int terrestrial, bool answers);

  // The board's streams go away from the bridge (call before the board goes, with the host gone).
  void detach();

 private:
  OnAir ownOnAir_;
  const OnAir* onAir_;
  BridgeModel bridge_;
  I2cBus i2c_;
  std::array<R850Model, 2> r850s_;
  std::array<Rt710Model, 2> rt710s_;
  std::unique_ptr<Tc90522Model> demod_;
  std::array<Tc90522Tuner, kHalves> gateways_;
  std::unique_ptr<ChipPower> rt710Power_;
  BridgeUsbDevice device_;
  bool detached_ = false;
};

}  // namespace sim
