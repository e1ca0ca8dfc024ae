// Fonts and text: the fixed-cell test font to the pixel, and real faces (fallbacks, cell height,
// average width, Japanese through the CJK fonts).
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "platform/ui/gdi.h"

namespace {

constexpr DWORD kKey = 0x00010203;  // a fill no text colour below uses

// A memory DC over a top-down 32-bit DIB filled with kKey; deletes everything it made.
class Surface {
 public:
  Surface(int w, int h) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits_, nullptr, 0);
    oldBitmap_ = SelectObject(dc_, bitmap_);
    for (int i = 0; i < w * h; ++i) static_cast<DWORD*>(bits_)[i] = kKey;
  }
  ~Surface() {
    if (font_) SelectObject(dc_, oldFont_);
    if (font_) DeleteObject(font_);
    SelectObject(dc_, oldBitmap_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  void select(HFONT font) {
    font_ = font;
    oldFont_ = SelectObject(dc_, font);
  }
  HDC dc() const { return dc_; }
  QImage image() const { return ui::imageOfDc(dc_); }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  void* bits_ = nullptr;
  HGDIOBJ oldBitmap_;
  HFONT font_ = nullptr;
  HGDIOBJ oldFont_ = nullptr;
};

HFONT font(int height, int width, LPCWSTR face, DWORD charset = DEFAULT_CHARSET, DWORD pitch = DEFAULT_PITCH) {
  return CreateFontW(height, width, 0, 0, FW_EXTRABOLD, 0, 0, 0, charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     CLEARTYPE_QUALITY, pitch, face);
}

TEST(TestCellFont, TextLandsOnExactPixelsWithItsBackgroundAndExtent) {
  const auto before = ui::gdiObjectCounts().total();
  {
    Surface s(30, 12);
    s.select(font(6, 4, ui::kTestCellFace));
    SetBkColor(s.dc(), RGB(0, 0, 255));
    SetTextColor(s.dc(), RGB(255, 0, 0));
    const std::u16string text = u"AB C";
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(s.dc(), text.c_str(), 4, &extent));
    EXPECT_EQ(extent.cx, 16);
    EXPECT_EQ(extent.cy, 6);
    ASSERT_TRUE(TextOutW(s.dc(), 3, 2, text.c_str(), 4));
    const QImage img = s.image();
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 30; ++x) {
        QRgb expected = kKey;
        const int cx = x - 3, cy = y - 2;
        if (cx >= 0 && cx < 16 && cy >= 0 && cy < 6) {
          const int cell = cx / 4;
          const bool ink = text[static_cast<std::size_t>(cell)] != u' ' && cx % 4 != 3 && cy != 5;
          expected = ink ? 0x00FF0000u : 0x000000FFu;
        }
        ASSERT_EQ(img.pixel(x, y), expected) << x << "," << y;
      }
  }
  EXPECT_EQ(ui::gdiObjectCounts().total(), before);
}

TEST(TestCellFont, TransparentModeLeavesTheBackgroundAndDefaultsFollowTheHeight) {
  Surface s(20, 20);
  s.select(font(-10, 0, ui::kTestCellFace));  // width 0: half the height
  SetBkMode(s.dc(), TRANSPARENT);
  SetTextColor(s.dc(), RGB(0, 255, 0));
  SIZE extent{};
  ASSERT_TRUE(GetTextExtentPoint32W(s.dc(), u"xy", 2, &extent));
  EXPECT_EQ(extent.cx, 10);
  EXPECT_EQ(extent.cy, 10);
  ASSERT_TRUE(TextOutW(s.dc(), 0, 0, u"x y", 3));
  const QImage img = s.image();
  EXPECT_EQ(img.pixel(0, 0), 0x0000FF00u);
  EXPECT_EQ(img.pixel(4, 0), kKey) << "the cell's last column keeps what was there";
  EXPECT_EQ(img.pixel(7, 3), kKey) << "a space draws nothing";
  EXPECT_EQ(img.pixel(10, 0), 0x0000FF00u);
  // Text past the bitmap's edges is clipped, not written outside it.
  EXPECT_TRUE(TextOutW(s.dc(), 15, 15, u"xxxx", 4));
  EXPECT_TRUE(TextOutW(s.dc(), -7, -7, u"xxxx", 4));
  EXPECT_FALSE(TextOutW(s.dc(), 0, 0, nullptr, 2));
  EXPECT_FALSE(TextOutW(nullptr, 0, 0, u"x", 1));
}

int inkPixels(const QImage& img, QRgb ink) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) == ink) ++n;
  return n;
}

TEST(RealFonts, JapaneseTextDrawsGlyphPixelsThroughAFaceThatIsNotInstalled) {
  Surface s(200, 60);
  s.select(font(-32, 0, u"FZGothic-Not-Installed", SHIFTJIS_CHARSET));
  SetBkColor(s.dc(), RGB(0, 0, 0));
  SetTextColor(s.dc(), RGB(255, 255, 255));
  const std::u16string text = u"日本語";
  SIZE extent{};
  ASSERT_TRUE(GetTextExtentPoint32W(s.dc(), text.c_str(), 3, &extent));
  EXPECT_GT(extent.cx, 3 * 20);
  ASSERT_TRUE(TextOutW(s.dc(), 4, 4, text.c_str(), 3));
  const QImage img = s.image();
  EXPECT_GT(inkPixels(img, 0x00FFFFFFu), 60) << "solid glyph strokes in the text colour";
  // Opaque background over the whole extent, nothing outside it.
  EXPECT_EQ(img.pixel(4 + extent.cx - 1, 4), 0x00000000u);
  EXPECT_EQ(img.pixel(4 + extent.cx, 4), kKey);
  EXPECT_EQ(img.pixel(4, 4 + extent.cy), kKey);
}

TEST(RealFonts, PositiveHeightIsTheCellAndWidthStretchesTheAverageCharacter) {
  Surface s(10, 10);
  struct Case {
    LPCWSTR face;
    DWORD pitch;
  };
  for (const Case c : {Case{u"Arial", DEFAULT_PITCH}, Case{u"", FIXED_PITCH}}) {
    HFONT narrow = font(32, 8, c.face, DEFAULT_CHARSET, c.pitch);
    HFONT wide = font(32, 16, c.face, DEFAULT_CHARSET, c.pitch);
    SIZE n{}, w{};
    HGDIOBJ old = SelectObject(s.dc(), narrow);
    GetTextExtentPoint32W(s.dc(), u"abcdefghij", 10, &n);
    SelectObject(s.dc(), wide);
    GetTextExtentPoint32W(s.dc(), u"abcdefghij", 10, &w);
    SelectObject(s.dc(), old);
    EXPECT_NEAR(n.cy, 32, 1);
    EXPECT_NEAR(w.cy, 32, 1);
    EXPECT_NEAR(static_cast<double>(w.cx) / n.cx, 2.0, 0.3);
    EXPECT_NEAR(n.cx, 80, 24) << "ten characters of average width 8";
    DeleteObject(narrow);
    DeleteObject(wide);
  }
}

// Extents are kept by font and text once measured: each font keeps its own, and a font made right
// after one is deleted (often in the very memory it had) never gets the deleted one's.
TEST(RealFonts, EachFontKeepsItsOwnExtentsAcrossDeletes) {
  Surface s(200, 60);
  const std::u16string text = u"Service 12";
  SIZE previous{};
  for (int round = 0; round < 6; ++round) {
    const int height = 16 + 8 * round;
    HFONT f = font(height, 0, u"Arial");
    HGDIOBJ old = SelectObject(s.dc(), f);
    SIZE measured{}, drawn{};
    ASSERT_TRUE(GetTextExtentPoint32W(s.dc(), text.c_str(), 10, &measured));
    ASSERT_TRUE(TextOutW(s.dc(), 0, 0, text.c_str(), 10));
    ASSERT_TRUE(GetTextExtentPoint32W(s.dc(), text.c_str(), 10, &drawn));
    SelectObject(s.dc(), old);
    DeleteObject(f);
    EXPECT_NEAR(measured.cy, height, 1) << round;
    EXPECT_EQ(drawn.cx, measured.cx);
    EXPECT_EQ(drawn.cy, measured.cy);
    if (round > 0) {
      EXPECT_NE(measured.cx, previous.cx) << round;
    }
    previous = measured;
  }
}

}  // namespace

namespace {

struct Request {
  const char* what;
  int height = 18, width = 0, weight = FW_NORMAL;
  DWORD italic = 0, underline = 0, strikeOut = 0, quality = CLEARTYPE_QUALITY;
  LPCWSTR face = u"Arial";
};

// The text drawn with a font of `r`, black on the key, and its extent.
QImage drawnWith(const Request& r, SIZE* extent) {
  Surface s(220, 40);
  s.select(CreateFontW(r.height, r.width, 0, 0, r.weight, r.italic, r.underline, r.strikeOut, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, r.quality, DEFAULT_PITCH, r.face));
  SetBkMode(s.dc(), TRANSPARENT);
  SetTextColor(s.dc(), RGB(0, 0, 0));
  const std::u16string text = u"Service 12 \u6620";
  GetTextExtentPoint32W(s.dc(), text.c_str(), static_cast<int>(text.size()), extent);
  TextOutW(s.dc(), 2, 2, text.c_str(), static_cast<int>(text.size()));
  return s.image().copy();
}

}  // namespace

// Fonts made with the same request draw alike (they share what the request resolves to); a
// request that differs in any one part gets a font of its own, whatever was made before it.
TEST(RealFonts, EveryPartOfAFontRequestCountsAndTheSameRequestDrawsAlike) {
  const Request base{"base"};
  SIZE baseExtent{};
  const QImage baseImage = drawnWith(base, &baseExtent);
  Request variants[] = {{"height"}, {"width"}, {"weight"},  {"italic"},
                        {"underline"}, {"strike"}, {"quality"}, {"face"}};
  variants[0].height = 24;
  variants[1].width = 14;
  variants[2].weight = FW_BOLD;
  variants[3].italic = 1;
  variants[4].underline = 1;
  variants[5].strikeOut = 1;
  variants[6].quality = NONANTIALIASED_QUALITY;
  variants[7].face = u"FZGothic_JIS&ARIB STD-B24";
  for (const Request& v : variants) {
    SIZE extent{};
    EXPECT_NE(drawnWith(v, &extent), baseImage) << v.what;
    // And the base request, made again after it, still draws as it did.
    SIZE again{};
    EXPECT_EQ(drawnWith(base, &again), baseImage) << "after " << v.what;
    EXPECT_EQ(again.cx, baseExtent.cx) << "after " << v.what;
  }
}
