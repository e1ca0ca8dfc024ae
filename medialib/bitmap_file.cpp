// Packed DIBs (info header, colour table or bit-field masks, pixels) written as Windows bitmap
// files: a 14-byte file header in front of the DIB as it came.
#include "medialib/bitmap_file.h"

#include <cstring>
#include <limits>

#include "platform/win32/file.h"
#include "platform/win32/status.h"

namespace medialib {
namespace {

constexpr DWORD kFileHeaderBytes = 14;
constexpr DWORD kBiBitfields = 3;
constexpr DWORD kBiAlphaBitfields = 6;
constexpr DWORD kLargestInfoHeader = 124;  // the version-5 header

struct DibLayout {
  DWORD headerBytes;  // the info header's own size
  DWORD tableBytes;   // colour table or bit-field masks
  DWORD pixelBytes;
  std::size_t total() const { return std::size_t{headerBytes} + tableBytes + pixelBytes; }
};

void putU16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void putU32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// The parts of an uncompressed (or bit-field) DIB, when the header describes one whose parts lie
// within `available` bytes and whose file size fits 32 bits. An image size field of 0 (legal for
// uncompressed pictures) is taken as the rows' size, and bit-field masks that follow a 40-byte
// header are counted.
bool layoutOf(const BYTE* dib, std::size_t available, DibLayout* out) {
  if (dib == nullptr || available < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > kLargestInfoHeader || h.biSize > available) return false;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min()) return false;
  const DWORD bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  const bool bitfields = h.biCompression == kBiBitfields || h.biCompression == kBiAlphaBitfields;
  if (h.biCompression != BI_RGB && !(bitfields && (bpp == 16 || bpp == 32))) return false;

  DWORD colours = h.biClrUsed;
  if (colours == 0 && bpp <= 8) colours = 1u << bpp;
  if (bpp <= 8 && colours > (1u << bpp)) return false;
  if (colours > 256) return false;
  DWORD table = colours * 4;
  if (bitfields && h.biSize == sizeof(BITMAPINFOHEADER)) table += h.biCompression == kBiBitfields ? 12 : 16;

  const unsigned long long stride = ((static_cast<unsigned long long>(h.biWidth) * bpp + 31) / 32) * 4;
  const unsigned long long rows = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
  const unsigned long long pixels = stride * rows;
  const unsigned long long total = static_cast<unsigned long long>(h.biSize) + table + pixels;
  if (total + kFileHeaderBytes > std::numeric_limits<DWORD>::max() || total > available) return false;
  *out = DibLayout{h.biSize, table, static_cast<DWORD>(pixels)};
  return true;
}

bool writeWhole(HANDLE file, const BYTE* data, DWORD bytes) {
  DWORD written = 0;
  return WriteFile(file, data, bytes, &written, nullptr) && written == bytes;
}

}  // namespace

HRESULT WritePackedDibToBitmapFile(LPCWSTR path, const BYTE* dib, std::size_t available) {
  DibLayout layout{};
  if (path == nullptr || !layoutOf(dib, available, &layout)) return E_INVALIDARG;
  // Created new only: a picture already there is never written over.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  BYTE header[kFileHeaderBytes] = {};
  putU16(header, 0x4D42);
  putU32(header + 2, static_cast<DWORD>(kFileHeaderBytes + layout.total()));
  putU32(header + 10, kFileHeaderBytes + layout.headerBytes + layout.tableBytes);
  const bool whole = writeWhole(file, header, kFileHeaderBytes) &&
                     writeWhole(file, dib, static_cast<DWORD>(layout.total()));
  const BOOL closed = CloseHandle(file);
  if (!whole || !closed) {
    // A short picture is worse than none: the file goes.
    DeleteFileW(path);
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace medialib
