// A device context wired to the simulated bridge through the USB bus stand-in, on a virtual clock
// that moves by itself whenever every thread waits: a 5-second command time-out passes at once.
#pragma once

#include <memory>

#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/thread.h"
#include "platform/usb/bus.h"
#include "platform/win32/clock.h"
#include "sim/bridge/bridge_model.h"
#include "sim/bridge/bridge_usb_device.h"

namespace it9300_test {

// A device context on `bus` as the driver core sets one up: one bridge over USB at chip 0's
// address, a 5-second command time-out.
inline void wireDeviceContext(DeviceContext& pdc, usb::UsbBusDevice& bus) {
  pdc.NextDeviceObject = bus.physicalDeviceObject();
  pdc.PhysicalDeviceObject = bus.physicalDeviceObject();
  Endeavour& e = pdc.endeavour;
  e.userData = &pdc;
  e.busType = IT9300_BUS_USB;
  e.maxCommandLength = IT9300_MAX_COMMAND_LENGTH;
  e.chipCount = 1;
  e.gator[0].existed = 1;
  e.gator[0].i2cAddress = IT9300_CHIP0_I2C_ADDRESS;
  pdc.commandTimeout = 5;
}

class BridgeBench {
 public:
  explicit BridgeBench(sim::BridgeModel::Config model = {}, sim::BridgeUsbDevice::Config usb = {},
                       bool start = true)
      : model_(model), device_(model_, usb), bus_(device_), pdc_(std::make_unique<DeviceContext>()) {
    clock_.setAutoAdvance(true);
    wireDeviceContext(*pdc_, bus_);
    if (start) startStatus_ = USBC_StartDevice(pdc_.get());
  }
  ~BridgeBench() { kernel::waitForKernelThreads(); }

  DeviceContext* pdc() { return pdc_.get(); }
  Endeavour* endeavour() { return &pdc_->endeavour; }
  sim::BridgeModel& model() { return model_; }
  sim::BridgeUsbDevice& device() { return device_; }
  usb::UsbBusDevice& bus() { return bus_; }
  win32::VirtualClock& clock() { return clock_; }
  NTSTATUS startStatus() const { return startStatus_; }
  // Milliseconds of clock time since the bench was made.
  std::int64_t nowMs() { return clock_.monotonic() / win32::kTicksPerMs; }

 private:
  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  sim::BridgeModel model_;
  sim::BridgeUsbDevice device_;
  usb::UsbBusDevice bus_;
  std::unique_ptr<DeviceContext> pdc_;
  NTSTATUS startStatus_ = STATUS_UNSUCCESSFUL;
};

}  // namespace it9300_test
