// Real USB devices through libusb-1.0: a UsbDeviceBackend over an opened libusb device, and the
// host side that owns the libusb context, runs its event thread and reports devices arriving and
// leaving (libusb hot-plug).
//
// Control requests run synchronously (the bus serves them before IoCallDriver returns); bulk and
// interrupt transfers are asynchronous libusb transfers that complete on the event thread.
// Cancelling a transfer cancels its libusb transfer. A device that has gone (a transfer or request
// ending with "no device") is the bus's surprise removal. Selective suspend needs no hardware
// support here: the bus completes the idle request as it does for any device, and a power change
// leaves the device as it is (the kernel suspends an idle device by itself).
//
// Library `usb_libusb`; tested through the real libusb against a umockdev test bed
// (tests/usb_libusb).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/backend.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

namespace usb {

// What identifies a real device to the settings and the host.
struct LibusbDeviceInfo {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string busPath;  // "<bus>-<port>[.<port>...]", as the kernel names the device in sysfs
  std::string serial;   // the serial-number string, "" when the device has none or it cannot be read
};

class LibusbDevice final : public UsbDeviceBackend {
 public:
  // Opens `device`; null with `error` set when it cannot be opened (access, gone), and `code` (when
  // given) the libusb error, so that a caller can tell a device gone from one it may not open.
  static std::unique_ptr<LibusbDevice> open(libusb_device* device, std::string* error, int* code = nullptr);
  ~LibusbDevice() override;
  LibusbDevice(const LibusbDevice&) = delete;
  LibusbDevice& operator=(const LibusbDevice&) = delete;

  const LibusbDeviceInfo& info() const { return info_; }
  libusb_device* device() const { return device_; }
  // The device has left: pending requests end with the device-gone status (once).
  void gone();
  bool isGone() const;

  // ---- UsbDeviceBackend
  std::vector<BYTE> deviceDescriptor() override;
  std::vector<BYTE> configurationDescriptor(UCHAR index) override;
  std::vector<BYTE> stringDescriptor(UCHAR index, USHORT languageId) override;
  void configurationSelected(UCHAR configurationValue) override;
  ControlResult controlTransfer(const ControlSetup& setup, std::span<BYTE> data) override;
  void submitTransfer(std::shared_ptr<UsbTransfer> transfer) override;
  void cancelTransfer(const std::shared_ptr<UsbTransfer>& transfer) override;
  void abortEndpoint(UCHAR endpoint) override;
  USBD_STATUS resetEndpoint(UCHAR endpoint) override;
  NTSTATUS resetPort() override;
  bool realHardware() const override { return true; }

 private:
  LibusbDevice() = default;
  struct Pending {
    std::shared_ptr<UsbTransfer> transfer;
    libusb_transfer* lt = nullptr;
    std::vector<unsigned char> buffer;
  };
  static void onTransferDone(libusb_transfer* lt);
  void transferDone(libusb_transfer* lt);
  USBD_STATUS statusOf(int libusbError);
  void releaseInterfaces();

  libusb_device* device_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  LibusbDeviceInfo info_;
  std::vector<BYTE> deviceDescriptor_;
  std::vector<std::vector<BYTE>> configurations_;  // by index
  std::map<UCHAR, UCHAR> endpointTypes_;           // endpoint address -> USB_ENDPOINT_TYPE_*
  std::vector<int> claimed_;                       // interfaces claimed

  mutable std::mutex mu_;
  std::condition_variable idle_;                   // pending_ became empty and no completion runs
  std::map<libusb_transfer*, Pending> pending_;
  int completing_ = 0;                             // completions running on the event thread
  bool gone_ = false;
};

// The libusb context of a host with its event thread and hot-plug: `arrived` and `left` run on a
// thread of their own (never the event thread, so they may open devices and run requests), in the
// order the devices came and went, from start on. presentDevices() lists what is there already (a
// device plugged in meanwhile may show in both).
class LibusbHost {
 public:
  struct Events {
    std::function<void(libusb_device*)> arrived;
    std::function<void(libusb_device*)> left;
  };
  // Null with `error` set when libusb cannot start (no USB support in this system).
  static std::unique_ptr<LibusbHost> start(Events events, std::string* error);
  // Ends hot-plug: no event runs once this returns. Devices stay usable.
  void stopWatching();
  // Ends the event thread and the context; devices opened through it must be closed first.
  ~LibusbHost();
  LibusbHost(const LibusbHost&) = delete;
  LibusbHost& operator=(const LibusbHost&) = delete;

  libusb_context* context() const { return ctx_; }
  // The devices present now, each referenced (libusb_unref_device when done).
  std::vector<libusb_device*> presentDevices();
  // Reads the identity of a device (its serial through a short open; "" when that fails).
  static LibusbDeviceInfo describe(libusb_device* device);

 private:
  LibusbHost() = default;
  friend struct LibusbHotplug;
  void changed(libusb_device* device, bool arrived);
  void eventLoop();
  void notifyLoop();

  libusb_context* ctx_ = nullptr;
  Events events_;
  int hotplugHandle_ = 0;
  bool hotplugRegistered_ = false;
  std::thread eventThread_;
  std::thread notifyThread_;
  std::mutex mu_;
  std::condition_variable changed_;
  struct Change {
    libusb_device* device;  // referenced
    bool arrived;
  };
  std::vector<Change> changes_;
  bool stopping_ = false;
  bool watching_ = false;
  int eventStop_ = 0;
};

}  // namespace usb
