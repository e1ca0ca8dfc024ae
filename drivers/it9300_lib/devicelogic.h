// The device logic: what the device-access wrappers (afex.h) call with the device mutex held.
// Results are the bridge library's error numbers (error.h), 0 for success. Slot arguments are
// filter indices (DeviceContext::fc).
#pragma once

#include "drivers/it9300_lib/device_context.h"
#include "platform/win32/types.h"

// Configuration and bridge start.
ULONG DRV_DummyCmd(DeviceContext* pdc, BYTE chip);
ULONG DRV_setBusTuner(DeviceContext* pdc, BYTE busIndex);
ULONG DRV_GetEEPROMConfig(DeviceContext* pdc);
// 0 when the board refused the device (its tables hold no more devices): it then has no tuner.
ULONG DRV_GetTsSourceInfo(DeviceContext* pdc);
ULONG DRV_Map_Tuner(DeviceContext* pdc);
ULONG DRV_Initialize(DeviceContext* pdc);
ULONG DRV_TunerInitialize(DeviceContext* pdc, BYTE bridge, BYTE source);
ULONG DRV_ResetFilterSlot(DeviceContext* pdc, BYTE slot);
ULONG DRV_TunerUninitialize(DeviceContext* pdc);
ULONG DRV_ResetPsbOverflow(DeviceContext* pdc, BYTE force);
// overflow = 1 while the bridge's packet buffer reports full (0xDA99 reads 16).
ULONG DRV_GetPsbOverflow(DeviceContext* pdc, BYTE chip, BYTE* overflow);
ULONG DRV_configOutput(DeviceContext* pdc, BYTE chip);
ULONG DRV_EndeavourSuspend(DeviceContext* pdc, BYTE suspend);
ULONG DRV_EndeavourResumeIfSuspended(DeviceContext* pdc);
ULONG DRV_GetFirmwareVersion(DeviceContext* pdc, BYTE chip, ULONG* version);

// Tuning, statistics and controls.
ULONG DRV_SetFreqBw(DeviceContext* pdc, BYTE slot, ULONG frequency, USHORT bandwidth);
ULONG DRV_SetFreqBwISDBT(DeviceContext* pdc, BYTE slot, ULONG frequency, USHORT bandwidth);
ULONG DRV_SetFreqSr(DeviceContext* pdc, BYTE slot, ULONG frequency, ULONG symbolRate);
ULONG DRV_SetFreqBwStandCarr(DeviceContext* pdc, BYTE slot, ULONG frequency, USHORT bandwidth);
ULONG DRV_LoadDesFreq(DeviceContext* pdc, BYTE slot);
ULONG DRV_GetStatistic(DeviceContext* pdc);
ULONG DRV_EmptyHook(DeviceContext* pdc);
ULONG DRV_GetOverflowStatus(DeviceContext* pdc, BYTE slot, BYTE* overflow);
ULONG DRV_GetChannelModulation(DeviceContext* pdc, BYTE slot, ULONG* modulation);
ULONG DRV_ApCtrl(DeviceContext* pdc, BYTE slot, BYTE on);
ULONG DRV_ApReset(DeviceContext* pdc, BYTE slot, BYTE on);
ULONG DRV_setOneSeg(DeviceContext* pdc, BYTE slot, BYTE on);
ULONG DRV_SetTunerTSID(DeviceContext* pdc, BYTE slot, USHORT tsid);
// on: the first LNB power word of the request equals 1.
ULONG DRV_SetLNBPower(DeviceContext* pdc, BYTE slot, BYTE on);
ULONG DRV_GetLNBPowerDetect(DeviceContext* pdc, BYTE slot, ULONG* powerGood);
ULONG DRV_SetTunerPrivateIOControl(DeviceContext* pdc, BYTE slot, ULONG code);
ULONG DRV_GetTunerPrivateIOValue(DeviceContext* pdc, BYTE slot, ULONG code, ULONG* value);

// The slot's bridge PID table.
ULONG DRV_ResetPID(DeviceContext* pdc, BYTE slot);
ULONG DRV_AddPID(DeviceContext* pdc, BYTE slot, USHORT pid, BYTE index);
ULONG DRV_PIDOnOff(DeviceContext* pdc, BYTE slot, BYTE on);

// Bridge registers, EEPROM, GPIO and infrared.
// Processors 0 (link) and 8 (OFDM) are not reached through these: nothing is accessed, a read
// gives 0 and the result is 0.
inline constexpr BYTE kProcessorLink = 0;
inline constexpr BYTE kProcessorOfdm = 8;
ULONG DRV_WriteRegister(DeviceContext* pdc, BYTE chip, BYTE processor, ULONG address, BYTE value);
ULONG DRV_ReadRegister(DeviceContext* pdc, BYTE chip, BYTE processor, ULONG address, BYTE* value);
ULONG DRV_WriteEeprom(DeviceContext* pdc, USHORT address, BYTE value);
ULONG DRV_ReadEeprom(DeviceContext* pdc, USHORT address, BYTE* value);
ULONG DRV_IT930x_WriteEeprom(DeviceContext* pdc, BYTE chip, USHORT address, BYTE length, const BYTE* buffer);
ULONG DRV_IT930x_ReadEeprom(DeviceContext* pdc, BYTE chip, USHORT address, BYTE length, BYTE* buffer);
ULONG DRV_GPIOCtrl(DeviceContext* pdc, BYTE chip, BYTE line, BYTE value);
ULONG DRV_GPIOCtrlRead(DeviceContext* pdc, BYTE chip, BYTE line, BYTE* value);
ULONG DRV_ReadRawIR(DeviceContext* pdc, ULONG* code);

// USB selective suspend: on arms the idle notification (not while a slot's tuner is powered); off
// disarms it and, with powerUp, asks for D0.
ULONG DRV_SelectiveSuspend(DeviceContext* pdc, BYTE on, BYTE powerUp);
