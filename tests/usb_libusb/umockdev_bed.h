// A umockdev test bed for the real-device backend: simulated boards show as USB devices that the
// real libusb of a child process lists, opens and drives. Each device gets a sysfs record (its
// descriptors, bus number, address and port) and a device node under /dev/bus/usb whose usbdevfs
// requests an ioctl handler answers from the board's device model: capabilities, claim and release,
// configuration and interface, submit / reap / discard of control, bulk and interrupt URBs, control,
// clear halt and reset.
//
// A device may misbehave on purpose (Fault), from its plug or switched on while it runs:
//   stall    every URB and control request ends with EPIPE (a clear halt is taken, and stalls on);
//   garbage  IN transfers and control reads complete with a fixed pseudo-random pattern of the
//            length asked for, not the board's answer; OUT data is taken and dropped;
//   silence  nothing completes: a URB stays in flight until it is discarded, and a synchronous
//            control request (USBDEVFS_CONTROL) answers ETIMEDOUT once its own timeout has passed
//            (waited for on the bed's thread without blocking it; a timeout of 0 waits until the
//            device leaves);
//   short    (setFaultFrom only) IN transfers come back 2 bytes short of the board's answer;
//   long     (setFaultFrom only) IN transfers end with the overflow error (more data than asked);
//   vanish   the device serves `vanishAfterUrbs` more bulk or interrupt URBs (its driver's
//            traffic: control requests, such as the host's read of the serial number, do not
//            count), then unplugs itself: what is in flight ends with ENODEV and the "remove"
//            uevent goes out.
// URBs the board was serving when a fault is switched on end as the fault says when the board
// completes them.
//
// The process that holds the bed runs under umockdev-wrapper (so its uevents reach the child's
// libusb hot-plug); the bed answers on umockdev's own worker thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/backend.h"

namespace usbbed {

enum class Fault { kNone, kStall, kGarbage, kSilence, kVanish, kShort, kLong };

class Testbed {
 public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // Plugs `device` in at bus 1, port `port`, address `address`: adds its records and node, and
  // sends the "add" uevent. Returns the sysfs path.
  std::string plug(usb::UsbDeviceBackend& device, int port, int address, Fault fault = Fault::kNone,
                   long vanishAfterUrbs = 0);
  // Plugs `device` as plug() does, showing `serial` (1 to 126 characters) as its serial number: its
  // device descriptor names a string the bed answers with it; the rest is the device's own.
  std::string plugWithSerial(usb::UsbDeviceBackend& device, int port, int address, const std::string& serial);
  // Switches the device at `sysfsPath` to misbehave from now on (kNone: to answer from its board
  // again); for kVanish, after `vanishAfterUrbs` more bulk or interrupt URBs.
  void setFault(const std::string& sysfsPath, Fault fault, long vanishAfterUrbs = 0);
  // Takes the device node of the device at `sysfsPath` away and leaves its records, as a device that
  // left between its listing and its opening shows.
  void removeNode(const std::string& sysfsPath);
  // Takes every permission from the device node of the device at `sysfsPath`, as a node without
  // the udev rule shows to a desktop user: opening it fails with EACCES for a process that has no
  // right to override file permissions (a child that runs as root gives that right up with
  // usbkit::obeyFilePermissions).
  void refuseOpen(const std::string& sysfsPath);
  // Switches the device at `sysfsPath` to misbehave later and on one endpoint: its bulk and
  // interrupt URBs (on `endpoint`, or on any when it is -1) are served by the board for
  // `afterUrbs` more, then each meets `fault` (kStall, kGarbage, kSilence as above; kShort: an IN
  // transfer completes with the board's answer less its last 2 bytes; kLong: with the overflow
  // error of a device that sent more than was asked for). Control requests are not touched. A
  // switch for one endpoint stands beside those of the others; one for any endpoint replaces them
  // all, and kNone switches back to the board's answers.
  void setFaultFrom(const std::string& sysfsPath, Fault fault, long afterUrbs, int endpoint = -1);
  // Whether the device at `sysfsPath` has unplugged itself (kVanish).
  bool vanished(const std::string& sysfsPath) const;
  // Pulls the device at `sysfsPath` out: its pending URBs end with ENODEV for the child to reap,
  // new requests fail with ENODEV, and the "remove" uevent goes out.
  void unplug(const std::string& sysfsPath);
  // usbdevfs requests served (all devices), for tests that look at what reached the device: all of
  // them, or those of one request code (USBDEVFS_CLEAR_HALT, USBDEVFS_RESET, ...).
  long requestsServed() const;
  long requestsServed(unsigned long request) const;
  // The halts the devices' drivers cleared (USBDEVFS_CLEAR_HALT) on `endpoint`: a pipe's stalls
  // that a driver met.
  long haltsCleared(int endpoint) const;

 private:
  struct Device;
  struct Impl;
  void remove(const std::string& sysfsPath);
  // The device node of the device plugged last at `sysfsPath`, in the bed's root folder; empty
  // when none is plugged there. Under the bed's lock.
  std::string nodePath(const std::string& sysfsPath);
  // The faces plugWithSerial shows for its devices; they outlive the bed that serves them.
  std::vector<std::unique_ptr<usb::UsbDeviceBackend>> faces_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace usbbed
