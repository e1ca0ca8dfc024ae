// A model of the RT710 satellite tuner as its driver sees it: a register file of 16 registers
// behind a demodulator's tuner gateway (write address 0xF4, reads at 0xF5).
//
// Access: a write [start, data...] stores the data from register `start` on (a write that runs
// past register 15 is NAKed; [start] alone stores nothing and is not logged); a read returns
// registers from 0 on, in register order. Register 3
// bits 4-7 read the variant's identification nibble (7 for an RT710) whatever was written there.
//
// The synthesiser decode (synthesiser()) reads the frequency back from the registers,
// independently of any driver: divider 2 when register 4 bit 0 is set, else 4;
// N = 13 + 4 x (register 5 bits 0-5) + register 5 bits 6-7; SDM = register 7 << 8 | register 6;
// f = 48000 x (N + SDM / 65536) / divider kHz. tunedKHz() is that frequency once the synthesiser
// has been programmed (its last write, register 6 alone) since the last block write or power-on
// (none before).
//
// Faults: setNak makes every transfer fail; setFailReads only the reads.
//
// Locking: the model's own mutex, inside the bus's transfers and in the accessors; it calls
// nothing else while holding it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/usb/i2c_bus.h"

namespace sim {

class Rt710Model final : public I2cDevice {
 public:
  static constexpr std::uint8_t kAddress = 0xF4;
  static constexpr int kRegisters = 16;
  static constexpr std::uint8_t kRT710Nibble = 7;
  using Registers = std::array<std::uint8_t, kRegisters>;

  struct Synthesiser {
    int divider = 0;
    int n = 0;
    std::uint16_t sdm = 0;
    double kHz = 0;
  };
  struct Write {
    std::uint8_t start;
    std::vector<std::uint8_t> data;
    bool operator==(const Write&) const = default;
  };

  explicit Rt710Model(std::uint8_t idNibble = kRT710Nibble) : idNibble_(idNibble) {}

  void setNak(bool nak);
  void setFailReads(bool fail);
  // Back at power-on values: registers 0, nothing tuned.
  void powerOn();

  Registers registers() const;
  static Synthesiser decode(const Registers& r);
  Synthesiser synthesiser() const;
  std::optional<std::uint32_t> tunedKHz() const;
  std::vector<Write> writes() const;
  void clearLog();

  bool i2cWrite(std::span<const BYTE> data) override;
  bool i2cRead(std::span<BYTE> data) override;

 private:
  mutable std::mutex mu_;
  std::uint8_t idNibble_;
  Registers regs_{};
  bool programmed_ = false;
  bool nak_ = false;
  bool failReads_ = false;
  std::vector<Write> writes_;
};

}  // namespace sim
