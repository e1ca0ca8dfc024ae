#include "outside/video_renderer/compose.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace videorenderer {

namespace {

constexpr ProcAmpLimits kBrightness{-100.0f, 100.0f, 1.0f, 0.0f};
constexpr ProcAmpLimits kContrast{0.0f, 10.0f, 0.01f, 1.0f};
constexpr ProcAmpLimits kHue{-180.0f, 180.0f, 1.0f, 0.0f};
constexpr ProcAmpLimits kSaturation{0.0f, 10.0f, 0.01f, 1.0f};

// Rounded half away from zero (as lround) and clamped to a byte, without a library call or a
// branch: the processing amplifier rounds three of these per pixel. Above zero the truncation of
// v + 0.5 is lround's answer; below, both give 0 (and so does NaN).
BYTE clampByte(double v) { return static_cast<BYTE>(static_cast<int>(std::min(std::max(0.0, v + 0.5), 255.0))); }

// The source index of destination pixel `i` of `count` pixels mapped over [from, to) of `size`.
LONG nearest(LONG i, LONG count, double from, double to, LONG size) {
  const double s = from + (i + 0.5) * (to - from) / count;
  return std::clamp(static_cast<LONG>(std::floor(s)), LONG{0}, size - 1);
}

// The composition index shown at pixel `i` of `size` through the output rectangle's sides [from,
// to) (normalized): the pixel's centre inside them shows the video; -1 outside.
LONG placeIndex(LONG i, LONG size, float from, float to) {
  const double w = size;
  const double u = (i + 0.5) / w;
  if (u < from || u >= to) return -1;
  return std::clamp(static_cast<LONG>(std::floor((u - from) / (to - from) * w)), LONG{0}, LONG{size - 1});
}

// The pixels [from, to) of a side of `size` that a bitmap's normalized sides [lo, hi) cover, and
// the part [first, last) of them inside the picture.
struct Span {
  LONG from = 0, to = 0, first = 0, last = 0;
  bool empty() const { return to <= from || last <= first; }
};
Span spanOf(float lo, float hi, LONG size) {
  Span s;
  s.from = static_cast<LONG>(std::lround(lo * size));
  s.to = static_cast<LONG>(std::lround(hi * size));
  s.first = std::max(s.from, LONG{0});
  s.last = std::min(s.to, size);
  return s;
}

// The processing amplifier in luma and chroma: brightness and contrast on Y (about black, 16),
// hue and saturation turn and scale (Cb, Cr). Every output channel is an affine function of the
// input's R, G and B, so a pixel is the sum of three looked-up terms per channel.
void procAmpOf(const ProcAmp& amp, double r, double g, double b, double out[3]) {
  const double radians = amp.hue * 3.14159265358979323846 / 180.0;
  const double c = std::cos(radians) * amp.saturation;
  const double s = std::sin(radians) * amp.saturation;
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  const double cb = b - y, cr = r - y;
  const double y2 = (y - 16.0) * amp.contrast + 16.0 + amp.brightness;
  const double cb2 = cb * c - cr * s;
  const double cr2 = cb * s + cr * c;
  const double r2 = y2 + cr2, b2 = y2 + cb2;
  out[0] = r2;
  out[1] = (y2 - 0.299 * r2 - 0.114 * b2) / 0.587;
  out[2] = b2;
}

// term[o][i][v]: what input channel i (R, G, B) at value v adds to output channel o; the constant
// part rides on the R terms.
struct AmpCoefficients {
  double term[3][3][256];
  explicit AmpCoefficients(const ProcAmp& amp) {
    double base[3];
    procAmpOf(amp, 0, 0, 0, base);
    for (int i = 0; i < 3; ++i) {
      double unit[3];
      procAmpOf(amp, i == 0, i == 1, i == 2, unit);
      for (int o = 0; o < 3; ++o) {
        const double slope = unit[o] - base[o];
        for (int v = 0; v < 256; ++v) term[o][i][v] = slope * v + (i == 0 ? base[o] : 0.0);
      }
    }
  }
};
DWORD procAmpPixel(DWORD px, const AmpCoefficients& k) {
  const unsigned r = px >> 16 & 0xFF, g = px >> 8 & 0xFF, b = px & 0xFF;
  const auto& t = k.term;
  const double r2 = t[0][0][r] + t[0][1][g] + t[0][2][b];
  const double g2 = t[1][0][r] + t[1][1][g] + t[1][2][b];
  const double b2 = t[2][0][r] + t[2][1][g] + t[2][2][b];
  return DWORD{clampByte(r2)} << 16 | DWORD{clampByte(g2)} << 8 | clampByte(b2);
}

// Every (bitmap, picture) channel pair blended once, so a pixel costs three look-ups.
void fillBlendTable(std::vector<BYTE>& mix, float alpha) {
  const double a = std::clamp(static_cast<double>(alpha), 0.0, 1.0);
  mix.resize(256 * 256);
  for (int s = 0; s < 256; ++s) {
    for (int c = 0; c < 256; ++c) mix[s << 8 | c] = clampByte(s * a + c * (1.0 - a));
  }
}
DWORD blendPixel(const BYTE* mix, DWORD src, DWORD dst) {
  return DWORD{mix[(src >> 8 & 0xFF00) | (dst >> 16 & 0xFF)]} << 16 | DWORD{mix[(src & 0xFF00) | (dst >> 8 & 0xFF)]} << 8 |
         mix[(src << 8 & 0xFF00) | (dst & 0xFF)];
}

// Per window pixel along one side of the window: the bitmap pixels [lo, hi) inside it (lo -1
// where the bitmap is not) and how much of the window pixel each covers, the shares of a pixel
// adding up to 1 (weight[at + u - lo]); and whether the window shows the bitmap smaller than its
// pixels. Where it does not, each window pixel takes the one bitmap pixel its centre shows, as the
// nearest pick does.
struct Boxes {
  std::vector<LONG> lo, hi;
  std::vector<std::size_t> at;
  std::vector<float> weight;
  bool shrinks = false;
};
// `count` window pixels over the composition pixels [from, to) of `size`; the bitmap's
// `bitmapSize` pixels over the composition pixels `span`.
Boxes boxesOf(LONG count, LONG from, LONG to, LONG size, const Span& span, LONG bitmapSize) {
  Boxes b;
  const auto n = static_cast<std::size_t>(count);
  b.lo.assign(n, -1);
  b.hi.assign(n, -1);
  b.at.assign(n, 0);
  const double step = static_cast<double>(to - from) / count;                  // composition pixels
  const double scale = static_cast<double>(bitmapSize) / (span.to - span.from);  // bitmap pixels each
  b.shrinks = step * scale > 1.0;
  for (LONG i = 0; i < count; ++i) {
    // The pixel shows the bitmap where its centre does, as the nearest pick decides.
    const LONG c = nearest(i, count, from, to, size);
    if (c < span.first || c >= span.last) continue;
    if (!b.shrinks) {
      b.lo[i] = nearest(c - span.from, span.to - span.from, 0, bitmapSize, bitmapSize);
      b.hi[i] = b.lo[i] + 1;
      b.at[i] = b.weight.size();
      b.weight.push_back(1.0f);
      continue;
    }
    const double a0 = std::max<double>(from + i * step, span.first);
    const double a1 = std::min<double>(from + (i + 1) * step, span.last);
    const double u0 = std::max(0.0, (a0 - span.from) * scale);
    const double u1 = std::min<double>(bitmapSize, (a1 - span.from) * scale);
    if (u1 <= u0) continue;
    b.lo[i] = std::clamp(static_cast<LONG>(std::floor(u0)), LONG{0}, bitmapSize - 1);
    b.hi[i] = std::clamp(static_cast<LONG>(std::ceil(u1)), b.lo[i] + 1, bitmapSize);
    b.at[i] = b.weight.size();
    for (LONG u = b.lo[i]; u < b.hi[i]; ++u) {
      const double covered = std::min<double>(u + 1, u1) - std::max<double>(u, u0);
      b.weight.push_back(static_cast<float>(std::max(0.0, covered) / (u1 - u0)));
    }
  }
  return b;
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
  const AmpCoefficients k(amp);
  for (DWORD& px : picture.pixels) px = procAmpPixel(px, k);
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
  std::vector<LONG> column(video.width);
  for (LONG x = 0; x < video.width; ++x) column[x] = placeIndex(x, video.width, output.left, output.right);
  for (LONG y = 0; y < video.height; ++y) {
    const LONG sy = placeIndex(y, video.height, output.top, output.bottom);
    if (sy < 0) continue;
    for (LONG x = 0; x < video.width; ++x) {
      if (column[x] >= 0) out.at(x, y) = video.at(column[x], sy);
    }
  }
  return out;
}

void blendBitmap(Picture& canvas, const MixerBitmap& bitmap) {
  if (canvas.empty() || bitmap.pixels.empty() || !validNormalizedRect(bitmap.destination)) return;
  const auto& d = bitmap.destination;
  const Span sx = spanOf(d.left, d.right, canvas.width), sy = spanOf(d.top, d.bottom, canvas.height);
  if (sx.empty() || sy.empty()) return;
  const DWORD key = rgbOf(bitmap.key);
  std::vector<BYTE> mix;
  fillBlendTable(mix, bitmap.alpha);
  std::vector<LONG> column(sx.last - sx.first);
  for (LONG x = sx.first; x < sx.last; ++x) {
    column[x - sx.first] = nearest(x - sx.from, sx.to - sx.from, 0, bitmap.pixels.width, bitmap.pixels.width);
  }
  for (LONG y = sy.first; y < sy.last; ++y) {
    const LONG row = nearest(y - sy.from, sy.to - sy.from, 0, bitmap.pixels.height, bitmap.pixels.height);
    const DWORD* srcRow = &bitmap.pixels.pixels[static_cast<std::size_t>(row) * bitmap.pixels.width];
    DWORD* dstRow = &canvas.pixels[static_cast<std::size_t>(y) * canvas.width];
    for (LONG x = sx.first; x < sx.last; ++x) {
      const DWORD src = srcRow[column[x - sx.first]] & 0xFFFFFF;
      if (bitmap.keyed && src == key) continue;
      dstRow[x] = blendPixel(mix.data(), src, dstRow[x]);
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

BitmapLayer bitmapLayer(const MixerBitmap& bitmap, LONG compositionWidth, LONG compositionHeight, const RECT& source,
                        LONG width, LONG height) {
  BitmapLayer layer;
  if (bitmap.pixels.empty() || !validNormalizedRect(bitmap.destination) || compositionWidth <= 0 ||
      compositionHeight <= 0 || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
    return layer;
  const LONG left = std::max(source.left, LONG{0}), top = std::max(source.top, LONG{0});
  const LONG right = std::min(source.right, compositionWidth), bottom = std::min(source.bottom, compositionHeight);
  if (right <= left || bottom <= top) return layer;
  const auto& d = bitmap.destination;
  const Span sx = spanOf(d.left, d.right, compositionWidth), sy = spanOf(d.top, d.bottom, compositionHeight);
  if (sx.empty() || sy.empty()) return layer;
  const Boxes bx = boxesOf(width, left, right, compositionWidth, sx, bitmap.pixels.width);
  const Boxes by = boxesOf(height, top, bottom, compositionHeight, sy, bitmap.pixels.height);
  if (!bitmap.ownAlpha && !bx.shrinks && !by.shrinks) return layer;
  layer.width = width;
  layer.height = height;
  layer.colour.assign(static_cast<std::size_t>(width) * height, 0);
  layer.cover.assign(static_cast<std::size_t>(width) * height, 0);
  layer.rowCovered.assign(static_cast<std::size_t>(height), 0);
  const double constant = std::clamp(static_cast<double>(bitmap.alpha), 0.0, 1.0);
  const DWORD key = rgbOf(bitmap.key);
  auto hidden = [&](DWORD px) {
    return (bitmap.ownAlpha ? px >> 24 : 0) == 0 && bitmap.keyed && (px & 0xFFFFFF) == key;
  };
  // The bitmap rows with something to show: a display's text and captions are a few bands of a
  // mostly hidden picture.
  std::vector<char> shows(static_cast<std::size_t>(bitmap.pixels.height), 0);
  for (LONG v = 0; v < bitmap.pixels.height; ++v) {
    const DWORD* row = &bitmap.pixels.pixels[static_cast<std::size_t>(v) * bitmap.pixels.width];
    shows[v] = !std::all_of(row, row + bitmap.pixels.width, hidden);
  }
  for (LONG y = 0; y < height; ++y) {
    if (by.lo[y] < 0 || std::none_of(&shows[by.lo[y]], &shows[0] + by.hi[y], [](char c) { return c != 0; }))
      continue;
    for (LONG x = 0; x < width; ++x) {
      if (bx.lo[x] < 0) continue;
      // Each bitmap pixel by the part of the window pixel it covers.
      float r = 0, g = 0, b = 0, a = 0;
      const float* wx = &bx.weight[bx.at[x]];
      const float* wy = &by.weight[by.at[y]];
      for (LONG v = by.lo[y]; v < by.hi[y]; ++v) {
        const DWORD* row = &bitmap.pixels.pixels[static_cast<std::size_t>(v) * bitmap.pixels.width];
        const float rowWeight = wy[v - by.lo[y]];
        for (LONG u = bx.lo[x]; u < bx.hi[x]; ++u) {
          const DWORD px = row[u];
          if (hidden(px)) continue;
          const DWORD own = bitmap.ownAlpha ? px >> 24 : 0;
          const float w = rowWeight * wx[u - bx.lo[x]];
          r += w * static_cast<float>(px >> 16 & 0xFF);
          g += w * static_cast<float>(px >> 8 & 0xFF);
          b += w * static_cast<float>(px & 0xFF);
          a += w * (own == 0 ? 1.0f : static_cast<float>(own) / 255.0f);
        }
      }
      if (a <= 0.0f) continue;
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      layer.colour[i] =
          DWORD{clampByte(r * constant)} << 16 | DWORD{clampByte(g * constant)} << 8 | clampByte(b * constant);
      layer.cover[i] = clampByte(a * constant * 255.0);
      layer.rowCovered[y] = layer.rowCovered[y] || layer.cover[i] != 0;
    }
  }
  return layer;
}

namespace {
// One row of a layer over `row`.
void blendLayerRow(DWORD* row, const DWORD* colour, const BYTE* cover, LONG width) {
  for (LONG x = 0; x < width; ++x) {
    const unsigned keep = 255u - cover[x];
    if (keep == 255u) continue;
    const DWORD dst = row[x], src = colour[x];
    auto channel = [&](int shift) {
      const unsigned v = (src >> shift & 0xFF) + ((dst >> shift & 0xFF) * keep + 127u) / 255u;
      return DWORD{std::min(v, 255u)} << shift;
    };
    row[x] = channel(16) | channel(8) | channel(0);
  }
}
}  // namespace

void blendLayer(Picture& picture, const BitmapLayer& layer) {
  if (layer.empty() || picture.width != layer.width || picture.height != layer.height) return;
  for (LONG y = 0; y < picture.height; ++y) {
    if (!layer.rowCovered[y]) continue;
    const std::size_t at = static_cast<std::size_t>(y) * picture.width;
    blendLayerRow(&picture.pixels[at], &layer.colour[at], &layer.cover[at], picture.width);
  }
}

void Compositor::blendTable(float alpha) {
  if (mix_.size() == 256 * 256 && mixAlpha_ == alpha) return;
  fillBlendTable(mix_, alpha);
  mixAlpha_ = alpha;
}

// The columns a row shows as one run of neighbouring video pixels, background on either side.
Compositor::Run Compositor::runOf(const std::vector<LONG>& columns) {
  Run run;
  const LONG count = static_cast<LONG>(columns.size());
  LONG x = 0;
  while (x < count && columns[x] < 0) ++x;
  run.from = x;
  run.source = x < count ? columns[x] : 0;
  while (x < count && columns[x] == run.source + (x - run.from)) ++x;
  run.to = x;
  while (x < count && columns[x] < 0) ++x;
  run.found = x == count && run.to > run.from;
  return run;
}

bool Compositor::compose(const Scene& scene, LONG width, LONG height, Picture& picture) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  if (picture.width != width || picture.height != height) {
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<std::size_t>(width) * height);
  }
  return compose(scene, width, height, picture.pixels.data(), static_cast<std::size_t>(width));
}

bool Compositor::compose(const Scene& scene, LONG width, LONG height, DWORD* out, std::size_t stride) {
  if (scene.video == nullptr || out == nullptr) return false;
  const Picture& video = *scene.video;
  const LONG w = video.width, h = video.height;
  // The part of the composition (the video's size) the window shows, as scaleRegion takes it.
  const LONG left = std::max(scene.source.left, LONG{0}), top = std::max(scene.source.top, LONG{0});
  const LONG right = std::min(scene.source.right, w), bottom = std::min(scene.source.bottom, h);
  if (right <= left || bottom <= top || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      stride < static_cast<std::size_t>(width))
    return false;
  const bool placed = validNormalizedRect(scene.output);
  const MixerBitmap* bitmap = scene.bitmap;
  Span bx, by;
  bool blended = bitmap != nullptr && !bitmap->pixels.empty() && validNormalizedRect(bitmap->destination);
  if (blended) {
    bx = spanOf(bitmap->destination.left, bitmap->destination.right, w);
    by = spanOf(bitmap->destination.top, bitmap->destination.bottom, h);
    blended = !bx.empty() && !by.empty();
  }
  // A bitmap with a layer is blended from it, made again only when the bitmap or the geometry
  // changed.
  bool layered = false;
  if (blended) {
    const RECT shown{left, top, right, bottom};
    const bool kept = bitmap->version != 0 && bitmap->version == layerVersion_ && width == layerWidth_ &&
                      height == layerHeight_ && w == layerCompositionWidth_ && h == layerCompositionHeight_ &&
                      std::memcmp(&shown, &layerSource_, sizeof shown) == 0;
    if (!kept) {
      layer_ = bitmapLayer(*bitmap, w, h, shown, width, height);
      layerVersion_ = bitmap->version;
      layerWidth_ = width;
      layerHeight_ = height;
      layerCompositionWidth_ = w;
      layerCompositionHeight_ = h;
      layerSource_ = shown;
    }
    layered = !layer_.empty();
    blended = !layered;
  }
  // Per window column and row: the composition pixel the scaling picks, then the video and bitmap
  // pixels that composition pixel is made of.
  auto map = [&](std::vector<LONG>& video, std::vector<LONG>& over, LONG count, LONG from, LONG to, LONG size,
                 float outFrom, float outTo, const Span& span, LONG bitmapSize) {
    video.resize(static_cast<std::size_t>(count));
    over.resize(static_cast<std::size_t>(count));
    for (LONG i = 0; i < count; ++i) {
      const LONG c = nearest(i, count, from, to, size);
      video[i] = placed ? placeIndex(c, size, outFrom, outTo) : -1;
      over[i] = blended && c >= span.first && c < span.last
                    ? nearest(c - span.from, span.to - span.from, 0, bitmapSize, bitmapSize)
                    : -1;
    }
  };
  const NORMALIZEDRECT& o = scene.output;
  map(videoColumn_, bitmapColumn_, width, left, right, w, o.left, o.right, bx, blended ? bitmap->pixels.width : 0);
  map(videoRow_, bitmapRow_, height, top, bottom, h, o.top, o.bottom, by, blended ? bitmap->pixels.height : 0);
  if (blended) blendTable(bitmap->alpha);

  const DWORD background = rgbOf(scene.background);
  const bool processed = !scene.amp.identity();
  std::optional<AmpCoefficients> amp;
  if (processed) amp.emplace(scene.amp);
  const DWORD key = blended ? rgbOf(bitmap->key) : 0;
  const bool keyed = blended && bitmap->keyed;
  const LONG* videoColumn = videoColumn_.data();
  const LONG* bitmapColumn = bitmapColumn_.data();
  const Run run = runOf(videoColumn_);
  for (LONG y = 0; y < height; ++y) {
    DWORD* row = out + static_cast<std::size_t>(y) * stride;
    const LONG vy = videoRow_[y];
    if (vy < 0) {
      std::fill(row, row + width, background);
    } else {
      const DWORD* src = &video.pixels[static_cast<std::size_t>(vy) * w];
      if (!processed && run.found) {
        // The picture shown pixel for pixel across the row (it was converted at the window's size):
        // one straight pass, with the background beside it where the output rectangle leaves room.
        std::fill(row, row + run.from, background);
        const DWORD* from = src + run.source;
        for (LONG x = run.from; x < run.to; ++x) row[x] = from[x - run.from] & 0xFFFFFF;
        std::fill(row + run.to, row + width, background);
      } else if (processed) {
        for (LONG x = 0; x < width; ++x) row[x] = videoColumn[x] >= 0 ? procAmpPixel(src[videoColumn[x]], *amp) : background;
      } else {
        for (LONG x = 0; x < width; ++x) row[x] = videoColumn[x] >= 0 ? src[videoColumn[x]] & 0xFFFFFF : background;
      }
    }
    if (layered) {
      const std::size_t at = static_cast<std::size_t>(y) * width;
      if (layer_.rowCovered[y]) blendLayerRow(row, &layer_.colour[at], &layer_.cover[at], width);
      continue;
    }
    const LONG overRow = bitmapRow_[y];
    if (overRow < 0) continue;
    const DWORD* over = &bitmap->pixels.pixels[static_cast<std::size_t>(overRow) * bitmap->pixels.width];
    for (LONG x = 0; x < width; ++x) {
      if (bitmapColumn[x] < 0) continue;
      const DWORD src = over[bitmapColumn[x]] & 0xFFFFFF;
      if (keyed && src == key) continue;
      row[x] = blendPixel(mix_.data(), src, row[x]);
    }
  }
  return true;
}

}  // namespace videorenderer
