// A umockdev test bed for the real-device backend: simulated boards show as USB devices that the
// real libusb of a child process lists, opens and drives. Each device gets a sysfs record (its
// descriptors, bus number, address and port) and a device node under /dev/bus/usb whose usbdevfs
// requests an ioctl handler answers from the board's device model: capabilities, claim and release,
// configuration and interface, submit / reap / discard of control, bulk and interrupt URBs, control,
// clear halt and reset.
//
// The process that holds the bed runs under umockdev-wrapper (so its uevents reach the child's
// libusb hot-plug); the bed answers on umockdev's own worker thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/usb/backend.h"

namespace usbbed {

class Testbed {
 public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // Plugs `device` in at bus 1, port `port`, address `address`: adds its records and node, and
  // sends the "add" uevent. Returns the sysfs path.
  std::string plug(usb::UsbDeviceBackend& device, int port, int address);
  // Pulls the device at `sysfsPath` out: its pending URBs end with ENODEV for the child to reap,
  // new requests fail with ENODEV, and the "remove" uevent goes out.
  void unplug(const std::string& sysfsPath);
  // usbdevfs requests served (all devices), for tests that look at what reached the device: all of
  // them, or those of one request code (USBDEVFS_CLEAR_HALT, USBDEVFS_RESET, ...).
  long requestsServed() const;
  long requestsServed(unsigned long request) const;

 private:
  struct Device;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace usbbed
