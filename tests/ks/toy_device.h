// The toy tuner on the simulated bus: one bulk IN endpoint that streams numbered chunks on demand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "sim/usb/sim_usb_device.h"
#include "tests/ks/toy_protocol.h"

namespace toy {

inline sim::DeviceSpec toySpec() {
  sim::DeviceSpec spec;
  spec.vendorId = kVendorId;
  spec.productId = kProductId;
  spec.endpoints = {{kStreamEndpoint, USB_ENDPOINT_TYPE_BULK, 512, 0}};
  return spec;
}

inline std::vector<BYTE> chunk(ULONG sequence) {
  std::vector<BYTE> c(kChunkSize);
  for (int i = 0; i < 4; ++i) c[i] = static_cast<BYTE>(sequence >> (8 * i));
  for (ULONG i = 4; i < kChunkSize; ++i) c[i] = static_cast<BYTE>(sequence + i);
  return c;
}

class ToyTunerDevice : public sim::SimUsbDevice {
 public:
  ToyTunerDevice() : SimUsbDevice(toySpec()) {}
  // While held, reads wait: the stream is "between packets".
  std::atomic<bool> holdData{false};
  std::atomic<ULONG> served{0};
  // While held, the device does not answer kAskRequest (a driver's call waits on it); letGo() ends that.
  void holdAnswers() {
    std::lock_guard g(holdMu_);
    holding_ = true;
  }
  void letGo() {
    {
      std::lock_guard g(holdMu_);
      holding_ = false;
    }
    letGo_.notify_all();
  }
  // The requests the device holds now.
  int held() {
    std::lock_guard g(holdMu_);
    return held_;
  }

 protected:
  usb::ControlResult onControl(const usb::ControlSetup& setup, std::span<BYTE> data) override {
    if (setup.bRequest != kAskRequest || !setup.in() || data.empty()) return SimUsbDevice::onControl(setup, data);
    std::unique_lock g(holdMu_);
    ++held_;
    letGo_.wait(g, [&] { return !holding_; });
    --held_;
    data[0] = 1;
    return {USBD_STATUS_SUCCESS, 1};
  }
  void onInRequested(UCHAR endpoint) override {
    if (endpoint != kStreamEndpoint || holdData) return;
    queueIn(endpoint, chunk(served++));
  }

 private:
  std::mutex holdMu_;
  std::condition_variable letGo_;
  bool holding_ = false;
  int held_ = 0;
};

}  // namespace toy
