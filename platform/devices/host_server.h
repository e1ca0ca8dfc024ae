// The per-user driver host program: the devices of this process (devices.h, hosted here) served to
// every program of the user over the socket in the runtime folder.
//
// It attaches the devices of the settings at once, then listens. Each program connects (several
// connections, one session); only the user's own processes are served (the peer's credentials).
// A program's calls reach the driver host only for handles that program opened; malformed
// messages, unknown handles and control codes outside the host entry's are refused with an error
// to that program. A program that goes (even killed) has its pins and then its filters closed.
// Frames go through a shared-memory buffer per pin. The host ends a few seconds after its last
// program left, under the start-up lock, so a program starting at that moment starts a new one.
//
// The host outlives every program: what one program may hold and the host's threads and bytes are
// bounded (HostLimits; what the bounds are, whom against and what they do not cover: the Bounds of
// platform/devices/README.md), every taking through the share (host_share.h), a message begun must
// be whole within a time-out, and a request the host cannot serve (no thread, no memory, a limit
// reached) fails alone, logged in driver-host.log (host_log.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/devices/host_socket.h"

namespace ks {
class DriverHost;
}

namespace devices {

struct HostLimits {
  int connectionsPerProgram = 64;  // a program opens one per waiting thread
  int threads = 512;               // connections and pin pumps of all programs together
  std::int64_t bytesPerProgram = 256ll << 20;  // frames queued at pins, rings, messages in transit
  std::int64_t bytes = 1ll << 30;              // the same for all programs together
  int ringsPerProgram = 32;       // pin rings (each with its pump thread) of a program
  int framesPerPin = 64;          // frames a program keeps queued at one pin (a reader keeps a few dozen ahead)
  int plugsPerProgram = 8;        // devices a program adds that were not attached before
  int attachedDevices = 64;       // devices the host keeps listed, present or not
  // A message begun must be whole within this from its first byte; a connection greets within it.
  int messageTimeoutMs = hostlink::kMessageTimeoutMs;
  // The longest a driver may take over a program's property call and method call (a tune whose
  // front end takes its firmware first, a state change that powers a tuner up): past it the host
  // answers the call as failed (STATUS_IO_TIMEOUT) with words naming the device and the call, and
  // lets its connection go once the driver is done with it.
  int propertyCallMs = 5 * 60 * 1000;
  int methodCallMs = 5 * 60 * 1000;
  // Set: the host ends once this holds and no program is connected, not when it has been idle (a
  // host a test serves ends when the test is done with it, however slowly the test runs).
  const std::atomic<bool>* endWhen = nullptr;
  // The program's limits: these, with hostlink::kMessageTimeoutVariable for the time-out.
  static HostLimits fromEnvironment();
};

// What each filter, pin or device a program opens costs of its bytes while it stays open (a pin
// its connection format too): the host's records of it and what its driver keeps for it.
inline constexpr std::int64_t kHandleBytes = 64 << 10;

// Attaches the devices of the settings (devices::start), serves them until the host has been
// idle, and removes them; the exit status of the program.
int runDriverHost();

// Serves `host` to the user's programs on the socket in the runtime folder until it has been idle
// (the host program's loop; a benchmark serves a host of its own with it).
int serveDriverHost(ks::DriverHost& host, const HostLimits& limits = HostLimits::fromEnvironment());

}  // namespace devices
