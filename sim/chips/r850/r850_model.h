// A model of the R850 terrestrial tuner as its driver sees it: a register file of 48 registers and
// the readings its calibrations measure, planted by the test.
//
// Access: a write [start, data...] stores the data from register `start` on (registers 0..7 are
// read-only status and ignore what is written; a write that runs past register 47 is NAKed); a
// read returns registers from 0 on, whatever was written before. On the wire the chip may send
// each byte with its bit order reversed (setWireBitOrder); the register file and every accessor
// below are in register order.
//
// Status registers:
//   0  identification, 0x98 (the first k reads after setBadIdentificationReads(k) give 0x00)
//   1  bits 0-5: the level detector (below)
//   2  the crystal check: bit 6 locked, bits 0-5 the amplitude; 0x40|55 when the drive in register
//      34 bits 4-5 is 3 - n for the planted crystal answer n, 0x40|30 for any other drive
//
// The level detector, on every read of two bytes or more:
//   - a scripted level, while the script queue holds one (each read takes one);
//   - else a level function the test set;
//   - else by what register 36 bits 4-5 route to the detector: 1 or 3 the image test tone, 2 the
//     filter calibration tone, 0 nothing (level 0).
// Image tone: min(63, 5 + 2|c20 - X| + 2|c21 - Y| + 3|q - Q|), where c20 and c21 are the signed
// corrections of registers 20 and 21 (magnitude bits 0-3, bit 5 negative), q is register 21 bits
// 6-7, and (X, Y, Q) the planted correction of the calibration point: register 36 bits 0-3 select
// the test tone (0xA, 0x5, 0x2, 0x0, 0x8: points 0..4) and register 19 bit 4 the LO side (set:
// points 5..9).
// Filter tone: 20 + 4g for the gain g in register 41 bits 4-7, 20 less while the filter cuts the
// tone: at the planted bandwidth (register 23 bits 5-6) with a code (bits 1-4) at or above the
// planted code, or one below it with the half step (bit 0) when the planted answer has a half
// step. With the synthesiser at 63500 kHz (the wide-filter check) the tone reads `wideToneExtra`
// higher.
//
// The synthesiser decode (synthesiser()) reads the LO back from the registers, independently of
// any driver: divider 2 << register 30 bits 2-4; N = 4 x (register 27 bits 0-6) + register 30
// bits 0-1 + 13; fraction (register 29 << 8 | register 28) / 65536 unless register 32 bits 6-7
// are 3; reference by register 34 bits 0-1 (0: 24000, 2: 12000, 3: 6000 kHz);
// LO = 2 x reference x (N + fraction) / divider.
//
// Locking: the model's own mutex, inside the bus's transfers and in the accessors; it calls
// nothing else while holding it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/usb/i2c_bus.h"

namespace sim {

class R850Model final : public I2cDevice {
 public:
  static constexpr std::uint8_t kAddress = 0xF8;  // write address; reads at 0xF9
  static constexpr std::uint8_t kIdentification = 0x98;
  static constexpr int kRegisters = 48;
  static constexpr int kFirstWritable = 8;
  static constexpr int kImagePoints = 10;
  using Registers = std::array<std::uint8_t, kRegisters>;

  enum class WireBitOrder { kAsRegister, kReversed };

  // Signed corrections that give the image tone its lowest level.
  struct ImageAnswer {
    int reg20 = 0;
    int reg21 = 0;
    int iqcap = 0;
  };
  struct FilterAnswer {
    std::uint8_t bandwidth = 2;  // 0, 2 or 3
    std::uint8_t code = 6;       // the first code that cuts the tone
    bool halfStep = false;       // one code lower with the half step cuts it too
    int wideToneExtra = 0;
  };
  struct Synthesiser {
    int divider = 0;
    int n = 0;
    std::uint16_t fraction = 0;
    bool fractionOn = false;
    int referenceKHz = 0;
    double loKHz = 0;
  };
  // One level reading as the detector gave it, with the registers it was read at.
  struct LevelRead {
    Registers registers;
    std::uint8_t level;
  };
  struct Write {
    std::uint8_t start;
    std::vector<std::uint8_t> data;
  };

  // Register access in register order (the I2C handlers go through these).
  bool registerWrite(std::uint8_t start, std::span<const std::uint8_t> data);
  void registerRead(std::span<std::uint8_t> out);

  void setWireBitOrder(WireBitOrder order);
  void setBadIdentificationReads(int count);
  void setImageAnswer(int point, ImageAnswer answer);
  void setFilterAnswer(FilterAnswer answer);
  void setCrystalAnswer(std::optional<int> drive);  // 0..3, or none: no drive locks
  void scriptLevels(std::vector<std::uint8_t> levels);
  void setLevelFunction(std::function<std::uint8_t(const Registers&)> level);

  Registers registers() const;
  Synthesiser synthesiser() const;
  static Synthesiser decodeSynthesiser(const Registers& r);
  std::vector<Write> writes() const;
  std::vector<LevelRead> levelReads() const;
  int reads() const;
  void clearLog();

  // I2C: a write [start, data...]; a read of registers from 0.
  bool i2cWrite(std::span<const BYTE> data) override;
  bool i2cRead(std::span<BYTE> data) override;

 private:
  std::uint8_t levelLocked();
  std::uint8_t imageLevelLocked() const;
  std::uint8_t filterLevelLocked() const;
  std::uint8_t crystalLocked() const;
  void readLocked(std::span<std::uint8_t> out);

  mutable std::mutex mu_;
  Registers regs_{};
  WireBitOrder order_ = WireBitOrder::kAsRegister;
  int badIdentificationReads_ = 0;
  std::array<ImageAnswer, kImagePoints> image_{};
  FilterAnswer filter_{};
  std::optional<int> crystal_ = 1;
  std::deque<std::uint8_t> script_;
  std::function<std::uint8_t(const Registers&)> levelFunction_;
  std::vector<Write> writes_;
  std::vector<LevelRead> levelReads_;
  int reads_ = 0;
};

}  // namespace sim
