// A stand-in for a tuner behind a demodulator's gateway while no model of the chip exists: a
// register file and the frequency the test says the tuner receives.
//
// A write [start, data...] stores the data from register `start` on (a write that runs past the
// last register is NAKed); a read returns registers from 0 on, in register order. Every write is
// logged.
//
// Locking: its own mutex, inside the bus's transfers and in the accessors; it calls nothing else.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/usb/i2c_bus.h"

namespace sim {

class RegisterFileTuner final : public I2cDevice {
 public:
  explicit RegisterFileTuner(int registers = 16) : registers_(static_cast<std::size_t>(registers)) {}

  struct Write {
    std::uint8_t start;
    std::vector<std::uint8_t> data;
    bool operator==(const Write&) const = default;
  };

  void setRegister(std::uint8_t reg, std::uint8_t value);
  std::uint8_t reg(std::uint8_t reg) const;
  void setTunedKHz(std::optional<std::uint32_t> kHz);
  std::optional<std::uint32_t> tunedKHz() const;
  std::vector<Write> writes() const;
  int reads() const;

  bool i2cWrite(std::span<const BYTE> data) override;
  bool i2cRead(std::span<BYTE> data) override;

 private:
  mutable std::mutex mu_;
  std::vector<std::uint8_t> registers_;
  std::optional<std::uint32_t> tunedKHz_;
  std::vector<Write> writes_;
  int reads_ = 0;
};

}  // namespace sim
