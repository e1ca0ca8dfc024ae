// The renderer's picture work, on plain pixel buffers: the processing amplifier (brightness,
// contrast, hue, saturation), placing the video into the composition through its normalized
// output rectangle, blending the mixer bitmap (colour key, constant alpha) and scaling for the
// window. Pixels are 0x00RRGGBB words, rows top-down (the Compositor reads a video pixel's colour
// alone, whatever its top byte holds).
//
// The renderer itself composes with a Compositor, straight at the window's size: each window pixel
// is worked out from the one composition pixel that the scaling picks, so the result is exactly the
// picture placeVideo, blendBitmap and scaleRegion make one after the other, at the cost of the
// window's pixels rather than the frame's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dshow/vmr.h"
#include "platform/win32/types.h"

namespace videorenderer {

// The largest picture side the renderer takes; larger formats, rectangles and bitmaps are refused.
inline constexpr LONG kMaxSide = 16384;

struct Picture {
  LONG width = 0;
  LONG height = 0;
  std::vector<DWORD> pixels;  // width * height, top-down

  static Picture make(LONG width, LONG height, DWORD fill = 0);
  bool empty() const { return width <= 0 || height <= 0; }
  DWORD at(LONG x, LONG y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  DWORD& at(LONG x, LONG y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Processing amplifier values; the defaults leave the picture as it is.
struct ProcAmp {
  float brightness = 0.0f;  // added to luma, in 8-bit code values
  float contrast = 1.0f;    // luma gain about black (16)
  float hue = 0.0f;         // chroma rotation, degrees
  float saturation = 1.0f;  // chroma gain
  bool identity() const { return brightness == 0.0f && contrast == 1.0f && hue == 0.0f && saturation == 1.0f; }
};

// The range of each processing-amplifier property (flags ProcAmpControl9_*).
struct ProcAmpLimits {
  float minimum;
  float maximum;
  float step;
  float defaultValue;
};
const ProcAmpLimits* procAmpLimits(DWORD property);

// The mixer bitmap as the renderer keeps it: a copy of the caller's pixels.
struct MixerBitmap {
  Picture pixels;  // 0x00RRGGBB; with `ownAlpha`, 0xAARRGGBB
  NORMALIZEDRECT destination{0, 0, 1, 1};
  float alpha = 1.0f;
  bool keyed = false;
  COLORREF key = 0;  // 0x00BBGGRR
  // The pixels carry an alpha of their own, premultiplied, as a picture alpha-blended into a
  // bitmap leaves it (a caption over the key colour): such a pixel shows by its alpha, the key's
  // colour included (a caption's black edge over a black key). A pixel of alpha 0 is one drawn
  // otherwise (GDI leaves alpha 0): hidden when it has the key colour, opaque when not.
  bool ownAlpha = false;
  // Changes with the pixels and the settings, so that work done for one bitmap is kept until then
  // (0: never kept).
  std::uint64_t version = 0;
};

// Luma/chroma processing of every pixel (BT.601 weights); nothing changes with identity values.
void applyProcAmp(Picture& picture, const ProcAmp& amp);

// A picture of the video's own size showing the video through `output` (0..1 is the whole
// picture; beyond it enlarges, inside it shrinks), nearest pixel; outside the video `background`.
Picture placeVideo(const Picture& video, const NORMALIZEDRECT& output, COLORREF background);

// Blends the bitmap over `canvas` in its destination rectangle (nearest pixel): every pixel that
// is not the key colour becomes bitmap * alpha + canvas * (1 - alpha), rounded.
void blendBitmap(Picture& canvas, const MixerBitmap& bitmap);

// The part `source` of `picture` (clipped to it) scaled to width x height, nearest pixel; an
// empty picture when nothing of it remains.
Picture scaleRegion(const Picture& picture, const RECT& source, LONG width, LONG height);

// The mixer bitmap as a window of width x height showing the part `source` of a composition of
// compositionWidth x compositionHeight sees it, for a bitmap that carries its own alpha or that
// the window shows smaller than its pixels: per window pixel, the bitmap pixels inside it averaged
// (each by its alpha, a key-coloured one as transparent) and the constant alpha applied, so that
// thin strokes and the edges around them keep their share rather than a scatter of the pixels a
// nearest pick lands on. Colours are premultiplied; `cover` is how much of the window pixel the
// bitmap hides (0 to 255). Empty when the bitmap neither carries alpha nor shrinks: then
// blendBitmap at the composition's size, scaled, is the picture.
struct BitmapLayer {
  LONG width = 0;
  LONG height = 0;
  std::vector<DWORD> colour;  // 0x00RRGGBB, premultiplied by cover
  std::vector<BYTE> cover;
  std::vector<char> rowCovered;  // per row: some pixel of it has cover (the others blend to nothing)
  bool empty() const { return width <= 0 || height <= 0; }
};
BitmapLayer bitmapLayer(const MixerBitmap& bitmap, LONG compositionWidth, LONG compositionHeight, const RECT& source,
                        LONG width, LONG height);
// Blends `layer` over `picture` (of the layer's size).
void blendLayer(Picture& picture, const BitmapLayer& layer);

// What is composed: the frame, its processing, its output rectangle over the background, the
// mixer bitmap (or none) and the part of the composition the window shows.
struct Scene {
  const Picture* video = nullptr;
  ProcAmp amp;
  NORMALIZEDRECT output{0, 0, 1, 1};
  COLORREF background = 0;
  const MixerBitmap* bitmap = nullptr;
  RECT source{};
};

// Composes scenes into caller-owned pixels, keeping its working memory (the pixel maps and the
// blend table) from one picture to the next: nothing is allocated while the sizes stay the same.
class Compositor {
 public:
  // Writes the part `scene.source` of the composed picture scaled to width x height into `out`
  // (rows `stride` pixels apart): the same pixels as
  // scaleRegion(blendBitmap(placeVideo(applyProcAmp(video)))), or, for a bitmap that has a layer
  // (bitmapLayer), the layer blended over scaleRegion(placeVideo(applyProcAmp(video))). False,
  // writing nothing, when the source rectangle leaves nothing of the picture or the size is out of
  // range. A layer is kept while the bitmap's version (when not 0) and the window's geometry stay.
  bool compose(const Scene& scene, LONG width, LONG height, DWORD* out, std::size_t stride);
  // The same into `picture`, resized when its size differs.
  bool compose(const Scene& scene, LONG width, LONG height, Picture& picture);

 private:
  void blendTable(float alpha);

  // Window columns [from, to) showing video pixels source, source + 1, ... and none else.
  struct Run {
    bool found = false;
    LONG from = 0, to = 0, source = 0;
  };
  static Run runOf(const std::vector<LONG>& columns);

  std::vector<LONG> videoColumn_, videoRow_;    // per window pixel: the video pixel shown, or -1
  std::vector<LONG> bitmapColumn_, bitmapRow_;  // per window pixel: the bitmap pixel over it, or -1
  std::vector<BYTE> mix_;                       // bitmap x picture channel -> blended channel
  float mixAlpha_ = -1.0f;
  // The layer of the bitmap of version layerVersion_ for the geometry below.
  BitmapLayer layer_;
  std::uint64_t layerVersion_ = 0;
  LONG layerWidth_ = 0, layerHeight_ = 0;
  LONG layerCompositionWidth_ = 0, layerCompositionHeight_ = 0;
  RECT layerSource_{};
};

// A normalized rectangle whose sides are ordered and finite.
bool validNormalizedRect(const NORMALIZEDRECT& r);

// 0x00RRGGBB of a COLORREF.
constexpr DWORD rgbOf(COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

}  // namespace videorenderer
