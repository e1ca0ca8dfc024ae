// A simple frontend chip for tests: a demodulator with its tuner behind one I2C address, a register
// map and the few rules that change it. A tune command latches the frequency, bandwidth and
// transport stream id registers; lock follows when the chip is powered and the latched frequency
// is on air.
//
// Register access: a write [register, data...] stores the data from that register on; a write
// [register] alone sets the read pointer; a read returns bytes from the pointer on.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>

#include "sim/usb/i2c_bus.h"

namespace sim {

class TestFrontendChip final : public I2cDevice {
 public:
  static constexpr std::uint8_t kRegChipId = 0x00;  // reads kChipId
  static constexpr std::uint8_t kRegFrequency = 0x01;  // 4 bytes, kHz, big-endian
  static constexpr std::uint8_t kRegBandwidth = 0x05;  // 2 bytes, kHz, big-endian
  static constexpr std::uint8_t kRegTsid = 0x07;       // 2 bytes, big-endian
  static constexpr std::uint8_t kRegControl = 0x09;    // write 1: tune; 0: idle
  static constexpr std::uint8_t kRegStatus = 0x0A;     // bit 0: locked
  static constexpr std::uint8_t kRegPower = 0x0B;      // 1 on, 0 off
  static constexpr std::uint8_t kRegStrength = 0x0C;
  static constexpr std::uint8_t kRegQuality = 0x0D;
  static constexpr std::uint8_t kChipId = 0xA5;
  static constexpr std::size_t kRegisters = 16;

  // What the chip was last told to receive.
  struct Tuned {
    std::uint32_t frequencyKHz = 0;
    std::uint16_t bandwidthKHz = 0;
    std::uint16_t tsid = 0;
    bool powered = false;
    bool tuning = false;  // a tune command latched and not idled since
    int tunes = 0;
  };

  void setOnAir(std::set<std::uint32_t> frequenciesKHz);
  void setSignal(std::uint8_t strength, std::uint8_t quality);
  Tuned tuned() const;
  bool locked() const;

  bool i2cWrite(std::span<const BYTE> data) override;
  bool i2cRead(std::span<BYTE> data) override;

 private:
  std::uint8_t readLocked(std::size_t reg) const;
  bool lockedLocked() const;

  mutable std::mutex mu_;
  std::array<std::uint8_t, kRegisters> regs_{};
  std::size_t pointer_ = 0;
  std::set<std::uint32_t> onAir_;
  std::uint8_t strength_ = 0;
  std::uint8_t quality_ = 0;
  Tuned tuned_;
};

}  // namespace sim
