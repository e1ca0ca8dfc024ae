#include "platform/devices/real_devices.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>

#include "platform/usb/libusb_backend.h"

namespace devices {

namespace {

std::string ids(const usb::LibusbDeviceInfo& info) {
  char b[16];
  std::snprintf(b, sizeof b, "%04x:%04x", info.vendorId, info.productId);
  return b;
}

// A real device as the host's boards are held: its USB face is libusb; pulling the plug is the
// device gone; it has no simulated bridge.
class RealBoard final : public sim::PluggedBoard {
 public:
  explicit RealBoard(std::unique_ptr<usb::LibusbDevice> device) : device_(std::move(device)) {}
  usb::UsbDeviceBackend& device() override { return *device_; }
  sim::BridgeModel* bridge() override { return nullptr; }
  void pullPlug() override { device_->gone(); }
  void detach() override {}

 private:
  std::unique_ptr<usb::LibusbDevice> device_;
};

}  // namespace

std::unique_ptr<RealDevices> RealDevices::start(Choice choice, Hooks hooks) {
  if (!choice.all && choice.named.empty()) return nullptr;
  std::unique_ptr<RealDevices> r(new RealDevices);
  r->choice_ = std::move(choice);
  r->hooks_ = std::move(hooks);
  std::string error;
  RealDevices* self = r.get();
  // Devices plugged later arrive on libusb's hot-plug thread, under the devices lock.
  usb::LibusbHost::Events events;
  events.arrived = [self](libusb_device* d) { self->hooks_.locked([&] { self->arrive(d); }); };
  events.left = [self](libusb_device* d) { self->hooks_.locked([&] { self->leave(d); }); };
  r->host_ = usb::LibusbHost::start(std::move(events), &error);
  if (!r->host_) {
    if (!r->choice_.named.empty())
      r->hooks_.say(error + "; the USB devices the settings name are left out. Check that USB is available here.");
    return nullptr;
  }
  // The devices present now arrive here, with the devices lock the caller holds: their starts are
  // queued, and the first enumeration waits for them.
  for (libusb_device* d : r->host_->presentDevices()) {
    r->arrive(d);
    libusb_unref_device(d);
  }
  return r;
}

void RealDevices::stopWatching() { host_->stopWatching(); }

RealDevices::~RealDevices() {
  for (auto& [device, instance] : plugged_) libusb_unref_device(static_cast<libusb_device*>(device));
  for (auto& [device, instance] : returning_) libusb_unref_device(static_cast<libusb_device*>(device));
  host_.reset();
}

bool RealDevices::chosen(const usb::LibusbDeviceInfo& info) const {
  if (choice_.all) return true;
  return std::any_of(choice_.named.begin(), choice_.named.end(), [&](const RealDeviceLine& line) {
    return line.serial.empty() ? line.busPath == info.busPath : line.serial == info.serial;
  });
}

std::string RealDevices::instanceOf(const usb::LibusbDeviceInfo& info) const {
  return info.serial.empty() ? "port-" + info.busPath : info.serial;
}

void RealDevices::arrive(void* device) {
  auto* d = static_cast<libusb_device*>(device);
  // Hot-plug may report a device that the listing at start found already.
  if (std::any_of(plugged_.begin(), plugged_.end(), [&](const auto& p) { return p.first == device; })) return;
  libusb_device_descriptor desc;
  if (libusb_get_device_descriptor(d, &desc) != 0 || !hooks_.served(desc.idVendor, desc.idProduct)) return;
  std::string error;
  int code = 0;
  std::unique_ptr<usb::LibusbDevice> opened = usb::LibusbDevice::open(d, &error, &code);
  if (!opened) {
    usb::LibusbDeviceInfo info{desc.idVendor, desc.idProduct, {}, {}};
    const std::string device = "the USB device " + ids(info) + " on bus " + std::to_string(libusb_get_bus_number(d)) +
                               " address " + std::to_string(libusb_get_device_address(d));
    // A device gone before it could be opened needs nothing but plugging in; one this user may not
    // open needs the udev rule.
    if (code == LIBUSB_ERROR_NO_DEVICE || code == LIBUSB_ERROR_NOT_FOUND)
      hooks_.say(device + " was gone before it could be opened (" + error +
                 "); if it is still plugged in, unplug it and plug it in again.");
    else if (code == LIBUSB_ERROR_ACCESS)
      hooks_.say(device + " cannot be opened: this user may not open it (" + error +
                 "); install the udev rule (scripts/install-udev-rules, which needs sudo) and plug the device in "
                 "again.");
    else
      hooks_.say(device + " cannot be opened (" + error + "); unplug it and plug it in again.");
    return;
  }
  const usb::LibusbDeviceInfo info = opened->info();
  if (!chosen(info)) return;
  const std::string name = hooks_.arrived(std::make_unique<RealBoard>(std::move(opened)), info, instanceOf(info));
  // Kept even when it was not plugged ("" then), so that hot-plug reporting it again changes nothing.
  plugged_.emplace_back(libusb_ref_device(d), name);
}

bool RealDevices::holdForReturn(const std::string& name) {
  auto it = std::find_if(plugged_.begin(), plugged_.end(), [&](const auto& p) { return p.second == name; });
  if (name.empty() || it == plugged_.end()) return false;
  returning_.push_back(*it);
  plugged_.erase(it);
  return true;
}

void RealDevices::comeBack(const std::string& name) {
  auto it = std::find_if(returning_.begin(), returning_.end(), [&](const auto& p) { return p.second == name; });
  if (it == returning_.end()) return;
  auto* device = static_cast<libusb_device*>(it->first);
  returning_.erase(it);
  arrive(device);
  libusb_unref_device(device);
}

void RealDevices::leave(void* device) {
  // One that leaves before it came back is not heard of again: the host pulled it out already.
  if (auto held = std::find_if(returning_.begin(), returning_.end(), [&](const auto& p) { return p.first == device; });
      held != returning_.end()) {
    libusb_unref_device(static_cast<libusb_device*>(held->first));
    returning_.erase(held);
    return;
  }
  auto it = std::find_if(plugged_.begin(), plugged_.end(), [&](const auto& p) { return p.first == device; });
  if (it == plugged_.end()) return;
  const std::string instance = it->second;
  libusb_unref_device(static_cast<libusb_device*>(it->first));
  plugged_.erase(it);
  if (!instance.empty()) hooks_.left(instance);
}

}  // namespace devices
