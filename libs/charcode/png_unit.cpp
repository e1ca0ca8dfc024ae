// Caption bitmaps: the unit header gives the position and the flashing colours, the PNG stream
// the image. Only the header chunk and the image data are used; the image data of all IDAT chunks
// is one zlib stream, inflated here and handed over as scanlines.
#include "libs/charcode/png_unit.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "libs/charcode/decoder_body.h"
#include "libs/charcode/inflate.h"
#include "libs/charcode/platform_layer.h"

namespace charcode {
namespace {

constexpr BYTE kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr DWORD kUnitHeaderSize = 5;  // x, y, number of flashing colours
constexpr DWORD kChunkOverhead = 12;  // length, type, CRC

struct ChunkTag {
  char tag[5];
  DWORD type;
};
constexpr ChunkTag kChunkTags[] = {
    {"IHDR", kChunkIHDR}, {"PLTE", kChunkPLTE}, {"IDAT", kChunkIDAT}, {"IEND", kChunkIEND},
    {"bKGD", kChunkbKGD}, {"cHRM", kChunkcHRM}, {"gAMA", kChunkgAMA}, {"hIST", kChunkhIST},
    {"pHYs", kChunkpHYs}, {"sBIT", kChunksBIT}, {"tEXt", kChunktEXt}, {"tIME", kChunktIME},
    {"tRNS", kChunktRNS}, {"zTXt", kChunkzTXt},
};

DWORD u32At(const BYTE* p) {
  return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | p[3];
}

// A 16-bit position whose sign bit is set is drawn from 0 with its magnitude clipped off.
void splitPosition(DWORD raw, DWORD& position, DWORD& clip) {
  if ((raw & 0x8000) != 0) {
    position = 0;
    clip = 0x10000 - raw;
  } else {
    position = raw;
    clip = 0;
  }
}

// Frees what the record owns when it goes out of scope.
struct OwnedBuffers {
  void* flcColours = nullptr;
  InflateOutput image{};
  ~OwnedBuffers() {
    FreeMemory(&flcColours);
    void* data = image.Data;
    FreeMemory(&data);
  }
};

}  // namespace

DWORD GetPngChunkType(const BYTE* tag) {
  for (const ChunkTag& row : kChunkTags) {
    if (std::memcmp(row.tag, tag, 4) == 0) return row.type;
  }
  return kChunkOther;
}

DWORD CheckPngSignature(const BYTE* data, DWORD length) {
  return length >= sizeof(kPngSignature) && std::memcmp(data, kPngSignature, sizeof(kPngSignature)) == 0 ? 1 : 0;
}

void DecodePngDataUnit(DecoderInfo* info, const BYTE* data, DWORD length) {
  if (info == nullptr || data == nullptr) return;
  ResetPlane(info);
  if (length < kUnitHeaderSize) return;
  const DWORD rawX = (DWORD{data[0]} << 8) | data[1];
  const DWORD rawY = (DWORD{data[2]} << 8) | data[3];
  const DWORD flcCount = data[4];
  if (kUnitHeaderSize + flcCount > length) return;
  OwnedBuffers owned;
  if (flcCount > 0) {
    if (!AllocateMemory(&owned.flcColours, flcCount)) return;
    CopyMemoryBlock(owned.flcColours, data + kUnitHeaderSize, flcCount);
  }
  const BYTE* png = data + kUnitHeaderSize + flcCount;
  const DWORD pngLength = length - kUnitHeaderSize - flcCount;
  if (!CheckPngSignature(png, pngLength)) return;

  bool haveHeader = false;
  DWORD width = 0;
  DWORD height = 0;
  std::vector<InflateInputBuffer> imageData;
  uint64_t pos = sizeof(kPngSignature);
  while (pos + kChunkOverhead <= pngLength) {
    const BYTE* chunk = png + pos;
    const DWORD chunkLength = u32At(chunk);
    if (pos + kChunkOverhead + chunkLength > pngLength) break;  // the chunk runs past the unit
    const BYTE* body = chunk + 8;
    const DWORD type = GetPngChunkType(chunk + 4);
    pos += kChunkOverhead + chunkLength;
    if (!haveHeader) {
      // The header must come first: anything else before it ends the walk.
      if (type != kChunkIHDR || chunkLength < 8) break;
      width = u32At(body);
      height = u32At(body + 4);
      haveHeader = true;
      continue;
    }
    if (type == kChunkIHDR || type == kChunkOther) break;
    if (type == kChunkIDAT) imageData.push_back(InflateInputBuffer{body, chunkLength, nullptr});
  }
  // An image of no rows has no scanlines to divide the data into.
  if (!haveHeader || height == 0 || imageData.empty()) return;
  for (size_t i = 0; i + 1 < imageData.size(); ++i) imageData[i].Next = &imageData[i + 1];
  if (InflateZlibStream(imageData.data(), &owned.image) != kInflateOk) return;

  PlaneInfo& plane = info->GlobalInfo.Plane[info->GlobalInfo.CurrentPlane % kPlaneCount];
  if (plane.BitmapShown == 0) {
    NotifyAreaChange(info);
    plane.BitmapShown = 1;
  }
  if (info->OnBitmap == nullptr) return;
  BitmapRecord record{};
  record.Data = owned.image.Data;
  record.RowLength = owned.image.Used / height;
  record.Height = height;
  splitPosition(rawX, record.X, record.ClipX);
  splitPosition(rawY, record.Y, record.ClipY);
  record.VisibleWidth = width > record.ClipX ? width - record.ClipX : 0;
  record.VisibleHeight = height > record.ClipY ? height - record.ClipY : 0;
  record.FlcColourCount = static_cast<BYTE>(flcCount);
  record.FlcColours = static_cast<BYTE*>(owned.flcColours);
  info->OnBitmap(info->InstanceId, &record);
}

}  // namespace charcode
