// The device's USB identity in its EEPROM image, as the factory tools rewrite it: the serial
// number's fifteen hexadecimal digits at bytes 25 to 39, and the string descriptors that follow
// the table whose position byte 3 gives (in units of 8 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "platform/win32/types.h"

namespace netprovider {

inline constexpr std::size_t kEepromImageSize = 256;
inline constexpr std::size_t kEepromImageWritten = 255;  // bytes 0..254 are read and written back
inline constexpr std::size_t kSerialDigitsAt = 25;
inline constexpr std::size_t kSerialDigits = 15;
inline constexpr std::size_t kUsbStringCharacters = 15;

// The 60-bit serial number of fifteen ASCII hexadecimal digits (most significant first), in
// little-endian order.
std::array<BYTE, 8> serialNumberOfDigits(std::span<const BYTE, kSerialDigits> digits);

// Rewrites `image` with the language descriptor and the manufacturer, product and serial string
// descriptors (each string cut to 15 characters, shorter ones padded with zeros), the serial
// digits, the end mark and the checksum. Returns false, with the image untouched, when the table
// position byte puts the descriptors past the bytes that are written back.
bool rewriteUsbStrings(std::span<BYTE, kEepromImageSize> image, const char* manufacturer, const char* product,
                       const char* serial);

}  // namespace netprovider
