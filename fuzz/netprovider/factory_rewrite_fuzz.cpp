// The factory rewrite of the USB strings over arbitrary EEPROM images (bytes 0..255 of the input)
// and strings (the rest, split at zero bytes): it stays inside the image, leaves a refused image
// as it was, and an accepted one carries the serial digits and a checksum that matches it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filters/netprovider/eeprom_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace netprovider;
  std::array<BYTE, kEepromImageSize> image{};
  const std::size_t imageBytes = std::min(size, image.size());
  std::copy_n(data, imageBytes, image.begin());
  std::string strings[3];
  std::size_t at = imageBytes;
  for (std::string& s : strings) {
    while (at < size && data[at] != 0) s.push_back(static_cast<char>(data[at++]));
    ++at;
  }
  std::array<BYTE, kSerialDigits> digits;
  std::copy_n(image.begin() + kSerialDigitsAt, kSerialDigits, digits.begin());
  (void)serialNumberOfDigits(digits);

  const auto before = image;
  if (!rewriteUsbStrings(image, strings[0].c_str(), strings[1].c_str(), strings[2].c_str())) {
    if (image != before) std::abort();
    return 0;
  }
  for (std::size_t i = 0; i < kSerialDigits; ++i) {
    const BYTE expected = i < strings[2].size() ? static_cast<BYTE>(strings[2][i]) : 0;
    // The digits are written after the descriptors and the end mark lies past byte 99.
    if (image[kSerialDigitsAt + i] != expected) std::abort();
  }
  unsigned sum = 0;
  for (std::size_t i = 2; i < image[2]; ++i) sum += image[i];
  if (image[0] != static_cast<BYTE>(sum >> 8) || image[1] != static_cast<BYTE>(sum)) std::abort();
  return 0;
}
