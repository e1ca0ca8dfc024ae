// The menu window's schedule list: one 39-pixel row per schedule (state icon, channel, times)
// drawn into the page's tall text picture, the details of the selected schedule, and the two
// changes the page makes to stored schedules, deleting one and moving one by days, each followed
// by writing Schedule.SSS again and rebuilding the rows.
//
// Lock: ScheduleEditLock around each change (the schedule list's own lock is taken inside it by
// each list call).
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <string>

#include "viewer/core/control_state.h"
#include "viewer/core/language.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/porting_text.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/time_utilities.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/ListRowText.h"
#include "viewer/forms/MenuLists.h"
#include "viewer/forms/Unit11.h"

namespace {

constexpr int kRowHeight = forms::kTwoLineRowHeight;
// The last row that fits has index 254. The draw helpers reject a higher index with the same limit
// that stops AppendScheduleRow.
constexpr WORD kMaxRows = 255;
constexpr int kListWidth = forms::kMenuListWidth;
constexpr int kTextLeft = 32;
constexpr WORD kLineHeight = 14, kLineWidth = 7;

// Language lines of the details.
constexpr viewer::TextLine kLineRepeat = 337, kLineStart = 135, kLineEnd = 136, kLineDuration = 359;
constexpr viewer::TextLine kRepeatLines[12] = {354, 355, 1, 2, 3, 4, 5, 6, 7, 356, 357, 358};

// Holds the edit lock for a scope, so every way out of a change, early returns included, releases
// it. Copying is deleted because a copy would leave the critical section a second time.
class EditLock {
 public:
  EditLock() { EnterCriticalSection(&viewer::ScheduleEditLock); }
  ~EditLock() { LeaveCriticalSection(&viewer::ScheduleEditLock); }
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;
};

// The values go through C varargs, so their types must match the format; a WORD is promoted to int
// and suits %d. Text beyond 127 characters is cut off.
std::u16string formatted(const char* format, auto... values) {
  char text[128];
  std::snprintf(text, sizeof text, format, values...);
  return viewer::asciiText(text);
}

}  // namespace

// Image_Record and Image_Clock are hidden because they serve only as sources of the icon bitmaps
// that DrawScheduleStateIcon copies into the rows.
void TForm11::wireSchedulePage() {
  wireListPage(MenuList::Schedules, u"Label_Panel4_Info", &TForm11::Image_SchRecListView_Main_TextMouseDown);
  for (const char16_t* name : {u"Image_Record", u"Image_Clock"}) Skin->image(name)->Visible = false;
}

// Draws the new row at the index equal to the current row count and returns 1, or returns 0 with
// nothing drawn when the list is full. The row whose index equals the active schedule's gets the
// record icon, the others the clock.
BYTE TForm11::AppendScheduleRow(const UnicodeString& channelText, const UnicodeString& timeText,
                                const UnicodeString& fontName) {
  if (ScheduleListState.RowCount >= kMaxRows) return 0;
  forms::MenuListView& list = List(MenuList::Schedules);
  TImage* text = Skin->image(u"Image_SchRecListView_Main_Text");
  const WORD r = ScheduleListState.RowCount;
  // Room for the row is reserved before anything is drawn at its offset.
  forms::reserveRowsFor(list, r);
  const std::string face = forms::rowFaceBytes(fontName);
  // Only the channel text is fitted to the width; the time text is drawn as it comes.
  const UnicodeString channel = forms::fitRowText(face, kLineWidth, kLineHeight, kListWidth - 46, channelText);
  // For r = 2 the row starts at 78, so the channel line is drawn at 83 and the time line at 98.
  forms::drawRowText(text, kTextLeft, kRowHeight * r + 5, kLineHeight, kLineWidth, face, channel, clBlack);
  forms::drawRowText(text, kTextLeft, kRowHeight * r + 20, kLineHeight, kLineWidth, face, timeText, clBlack);
  BlackenRowText(text, r);
  // The icon goes in after the text is made black, so it keeps its colours.
  DrawScheduleStateIcon(r, viewer::GetActiveScheduleIndex() == static_cast<LONG>(r) ? 1 : 0);

  listRowAppended(MenuList::Schedules, ScheduleListState, r);
  TouchListImage(text);
  UpdateInfoMainButtons();
  return 1;
}

void TForm11::DrawScheduleStateIcon(WORD row, DWORD state) {
  if (row >= kMaxRows) return;
  TImage* text = Skin->image(u"Image_SchRecListView_Main_Text");
  forms::reserveRowsFor(List(MenuList::Schedules), row);
  // Drawn as a picture: on a dense screen the icon's 2x picture goes beside the rows' 2x text.
  TBitmap* icon = Skin->image(state ? u"Image_Record" : u"Image_Clock")->Picture->Bitmap;
  // With either bitmap empty there is nothing to copy from or draw on, so the row stays as it is.
  if (icon->Empty() || text->Picture->Bitmap->Empty()) return;
  text->Picture->Bitmap->Canvas->Draw(state ? 4 : 2, kRowHeight * row + 5, icon);
  TouchListImage(text);
}

void TForm11::ClearScheduleStateIcon(WORD row) {
  if (row >= kMaxRows) return;
  TImage* text = Skin->image(u"Image_SchRecListView_Main_Text");
  // The area ends at x = 29, short of the text at 32, so the row's text is untouched. For row 2 it
  // runs from y = 78 to 116, and row 3 begins at 117.
  forms::recolourRect(text, 0, kRowHeight * row, 29, kRowHeight * row + kRowHeight - 1, -1, 0xFEFEFE);
  TouchListImage(text);
}

void TForm11::HighlightScheduleRow(WORD row, BYTE selected) {
  if (row >= kMaxRows) return;
  TImage* text = Skin->image(u"Image_SchRecListView_Main_Text");
  forms::highlightTwoLineRow(text, kTextLeft, row, selected != 0);
  TouchListImage(text);
}

void TForm11::ClearScheduleList() {
  clearListRows(MenuList::Schedules, ScheduleListState);
  // The old index must not outlive its rows, or the next ShowScheduleDetail would remove the
  // highlight from a row that was never selected.
  ScheduleListState.SelectedRow = kNoRow;
  List(MenuList::Schedules).PlaceScrollPad();
  TouchListImage(Skin->image(u"Image_SchRecListView_Main_Text"));
  auto* info = Skin->get<TTntLabel>(u"Label_Panel4_Info");
  info->Caption = u"";
  info->Invalidate();
  UpdateInfoMainButtons();
}

// Works on a filled-in record s whose buffers are freed at the end. If the list has no such item,
// the present selection and details stay.
void TForm11::ShowScheduleDetail(WORD row) {
  viewer::SCHEDULE_LIST_INFO s;
  viewer::InitialScheduleListInfo(&s);
  if (!viewer::GetScheduleListItem(row, &s)) return;
  // Choosing the selected row again leaves the highlights alone but still refreshes the bar and
  // the details.
  if (row != ScheduleListState.SelectedRow) {
    HighlightScheduleRow(row, 1);
    if (ScheduleListState.SelectedRow != kNoRow) HighlightScheduleRow(ScheduleListState.SelectedRow, 0);
  }
  TImage* text = Skin->image(u"Image_SchRecListView_Main_Text");
  TImage* bar = Skin->image(u"Image_SchRecListView_Select");
  // Placed relative to the text picture's current top: row 3 is 117 pixels below it, while row 0
  // is set 2 pixels down.
  bar->Top = text->GetTop() + (row == 0 ? 2 : kRowHeight * row);
  bar->Visible = true;
  ScheduleListState.SelectedRow = row;

  // The service name as the row's channel shows it.
  std::u16string name;
  if (s.pBuffer2 && s.Buffer2Length > 0) {
    name = viewer::convertBroadcastName(s.pBuffer2, s.Buffer2Length, false).text;
    const DWORD type = viewer::GetCurrentQuillonSource() == viewer::kSourceFile ? viewer::SavedLiveNetworkType
                                                                                : viewer::QLN_CheckDigitalTVNetworkType();
    if (viewer::IsdbtLocation == 1 && (type == 13 || type == 17)) viewer::blankDigits(name);
    if (s.NetworkKind == 1) viewer::appendOneSegmentSuffix(name);
  }
  // A repeat mode above 11 would read past the table, so it shows as empty text.
  const UnicodeString repeat = s.RepeatMode <= 11 ? forms::LanguageLine(kRepeatLines[s.RepeatMode]) : UnicodeString();
  const SYSTEMTIME& a = s.Start;
  const SYSTEMTIME& b = s.End;
  const std::u16string start =
      formatted("%04d/%02d/%02d %02d:%02d:%02d", a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond);
  // A one-time schedule (mode 0) shows its end date and time; a repeating one shows its length
  // instead. The label chosen below tests the same mode and must stay in step.
  const std::u16string last = s.RepeatMode == 0
                                  ? formatted("%04d/%02d/%02d %02d:%02d:%02d", b.wYear, b.wMonth, b.wDay, b.wHour,
                                              b.wMinute, b.wSecond)
                                  : formatted("%02d:%02d:%02d", s.Length.wHour, s.Length.wMinute, s.Length.wSecond);
  std::u16string channel;
  if (s.VirtualChannel == 0) {
    channel = formatted("CH %d ", s.LogicalChannel);
  } else if (s.NetworkKind == 3 || s.NetworkKind == 4) {
    channel = formatted("CH %d ", s.VirtualChannel);
  } else {
    // The high byte is the major number and the low byte the minor: 0x0A01 shows as "CH 10.1".
    // Network kinds 3 and 4 show the value whole, and 0 falls back to the logical channel.
    channel = formatted("CH %d.%d ", s.VirtualChannel >> 8, s.VirtualChannel & 0xFF);
  }
  const std::u16string details = channel + name + u" \n" + forms::LanguageLine(kLineRepeat) + u" : " + repeat +
                                 u" \n" + forms::LanguageLine(kLineStart) + u" : " + start + u" \n" +
                                 forms::LanguageLine(s.RepeatMode == 0 ? kLineEnd : kLineDuration) + u" : " + last +
                                 u" \n";
  auto* info = Skin->get<TTntLabel>(u"Label_Panel4_Info");
  info->Caption = details;
  info->Invalidate();
  viewer::freeScheduleBuffers(&s);
}

void TForm11::Image_SchRecListView_Main_TextMouseDown(TObject*, TMouseButton, TShiftState, int, int Y) {
  const int row = listRowAt(MenuList::Schedules, ScheduleListState, Y);
  // A negative result means no row was hit, and the selection stays.
  if (row < 0) return;
  ShowScheduleDetail(static_cast<WORD>(row));
  UpdateInfoMainButtons();
}

// Clears the rows, selection and details first, then fills the rows from the stored file when
// fromFile is true, otherwise from the list in memory.
void TForm11::refillScheduleRows(bool fromFile) {
  ClearScheduleList();
  if (fromFile) {
    viewer::FindAllScheduleRecord(1);
    return;
  }
  // The file keeps what it held; the rows show the list, which is what the windows act on.
  const DWORD count = viewer::GetScheduleListCount();
  for (DWORD i = 0; i < count; ++i) {
    viewer::SCHEDULE_LIST_INFO s;
    viewer::InitialScheduleListInfo(&s);
    if (!viewer::GetScheduleListItem(i, &s)) continue;
    viewer::FillScheduleListViewer(&s, 1);
    // Each pass gets its own record, so its buffers are freed before the next one.
    viewer::freeScheduleBuffers(&s);
  }
}

// The list is changed first and the file written from it; a failed write makes the rows come from
// the list, so they still show the change. The text picture is hidden while its rows are rebuilt.
void TForm11::DeleteScheduleItem(WORD row) {
  EditLock lock;
  TImage* text = Skin->image(u"Image_SchRecListView_Main_Text");
  text->Visible = false;
  viewer::RemoveScheduleListItem(row);
  refillScheduleRows(viewer::RewriteScheduleFile() != 0);
  text->Visible = true;
}

void TForm11::ShiftScheduleItemDays(WORD row, WORD days) {
  EditLock lock;
  TImage* text = Skin->image(u"Image_SchRecListView_Main_Text");
  text->Visible = false;
  viewer::SCHEDULE_LIST_INFO s;
  viewer::InitialScheduleListInfo(&s);
  // Nothing has changed yet, so neither the file nor the rows are touched; the picture only has to
  // be shown again.
  if (!viewer::GetScheduleListItem(row, &s)) {
    text->Visible = true;
    return;
  }
  // Copies, so that AddDaysToDate does not read the date it is writing. Both dates move by the
  // same number of days.
  const SYSTEMTIME start = s.Start, end = s.End;
  viewer::AddDaysToDate(&s.Start, &start, days);
  viewer::AddDaysToDate(&s.End, &end, days);
  viewer::UpdateScheduleListItem(row, &s);
  // Freed only after the update, which still needs the buffers in s.
  viewer::freeScheduleBuffers(&s);
  refillScheduleRows(viewer::RewriteScheduleFile() != 0);
  text->Visible = true;
}
