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

#include "platform/devices/host_limits.h"

namespace ks {
class DriverHost;
}

namespace devices {

// Attaches the devices of the settings (devices::start), serves them until the host has been
// idle, and removes them; the exit status of the program.
int runDriverHost();

// Serves `host` to the user's programs on the socket in the runtime folder until it has been idle
// (the host program's loop; a benchmark serves a host of its own with it).
int serveDriverHost(ks::DriverHost& host, const HostLimits& limits = HostLimits::fromEnvironment());

}  // namespace devices
