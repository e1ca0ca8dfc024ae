/*
 * Builds the raw bytes a simulated device reports as its descriptors. Both builders fill the
 * platform's USB structures from a DeviceSpec and copy them into a byte vector through append. The
 * records are zeroed first, so fields left unset, such as the string indexes, read 0.
 */
#include "sim/usb/descriptors.h"

#include <cstring>

namespace sim {
namespace {

template <typename T>
void append(std::vector<BYTE>& out, const T& record) {
  // The offset is taken before the resize, which may move the buffer. memcpy places the record at
  // whatever alignment the offset has, so T must be a plain, packed structure.
  const std::size_t at = out.size();
  out.resize(at + sizeof record);
  std::memcpy(out.data() + at, &record, sizeof record);
}

}  // namespace

std::vector<BYTE> buildDeviceDescriptor(const DeviceSpec& spec) {
  USB_DEVICE_DESCRIPTOR d{};
  d.bLength = sizeof d;
  d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
  d.bcdUSB = spec.bcdUSB;
  d.bMaxPacketSize0 = spec.maxPacketSize0;
  d.idVendor = spec.vendorId;
  d.idProduct = spec.productId;
  d.bcdDevice = spec.bcdDevice;
  d.bNumConfigurations = 1;
  std::vector<BYTE> out;
  append(out, d);
  return out;
}

std::vector<BYTE> buildConfigurationDescriptor(const DeviceSpec& spec) {
  USB_CONFIGURATION_DESCRIPTOR c{};
  c.bLength = sizeof c;
  c.bDescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
  // The total covers the whole set, not just this record: with two endpoints 9 + 9 + 2 * 7 = 32
  // bytes.
  c.wTotalLength = static_cast<USHORT>(sizeof(USB_CONFIGURATION_DESCRIPTOR) + sizeof(USB_INTERFACE_DESCRIPTOR) +
                                       spec.endpoints.size() * sizeof(USB_ENDPOINT_DESCRIPTOR));
  c.bNumInterfaces = 1;
  c.bConfigurationValue = spec.configurationValue;
  // Bit 7 is reserved and must be set; with the self-powered and remote-wakeup bits clear, the
  // device counts as bus powered.
  c.bmAttributes = 0x80;
  c.MaxPower = spec.maxPower;
  USB_INTERFACE_DESCRIPTOR i{};
  i.bLength = sizeof i;
  i.bDescriptorType = USB_INTERFACE_DESCRIPTOR_TYPE;
  i.bNumEndpoints = static_cast<UCHAR>(spec.endpoints.size());
  i.bInterfaceClass = spec.interfaceClass;
  i.bInterfaceSubClass = spec.interfaceSubClass;
  i.bInterfaceProtocol = spec.interfaceProtocol;
  std::vector<BYTE> out;
  append(out, c);
  append(out, i);
  for (const EndpointSpec& e : spec.endpoints) {
    USB_ENDPOINT_DESCRIPTOR d{};
    d.bLength = sizeof d;
    d.bDescriptorType = USB_ENDPOINT_DESCRIPTOR_TYPE;
    d.bEndpointAddress = e.address;
    d.bmAttributes = e.attributes;
    d.wMaxPacketSize = e.maxPacketSize;
    d.bInterval = e.interval;
    append(out, d);
  }
  return out;
}

}  // namespace sim
