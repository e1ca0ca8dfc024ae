// The five-stream ISDB device as its driver sees it from outside: one IT9300 bridge whose
// configuration block declares five ISDB sources, and behind its I2C buses 1 and 3 five Sony
// demodulators, each with a HELENE tuner behind its repeater at 0xC0 (two or three HELENEs share
// that address on one bus). Each demodulator's stream enters the bridge TS port its wiring gives.
//
// GPIO: line 7 is the supply of all ten chips (low = on, pulled up), line 2 their reset (low =
// held, pulled up), line 11 the LNB supply (driven by the driver), line 10 the LNB's power-good
// input (high unless a short is set).
//
// Every I2C transfer takes bus time on the current virtual clock, when there is one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/bridge/bridge_model.h"
#include "sim/bridge/bridge_usb_device.h"
#include "sim/chips/common/on_air.h"
#include "sim/chips/helene/helene_model.h"
#include "sim/chips/sony/sony_demod_model.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

class FiveStreamBoard {
 public:
  enum class Wiring { kVolqk2nb9, kVolqk7nb, kVolqk7r };
  struct Slot {
    std::uint8_t demodAddress;
    std::uint8_t bus;
    int tsPort;
  };
  static constexpr int kSlots = 5;
  static constexpr std::uint16_t kVendorId = 0x0511;
  static constexpr int kSupplyLine = 7;
  static constexpr int kResetLine = 2;
  static constexpr int kLnbLine = 11;
  static constexpr int kLnbPowerGoodLine = 10;
  // Bus time of one I2C transfer through the bridge.
  static constexpr std::int64_t kTicksPerTransfer = 2000;  // 0.2 ms

  static std::array<Slot, kSlots> slots(Wiring wiring);
  static std::uint16_t productId(Wiring wiring);

  // `onAir`: what the chips lock to; none: the build's simulated broadcast.
  explicit FiveStreamBoard(Wiring wiring, const OnAir* onAir = nullptr);
  ~FiveStreamBoard();
  FiveStreamBoard(const FiveStreamBoard&) = delete;
  FiveStreamBoard& operator=(const FiveStreamBoard&) = delete;

  BridgeModel& bridge() { return bridge_; }
  BridgeUsbDevice& device() { return device_; }
  I2cBus& i2c() { return i2c_; }
  SonyDemodModel& demod(int slot) { return *demods_[slot]; }
  HeleneModel& tuner(int slot) { return *tuners_[slot]; }
  const Slot& slot(int n) const { return slots_[n]; }

  // A shorted LNB: the power-good input reads low.
  void setLnbShort(bool shorted);
  // The board's streams go away from the bridge (call before the board goes, with the host gone).
  void detach();

 private:
  std::array<Slot, kSlots> slots_;
  OnAir ownOnAir_;
  const OnAir* onAir_;
  BridgeModel bridge_;
  I2cBus i2c_;
  std::array<std::unique_ptr<SonyDemodModel>, kSlots> demods_;
  std::array<std::unique_ptr<HeleneModel>, kSlots> tuners_;
  BridgeUsbDevice device_;
  bool detached_ = false;
};

}  // namespace sim
