// The time bounds that hold one another up, in one place: a program waits for the host's answer
// longer than the host's device listing waits for a device still starting, and that wait is longer
// than the driver takes to give up a device that stopped answering (its command time-outs in a row).
// The driver, the host and the program take their values from here, so a change to one is checked
// against the others when the tree builds.
#pragma once

#include <cstdint>

namespace devices {

// A bridge command the driver sends waits this long for its transfer, and the driver gives the
// device up after this many commands in a row got nothing.
inline constexpr std::int64_t kDriverCommandTimeoutMs = 5'000;
inline constexpr int kDriverUnansweredCommandsBeforeGivingUp = 3;
// How long a device-list query waits for a device still starting, from its start's beginning: a
// little more than a driver's longest start, so that a device that stops answering while it starts
// has been given up (its start failed) by then.
inline constexpr std::int64_t kDeviceStartWaitMs = 30'000;
// How long a program waits for the host's answer to a call that does not wait by design (a listing
// among them); past it the host counts as gone. DTV_DRIVER_HOST_REPLY_MS may set another.
inline constexpr std::int64_t kProgramReplyTimeoutMs = 60'000;

static_assert(kDriverUnansweredCommandsBeforeGivingUp * kDriverCommandTimeoutMs < kDeviceStartWaitMs,
              "a listing must wait past the time a driver takes to give up a silent device");
static_assert(kDeviceStartWaitMs < kProgramReplyTimeoutMs,
              "a program must wait for a listing longer than the listing waits for a device's start");

}  // namespace devices
