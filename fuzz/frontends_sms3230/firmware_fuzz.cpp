// Random firmware files into the SMS3230's image check and download: whatever the header says,
// nothing is read outside the image, an image the check refuses sends nothing, and one it accepts
// is downloaded whole (every chunk answered) with exactly the payload its header counts.
//
// Input: the file's first bytes; the image is the input cut or zero-filled to the image's size, in
// a heap block of exactly that size, so a read past its end is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "drivers/frontends/sms3230/sms3230.h"
#include "fuzz/frontends_sms3230/jump_clock.h"
#include "platform/win32/clock.h"

namespace {

// The receiver's side: it answers every request with its response type from the chip (11), and
// counts the payload bytes the download chunks carry.
USHORT g_lastType = 0;
std::uint64_t g_chunkBytes = 0;
std::uint64_t g_chunks = 0;

}  // namespace

BOOLEAN Bridge_I2cLongTransfer(Demodulator*, BYTE, BYTE, const BYTE* data, ULONG length) {
  if (length > kSms3230MaxTransfer || length < kSms3230HeaderBytes) return FALSE;
  g_lastType = static_cast<USHORT>(data[0] | data[1] << 8);
  if (g_lastType == kSms3230DownloadChunk) {
    ++g_chunks;
    g_chunkBytes += length - kSms3230HeaderBytes - 4;  // the padded chunk after the load address
  }
  return TRUE;
}

BOOLEAN Bridge_I2cLongRead(Demodulator*, BYTE, BYTE, BYTE* buffer, ULONG length) {
  if (length > kSms3230MaxTransfer) return FALSE;
  std::memset(buffer, 0, length);
  if (length >= kSms3230HeaderBytes) {
    const USHORT type = Sms3230_ResponseType(g_lastType);
    const BYTE head[] = {static_cast<BYTE>(type), static_cast<BYTE>(type >> 8), kSms3230ChipId, kSms3230HostSource,
                         kSms3230HeaderBytes, 0, 0, 0};
    std::memcpy(buffer, head, sizeof head);
  }
  return TRUE;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzsms::JumpClock clock;
  static const bool installed = (win32::installClock(&clock), true);
  (void)installed;

  // The check on the file as it came, in a block of exactly its size.
  const std::vector<BYTE> file(data, data + size);
  // It accepts a file whose header counts some payload, and no more than follows it.
  const std::string fault = Sms3230_FirmwareFault(std::span<const BYTE>(file.data(), file.size()));
  const std::uint32_t counted =
      size >= kSms3230FirmwareHeaderBytes ? data[4] | data[5] << 8 | data[6] << 16 | std::uint32_t{data[7]} << 24 : 0;
  if (fault.empty() != (size >= kSms3230FirmwareHeaderBytes && counted != 0 &&
                        counted <= size - kSms3230FirmwareHeaderBytes))
    std::abort();

  std::vector<BYTE> image(kSms3230FirmwareImageBytes, 0);
  std::memcpy(image.data(), data, std::min<std::size_t>(size, image.size()));
  const ULONG payloadLength = image[4] | image[5] << 8 | image[6] << 16 | ULONG{image[7]} << 24;
  const bool acceptable = Sms3230_FirmwareFault(image).empty();

  Demodulator context{};
  Sms3230CoreAPI_InitTunerState(&context, 0);
  g_chunkBytes = 0;
  g_chunks = 0;
  const ULONG result = SMS3230_download_firmware(&context, 0, image.data());
  if (!acceptable && (result != 0 || g_chunks != 0)) std::abort();
  if (acceptable) {
    const std::uint64_t chunks = (payloadLength + kSms3230ChunkBytes - 1) / kSms3230ChunkBytes;
    if (result != 1 || g_chunks != chunks || g_chunkBytes < payloadLength || g_chunkBytes > payloadLength + 3 * chunks)
      std::abort();
  }
  return 0;
}
