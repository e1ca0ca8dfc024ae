// The property and method handlers of the BDA filters: the standard BDA sets on the RF tuner node,
// the demodulator node and the filter (tuning, signal statistics from the cache, the hardware PID
// filter, change sync), and the private sets with their I/O-control tunnels (device tunnel with
// the return-channel packet codes, driver tunnel, ISDB-S TSID, LNB power, tuner private I/O codes). Every handler runs at PASSIVE_LEVEL in the caller's thread and reaches
// the hardware only through the DL_ wrappers.
//
// Outside input: a request's data buffer is checked against the bytes each request reads or
// writes before it is touched; a shorter buffer gets STATUS_BUFFER_TOO_SMALL.
#pragma once

#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/filter_context.h"
#include "platform/ks/automation.h"
#include "platform/win32/guid.h"

DEFINE_GUID(KSPROPSETID_DeviceIoctl, 0xF23FAC2D, 0xE1AF, 0x48E0, 0x8B, 0xBE, 0xA1, 0x40, 0x29, 0xC9, 0x2F, 0x11);
DEFINE_GUID(KSPROPSETID_LnbControl, 0xF23FAC2D, 0xE1AF, 0x48E0, 0x8B, 0xBE, 0xA1, 0x40, 0x29, 0xC9, 0x2F, 0x21);
DEFINE_GUID(KSPROPSETID_TunerPrivateIOControl, 0xEDE22531, 0x92E8, 0x4957, 0x9D, 0x05, 0x6F, 0x30, 0x33, 0x73, 0xE8,
            0x37);

// KSPROPSETID_DeviceIoctl ids.
inline constexpr ULONG kDeviceIoctlDriver = 0;
inline constexpr ULONG kDeviceIoctlDevice = 1;
inline constexpr ULONG kDeviceIoctlReserved50 = 50;
inline constexpr ULONG kDeviceIoctlReserved51 = 51;
inline constexpr ULONG kDeviceIoctlIsdbsTsid = 200;

// The device tunnel's record: 304 bytes; codes that use only the first words may send 12.
inline constexpr ULONG kDevIoctlDataSize = 304;
inline constexpr ULONG kDrvInfoSize = 24;
inline constexpr ULONG DRVINFO_DriverPID = 0x93052000;
inline constexpr ULONG DRVINFO_DriverVersion = 0x19031301;

// Device tunnel codes.
enum DEV_IOCTL_CODE : ULONG {
  DEV_READ_OFDM_REG = 0,
  DEV_WRITE_OFDM_REG = 1,
  DEV_READ_LINK_REG = 2,
  DEV_WRITE_LINK_REG = 3,
  DEV_AP_CTRL = 4,
  DEV_READ_RAW_IR = 7,
  DEV_SET_ONE_SEG = 19,
  DEV_GET_BOARD_INPUT_POWER = 25,
  DEV_GET_RETURN_CHANNEL_COMMAND = 99,
  DEV_GET_RX_DEVICE_ID = 100,
  DEV_STOP_CHECKING_RETURN_CHANNEL_PID = 101,
  DEV_IT930X_EEPROM_READ = 300,
  DEV_IT930X_EEPROM_WRITE = 301,
  DEV_READ_GPIO = 302,
  DEV_WRITE_GPIO = 303,
};
// A device handler's error for "no filter streams on the slot" (code 101).
inline constexpr ULONG kDevErrorNoStreamingFilter = 18;
// A GPIO request for a bridge the device does not have.
inline constexpr ULONG kDevErrorNoSuchBridge = 22;

// The tunnel dispatchers, on a request's already-resolved filter. `buffer` holds `length` bytes;
// a set acts or stores its code, a get runs the stored code. *returned is the reply length.
NTSTATUS Dev_IOCTLFunc(DeviceContext* pdc, FilterContext* pfc, BYTE slot, bool set, ULONG code, BYTE* buffer,
                       ULONG length);
NTSTATUS Drv_IOCTLFunc(DeviceContext* pdc, FilterContext* pfc, BYTE slot, bool set, ULONG code, BYTE* buffer,
                       ULONG length);

// Handlers of the private sets (request packet, property, data).
NTSTATUS PutDevDataProperty(PIRP irp, PKSIDENTIFIER property, PVOID data);
NTSTATUS GetDevDataProperty(PIRP irp, PKSIDENTIFIER property, PVOID data);
NTSTATUS PutDrvDataProperty(PIRP irp, PKSIDENTIFIER property, PVOID data);
NTSTATUS GetDrvDataProperty(PIRP irp, PKSIDENTIFIER property, PVOID data);
NTSTATUS PutISDBTioCtlproperty(PIRP irp, PKSIDENTIFIER property, PVOID data);
NTSTATUS PutLNBPowerProperty(PIRP irp, PKSIDENTIFIER property, PVOID data);
NTSTATUS GetLNBPowerProperty(PIRP irp, PKSIDENTIFIER property, PVOID data);
NTSTATUS PutDVBSIoctlDiSEqCLOADProperty(PIRP irp, PKSIDENTIFIER property, PVOID data);
NTSTATUS PutSOLVANETunerPrivateIOControlproperty(PIRP irp, PKSIDENTIFIER property, PVOID data);
NTSTATUS PutSOLVANETunerPrivateIOControlParameterproperty(PIRP irp, PKSIDENTIFIER property, PVOID data);
NTSTATUS GetSOLVANETunerPrivateIOControlParameterproperty(PIRP irp, PKSIDENTIFIER property, PVOID data);

// The automation tables of the filter and of its two nodes.
const KSAUTOMATION_TABLE* FilterAutomationTable();
// Property sets a board adds to its filters after the driver's own; `count` of them. A board that
// adds none leaves this to the driver's default, which returns none.
const KSPROPERTY_SET* BoardFilterPropertySets(ULONG* count);
const KSAUTOMATION_TABLE* TunerNodeAutomationTable();
const KSAUTOMATION_TABLE* DemodulatorNodeAutomationTable();

// Driver-wide count of signal-present queries since the last start of changes.
ULONG SignalPresentQueries();
