// The host's table of bounds: what one program may hold, what the host holds in all, what it keeps
// and remembers, and how long it waits, each a field with its default here and nowhere else. The
// host program serves with HostLimits::fromEnvironment(); a test or a benchmark serving a host of
// its own passes a table with the bounds it wants shrunk. What each bound is against and what it
// does not cover: the Bounds of platform/devices/README.md.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/devices/host_socket.h"

namespace devices {

// The bounds of the host's log (host_log.h): a line's key lets `burst` lines through per window,
// its kind `kindBurst` and `kindBytes`, all kinds together `totalBurst` and `totalBytes`, and each
// kind `kindFloor` past the total.
struct HostLogLimits {
  std::size_t maxBytes = 1u << 20;  // the file's size, past which it is moved aside and begun again
  std::chrono::seconds window{10};
  int burst = 10;        // lines per key and window
  int kindBurst = 80;    // lines per kind and window (more than the devices listed)
  int kindFloor = 3;     // lines per kind and window past the total
  int totalBurst = 200;  // lines of all kinds together per window
  std::size_t kindBytes = 32 * 1024;    // bytes per kind and window (its first line always)
  std::size_t totalBytes = 128 * 1024;  // bytes of all kinds together per window
  std::size_t maxKeys = 256;   // keys the table holds; a key past them counts on its kind alone
  std::size_t maxKinds = 64;   // kinds the table holds; a kind past them counts as `other`
  std::size_t keyBytes = 128;  // what of a key the table keeps
  std::size_t topLines = 4;    // lines kept at the top through rotations
};

struct HostLimits {
  int connectionsPerProgram = 64;  // a program opens one per waiting thread
  int threads = 512;               // connections and pin pumps of all programs together
  std::int64_t bytesPerProgram = 256ll << 20;  // frames queued at pins, rings, messages in transit
  std::int64_t bytes = 1ll << 30;              // the same for all programs together
  // Of the threads and the bytes in all, the last 1/keptShare is kept for a program that with it
  // holds at most half of it.
  int keptShare = 8;
  // What each filter, pin or device a program opens costs of its bytes while it stays open (a pin
  // its connection format too): the host's records of it and what its driver keeps for it.
  std::int64_t handleBytes = 64 << 10;
  int ringsPerProgram = 32;       // pin rings (each with its pump thread) of a program
  int framesPerPin = 64;          // frames a program keeps queued at one pin (a reader keeps a few dozen ahead)
  int plugsPerProgram = 8;        // devices a program adds that were not attached before
  int attachedDevices = 64;       // devices the host keeps listed, present or not
  // Of a driver's devices, those kept for devices that arrive (beyond the ones the settings name
  // and the bus brought), which programs' plugs never take.
  int keptForArrivals = 1;
  // The devices the settings name or the bus brought remembered as having been up (their starts
  // hold no listing again), and the messages kept for devices::messages().
  std::size_t devicesRemembered = 512;
  std::size_t messagesKept = 256;
  // What of another user's process the host reads after refusing it (its greeting, so that it is
  // told it was refused), in bytes and from the refusal.
  std::size_t refusedPeerBytes = 64 << 10;
  int refusedPeerMs = 1000;
  // How long the programs have to stop their graphs at a sleep notice before the devices are
  // powered down under them: half of logind's default delay (InhibitDelayMaxUSec, 5 s), leaving the
  // rest for the power-down itself.
  std::uint32_t programsStopMs = 2500;
  // A message begun must be whole within this from its first byte; a connection greets within it.
  int messageTimeoutMs = hostlink::kMessageTimeoutMs;
  // The longest a driver may take over a program's property call and method call (a tune whose
  // front end takes its firmware first, a state change that powers a tuner up): past it the host
  // answers the call as failed (STATUS_IO_TIMEOUT) with words naming the device and the call, and
  // lets its connection go once the driver is done with it.
  int propertyCallMs = 5 * 60 * 1000;
  int methodCallMs = 5 * 60 * 1000;
  HostLogLimits log;
  // Set: the host ends once this holds and no program is connected, not when it has been idle (a
  // host a test serves ends when the test is done with it, however slowly the test runs).
  const std::atomic<bool>* endWhen = nullptr;
  // The program's limits: these, with hostlink::kMessageTimeoutVariable for the time-out.
  static HostLimits fromEnvironment();
};

}  // namespace devices
