#include "outside/video_renderer/compose.h"

#include <algorithm>
#include <cmath>

namespace videorenderer {

namespace {

constexpr ProcAmpLimits kBrightness{-100.0f, 100.0f, 1.0f, 0.0f};
constexpr ProcAmpLimits kContrast{0.0f, 10.0f, 0.01f, 1.0f};
constexpr ProcAmpLimits kHue{-180.0f, 180.0f, 1.0f, 0.0f};
constexpr ProcAmpLimits kSaturation{0.0f, 10.0f, 0.01f, 1.0f};

BYTE clampByte(double v) { return static_cast<BYTE>(std::clamp(std::lround(v), 0L, 255L)); }

// The source index of destination pixel `i` of `count` pixels mapped over [from, to) of `size`.
LONG nearest(LONG i, LONG count, double from, double to, LONG size) {
  const double s = from + (i + 0.5) * (to - from) / count;
  return std::clamp(static_cast<LONG>(std::floor(s)), LONG{0}, size - 1);
}

}  // namespace

Picture Picture::make(LONG width, LONG height, DWORD fill) {
  Picture p;
  p.width = std::max(width, LONG{0});
  p.height = std::max(height, LONG{0});
  p.pixels.assign(static_cast<std::size_t>(p.width) * p.height, fill);
  return p;
}

const ProcAmpLimits* procAmpLimits(DWORD property) {
  switch (property) {
    case ProcAmpControl9_Brightness:
      return &kBrightness;
    case ProcAmpControl9_Contrast:
      return &kContrast;
    case ProcAmpControl9_Hue:
      return &kHue;
    case ProcAmpControl9_Saturation:
      return &kSaturation;
    default:
      return nullptr;
  }
}

void applyProcAmp(Picture& picture, const ProcAmp& amp) {
  if (amp.identity()) return;
  const double radians = amp.hue * 3.14159265358979323846 / 180.0;
  const double c = std::cos(radians) * amp.saturation;
  const double s = std::sin(radians) * amp.saturation;
  for (DWORD& px : picture.pixels) {
    const double r = px >> 16 & 0xFF, g = px >> 8 & 0xFF, b = px & 0xFF;
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double cb = b - y, cr = r - y;
    const double y2 = (y - 16.0) * amp.contrast + 16.0 + amp.brightness;
    const double cb2 = cb * c - cr * s;
    const double cr2 = cb * s + cr * c;
    const double r2 = y2 + cr2, b2 = y2 + cb2;
    const double g2 = (y2 - 0.299 * r2 - 0.114 * b2) / 0.587;
    px = DWORD{clampByte(r2)} << 16 | DWORD{clampByte(g2)} << 8 | clampByte(b2);
  }
}

bool validNormalizedRect(const NORMALIZEDRECT& r) {
  for (float v : {r.left, r.top, r.right, r.bottom}) {
    if (!std::isfinite(v) || std::fabs(v) > 1000.0f) return false;
  }
  return r.right > r.left && r.bottom > r.top;
}

Picture placeVideo(const Picture& video, const NORMALIZEDRECT& output, COLORREF background) {
  Picture out = Picture::make(video.width, video.height, rgbOf(background));
  if (video.empty() || !validNormalizedRect(output)) return out;
  const double w = video.width, h = video.height;
  // Composition pixels whose centre lies inside the output rectangle show the video.
  std::vector<LONG> column(video.width, -1);
  for (LONG x = 0; x < video.width; ++x) {
    const double u = (x + 0.5) / w;
    if (u < output.left || u >= output.right) continue;
    column[x] = std::clamp(static_cast<LONG>(std::floor((u - output.left) / (output.right - output.left) * w)), LONG{0},
                           LONG{video.width - 1});
  }
  for (LONG y = 0; y < video.height; ++y) {
    const double v = (y + 0.5) / h;
    if (v < output.top || v >= output.bottom) continue;
    const LONG sy = std::clamp(static_cast<LONG>(std::floor((v - output.top) / (output.bottom - output.top) * h)),
                               LONG{0}, LONG{video.height - 1});
    for (LONG x = 0; x < video.width; ++x) {
      if (column[x] >= 0) out.at(x, y) = video.at(column[x], sy);
    }
  }
  return out;
}

void blendBitmap(Picture& canvas, const MixerBitmap& bitmap) {
  if (canvas.empty() || bitmap.pixels.empty() || !validNormalizedRect(bitmap.destination)) return;
  const auto& d = bitmap.destination;
  const auto x0 = static_cast<LONG>(std::lround(d.left * canvas.width));
  const auto x1 = static_cast<LONG>(std::lround(d.right * canvas.width));
  const auto y0 = static_cast<LONG>(std::lround(d.top * canvas.height));
  const auto y1 = static_cast<LONG>(std::lround(d.bottom * canvas.height));
  if (x1 <= x0 || y1 <= y0) return;
  const LONG left = std::max(x0, LONG{0}), right = std::min(x1, canvas.width);
  const LONG top = std::max(y0, LONG{0}), bottom = std::min(y1, canvas.height);
  if (right <= left || bottom <= top) return;
  const double a = std::clamp(static_cast<double>(bitmap.alpha), 0.0, 1.0);
  const DWORD key = rgbOf(bitmap.key);
  // Every (bitmap, canvas) channel pair blended once, so a pixel costs three look-ups.
  std::vector<BYTE> mix(256 * 256);
  for (int s = 0; s < 256; ++s) {
    for (int c = 0; c < 256; ++c) mix[s << 8 | c] = clampByte(s * a + c * (1.0 - a));
  }
  std::vector<LONG> column(right - left);
  for (LONG x = left; x < right; ++x) {
    column[x - left] = nearest(x - x0, x1 - x0, 0, bitmap.pixels.width, bitmap.pixels.width);
  }
  for (LONG y = top; y < bottom; ++y) {
    const LONG sy = nearest(y - y0, y1 - y0, 0, bitmap.pixels.height, bitmap.pixels.height);
    const DWORD* srcRow = &bitmap.pixels.pixels[static_cast<std::size_t>(sy) * bitmap.pixels.width];
    DWORD* dstRow = &canvas.pixels[static_cast<std::size_t>(y) * canvas.width];
    for (LONG x = left; x < right; ++x) {
      const DWORD src = srcRow[column[x - left]] & 0xFFFFFF;
      if (bitmap.keyed && src == key) continue;
      const DWORD dst = dstRow[x];
      dstRow[x] = DWORD{mix[(src >> 8 & 0xFF00) | (dst >> 16 & 0xFF)]} << 16 |
                  DWORD{mix[(src & 0xFF00) | (dst >> 8 & 0xFF)]} << 8 | mix[(src << 8 & 0xFF00) | (dst & 0xFF)];
    }
  }
}

Picture scaleRegion(const Picture& picture, const RECT& source, LONG width, LONG height) {
  const LONG left = std::max(source.left, LONG{0}), top = std::max(source.top, LONG{0});
  const LONG right = std::min(source.right, picture.width), bottom = std::min(source.bottom, picture.height);
  if (right <= left || bottom <= top || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return {};
  Picture out = Picture::make(width, height);
  std::vector<LONG> column(width);
  for (LONG x = 0; x < width; ++x) column[x] = nearest(x, width, left, right, picture.width);
  for (LONG y = 0; y < height; ++y) {
    const LONG sy = nearest(y, height, top, bottom, picture.height);
    for (LONG x = 0; x < width; ++x) out.at(x, y) = picture.at(column[x], sy);
  }
  return out;
}

}  // namespace videorenderer
