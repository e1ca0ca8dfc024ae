// AlphaBlend against the platform's formula, pixel for pixel: constant alpha, per-pixel
// (premultiplied) alpha, both, and stretching.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "platform/ui/gdi.h"

namespace {

struct Dib {
  explicit Dib(int w, int h) : width(w), height(h) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, bitmap);
  }
  ~Dib() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // (x, y) from the top; the DIB is bottom-up.
  DWORD& at(int x, int y) { return static_cast<DWORD*>(bits)[(height - 1 - y) * width + x]; }
  int width, height;
  HDC dc;
  HBITMAP bitmap;
  void* bits = nullptr;
  HGDIOBJ old;
};

// The documented blend, in real numbers, rounded once.
DWORD expectedBlend(DWORD src, DWORD dst, BYTE sca, bool perPixel) {
  const double a = perPixel ? (src >> 24) : 255.0;
  DWORD out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double s = (src >> shift) & 0xFF;
    const double d = (dst >> shift) & 0xFF;
    const double v = s * sca / 255.0 + d * (1.0 - a * sca / 255.0 / 255.0);
    out |= static_cast<DWORD>(std::min(255L, std::lround(v))) << shift;
  }
  return out;
}

TEST(AlphaBlend, MatchesTheFormulaPixelForPixel) {
  // Premultiplied sources (each colour at most its alpha) and a few opaque, transparent and
  // half-way ones; destinations with and without alpha.
  const std::vector<DWORD> sources = {0x00000000, 0xFF000000, 0xFFFFFFFF, 0x80402010, 0x807F7F7F,
                                      0x01010101, 0xC0C00000, 0x40004020, 0xFE7F00FE, 0x10100A05};
  const std::vector<DWORD> destinations = {0x00000000, 0x00FFFFFF, 0xFF102030, 0x80808080, 0x00ABCDEF};
  struct Mode {
    BYTE sca;
    bool perPixel;
  };
  const Mode modes[] = {{255, true}, {128, true}, {1, true}, {0, false}, {128, false}, {255, false}, {77, true}};
  for (const Mode m : modes) {
    SCOPED_TRACE(testing::Message() << "SCA " << int(m.sca) << (m.perPixel ? " per-pixel" : " constant"));
    Dib src(static_cast<int>(sources.size()), 1);
    Dib dst(static_cast<int>(sources.size()), static_cast<int>(destinations.size()));
    for (std::size_t x = 0; x < sources.size(); ++x) {
      src.at(static_cast<int>(x), 0) = sources[x];
      for (std::size_t y = 0; y < destinations.size(); ++y)
        dst.at(static_cast<int>(x), static_cast<int>(y)) = destinations[y];
    }
    // One source row stretched down over every destination row.
    const BLENDFUNCTION f{AC_SRC_OVER, 0, m.sca, static_cast<BYTE>(m.perPixel ? AC_SRC_ALPHA : 0)};
    ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, dst.width, dst.height, src.dc, 0, 0, src.width, 1, f));
    for (std::size_t x = 0; x < sources.size(); ++x)
      for (std::size_t y = 0; y < destinations.size(); ++y)
        EXPECT_EQ(dst.at(static_cast<int>(x), static_cast<int>(y)),
                  expectedBlend(sources[x], destinations[y], m.sca, m.perPixel))
            << std::hex << "src " << sources[x] << " dst " << destinations[y];
  }
}

TEST(AlphaBlend, StretchesByNearestPixelAndClipsTheDestination) {
  Dib src(2, 2);
  src.at(0, 0) = 0xFF0000FF;
  src.at(1, 0) = 0xFF00FF00;
  src.at(0, 1) = 0xFFFF0000;
  src.at(1, 1) = 0x00000000;  // transparent: the destination shows through
  Dib dst(5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) dst.at(x, y) = 0x00111111;
  const BLENDFUNCTION f{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // 2 x 2 onto 4 x 4 at (1, 1): each source pixel covers a 2 x 2 block; the last column and row
  // of the destination are past the blend, the first ones before it.
  ASSERT_TRUE(AlphaBlend(dst.dc, 1, 1, 4, 4, src.dc, 0, 0, 2, 2, f));
  const DWORD expected[5][5] = {
      {0x00111111, 0x00111111, 0x00111111, 0x00111111, 0x00111111},
      {0x00111111, 0xFF0000FF, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00},
      {0x00111111, 0xFF0000FF, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00},
      {0x00111111, 0xFFFF0000, 0xFFFF0000, 0x00111111, 0x00111111},
      {0x00111111, 0xFFFF0000, 0xFFFF0000, 0x00111111, 0x00111111},
  };
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, y), expected[y][x]) << x << "," << y;
  // A destination partly off the bitmap is clipped.
  EXPECT_TRUE(AlphaBlend(dst.dc, 3, 3, 4, 4, src.dc, 0, 0, 2, 2, f));
  EXPECT_EQ(dst.at(4, 4), 0xFF0000FFu);
}

TEST(AlphaBlend, RefusesASourceOutsideItsBitmapAndUnknownOperations) {
  Dib src(2, 2);
  Dib dst(2, 2);
  const BLENDFUNCTION ok{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 2, src.dc, 1, 0, 2, 2, ok));
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 2, src.dc, 0, -1, 2, 2, ok));
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, -2, 2, src.dc, 0, 0, 2, 2, ok));
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 2, 2, BLENDFUNCTION{1, 0, 255, 0}));
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 2, 2, BLENDFUNCTION{AC_SRC_OVER, 0, 255, 2}));
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 2, nullptr, 0, 0, 2, 2, ok));
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 2, src.dc, INT_MAX, 0, 2, 2, ok));
  // Destinations far off the bitmap, on either side, blend nothing and touch nothing.
  dst.at(0, 0) = 0x00123456;
  EXPECT_TRUE(AlphaBlend(dst.dc, INT_MIN, INT_MAX - 1, 2, 2, src.dc, 0, 0, 2, 2, ok));
  EXPECT_TRUE(AlphaBlend(dst.dc, INT_MAX - 1, INT_MIN, 2, 2, src.dc, 0, 0, 2, 2, ok));
  EXPECT_TRUE(BitBlt(dst.dc, INT_MIN, 0, 2, 2, src.dc, INT_MAX, 0, SRCCOPY));
  EXPECT_EQ(dst.at(0, 0), 0x00123456u);
  // Onto itself: the source is read before anything is written.
  src.at(0, 0) = 0x80400000;
  EXPECT_TRUE(AlphaBlend(src.dc, 0, 0, 2, 2, src.dc, 0, 0, 1, 1, ok));
  EXPECT_EQ(src.at(1, 1), expectedBlend(0x80400000, 0, 255, true));
}

}  // namespace
