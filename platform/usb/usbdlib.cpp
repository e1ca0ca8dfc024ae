/*
 * Searches the descriptors of a USB configuration and lays out the request that selects one. A
 * client first finds the interfaces it wants with the parser, puts the results into a list ended
 * by a null descriptor, and passes that list to the request builder. The builder walks the list
 * twice, once to add up the size and once to fill in one record per interface.
 */
#include "platform/usb/usbdlib.h"

#include <cstring>

#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kUrbTag = makePoolTag("USBD");

}  // namespace

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol) {
  if (!configurationDescriptor) return nullptr;
  auto* base = reinterpret_cast<BYTE*>(configurationDescriptor);
  BYTE* end = base + configurationDescriptor->wTotalLength;
  BYTE* p = startPosition ? static_cast<BYTE*>(startPosition) : base;
  if (p < base || p >= end) return nullptr;
  // -1 is the wildcard. The other values are compared as whole LONGs, so anything outside 0 to 255
  // matches nothing.
  auto matches = [](LONG want, UCHAR have) { return want == -1 || want == have; };
  while (end - p >= 2) {
    const UCHAR length = p[0];
    // A length below 2 could stall the walk, and one beyond the end would lead out of the block.
    if (length < 2 || length > end - p) return nullptr;
    if (p[1] == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
      auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(p);
      if (matches(interfaceNumber, d->bInterfaceNumber) && matches(alternateSetting, d->bAlternateSetting) &&
          matches(interfaceClass, d->bInterfaceClass) && matches(interfaceSubClass, d->bInterfaceSubClass) &&
          matches(interfaceProtocol, d->bInterfaceProtocol))
        return d;
    }
    p += length;
  }
  return nullptr;
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList) {
  SIZE_T size = sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
  for (auto* e = interfaceList; e->InterfaceDescriptor; ++e) size += GET_USBD_INTERFACE_SIZE(e->InterfaceDescriptor->bNumEndpoints);
  // For an empty list the sum lacks the one record built into the struct, so the full struct is
  // the minimum.
  if (size < sizeof(_URB_SELECT_CONFIGURATION)) size = sizeof(_URB_SELECT_CONFIGURATION);
  // The request's length is passed on as a USHORT, which a larger size would truncate.
  if (size > 0xFFFF) return nullptr;
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kUrbTag));
  if (!urb) return nullptr;
  std::memset(urb, 0, size);
  auto* info = &urb->UrbSelectConfiguration.Interface;
  for (auto* e = interfaceList; e->InterfaceDescriptor; ++e) {
    const PUSB_INTERFACE_DESCRIPTOR d = e->InterfaceDescriptor;
    info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(d->bNumEndpoints));
    info->InterfaceNumber = d->bInterfaceNumber;
    info->AlternateSetting = d->bAlternateSetting;
    info->NumberOfPipes = d->bNumEndpoints;
    for (ULONG i = 0; i < info->NumberOfPipes; ++i)
      (info->Pipes + i)->MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    e->Interface = info;
    info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<BYTE*>(info) + info->Length);
  }
  UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), configurationDescriptor);
  return urb;
}
