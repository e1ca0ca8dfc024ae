/*
 * Puts a lock around the device operations: apart from the selective-suspend call at the end, a
 * function here builds a DeviceLock on the device context, calls a DRV_ function with its own
 * arguments unchanged and returns that function's ULONG as it came. The lock object lives until
 * the function returns, so the DRV_ call runs entirely within its scope. Arguments are not checked
 * here and failures are not traced or translated; both are left to the DRV_ layer and the caller.
 * The functions share no state but the context. Each has a lock object of its own, so a sequence
 * of calls is not one atomic step.
 */
#include "drivers/it9300_lib/afex.h"

#include "drivers/it9300_lib/devicelogic.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/trace.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"

ULONG DL_GetEEPROMConfig(DeviceContext* pdc) {
  DeviceLock lock(pdc);
  return DRV_GetEEPROMConfig(pdc);
}

// The DRV_ counterpart has a longer name, DRV_setBusTuner; a search for DRV_setBus plus an opening
// parenthesis misses it.
ULONG DL_setBus(DeviceContext* pdc, BYTE busIndex) {
  DeviceLock lock(pdc);
  return DRV_setBusTuner(pdc, busIndex);
}

ULONG DL_ResetPsbOverflow(DeviceContext* pdc, BYTE force) {
  DeviceLock lock(pdc);
  return DRV_ResetPsbOverflow(pdc, force);
}

ULONG DL_Initialize(DeviceContext* pdc) {
  DeviceLock lock(pdc);
  return DRV_Initialize(pdc);
}

ULONG DL_GetStatistic(DeviceContext* pdc) {
  DeviceLock lock(pdc);
  return DRV_GetStatistic(pdc);
}

// The status is the return value and the version comes back through the pointer, so test the
// result before using *version.
ULONG DL_GetFirmwareVersion(DeviceContext* pdc, BYTE chip, ULONG* version) {
  DeviceLock lock(pdc);
  return DRV_GetFirmwareVersion(pdc, chip, version);
}

// Changing some bits of a register takes DL_ReadRegister and then this call, under two separate
// lock objects; another thread can write the register in between unless the caller serialises the
// pair.
ULONG DL_WriteRegister(DeviceContext* pdc, BYTE chip, BYTE processor, ULONG address, BYTE value) {
  DeviceLock lock(pdc);
  return DRV_WriteRegister(pdc, chip, processor, address, value);
}

ULONG DL_ReadRegister(DeviceContext* pdc, BYTE chip, BYTE processor, ULONG address, BYTE* value) {
  DeviceLock lock(pdc);
  return DRV_ReadRegister(pdc, chip, processor, address, value);
}

ULONG DL_GetOverflowStatus(DeviceContext* pdc, BYTE slot, BYTE* overflow) {
  DeviceLock lock(pdc);
  return DRV_GetOverflowStatus(pdc, slot, overflow);
}

ULONG DL_SetFreqBw(DeviceContext* pdc, BYTE slot, ULONG frequency, USHORT bandwidth) {
  DeviceLock lock(pdc);
  return DRV_SetFreqBw(pdc, slot, frequency, bandwidth);
}

ULONG DL_SetFreqBwISDBT(DeviceContext* pdc, BYTE slot, ULONG frequency, USHORT bandwidth) {
  DeviceLock lock(pdc);
  return DRV_SetFreqBwISDBT(pdc, slot, frequency, bandwidth);
}

// The last argument is a full ULONG, while the bandwidth calls around it take a USHORT, which ends
// at 65535.
ULONG DL_SetFreqSr(DeviceContext* pdc, BYTE slot, ULONG frequency, ULONG symbolRate) {
  DeviceLock lock(pdc);
  return DRV_SetFreqSr(pdc, slot, frequency, symbolRate);
}

ULONG DL_SetFreqBwStandCarr(DeviceContext* pdc, BYTE slot, ULONG frequency, USHORT bandwidth) {
  DeviceLock lock(pdc);
  return DRV_SetFreqBwStandCarr(pdc, slot, frequency, bandwidth);
}

ULONG DL_ResetPID(DeviceContext* pdc, BYTE slot) {
  DeviceLock lock(pdc);
  return DRV_ResetPID(pdc, slot);
}

// The pid goes on as a whole USHORT. A transport stream PID has 13 bits (0 to 0x1FFF), and no mask
// or range check is applied here.
ULONG DL_AddPID(DeviceContext* pdc, BYTE slot, USHORT pid, BYTE index) {
  DeviceLock lock(pdc);
  return DRV_AddPID(pdc, slot, pid, index);
}

ULONG DL_PIDOnOff(DeviceContext* pdc, BYTE slot, BYTE on) {
  DeviceLock lock(pdc);
  return DRV_PIDOnOff(pdc, slot, on);
}

ULONG DL_ApCtrl(DeviceContext* pdc, BYTE slot, BYTE on) {
  DeviceLock lock(pdc);
  return DRV_ApCtrl(pdc, slot, on);
}

ULONG DL_ApReset(DeviceContext* pdc, BYTE slot, BYTE on) {
  DeviceLock lock(pdc);
  return DRV_ApReset(pdc, slot, on);
}

ULONG DL_LoadDesFreq(DeviceContext* pdc, BYTE slot) {
  DeviceLock lock(pdc);
  return DRV_LoadDesFreq(pdc, slot);
}

ULONG DL_setOneSeg(DeviceContext* pdc, BYTE slot, BYTE on) {
  DeviceLock lock(pdc);
  return DRV_setOneSeg(pdc, slot, on);
}

// Selected by chip, whereas DL_GetOverflowStatus is selected by slot; both are a BYTE, so the
// compiler does not catch a mix-up.
ULONG DL_GetPsbOverflow(DeviceContext* pdc, BYTE chip, BYTE* overflow) {
  DeviceLock lock(pdc);
  return DRV_GetPsbOverflow(pdc, chip, overflow);
}

ULONG DL_configOutput(DeviceContext* pdc, BYTE chip) {
  DeviceLock lock(pdc);
  return DRV_configOutput(pdc, chip);
}

ULONG DL_EmptyHook(DeviceContext* pdc) {
  DeviceLock lock(pdc);
  return DRV_EmptyHook(pdc);
}

// Runs the same DRV_EmptyHook as DL_EmptyHook, so a change to that function reaches both entry
// points.
ULONG DL_EmptyHook2(DeviceContext* pdc) {
  DeviceLock lock(pdc);
  return DRV_EmptyHook(pdc);
}

ULONG DL_GetChannelModulation(DeviceContext* pdc, BYTE slot, ULONG* modulation) {
  DeviceLock lock(pdc);
  return DRV_GetChannelModulation(pdc, slot, modulation);
}

ULONG DL_EndeavourSuspend(DeviceContext* pdc, BYTE suspend) {
  DeviceLock lock(pdc);
  return DRV_EndeavourSuspend(pdc, suspend);
}

ULONG DL_EndeavourResumeIfSuspended(DeviceContext* pdc) {
  DeviceLock lock(pdc);
  return DRV_EndeavourResumeIfSuspended(pdc);
}

ULONG DL_WriteEeprom(DeviceContext* pdc, USHORT address, BYTE value) {
  DeviceLock lock(pdc);
  return DRV_WriteEeprom(pdc, address, value);
}

ULONG DL_ReadEeprom(DeviceContext* pdc, USHORT address, BYTE* value) {
  DeviceLock lock(pdc);
  return DRV_ReadEeprom(pdc, address, value);
}

// The BYTE length limits one call to 255 bytes: 256 bytes take at least two calls, each under its
// own lock. The buffer must hold length bytes, as its size is not passed.
ULONG DL_IT930x_WriteEeprom(DeviceContext* pdc, BYTE chip, USHORT address, BYTE length, const BYTE* buffer) {
  DeviceLock lock(pdc);
  return DRV_IT930x_WriteEeprom(pdc, chip, address, length, buffer);
}

ULONG DL_IT930x_ReadEeprom(DeviceContext* pdc, BYTE chip, USHORT address, BYTE length, BYTE* buffer) {
  DeviceLock lock(pdc);
  return DRV_IT930x_ReadEeprom(pdc, chip, address, length, buffer);
}

ULONG DL_DummyCmd(DeviceContext* pdc, BYTE chip) {
  DeviceLock lock(pdc);
  return DRV_DummyCmd(pdc, chip);
}

ULONG DL_ReadRawIR(DeviceContext* pdc, ULONG* code) {
  DeviceLock lock(pdc);
  return DRV_ReadRawIR(pdc, code);
}

ULONG DL_SetLNBPower(DeviceContext* pdc, BYTE slot, BYTE on) {
  DeviceLock lock(pdc);
  return DRV_SetLNBPower(pdc, slot, on);
}

ULONG DL_GetLNBPowerDetect(DeviceContext* pdc, BYTE slot, ULONG* powerGood) {
  DeviceLock lock(pdc);
  return DRV_GetLNBPowerDetect(pdc, slot, powerGood);
}

ULONG DL_SetTunerTSID(DeviceContext* pdc, BYTE slot, USHORT tsid) {
  DeviceLock lock(pdc);
  return DRV_SetTunerTSID(pdc, slot, tsid);
}

ULONG DL_GPIOCtrl(DeviceContext* pdc, BYTE chip, BYTE line, BYTE value) {
  DeviceLock lock(pdc);
  return DRV_GPIOCtrl(pdc, chip, line, value);
}

ULONG DL_GPIOCtrlRead(DeviceContext* pdc, BYTE chip, BYTE line, BYTE* value) {
  DeviceLock lock(pdc);
  return DRV_GPIOCtrlRead(pdc, chip, line, value);
}

ULONG DL_Map_Tuner(DeviceContext* pdc) {
  DeviceLock lock(pdc);
  return DRV_Map_Tuner(pdc);
}

ULONG DL_TunerUninitialize(DeviceContext* pdc) {
  DeviceLock lock(pdc);
  return DRV_TunerUninitialize(pdc);
}

ULONG DL_SetTunerPrivateIOControl(DeviceContext* pdc, BYTE slot, ULONG code) {
  DeviceLock lock(pdc);
  return DRV_SetTunerPrivateIOControl(pdc, slot, code);
}

ULONG DL_GetTunerPrivateIOValue(DeviceContext* pdc, BYTE slot, ULONG code, ULONG* value) {
  DeviceLock lock(pdc);
  return DRV_GetTunerPrivateIOValue(pdc, slot, code, value);
}

ULONG DL_GetTsSourceInfo(DeviceContext* pdc) {
  DeviceLock lock(pdc);
  return DRV_GetTsSourceInfo(pdc);
}

// Builds no DeviceLock, so callers get no serialisation from this layer, neither for the two flags
// nor for the DRV_ call.
ULONG DL_SelectiveSuspend(DeviceContext* pdc, BYTE on, BYTE powerUp) {
  // An unsupported or already removed device counts as success, so Error_NO_ERROR does not prove
  // that the power state changed. pdc is dereferenced here and must not be null.
  if (!pdc->bSupportSelSuspend || pdc->surpriseRemoved) return Error_NO_ERROR;
  DBGPRINT("aaa warning!!! Endter DL_SelectiveSuspend!!!!\n");
  return DRV_SelectiveSuspend(pdc, on, powerUp);
}
