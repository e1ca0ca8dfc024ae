// A driver host of this program with the toy minidriver of tests/ks loaded and its toy tuner (which
// fills a frame as soon as it is asked) plugged: for the tests of the per-user host against hostile
// programs and for the benchmark of a capture pin's stream through either host. It uses no test
// framework: each caller says what an unplugged toy means to it.
#pragma once

#include <string>

#include "platform/ks/host.h"
#include "tests/ks/toy_device.h"

namespace devicestest {

constexpr char kToyManifest[] = "driver toy_minidriver\nusb 1d19:0100 Toy BDA Receiver\n";

struct ToyHost {
  toy::ToyTunerDevice device;
  ks::DriverHost host;
  ULONG deviceId = 0;
  bool plugged = false;  // the driver loaded and the toy tuner plugged

  // `driver` is the toy minidriver's module.
  explicit ToyHost(const std::string& driver) {
    auto manifest = ks::parseManifest(kToyManifest);
    plugged = manifest && host.loadDriver(driver, *manifest) == STATUS_SUCCESS &&
              host.plug(device, &deviceId) == STATUS_SUCCESS;
  }
};

}  // namespace devicestest
