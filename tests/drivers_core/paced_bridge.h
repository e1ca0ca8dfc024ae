// A bridge bench's device streaming as a tuned device's does, for the tests of what the driver makes
// of a stream that falters: a steady pace, the device context readied as the pin's start readies it,
// the stream started on a locked tuner, the words of a device given up, and all of these as one
// case's bench that cleans up after itself.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "drivers/it9300_lib/device_context.h"
#include "platform/kernel/thread.h"
#include "sim/bridge/bridge_usb_device.h"
#include "tests/drivers_core/pin_thread.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace drivertest {

// Reads of 816 packets at 2 MB/s.
inline sim::BridgeUsbDevice::Config pacedStream() {
  sim::BridgeUsbDevice::Config c;
  c.streamChunkBytes = 816 * 188;
  c.streamBytesPerSecond = 2'000'000;
  return c;
}

// A started bench's device context made ready to stream: its locks and stop event made, no drain
// step, started, with `fdo` (which outlives the stream) as its work items' device.
inline void readyToStream(DeviceContext* pdc, DEVICE_OBJECT* fdo) {
  KeInitializeMutex(&pdc->DeviceMutex, 0);
  KeInitializeMutex(&pdc->splitMutex, 0);
  KeInitializeEvent(&pdc->stopEvent, SynchronizationEvent, FALSE);
  pdc->temp2 = 1;  // no drain step
  pdc->started = 1;
  fdo->Type = 3;
  pdc->FunctionalDeviceObject = fdo;
}

// Tunes port 0 to a locked signal, starts the streaming thread, and waits (in clock time, up to ten
// seconds) until six reads have come back.
inline void streamLocked(it9300_test::BridgeBench& bench) {
  bench.model().setPortSource(0, [] { return sim::PortTuning{true, 557143, 0}; });
  bench.model().setReg(0, 0xDA4C, 1);
  DeviceContext* pdc = bench.pdc();
  ASSERT_NO_FATAL_FAILURE(startPinThread(pdc));
  for (int i = 0; i < 1000 && pdc->completedTransfers < 6; ++i) sleepMs(10);
  ASSERT_GE(pdc->completedTransfers, 6u);
}

// What the bench's driver says on giving the device up, heard on the driver's threads (a test ends
// those threads before this goes).
class GivenUpWords {
 public:
  explicit GivenUpWords(it9300_test::BridgeBench& bench) {
    bench.device().setGivenUpListener([this](const std::string& what) {
      std::lock_guard g(mu_);
      heard_.push_back(what);
    });
  }
  std::vector<std::string> heard() {
    std::lock_guard g(mu_);
    return heard_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> heard_;
};

// One case of a stream that falters, on a bench of its own: the paced device, its context readied
// to stream, and what the driver says on giving the device up heard. Its end stops the stream if
// one runs, takes back the port's tuning and the device's faults, and waits out the driver's
// threads, which may speak to `givenUp` until then.
struct FalteringStream {
  it9300_test::BridgeBench bench{{}, pacedStream()};
  DEVICE_OBJECT fdo{};
  GivenUpWords givenUp{bench};

  FalteringStream() { readyToStream(bench.pdc(), &fdo); }
  ~FalteringStream() {
    if (bench.pdc()->streamingThread != nullptr) stopPinThread(bench.pdc());
    bench.model().setPortSource(0, nullptr);
    bench.device().faults().clear();
    kernel::waitForKernelThreads();
  }
};

}  // namespace drivertest
