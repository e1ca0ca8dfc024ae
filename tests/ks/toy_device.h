// The toy tuner on the simulated bus: one bulk IN endpoint that streams numbered chunks on demand.
#pragma once

#include <atomic>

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

 protected:
  void onInRequested(UCHAR endpoint) override {
    if (endpoint != kStreamEndpoint || holdData) return;
    queueIn(endpoint, chunk(served++));
  }
};

}  // namespace toy
