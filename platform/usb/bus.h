// The USB bus's physical device object for one device: it receives the client driver's internal
// device-control IRPs (submit URB, idle notification), power and PnP IRPs, and serves them from a
// UsbDeviceBackend.
//
// Synchronous requests (descriptors, select configuration, control requests, pipe reset and abort)
// complete before IoCallDriver returns; bulk and interrupt transfers pend until the backend
// completes them, the driver cancels them, the pipe is aborted or the device is unplugged.
// Completion routines run at DISPATCH_LEVEL. The remove request ends what is pending as an unplug
// does and completes once no completion and no idle callback runs in the driver any more: the
// function driver may free its device after it.
#pragma once

#include <memory>

#include "platform/kernel/irp.h"
#include "platform/usb/backend.h"
#include "platform/usb/urb.h"

namespace usb {

class UsbBusCore;

class UsbBusDevice {
 public:
  explicit UsbBusDevice(UsbDeviceBackend& backend);
  // Pending requests are completed with the device-gone status first; returns once no completion
  // of a transfer and no idle callback runs in the driver any more (the driver may be unloaded
  // after).
  ~UsbBusDevice();
  UsbBusDevice(const UsbBusDevice&) = delete;
  UsbBusDevice& operator=(const UsbBusDevice&) = delete;

  // The PDO a function driver attaches to.
  PDEVICE_OBJECT physicalDeviceObject() const;

  // Surprise removal (the same as the backend's unplugFromHost).
  void unplug();
  bool present() const;
  DEVICE_POWER_STATE powerState() const;
  int pendingTransfers() const;

  // Idle notification: with automatic callbacks (the default) the bus calls the driver's idle
  // callback on a thread of its own as soon as the notification is armed. Otherwise a test calls
  // fireIdleCallback. resumeFromIdle completes the armed notification with success, as the bus does
  // when the device wakes. While the callback runs the notification does not complete (cancelled,
  // woken or gone): it completes when the callback returns, so the driver's completion routine may
  // free what the callback uses.
  void setAutomaticIdleCallback(bool on);
  bool idleNotificationPending() const;
  bool fireIdleCallback();
  bool resumeFromIdle();

 private:
  std::shared_ptr<UsbBusCore> core_;
};

// The backend behind a bus device object (a UsbBusDevice's PDO); null for any other device object.
UsbDeviceBackend* busBackendOf(PDEVICE_OBJECT pdo);

}  // namespace usb
