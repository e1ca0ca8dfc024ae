// The SMS3230 single-tuner ISDB-T device as its driver sees it from outside: one IT9300 bridge
// whose configuration block declares one ISDB-T source, and behind the bridge's I2C bus 3 (reached
// through the bridge's long-transfer engine) one SMS3230 receiver at 0xD0, whose stream enters
// TS port 4.
//
// GPIO: line 3 is the receiver's supply (low = on, pulled up), line 2 its reset (low = held,
// pulled up). The device loses bus power in D3: the bridge comes back in ROM with its lines
// released, so the receiver is unpowered and forgets its firmware.
//
// Every I2C transfer takes bus time on the current virtual clock, when there is one.
#pragma once

#include <cstdint>

#include "sim/bridge/bridge_model.h"
#include "sim/bridge/bridge_usb_device.h"
#include "sim/chips/common/on_air.h"
#include "sim/chips/sms3230/sms3230_model.h"
#include "sim/usb/i2c_bus.h"

namespace sim {

class Sms3230Board {
 public:
  static constexpr std::uint16_t kVendorId = 0x0511;
  static constexpr std::uint16_t kProductId = 0x0260;
  static constexpr std::uint8_t kBus = 3;
  static constexpr std::uint8_t kAddress = 0xD0;
  static constexpr int kTsPort = 4;
  static constexpr int kSupplyLine = 3;
  static constexpr int kResetLine = 2;
  // The device's bulk reads carry 272 packets.
  static constexpr std::size_t kPacketsPerRead = 272;
  // Bus time of one I2C transfer through the bridge.
  static constexpr std::int64_t kTicksPerTransfer = 2000;  // 0.2 ms

  // `onAir`: what the receiver locks to; none: the build's simulated broadcast. `config`: the
  // receiver's firmware expectations.
  explicit Sms3230Board(const OnAir* onAir = nullptr, Sms3230Model::Config config = {});
  ~Sms3230Board();
  Sms3230Board(const Sms3230Board&) = delete;
  Sms3230Board& operator=(const Sms3230Board&) = delete;

  BridgeModel& bridge() { return bridge_; }
  BridgeUsbDevice& device() { return device_; }
  I2cBus& i2c() { return i2c_; }
  Sms3230Model& receiver() { return receiver_; }

  // The board's stream goes away from the bridge (call before the board goes, with the host gone).
  void detach();

 private:
  OnAir ownOnAir_;
  const OnAir* onAir_;
  BridgeModel bridge_;
  I2cBus i2c_;
  Sms3230Model receiver_;
  BridgeUsbDevice device_;
  bool detached_ = false;
};

}  // namespace sim
