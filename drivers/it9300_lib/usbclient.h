// The driver's USB client: configuration at device start with the transfer sizes that follow from
// the response endpoint's packet size, one synchronous URB path with a time-out and a semaphore,
// the command-pipe transfers of the bridge command layer, the synchronous TS read and pipe reset
// of the stream path, device power requests, and USB selective suspend through the bus driver's
// idle notification. Also the delays, the debug TS file writer and the dummy register read.
//
// Lock order: device mutex -> bus mutexes -> USB semaphore (held while a URB is with the bus).
#pragma once

#include <string>

#include "platform/kernel/irp.h"
#include "platform/kernel/ntdef.h"
#include "platform/kernel/power.h"
#include "platform/usb/backend.h"
#include "platform/usb/urb.h"
#include "platform/win32/types.h"

struct DeviceContext;
struct Endeavour;

// Seconds allowed to the configuration requests, pipe resets and synchronous TS reads.
inline constexpr ULONG kUsbRequestTimeoutSeconds = 1;

NTSTATUS SendAwaitUrb(DeviceContext* pdc, URB* urb, ULONG timeoutSeconds);
NTSTATUS CallUsbdCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
NTSTATUS USBC_StartDevice(DeviceContext* pdc);
NTSTATUS USBC_ResetPipe(DeviceContext* pdc, USBD_PIPE_HANDLE pipeHandle);
NTSTATUS DispatchControl(DeviceContext* pdc, ULONG pipeIndex, BYTE in, PVOID buffer, ULONG length,
                         ULONG* transferred);
NTSTATUS USBC_ReadFile(DeviceContext* pdc, PVOID buffer, ULONG length, ULONG* transferred);
NTSTATUS USBC_WriteFile(DeviceContext* pdc, PVOID buffer, ULONG length, ULONG* transferred);
NTSTATUS USBC_GetTS(DeviceContext* pdc, PVOID buffer, ULONG length, ULONG* transferred);
// Keeps what went wrong (the step and what happened, in words for the user) where the host finds
// it: for its message about a device that fails to start, and for its log. `advice` says whether
// the words end with what to do (the host adds its own advice only to words without). The removal
// of a device whose start failed notes nothing: the start's words are what the host tells, and
// its commands fail on the same fault.
void USBC_NoteFault(DeviceContext* pdc, std::string what, usb::FaultAdvice advice = usb::FaultAdvice::kNone);
// A fault the stream's reads met, noted so too: a tune under way meanwhile is none the worse for it
// (USBC_CommandFaultMark leaves it out).
void USBC_NoteStreamFault(DeviceContext* pdc, std::string what, usb::FaultAdvice advice = usb::FaultAdvice::kNone);
// The faults noted of the device's commands and downloads so far (all but the stream's): compared
// before and after a step, whether that step's transfers went wrong.
LONG USBC_CommandFaultMark(DeviceContext* pdc);
// The driver gives the device up by its own decision (it stopped answering, its stream failed for
// good): nothing more is sent to it. After its start the host hears of it once, and removes the
// device as if it had been pulled out; during its start the fault is noted and the start fails.
void USBC_GiveUp(DeviceContext* pdc, std::string what, usb::FaultAdvice advice = usb::FaultAdvice::kNone);
// A tune failed for the device's faults: noted as a fault, which the host also tells the programs
// (its words name the tuner, how long the tune took, what went wrong and what to do).
void USBC_TuneFailed(DeviceContext* pdc, std::string what, usb::FaultAdvice advice = usb::FaultAdvice::kNone);
// A tune told as failed has gone through since: the words that began with `wordsBegin` no longer hold.
void USBC_TuneWentThrough(DeviceContext* pdc, const std::string& wordsBegin);
// Whether the last fault noted of the device says what to do.
bool USBC_LastFaultAdvises(DeviceContext* pdc);
// The device of a bridge context on the USB bus, null for a context on any other bus.
DeviceContext* USBC_DeviceOf(Endeavour* endeavour);
// "bridge command 0x0022 (version query)": the last command sent to the device, for fault words.
std::string USBC_LastCommand(const DeviceContext* pdc);
inline constexpr ULONG kLastCommandSent = 0x10000;

NTSTATUS SendDeviceSetPower(DeviceContext* pdc, DEVICE_POWER_STATE state, BYTE wait);
VOID SendDeviceSetPowerComplete(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                                PVOID context, PIO_STATUS_BLOCK ioStatus);

NTSTATUS USB_EnableSelectiveSuspend(DeviceContext* pdc);
NTSTATUS USB_DisableSelectiveSuspend(DeviceContext* pdc, BYTE powerUp);
VOID CancelSelectiveSuspend(DeviceContext* pdc);
VOID SelectiveSuspendCallback(PVOID context);
NTSTATUS SSCompletRoutine(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);

VOID DelayMs(ULONG milliseconds);
VOID DelayUs(ULONG microseconds);

NTSTATUS TsDumpFileOpen(PCWSTR path, BYTE read, HANDLE* handle);
VOID TsDumpFileClose(HANDLE handle);
NTSTATUS TsDumpFileWrite(HANDLE handle, PVOID buffer, ULONG length, ULONG* written);

VOID DRV_ReadRegisters(DeviceContext* pdc, Endeavour* endeavour);
