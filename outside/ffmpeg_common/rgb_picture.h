// The 32-bit RGB pictures the video components hand on: what a connected video type says of the
// picture's size and row order, checked before any buffer is sized from it.
#pragma once

#include <cstdlib>
#include <cstring>

#include "platform/dshow/formats.h"

namespace outside {

// The largest width or height of a picture taken, so a bad header never sizes a huge buffer.
inline constexpr LONG kMaxPictureDimension = 8192;

// The RGB picture a video type describes; false when it is not one we can fill.
inline bool rgbLayout(const CMediaType& type, LONG* width, LONG* height, bool* topDown) {
  if (*type.Type() != MEDIATYPE_Video || *type.Subtype() != MEDIASUBTYPE_RGB32 ||
      *type.FormatType() != FORMAT_VideoInfo || type.Format() == nullptr || type.FormatLength() < sizeof(VIDEOINFOHEADER))
    return false;
  VIDEOINFOHEADER info;
  std::memcpy(&info, type.Format(), sizeof(info));
  const BITMAPINFOHEADER& b = info.bmiHeader;
  if (b.biBitCount != 32 || b.biCompression != BI_RGB || b.biWidth <= 0 || b.biWidth > kMaxPictureDimension ||
      b.biHeight == 0 || std::abs(b.biHeight) > kMaxPictureDimension)
    return false;
  *width = b.biWidth;
  *height = std::abs(b.biHeight);
  *topDown = b.biHeight < 0;
  return true;
}

}  // namespace outside
