/*
 * Builds register writes on the function slots of the I2C record: a block goes through Write, one
 * byte through WriteRegister, and a masked write reads the register first only when some bits must
 * survive. None of them selects a bank, so the caller does that beforehand.
 */
#include <cstring>

#include "drivers/frontends/sony/sony_access.h"

using namespace sony_access;

ULONG sony_i2c_WriteBlock(SonyI2c* i2c, BYTE deviceAddress, BYTE reg, const BYTE* data, ULONG size) {
  if (i2c == nullptr || i2c->Write == nullptr || size > kSonyMaxBlock || (data == nullptr && size != 0))
    return kSonyResultBadArgument;
  // The register number goes out first, then the data, in one transfer.
  BYTE buffer[kSonyMaxBlock + 1];
  buffer[0] = reg;
  if (size != 0) std::memcpy(buffer + 1, data, size);
  // The length counts the register byte, so three data bytes go out as four.
  return i2c->Write(i2c, deviceAddress, buffer, size + 1, 3);
}

ULONG sony_i2c_WriteOne(SonyI2c* i2c, BYTE deviceAddress, BYTE reg, BYTE value) {
  if (i2c == nullptr || i2c->WriteRegister == nullptr) return kSonyResultBadArgument;
  return i2c->WriteRegister(i2c, deviceAddress, reg, &value, 1);
}

ULONG sony_i2c_WriteMasked(SonyI2c* i2c, BYTE deviceAddress, BYTE reg, BYTE value, BYTE mask) {
  if (i2c == nullptr) return kSonyResultBadArgument;
  if (mask == 0x00) return kSonyResultOk;
  if (mask != 0xFF) {
    // Keep the bits outside the mask as the chip has them.
    BYTE old = 0;
    const ULONG result = readRegister(i2c, deviceAddress, reg, &old, 1);
    if (result != kSonyResultOk) return result;
    // With old 0xA5, value 0x08 and mask 0x1F this gives 0xA0 | 0x08 = 0xA8.
    value = static_cast<BYTE>((old & ~mask) | (value & mask));
  }
  return writeOne(i2c, deviceAddress, reg, value);
}
