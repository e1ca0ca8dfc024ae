// Descriptor sets for simulated devices: a device with one configuration and one interface whose
// endpoints are listed in order.
#pragma once

#include <vector>

#include "platform/usb/usb.h"

namespace sim {

struct EndpointSpec {
  UCHAR address;                            // bit 7 set: IN
  UCHAR attributes = USB_ENDPOINT_TYPE_BULK;
  USHORT maxPacketSize = 512;
  UCHAR interval = 0;
};

struct DeviceSpec {
  USHORT vendorId = 0;
  USHORT productId = 0;
  USHORT bcdUSB = 0x0200;
  USHORT bcdDevice = 0x0100;
  UCHAR maxPacketSize0 = 64;
  UCHAR interfaceClass = 0xFF;
  UCHAR interfaceSubClass = 0;
  UCHAR interfaceProtocol = 0;
  UCHAR configurationValue = 1;
  UCHAR maxPower = 250;  // 500 mA
  std::vector<EndpointSpec> endpoints;
};

std::vector<BYTE> buildDeviceDescriptor(const DeviceSpec& spec);
// Configuration, interface and endpoint descriptors, wTotalLength bytes.
std::vector<BYTE> buildConfigurationDescriptor(const DeviceSpec& spec);

}  // namespace sim
