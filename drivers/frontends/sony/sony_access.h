// Register access shared by the library's files: the record's callbacks, with a record that lacks
// one refused as a bad argument, and the bank select.
#pragma once

#include "drivers/frontends/sony/sony_dmd.h"

namespace sony_access {

inline constexpr BYTE kRegBank = 0x00;

inline ULONG writeOne(SonyI2c* i2c, BYTE address, BYTE reg, BYTE value) {
  if (i2c == nullptr || i2c->WriteOneRegister == nullptr) return kSonyResultBadArgument;
  return i2c->WriteOneRegister(i2c, address, reg, value);
}

inline ULONG readRegister(SonyI2c* i2c, BYTE address, BYTE reg, BYTE* data, ULONG size) {
  if (i2c == nullptr || i2c->ReadRegister == nullptr) return kSonyResultBadArgument;
  return i2c->ReadRegister(i2c, address, reg, data, size);
}

inline ULONG selectBank(SonyI2c* i2c, BYTE address, BYTE bank) { return writeOne(i2c, address, kRegBank, bank); }

// Where a step's failure counts as an I2C failure whatever the callback said.
inline ULONG asI2cError(ULONG result) { return result == kSonyResultOk ? kSonyResultOk : kSonyResultI2cError; }

}  // namespace sony_access
