// The client-side helpers of the USB bus interface: configuration descriptor parsing and building
// the select-configuration request.
#pragma once

#include "platform/usb/urb.h"

struct USBD_INTERFACE_LIST_ENTRY {
  PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
  PUSBD_INTERFACE_INFORMATION Interface;
};
using PUSBD_INTERFACE_LIST_ENTRY = USBD_INTERFACE_LIST_ENTRY*;

// Finds, from `startPosition` on, the first interface descriptor of the configuration that matches
// every criterion that is not -1. Walks only within wTotalLength and stops at a malformed
// descriptor (zero or overlong length). Returns null when none matches.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol);

// Builds a select-configuration URB (pool memory, freed with ExFreePool) for the interfaces of the
// list, which ends with an entry whose InterfaceDescriptor is null; fills each entry's Interface
// with its record inside the URB. Null when the pool is exhausted.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList);
