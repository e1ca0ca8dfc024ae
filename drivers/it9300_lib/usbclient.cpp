#include "drivers/it9300_lib/usbclient.h"

#include <cstdio>
#include <string>

#include "drivers/it9300_lib/cmd.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/it9300.h"
#include "drivers/it9300_lib/trace.h"
#include "platform/devices/time_bounds.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/file.h"
#include "platform/kernel/timer.h"
#include "platform/usb/bus.h"
#include "platform/usb/usbdlib.h"

namespace {

constexpr ULONG kConfigDescriptorTag = makePoolTag("PPcd");
constexpr USHORT kHighSpeedPacketSize = 512;
constexpr UCHAR kResponseEndpoint = 0x81;

// Bulk read sizing by bus speed. A high-speed read carries one unit of the stream path (the
// build's unit: 816 packets, 272 for the single-tuner SMS3230 product).
constexpr ULONG kHighSpeedPacketsPerRead = kPacketsPerUnit;
constexpr ULONG kFullSpeedPacketsPerRead = 21;
constexpr ULONG kFramesPerPin = 128;

struct UsbSpeedSizing {
  USHORT usbMode;
  ULONG packetsPerRead;
  ULONG readLimit;
};
constexpr UsbSpeedSizing kHighSpeed = {0x200, kHighSpeedPacketsPerRead, 5};
constexpr UsbSpeedSizing kFullSpeed = {0x110, kFullSpeedPacketsPerRead, 2};

LARGE_INTEGER relativeSeconds(ULONG seconds) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -static_cast<LONGLONG>(seconds) * 10'000'000;
  return timeout;
}

// Bridge commands in a row without a reply within their time-out before the device is given up.
// One lost reply, or two, is a glitch the caller's own retries get over.
constexpr ULONG kUnansweredCommandsBeforeGivingUp = devices::kDriverUnansweredCommandsBeforeGivingUp;


bool refusesTransfers(const DeviceContext* pdc) {
  return pdc->surpriseRemoved || pdc->poweredDown || pdc->deviceGone;
}

// One bulk transfer on a pipe, synchronously; the transferred length comes back in `transferred`.
NTSTATUS bulkTransfer(DeviceContext* pdc, USBD_PIPE_HANDLE pipe, bool in, PVOID buffer, ULONG length,
                      ULONG timeoutSeconds, ULONG* transferred, USBD_STATUS* usbdStatus) {
  URB urb{};
  const ULONG flags = in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_SHORT_TRANSFER_OK;
  UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe, buffer, nullptr,
                                         length, flags, nullptr);
  const NTSTATUS status = SendAwaitUrb(pdc, &urb, timeoutSeconds);
  *transferred = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
  *usbdStatus = urb.UrbHeader.Status;
  return status;
}

// A command transfer that got nothing within its time-out. A device that has stopped answering
// would make every further command wait its whole time-out: after a few in a row it is given up,
// and what remains fails at once. While it streams, only if its stream has stopped bringing packets
// too: a stream of packets that still flows keeps the device whatever its commands do, while reads
// of garbage (or none) prove nothing.
void noteUnanswered(DeviceContext* pdc, const std::string& pipe) {
  InterlockedIncrement(&pdc->commandsUnanswered);
  const LONG reads = InterlockedCompareExchange(&pdc->streamPacketReads, 0, 0);
  // A read that came back since the first of the run starts the run again from this command.
  if (++pdc->unansweredCommands == 1 || reads != pdc->readsBeforeUnanswered) {
    pdc->unansweredCommands = 1;
    pdc->readsBeforeUnanswered = reads;
  }
  const std::string timeout = std::to_string(static_cast<unsigned>(pdc->commandTimeout)) + " s";
  if (pdc->unansweredCommands < kUnansweredCommandsBeforeGivingUp) {
    USBC_NoteFault(pdc, "no answer came within the time-out (" + timeout + ") while " + pipe);
    return;
  }
  const std::string streaming = pdc->bPinProcess ? " and its stream brought no packets meanwhile" : "";
  USBC_GiveUp(pdc, "the device stopped answering: " + std::to_string(pdc->unansweredCommands) +
                       " bridge commands in a row got no reply within their time-out (" + timeout + ", last while " +
                       pipe + ")" + streaming + "; unplug the device and plug it in again",
              usb::FaultAdvice::kSaysWhatToDo);
}

struct PowerRequestWait {
  KEVENT done;
  NTSTATUS status;
};

}  // namespace

namespace {

// Notes the words on the device's USB face through `how` (a plain fault, or a failed tune).
void noteOnFace(DeviceContext* pdc, std::string what, usb::FaultAdvice advice,
                void (usb::UsbDeviceBackend::*how)(std::string, usb::FaultAdvice), bool ofStream = false) {
  DBGPRINT("%s\n", what.c_str());
  if (pdc->removing && !pdc->started) return;
  InterlockedIncrement(&pdc->faultsNoted);
  if (!ofStream) InterlockedIncrement(&pdc->commandFaultsNoted);
  if (usb::UsbDeviceBackend* backend = usb::busBackendOf(pdc->PhysicalDeviceObject))
    (backend->*how)(std::move(what), advice);
}

}  // namespace

void USBC_NoteFault(DeviceContext* pdc, std::string what, usb::FaultAdvice advice) {
  noteOnFace(pdc, std::move(what), advice, &usb::UsbDeviceBackend::noteFault);
}

void USBC_NoteStreamFault(DeviceContext* pdc, std::string what, usb::FaultAdvice advice) {
  noteOnFace(pdc, std::move(what), advice, &usb::UsbDeviceBackend::noteFault, true);
}

LONG USBC_CommandFaultMark(DeviceContext* pdc) { return InterlockedCompareExchange(&pdc->commandFaultsNoted, 0, 0); }

void USBC_GiveUp(DeviceContext* pdc, std::string what, usb::FaultAdvice advice) {
  pdc->deviceGone = 1;
  if (!pdc->started) {
    // A start that fails says why through its own failure.
    USBC_NoteFault(pdc, std::move(what), advice);
    return;
  }
  if (pdc->givenUp.exchange(1)) return;
  DBGPRINT("%s\n", what.c_str());
  InterlockedIncrement(&pdc->faultsNoted);  // noted by the given-up report
  InterlockedIncrement(&pdc->commandFaultsNoted);
  if (usb::UsbDeviceBackend* backend = usb::busBackendOf(pdc->PhysicalDeviceObject))
    backend->noteGivenUp(std::move(what), advice);
}

void USBC_TuneFailed(DeviceContext* pdc, std::string what, usb::FaultAdvice advice) {
  noteOnFace(pdc, std::move(what), advice, &usb::UsbDeviceBackend::noteTuneFailed);
}

void USBC_TuneWentThrough(DeviceContext* pdc, const std::string& wordsBegin) {
  if (usb::UsbDeviceBackend* backend = usb::busBackendOf(pdc->PhysicalDeviceObject))
    backend->noteTuneWentThrough(wordsBegin);
}

bool USBC_LastFaultAdvises(DeviceContext* pdc) {
  usb::UsbDeviceBackend* backend = usb::busBackendOf(pdc->PhysicalDeviceObject);
  return backend != nullptr && backend->lastFaultAdvises();
}

DeviceContext* USBC_DeviceOf(Endeavour* endeavour) {
  if (endeavour == nullptr || endeavour->busType != IT9300_BUS_USB) return nullptr;
  return static_cast<DeviceContext*>(endeavour->userData);
}

std::string USBC_LastCommand(const DeviceContext* pdc) {
  const ULONG last = pdc->lastCommand;
  if (!(last & kLastCommandSent)) return "a bridge command";
  return Cmd_describe(static_cast<USHORT>(last));
}

NTSTATUS SendAwaitUrb(DeviceContext* pdc, URB* urb, ULONG timeoutSeconds) {
  ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
  if (pdc->deviceGone) return STATUS_UNSUCCESSFUL;

  // One synchronous URB at a time, held across the wait for the bus driver.
  KeWaitForSingleObject(&pdc->UsbSemaphore, Executive, KernelMode, FALSE, nullptr);
  PIRP irp = IoAllocateIrp(pdc->NextDeviceObject->StackSize, FALSE);
  if (irp == nullptr) {
    KeReleaseSemaphore(&pdc->UsbSemaphore, 0, 1, FALSE);
    return STATUS_UNSUCCESSFUL;
  }
  KEVENT completed;
  KeInitializeEvent(&completed, NotificationEvent, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
  IoSetCompletionRoutine(irp, CallUsbdCompletion, &completed, TRUE, TRUE, TRUE);

  NTSTATUS status = IoCallDriver(pdc->NextDeviceObject, irp);
  if (status != STATUS_PENDING) {
    status = irp->IoStatus.Status;
    if (!NT_SUCCESS(status))
      DBGPRINT("SendAwaitUrb - Error %X (USBD status code %X)\n", static_cast<ULONG>(status),
               static_cast<ULONG>(urb->UrbHeader.Status));
  } else {
    LARGE_INTEGER timeout = relativeSeconds(timeoutSeconds);
    if (KeWaitForSingleObject(&completed, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
      DBGPRINT("!!!!!!! USB Control time out\n");
      // The IRP stays ours: cancel it and wait until the bus driver has let go of it.
      IoCancelIrp(irp);
      KeWaitForSingleObject(&completed, Executive, KernelMode, FALSE, nullptr);
      status = STATUS_IO_TIMEOUT;
    } else {
      status = irp->IoStatus.Status;
    }
  }
  IoFreeIrp(irp);
  KeReleaseSemaphore(&pdc->UsbSemaphore, 0, 1, FALSE);
  return status;
}

NTSTATUS CallUsbdCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context) {
  if (!NT_SUCCESS(irp->IoStatus.Status))
    DBGPRINT("CallUsbdCompletion - Error %X \n", static_cast<ULONG>(irp->IoStatus.Status));
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS USBC_StartDevice(DeviceContext* pdc) {
  DBGPRINT(" - USBC_StartDevice\n");
  KeInitializeSemaphore(&pdc->UsbSemaphore, 1, 1);

  URB urb{};
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                               &pdc->UsbDeviceDescriptor, nullptr, sizeof(USB_DEVICE_DESCRIPTOR), nullptr);
  NTSTATUS status = SendAwaitUrb(pdc, &urb, kUsbRequestTimeoutSeconds);
  if (!NT_SUCCESS(status)) {
    pdc->deviceGone = 1;
    DBGPRINT(" - Error %X trying to read device descriptor\n", static_cast<ULONG>(status));
    return status;
  }
  DBGPRINT("idVendor: 0x%04X\n", pdc->UsbDeviceDescriptor.idVendor);
  DBGPRINT("idProduct: 0x%04X\n", pdc->UsbDeviceDescriptor.idProduct);

  USB_CONFIGURATION_DESCRIPTOR header{};
  urb = URB{};
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                               &header, nullptr, sizeof header, nullptr);
  status = SendAwaitUrb(pdc, &urb, kUsbRequestTimeoutSeconds);
  if (!NT_SUCCESS(status)) {
    pdc->deviceGone = 1;
    DBGPRINT(" - Error %X trying to read configuration descriptor 1\n", static_cast<ULONG>(status));
    return status;
  }
  // A total length that cannot even hold the configuration descriptor describes nothing usable.
  const ULONG totalLength = header.wTotalLength;
  if (totalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
    DBGPRINT(" - No interface for device\n");
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  auto* pcd = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, totalLength,
                                                                               kConfigDescriptorTag));
  if (pcd == nullptr) {
    DBGPRINT(" - Unable to allocate %X bytes for configuration descriptor\n", totalLength);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(pcd, totalLength);
  urb = URB{};
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                               pcd, nullptr, totalLength, nullptr);
  status = SendAwaitUrb(pdc, &urb, kUsbRequestTimeoutSeconds);
  if (!NT_SUCCESS(status)) {
    pdc->deviceGone = 1;
    DBGPRINT(" - Error %X trying to read configuration descriptor 1\n", static_cast<ULONG>(status));
    ExFreePool(pcd);
    return status;
  }
  // The parser walks no further than the bytes the device actually sent.
  const ULONG received = urb.UrbControlDescriptorRequest.TransferBufferLength;
  if (received < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
    DBGPRINT(" - No interface for device\n");
    ExFreePool(pcd);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  if (received < pcd->wTotalLength) pcd->wTotalLength = static_cast<USHORT>(received);

  PUSB_INTERFACE_DESCRIPTOR pid = USBD_ParseConfigurationDescriptorEx(pcd, pcd, -1, -1, -1, -1, -1);
  if (pid == nullptr) {
    DBGPRINT(" - No interface for device\n");
    ExFreePool(pcd);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  USBD_INTERFACE_LIST_ENTRY interfaces[2] = {{pid, nullptr}, {nullptr, nullptr}};
  URB* selectUrb = USBD_CreateConfigurationRequestEx(pcd, interfaces);
  if (selectUrb == nullptr) {
    DBGPRINT(" - Unable to create configuration request\n");
    ExFreePool(pcd);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  DBGPRINT("'pcd->bDescriptorType = %d\n", pcd->bDescriptorType);
  DBGPRINT("'pcd->bNumInterfaces = %d\n", pcd->bNumInterfaces);

  status = SendAwaitUrb(pdc, selectUrb, kUsbRequestTimeoutSeconds);
  if (!NT_SUCCESS(status)) {
    pdc->deviceGone = 1;
    DBGPRINT(" - Error %X trying to select configuration\n", static_cast<ULONG>(status));
    ExFreePool(selectUrb);
    ExFreePool(pcd);
    return status;
  }

  PUSBD_INTERFACE_INFORMATION pii = interfaces[0].Interface;
  if (pii->NumberOfPipes != pid->bNumEndpoints)
    DBGPRINT("pipe count %u differs from endpoint count %u\n", pii->NumberOfPipes, pid->bNumEndpoints);
  pdc->MaxPacketSize = 0;
  for (ULONG i = 0; i < pii->NumberOfPipes; ++i) {
    const USBD_PIPE_INFORMATION& pipe = pii->Pipes[i];
    if (i < static_cast<ULONG>(kMaxPipes)) pdc->UsbPipeHandles[i] = pipe.PipeHandle;
    DBGPRINT("'---------------------------\n");
    DBGPRINT("'PipeType 0x%x\n", static_cast<ULONG>(pipe.PipeType));
    DBGPRINT("'EndpointAddress 0x%x\n", pipe.EndpointAddress);
    DBGPRINT("'MaxPacketSize 0x%x\n", pipe.MaximumPacketSize);
    DBGPRINT("'Interval 0x%x\n", pipe.Interval);
    DBGPRINT("'Handle 0x%p\n", static_cast<void*>(pipe.PipeHandle));
    DBGPRINT("'---------------------------\n");
    if (pipe.EndpointAddress == kResponseEndpoint) {
      pdc->MaxPacketSize = pipe.MaximumPacketSize;
      DBGPRINT("'pdc->MaxPacketSize 0x%x\n", pdc->MaxPacketSize);
    }
  }

  const UsbSpeedSizing& sizing = pdc->MaxPacketSize == kHighSpeedPacketSize ? kHighSpeed : kFullSpeed;
  pdc->UsbMode = sizing.usbMode;
  pdc->transferSize = sizing.packetsPerRead * kTsPacketSize;
  pdc->readLimit = sizing.readLimit;
  pdc->frameCount = kFramesPerPin;
  DBGPRINT("USB mode= 0x%x\n", pdc->UsbMode);
  pdc->UsbConfigurationHandle = selectUrb->UrbSelectConfiguration.ConfigurationHandle;
  ExFreePool(selectUrb);
  ExFreePool(pcd);
  return STATUS_SUCCESS;
}

NTSTATUS USBC_ResetPipe(DeviceContext* pdc, USBD_PIPE_HANDLE pipeHandle) {
  DBGPRINT(" - USBC_ResetPipe\n");
  URB urb{};
  urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
  urb.UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
  urb.UrbPipeRequest.PipeHandle = pipeHandle;
  return SendAwaitUrb(pdc, &urb, kUsbRequestTimeoutSeconds);
}

NTSTATUS DispatchControl(DeviceContext* pdc, ULONG pipeIndex, BYTE in, PVOID buffer, ULONG length,
                         ULONG* transferred) {
  if (refusesTransfers(pdc) || pipeIndex >= static_cast<ULONG>(kMaxPipes)) return STATUS_UNSUCCESSFUL;
  // A command packet starts with its length less one, then its code: kept, so that what goes wrong
  // with it or with its reply can name the command.
  const auto* bytes = static_cast<const BYTE*>(buffer);
  if (!in && length >= kCommandHeaderLength && bytes[0] + 1u == length)
    pdc->lastCommand = kLastCommandSent | static_cast<ULONG>(bytes[1] << 8 | bytes[2]);
  ULONG moved = 0;
  USBD_STATUS usbdStatus = 0;
  const NTSTATUS status = bulkTransfer(pdc, pdc->UsbPipeHandles[pipeIndex], in != 0, buffer, length,
                                       pdc->commandTimeout, &moved, &usbdStatus);
  if (!NT_SUCCESS(status)) {
    DBGPRINT("DispatchControl - Error %X (USBD status code %X)\n", static_cast<ULONG>(status),
             static_cast<ULONG>(usbdStatus));
    const std::string pipe = std::string(in ? "reading the reply to " : "sending ") + USBC_LastCommand(pdc);
    // The bus reports a vanished device by the URB status whatever status it gives the IRP.
    if (status == STATUS_DEVICE_NOT_CONNECTED || usbdStatus == USBD_STATUS_DEVICE_GONE) {
      pdc->deviceGone = 1;
      USBC_NoteFault(pdc, "the device was pulled out while " + pipe + "; plug it in again to use it",
                     usb::FaultAdvice::kSaysWhatToDo);
    } else if (status == STATUS_IO_TIMEOUT) {
      noteUnanswered(pdc, pipe);
    } else if (usbdStatus == USBD_STATUS_STALL_PID) {
      // A halted pipe stays halted until its halt is cleared: cleared here, so that the next
      // command goes through instead of failing at once like this one.
      USBC_NoteFault(pdc, "the device stalled the command pipe while " + pipe +
                              " (its halt was cleared); unplug the device and plug it in again",
                     usb::FaultAdvice::kSaysWhatToDo);
      USBC_ResetPipe(pdc, pdc->UsbPipeHandles[pipeIndex]);
    } else if (in && usbdStatus == USBD_STATUS_BABBLE_DETECTED) {
      USBC_NoteFault(pdc, "the reply to " + USBC_LastCommand(pdc) + " does not parse: it is longer than the " +
                              std::to_string(length) + " bytes expected");
    } else {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(usbdStatus));
      USBC_NoteFault(pdc, std::string("a USB error (USBD status ") + code + ") ended a transfer while " + pipe +
                              "; unplug the device and plug it in again",
                     usb::FaultAdvice::kSaysWhatToDo);
    }
    return status;
  }
  if (in) pdc->unansweredCommands = 0;  // a reply came: the device answers (a write taken proves less)
  *transferred = moved;
  return status;
}

NTSTATUS USBC_ReadFile(DeviceContext* pdc, PVOID buffer, ULONG length, ULONG* transferred) {
  if (pdc == nullptr) {
    DBGPRINT("USBC_ReadFile Null handle!\n");
    return STATUS_UNSUCCESSFUL;
  }
  return DispatchControl(pdc, kPipeCommandResponse, TRUE, buffer, length, transferred);
}

NTSTATUS USBC_WriteFile(DeviceContext* pdc, PVOID buffer, ULONG length, ULONG* transferred) {
  if (pdc == nullptr) {
    DBGPRINT("USBC_WriteFile Null handle!\n");
    return STATUS_UNSUCCESSFUL;
  }
  return DispatchControl(pdc, kPipeCommand, FALSE, buffer, length, transferred);
}

NTSTATUS USBC_GetTS(DeviceContext* pdc, PVOID buffer, ULONG length, ULONG* transferred) {
  if (refusesTransfers(pdc)) return STATUS_UNSUCCESSFUL;
  USBD_STATUS usbdStatus = 0;
  const NTSTATUS status = bulkTransfer(pdc, pdc->UsbPipeHandles[kPipeTransportStream], true, buffer, length,
                                       kUsbRequestTimeoutSeconds, transferred, &usbdStatus);
  if (!NT_SUCCESS(status))
    DBGPRINT("USBC_GetTS - Error %X (USBD status code %X)\n", static_cast<ULONG>(status),
             static_cast<ULONG>(usbdStatus));
  DBGPRINT("USBC_GetTS[%d] : xferLen = %d, default = %d\n", static_cast<int>(pdc->ulActiveFilter),
           static_cast<int>(*transferred), static_cast<int>(length));
  return status;
}

NTSTATUS SendDeviceSetPower(DeviceContext* pdc, DEVICE_POWER_STATE state, BYTE wait) {
  DBGPRINT("enter SendDeviceSetPower\n");
  POWER_STATE powerState;
  powerState.DeviceState = state;
  if (!wait) return PoRequestPowerIrp(pdc->PhysicalDeviceObject, IRP_MN_SET_POWER, powerState, nullptr, nullptr, nullptr);

  PowerRequestWait request;
  KeInitializeEvent(&request.done, NotificationEvent, FALSE);
  request.status = STATUS_SUCCESS;
  NTSTATUS status = PoRequestPowerIrp(pdc->PhysicalDeviceObject, IRP_MN_SET_POWER, powerState,
                                      SendDeviceSetPowerComplete, &request, nullptr);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&request.done, Executive, KernelMode, FALSE, nullptr);
    status = request.status;
  }
  return status;
}

VOID SendDeviceSetPowerComplete(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                                PVOID context, PIO_STATUS_BLOCK ioStatus) {
  DBGPRINT("enter SendDeviceSetPowerComplete\n");
  auto* request = static_cast<PowerRequestWait*>(context);
  request->status = ioStatus->Status;
  KeSetEvent(&request->done, IO_NO_INCREMENT, FALSE);
}

NTSTATUS USB_EnableSelectiveSuspend(DeviceContext* pdc) {
  DBGPRINT("enter USB_EnableSelectiveSuspend\n");
  if (pdc->bSelectiveSuspend) {
    DBGPRINT("pdc->bSelectiveSuspend is TRUE!\n");
    return STATUS_UNSUCCESSFUL;
  }
  pdc->bSelectiveSuspend = 1;
  PIRP irp = IoAllocateIrp(pdc->NextDeviceObject->StackSize, FALSE);
  if (irp == nullptr) {
    // Nothing is armed, so the next switch-on must be able to try again.
    pdc->bSelectiveSuspend = 0;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  DBGPRINT("SelectiveSuspend IRP is allocated!!\n");
  pdc->idleCallbackInfo.IdleCallback = SelectiveSuspendCallback;
  pdc->idleCallbackInfo.IdleContext = pdc;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION;
  next->Parameters.DeviceIoControl.InputBufferLength = sizeof(USB_IDLE_CALLBACK_INFO);
  next->Parameters.DeviceIoControl.Type3InputBuffer = &pdc->idleCallbackInfo;
  InterlockedExchange(&pdc->idleCancelFlag, 0);
  InterlockedExchangePointer(&pdc->idleIrp, irp);
  IoSetCompletionRoutine(irp, SSCompletRoutine, pdc, TRUE, TRUE, TRUE);
  DBGPRINT("USB_EnableSelectiveSuspend:Irp = %p\n", static_cast<void*>(irp));
  const NTSTATUS status = IoCallDriver(pdc->NextDeviceObject, irp);
  if (status != STATUS_PENDING) DBGPRINT("IoCallDriver 0x%X\n", static_cast<ULONG>(status));
  DBGPRINT("quit USB_EnableSelectiveSuspend\n");
  return STATUS_SUCCESS;
}

NTSTATUS USB_DisableSelectiveSuspend(DeviceContext* pdc, BYTE powerUp) {
  DBGPRINT("enter USB_DisableSelectiveSuspend\n");
  NTSTATUS status = STATUS_SUCCESS;
  if (pdc->bSelectiveSuspend) {
    pdc->bSelectiveSuspend = 0;
    pdc->powerReady = 1;
    if (powerUp) {
      status = SendDeviceSetPower(pdc, PowerDeviceD0, FALSE);
      if (status == STATUS_PENDING) status = STATUS_SUCCESS;
    }
  } else {
    DBGPRINT("pdc->bSelectiveSuspend is FALSE!\n");
  }
  CancelSelectiveSuspend(pdc);
  DBGPRINT("quit USB_DisableSelectiveSuspend\n");
  return status;
}

// The idle IRP is shared by its completion routine and this canceller: whoever takes it out of the
// device first owns the cancel; the flag decides which of the two frees it, exactly once.
VOID CancelSelectiveSuspend(DeviceContext* pdc) {
  PIRP irp = InterlockedExchangePointer(&pdc->idleIrp, nullptr);
  if (irp == nullptr) return;
  DBGPRINT("CancelSelectiveSuspend:: IoCancelIrp\n");
  IoCancelIrp(irp);
  if (InterlockedExchange(&pdc->idleCancelFlag, 1) != 0) {
    DBGPRINT("CancelSelectiveSuspend:: IoFreeIrp\n");
    IoFreeIrp(irp);
  }
}

VOID SelectiveSuspendCallback(PVOID context) {
  auto* pdc = static_cast<DeviceContext*>(context);
  DBGPRINT("enter SelectiveSuspendCallback\n");
  for (int slot = 0; slot < pdc->filterCount && slot < kMaxFilterSlots; ++slot) {
    if (pdc->fc[slot].tunerPowered) {
      DBGPRINT("SelectiveSuspendCallback Skip\n");
      return;
    }
  }
  DEVICE_POWER_STATE state = pdc->PowerDownLevel;
  if (state == PowerDeviceUnspecified) {
    DBGPRINT("SelectiveSuspendCallback:: D2-pdc->PowerDownLevel == PowerDeviceUnspecified\n");
    state = PowerDeviceD2;
  } else {
    DBGPRINT(state == PowerDeviceD3 ? "SelectiveSuspendCallback:: PowerDeviceD3\n"
                                    : "SelectiveSuspendCallback:: PowerDeviceD2\n");
  }
  SendDeviceSetPower(pdc, state, TRUE);
}

NTSTATUS SSCompletRoutine(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context) {
  auto* pdc = static_cast<DeviceContext*>(context);
  const NTSTATUS status = irp->IoStatus.Status;
  DBGPRINT("SSCompletRoutine:: SUBMIT_IDLE_NOTIFICATION request completing - %X\n", static_cast<ULONG>(status));
  DBGPRINT("SSCompletRoutine:: Irp = %p\n", static_cast<void*>(irp));
  if (InterlockedExchangePointer(&pdc->idleIrp, nullptr) != nullptr) {
    DBGPRINT("SSCompletRoutine:: IoFreeIrp\n");
    IoFreeIrp(irp);
  } else if (InterlockedExchange(&pdc->idleCancelFlag, 1) != 0) {
    DBGPRINT("SSCompletRoutine:: IoFreeIrp\n");
    IoFreeIrp(irp);
  }
  if (!NT_SUCCESS(status) && status != STATUS_POWER_STATE_INVALID)
    DBGPRINT("SSCompletRoutine:: !NT_SUCCESS(status) && status != STATUS_POWER_STATE_INVALID\n");
  return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID DelayMs(ULONG milliseconds) {
  LARGE_INTEGER interval;
  interval.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10'000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

VOID DelayUs(ULONG microseconds) {
  LARGE_INTEGER interval;
  interval.QuadPart = -static_cast<LONGLONG>(microseconds) * 10;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

NTSTATUS TsDumpFileOpen(PCWSTR path, BYTE read, HANDLE* handle) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE file = nullptr;
  const NTSTATUS status =
      read ? ZwCreateFile(&file, GENERIC_READ, &attributes, &io, nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                          FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0)
           : ZwCreateFile(&file, GENERIC_WRITE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0, FILE_OVERWRITE_IF,
                          FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (NT_SUCCESS(status)) *handle = file;
  return status;
}

VOID TsDumpFileClose(HANDLE handle) { ZwClose(handle); }

NTSTATUS TsDumpFileWrite(HANDLE handle, PVOID buffer, ULONG length, ULONG* written) {
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = ZwWriteFile(handle, nullptr, nullptr, nullptr, &io, buffer, length, nullptr, nullptr);
  if (NT_SUCCESS(status)) *written = static_cast<ULONG>(io.Information);
  return status;
}

VOID DRV_ReadRegisters(DeviceContext* pdc, Endeavour* endeavour) {
  // A harmless read that wakes the bridge's register path before a tuner is initialised.
  BYTE discarded = 0;
  IT9300_readRegister(endeavour, 0, 0x49DB, &discarded);
}
