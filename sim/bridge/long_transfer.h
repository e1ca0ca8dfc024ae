// The bridge's long I2C transfers: up to 254 bytes to or from a chip through the bridge's I2C
// buffer, for chips whose messages do not fit one generic I2C command.
//
//   0xF001...  write buffer: the bytes a long write sends
//   0xF000...  read buffer: where a long read leaves the bytes it received
//   0x4900..03 request {0xF4 write | 0xF5 read, bus, 8-bit address, length}; writing its last
//              byte (0x4903) runs the transfer at once
//   0x495D     status of the last request: 0 done, else the reason it failed
//
// The engine works on the bridge chip's register file and its I2C bus, under the bridge's lock.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/usb/i2c_bus.h"

namespace sim {

class LongTransferEngine {
 public:
  static constexpr std::uint32_t kRegReadBuffer = 0xF000;
  static constexpr std::uint32_t kRegWriteBuffer = 0xF001;
  static constexpr std::uint32_t kRegRequest = 0x4900;
  static constexpr std::uint32_t kRegStatus = 0x495D;
  static constexpr std::uint8_t kWrite = 0xF4;
  static constexpr std::uint8_t kRead = 0xF5;
  static constexpr std::size_t kMaxLength = 254;

  // Values of the status register.
  static constexpr std::uint8_t kStatusDone = 0;
  static constexpr std::uint8_t kStatusNoAck = 1;
  static constexpr std::uint8_t kStatusBadRequest = 2;
  static constexpr std::uint8_t kStatusShortRead = 3;

  struct Record {
    bool read;
    std::uint8_t bus;
    std::uint8_t address;
    std::vector<std::uint8_t> data;  // sent, or received
    std::uint8_t status;
  };

  // Whether a write to `address` starts a transfer.
  static bool starts(std::uint32_t address) { return address == kRegRequest + 3; }
  // Runs the request held in `registers` on `bus` (none: every transfer fails) and leaves its
  // status, and for a read its bytes, in `registers`.
  void run(std::map<std::uint32_t, std::uint8_t>& registers, I2cBus* bus);

  const std::vector<Record>& records() const { return records_; }
  void clear() { records_.clear(); }
  // Off: transfers run as before but leave no record.
  void setRecording(bool on) { recording_ = on; }

 private:
  std::vector<Record> records_;
  bool recording_ = true;
};

}  // namespace sim
