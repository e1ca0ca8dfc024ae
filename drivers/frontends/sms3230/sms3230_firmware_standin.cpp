// A stand-in for the receiver vendor's firmware: the image's header with its real payload length
// and load address, and payload bytes from a fixed generator. It lets the download path and the
// simulated receiver run end to end; it cannot drive a real SMS3230. A build that names a real
// image (SMS3230_FIRMWARE_IMAGE, see README.md) compiles it in place of this file.
#include <array>

#include "drivers/frontends/sms3230/sms3230.h"

namespace {

std::array<BYTE, kSms3230FirmwareImageBytes> makeImage() {
  std::array<BYTE, kSms3230FirmwareImageBytes> image{};
  const ULONG header[] = {0x40, kSms3230FirmwarePayloadLength, kSms3230FirmwareLoadAddress};
  for (ULONG i = 0; i < kSms3230FirmwareHeaderBytes; ++i) image[i] = static_cast<BYTE>(header[i / 4] >> (8 * (i % 4)));
  ULONG state = 0x32300040u;
  for (ULONG i = kSms3230FirmwareHeaderBytes; i < image.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    image[i] = static_cast<BYTE>(state >> 24);
  }
  return image;
}
const std::array<BYTE, kSms3230FirmwareImageBytes> kImage = makeImage();

}  // namespace

const BYTE* const Sms3230FirmwareImage = kImage.data();
