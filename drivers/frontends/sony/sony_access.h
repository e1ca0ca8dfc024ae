// Register access shared by the library's files: the record's callbacks, with a record that lacks
// one refused as a bad argument, and the bank select.
#pragma once

#include <span>

#include "drivers/frontends/sony/sony_dmd.h"

namespace sony_access {

inline constexpr BYTE kRegBank = 0x00;
// Demodulation address, bank 0x00: 1 holds the output off (set by the retune and stop sequences)
// until the soft reset clears it.
inline constexpr BYTE kRegOutputOff = 0xC3;

inline ULONG writeOne(SonyI2c* i2c, BYTE address, BYTE reg, BYTE value) {
  if (i2c == nullptr || i2c->WriteOneRegister == nullptr) return kSonyResultBadArgument;
  return i2c->WriteOneRegister(i2c, address, reg, value);
}

inline ULONG readRegister(SonyI2c* i2c, BYTE address, BYTE reg, BYTE* data, ULONG size) {
  if (i2c == nullptr || i2c->ReadRegister == nullptr) return kSonyResultBadArgument;
  return i2c->ReadRegister(i2c, address, reg, data, size);
}

inline ULONG writeBlock(SonyI2c* i2c, BYTE address, BYTE reg, const BYTE* data, ULONG size) {
  if (i2c == nullptr || i2c->WriteRegister == nullptr) return kSonyResultBadArgument;
  return i2c->WriteRegister(i2c, address, reg, data, size);
}

inline ULONG selectBank(SonyI2c* i2c, BYTE address, BYTE bank) { return writeOne(i2c, address, kRegBank, bank); }

// Where a step's failure counts as an I2C failure whatever the callback said.
inline ULONG asI2cError(ULONG result) { return result == kSonyResultOk ? kSonyResultOk : kSonyResultI2cError; }

// One step of a register sequence: a write of `size` bytes from `reg` on, after a bank select
// unless `bank` is kKeepBank. A one-byte step with a mask other than 0xFF is a masked write.
enum class Space : BYTE { kDemod, kControl };
// Short names the step tables use.
inline constexpr Space D = Space::kDemod;
inline constexpr Space C = Space::kControl;
inline constexpr int kKeepBank = -1;
inline constexpr ULONG kMaxStepBytes = 14;
struct Step {
  Space space;
  int bank;
  BYTE reg;
  BYTE size;
  BYTE data[kMaxStepBytes];
  BYTE mask = 0xFF;
};

inline BYTE addressOf(const SonyDemodulator* dmd, Space space) {
  return space == Space::kControl ? dmd->controlAddress : dmd->demodAddress;
}

// Writes the steps in order; the first failure ends the sequence with 2.
inline ULONG runSteps(SonyDemodulator* dmd, std::span<const Step> steps) {
  for (const Step& step : steps) {
    const BYTE address = addressOf(dmd, step.space);
    if (step.bank != kKeepBank && selectBank(dmd->i2c, address, static_cast<BYTE>(step.bank)) != kSonyResultOk)
      return kSonyResultI2cError;
    ULONG result;
    if (step.size == 1 && step.mask != 0xFF)
      result = sony_i2c_WriteMasked(dmd->i2c, address, step.reg, step.data[0], step.mask);
    else if (step.size == 1)
      result = writeOne(dmd->i2c, address, step.reg, step.data[0]);
    else
      result = writeBlock(dmd->i2c, address, step.reg, step.data, step.size);
    if (result != kSonyResultOk) return kSonyResultI2cError;
  }
  return kSonyResultOk;
}

}  // namespace sony_access
