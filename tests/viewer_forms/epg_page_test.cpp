// The menu window's EPG page over FakeCore: events arriving through the core's callback, the
// shown day and its arrows, rows and scroll controls, the selected event's description, the
// redraw of a replaced event, and booking the selected event.
#include <gtest/gtest.h>

#include <QImage>
#include <deque>

#include "platform/vcl/input.h"
#include "tests/viewer_forms/schedule_fixture.h"
#include "viewer/forms/EpgRowTexts.h"

namespace viewerforms {
namespace {

// Tests run at 12:10 on 6 March 2026 with channel 1 current and the EPG page open, so an event
// from 12:00 to 13:00 is the one on air. The fixture also owns the bytes its events point to.
class EPGPage : public ScheduleWindows {
 protected:
  void SetUp() override {
    ScheduleWindows::SetUp();
    channel(1, 0x0102, 0, "Alpha");
    currentChannel(1);
    time.setLocalTime(at(2026, 3, 6, 12, 10));
    Form11->SwitchToPage(1);
  }
  TImage* image(const char16_t* name) const { return Form11->Skin->image(name); }
  // Builds an event whose name and text are raw pointers with lengths, with no terminator. The
  // bytes live in the fixture's deques, so they outlast the returned struct. An empty string
  // becomes a null pointer with length 0, the form in which a missing name or description is
  // tested.
  EPG_PROGRAM_INFO event(SYSTEMTIME start, BYTE hours, BYTE minutes, const std::string& name = "News",
                                const std::string& text = "") {
    EPG_PROGRAM_INFO e = guideEvent(start, hours, minutes);
    names.emplace_back(name.begin(), name.end());
    texts.emplace_back(text.begin(), text.end());
    e.pEventName = names.back().empty() ? nullptr : names.back().data();
    e.EventNameLength = static_cast<WORD>(names.back().size());
    e.pEventText = texts.back().empty() ? nullptr : texts.back().data();
    e.EventTextLength = static_cast<WORD>(texts.back().size());
    return e;
  }
  // The core accepts an event and shows it.
  void arrive(SYSTEMTIME start, BYTE hours, BYTE minutes, const std::string& name = "News",
              const std::string& text = "") {
    const EPG_PROGRAM_INFO e = event(start, hours, minutes, name, text);
    viewer::AddEPGListViewerItem(&e);
  }
  // Events every hour from 12:00 on 6 March for `count` hours (the first is the present one).
  void hourly(int count) {
    // Steps through FILETIME so that the date rolls over by itself: event 12 starts at 00:00 on
    // the 7th.
    for (int i = 0; i < count; ++i) {
      SYSTEMTIME start = at(2026, 3, 6, 12);
      FILETIME ft;
      SystemTimeToFileTime(&start, &ft);
      // FILETIME counts units of 100 ns, 10,000,000 to the second. The LL makes the product
      // 64-bit; one hour is already 36,000,000,000, too large for an int.
      const std::int64_t v = win32::fileTimeValue(ft) + i * 3600LL * 10'000'000;
      ft.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFF);
      ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
      FileTimeToSystemTime(&ft, &start);
      arrive(start, 1, 0, "Show " + std::to_string(i));
    }
  }
  // True when all three controls are visible. A false result therefore means that at least one is
  // hidden, not that all are.
  bool scrollControlsShown() const {
    return image(u"Image_EPGListView_Scroll_Pad")->GetVisible() && image(u"Image_EPGListView_Scroll_Up")->GetVisible() &&
           image(u"Image_EPGListView_Scroll_Down")->GetVisible();
  }
  // Counts the pixels of one colour in a row of the drawn list. Rows start 39 pixels apart and 38
  // lines are scanned, so row 1 covers y 39 to 76. The bitmap's height bounds the scan and a row
  // not drawn counts 0. The mask drops alpha before comparing. Tests look for black in ordinary
  // rows and white in the selected one.
  int inked(int row, QRgb rgb) const {
    const QImage text = image(u"Image_EPGListView_Main_Text")->Picture->Bitmap->image();
    int n = 0;
    for (int y = row * 39; y < row * 39 + 38 && y < text.height(); ++y)
      for (int x = 0; x < 236; ++x) n += (text.pixel(x, y) & 0xFFFFFF) == rgb;
    return n;
  }
  // A press and its release together make one click on the arrow.
  void arrow(bool right) {
    Form11->EPGDayArrowDown(right, mbLeft);
    Form11->EPGDayArrowUp(right);
  }
  // Appending to a deque does not move its existing elements, so pointers handed out in earlier
  // events stay valid until the fixture is destroyed.
  std::deque<std::vector<BYTE>> names, texts;
};

// The programme on air is the first page's row 0 (the channel list shows it too); the following
// one is row 1.
TEST_F(EPGPage, ThePresentEventHeadsTheFirstPageAndTheFollowingOneIsRowOne) {
  arrive(at(2026, 3, 6, 12), 1, 0, "Present");
  EXPECT_EQ(EPGListState.RowCount, 1);
  // A loose threshold: it proves that text was drawn without depending on the exact glyphs.
  EXPECT_GT(inked(0, 0x000000), 50);
  arrive(at(2026, 3, 6, 13), 1, 0, "Following");
  EXPECT_EQ(EPGListState.RowCount, 2);
  EXPECT_GT(inked(1, 0x000000), 50);
  EXPECT_EQ(Form11->Label_Page2_EPG_Date->GetCaption(), u"2026.03.06 ( L6 )");
}

// The broadcast's clock 2 h 10 min ahead of the computer's: 14:20 there at 12:10 here.
TEST_F(EPGPage, TheFirstPageBeginsWithTheEventOnAirByTheBroadcastsClock) {
  BROADCAST_TIME_INFO clock{};
  clock.Valid = 1;
  clock.BroadcastTime = at(2026, 3, 6, 14, 20);
  // Pairs the broadcast time with the moment it was read; the offset between the two clocks comes
  // from this pair.
  GetSystemTimeAsFileTime(&clock.ReceivedAt);
  struct Case {
    const char* what;
    bool clockFirst;
  };
  // The clock may become known before or after the events, and both orders must end in the same
  // list.
  for (const Case& c : {Case{"events listed, then the clock read", false}, Case{"the clock read first", true}}) {
    SCOPED_TRACE(c.what);
    viewer::ClearEPGListViewer();
    // Without this the second pass would start with the clock learned in the first.
    viewer::ForgetBroadcastClock();
    if (c.clockFirst) viewer::SetBroadcastClock(&clock);
    hourly(6);  // 12:00 to 17:00
    if (!c.clockFirst) {
      // With no broadcast clock the computer's 12:10 decides, so 12:00 is on air and all six
      // events are listed.
      EXPECT_EQ(EPGListState.RowCount, 6);
      viewer::SetBroadcastClock(&clock);
      viewer::FollowEventOnAir();
    }
    EXPECT_EQ(EPGListState.RowCount, 4) << "14:00 on air, then 15:00 to 17:00; the two that ended are not listed";
    Form11->ShowEPGEventDetail(0);
    // Rows and event indexes differ once ended events are left out: 12:00 and 13:00 are events 0
    // and 1, so row 0 is event 2 and row 3 is event 5.
    EXPECT_EQ(EPGListState.SelectedEventIndex, 2u) << "the programme on air";
    Form11->ShowEPGEventDetail(3);
    EXPECT_EQ(EPGListState.SelectedEventIndex, 5u);
    Form11->HideEPGSelection();
  }
}

TEST_F(EPGPage, TheEndTimeWrapsAtMidnightWithoutADate) {
  const EPG_PROGRAM_INFO e = event(at(2026, 3, 6, 23, 30), 1, 0);
  const forms::EPGRowTexts t = forms::EPGRowTextsOf(e);
  EXPECT_EQ(t.start, u"23:30:00");
  EXPECT_EQ(t.end, u"00:30:00");
  // An event without a name takes the text L314 as its title.
  EXPECT_EQ(forms::EPGRowTextsOf(event(at(2026, 3, 6, 10, 59, 59), 0, 0, "")).title, u"L314");
}

TEST_F(EPGPage, TheDayArrowsShowOneDayAndStopAtZeroAndSix) {
  hourly(30);  // 12:00 on the 6th to 17:00 on the 7th
  EXPECT_EQ(EPGListState.RowCount, 12) << "the present event, then 13:00 to 23:00 on the following event's day";
  // Already at day 0, so the left arrow must change nothing.
  arrow(false);
  EXPECT_EQ(EPGDayOffset, 0);
  arrow(true);
  EXPECT_EQ(EPGDayOffset, 1);
  EXPECT_EQ(EPGListState.RowCount, 18) << "00:00 to 17:00 on the next day, without the present event";
  EXPECT_EQ(Form11->Label_Page2_EPG_Date->GetCaption(), u"2026.03.07 ( L7 )");
  // Five of the eight clicks lead from day 1 to day 6 and the other three have no effect. The
  // single left click below must reach 5 at once, which shows that the surplus was not counted.
  for (int i = 0; i < 8; ++i) arrow(true);
  EXPECT_EQ(EPGDayOffset, 6);
  EXPECT_EQ(EPGListState.RowCount, 0);
  arrow(false);
  EXPECT_EQ(EPGDayOffset, 5);
  for (int i = 0; i < 5; ++i) arrow(false);
  EXPECT_EQ(EPGDayOffset, 0);
  EXPECT_EQ(EPGListState.RowCount, 12) << "back on the first page, the present event with it";
  // The arrow is back to its unpressed picture after the release, also at the end of its range.
  EXPECT_TRUE(image(u"Image_EPGLisrView_DateLeft_N")->GetVisible());
  EXPECT_FALSE(image(u"Image_EPGLisrView_DateLeft_P")->GetVisible());
}

TEST_F(EPGPage, SixRowsShowTheScrollControlsAndTheHundredAndFirstIsNotShown) {
  hourly(5);
  // A row adds 39 pixels and the total is 6 less than the rows' sum: 5 * 39 - 6 = 189, and with
  // the sixth row 228.
  EXPECT_EQ(EPGListState.ListHeight, 189);
  EXPECT_FALSE(scrollControlsShown());
  arrive(at(2026, 3, 6, 17), 0, 30);
  EXPECT_EQ(EPGListState.ListHeight, 228);
  EXPECT_TRUE(scrollControlsShown());

  // Three-minute events from 19:00 to 23:57: the day's rows stop at 100.
  for (int m = 0; m < 100; ++m) arrive(at(2026, 3, 6, 19 + m / 20, (m % 20) * 3), 0, 3);
  // 106 events have arrived by now, 6 in the afternoon and 100 in the evening, but the list stops
  // growing at its limit.
  EXPECT_EQ(EPGListState.RowCount, 100);
  // With the list full, appending directly is refused too and returns 0.
  EXPECT_EQ(Form11->AppendEPGRow(u"00:00:00", u"00:00:00", viewer::LanguageFontName, u"x"), 0);
}

TEST_F(EPGPage, SelectingARowShowsItsDescriptionAndTheLastRowScrollsTheListToItsEnd) {
  arrive(at(2026, 3, 6, 12), 1, 0, "Present");
  // Eight events after the present one make nine rows. The 20:00 event alone has a description, so
  // the caption tells whether the last row was really read.
  for (int h = 13; h <= 20; ++h) arrive(at(2026, 3, 6, h), 1, 0, "Show", h == 20 ? "Last one" : "");
  ASSERT_EQ(EPGListState.RowCount, 9);
  auto* info = Form11->Skin->get<TTntLabel>(u"Label_Panel2_EPG_Info");
  // A click at y 5 lies within row 0, which spans the first 39 pixels.
  Form11->Image_EPGListView_Main_TextMouseDown(nullptr, mbLeft, TShiftState(), 10, 5);
  EXPECT_EQ(EPGListState.SelectedRow, 0);
  EXPECT_EQ(EPGListState.SelectedEventIndex, 0u) << "the programme on air";
  // The event has no description, so the label shows the text L314 in its place.
  EXPECT_EQ(info->GetCaption(), u"L314");
  EXPECT_GT(inked(0, 0xFFFFFF), 50);
  EXPECT_TRUE(image(u"Image_EPG_Inc_To_SchREC_Button_N")->GetVisible());
  Form11->ShowEPGEventDetail(1);
  EXPECT_EQ(EPGListState.SelectedEventIndex, 1u);
  // Selecting another row must repaint the old one, leaving no white text behind.
  EXPECT_EQ(inked(0, 0xFFFFFF), 0);

  Form11->ShowEPGEventDetail(8);
  EXPECT_EQ(EPGListState.SelectedEventIndex, 8u);
  EXPECT_EQ(info->GetCaption(), u"Last one");
  // Nine rows are 9 * 39 - 6 = 345 pixels high, so the list moves up to 191 - 345 = -154 to bring
  // its last row into view.
  EXPECT_EQ(image(u"Image_EPGListView_Main_Text")->GetTop(), 191 - EPGListState.ListHeight);
  EXPECT_EQ(image(u"Image_EPGListView_Scroll_Pad")->GetTop(), 306);
  EXPECT_EQ(inked(0, 0xFFFFFF), 0) << "the row selected before is black again";

  Form11->HideEPGSelection();
  EXPECT_EQ(EPGListState.SelectedRow, kNoRow);
  // Clearing the selection also repaints the row that was selected.
  EXPECT_EQ(inked(8, 0xFFFFFF), 0);
}

TEST_F(EPGPage, TypeSeventeenSelectsTheClickedRowAsItLists) {
  // Set before the events arrive, because the rows are made as they come in.
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 17);
  hourly(30);
  // The same 30 events give 12 rows on the first day in the arrow test; here they are not split by
  // day, so row 20 is event 20.
  EXPECT_EQ(EPGListState.RowCount, 30) << "every event, the present one first";
  Form11->ShowEPGEventDetail(20);
  EXPECT_EQ(EPGListState.SelectedEventIndex, 20u);
}

TEST_F(EPGPage, AReplacedFollowingEventRedrawsItsRow) {
  arrive(at(2026, 3, 6, 12), 1, 0, "Present");
  arrive(at(2026, 3, 6, 13), 0, 30, "Short");
  // The redraw is seen through the amount of black in row 1: a longer title and a later end time
  // should give a different count.
  const int before = inked(1, 0x000000);
  const EPG_PROGRAM_INFO replaced = event(at(2026, 3, 6, 13), 2, 0, "A much longer replacement title");
  viewer::UpdateEPGListViewerItem(2, &replaced);
  EXPECT_NE(inked(1, 0x000000), before);
  // The replacement has the same start, 13:00, and must reuse its row instead of adding one.
  EXPECT_EQ(EPGListState.RowCount, 2);
}

TEST_F(EPGPage, BookingTheSelectedEventAddsAScheduleRow) {
  arrive(at(2026, 3, 6, 12), 1, 0, "Present");
  arrive(at(2026, 3, 6, 20), 0, 30, "Film");
  Form11->ShowEPGEventDetail(1);
  TImage* m = image(u"Image_EPG_Inc_To_SchREC_Button_M");
  // The release handler is called directly on the _M picture, without a pointer. The clicks test
  // further down takes the route through real mouse input.
  m->OnMouseUp(m, mbLeft, TShiftState(), 5, 5);
  // Checks the listed rows and the stored count separately, since a booking has to reach both.
  EXPECT_EQ(ScheduleListState.RowCount, 1);
  EXPECT_EQ(viewer::ReadScheduleCount(), 1);
  // The recording starts one second after the event does, at 20:00:01.
  EXPECT_EQ(text(listed(0).Start), text(at(2026, 3, 6, 20, 0, 1)));
  // The booking shows where the user looked: the description names it with its times.
  EXPECT_EQ(Form11->Skin->get<TTntLabel>(u"Label_Panel2_EPG_Info")->GetCaption(), u"L141: 20:00:00 - 20:30:00\nFilm");
}

TEST_F(EPGPage, TheKeysMoveTheSelectionAndEnterBooksTheEvent) {
  hourly(12);
  ASSERT_EQ(EPGListState.RowCount, 12);
  // The lambda lets the shared helper read this list's selection after its key presses.
  expectListKeysMoveTheSelection(MenuList::EPG, 12, [] { return EPGListState.SelectedRow; });
  EXPECT_EQ(ScheduleListState.RowCount, 0) << "moving the selection books nothing";
  vcl::Input keys(Form11);
  keys.key(Qt::Key_Down);
  keys.key(Qt::Key_Enter);
  EXPECT_EQ(ScheduleListState.RowCount, 1) << "Enter books as the booking button";
  // The start 13:00:01 shows that Down had landed on row 1, the event after the one on air.
  EXPECT_EQ(text(listed(0).Start), text(at(2026, 3, 6, 13, 0, 1)));
}

// The programme on air can be booked from the guide, by the user's clicks: its recording runs from
// now to its end, and the description says it is booked.
TEST_F(EPGPage, TheProgrammeOnAirIsBookedByClicksAndTheBookingIsShown) {
  arrive(at(2026, 3, 6, 12), 1, 0, "Present");
  arrive(at(2026, 3, 6, 13), 1, 0, "Following");
  vcl::Input menu(Form11);
  // Turns a point inside a control into form coordinates by adding the offsets of its parents. The
  // walk stops at the form, whose own position must not be counted.
  const auto inForm = [](TControl* c, int x, int y) {
    TPoint p{c->GetLeft() + x, c->GetTop() + y};
    for (TControl* parent = c->GetParent(); parent && !dynamic_cast<TForm*>(parent); parent = parent->GetParent()) {
      p.X += parent->GetLeft();
      p.Y += parent->GetTop();
    }
    return p;
  };
  const TPoint row0 = inForm(image(u"Image_EPGListView_Main_Text"), 100, 12);
  menu.move(row0.X, row0.Y);
  menu.click(row0.X, row0.Y);
  EXPECT_EQ(EPGListState.SelectedEventIndex, 0u);
  // Pumped before looking for the booking button, so that work left by the click is done.
  time.pump();
  TImage* book = image(u"Image_EPG_Inc_To_SchREC_Button_N");
  ASSERT_TRUE(book->GetVisible());
  const TPoint button = inForm(book, book->GetWidth() / 2, book->GetHeight() / 2);
  menu.move(button.X, button.Y);
  menu.click(button.X, button.Y);
  // An assertion, because the next line reads row 0 of the schedule.
  ASSERT_EQ(ScheduleListState.RowCount, 1);
  // The end is the event's own, 13:00. The start is not compared, since it depends on the moment
  // of booking.
  EXPECT_EQ(text(listed(0).End), text(at(2026, 3, 6, 13)));
  EXPECT_EQ(Form11->Skin->get<TTntLabel>(u"Label_Panel2_EPG_Info")->GetCaption(), u"L141: 12:00:00 - 13:00:00\nPresent");
}

}  // namespace
}  // namespace viewerforms
