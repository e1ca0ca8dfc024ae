// USB descriptors (byte layout of the USB 2.0 standard, little-endian, packed), the USBD
// status codes with the platform's values, and the pipe types.
#pragma once

#include "platform/kernel/ntdef.h"

using USBD_STATUS = LONG;
using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

// Takes the code as unsigned so that values with the top bit set can be written in hex; in the
// signed LONG they turn negative.
constexpr USBD_STATUS usbdStatus(std::uint32_t v) { return static_cast<USBD_STATUS>(v); }
// The top two bits give the class of a status: 0 success, 1 pending, 2 and 3 error. The unsigned
// cast must come before the shift, since a negative value would drag its sign along: 0xC0000004 >>
// 30 is 3 here, but -1 when signed.
constexpr bool USBD_SUCCESS(USBD_STATUS s) { return static_cast<std::uint32_t>(s) >> 30 == 0; }
constexpr bool USBD_PENDING(USBD_STATUS s) { return static_cast<std::uint32_t>(s) >> 30 == 1; }
// Both error classes count: 0x80000300 gives 2, 0xC0000004 gives 3. A pending status is neither
// success nor error, so !USBD_SUCCESS is not the same test.
constexpr bool USBD_ERROR(USBD_STATUS s) { return static_cast<std::uint32_t>(s) >> 30 >= 2; }

inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
inline constexpr USBD_STATUS USBD_STATUS_PENDING = usbdStatus(0x40000000);
inline constexpr USBD_STATUS USBD_STATUS_CRC = usbdStatus(0xC0000001);
inline constexpr USBD_STATUS USBD_STATUS_BTSTUFF = usbdStatus(0xC0000002);
inline constexpr USBD_STATUS USBD_STATUS_DATA_TOGGLE_MISMATCH = usbdStatus(0xC0000003);
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = usbdStatus(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = usbdStatus(0xC0000005);
inline constexpr USBD_STATUS USBD_STATUS_PID_CHECK_FAILURE = usbdStatus(0xC0000006);
inline constexpr USBD_STATUS USBD_STATUS_UNEXPECTED_PID = usbdStatus(0xC0000007);
inline constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = usbdStatus(0xC0000008);
inline constexpr USBD_STATUS USBD_STATUS_DATA_UNDERRUN = usbdStatus(0xC0000009);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_OVERRUN = usbdStatus(0xC000000C);
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_UNDERRUN = usbdStatus(0xC000000D);
inline constexpr USBD_STATUS USBD_STATUS_NOT_ACCESSED = usbdStatus(0xC000000F);
inline constexpr USBD_STATUS USBD_STATUS_FIFO = usbdStatus(0xC0000010);
inline constexpr USBD_STATUS USBD_STATUS_XACT_ERROR = usbdStatus(0xC0000011);
inline constexpr USBD_STATUS USBD_STATUS_BABBLE_DETECTED = usbdStatus(0xC0000012);
inline constexpr USBD_STATUS USBD_STATUS_DATA_BUFFER_ERROR = usbdStatus(0xC0000013);
inline constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = usbdStatus(0xC0000030);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = usbdStatus(0x80000200);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = usbdStatus(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_ERROR_BUSY = usbdStatus(0x80000400);
inline constexpr USBD_STATUS USBD_STATUS_REQUEST_FAILED = usbdStatus(0x80000500);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = usbdStatus(0x80000600);
inline constexpr USBD_STATUS USBD_STATUS_NO_BANDWIDTH = usbdStatus(0x80000700);
inline constexpr USBD_STATUS USBD_STATUS_INTERNAL_HC_ERROR = usbdStatus(0x80000800);
inline constexpr USBD_STATUS USBD_STATUS_ERROR_SHORT_TRANSFER = usbdStatus(0x80000900);
inline constexpr USBD_STATUS USBD_STATUS_BAD_START_FRAME = usbdStatus(0xC0000A00);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = usbdStatus(0xC0010000);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = usbdStatus(0xC0007000);

inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
inline constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;

inline constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
// Bit 7 gives the direction as the host sees it: 0x81 is endpoint 1 towards the host, 0x02 is
// endpoint 2 towards the device.
constexpr bool USB_ENDPOINT_DIRECTION_IN(UCHAR address) { return address & USB_ENDPOINT_DIRECTION_MASK; }
constexpr bool USB_ENDPOINT_DIRECTION_OUT(UCHAR address) { return !(address & USB_ENDPOINT_DIRECTION_MASK); }
// For bmAttributes of an endpoint descriptor. Mask before comparing, since isochronous endpoints
// use higher bits too: 0x05 & 0x03 is 1, isochronous.
inline constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
inline constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0x00;
inline constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
inline constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 0x02;
inline constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 0x03;

// The values follow the order of the USB_ENDPOINT_TYPE_ constants, so masked attribute bits and
// pipe type are the same number; reordering breaks that.
enum USBD_PIPE_TYPE { UsbdPipeTypeControl = 0, UsbdPipeTypeIsochronous, UsbdPipeTypeBulk, UsbdPipeTypeInterrupt };

#pragma pack(push, 1)
struct USB_COMMON_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
};

struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};

struct USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Bytes of the whole block, including the interface and endpoint descriptors behind this one;
  // USBD_ParseConfigurationDescriptorEx takes it as the end of its walk.
  USHORT wTotalLength;
  UCHAR bNumInterfaces;
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  UCHAR MaxPower;
};

struct USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  // Alternate settings of an interface have separate descriptors with the same bInterfaceNumber,
  // so it takes both numbers to identify one.
  UCHAR bAlternateSetting;
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
};

struct USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  // Not a plain size at high speed: bits 0-10 hold the bytes, bits 11-12 the extra transactions
  // per microframe.
  USHORT wMaxPacketSize;
  UCHAR bInterval;
};

struct USB_STRING_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Stands for a text of variable length without a terminator, so take its size from bLength, not
  // sizeof: a bLength of 10 means (10 - 2) / 2 = 4 UTF-16 units.
  WCHAR bString[1];
};
#pragma pack(pop)

// These stop the build if the packing is lost: without it the endpoint descriptor would be padded
// from 7 to 8 bytes and no longer match the device's data.
static_assert(sizeof(USB_COMMON_DESCRIPTOR) == 2);
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

using PUSB_COMMON_DESCRIPTOR = USB_COMMON_DESCRIPTOR*;
using PUSB_DEVICE_DESCRIPTOR = USB_DEVICE_DESCRIPTOR*;
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;
using PUSB_ENDPOINT_DESCRIPTOR = USB_ENDPOINT_DESCRIPTOR*;
