/*
 * Starts from the defaults in the table and replaces only the message time-out, through
 * hostlink::settingMs.
 */
#include "platform/devices/host_limits.h"

namespace devices {

HostLimits HostLimits::fromEnvironment() {
  HostLimits limits;
  limits.messageTimeoutMs = hostlink::settingMs(hostlink::kMessageTimeoutVariable, hostlink::kMessageTimeoutMs);
  return limits;
}

}  // namespace devices
