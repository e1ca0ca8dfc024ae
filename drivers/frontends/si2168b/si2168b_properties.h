// The Si2168B's properties: packing a property's fields into its 16-bit value and back, their text
// for the trace, and writing them through the shadow of what the chip holds, so that only changed
// values go out.
#pragma once

#include <cstddef>

#include "drivers/frontends/si2168b/si2168b_l1.h"

inline constexpr INT kSi2168BUnknownProperty = -15;
// The text the property write traces is built in a buffer of this size.
inline constexpr std::size_t kSi2168BPropertyTextSize = 1000;

// Fill a record with the values this system writes, or with what the chip holds after a patch load.
VOID Si2168B_UserDefaults(Si2168B_PropRecord* prop);
VOID Si2168B_ShadowDefaults(Si2168B_PropRecord* prop);

INT Si2168B_PackProperty(const Si2168B_PropRecord* prop, USHORT code, ULONG* value);
INT Si2168B_UnpackProperty(Si2168B_PropRecord* prop, USHORT code, ULONG value);
// Appends the separator and each field ("-NAME value", the value by name where it has one) to the
// NUL-terminated text in `buffer` of `size` bytes; what does not fit is cut off, the text stays
// terminated. 0, or -15 for an unknown code.
INT Si2168B_PropertyText(const Si2168B_PropRecord* prop, USHORT code, const char* separator, char* buffer,
                         std::size_t size);

BYTE Si2168B_WriteProperty(Si2168B_Api* api, USHORT code, ULONG value);
BYTE Si2168B_SetProperty(Si2168B_Api* api, USHORT code);

BYTE Si2168B_SetInterruptProperties(Si2168B_Api* api);
BYTE Si2168B_SetCommonProperties(Si2168B_Api* api);
BYTE Si2168B_SetDvbcProperties(Si2168B_Api* api);
BYTE Si2168B_SetDvbtProperties(Si2168B_Api* api);
BYTE Si2168B_SetDvbt2Properties(Si2168B_Api* api);
BYTE Si2168B_SetMcnsProperties(Si2168B_Api* api);
BYTE Si2168B_SetScanProperties(Si2168B_Api* api);
BYTE Si2168B_SetAllProperties(Si2168B_Api* api);
