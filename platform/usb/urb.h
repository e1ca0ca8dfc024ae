// USB request blocks: the request a client driver sends to the bus through
// IOCTL_INTERNAL_USB_SUBMIT_URB (argument 1 of the stack location), the URB functions and transfer
// flags, and the builder macros.
#pragma once

#include "platform/kernel/irp.h"
#include "platform/usb/usb.h"

// The function code in the header tells the bus which member of URB to read: 0x0009, for example,
// goes with UrbBulkOrInterruptTransfer.
inline constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
inline constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_CONTROL_TRANSFER = 0x0008;
inline constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
inline constexpr USHORT URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
inline constexpr USHORT URB_FUNCTION_VENDOR_ENDPOINT = 0x0019;
inline constexpr USHORT URB_FUNCTION_CLASS_DEVICE = 0x001A;
inline constexpr USHORT URB_FUNCTION_CLASS_INTERFACE = 0x001B;
inline constexpr USHORT URB_FUNCTION_CLASS_ENDPOINT = 0x001C;
inline constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;
// The same value as the name above, so a switch cannot have a case for both.
inline constexpr USHORT URB_FUNCTION_RESET_PIPE = 0x001E;
inline constexpr USHORT URB_FUNCTION_CLASS_OTHER = 0x001F;
inline constexpr USHORT URB_FUNCTION_VENDOR_OTHER = 0x0020;
// This and the next split the work of 0x001E: one resets the host's side of the pipe, the other
// clears the halt on the device.
inline constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE = 0x0030;
inline constexpr USHORT URB_FUNCTION_SYNC_CLEAR_STALL = 0x0031;

// Direction is bit 0 of the transfer flags. OUT is zero and cannot be tested with &; check that
// the IN bit is clear instead. A read that may end short has flags 1 | 2 = 3.
inline constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0;
inline constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 1;
inline constexpr ULONG USBD_SHORT_TRANSFER_OK = 2;
inline constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 4;
inline constexpr ULONG USBD_DEFAULT_PIPE_TRANSFER = 8;

inline constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 0xFFFFFFFF;

struct USBD_PIPE_INFORMATION {
  USHORT MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  // Later pipe and transfer requests name the pipe by this handle, not by its endpoint address.
  USBD_PIPE_HANDLE PipeHandle;
  ULONG MaximumTransferSize;
  ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;

// A record of variable size: more pipes than one run on past the declared array, so sizeof and
// plain assignment cover only the first.
struct USBD_INTERFACE_INFORMATION {
  USHORT Length;
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  USBD_INTERFACE_HANDLE InterfaceHandle;
  ULONG NumberOfPipes;
  // Must stay the last field, as further pipes follow it in memory.
  USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;

// Size of an interface record with `pipes` pipes.
constexpr SIZE_T GET_USBD_INTERFACE_SIZE(ULONG pipes) {
  // The struct already contains one pipe, so three pipes add two more. Zero and one give the same
  // size; without the test, 0 - 1 would wrap round to a huge unsigned count.
  return sizeof(USBD_INTERFACE_INFORMATION) + (pipes > 0 ? pipes - 1 : 0) * sizeof(USBD_PIPE_INFORMATION);
}

// Starts each request struct below, so the function and status can be read through UrbHeader
// before the kind of request is known.
struct _URB_HEADER {
  USHORT Length;
  USHORT Function;
  USBD_STATUS Status;
  PVOID UsbdDeviceHandle;
  ULONG UsbdFlags;
};

// Takes up the room of eight pointers, which keeps the fields after it at their expected offsets.
struct _URB_HCD_AREA {
  PVOID Reserved8[8];
};

struct _URB_SELECT_CONFIGURATION {
  _URB_HEADER Hdr;
  PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // null: unconfigure
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  // With several interfaces the next record starts right after the pipes of this one, so the
  // request needs more memory than sizeof gives: the size of this struct, less one
  // USBD_INTERFACE_INFORMATION, plus the size of each record.
  USBD_INTERFACE_INFORMATION Interface;  // one per interface, each GET_USBD_INTERFACE_SIZE long
};

// Has no buffer: requests such as abort and reset act on the pipe as a whole.
struct _URB_PIPE_REQUEST {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG Reserved;
};

// The two reserved fields at the front stand where the other transfer requests keep their pipe
// handle and flags, so the buffer fields come in the same order in each. Keep them when changing
// the layout.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved0;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PVOID TransferBufferMDL;
  union URB* UrbLink;
  _URB_HCD_AREA hca;
  USHORT Reserved1;
  UCHAR Index;
  UCHAR DescriptorType;
  USHORT LanguageId;
  USHORT Reserved2;
};

// Has no request-type field of its own: the function code says whether the request is class or
// vendor and whom it addresses, and the transfer flags give the direction.
struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PVOID TransferBufferMDL;
  union URB* UrbLink;
  _URB_HCD_AREA hca;
  UCHAR RequestTypeReservedBits;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Reserved1;
};

struct _URB_CONTROL_TRANSFER {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PVOID TransferBufferMDL;
  union URB* UrbLink;
  _URB_HCD_AREA hca;
  // The raw setup packet as USB defines it: request type, request, then value, index and length as
  // 16-bit fields, low byte first.
  UCHAR SetupPacket[8];
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;  // in: requested; out: transferred
  PVOID TransferBuffer;
  PVOID TransferBufferMDL;
  union URB* UrbLink;
  _URB_HCD_AREA hca;
};

// Its size fits a select-configuration request with one interface of one pipe; larger ones need
// their own allocation.
union URB {
  _URB_HEADER UrbHeader;
  _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
  _URB_PIPE_REQUEST UrbPipeRequest;
  _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
  _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
  _URB_CONTROL_TRANSFER UrbControlTransfer;
  _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
};
using PURB = URB*;

// Expands to the field itself, so it can be assigned to as well as read.
#define URB_STATUS(urb) ((urb)->UrbHeader.Status)

inline void UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptorType, UCHAR index,
                                         USHORT languageId, PVOID transferBuffer, PVOID transferBufferMdl,
                                         ULONG transferBufferLength, PURB link) {
  // `length` is the size of the request struct, while transferBufferLength is that of the data.
  // Fields not named here, the status among them, keep what the memory held, so clear the request
  // first if that matters.
  auto& r = urb->UrbControlDescriptorRequest;
  r.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  r.Hdr.Length = length;
  r.TransferBufferLength = transferBufferLength;
  r.TransferBufferMDL = transferBufferMdl;
  r.TransferBuffer = transferBuffer;
  r.DescriptorType = descriptorType;
  r.Index = index;
  r.LanguageId = languageId;
  r.UrbLink = link;
}

inline void UsbBuildInterruptOrBulkTransferRequest(PURB urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                                   PVOID transferBuffer, PVOID transferBufferMdl,
                                                   ULONG transferBufferLength, ULONG transferFlags, PURB link) {
  // One function code serves both kinds, as the pipe handle already settles which it is. The
  // direction must be in transferFlags.
  auto& r = urb->UrbBulkOrInterruptTransfer;
  r.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  r.Hdr.Length = length;
  r.PipeHandle = pipeHandle;
  r.TransferBufferLength = transferBufferLength;
  r.TransferBufferMDL = transferBufferMdl;
  r.TransferBuffer = transferBuffer;
  r.TransferFlags = transferFlags;
  r.UrbLink = link;
}

inline void UsbBuildVendorRequest(PURB urb, USHORT function, USHORT length, ULONG transferFlags,
                                  UCHAR reservedBits, UCHAR request, USHORT value, USHORT index,
                                  PVOID transferBuffer, PVOID transferBufferMdl, ULONG transferBufferLength,
                                  PURB link) {
  // The function comes from the caller, so this builds class requests too, for example with
  // URB_FUNCTION_CLASS_INTERFACE.
  auto& r = urb->UrbControlVendorClassRequest;
  r.Hdr.Function = function;
  r.Hdr.Length = length;
  r.TransferFlags = transferFlags;
  r.RequestTypeReservedBits = reservedBits;
  r.Request = request;
  r.Value = value;
  r.Index = index;
  r.TransferBuffer = transferBuffer;
  r.TransferBufferMDL = transferBufferMdl;
  r.TransferBufferLength = transferBufferLength;
  r.UrbLink = link;
}

inline void UsbBuildSelectConfigurationRequest(PURB urb, USHORT length,
                                               PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor) {
  // Sets up only the header and descriptor. The caller fills in the interface records, and
  // `length` must cover them all.
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb->UrbHeader.Length = length;
  urb->UrbSelectConfiguration.ConfigurationDescriptor = configurationDescriptor;
}

// ---- internal device-control codes of the USB bus

constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
  // Device type sits from bit 16, access in bits 14 and 15, function in bits 2 to 13 and method in
  // the lowest two. Function 9 on a USB device: 0x220000 | 0 | 0x24 | 3 = 0x220027.
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
inline constexpr ULONG FILE_DEVICE_USB = 0x22;
// The I/O manager neither copies nor maps buffers for this method, which suits requests that pass
// a bare pointer between drivers.
inline constexpr ULONG METHOD_NEITHER = 3;
inline constexpr ULONG FILE_ANY_ACCESS = 0;
inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_RESET_PORT = CTL_CODE(FILE_DEVICE_USB, 1, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_GET_PORT_STATUS =
    CTL_CODE(FILE_DEVICE_USB, 4, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION =
    CTL_CODE(FILE_DEVICE_USB, 9, METHOD_NEITHER, FILE_ANY_ACCESS);
// Pins the numbers that drivers rely on, so a mistake in CTL_CODE or its inputs stops the build.
static_assert(IOCTL_INTERNAL_USB_SUBMIT_URB == 0x220003);
static_assert(IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION == 0x220027);

// Separate bits: a port that is both connected and enabled reads 3.
inline constexpr ULONG USBD_PORT_ENABLED = 0x00000001;
inline constexpr ULONG USBD_PORT_CONNECTED = 0x00000002;

// The idle notification: the bus calls IdleCallback(IdleContext) at PASSIVE_LEVEL when it is ready
// to suspend the device; the request stays pending until the device wakes or it is cancelled.
using USB_IDLE_CALLBACK = VOID (*)(PVOID context);
struct USB_IDLE_CALLBACK_INFO {
  USB_IDLE_CALLBACK IdleCallback;
  // Handed to the callback later, so what it points to must live as long as the request is
  // pending.
  PVOID IdleContext;
};
using PUSB_IDLE_CALLBACK_INFO = USB_IDLE_CALLBACK_INFO*;
