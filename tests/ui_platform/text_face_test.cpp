// Text in the faces the windows name: the faces land on the pinned fonts, the average width
// stretches the text, and the extent holds exactly what TextOutW draws from the cell top.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"

namespace {

// Checks text output against real pixels. Fonts made here with a fixed weight are resolved to a
// family, or drawn in black on a white memory bitmap whose changed pixels are searched for their
// bounds. Those bounds are then compared with the extent measured on the same device context, so
// measuring and drawing must agree. The last test leaves fonts aside and compares the row blend
// with a plain per-channel calculation.
HFONT font(int height, int width, const char16_t* face) {
  return CreateFontW(height, width, 0, 0, 600, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, 5,
                     DEFAULT_PITCH, face);
}

// Returns the family Qt really resolved, not the one asked for. The handle must be a font, because
// the cast is unchecked, and the lock is held while the object is looked up and read.
QString familyOf(HFONT f) {
  std::lock_guard g(ui::detail::uiLock());
  auto object = std::static_pointer_cast<ui::detail::Font>(ui::detail::lookupObject(f));
  return QFontInfo(object->face->qfont).family();
}

TEST(TextFaces, TheWindowsFacesLandOnThePinnedFonts) {
  const struct {
    const char16_t* face;
    const char* family;
  } cases[] = {
      {u"Arial", "DejaVu Sans"},
      {u"FZGothic_JIS&ARIB STD-B24", "Noto Sans CJK JP"},
      {u"\u7D30\u660E\u9AD4", "Noto Sans CJK TC"},
  };
  for (const auto& c : cases) {
    HFONT f = font(16, 0, c.face);
    EXPECT_EQ(familyOf(f).toStdString(), c.family) << QString::fromUtf16(c.face).toStdString();
    DeleteObject(f);
  }
}

// Inclusive bounds of the drawn pixels. The start values make the first pixel set all four sides,
// and right stays -1 when nothing was drawn.
struct Ink {
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
};

Ink drawAndFindInk(HFONT f, const std::u16string& text, int x, int y, SIZE* extent) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 400, 60);
  // The bitmap must be selected before anything is drawn, since a new memory context has no usable
  // surface of its own size.
  SelectObject(dc, bitmap);
  RECT all{0, 0, 400, 60};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &all, white);
  HGDIOBJ old = SelectObject(dc, f);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), extent);
  TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
  const QImage image = ui::imageOfDc(dc);
  Ink ink;
  // The mask drops the top byte, and whatever is not pure white counts, including the faint edges
  // of smoothed glyphs.
  for (int row = 0; row < image.height(); ++row)
    for (int col = 0; col < image.width(); ++col)
      if ((image.pixel(col, row) & 0xFFFFFF) != 0xFFFFFF) {
        ink.left = std::min(ink.left, col);
        ink.right = std::max(ink.right, col);
        ink.top = std::min(ink.top, row);
        ink.bottom = std::max(ink.bottom, row);
      }
  // The font is taken out of the context first, so the caller can delete it afterwards; the bitmap
  // goes after the context that held it.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
  DeleteObject(white);
  return ink;
}

TEST(TextFaces, TheExtentHoldsWhatTextOutDrawsFromTheCellTop) {
  const struct {
    const char16_t* face;
    int height, width;
    std::u16string text;
  } cases[] = {
      {u"Arial", 16, 0, u"CH 4.1 NHK General"},
      {u"Arial", 16, 8, u"Menu WWW iii"},
      {u"FZGothic_JIS&ARIB STD-B24", 16, 8, u"\u756A\u7D44\u8868 TV"},
      {u"Arial", -20, 0, u"Agjy|"},
  };
  for (const auto& c : cases) {
    // Width 0 keeps the face's own proportions, and a negative height sets the character height
    // instead of the cell height, as in GDI.
    HFONT f = font(c.height, c.width, c.face);
    SIZE extent{};
    const Ink ink = drawAndFindInk(f, c.text, 10, 5, &extent);
    const std::string what = QString::fromUtf16(c.text.data(), c.text.size()).toStdString();
    // Without this, an empty drawing would pass the left and top checks with their huge start
    // values.
    ASSERT_GE(ink.right, 0) << what;
    EXPECT_GE(ink.left, 10) << what;
    EXPECT_GE(ink.top, 5) << what;
    // With a cx of 100 the cell spans columns 10 to 109; the last inked column may be 110 at most
    // and must lie beyond 104.
    EXPECT_LT(ink.right, 10 + extent.cx + 1) << what;  // a bold face may touch the last column
    EXPECT_LT(ink.bottom, 5 + extent.cy) << what;
    // The text fills its extent: no room left for another character.
    EXPECT_GT(ink.right, 10 + extent.cx - 6) << what;
    EXPECT_LT(ink.top, 5 + extent.cy / 2) << what;
    DeleteObject(f);
  }
}

TEST(TextFaces, TheAverageWidthStretchesTheTextAndASelectedFontCannotBeDeleted) {
  const std::u16string text = u"Channel scan";
  SIZE narrow{}, wide{};
  HFONT n = font(16, 4, u"Arial"), w = font(16, 10, u"Arial");
  drawAndFindInk(n, text, 0, 0, &narrow);
  drawAndFindInk(w, text, 0, 0, &wide);
  // The average widths are 4 and 10, a ratio of 2.5, so a factor of two leaves room for rounding.
  EXPECT_LT(narrow.cx * 2, wide.cx);
  EXPECT_EQ(narrow.cy, wide.cy);

  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, n);
  // Deleting fails while the font is selected and leaves it usable; once the old font is back, the
  // same call succeeds.
  EXPECT_FALSE(DeleteObject(n));
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(n));
  DeleteDC(dc);
  DeleteObject(w);
}

}  // namespace

namespace {

// The ink blend against the formula for every coverage, on backgrounds of every level, in runs
// long enough for each vector width and with a tail for the plain path.
TEST(TextFaces, InkMeetsTheBitmapByTheCoverageFormulaForEveryLevel) {
  const std::uint32_t ink = 0x00A1B2C3;
  for (const int n : {7, 23}) {
    for (std::uint32_t a = 0; a < 256; ++a) {
      std::vector<std::uint32_t> coverage(n), out(n), expected(n);
      for (std::uint32_t level = 0; level < 256; level += 7) {
        for (int i = 0; i < n; ++i) {
          // Coverage sits in the top byte. Pixels 2, 11 and 20 get none, so untouched pixels lie
          // between inked ones in the same run.
          coverage[i] = (i % 9 == 2 ? 0u : a) << 24;
          // The three channels get different values, so swapped channels show up: level 7 gives 7,
          // 248 and 59.
          out[i] = (0x5Au << 24) | (level << 16) | ((255 - level) << 8) | (level ^ 0x3C);
          expected[i] = out[i];
          const std::uint32_t c = coverage[i] >> 24;
          if (c == 0) continue;
          std::uint32_t v = 0;
          // Adding 127 rounds to nearest. Ink 195 over 60 at coverage 128 gives (24960 + 7620 +
          // 127) / 255 = 128, where plain division would give 127. The top byte of v stays zero,
          // so an inked pixel loses its 0x5A while an untouched one keeps it.
          for (int shift = 0; shift < 24; shift += 8)
            v |= ((((ink >> shift) & 0xFF) * c + ((out[i] >> shift) & 0xFF) * (255 - c) + 127) / 255) << shift;
          expected[i] = v;
        }
        ui::detail::blendCoverageRow(out.data(), coverage.data(), n, ink);
        ASSERT_EQ(out, expected) << "run " << n << " coverage " << a << " level " << level;
      }
    }
  }
}

}  // namespace
