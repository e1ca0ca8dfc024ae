// Texts measured and shortened in the windows' bold font: in the fixed-cell test font to the
// pixel, in a proportional face against dropping characters one by one, and on a DC that cannot
// measure; the font never outlives the call and the DC gets its old font back.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/gdi.h"
#include "viewer/core/language.h"
#include "viewer/core/text_fit.h"

namespace {

// The tests call FitTextToWidth and MeasureText on a memory DC and compare the result code, the
// text written and the sizes. The fixture makes the DC before each test and looks at its selected
// font and the number of live GDI fonts afterwards, so a font left behind fails whichever test
// caused it. Expected widths come from counting cells of the test font or from a plain search with
// GetTextExtentPoint32W.
constexpr char kCellFace[] = "DTV Test Cell";  // cells of the CreateFontW width by height

class TextFit : public ::testing::Test {
 protected:
  void SetUp() override {
    viewer::LanguageCodePage = 0;
    dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    oldFont = GetCurrentObject(dc, OBJ_FONT);
    fontsBefore = ui::gdiObjectCounts().fonts;
  }
  void TearDown() override {
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), oldFont);
    // A test that creates a font of its own must delete it before it ends, or this count differs.
    EXPECT_EQ(ui::gdiObjectCounts().fonts, fontsBefore);
    DeleteDC(dc);
  }
  HDC dc = nullptr;
  HGDIOBJ oldFont = nullptr;
  std::size_t fontsBefore = 0;
};

TEST_F(TextFit, ATextThatFitsStaysAndOneTooWideKeepsTheLongestPrefixThatFits) {
  struct Case {
    const char16_t* text;
    LONG maxWidth;  // cells are 8 pixels wide
    // Counts the terminating null: with 4, "abcdefgh" becomes "abc" although all 64 pixels fit in
    // 100.
    int capacity;
    // 1 only when the width took characters off; a cut by the capacity alone gives 0.
    DWORD result;
    const char16_t* out;
  };
  // Only whole cells count: 39 pixels hold four (32) since a fifth needs 40, 63 hold seven (56),
  // and 7 or a negative width hold none.
  const Case cases[] = {
      {u"abcd", 32, 64, 0, u"abcd"},         {u"abcd", 100, 64, 0, u"abcd"},
      {u"abcdefgh", 32, 64, 1, u"abcd"},     {u"abcdefgh", 39, 64, 1, u"abcd"},
      {u"abcdefgh", 63, 64, 1, u"abcdefg"},  {u"abcdefgh", 7, 64, 1, u""},
      {u"abcdefgh", -1, 64, 1, u""},          {u"", 0, 64, 0, u""},
      {u"abcdefgh", 100, 4, 0, u"abc"},      {u"abcdefgh", 16, 4, 1, u"ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) + " in " +
                 std::to_string(c.maxWidth));
    WCHAR out[64];
    std::fill(std::begin(out), std::end(out), u'x');
    EXPECT_EQ(viewer::FitTextToWidth(dc, kCellFace, 8, 16, c.maxWidth, c.text, out, c.capacity), c.result);
    EXPECT_EQ(std::u16string(out), c.out);
    // The rest of the buffer up to the capacity must be zeroed, not just terminated; the 'x'
    // filling shows a unit left unwritten.
    for (int i = static_cast<int>(std::u16string(c.out).size()); i < c.capacity; ++i) EXPECT_EQ(out[i], 0) << i;
  }
}

TEST_F(TextFit, TheSearchFindsThePrefixThatDroppingOneByOneFinds) {
  const std::u16string text =
      u"Wimbledon Championships: Ladies' Singles Final, live from Centre Court (iiii WWWW ...) "
      u"\u65E5\u672C\u306E\u30CB\u30E5\u30FC\u30B9 mixed with narrow il1 and wide MW characters";
  // Must measure like the font FitTextToWidth makes for width 0 and height 14, or the two prefixes
  // differ.
  HFONT font = CreateFontW(14, 0, 0, 0, FW_SEMIBOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           CLEARTYPE_QUALITY, DEFAULT_PITCH, u"Arial");
  HDC probe = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(probe, font);
  for (LONG maxWidth : {0L, 5L, 40L, 97L, 250L, 333L, 600L}) {
    std::size_t n = text.size();
    SIZE size{};
    while (n > 0 && GetTextExtentPoint32W(probe, text.data(), static_cast<int>(n), &size) && size.cx > maxWidth) --n;
    WCHAR out[256];
    const DWORD result = viewer::FitTextToWidth(dc, "Arial", 0, 14, maxWidth, text.c_str(), out, 256);
    EXPECT_EQ(std::u16string(out), text.substr(0, n)) << maxWidth;
    EXPECT_EQ(result, n < text.size() ? 1u : 0u) << maxWidth;
  }
  // The font has to leave the DC before it can be deleted.
  SelectObject(probe, old);
  DeleteObject(font);
  DeleteDC(probe);
}

TEST_F(TextFit, MeasureGivesTheExtentInTheFont) {
  WORD width = 0, height = 0;
  EXPECT_EQ(viewer::MeasureText(dc, kCellFace, 8, 16, u"abcde", &width, &height), 1u);
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 16);
  EXPECT_EQ(viewer::MeasureText(dc, kCellFace, 6, 12, u"", &width, &height), 1u);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 12);
}

TEST_F(TextFit, ADcThatCannotMeasureEndsBothOperations) {
  HDC gone = CreateCompatibleDC(nullptr);
  DeleteDC(gone);
  for (HDC bad : {HDC(nullptr), gone}) {
    WCHAR out[16];
    EXPECT_EQ(viewer::FitTextToWidth(bad, kCellFace, 8, 16, 8, u"abcdef", out, 16), 0u);
    // Unmeasured text is copied whole, although its six cells exceed the 8 pixels allowed.
    EXPECT_EQ(std::u16string(out), u"abcdef");
    WORD width = 77, height = 77;
    EXPECT_EQ(viewer::MeasureText(bad, kCellFace, 8, 16, u"abc", &width, &height), 0u);
    // The caller's sizes stay untouched on failure, hence the recognisable 77.
    EXPECT_EQ(width, 77);
    EXPECT_EQ(height, 77);
  }
}

}  // namespace
