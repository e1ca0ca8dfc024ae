// Input: a 12-byte picture description (width, height, layout index) and the sample bytes that
// follow; every layout the decompressor takes is reachable, sizes stay small.
#include <cstdint>
#include <cstring>

#include "outside/avi_decompressor/picture_decompress.h"

namespace {

struct Layout {
  DWORD compression;
  WORD bits;
};
constexpr DWORD fourcc(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) | static_cast<DWORD>(static_cast<BYTE>(b)) << 8 |
         static_cast<DWORD>(static_cast<BYTE>(c)) << 16 | static_cast<DWORD>(static_cast<BYTE>(d)) << 24;
}
constexpr Layout kLayouts[] = {
    {BI_RGB, 32}, {BI_RGB, 24}, {BI_RGB, 16}, {fourcc('Y', 'U', 'Y', '2'), 16}, {fourcc('U', 'Y', 'V', 'Y'), 16},
    {fourcc('Y', 'V', 'Y', 'U'), 16}, {fourcc('I', '4', '2', '0'), 12}, {fourcc('Y', 'V', '1', '2'), 12},
    {fourcc('N', 'V', '1', '2'), 12}, {fourcc('M', 'J', 'P', 'G'), 24},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  int32_t width, height;
  uint32_t layout;
  std::memcpy(&width, data, 4);
  std::memcpy(&height, data + 4, 4);
  std::memcpy(&layout, data + 8, 4);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width % 80;
  h.biHeight = height % 80;
  h.biPlanes = 1;
  h.biBitCount = kLayouts[layout % std::size(kLayouts)].bits;
  h.biCompression = kLayouts[layout % std::size(kLayouts)].compression;
  outside::PictureDecompressor d;
  if (!d.open(h)) return 0;
  std::size_t pictures = 0;
  d.push(data + 12, size - 12, [&](const BYTE* rgb) {
    // Touch the whole picture so a short one would show.
    volatile BYTE sink = rgb[0] ^ rgb[d.outputBytes() - 1];
    (void)sink;
    ++pictures;
  });
  return 0;
}
