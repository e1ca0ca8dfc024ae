#include "drivers/it9300_lib/i2c_porting.h"

#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/it9300.h"
#include "platform/kernel/debug.h"

namespace {
// Free from load on, so that a transfer before the board's first initialisation cannot hang.
constexpr KMUTEX kFreeMutex{{MutantObject, {0, 0, 0}, 1}, nullptr, 0};
}  // namespace

KMUTEX g_i2cBusMutex[kI2cCaptureDevices][2] = {
    {kFreeMutex, kFreeMutex}, {kFreeMutex, kFreeMutex}, {kFreeMutex, kFreeMutex}, {kFreeMutex, kFreeMutex}};

namespace {

constexpr BYTE kOwnMutexBus = 3;

// The frontend trace; shipped builds print nothing.
void trace(const char*) {}

// Checks the record chain; null when it is incomplete (after tracing which link is missing).
I2cPortingUser* userOf(SonyI2c* pI2c, const char* nullRecord, const char* nullUser, const char* nullDevice) {
  if (pI2c == nullptr) {
    trace(nullRecord);
    return nullptr;
  }
  if (pI2c->user == nullptr) {
    trace(nullUser);
    return nullptr;
  }
  if (pI2c->user->puserDeviceExtension == nullptr) {
    trace(nullDevice);
    return nullptr;
  }
  return pI2c->user;
}

Endeavour* bridgeOf(Demodulator* demodulator) {
  if (demodulator == nullptr || demodulator->endeavour == nullptr) return nullptr;
  Endeavour* endeavour = demodulator->endeavour;
  endeavour->busType = IT9300_BUS_USB;
  endeavour->maxCommandLength = IT9300_MAX_COMMAND_LENGTH;
  return endeavour;
}

BOOLEAN reported(ULONG error) {
  if (error == Error_NO_ERROR) return TRUE;
  DbgPrint("error = 0x%x ", static_cast<unsigned>(error));
  return FALSE;
}

}  // namespace

PKMUTEX I2cBusMutex(BYTE captureDeviceIndex, BYTE bus) {
  if (captureDeviceIndex >= kI2cCaptureDevices) return nullptr;
  return &g_i2cBusMutex[captureDeviceIndex][bus == kOwnMutexBus ? 0 : 1];
}

VOID I2cInitializeBusMutexes(BYTE captureDeviceIndex) {
  if (captureDeviceIndex >= kI2cCaptureDevices) return;
  KeInitializeMutex(&g_i2cBusMutex[captureDeviceIndex][0], 0);
  KeInitializeMutex(&g_i2cBusMutex[captureDeviceIndex][1], 0);
}

ULONG I2C_OrrelPorting_Read(SonyI2c* pI2c, BYTE deviceAddress, BYTE* data, ULONG size, BYTE) {
  I2cPortingUser* user = userOf(pI2c, "(I2C_OrrelPorting_Read) pI2c == NULL", "(I2C_OrrelPorting_Read) pI2c->user == NULL",
                                "(I2C_OrrelPorting_Read) pI2c->user->puserDeviceExtension == NULL");
  PKMUTEX mutex = user ? I2cBusMutex(user->captureDeviceIndex, user->bus) : nullptr;
  if (mutex == nullptr) return kSonyResultNullArgument;
  KMutexHold lock(mutex);
  // A length beyond one byte cannot be a bridge read; the bridge layer refuses it before sending.
  const BOOLEAN ok = size <= 0xFF && Bridge_I2cRead(user->puserDeviceExtension, user->bus, deviceAddress, data,
                                                      static_cast<BYTE>(size));
  if (!ok) trace("(I2C_OrrelPorting_Read) Failed !");
  return ok ? kSonyResultOk : kSonyResultI2cError;
}

ULONG I2C_OrrelPorting_Write(SonyI2c* pI2c, BYTE deviceAddress, const BYTE* data, ULONG size, BYTE) {
  I2cPortingUser* user = userOf(pI2c, "(I2C_OrrelPorting_Write) pI2c == NULL",
                                "(I2C_OrrelPorting_Write) pI2c->user == NULL",
                                "(I2C_OrrelPorting_Write) pI2c->user->puserDeviceExtension == NULL");
  PKMUTEX mutex = user ? I2cBusMutex(user->captureDeviceIndex, user->bus) : nullptr;
  if (mutex == nullptr) return kSonyResultNullArgument;
  KMutexHold lock(mutex);
  const BOOLEAN ok = size <= 0xFF && Bridge_I2cWrite(user->puserDeviceExtension, user->bus, deviceAddress, data,
                                                       static_cast<BYTE>(size));
  if (!ok) trace("(I2C_OrrelPorting_Write) Failed !");
  return ok ? kSonyResultOk : kSonyResultI2cError;
}

ULONG I2C_OrrelPorting_ReadRegister(SonyI2c* pI2c, BYTE deviceAddress, BYTE subAddress, BYTE* data, ULONG size) {
  I2cPortingUser* user = userOf(pI2c, "(I2C_OrrelPorting_ReadRegister) pI2c == NULL",
                                "(I2C_OrrelPorting_ReadRegister) pI2c->user == NULL",
                                "(I2C_OrrelPorting_ReadRegister) pI2c->user->puserDeviceExtension == NULL");
  PKMUTEX mutex = user ? I2cBusMutex(user->captureDeviceIndex, user->bus) : nullptr;
  if (mutex == nullptr) return kSonyResultNullArgument;
  KMutexHold lock(mutex);
  const BOOLEAN ok = Bridge_I2cWriteRead(user->puserDeviceExtension, user->bus, deviceAddress, &subAddress, 1, data, size);
  if (!ok) trace("(I2C_OrrelPorting_ReadRegister) Failed !");
  return ok ? kSonyResultOk : kSonyResultI2cError;
}

BOOLEAN Bridge_I2cWrite(Demodulator* demodulator, BYTE bus, BYTE deviceAddress, const BYTE* data, BYTE length) {
  Endeavour* e = bridgeOf(demodulator);
  if (e == nullptr) return reported(Error_NULL_HANDLE_PTR);
  return reported(IT9300_i2cWrite(e, demodulator->brIdx, bus, deviceAddress, length, data));
}

BOOLEAN Bridge_I2cRead(Demodulator* demodulator, BYTE bus, BYTE deviceAddress, BYTE* data, BYTE length) {
  Endeavour* e = bridgeOf(demodulator);
  if (e == nullptr) return reported(Error_NULL_HANDLE_PTR);
  return reported(IT9300_i2cRead(e, demodulator->brIdx, bus, deviceAddress, length, data));
}

BOOLEAN Bridge_I2cWriteRead(Demodulator* demodulator, BYTE bus, BYTE deviceAddress, const BYTE* writeData,
                            ULONG writeLength, BYTE* readData, ULONG readLength) {
  Endeavour* e = bridgeOf(demodulator);
  if (e == nullptr) return reported(Error_NULL_HANDLE_PTR);
  return reported(
      IT9300_i2cWriteRead(e, demodulator->brIdx, bus, deviceAddress, 1, writeLength, writeData, readLength, readData));
}
