// The IT9133's bus transfers: one bridge generic I2C write or read to the chip's address on its
// bus, under the bus mutex of the context's capture device, and the library's delay.
#include "drivers/frontends/it9133/it9133.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "drivers/it9300_lib/it9300.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/timer.h"

IT9133Context IT9133Contexts[IT9133_MAX_TUNER_DEVICE_NUMBER] = {};

namespace {

enum class Direction { kWrite, kRead };

ULONG transfer(IT9133Context* context, Direction direction, ULONG length, BYTE* bytes) {
  if (context == nullptr || context->device == nullptr || context->device->endeavour == nullptr)
    return IT9133_ERROR_NO_DEVICE;
  const ULONG failed = direction == Direction::kWrite ? IT9133_ERROR_I2C_WRITE : IT9133_ERROR_I2C_READ;
  // One bridge transfer carries a byte count; the bridge refuses what it cannot carry.
  if (length > 0xFF) return failed;
  PKMUTEX mutex = I2cBusMutex(context->captureDeviceIndex, context->bus);
  if (mutex == nullptr) return IT9133_ERROR_NO_DEVICE;
  KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
  Demodulator* device = context->device;
  Endeavour* bridge = device->endeavour;
  bridge->busType = IT9300_BUS_USB;
  bridge->maxCommandLength = IT9300_MAX_COMMAND_LENGTH;
  const BYTE n = static_cast<BYTE>(length);
  const ULONG error = direction == Direction::kWrite
                          ? IT9300_i2cWrite(bridge, device->brIdx, context->bus, context->i2cAddress, n, bytes)
                          : IT9300_i2cRead(bridge, device->brIdx, context->bus, context->i2cAddress, n, bytes);
  if (error != Error_NO_ERROR) DbgPrint("error = 0x%x ", static_cast<unsigned>(error));
  KeReleaseMutex(mutex, FALSE);
  return error == Error_NO_ERROR ? IT9133_ERROR_NONE : failed;
}

}  // namespace

ULONG IT9133_BusWrite(IT9133Context* context, ULONG length, const BYTE* bytes) {
  return transfer(context, Direction::kWrite, length, const_cast<BYTE*>(bytes));
}

ULONG IT9133_BusRead(IT9133Context* context, ULONG length, BYTE* bytes) {
  return transfer(context, Direction::kRead, length, bytes);
}

VOID IT9133_Delay(ULONG milliseconds) {
  LARGE_INTEGER due;
  KeQuerySystemTime(&due);
  due.QuadPart += static_cast<LONGLONG>(milliseconds) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &due);
}
