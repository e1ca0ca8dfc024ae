// The host's devices through a system suspend: logind's sleep notices (platform/logind) heard on a
// thread of the host's own, with a Qt event loop there (the host has no other).
//
// While it watches, the host holds logind's delay lock for sleep. When the machine is about to
// sleep the programs, which hear the notice too, are given a moment to stop their graphs; then each
// present device is powered down (D3) through its driver, and only then is the lock let go. At
// resume a new delay lock is asked for first; then each device powered down is brought back, side
// by side, each on a thread of its own (D0: its driver starts it again, its tuners off until a
// program builds its graph again, as the viewer does at a resume). One whose programs' graphs still
// run is instead pulled out at once, before any work on it, and started afresh (a real one once
// they have let it go), so that they get its end event at the resume rather than wait for ever for
// its stream; a device the bus dropped meanwhile (it left, or came back as a new USB device) has been pulled out
// as any unplug is, its programs have had its end event, and one that came back starts afresh as
// an arrival. Notices that come while the devices are being powered down or up are coalesced: once
// that ends only the last wanted state is acted on (a sleep and a resume in between cost no
// power-up and power-down), so quick cycles end with at most one of each. Each step, and what was
// skipped, is a line in the host's log. Without a system bus (a container) one line says so and the
// host serves on.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/host_limits.h"

namespace devices {

class SleepWatch {
 public:
  // Follows logind on the system bus, or on the bus at `busAddress` (a test's private bus). Null,
  // with a line in the host's log, when there is no bus to follow. At a sleep notice the programs
  // have the limits' programsStopMs to stop their streams.
  static std::unique_ptr<SleepWatch> start(const std::string& busAddress = {}, const HostLimits& limits = {});
  // Stops following and lets the lock go; call before the devices stop.
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  // logind has handed the delay lock over and the host holds it.
  bool delayHeld() const;
  // Waits until the host holds the delay lock, up to `boundMs`; false past it.
  bool awaitDelayHeld(int boundMs) const;
  // Sleep notices logind has sent that have reached the host (handled or under way).
  int noticesReceived() const;
  // Waits until `count` notices have reached the host, up to `boundMs`; false past it.
  bool awaitNoticesReceived(int count, int boundMs) const;
  // Sleep notices handled to their end (a suspend: devices down and the lock let go; a resume:
  // devices back and a new lock asked for; one coalesced with later ones once the last is).
  int noticesHandled() const;
  // Waits until `count` notices have been handled, up to `boundMs`; false past it.
  bool awaitNoticesHandled(int count, int boundMs) const;

  struct Impl;

 private:
  SleepWatch();
  std::unique_ptr<Impl> impl_;
};

}  // namespace devices
