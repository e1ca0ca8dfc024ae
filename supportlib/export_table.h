// The library's 14 exports in ordinal order. Each is exported under its plain name and reached by
// ordinal through this table (GetProcAddress).
#pragma once

#include <array>

#include "platform/win32/module.h"
#include "supportlib/schedule_monitor.h"

namespace supportlib {

// The function is a template argument, so each row refers to its own instantiation of
// exportedFunction and the whole table can be built at compile time.
template <auto Function>
constexpr win32::OrdinalExport row(WORD ordinal, const char* name) {
  return {ordinal, name, &win32::exportedFunction<Function>};
}

// The length is deduced from the rows, so adding or removing one changes size() and trips the
// check below.
inline constexpr auto kScheduleMonitorExports = std::to_array<win32::OrdinalExport>({
    row<&CountingAvailableDigitalTVComponent>(1, "CountingAvailableDigitalTVComponent"),
    row<&GetDigitalTVComponentFriendlyNameAndDisplayName>(2, "GetDigitalTVComponentFriendlyNameAndDisplayName"),
    row<&CountingAvailableAnalogTVComponent>(3, "CountingAvailableAnalogTVComponent"),
    row<&GetAnalogTVComponentFriendlyName>(4, "GetAnalogTVComponentFriendlyName"),
    row<&GetDTVDevicePowerState>(5, "GetDTVDevicePowerState"),
    row<&SetDTVDevicePowerState>(6, "SetDTVDevicePowerState"),
    row<&ConstructRemoteControlFilterGraph>(7, "ConstructRemoteControlFilterGraph"),
    row<&DestructRemoteControlFilterGraph>(8, "DestructRemoteControlFilterGraph"),
    row<&GetRemoteControl>(9, "GetRemoteControl"),
    row<&ConvertStringJIS2Unicode>(10, "ConvertStringJIS2Unicode"),
    row<&ReleaseConvertedStringBuffer>(11, "ReleaseConvertedStringBuffer"),
    row<&InquireAnalogTelevisionChannelFrequency>(12, "InquireAnalogTelevisionChannelFrequency"),
    row<&ATVGetCountryTVFormate>(13, "ATVGetCountryTVFormate"),
    row<&ATVGetCountryTVBandwidthMinMaxChannelNumber>(14, "ATVGetCountryTVBandwidthMinMaxChannelNumber"),
});

// Row i must hold ordinal i + 1. If rows 3 and 4 were swapped, i = 2 would find 4 instead of 3 and
// the result would be false.
constexpr bool ordinalsRunOneToFourteen() {
  for (std::size_t i = 0; i < kScheduleMonitorExports.size(); ++i) {
    if (kScheduleMonitorExports[i].ordinal != i + 1) return false;
  }
  // The loop alone would accept a missing last row or a well-numbered fifteenth; the size test
  // rejects both.
  return kScheduleMonitorExports.size() == 14;
}
// A wrong order stops the build instead of binding callers by ordinal to the wrong function.
static_assert(ordinalsRunOneToFourteen(), "the exports hold ordinals 1 to 14 in order");

}  // namespace supportlib
