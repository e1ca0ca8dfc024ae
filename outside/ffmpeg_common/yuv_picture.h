// Planar 4:2:0 pictures as the video decoder hands them to the renderer when nothing is to be done
// to them on the way: I420 (the luma plane, then Cb, then Cr, each row packed, the colour-difference
// planes half the luma's sides rounded up) in a VIDEOINFOHEADER2 whose control flags carry the
// colour information (the transfer matrix and the nominal range), so that the picture is converted
// to RGB once, at the size it is drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "outside/ffmpeg_common/rgb_picture.h"
#include "platform/dshow/formats.h"

// 'I420', the FOURCC subtype form.
DEFINE_GUID(MEDIASUBTYPE_I420, 0x30323449, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

namespace outside {

inline constexpr DWORD kI420FourCc = 0x30323449;

// The VIDEOINFOHEADER2 format block (FORMAT_VideoInfo2), 112 bytes.
struct VideoInfo2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  DWORD dwControlFlags;
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VideoInfo2) == 112 && offsetof(VideoInfo2, bmiHeader) == 72);

// The control flags' colour information: AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT, then the
// extended format's nominal range (bits 12-14: 1 full, 2 studio) and transfer matrix (bits 15-17:
// 1 BT.709, 2 BT.601).
inline constexpr DWORD kControlColourInfo = 0x01 | 0x80;
inline constexpr int kNominalRangeShift = 12;
inline constexpr int kTransferMatrixShift = 15;
inline constexpr DWORD kRangeFull = 1, kRangeStudio = 2;
inline constexpr DWORD kMatrixBt709 = 1, kMatrixBt601 = 2;

struct YuvLayout {
  LONG width = 0;
  LONG height = 0;
  bool bt709 = false;     // else BT.601
  bool fullRange = false;  // else 16-235 luma
  bool operator==(const YuvLayout&) const = default;
  std::size_t chromaWidth() const { return static_cast<std::size_t>(width + 1) / 2; }
  std::size_t chromaHeight() const { return static_cast<std::size_t>(height + 1) / 2; }
  std::size_t lumaBytes() const { return static_cast<std::size_t>(width) * height; }
  std::size_t chromaBytes() const { return chromaWidth() * chromaHeight(); }
  std::size_t bytes() const { return lumaBytes() + 2 * chromaBytes(); }
};

inline CMediaType yuvType(const YuvLayout& layout, REFERENCE_TIME frameTime) {
  CMediaType type;
  type.InitMediaType();
  type.SetType(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_I420);
  type.SetFormatType(&FORMAT_VideoInfo2);
  type.SetTemporalCompression(FALSE);
  type.SetSampleSize(static_cast<ULONG>(layout.bytes()));
  VideoInfo2 info{};
  info.rcSource = {0, 0, layout.width, layout.height};
  info.rcTarget = {0, 0, layout.width, layout.height};
  info.AvgTimePerFrame = frameTime;
  info.dwControlFlags = kControlColourInfo |
                        (layout.fullRange ? kRangeFull : kRangeStudio) << kNominalRangeShift |
                        (layout.bt709 ? kMatrixBt709 : kMatrixBt601) << kTransferMatrixShift;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = layout.width;
  info.bmiHeader.biHeight = layout.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 12;
  info.bmiHeader.biCompression = kI420FourCc;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(layout.bytes());
  type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
  return type;
}

// The planar picture a video type describes; nothing when it is not one (or its sides are out of
// range). Colour information that is absent reads as studio-range BT.601.
inline std::optional<YuvLayout> yuvLayout(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Video || type.subtype != MEDIASUBTYPE_I420 || type.formattype != FORMAT_VideoInfo2 ||
      type.pbFormat == nullptr || type.cbFormat < sizeof(VideoInfo2))
    return std::nullopt;
  VideoInfo2 info;
  std::memcpy(&info, type.pbFormat, sizeof info);
  const BITMAPINFOHEADER& b = info.bmiHeader;
  if (b.biCompression != kI420FourCc || b.biWidth <= 0 || b.biWidth > kMaxPictureDimension || b.biHeight <= 0 ||
      b.biHeight > kMaxPictureDimension)
    return std::nullopt;
  YuvLayout layout{b.biWidth, b.biHeight};
  if ((info.dwControlFlags & kControlColourInfo) == kControlColourInfo) {
    layout.fullRange = (info.dwControlFlags >> kNominalRangeShift & 7) == kRangeFull;
    layout.bt709 = (info.dwControlFlags >> kTransferMatrixShift & 7) == kMatrixBt709;
  }
  return layout;
}

// The three planes of a picture of `layout` at `data`.
struct YuvPlanes {
  const std::uint8_t* y;
  const std::uint8_t* cb;
  const std::uint8_t* cr;
};
inline YuvPlanes yuvPlanes(const YuvLayout& layout, const std::uint8_t* data) {
  return {data, data + layout.lumaBytes(), data + layout.lumaBytes() + layout.chromaBytes()};
}

// The 0x00RRGGBB colour of pixel (x, y), for a look at one pixel without converting the picture.
inline DWORD yuvPixel(const YuvLayout& layout, const std::uint8_t* data, LONG x, LONG y) {
  const YuvPlanes p = yuvPlanes(layout, data);
  const std::size_t c = static_cast<std::size_t>(y / 2) * layout.chromaWidth() + static_cast<std::size_t>(x / 2);
  const double luma = p.y[static_cast<std::size_t>(y) * layout.width + x];
  const double yy = layout.fullRange ? luma : (luma - 16.0) * 255.0 / 219.0;
  const double scale = layout.fullRange ? 1.0 : 255.0 / 224.0;
  const double cb = (p.cb[c] - 128.0) * scale, cr = (p.cr[c] - 128.0) * scale;
  const double kr = layout.bt709 ? 0.2126 : 0.299, kb = layout.bt709 ? 0.0722 : 0.114, kg = 1.0 - kr - kb;
  const double r = yy + 2.0 * (1.0 - kr) * cr;
  const double b = yy + 2.0 * (1.0 - kb) * cb;
  const double g = (yy - kr * r - kb * b) / kg;
  auto byte = [](double v) { return static_cast<DWORD>(v <= 0.0 ? 0 : v >= 255.0 ? 255 : static_cast<int>(v + 0.5)); };
  return byte(r) << 16 | byte(g) << 8 | byte(b);
}

}  // namespace outside
