// The device-access wrappers: the only way the device lifecycle, the pin state machine, the stream
// path and the property handlers reach the device logic. Each takes the device mutex around one
// device-logic call, so that no two calls into one device's bridge and frontends overlap, and is
// called at PASSIVE_LEVEL.
//
// Lock order: device mutex -> frontend (bus) mutexes -> USB semaphore. A caller holds no spin lock
// and not the USB semaphore.
#pragma once

#include "drivers/it9300_lib/device_context.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"
#include "platform/win32/types.h"

// Holds the device mutex for a scope: one device-logic call, or a raw transfer that must not
// interleave with the driver's own commands.
class DeviceLock {
 public:
  explicit DeviceLock(DeviceContext* pdc) : pdc_(pdc) {
    ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    KeWaitForSingleObject(&pdc_->DeviceMutex, Executive, KernelMode, FALSE, nullptr);
  }
  ~DeviceLock() { KeReleaseMutex(&pdc_->DeviceMutex, FALSE); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  DeviceContext* pdc_;
};

ULONG DL_GetEEPROMConfig(DeviceContext* pdc);
ULONG DL_setBus(DeviceContext* pdc, BYTE busIndex);
ULONG DL_ResetPsbOverflow(DeviceContext* pdc, BYTE force);
ULONG DL_Initialize(DeviceContext* pdc);
ULONG DL_GetStatistic(DeviceContext* pdc);
ULONG DL_GetFirmwareVersion(DeviceContext* pdc, BYTE chip, ULONG* version);
ULONG DL_WriteRegister(DeviceContext* pdc, BYTE chip, BYTE processor, ULONG address, BYTE value);
ULONG DL_ReadRegister(DeviceContext* pdc, BYTE chip, BYTE processor, ULONG address, BYTE* value);
ULONG DL_GetOverflowStatus(DeviceContext* pdc, BYTE slot, BYTE* overflow);
ULONG DL_SetFreqBw(DeviceContext* pdc, BYTE slot, ULONG frequency, USHORT bandwidth);
ULONG DL_SetFreqBwISDBT(DeviceContext* pdc, BYTE slot, ULONG frequency, USHORT bandwidth);
ULONG DL_SetFreqSr(DeviceContext* pdc, BYTE slot, ULONG frequency, ULONG symbolRate);
ULONG DL_SetFreqBwStandCarr(DeviceContext* pdc, BYTE slot, ULONG frequency, USHORT bandwidth);
ULONG DL_ResetPID(DeviceContext* pdc, BYTE slot);
ULONG DL_AddPID(DeviceContext* pdc, BYTE slot, USHORT pid, BYTE index);
ULONG DL_PIDOnOff(DeviceContext* pdc, BYTE slot, BYTE on);
ULONG DL_ApCtrl(DeviceContext* pdc, BYTE slot, BYTE on);
ULONG DL_ApReset(DeviceContext* pdc, BYTE slot, BYTE on);
ULONG DL_LoadDesFreq(DeviceContext* pdc, BYTE slot);
ULONG DL_setOneSeg(DeviceContext* pdc, BYTE slot, BYTE on);
ULONG DL_GetPsbOverflow(DeviceContext* pdc, BYTE chip, BYTE* overflow);
ULONG DL_configOutput(DeviceContext* pdc, BYTE chip);
ULONG DL_EmptyHook(DeviceContext* pdc);
ULONG DL_EmptyHook2(DeviceContext* pdc);
ULONG DL_GetChannelModulation(DeviceContext* pdc, BYTE slot, ULONG* modulation);
ULONG DL_EndeavourSuspend(DeviceContext* pdc, BYTE suspend);
// Resumes bridge 0 when it is found suspended (left so by an earlier driver while the device kept
// its power); does nothing to one that is not.
ULONG DL_EndeavourResumeIfSuspended(DeviceContext* pdc);
ULONG DL_WriteEeprom(DeviceContext* pdc, USHORT address, BYTE value);
ULONG DL_ReadEeprom(DeviceContext* pdc, USHORT address, BYTE* value);
ULONG DL_IT930x_WriteEeprom(DeviceContext* pdc, BYTE chip, USHORT address, BYTE length, const BYTE* buffer);
ULONG DL_IT930x_ReadEeprom(DeviceContext* pdc, BYTE chip, USHORT address, BYTE length, BYTE* buffer);
ULONG DL_DummyCmd(DeviceContext* pdc, BYTE chip);
ULONG DL_ReadRawIR(DeviceContext* pdc, ULONG* code);
ULONG DL_SetLNBPower(DeviceContext* pdc, BYTE slot, BYTE on);
ULONG DL_GetLNBPowerDetect(DeviceContext* pdc, BYTE slot, ULONG* powerGood);
ULONG DL_SetTunerTSID(DeviceContext* pdc, BYTE slot, USHORT tsid);
ULONG DL_GPIOCtrl(DeviceContext* pdc, BYTE chip, BYTE line, BYTE value);
ULONG DL_GPIOCtrlRead(DeviceContext* pdc, BYTE chip, BYTE line, BYTE* value);
ULONG DL_Map_Tuner(DeviceContext* pdc);
ULONG DL_TunerUninitialize(DeviceContext* pdc);
ULONG DL_SetTunerPrivateIOControl(DeviceContext* pdc, BYTE slot, ULONG code);
ULONG DL_GetTunerPrivateIOValue(DeviceContext* pdc, BYTE slot, ULONG code, ULONG* value);

// Copies the board's TS-source description into the bridge context; 0 when the board refused the
// device (DRV_GetTsSourceInfo).
ULONG DL_GetTsSourceInfo(DeviceContext* pdc);
// Selective suspend on or off. Takes no mutex (it touches only the idle-notification state) and acts
// only on a device that supports selective suspend and has not been surprise-removed.
ULONG DL_SelectiveSuspend(DeviceContext* pdc, BYTE on, BYTE powerUp);
