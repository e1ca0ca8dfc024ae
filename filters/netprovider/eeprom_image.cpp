#include "filters/netprovider/eeprom_image.h"

#include <cstring>

namespace netprovider {

namespace {

constexpr BYTE kLanguageDescriptor[] = {4, 3, 0x09, 0x04};  // US English
constexpr std::size_t kStringDescriptorBytes = 0x20;
constexpr BYTE kStringDescriptorType = 3;
constexpr std::size_t kDescriptorsBytes = sizeof kLanguageDescriptor + 3 * kStringDescriptorBytes;
constexpr BYTE kEndMarkBase = 0xE0;

BYTE digitValue(BYTE c) { return static_cast<BYTE>((c < 0x41 ? c - 0x30 : c - 0x37) & 0x0F); }

// The first 15 characters of `s`, zeros after its end.
std::array<BYTE, kUsbStringCharacters> cut(const char* s) {
  std::array<BYTE, kUsbStringCharacters> out{};
  for (std::size_t i = 0; i < out.size() && s[i] != 0; ++i) out[i] = static_cast<BYTE>(s[i]);
  return out;
}

}  // namespace

std::array<BYTE, 8> serialNumberOfDigits(std::span<const BYTE, kSerialDigits> digits) {
  std::array<BYTE, 8> out{};
  // Byte 0 holds digits 13 and 14, byte 6 digits 1 and 2, byte 7 digit 0 alone.
  for (std::size_t b = 0; b < 7; ++b) {
    const std::size_t high = 13 - 2 * b;
    out[b] = static_cast<BYTE>(digitValue(digits[high]) << 4 | digitValue(digits[high + 1]));
  }
  out[7] = digitValue(digits[0]);
  return out;
}

bool rewriteUsbStrings(std::span<BYTE, kEepromImageSize> image, const char* manufacturer, const char* product,
                       const char* serial) {
  std::size_t o = std::size_t{image[3]} * 8;
  // The descriptors and the end mark after them must lie in the bytes written back.
  if (o + kDescriptorsBytes >= kEepromImageWritten) return false;
  std::memcpy(&image[o], kLanguageDescriptor, sizeof kLanguageDescriptor);
  o += sizeof kLanguageDescriptor;
  for (const char* s : {manufacturer, product, serial}) {
    image[o] = static_cast<BYTE>(kStringDescriptorBytes);
    image[o + 1] = kStringDescriptorType;
    // UTF-16 of ASCII: the character's byte, the high byte between them left as it was.
    const auto characters = cut(s);
    for (std::size_t i = 0; i < characters.size(); ++i) image[o + 2 + 2 * i] = characters[i];
    o += kStringDescriptorBytes;
  }
  const auto digits = cut(serial);
  std::memcpy(&image[kSerialDigitsAt], digits.data(), kSerialDigits);
  image[o] = static_cast<BYTE>(kEndMarkBase - o);
  unsigned sum = 0;
  for (std::size_t i = 2; i < image[2]; ++i) sum += image[i];
  image[0] = static_cast<BYTE>(sum >> 8);
  image[1] = static_cast<BYTE>(sum);
  return true;
}

}  // namespace netprovider
