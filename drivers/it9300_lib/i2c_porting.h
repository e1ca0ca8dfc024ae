// The I2C porting layer: the callbacks through which the frontend chip libraries reach the chips
// behind the bridge's I2C buses, and the three bridge I2C wrappers the board layers use directly.
//
// Lock order: device mutex (held by the caller) -> the bus mutex of the tuner's capture device ->
// USB semaphore. Per capture device there are two bus mutexes: one for bus 3, one for every other
// bus; the board layer initialises them.
#pragma once

#include "drivers/it9300_lib/demodulator.h"
#include "platform/kernel/sync.h"
#include "platform/win32/types.h"

// Results of the porting callbacks, in the Sony library's error scheme.
inline constexpr ULONG kSonyResultOk = 0;
inline constexpr ULONG kSonyResultI2cError = 2;
inline constexpr ULONG kSonyResultNullArgument = 10;

inline constexpr int kI2cCaptureDevices = 4;

// The porting user record one tuner's I2C record points to.
struct I2cPortingUser {
  Demodulator* puserDeviceExtension;  // null while no chip-library call is in progress
  BYTE bus;
  BYTE captureDeviceIndex;  // 0..3: selects the mutex pair
};

// The Sony library's I2C record (one per tuner, filled by the board layer).
struct SonyI2c {
  ULONG (*Read)(SonyI2c* i2c, BYTE deviceAddress, BYTE* data, ULONG size, BYTE mode);
  ULONG (*Write)(SonyI2c* i2c, BYTE deviceAddress, const BYTE* data, ULONG size, BYTE mode);
  ULONG (*ReadRegister)(SonyI2c* i2c, BYTE deviceAddress, BYTE subAddress, BYTE* data, ULONG size);
  ULONG (*WriteRegister)(SonyI2c* i2c, BYTE deviceAddress, BYTE subAddress, const BYTE* data, ULONG size);
  ULONG (*WriteOneRegister)(SonyI2c* i2c, BYTE deviceAddress, BYTE subAddress, BYTE value);
  BYTE spare0;
  BYTE spare1;
  I2cPortingUser* user;
};

// The bus mutexes: [capture device][0] for bus 3, [1] for the other buses.
extern KMUTEX g_i2cBusMutex[kI2cCaptureDevices][2];
// The mutex a transfer of (capture device, bus) takes; null for an index outside 0..3.
PKMUTEX I2cBusMutex(BYTE captureDeviceIndex, BYTE bus);
// What the board layer runs when it initialises a tuner of the capture device.
VOID I2cInitializeBusMutexes(BYTE captureDeviceIndex);

ULONG I2C_OrrelPorting_Read(SonyI2c* pI2c, BYTE deviceAddress, BYTE* data, ULONG size, BYTE mode);
ULONG I2C_OrrelPorting_Write(SonyI2c* pI2c, BYTE deviceAddress, const BYTE* data, ULONG size, BYTE mode);
ULONG I2C_OrrelPorting_ReadRegister(SonyI2c* pI2c, BYTE deviceAddress, BYTE subAddress, BYTE* data, ULONG size);

BOOLEAN Bridge_I2cWrite(Demodulator* demodulator, BYTE bus, BYTE deviceAddress, const BYTE* data, BYTE length);
BOOLEAN Bridge_I2cRead(Demodulator* demodulator, BYTE bus, BYTE deviceAddress, BYTE* data, BYTE length);
BOOLEAN Bridge_I2cWriteRead(Demodulator* demodulator, BYTE bus, BYTE deviceAddress, const BYTE* writeData,
                            ULONG writeLength, BYTE* readData, ULONG readLength);
