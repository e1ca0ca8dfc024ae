// The menu window's EPG page: one day of the current channel's guide (the present event, which the
// channel list also shows, heads the first day), one 39-pixel row per event with its start, end and title drawn into
// the page's tall text picture, the day arrows, the description of a clicked event, and the
// rows the core redraws when it replaces the present or following event. Booking the selected
// event goes through the schedule editor's store.
#include <algorithm>
#include <cstdio>
#include <string>

#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/porting_text.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/time_utilities.h"
#include "viewer/forms/EpgRowTexts.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/ListRowText.h"
#include "viewer/forms/MenuLists.h"
#include "viewer/forms/Unit11.h"

namespace {

constexpr int kRowHeight = forms::kTwoLineRowHeight;
// Rows at or past this count are refused by drawing, clearing, highlighting and appending alike,
// so the usable rows are 0 to 99.
constexpr WORD kMaxRows = 100;
// Height in pixels of the visible part of the list. ShowEPGEventDetail tests the selection bar
// against it to decide whether to scroll.
constexpr int kViewHeight = 191;
constexpr int kListWidth = forms::kMenuListWidth;
constexpr int kBarHeight = 34;
// The first day is offset 0, so the arrows reach seven days in all.
constexpr WORD kMaxDayOffset = 6;
constexpr viewer::TextLine kLineNoText = 314;

// Networks whose guide lists every event, without a shown day.
bool listsEveryDay(DWORD type) { return type == 11 || type == 12 || type == 17; }

// No event of the list (the present event is the list's first, position 0).
constexpr DWORD kNoPosition = 0xFFFFFFFF;

// Puts the event's start into the form that IsSameSystemTime compares. Milliseconds stay zero
// because the event carries none.
SYSTEMTIME startOf(const EPG_PROGRAM_INFO& e) {
  SYSTEMTIME t{};
  t.wYear = e.StartYear;
  t.wMonth = e.StartMonth;
  t.wDay = e.StartDay;
  t.wDayOfWeek = e.StartDayOfWeek;
  t.wHour = e.StartHour;
  t.wMinute = e.StartMinute;
  t.wSecond = e.StartSecond;
  return t;
}

// An event filled by GetEPGListItem carries its own name and text arrays, and each successful read
// here is paired with one call of this. The pointers are nulled so that a second call does
// nothing.
void freeEvent(EPG_PROGRAM_INFO& e) {
  delete[] e.pEventName;
  delete[] e.pEventText;
  e.pEventName = nullptr;
  e.pEventText = nullptr;
}

// The remainders by 100 hold each part to two digits, so the result is always eight characters and
// fits the buffer whatever the broadcast values are.
std::u16string timeText(unsigned h, unsigned m, unsigned s) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", h % 100, m % 100, s % 100);
  return viewer::asciiText(text);
}

}  // namespace

// The end is the start plus the duration, carried from seconds to minutes to hours and wrapped at
// midnight. A start of 23:50:30 lasting 0:15:40 gives 70 seconds, then 66 minutes, then 24 hours,
// shown as 00:06:10. The title and its face must stay together: the substitute line for a nameless
// event uses the language font, a broadcast name the broadcast font.
forms::EPGRowTexts forms::EPGRowTextsOf(const EPG_PROGRAM_INFO& e) {
  EPGRowTexts t;
  t.start = timeText(e.StartHour, e.StartMinute, e.StartSecond);
  unsigned seconds = e.StartSecond + e.DurationSecond;
  unsigned minutes = e.StartMinute + e.DurationMinute + seconds / 60;
  const unsigned hours = e.StartHour + e.DurationHour + minutes / 60;
  t.end = timeText(hours % 24, minutes % 60, seconds % 60);
  if (e.pEventName == nullptr || e.EventNameLength == 0) {
    t.title = forms::LanguageLine(kLineNoText);
    t.face = viewer::LanguageFontName;
  } else {
    t.title = viewer::convertBroadcastName(e.pEventName, e.EventNameLength, true).text;
    t.face = viewer::BroadcastTextFontName;
  }
  return t;
}

namespace {

using EventTexts = forms::EPGRowTexts;
EventTexts textsOf(const EPG_PROGRAM_INFO& e) { return forms::EPGRowTextsOf(e); }

SYSTEMTIME localNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now;
}

// The programme on air heads the guide's first page (and the whole list of a network without
// days): a user looks there first for what is on now, and may book the rest of it.
bool presentShown() { return listsEveryDay(viewer::QLN_CheckDigitalTVNetworkType()) || EPGDayOffset == 0; }

// Where a day's rows come from: the event on air (kNoEPGPosition when none is) and the position
// from which the later events follow; the events before it have ended.
struct DayRows {
  DWORD present;
  DWORD after;
};
// With the event on air at position 3 this gives 3 and 4. With none on air, rows start at the
// following event; if there is none either, the list's count is returned, so loops starting there
// run zero times.
DayRows dayRows() {
  const viewer::EPGOnAir onAir = viewer::GetEPGListOnAir();
  if (onAir.present != viewer::kNoEPGPosition) return {onAir.present, onAir.present + 1};
  return {viewer::kNoEPGPosition, onAir.following != viewer::kNoEPGPosition ? onAir.following : viewer::GetEPGListCount()};
}

}  // namespace

void TForm11::wireEPGPage() {
  auto* info = wireListPage(MenuList::EPG, u"Label_Panel2_EPG_Info", &TForm11::Image_EPGListView_Main_TextMouseDown);
  info->Font->Style = TFontStyles() << fsBold;
  Label_Page2_EPG_Date->Font->Color = clWhite;
  Label_Page2_EPG_Date->Font->Style = TFontStyles() << fsBold;
  for (bool right : {false, true}) {
    TImage* n = Skin->image(right ? u"Image_EPGLisrView_DateRight_N" : u"Image_EPGLisrView_DateLeft_N");
    // The handlers run long after this loop has ended, so the side is captured by value.
    n->OnMouseDown = [this, right](TObject*, TMouseButton b, TShiftState, int, int) { EPGDayArrowDown(right, b); };
    n->OnMouseUp = [this, right](TObject*, TMouseButton, TShiftState, int, int) { EPGDayArrowUp(right); };
  }
}

// The base day is that of the following event's start, or today when the list has fewer than two
// events or gives no such start. The day offset is added to that. Row drawing, row lookup and
// click handling all take the day from here, so that they agree on which events the page holds.
SYSTEMTIME TForm11::epgShownDay() const {
  SYSTEMTIME following{};
  if (viewer::GetEPGListCount() < 2 || !viewer::GetEPGListFollowingStartTime(&following)) following = localNow();
  SYSTEMTIME day{};
  viewer::AddDaysToDate(&day, &following, EPGDayOffset);
  return day;
}

void TForm11::ShowEPGDate(const SYSTEMTIME& date) {
  char digits[32];
  // The remainders keep the date at ten characters even for out-of-range fields.
  std::snprintf(digits, sizeof digits, "%04d.%02d.%02d", date.wYear % 10000, date.wMonth % 100, date.wDay % 100);
  // A weekday above 6 would read past the table of names, so it gives an empty name instead.
  const UnicodeString weekday =
      date.wDayOfWeek <= 6 ? forms::LanguageLine(viewer::kWeekdayLines[date.wDayOfWeek], 21) : UnicodeString();
  Label_Page2_EPG_Date->Caption = viewer::asciiText(digits) + u" ( " + weekday + u" )";
}

// The selected row and the selected event index are reset together with the rows, since both refer
// to the list being removed.
void TForm11::ClearEPGList() {
  clearListRows(MenuList::EPG, EPGListState);
  EPGListState.SelectedRow = kNoRow;
  EPGListState.SelectedEventIndex = 65535;
  auto* info = Skin->get<TTntLabel>(u"Label_Panel2_EPG_Info");
  info->Caption = u"";
  info->Invalidate();
  TouchListImage(Skin->image(u"Image_EPGListView_Main_Text"));
  UpdateInfoMainButtons();
}

// Draws without changing the row count, so it serves both new rows and redraws. Row 2 starts at
// pixel 78, with its start time at 84, its end at 95 and its title at 90. The title is first
// fitted to the width left beside the times. The colour comes from epgTextColor_, which callers
// set to white for a selected row and must put back to black.
BYTE TForm11::DrawEPGRowAt(WORD row, const UnicodeString& startText, const UnicodeString& fontName,
                           const UnicodeString& titleText, const UnicodeString& endText) {
  if (row >= kMaxRows) return 0;
  forms::reserveRowsFor(List(MenuList::EPG), row);
  TImage* text = Skin->image(u"Image_EPGListView_Main_Text");
  const int top = kRowHeight * row;
  const std::string language = forms::rowFaceBytes(viewer::LanguageFontName);
  forms::drawRowText(text, 3, top + 6, 12, 6, language, startText, epgTextColor_);
  forms::drawRowText(text, 3, top + 17, 12, 6, language, endText, epgTextColor_);
  const std::string face = forms::rowFaceBytes(fontName);
  const UnicodeString title = forms::fitRowText(face, 8, 16, kListWidth - 79, titleText);
  forms::drawRowText(text, 63, top + 12, 16, 8, face, title, epgTextColor_);
  return 1;
}

BYTE TForm11::AppendEPGRow(const UnicodeString& startText, const UnicodeString& endText, const UnicodeString& fontName,
                           const UnicodeString& titleText) {
  if (EPGListState.RowCount >= kMaxRows) return 0;
  // The new row takes the current count as its index, read before listRowAppended does its
  // bookkeeping.
  const WORD r = EPGListState.RowCount;
  DrawEPGRowAt(r, startText, fontName, titleText, endText);
  listRowAppended(MenuList::EPG, EPGListState, r);
  UpdateInfoMainButtons();
  TouchListImage(Skin->image(u"Image_EPGListView_Main_Text"));
  return 1;
}

// Takes one event and decides whether it gets a row. Networks that list every day append each
// event. Otherwise ended events are dropped, the present event gets a row on the first page only,
// and others need a start on the shown day. The present event also updates the channel list, even
// when another day's page is open.
void TForm11::AddEPGEventRow(const EPG_PROGRAM_INFO* event) {
  if (event == nullptr) return;
  const EventTexts t = textsOf(*event);
  SYSTEMTIME present{};
  if (!viewer::GetEPGListPresentStartTime(&present)) present = localNow();
  const SYSTEMTIME start = startOf(*event);
  // The present event is recognised by its start time alone, as no list position is passed in.
  const bool isPresent = viewer::IsSameSystemTime(&start, &present) != 0;
  if (listsEveryDay(viewer::QLN_CheckDigitalTVNetworkType())) {
    SYSTEMTIME following{};
    if (viewer::GetEPGListCount() < 2 || !viewer::GetEPGListFollowingStartTime(&following)) following = localNow();
    ShowEPGDate(following);
    if (isPresent) ShowPresentEventOnChannelRow(t.title, t.face);
    AppendEPGRow(t.start, t.end, t.face, t.title);
    return;
  }
  const SYSTEMTIME day = epgShownDay();
  ShowEPGDate(day);
  if (viewer::IsEPGEventOver(event)) return;
  if (isPresent) {
    ShowPresentEventOnChannelRow(t.title, t.face);
    if (presentShown()) AppendEPGRow(t.start, t.end, t.face, t.title);
  } else if (event->StartDay == day.wDay) {
    AppendEPGRow(t.start, t.end, t.face, t.title);
  }
}

void TForm11::LoadEPGEventsForDay(const EPG_PROGRAM_INFO* event) { AddEPGEventRow(event); }

// Rebuilds the page from the list. With the event on air at position 3, reading starts there, or
// at 4 when skipFirst is set. On later days the present event is still read, and AddEPGEventRow
// then leaves its row out.
void TForm11::ReloadEPGRows(BYTE skipFirst) {
  ClearEPGList();
  const DWORD count = viewer::GetEPGListCount();
  DWORD first = skipFirst ? 1 : 0;
  if (!listsEveryDay(viewer::QLN_CheckDigitalTVNetworkType())) {
    const DayRows rows = dayRows();
    first = skipFirst || rows.present == viewer::kNoEPGPosition ? rows.after : rows.present;
  }
  for (DWORD i = first; i < count; ++i) {
    EPG_PROGRAM_INFO e;
    // The structure is reset on each pass, before the list fills it.
    viewer::InitialEPGProgramInfo(&e);
    if (!viewer::GetEPGListItem(i, &e)) continue;
    AddEPGEventRow(&e);
    freeEvent(e);
  }
}

// Row 1 is cleared from pixel 39 to 76, which stops 2 pixels short of the next row.
void TForm11::ClearEPGRow(WORD row) {
  if (row >= kMaxRows) return;
  forms::recolourRect(Skin->image(u"Image_EPGListView_Main_Text"), 0, kRowHeight * row, kListWidth,
                      kRowHeight * row + kRowHeight - 2, -1, 0xFEFEFE);
}

void TForm11::HighlightEPGRow(WORD row, BYTE selected) {
  if (row >= kMaxRows) return;
  TImage* text = Skin->image(u"Image_EPGListView_Main_Text");
  forms::highlightTwoLineRow(text, 0, row, selected != 0);
  TouchListImage(text);
}

void TForm11::HideEPGSelection() {
  Skin->image(u"Image_EPGListView_Select")->Visible = false;
  // The highlight must be removed before the selected row is forgotten in the next step.
  // SelectedEventIndex is left as it was.
  HighlightEPGRow(EPGListState.SelectedRow, 0);
  EPGListState.SelectedRow = kNoRow;
}

// Repaints one row in place, under the same conditions by which AddEPGEventRow gives present and
// other events a row, except that ended events are not tested. A null event, or one that does not
// belong on the page, leaves the row blank. It draws in the current epgTextColor_.
void TForm11::RedrawEPGEventRow(WORD row, const EPG_PROGRAM_INFO* event) {
  ClearEPGRow(row);
  if (event != nullptr) {
    const EventTexts t = textsOf(*event);
    SYSTEMTIME present{};
    if (!viewer::GetEPGListPresentStartTime(&present)) present = localNow();
    const SYSTEMTIME start = startOf(*event);
    const bool isPresent = viewer::IsSameSystemTime(&start, &present) != 0;
    const bool everyDay = listsEveryDay(viewer::QLN_CheckDigitalTVNetworkType());
    const SYSTEMTIME day = epgShownDay();
    if (!everyDay) ShowEPGDate(day);
    if (isPresent ? presentShown() : (everyDay || event->StartDay == day.wDay))
      DrawEPGRowAt(row, t.start, t.face, t.title, t.end);
  }
  TouchListImage(Skin->image(u"Image_EPGListView_Main_Text"));
}

// Turns a list position into its row on the open page, the reverse of the lookup in
// ShowEPGEventDetail. With the present event at 3 on the first page and events 4 and 5 both on the
// shown day, position 5 gives row 2. On a later day counting starts at row 0. Positions before the
// present event, or events of another day, give kNoRow.
WORD TForm11::epgRowOfEvent(DWORD position) const {
  if (listsEveryDay(viewer::QLN_CheckDigitalTVNetworkType()))
    return position == 0 && !presentShown() ? kNoRow : static_cast<WORD>(position);
  const DayRows rows = dayRows();
  const bool present = presentShown() && rows.present != viewer::kNoEPGPosition;
  if (position == rows.present) return present ? 0 : kNoRow;
  const SYSTEMTIME day = epgShownDay();
  const DWORD count = viewer::GetEPGListCount();
  WORD row = present ? 1 : 0;
  for (DWORD i = rows.after; i < count && i <= position; ++i) {
    EPG_PROGRAM_INFO e;
    viewer::InitialEPGProgramInfo(&e);
    if (!viewer::GetEPGListItem(i, &e)) continue;
    const bool shown = e.StartDay == day.wDay;
    // Only the day is needed from the event, so its strings are released before either way out of
    // this pass.
    freeEvent(e);
    if (!shown) continue;
    if (i == position) return row < kMaxRows ? row : kNoRow;
    ++row;
  }
  return kNoRow;
}

// Selects a row: finds its event, moves the highlight, scrolls the bar into view and shows the
// description. If the event can't be found it returns before the selection or the label is
// touched.
void TForm11::ShowEPGEventDetail(WORD row) {
  const DWORD type = viewer::QLN_CheckDigitalTVNetworkType();
  TImage* text = Skin->image(u"Image_EPGListView_Main_Text");
  TImage* bar = Skin->image(u"Image_EPGListView_Select");
  EPG_PROGRAM_INFO event;
  viewer::InitialEPGProgramInfo(&event);
  if (listsEveryDay(type)) {
    // The rows are the events in list order; the bar alone marks the row.
    if (!viewer::GetEPGListItem(row, &event)) return;
    EPGListState.SelectedEventIndex = row;
  } else {
    if (viewer::GetEPGListCount() < 1) return;
    // The event shown in a row: on the first page the present event, then the day's events after
    // it; on the others the row-th event of the shown day after the present one.
    const SYSTEMTIME day = epgShownDay();
    const DayRows rows = dayRows();
    const bool present = presentShown() && rows.present != viewer::kNoEPGPosition;
    const auto positionOfRow = [&day, &rows, present](WORD wanted) -> DWORD {
      if (present && wanted == 0) return rows.present;
      const DWORD count = viewer::GetEPGListCount();
      WORD shown = present ? 1 : 0;
      for (DWORD i = rows.after; i < count; ++i) {
        EPG_PROGRAM_INFO e;
        viewer::InitialEPGProgramInfo(&e);
        if (!viewer::GetEPGListItem(i, &e)) continue;
        const bool onDay = e.StartDay == day.wDay;
        freeEvent(e);
        // The counter advances only for events of the shown day. With the present event at 3 it
        // starts at 1, so for wanted row 2 event 4 compares 1 and event 5 compares 2, giving
        // position 5.
        if (onDay && shown++ == wanted) return i;
      }
      return kNoPosition;
    };
    const DWORD position = positionOfRow(row);
    if (position == kNoPosition || !viewer::GetEPGListItem(position, &event)) return;
    // The row selected before is repainted in black, which epgTextColor_ holds at this point. This
    // needs the old SelectedRow, so that field is updated only further down.
    if (EPGListState.SelectedRow != kNoRow && EPGListState.SelectedRow != row) {
      EPG_PROGRAM_INFO old;
      viewer::InitialEPGProgramInfo(&old);
      if (const DWORD p = positionOfRow(EPGListState.SelectedRow);
          p != kNoPosition && viewer::GetEPGListItem(p, &old)) {
        RedrawEPGEventRow(EPGListState.SelectedRow, &old);
        freeEvent(old);
      }
    }
    // The list position is kept as well as the row, because ShowEPGBooking reads the event by
    // position.
    EPGListState.SelectedEventIndex = position;
    // Clicking the row that is already selected, with its bar visible, needs no repaint.
    if (row != EPGListState.SelectedRow || !bar->GetVisible()) {
      epgTextColor_ = clWhite;
      RedrawEPGEventRow(row, &event);
      epgTextColor_ = clBlack;
    }
  }
  // The bar is first placed by the current scroll position, so that the tests below can tell
  // whether it lies outside the view. The 2 pixels keep row 0 of an unscrolled list from counting
  // as above it.
  bar->Top = text->GetTop() + (row == 0 ? 2 : kRowHeight * row);
  bar->Visible = true;
  Skin->image(u"Image_EPG_Inc_To_SchREC_Button_N")->Visible = true;
  EPGListState.SelectedRow = row;

  // Into view: a bar above the view brings its row to the top; one below brings the last row to
  // the list's end, any other so that the bar ends 2 pixels above the view's bottom.
  int top = text->GetTop();
  // For row 6 of an unscrolled longer list the bar starts at 234 and ends at 268, past 191. The
  // new top is 191 - 2 - 34 - 234 = -79, which puts the bar at 155 to 189.
  if (bar->GetTop() <= 0) {
    top = -kRowHeight * row;
  } else if (bar->GetTop() + kBarHeight > kViewHeight) {
    if (row == EPGListState.RowCount - 1)
      top = kViewHeight - static_cast<int>(EPGListState.ListHeight);
    else
      top = kViewHeight - 2 - kBarHeight - kRowHeight * row;
  }
  // A positive top would leave a gap above the first row.
  top = std::min(0, top);
  // The text and the picture behind it must move by the same amount. The scroll pad and the bar
  // follow, since both depend on the new position.
  text->Top = top;
  Skin->image(u"Image_EPGListView_Main")->Top = top;
  List(MenuList::EPG).PlaceScrollPad();
  bar->Top = top + (row == 0 ? 0 : kRowHeight * row);

  auto* info = Skin->get<TTntLabel>(u"Label_Panel2_EPG_Info");
  if (event.pEventText == nullptr || event.EventTextLength == 0)
    info->Caption = forms::LanguageLine(kLineNoText, 21);
  else
    info->Caption = viewer::convertBroadcastName(event.pEventText, event.EventTextLength, true).text;
  info->Invalidate();
  freeEvent(event);
}

// Reads the event by its stored list position, so it works from the selection made by
// ShowEPGEventDetail. If that position yields no event, the label keeps its text.
void TForm11::ShowEPGBooking() {
  EPG_PROGRAM_INFO event;
  viewer::InitialEPGProgramInfo(&event);
  if (!viewer::GetEPGListItem(EPGListState.SelectedEventIndex, &event)) return;
  const EventTexts t = textsOf(event);
  // The row texts are separate strings, so the event can be released before they are used.
  freeEvent(event);
  // "Scheduled recordings: 20:00:00 - 20:30:00" over the title: the booking is seen where the user
  // looked, and the schedule page lists it.
  auto* info = Skin->get<TTntLabel>(u"Label_Panel2_EPG_Info");
  info->Caption = forms::LanguageLine(viewer::TextLine(141), 50) + u": " + t.start + u" - " + t.end + u"\n" + t.title;
  info->Invalidate();
}

// Updates one existing row in place and never adds one. The index counts from 1: index 1 is list
// position 0, index 4 is position 3, and 0 is ignored.
void TForm11::DrawEPGRowText(WORD index, const UnicodeString& startText, const UnicodeString& fontName,
                             const UnicodeString& titleText) {
  TImage* text = Skin->image(u"Image_EPGListView_Main_Text");
  if (index == 0) return;
  const DWORD position = index - 1u;
  if (position == 0) {
    // The present event's title is on the channel list too; its row only on the first page.
    ShowPresentEventOnChannelRow(titleText, fontName);
    if (!presentShown()) return;
  }
  const WORD row = epgRowOfEvent(position);
  // The event may belong to another day or to a row not appended yet, so there is nothing to
  // redraw.
  if (row == kNoRow || row >= EPGListState.RowCount) {
    TouchListImage(text);
    return;
  }
  // The end comes from the list's copy, which already holds the replaced event.
  EPG_PROGRAM_INFO e;
  viewer::InitialEPGProgramInfo(&e);
  if (!viewer::GetEPGListItem(position, &e)) {
    TouchListImage(text);
    return;
  }
  const EventTexts t = textsOf(e);
  freeEvent(e);
  // A selected row whose bar is visible must be redrawn in white, or its text would lose the
  // selected look when the event is replaced.
  const bool selected =
      row == EPGListState.SelectedRow && Skin->image(u"Image_EPGListView_Select")->GetVisible();
  ClearEPGRow(row);
  epgTextColor_ = selected ? clWhite : clBlack;
  DrawEPGRowAt(row, startText, fontName, titleText, t.end);
  // The colour is shared by later drawing, so it goes back to black at once.
  epgTextColor_ = clBlack;
  TouchListImage(text);
}

void TForm11::Image_EPGListView_Main_TextMouseDown(TObject*, TMouseButton, TShiftState, int, int Y) {
  const int row = listRowAt(MenuList::EPG, EPGListState, Y);
  // A negative result means the click hit no row, and the selection stays.
  if (row < 0) return;
  ShowEPGEventDetail(static_cast<WORD>(row));
  UpdateInfoMainButtons();
}

// The pressed picture appears before the limit is checked, so the arrow reacts even at the first
// or last day. There the offset stays within 0 to 6 and the rows are not reloaded.
void TForm11::EPGDayArrowDown(bool right, TMouseButton Button) {
  if (Button != mbLeft) return;
  Skin->image(right ? u"Image_EPGLisrView_DateRight_N" : u"Image_EPGLisrView_DateLeft_N")->Visible = false;
  Skin->image(right ? u"Image_EPGLisrView_DateRight_P" : u"Image_EPGLisrView_DateLeft_P")->Visible = true;
  if (right) {
    if (EPGDayOffset >= kMaxDayOffset) {
      EPGDayOffset = kMaxDayOffset;
      return;
    }
    ++EPGDayOffset;
  } else {
    if (EPGDayOffset == 0) return;
    --EPGDayOffset;
  }
  SYSTEMTIME present{};
  if (!viewer::GetEPGListPresentStartTime(&present)) present = localNow();
  SYSTEMTIME day{};
  viewer::AddDaysToDate(&day, &present, EPGDayOffset);
  // This date stands if the reload reads no event. Otherwise AddEPGEventRow sets it again from the
  // following event's start.
  ShowEPGDate(day);
  // The reload also clears the selection and the description, which belonged to the day just left.
  ReloadEPGRows(0);
}

// Restores the normal picture for any mouse button, and does not touch the day.
void TForm11::EPGDayArrowUp(bool right) {
  Skin->image(right ? u"Image_EPGLisrView_DateRight_N" : u"Image_EPGLisrView_DateLeft_N")->Visible = true;
  Skin->image(right ? u"Image_EPGLisrView_DateRight_P" : u"Image_EPGLisrView_DateLeft_P")->Visible = false;
}
