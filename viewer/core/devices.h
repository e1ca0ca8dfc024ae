// The tuner devices: the current device's record, and the instance name that a device path
// carries (the device folder on disk and the device numbering are named after it).
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

namespace viewer {

inline constexpr std::size_t kDeviceTextUnits = 256;

// The selected device's friendly name and device path.
extern WCHAR CurrentDeviceFriendlyName[kDeviceTextUnits];
extern WCHAR CurrentDevicePath[kDeviceTextUnits];

// The text between the first two '#' that follow the first of the characters 'v', 'i', 'd',
// '_' in `path`, at most `maximum` characters of it, into `out` (maximum + 1 units, zeroed
// first). 1 when found, else 0 with `out` empty.
DWORD ExtractDeviceInstanceName(LPCWSTR path, LPWSTR out, std::size_t maximum);

}  // namespace viewer
