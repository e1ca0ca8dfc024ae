// Real USB devices in the driver host: the devices present at start and those plugged later (libusb
// hot-plug) whose USB ids an installed driver names, chosen by the settings' "usb" lines, each
// handed to the host as a board whose USB face is the libusb backend (platform/usb/libusb_backend.h).
// An unplug is the bus's surprise removal.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/settings.h"
#include "platform/usb/libusb_backend.h"
#include "sim/boards/board_models.h"

namespace devices {

class RealDevices {
 public:
  struct Hooks {
    // Whether an installed driver serves these ids.
    std::function<bool(std::uint16_t vendorId, std::uint16_t productId)> served;
    // A chosen device has arrived: plug it into the host as `serial` (its serial number, or its
    // port when it has none, so it keeps its device paths when plugged again). Returns the name it
    // was plugged under ("" when it was not): its serial, or one of its own where another device
    // plugged now has that serial. Its start is queued: the hook returns at once.
    std::function<std::string(std::unique_ptr<sim::PluggedBoard> board, const usb::LibusbDeviceInfo& info,
                              const std::string& serial)>
        arrived;
    // The device plugged under `name` has left.
    std::function<void(const std::string& name)> left;
    // Runs `f` with the devices lock held (hot-plug runs on a thread of its own).
    std::function<void(const std::function<void()>& f)> locked;
    std::function<void(std::string message)> say;
  };
  // Which real devices are attached: every one a driver serves, or those the lines name (by bus
  // path or serial number), or none.
  struct Choice {
    bool all = false;
    std::vector<RealDeviceLine> named;
  };

  // Attaches the chosen devices present now (the caller holds the devices lock) and watches for
  // more. Null when nothing is chosen or libusb cannot start here.
  static std::unique_ptr<RealDevices> start(Choice choice, Hooks hooks);
  // The device plugged under `name` is to be started again as a fresh arrival (the host pulls it
  // out first): false when no device is plugged under that name. Under the devices lock.
  bool holdForReturn(const std::string& name);
  // Opens the device held under `name` again and hands it to the host as it arrived: call once the
  // host has let its old board, and with it the USB handle, go. Nothing when it has left meanwhile.
  // Under the devices lock.
  void comeBack(const std::string& name);
  // Ends hot-plug; call without the devices lock, before the host goes.
  void stopWatching();
  // The libusb context goes: call after the host and every board it made are gone.
  ~RealDevices();

 private:
  RealDevices() = default;
  bool chosen(const usb::LibusbDeviceInfo& info) const;
  std::string instanceOf(const usb::LibusbDeviceInfo& info) const;
  void arrive(void* device);  // a libusb_device
  void leave(void* device);

  Choice choice_;
  Hooks hooks_;
  std::unique_ptr<usb::LibusbHost> host_;
  // The name each device was plugged under, by libusb device (to find it again when it leaves).
  std::vector<std::pair<void*, std::string>> plugged_;
  // Those held to come back (holdForReturn), likewise.
  std::vector<std::pair<void*, std::string>> returning_;
};

}  // namespace devices
