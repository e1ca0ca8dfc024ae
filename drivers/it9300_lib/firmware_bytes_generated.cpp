// A stand-in for the bridge vendor's firmware: bytes of the image's size from a fixed generator.
// It has the image's structure and lets the download path and the simulated bridge run end to end;
// it cannot drive a real bridge. A build with IT9300_FIRMWARE_IMAGE set compiles a real image in
// place of this file.
#include <array>

#include "drivers/it9300_lib/firmware.h"

namespace {

constexpr std::array<BYTE, IT9300_FIRMWARE_LENGTH> makeImage() {
  std::array<BYTE, IT9300_FIRMWARE_LENGTH> image{};
  ULONG state = 0x9300010Cu;
  for (BYTE& b : image) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<BYTE>(state >> 24);
  }
  return image;
}
constexpr auto kImage = makeImage();

}  // namespace

const BYTE* const IT9300_firmwareImage = kImage.data();
