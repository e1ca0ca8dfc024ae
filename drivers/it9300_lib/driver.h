// The driver's spine: the driver entry with its registry switches, the KS device dispatch (add,
// start, stop, remove, capabilities, surprise removal, power), the device initialisation that
// start and power-up run, the one-second statistics timer and the selective-suspend work items.
//
// Everything here runs at PASSIVE_LEVEL except OnTimer (DISPATCH_LEVEL), which only queues a work
// item. None of it holds the device mutex itself; device-logic calls go through the DL_ wrappers.
#pragma once

#include "drivers/it9300_lib/device_context.h"
#include "platform/devices/time_bounds.h"
#include "platform/kernel/wdm.h"
#include "platform/ks/avstream.h"

// The key of the driver's two switches (not the service key the driver is loaded under).
inline constexpr char16_t kParametersKey[] = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\VU35ROD\\Parameters";

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// Reads one REG_DWORD under an absolute key path: 0 and the value, or STATUS_UNSUCCESSFUL with the
// value set to 0.
NTSTATUS GetRegistryDword(PCWSTR path, PCWSTR valueName, ULONG* value);

NTSTATUS DeviceAdd(PKSDEVICE device);
NTSTATUS DeviceStart(PKSDEVICE device, PIRP irp, PVOID translatedResources, PVOID untranslatedResources);
void DeviceStop(PKSDEVICE device, PIRP irp);
void DeviceRemove(PKSDEVICE device, PIRP irp);
NTSTATUS DeviceQueryCapabilities(PKSDEVICE device, PIRP irp, PDEVICE_CAPABILITIES capabilities);
void DeviceSurpriseRemoval(PKSDEVICE device, PIRP irp);
NTSTATUS QueryPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE deviceTo, DEVICE_POWER_STATE deviceFrom,
                    SYSTEM_POWER_STATE systemTo, SYSTEM_POWER_STATE systemFrom, POWER_ACTION action);
void SetPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);

// The device descriptor DriverEntry registers.
const KSDEVICE_DESCRIPTOR* DriverDeviceDescriptor();

// first = 1 at device start, 0 on the way back to D0. STATUS_SUCCESS or STATUS_UNSUCCESSFUL.
NTSTATUS DeviceInit(DeviceContext* pdc, BYTE first);

VOID OnTimer(PDEVICE_OBJECT deviceObject, PVOID context);
VOID OnTimerWorkItem(PDEVICE_OBJECT deviceObject, PVOID context);
// A locked tuner's stream (or that of a tuner whose tune the device's faults keep spoiling) that has
// brought nothing for this many ticks of the 1 s statistics timer has stopped while the device may
// still answer its commands: the device is given up, as one whose commands have gone unanswered is
// after its command time-outs in a row.
inline constexpr ULONG kSilentStreamTicks =
    devices::kDriverUnansweredCommandsBeforeGivingUp * devices::kDriverCommandTimeoutMs / 1000;
// One tick of that check (the statistics timer's work item makes it before the statistics, which
// may wait for the device's time-outs; the check takes no device mutex).
VOID CheckStreamFlow(DeviceContext* pdc);
VOID FilterSSWorkItem(PDEVICE_OBJECT deviceObject, PVOID context);
VOID PinStopSSWorkItem(PDEVICE_OBJECT deviceObject, PVOID context);
// Queues one of the two selective-suspend work items; an allocation failure drops that re-arm.
VOID QueueSelectiveSuspendWorkItem(DeviceContext* pdc, PIO_WORKITEM_ROUTINE routine);
