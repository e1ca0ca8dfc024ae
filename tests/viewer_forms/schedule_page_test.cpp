// The menu window's schedule page over FakeCore: rows and their scroll controls, the details of a
// selected schedule, and deleting and shifting schedules with Schedule.SSS written again.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <string>

#include "tests/viewer_forms/schedule_fixture.h"
#include "viewer/core/language_lines.h"

namespace viewerforms {
namespace {

// Tests of the schedule list through three views of the same data: the rows and pictures drawn by
// Form11, the list in memory, and Schedule.SSS read back from disk. A test puts schedules in with
// store(), acts through Form11's handlers or methods, then compares the views it is about, since
// one can change without the others. Drawn rows are checked by counting pixels of an exact colour
// in a row's band, so the counts rely on the 39-pixel row pitch and on the icon cell lying left of
// x 32.
class SchedulePage : public ScheduleWindows {
 protected:
  TImage* image(const char16_t* name) const { return Form11->Skin->image(name); }
  // Stored schedules, read back from Schedule.SSS.
  std::vector<viewer::SCHEDULE_LIST_INFO> stored() const {
    std::vector<viewer::SCHEDULE_LIST_INFO> all;
    viewer::ReadScheduleRecords(viewer::ReadScheduleCount(), [&](WORD, const viewer::SCHEDULE_LIST_INFO* s) {
      if (!s) return;
      viewer::SCHEDULE_LIST_INFO copy = *s;
      // The copies outlive the callback, so they keep no pointers to the record's buffers; only
      // the plain fields can be compared.
      copy.pBuffer1 = copy.pBuffer2 = copy.pBuffer3 = copy.pBuffer4 = nullptr;
      all.push_back(copy);
    });
    return all;
  }
  bool scrollControlsShown() const {
    return image(u"Image_SchRecListView_Scroll_Pad")->GetVisible() &&
           image(u"Image_SchRecListView_Scroll_Up")->GetVisible() &&
           image(u"Image_SchRecListView_Scroll_Down")->GetVisible();
  }
  // Pixels of the row's band in x from..to that are `rgb`.
  int pixels(int row, int from, int to, QRgb rgb) const {
    const QImage text = image(u"Image_SchRecListView_Main_Text")->Picture->Bitmap->image();
    int n = 0;
    // Row 5 covers y 195 to 232; the 39th line of each band is left out. The height check keeps a
    // row beyond the bitmap from being read, and the mask drops alpha before the colours are
    // compared.
    for (int y = row * 39; y < row * 39 + 38 && y < text.height(); ++y)
      for (int x = from; x <= to; ++x) n += (text.pixel(x, y) & 0xFFFFFF) == rgb;
    return n;
  }
};

TEST_F(SchedulePage, SixRowsShowTheScrollControlsFiveDoNot) {
  for (WORD d = 1; d <= 5; ++d) store(at(2026, 4, d, 20), at(2026, 4, d, 21), 0);
  EXPECT_EQ(ScheduleListState.RowCount, 5);
  // Five rows give 5 * 39 - 6 = 189 and six give 6 * 39 - 6 = 228, so one more row adds exactly
  // one pitch.
  EXPECT_EQ(ScheduleListState.ListHeight, 189);
  EXPECT_FALSE(scrollControlsShown());
  store(at(2026, 4, 6, 20), at(2026, 4, 6, 21), 0);
  EXPECT_EQ(ScheduleListState.ListHeight, 228);
  EXPECT_TRUE(scrollControlsShown());
  // Rows have black text right of the icon cell and an icon in it.
  EXPECT_GT(pixels(5, 32, 235, 0x000000), 50);
  EXPECT_GT(pixels(5, 0, 29, 0xFEFEFE), 0);
  // The cell is 30 pixels wide and 38 high. Some background but fewer than 1140 such pixels means
  // that something is drawn in it.
  EXPECT_LT(pixels(5, 0, 29, 0xFEFEFE), 30 * 38);
}

// Rows in the broadcast's Japanese face keep their letters' widths: ten letters asked at an average
// width of 7 take about 70 pixels, not half of that.
TEST_F(SchedulePage, ARowInTheJapaneseFaceIsNotSqueezed) {
  const std::string face = viewer::kJapaneseFace;
  ASSERT_EQ(Form11->AppendScheduleRow(u"ABCDEFGHIJ", u"", std::u16string(face.begin(), face.end())), 1);
  const QImage text = image(u"Image_SchRecListView_Main_Text")->Picture->Bitmap->image();
  // Ends as the rightmost black pixel of the upper text line. With no text it stays 0, and the
  // lower bound below fails at -32.
  int right = 0;
  for (int y = 5; y < 19; ++y)
    for (int x = 32; x < text.width(); ++x)
      if ((text.pixel(x, y) & 0xFFFFFF) == 0) right = std::max(right, x);
  EXPECT_GT(right - 32, 55) << "the letters are squeezed";
  EXPECT_LT(right - 32, 90);
}

TEST_F(SchedulePage, DetailsAndSelectionOfARow) {
  store(at(2026, 4, 1, 20), at(2026, 4, 1, 21, 30), 0);
  // The third argument selects the kind: 0 shows an end time under L136, while 1 shows a length
  // under L359, here 06:00 to 07:00 as 01:00:00.
  store(at(2026, 4, 2, 6), at(2026, 4, 2, 7), 1, 0);
  auto* info = Form11->Skin->get<TTntLabel>(u"Label_Panel4_Info");
  // A press in the lowest two lines of row 0 selects row 1.
  Form11->Image_SchRecListView_Main_TextMouseDown(nullptr, mbLeft, TShiftState(), 10, 37);
  EXPECT_EQ(ScheduleListState.SelectedRow, 1);
  EXPECT_EQ(info->GetCaption(), u"CH 1.2  \nL337 : L355 \nL135 : 2026/04/02 06:00:00 \nL359 : 01:00:00 \n");
  EXPECT_TRUE(image(u"Image_SchRecListView_Select")->GetVisible());
  // The selection picture stands at 39 for row 1 but at 2, not 0, for row 0, so its top is not
  // simply row * 39.
  EXPECT_EQ(image(u"Image_SchRecListView_Select")->GetTop(), 39);
  EXPECT_GT(pixels(1, 32, 235, 0xFFFFFF), 50);
  Form11->Image_SchRecListView_Main_TextMouseDown(nullptr, mbLeft, TShiftState(), 10, 5);
  EXPECT_EQ(info->GetCaption(),
            u"CH 1.2  \nL337 : L354 \nL135 : 2026/04/01 20:00:00 \nL136 : 2026/04/01 21:30:00 \n");
  // White text marks the selected row, so row 1 must lose it when the selection moves away.
  EXPECT_EQ(pixels(1, 32, 235, 0xFFFFFF), 0);
  EXPECT_EQ(image(u"Image_SchRecListView_Select")->GetTop(), 2);
  // Below the last row nothing changes.
  Form11->Image_SchRecListView_Main_TextMouseDown(nullptr, mbLeft, TShiftState(), 10, 39 * 2 + 5);
  // y 83 lies in the band of a third row, which does not exist, so the earlier selection of row 0
  // stays.
  EXPECT_EQ(ScheduleListState.SelectedRow, 0);
}

TEST_F(SchedulePage, TheKeysMoveTheSelectionAndEnterEditsTheSchedule) {
  Form11->Show();
  Form11->SwitchToPage(3);
  for (WORD d = 1; d <= 14; ++d) store(at(2026, 4, d, 20), at(2026, 4, d, 21), 0);
  // The key helper is told there are 14 rows, so a different count would make its expectations
  // meaningless.
  ASSERT_EQ(ScheduleListState.RowCount, 14);
  expectListKeysMoveTheSelection(MenuList::Schedules, 14, [] { return ScheduleListState.SelectedRow; });
  EXPECT_FALSE(Form7->GetVisible());
  vcl::Input(Form11).key(Qt::Key_Return);
  EXPECT_TRUE(Form7->GetVisible()) << "Enter opens the schedule in the editor, as Edit does";
  Form7->Close();
}

TEST_F(SchedulePage, ShiftingADailyScheduleFromThe31stStartsOnThe1st) {
  store(at(2026, 3, 31, 20), at(2026, 3, 31, 21), 1);
  const WORD weekday = at(2026, 3, 31).wDayOfWeek;
  Form11->ShiftScheduleItemDays(0, 1);
  const auto s = listed(0);
  EXPECT_EQ(text(s.Start), text(at(2026, 4, 1, 20)));
  // The weekday must move with the date: Tuesday (2) becomes Wednesday (3). The remainder takes
  // Saturday (6) round to Sunday (0).
  EXPECT_EQ(s.Start.wDayOfWeek, (weekday + 1) % 7);
  const auto file = stored();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(text(file[0].Start), text(at(2026, 4, 1, 20)));
  EXPECT_EQ(ScheduleListState.RowCount, 1);
  EXPECT_TRUE(image(u"Image_SchRecListView_Main_Text")->GetVisible());
}

TEST_F(SchedulePage, DeletingTheLastScheduleLeavesAnEmptyPageAndACountOfZero) {
  store(at(2026, 4, 1, 20), at(2026, 4, 1, 21), 0);
  // Selecting the row first gives the deletion a selection and a caption to clear; otherwise those
  // checks could pass without it doing anything.
  Form11->ShowScheduleDetail(0);
  Form11->DeleteScheduleItem(0);
  EXPECT_EQ(ScheduleListState.RowCount, 0);
  EXPECT_EQ(ScheduleListState.SelectedRow, kNoRow);
  EXPECT_FALSE(image(u"Image_SchRecListView_Select")->GetVisible());
  EXPECT_EQ(Form11->Skin->get<TTntLabel>(u"Label_Panel4_Info")->GetCaption(), u"");
  EXPECT_EQ(viewer::GetScheduleListCount(), 0u);
  EXPECT_EQ(viewer::ReadScheduleCount(), 0);
  // The whole band, x 0 to 235 by 38 lines, must be background, so no trace of the deleted row is
  // left.
  EXPECT_EQ(pixels(0, 0, 235, 0xFEFEFE), 236 * 38);
}

TEST_F(SchedulePage, TheScheduleBeingRecordedIsNotDeleted) {
  store(at(2026, 4, 1, 20), at(2026, 4, 1, 21), 0);
  store(at(2026, 4, 2, 20), at(2026, 4, 2, 21), 0);
  // The mark has to be set before the deletion, which then must leave list, file and rows at two.
  viewer::MarkScheduleActive(0);
  Form11->DeleteScheduleItem(0);
  EXPECT_EQ(viewer::GetScheduleListCount(), 2u);
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_EQ(ScheduleListState.RowCount, 2);
}

TEST_F(SchedulePage, The256thScheduleGetsNoRow) {
  for (int i = 0; i < 256; ++i) {
    const SYSTEMTIME day = at(2027, 1, 1);
    SYSTEMTIME start{};
    // Puts each schedule on its own day, from 1 January (i = 0) to 13 September 2027 (i = 255).
    viewer::AddDaysToDate(&start, &day, static_cast<WORD>(i));
    SYSTEMTIME end = start;
    end.wHour = 1;
    store(start, end, 0);
  }
  // Only the display stops at 255; list and file still take the 256th schedule. A further direct
  // append returns 0, where a successful one returns 1.
  EXPECT_EQ(ScheduleListState.RowCount, 255);
  EXPECT_EQ(viewer::GetScheduleListCount(), 256u);
  EXPECT_EQ(viewer::ReadScheduleCount(), 256);
  EXPECT_EQ(Form11->AppendScheduleRow(u"CH 1", u"time", viewer::LanguageFontName), 0);
}

TEST_F(SchedulePage, ACopyThatFailsLeavesScheduleSSSAsItWas) {
  for (WORD d = 1; d <= 3; ++d) store(at(2026, 4, d, 20), at(2026, 4, d, 21), 0);
  // Set after the three stores, so that they are written normally and the failure meets the
  // rewriting done by the deletion.
  core.failScheduleCopyAt = 1;
  Form11->DeleteScheduleItem(0);
  const auto file = stored();
  ASSERT_EQ(file.size(), 3u);
  // The deleted schedule, 1 April, is still the file's first record, although the list has dropped
  // it.
  EXPECT_EQ(text(file[0].Start), text(at(2026, 4, 1, 20)));
  EXPECT_EQ(text(file[2].Start), text(at(2026, 4, 3, 20)));
  // The page shows the list, which no longer has the deleted schedule.
  EXPECT_EQ(viewer::GetScheduleListCount(), 2u);
  EXPECT_EQ(ScheduleListState.RowCount, 2);
}

}  // namespace
}  // namespace viewerforms
