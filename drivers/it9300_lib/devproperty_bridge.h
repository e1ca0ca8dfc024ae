// KSPROPSETID_VerozedPrivate: the bridge-access and diagnostics property set on every tuner filter.
// A user-mode tool sends raw bridge command packets and reads their replies, reads the transport
// stream synchronously, re-tunes, switches the hardware PID filter, reads and writes bridge EEPROM
// bytes, reads device and driver information and captures stream transfers into a debug file. The
// network provider uses ids 2 (PID filter) and 5 (device information).
//
// Handlers run in the caller's thread at PASSIVE_LEVEL and find their device and filter slot
// through the request packet's filter. Hardware steps go through the DL_ wrappers (device mutex);
// the raw command transfers take the device mutex themselves. Lock order: device mutex -> the
// pending command's spin lock; the capture's spin lock is taken alone.
#pragma once

#include "drivers/it9300_lib/device_context.h"
#include "platform/ks/automation.h"
#include "platform/win32/types.h"

enum VerozedPrivateId : ULONG {
  KSPROPERTY_VEROZED_BULKDATA = 0,
  KSPROPERTY_VEROZED_BULKDATANB = 1,
  KSPROPERTY_VEROZED_PIDFILTERONOFF = 2,
  KSPROPERTY_VEROZED_BANDWIDTH = 3,
  KSPROPERTY_VEROZED_DRIVERINFO = 4,
  KSPROPERTY_VEROZED_DEVICEINFO = 5,
  KSPROPERTY_VEROZED_TSDATA = 6,
  KSPROPERTY_VEROZED_OVLCNT = 7,
  KSPROPERTY_VEROZED_FREQ = 8,
  KSPROPERTY_VEROZED_RESETUSB = 9,
  KSPROPERTY_VEROZED_REG = 10,
  KSPROPERTY_VEROZED_PVBER = 11,
  KSPROPERTY_VEROZED_RECLEN = 12,
  KSPROPERTY_VEROZED_EEPROM = 13,
  KSPROPERTY_VEROZED_IR = 14,
  KSPROPERTY_VEROZED_SIGNALSTRENGTH = 15,
  KSPROPERTY_VEROZED_CHANNELMODULATION = 99,
};

// The set as the filter's automation table lists it; its Set is KSPROPSETID_VerozedPrivate,
// {C6EFE5EB-855A-4F1B-B7AA-87B5E1DC4113}.
const KSPROPERTY_SET& VerozedPrivatePropertySet();

// Raw bridge commands: id 0 defers the packet to the next get (boot and firmware commands go out
// at once while the slot does not stream); id 1 sends and reads at once.
NTSTATUS GetBulkDataProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS PutBulkDataProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetBulkDataNbProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS PutBulkDataNbProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS PutPidFilterOnOffProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetTsDataProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS PutTsDataProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetOvlCntProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetFreqProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS PutFreqProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetBandWidthProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS PutBandWidthProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS PutResetUsbProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetVerozedRegProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS PutVerozedRegProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetVerozedDeviceInfoProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetVerozedDriverInfoProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetVerozedPVBERProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS PutVerozedPVBERProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetVerozedRecLenProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS PutVerozedRecLenProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetVerozedEEPROMProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS PutVerozedEEPROMProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetVerozedIRProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetVerozedSignlaStrengthProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetChannelModulationProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);

// ---- the debug capture (id 12): one per driver image
// A put of n > 0 starts a capture of the requesting device's transfers into a ring of 16 x n of
// them (a running capture is dropped first); a put of 0 stops it and writes the ring, oldest
// transfer first, to this file (under the kernel file layer's data root).
inline constexpr char16_t kCaptureFilePath[] = u"\\DosDevices\\c:\\rariridoz\\ts.mpg";
inline constexpr ULONG kCaptureTransfersPerUnit = 16;
// The stream path hands every completed bulk read here; only the capturing device's are kept.
// Any IRQL up to DISPATCH_LEVEL.
VOID VerozedCaptureTransfer(DeviceContext* pdc, const BYTE* data, ULONG length);
// Ends a capture without saving it and clears its count; the file stays as created. With `owner`
// (a device that starts, powers up, creates an output pin or goes away) only that device's
// capture ends and only its count is cleared: another device's capture runs on.
VOID VerozedCaptureReset(const DeviceContext* owner = nullptr);
