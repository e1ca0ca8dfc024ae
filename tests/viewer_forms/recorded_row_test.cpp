// One row of the recorded-files page as a user reads it: the time and size line in its small
// font stays legible once the row's text is blackened (and whitened when selected), at 1x and as
// a screen of twice the density shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QPainter>

#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/language.h"
#include "viewer/forms/Unit11.h"

namespace viewerforms {
namespace {

constexpr int kRowHeight = 59;
constexpr int kTimeLineTop = kRecordRowTimeTop, kTimeLineHeight = kRecordRowTimeHeight;  // the time and the size

class RecordedRow : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    RecordFileListState.SelectedRow = kNoRow;
    Form11->Show();
    Form11->SwitchToPage(4);
    list(u"CH 1.2 Alpha TV", u"Evening News");
  }
  // The page lists one recording, its texts drawn in the language font.
  void list(const std::u16string& channel, const std::u16string& title) {
    Form11->ClearRecordFileList();
    time.pump();
    Form11->AppendRecordFileRow(0, u"(1536KB)", u"2026/3/5 06:20-03/05 07:20", channel, title,
                                viewer::LanguageFontName);
    time.pump();
  }
  TImage* picture(const char16_t* name) const { return Form11->Skin->image(name); }
  // The first row over its list background, drawn as a screen of `ratio` times the density does.
  QImage row(qreal ratio) const {
    TImage* background = picture(u"Image_RecFileListView_Main");
    TImage* text = picture(u"Image_RecFileListView_Main_Text");
    const int width = text->GetWidth();
    QImage sheet(QSize(width, kRowHeight) * ratio, QImage::Format_RGB32);
    sheet.setDevicePixelRatio(ratio);
    sheet.fill(Qt::black);
    QPainter p(&sheet);
    p.setClipRect(QRect(0, 0, width, kRowHeight));
    background->paint(p, QRect(0, 0, background->GetWidth(), background->GetHeight()));
    text->paint(p, QRect(0, 0, width, text->GetHeight()));
    p.end();
    sheet.setDevicePixelRatio(1);
    return sheet;
  }
};

// The glyphs of the time line keep their shapes: the ink covers a part of the line's band, with
// the counters of the digits and the gaps between them open, not a bar of solid ink.
TEST_F(RecordedRow, TheTimeAndSizeLineKeepsItsGlyphsApart) {
  for (bool selected : {false, true}) {
    SCOPED_TRACE(selected ? "selected" : "not selected");
    if (selected) Form11->SelectRecordFileRow(0);
    const QImage now = picture(u"Image_RecFileListView_Main_Text")->Picture->Bitmap->image();
    int inked = 0, left = now.width(), right = -1, top = now.height(), bottom = -1;
    for (int y = kTimeLineTop; y < kTimeLineTop + kTimeLineHeight; ++y)
      for (int x = 33; x < now.width(); ++x)
        if ((now.pixel(x, y) & 0xFFFFFF) != 0xFEFEFE) {
          ++inked;
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    ASSERT_GT(inked, 0) << "the line is drawn";
    const double box = double(right - left + 1) * (bottom - top + 1);
    EXPECT_LT(inked / box, 0.35) << inked << " of " << box << " pixels of the line's band are ink";
    // Columns without ink separate the characters: a smear runs on without them.
    int gaps = 0;
    for (int x = left; x <= right; ++x) {
      bool any = false;
      for (int y = top; y <= bottom && !any; ++y) any = (now.pixel(x, y) & 0xFFFFFF) != 0xFEFEFE;
      gaps += !any;
    }
    EXPECT_GE(gaps, 20) << "the 26 characters of the time and the size stand apart";
  }
}

// Read at 1x, the time line's digits are tall enough to tell apart: at 7 pixels and less they ran
// together. Each run of inked columns is a glyph (or two that touch); most of the line's glyphs are
// digits, so the middle of their heights is a digit's. In the English and the Japanese font.
TEST_F(RecordedRow, TheTimeLineDigitsAreTallEnoughToRead) {
  const std::u16string kept = viewer::LanguageFontName;
  for (const char16_t* font : {u"Arial", u"FZGothic_JIS&ARIB STD-B24"}) {
    viewer::LanguageFontName = font;
    list(u"CH 1.2 Alpha TV", u"Evening News");
    for (bool selected : {false, true}) {
      SCOPED_TRACE(std::string(selected ? "selected, " : "not selected, ") + QString::fromStdU16String(font).toStdString());
      if (selected) Form11->SelectRecordFileRow(0);
      const QImage now = picture(u"Image_RecFileListView_Main_Text")->Picture->Bitmap->image();
      const QRgb background = now.pixel(now.width() - 1, kTimeLineTop) & 0xFFFFFF;
      auto inked = [&](int x, int y) { return (now.pixel(x, y) & 0xFFFFFF) != background; };
      std::vector<int> heights;
      int runTop = kRowHeight, runBottom = -1;
      for (int x = 33; x <= now.width(); ++x) {
        int top = kRowHeight, bottom = -1;
        for (int y = kTimeLineTop - 1; x < now.width() && y <= kTimeLineTop + kTimeLineHeight; ++y)
          if (inked(x, y)) top = std::min(top, y), bottom = std::max(bottom, y);
        if (bottom >= 0) {
          runTop = std::min(runTop, top), runBottom = std::max(runBottom, bottom);
        } else if (runBottom >= 0) {
          heights.push_back(runBottom - runTop + 1);
          runTop = kRowHeight, runBottom = -1;
        }
      }
      ASSERT_GE(heights.size(), 15u) << "the line's glyphs";
      std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
      EXPECT_GE(heights[heights.size() / 2], 8) << "a digit's height in pixels";
    }
  }
  viewer::LanguageFontName = kept;
}

// In each language's font: the English one, and the Japanese one with a Japanese channel and title.
TEST_F(RecordedRow, ARowMatchesItsGoldenAt1xAnd2x) {
  const struct {
    const char16_t* font;
    const char16_t* channel;
    const char16_t* title;
    const char* golden;
  } languages[] = {
      {u"Arial", u"CH 1.2 Alpha TV", u"Evening News", "recorded_files_row.png"},
      {u"FZGothic_JIS&ARIB STD-B24", u"CH 2.1 シム総合", u"映画「春の海」", "recorded_files_row_japanese.png"},
  };
  const std::u16string kept = viewer::LanguageFontName;
  for (const auto& language : languages) {
    SCOPED_TRACE(language.golden);
    viewer::LanguageFontName = language.font;
    list(language.channel, language.title);
    const QImage one = row(1), two = row(2);
    QImage sheet(two.width(), one.height() + 4 + two.height(), QImage::Format_RGB32);
    sheet.fill(Qt::black);
    QPainter p(&sheet);
    p.drawImage(0, 0, one);
    p.drawImage(0, one.height() + 4, two);
    p.end();
    EXPECT_TRUE(uikit::matchesGolden(sheet, golden(language.golden)));
  }
  viewer::LanguageFontName = kept;
}

}  // namespace
}  // namespace viewerforms
