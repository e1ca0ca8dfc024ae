// The lowest layer of the Si2168B stack: moves command and response bytes between the stack and the
// chip on the bridge's I2C bus 3 through the bridge I2C wrappers, and gives the stack its clock.
//
// Each tuner number has its own index and write staging buffers (driver-global); only that tuner's
// calls use them, and the board runs a device's two tuners one at a time under its device mutex.
#pragma once

#include "drivers/it9300_lib/demodulator.h"
#include "platform/win32/types.h"

inline constexpr int kL0Tuners = 16;
inline constexpr int kL0IndexBufferSize = 4;
// The staging copy of one write (index bytes and data); a longer write is refused.
inline constexpr int kL0WriteBufferSize = 1000;
inline constexpr BYTE kL0Bus = 3;
// The bus address of the demodulator of an even and of an odd tuner number, whatever address the
// stack holds: the board wires the two chips of a device at these addresses.
inline constexpr BYTE kL0EvenTunerAddress = 0xC8;
inline constexpr BYTE kL0OddTunerAddress = 0xCE;

inline constexpr int kL0ConnectionNone = 0;
inline constexpr int kL0ConnectionBridgeI2c = 2;  // the only connection that moves bytes

struct L0_I2cContext {
  Demodulator* pDeviceExtension;  // written by the board before every call into the stack
  BYTE TunerDeviceID;
  BYTE address;    // 8-bit write form
  INT indexSize;   // register-index bytes before the data (0 for the Si2168B)
  INT connectionType;
  INT spare[3];
  BYTE* indexBuffer;  // the tuner's buffers, bound by L0_Init; null for a tuner number out of range
  BYTE* writeBuffer;
};

VOID L0_Init(L0_I2cContext* i2c);
INT L0_SetAddress(L0_I2cContext* i2c, BYTE address, INT indexSize);
VOID L0_Connect(L0_I2cContext* i2c, INT mode);
INT L0_ReadBytes(L0_I2cContext* i2c, ULONG index, INT count, BYTE* buffer);
INT L0_WriteBytes(L0_I2cContext* i2c, ULONG index, INT count, const BYTE* data);
INT L0_ReadResponse(L0_I2cContext* i2c, INT count, BYTE* buffer);
INT L0_WriteCommand(L0_I2cContext* i2c, INT count, const BYTE* data);

INT L0_OrrelVaneReadbytes(Demodulator* device, BYTE tuner, BYTE address, INT indexSize, const BYTE* index, INT count,
                          BYTE* buffer);
INT L0_OrrelVaneWritebytes(Demodulator* device, BYTE tuner, BYTE address, INT indexSize, const BYTE* index, INT count,
                           const BYTE* data);

// Waits until the system time plus `ms` (not alertable).
VOID L0_SystemWait(INT ms);
// Milliseconds since system start (wraps at 32 bits); 0 when the time increment reads 0.
ULONG L0_SystemTime();
