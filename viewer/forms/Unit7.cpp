// The schedule editor: the window that adds or edits a scheduled recording, the store operation
// the EPG page books through, and the channel tables the core fills as the channel list loads.
//
// Lock: ScheduleEditLock for the whole store (the schedule list's own lock is taken inside it by
// each list call, never the other way round).
#include "viewer/forms/Unit7.h"

#include <QFont>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ui/shell.h"
#include "platform/ui/waitable_timer.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/devices.h"
#include "viewer/core/language.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/porting_text.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/time_utilities.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/ScheduleOverlap.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"

// Collects a channel, a repeat type and a start and end, and turns them into an entry of the
// schedule list. The channel tables must be filled before the window opens, since FormShow offers
// only networks that have channels. ShowToAdd and ShowToEdit choose the mode by the title label
// they show, and FormShow and the save read it back through editing(). SaveScheduleRecord serves
// the window and the guide alike: it settles the times, refuses clashes and adds the entry. For an
// edit it leaves the old entry's index in replacedIndex_, and the click handler then deletes that
// entry.
TForm7* Form7 = nullptr;

// 1 from FormShow until FormClose, else 0.
DWORD ScheduleEditorShowing = 0;
// Logical channels by network group, packed from the front. Logical numbers start at 1, so 0 marks
// a free slot and ends a table.
WORD ScheduleChannelTables[4][kScheduleChannelsPerTable] = {};
WORD ScheduleChannelCounts[4] = {};
// Maps an item of the network box to its group, with 4 for no group. If only groups 1 and 3 have
// channels, FormShow leaves {1, 3, 4, 4}.
DWORD ScheduleNetworkKinds[4] = {4, 4, 4, 4};

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

// The two title labels share one place and both start hidden; ShowToAdd or ShowToEdit shows one of
// them. The names must match those the constructor binds.
const ComponentRow kComponents[] = {
    {u"Image_SchRec_BackGround", Class::Image, nullptr, 0, 0, 420, 230, "Image_SchRec_BackGround", kVisible, kPlain},
    {u"Label_SchRec_BackGround_Title_Bar_INC", Class::TntLabel, nullptr, 15, 4, 219, 27, nullptr, 0, kPlain},
    {u"Label_SchRec_BackGround_Title_Bar_Edit", Class::TntLabel, nullptr, 15, 4, 219, 27, nullptr, 0, kPlain},
    {u"Label_SchRec_Type", Class::TntLabel, nullptr, 13, 51, 180, 20, nullptr, kVisible, kPlain},
    {u"ComboBox_SchRec_Type", Class::ComboBox, nullptr, 198, 47, 206, 21, nullptr, kVisible, kPlain},
    {u"Label_NetworkType", Class::TntLabel, nullptr, 13, 81, 180, 20, nullptr, kVisible, kPlain},
    {u"ComboBox_NetworkType", Class::ComboBox, nullptr, 199, 79, 206, 21, nullptr, kVisible, kPlain},
    {u"Label_SchRec_Channel", Class::TntLabel, nullptr, 13, 113, 180, 20, nullptr, kVisible, kPlain},
    {u"ComboBox_SchRec_Channel", Class::ComboBox, nullptr, 199, 111, 206, 21, nullptr, kVisible, kPlain},
    {u"Label_SchRec_Start", Class::TntLabel, nullptr, 13, 139, 180, 20, nullptr, kVisible, kPlain},
    {u"DateTimePicker_SchRecStartDate", Class::DateTimePicker, nullptr, 199, 140, 97, 19, nullptr, kVisible, kPlain},
    {u"DateTimePicker_SchRecStartTime", Class::DateTimePicker, nullptr, 301, 140, 104, 19, nullptr, kVisible, kPlain},
    {u"Label_SchRec_End", Class::TntLabel, nullptr, 13, 167, 180, 20, nullptr, kVisible, kPlain},
    {u"DateTimePicker_SchRec_EndDate", Class::DateTimePicker, nullptr, 199, 166, 97, 19, nullptr, kVisible, kPlain},
    {u"DateTimePicker_SchRecEndTime", Class::DateTimePicker, nullptr, 301, 166, 104, 19, nullptr, kVisible, kPlain},
    {u"Image_SchRec_Select_N", Class::Image, nullptr, 338, 192, 63, 24, "Image_SchRec_Select_N", kVisible, kPlain},
    {u"Image_SchRec_Select_M", Class::Image, nullptr, 338, 192, 63, 24, "Image_SchRec_Select_M", 0, kPlain},
    {u"Image_SchRec_Select_P", Class::Image, nullptr, 338, 192, 63, 24, "Image_SchRec_Select_P", 0, kPlain},
    {u"Label_SchRec_Select", Class::TntLabel, nullptr, 338, 192, 65, 26, nullptr, kVisible | kHand, kPlain},
    // Shown while this computer cannot be woken for a booking (see ShowToAdd).
    {u"Label_SchRec_NoWake", Class::TntLabel, nullptr, 13, 196, 318, 18, nullptr, 0, kPlain},
    {u"Image_SchRec_Close_M", Class::Image, nullptr, 391, 11, 17, 16, "Image_SchRec_Close_M", kHand, kPlain},
    {u"Image_SchRec_Close_P", Class::Image, nullptr, 391, 11, 17, 16, "Image_SchRec_Close_P", 0, kPlain},
};

// Language lines: the labels, and the repeat types in index order.
constexpr viewer::TextLine kLineAddTitle = 127, kLineEditTitle = 128, kLineType = 337, kLineNetwork = 960,
                           kLineChannel = 131, kLineStart = 135, kLineEnd = 136, kLineSave = 100,
                           kLineNoName = 314, kLineOneSegment = 753;
// Said while the computer cannot be woken for a booking.
constexpr viewer::TextLine kLineNoWake = 1501;
// The position in this array is the number stored as RepeatMode: 0 is a single recording, 1 to 11
// repeat. Changing the order would change what existing entries mean.
constexpr viewer::TextLine kRepeatLines[12] = {354, 355, 1, 2, 3, 4, 5, 6, 7, 356, 357, 358};
constexpr std::size_t kTextUnits = 50;
constexpr TColor kFieldGrey = 0x808080;

// The channel kinds of each network group (a bit per kind).
constexpr unsigned kGroupKinds[4] = {1u << 1, (1u << 0) | (1u << 2), 1u << 3, 1u << 4};
// Group 1 has the mask 5, so it takes kinds 0 and 2, while kind 1 belongs to group 0. The range
// checks come first because they keep the array index and the shift valid.
bool kindInGroup(DWORD kind, DWORD group) { return group < 4 && kind < 32 && (kGroupKinds[group] & (1u << kind)); }

// Shown when a save finds no usable channel.
const char16_t kBusyText[] = u"Can not do this operation at this moment,please try later.";

// ---- dates: the pickers hold days since 1899-12-30 with the time of day as the fraction.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// The 299 years from 1601 to 1900 have 109207 days, and 1899-12-30 is two days before 1900-01-01.
constexpr std::int64_t kPickerEpochSeconds = 109205LL * 86400;  // 1899-12-30 after 1601-01-01

// Counts whole seconds since 1601-01-01 and drops the milliseconds. No time zone is applied, so
// local time stays local. An impossible date such as 31 February returns false and leaves the
// result as it was, which is why callers set it to 0 first.
bool toSeconds(const SYSTEMTIME& t, std::int64_t* seconds) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(&t, &ft)) return false;
  *seconds = win32::fileTimeValue(ft) / kTicksPerSecond;
  return true;
}

// The reverse of toSeconds; it also fills in the weekday. A negative count is refused before the
// cast to unsigned could turn it into a huge one.
bool fromSeconds(std::int64_t seconds, SYSTEMTIME* out) {
  if (seconds < 0) return false;
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  return FileTimeToSystemTime(&ft, out) != 0;
}

// Noon on 1899-12-31 gives 1.5: one day after the picker epoch plus half a day. A time that cannot
// be converted gives 0, the epoch itself.
TDateTime pickerValue(const SYSTEMTIME& t) {
  std::int64_t s = 0;
  if (!toSeconds(t, &s)) return 0;
  return static_cast<double>(s - kPickerEpochSeconds) / 86400.0;
}

// Rounds to the nearest second, because most times of day have no exact binary fraction and
// cutting off could land one second early.
std::int64_t pickerSeconds(TDateTimePicker* picker) {
  return kPickerEpochSeconds + std::llround(picker->GetDateTime() * 86400.0);
}

// The date of one picker with the time of day of the other, whole seconds, weekday computed.
SYSTEMTIME dateWithTime(TDateTimePicker* date, TDateTimePicker* time) {
  // Both counts begin at a midnight, so the remainder by 86400 is the time of day. A date picker
  // at 08:00 on the 3rd and a time picker at 21:30 on another day (remainder 77400) give the 3rd
  // at 21:30.
  const std::int64_t d = pickerSeconds(date), t = pickerSeconds(time);
  SYSTEMTIME out{};
  fromSeconds(d - d % 86400 + t % 86400, &out);
  out.wMilliseconds = 0;
  return out;
}

// For an event whose text arrays belong to the caller. The pointers are cleared, so a second call
// does nothing.
void freeEvent(EPG_PROGRAM_INFO& e) {
  delete[] e.pEventName;
  delete[] e.pEventText;
  e.pEventName = nullptr;
  e.pEventText = nullptr;
}

// Holds ScheduleEditLock for a scope (it admits nested entry).
class EditLock {
 public:
  EditLock() { EnterCriticalSection(&viewer::ScheduleEditLock); }
  ~EditLock() { LeaveCriticalSection(&viewer::ScheduleEditLock); }
  // A copy would leave the critical section a second time when it is destroyed.
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;
};

// Tells whether two records are the same booking by channel, repeat type and times. The buffers
// are left out, so edited_, which carries none, can be compared with a full entry.
bool sameSchedule(const viewer::SCHEDULE_LIST_INFO& a, const viewer::SCHEDULE_LIST_INFO& b) {
  return a.LogicalChannel == b.LogicalChannel && a.RepeatMode == b.RepeatMode &&
         viewer::IsSameSystemTime(&a.Start, &b.Start) && viewer::IsSameSystemTime(&a.End, &b.End);
}

}  // namespace

TForm7::TForm7(TComponent* owner) : TForm(u"TForm7", owner) {
  Skin = new forms::FormBuilder(this, "TForm7");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  SetBounds(0, 0, 420, 230);
  DoubleBuffered = true;
  Skin->build(kComponents);
// Must come after build, which creates the components, and before any use of the members below.
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM7_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  // Over the menu window, whose schedule and guide pages open it (see ShowOver).
  Position = poOwnerFormCenter;
  // Escape leaves it unsaved, as the close box does; Enter saves, as Save does.
  OnKeyDown = [this](TObject*, WORD& key, TShiftState) {
    // Setting the key to 0 marks it as handled, so the focused control does not act on it as well.
    if (key == forms::kEnterKey) {
      key = 0;
      Label_SchRec_SelectClick(this);
      return;
    }
    if (key != forms::kEscapeKey) return;
    key = 0;
    Close();
  };

  struct Text {
    TTntLabel* label;
    viewer::TextLine line;
  };
  for (const Text& t : {Text{Label_SchRec_BackGround_Title_Bar_INC, kLineAddTitle},
                        Text{Label_SchRec_BackGround_Title_Bar_Edit, kLineEditTitle}, Text{Label_SchRec_Type, kLineType},
                        Text{Label_NetworkType, kLineNetwork}, Text{Label_SchRec_Channel, kLineChannel},
                        Text{Label_SchRec_Start, kLineStart}, Text{Label_SchRec_End, kLineEnd}}) {
    t.label->Caption = forms::LanguageLine(t.line, kTextUnits);
    t.label->Font->Color = clWhite;
    t.label->Font->Height = 16;
    t.label->Font->Style = TFontStyles() << fsBold;
  }
  Label_SchRec_Select->Caption = forms::LanguageLine(kLineSave, kTextUnits);
  Label_SchRec_NoWake->Caption = forms::LanguageLine(kLineNoWake, kTextUnits);
  Label_SchRec_NoWake->Font->Color = clWhite;
  Label_SchRec_NoWake->Font->Height = 12;
  for (TTntComboBox* box : {ComboBox_SchRec_Type, ComboBox_NetworkType, ComboBox_SchRec_Channel}) {
    box->Items->Clear();
    box->Color = kFieldGrey;
  }
  // Added in index order, so the box's ItemIndex can be stored as RepeatMode and set from it
  // without a lookup.
  for (viewer::TextLine line : kRepeatLines) ComboBox_SchRec_Type->Items->Add(forms::LanguageLine(line, kTextUnits));
  ComboBox_SchRec_Type->ItemIndex = 0;
  QFont pickerFont;
  pickerFont.setPixelSize(11);
  pickerFont.setBold(true);
  for (TDateTimePicker* picker : {DateTimePicker_SchRecStartDate, DateTimePicker_SchRecStartTime,
                                  DateTimePicker_SchRec_EndDate, DateTimePicker_SchRecEndTime}) {
    picker->Color = kFieldGrey;
    picker->widget()->setFont(pickerFont);
  }
  // These two show only the time, yet their values still contain a day; dateWithTime ignores it.
  DateTimePicker_SchRecStartTime->Kind = dtkTime;
  DateTimePicker_SchRecEndTime->Kind = dtkTime;

  ComboBox_NetworkType->OnChange = [this](TObject* s) { ComboBox_NetworkTypeChange(s); };
  ComboBox_SchRec_Type->OnChange = [this](TObject* s) { ComboBox_SchRec_TypeChange(s); };
  Image_SchRec_BackGround->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) {
    Image_SchRec_BackGroundMouseMove(s, sh, x, y);
  };
  for (TControl* surface : std::initializer_list<TControl*>{
           Image_SchRec_BackGround, Label_SchRec_BackGround_Title_Bar_INC, Label_SchRec_BackGround_Title_Bar_Edit})
    surface->OnMouseDown = [this](TObject*, TMouseButton button, TShiftState, int, int) {
      // The title labels cover part of the background and get the mouse there, so they need the
      // drag handler too.
      if (button == mbLeft) Skin->startDrag();
    };
  Image_SchRec_Close_M->OnMouseDown = [this](TObject*, TMouseButton button, TShiftState, int, int) {
    if (button == mbLeft) Image_SchRec_Close_P->Visible = true;
  };
  Image_SchRec_Close_M->OnMouseUp = [this](TObject*, TMouseButton button, TShiftState, int, int) {
    if (button == mbLeft) Image_SchRec_Close_P->Visible = false;
  };
  Image_SchRec_Close_M->OnClick = [this](TObject*) { Close(); };
  forms::wireLabelButton(Skin, Label_SchRec_Select, u"Image_SchRec_Select", false,
                         [this] { Label_SchRec_SelectClick(this); });
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  viewer::InitialScheduleListInfo(&edited_);
}

// ---- channel tables

void TForm7::ClearScheduleChannelTables() {
  // The slots are cleared along with the counts, because the lookups go by the zeros and never
  // read the counts.
  for (auto& table : ScheduleChannelTables) std::fill(std::begin(table), std::end(table), 0);
  std::fill(std::begin(ScheduleChannelCounts), std::end(ScheduleChannelCounts), 0);
}

// Keeps the order of the calls, which becomes the order in the channel box. A table number above
// 3, a full table or a channel already in that table is ignored without notice.
void TForm7::AddScheduleChannel(WORD table, WORD logicalChannel) {
  if (table > 3) return;
  WORD& count = ScheduleChannelCounts[table];
  WORD* channels = ScheduleChannelTables[table];
  if (count >= kScheduleChannelsPerTable || std::find(channels, channels + count, logicalChannel) != channels + count)
    return;
  channels[count++] = logicalChannel;
}

// Goes through the tables side by side, so the lowest position wins and then the lowest group: a
// channel at position 2 of group 0 and position 1 of group 3 is reported as position 1, group 3.
// When nothing matches it returns 0xFFFF and leaves the group unchanged. Channel 0 never matches,
// as it marks free slots.
WORD TForm7::FindScheduleChannel(WORD logicalChannel, DWORD* group) {
  for (WORD position = 0; position < kScheduleChannelsPerTable; ++position)
    for (DWORD g = 0; g < 4; ++g)
      if (ScheduleChannelTables[g][position] != 0 && ScheduleChannelTables[g][position] == logicalChannel) {
        if (group) *group = g;
        return position;
      }
  return 0xFFFF;
}

// Rebuilds the box and channelItems_ together. Skipped channels take no place in either, so an
// item's index leads to its logical channel through channelItems_, not through the table.
void TForm7::FillChannelComboBox(DWORD group) {
  ComboBox_SchRec_Channel->Items->Clear();
  channelItems_.clear();
  if (group > 3) return;
  for (WORD p = 0; p < kScheduleChannelsPerTable; ++p) {
    const WORD logical = ScheduleChannelTables[group][p];
    if (logical == 0) break;
    DWORD frequency = 0, tsid = 0, kind = 0;
    MPEG2_PROGRAM_INFO program;
    viewer::InitialMPEG2ProgramInfo(&program);
    // The program list counts from 0 and logical channels from 1. A failed read ends the filling,
    // and the items added so far stay.
    if (!viewer::GetProgramListItem(logical - 1u, &frequency, &tsid, &kind, &program)) break;
    // The program's own kind decides, even when its channel stands in this group's table. The
    // buffers have to be freed on this way out too.
    if (!kindInGroup(kind, group)) {
      viewer::freeProgramInfoBuffers(&program);
      continue;
    }
    viewer::RowName name;
    if (program.pServiceName == nullptr || program.ServiceNameLength == 0) {
      name.text = forms::LanguageLine(kLineNoName);
    } else {
      name = viewer::convertBroadcastName(program.pServiceName, program.ServiceNameLength, false);
      if (viewer::IsdbtLocation == 1 && kind <= 2) viewer::blankDigits(name.text);
    }
    UnicodeString item;
    // The number shown is the logical channel only when IsdbtLocation is 0, otherwise the virtual
    // one. The item text therefore cannot be used to find the channel again.
    if (viewer::IsdbtLocation == 0) {
      item = viewer::channelPrefixed(logical, name.text);
    } else if (kind == 3 || kind == 4) {
      item = viewer::channelPrefixed(program.VirtualChannelNumber, name.text);
    } else {
      item = viewer::channelDotPrefixed(program.VirtualChannelNumber, name.text);
    }
    ComboBox_SchRec_Channel->Items->Add(item);
    // One push for each added item keeps the two lists in step.
    channelItems_.push_back(logical);
    viewer::freeProgramInfoBuffers(&program);
  }
}

// ---- showing

// A booking due while the computer sleeps is recorded only if a timer can wake it: without the
// right to set one (scripts/install-wake-alarm gives it), the window says so.
void TForm7::ShowToAdd() {
  // The labels must be set before ShowOver, because FormShow reads the mode from them.
  Label_SchRec_BackGround_Title_Bar_Edit->Visible = false;
  Label_SchRec_BackGround_Title_Bar_INC->Visible = true;
  Label_SchRec_NoWake->Visible = !ui::wakeAlarmsAllowed();
  ShowOver(Form11);
}

void TForm7::ShowToEdit() {
  Label_SchRec_BackGround_Title_Bar_INC->Visible = false;
  Label_SchRec_BackGround_Title_Bar_Edit->Visible = true;
  Label_SchRec_NoWake->Visible = !ui::wakeAlarmsAllowed();
  ShowOver(Form11);
}

// The visible title label is the only record of the mode. It keeps its state after the window
// closes, so a caller that may run without the window must not rely on this alone.
bool TForm7::editing() const { return Label_SchRec_BackGround_Title_Bar_Edit->GetVisible(); }

// Sets both boxes to the given channel. With ScheduleNetworkKinds {1, 3, 4, 4}, a channel of group
// 3 selects network item 1. A channel in no table leaves both boxes as they were.
void TForm7::selectChannel(WORD logicalChannel) {
  DWORD group = 4;
  if (FindScheduleChannel(logicalChannel, &group) == 0xFFFF) return;
  for (int item = 0; item < 4; ++item) {
    if (ScheduleNetworkKinds[item] != group) continue;
    ComboBox_NetworkType->ItemIndex = item;
    // Has to come before the search, which needs channelItems_ to hold this group's channels.
    FillChannelComboBox(group);
    const auto it = std::find(channelItems_.begin(), channelItems_.end(), logicalChannel);
    if (it != channelItems_.end()) ComboBox_SchRec_Channel->ItemIndex = static_cast<int>(it - channelItems_.begin());
  }
}

void TForm7::FormShow(TObject*) {
  // The main window stays disabled while the editor is open, and FormClose enables it again.
  if (Form1) Form1->Enabled = false;
  ScheduleEditorShowing = 1;
  Image_SchRec_Select_M->Visible = false;
  Label_SchRec_Select->Font->Color = forms::kLabelButtonGrey;

  ComboBox_NetworkType->Items->Clear();
  int items = 0;
  for (DWORD group = 0; group < 4; ++group) {
    // Clearing inside the loop loses nothing: items never exceeds group, so only slots already
    // passed, or the current one just after its reset, are written.
    ScheduleNetworkKinds[group] = 4;
    if (ScheduleChannelTables[group][0] == 0) continue;
    UnicodeString text;
    switch (group) {
      case 0: text = u"1 " + forms::LanguageLine(kLineOneSegment, kTextUnits); break;
      case 1: text = forms::LanguageLine(944, kTextUnits); break;
      case 2: text = forms::LanguageLine(948, kTextUnits); break;
      default: text = forms::LanguageLine(949, kTextUnits); break;
    }
    ComboBox_NetworkType->Items->Add(text);
    ScheduleNetworkKinds[items++] = group;
  }

  TDateTimePicker* const datePickers[2] = {DateTimePicker_SchRecStartDate, DateTimePicker_SchRec_EndDate};
  if (editing()) {
    // Set first, so that a failed read leaves no row for a later save to replace.
    editedRow_ = -1;
    viewer::SCHEDULE_LIST_INFO entry;
    viewer::InitialScheduleListInfo(&entry);
    if (!viewer::GetScheduleListItem(ScheduleListState.SelectedRow, &entry)) return;
    editedRow_ = ScheduleListState.SelectedRow;
    edited_ = entry;
    // edited_ is a plain copy and would share the buffers that are freed below. It needs only the
    // fields that sameSchedule compares.
    edited_.pBuffer1 = edited_.pBuffer2 = edited_.pBuffer3 = edited_.pBuffer4 = nullptr;
    edited_.Buffer1Length = edited_.Buffer2Length = edited_.Buffer3Length = edited_.Buffer4Length = 0;
    if (entry.RepeatMode <= 11) ComboBox_SchRec_Type->ItemIndex = static_cast<int>(entry.RepeatMode);
    selectChannel(entry.LogicalChannel);
    DateTimePicker_SchRecStartDate->DateTime = pickerValue(entry.Start);
    DateTimePicker_SchRecStartTime->DateTime = pickerValue(entry.Start);
    DateTimePicker_SchRec_EndDate->DateTime = pickerValue(entry.End);
    DateTimePicker_SchRecEndTime->DateTime = pickerValue(entry.End);
    // A repeating entry is entered by time of day alone, so its dates are hidden.
    for (TDateTimePicker* p : datePickers) p->Visible = entry.RepeatMode == 0;
    viewer::freeScheduleBuffers(&entry);
    return;
  }

  editedRow_ = -1;
  ComboBox_SchRec_Type->ItemIndex = 0;
  for (TDateTimePicker* p : datePickers) p->Visible = true;
  // With the device present the editor proposes the channel being watched. Otherwise no network is
  // selected, and SaveScheduleRecord finds no channel until the user picks one.
  if (viewer::QLN_CheckMediaDeviceDedicatedExist(0, viewer::CurrentDeviceFriendlyName, viewer::CurrentDevicePath) == 1) {
    selectChannel(viewer::GetDigitalTVCurrentLogicalChannelNumber());
  } else {
    ComboBox_NetworkType->ItemIndex = -1;
    ComboBox_SchRec_Channel->ItemIndex = ComboBox_SchRec_Channel->Items->Count() > 0 ? 0 : -1;
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::int64_t seconds = 0;
  toSeconds(now, &seconds);
  SYSTEMTIME inAnHour = now;
  // Adding in seconds carries over midnight, month and year: 23:30 on 31 December gives 00:30 on 1
  // January, so the end date picker is set from this value as well.
  fromSeconds(seconds + 3600, &inAnHour);
  DateTimePicker_SchRecStartTime->DateTime = pickerValue(now);
  DateTimePicker_SchRecStartDate->DateTime = pickerValue(now);
  DateTimePicker_SchRecEndTime->DateTime = pickerValue(inAnHour);
  DateTimePicker_SchRec_EndDate->DateTime = pickerValue(inAnHour);
  for (TDateTimePicker* p : {DateTimePicker_SchRecStartDate, DateTimePicker_SchRecStartTime,
                             DateTimePicker_SchRec_EndDate, DateTimePicker_SchRecEndTime})
    p->Color = kFieldGrey;
}

void TForm7::FormClose(TObject*, TCloseAction&) {
  // Undoes what FormShow set, whether the window was saved or left.
  ScheduleEditorShowing = 0;
  if (Form1) Form1->Enabled = true;
}

void TForm7::ComboBox_NetworkTypeChange(TObject*) {
  const int item = ComboBox_NetworkType->GetItemIndex();
  // Keeps the index inside ScheduleNetworkKinds; -1 means that nothing is selected.
  if (item < 0 || item > 3) return;
  FillChannelComboBox(ScheduleNetworkKinds[item]);
  ComboBox_SchRec_Channel->ItemIndex = ComboBox_SchRec_Channel->Items->Count() > 0 ? 0 : -1;
}

void TForm7::ComboBox_SchRec_TypeChange(TObject*) {
  // Hidden date pickers keep their values, and SaveScheduleRecord allows for that when it works
  // out a repeating entry.
  const bool once = ComboBox_SchRec_Type->GetItemIndex() == 0;
  DateTimePicker_SchRecStartDate->Visible = once;
  DateTimePicker_SchRec_EndDate->Visible = once;
}

void TForm7::Image_SchRec_BackGroundMouseMove(TObject*, TShiftState, int X, int Y) {
  // The same inclusive box as the Close rows of the table: 17 wide and 16 high.
  Image_SchRec_Close_M->Visible = X >= 391 && X <= 407 && Y >= 11 && Y <= 26;
}

void TForm7::Label_SchRec_SelectClick(TObject*) {
  // A refused save keeps the window open with its input. In an edit the old entry is removed only
  // after the new one is stored, so a refusal loses nothing.
  if (SaveScheduleRecord(0) != 1) return;
  // The new entry went to the end, so the replaced one keeps its place until it is deleted.
  if (editing() && replacedIndex_ >= 0 && Form11) Form11->DeleteScheduleItem(static_cast<WORD>(replacedIndex_));
  Close();
}

// Finds where the edited entry stands now. The first pass looks only at its former row, so that
// row wins over an identical entry elsewhere; the second looks at all rows. If an earlier row was
// deleted, an entry from row 5 is found at row 4. An entry that is gone gives -1, and the save
// then only adds.
LONG TForm7::editedScheduleIndex() const {
  if (editedRow_ < 0) return -1;
  const DWORD count = viewer::GetScheduleListCount();
  // Its row of then, unless the list changed under the window; else wherever it is now.
  for (DWORD pass = 0; pass < 2; ++pass)
    for (DWORD i = 0; i < count; ++i) {
      if (pass == 0 && static_cast<LONG>(i) != editedRow_) continue;
      viewer::SCHEDULE_LIST_INFO entry;
      viewer::InitialScheduleListInfo(&entry);
      if (!viewer::GetScheduleListItem(i, &entry)) continue;
      const bool same = sameSchedule(entry, edited_);
      viewer::freeScheduleBuffers(&entry);
      if (same) return static_cast<LONG>(i);
    }
  return -1;
}

// Returns 1 when the entry was stored and 0 when it was refused. Source 1 books the guide's
// selected event on the current channel; the window's own save passes 0 and reads the boxes.
BYTE TForm7::SaveScheduleRecord(BYTE source) {
  // Held from the first read to the add, so no other holder of this lock can store an entry
  // between the overlap check and AddSchedule.
  EditLock lock;
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Cleared at the start, so a refused save leaves no index from an earlier one.
  replacedIndex_ = -1;
  const auto warn = [] { MessageBoxW(nullptr, kBusyText, u"Warning", MB_OK | MB_TOPMOST); };

  // The channel: the current one for the guide, else the one chosen in the boxes.
  WORD logical = 0;
  if (source == 1) {
    logical = viewer::GetDigitalTVCurrentLogicalChannelNumber();
  } else {
    const int item = ComboBox_NetworkType->GetItemIndex();
    const int channel = ComboBox_SchRec_Channel->GetItemIndex();
    if (item >= 0 && item < 4 && ScheduleNetworkKinds[item] < 4 && channel >= 0 &&
        channel < static_cast<int>(channelItems_.size()))
      logical = channelItems_[channel];
  }
  DWORD frequency = 0, tsid = 0, kind = 5;
  MPEG2_PROGRAM_INFO program;
  viewer::InitialMPEG2ProgramInfo(&program);
  // Channel 0 must be tested first, since 0 - 1u would wrap round to 4294967295.
  if (logical == 0 || !viewer::GetProgramListItem(logical - 1u, &frequency, &tsid, &kind, &program)) {
    viewer::freeProgramInfoBuffers(&program);
    warn();
    return 0;
  }
  // Frees the program's buffers on every return from here on; the failed lookup above frees them
  // itself.
  struct ProgramGuard {
    MPEG2_PROGRAM_INFO* p;
    ~ProgramGuard() { viewer::freeProgramInfoBuffers(p); }
  } programGuard{&program};

  SYSTEMTIME start{}, end{};
  if (source == 1) {
    EPG_PROGRAM_INFO event;
    viewer::InitialEPGProgramInfo(&event);
    if (viewer::GetEPGListItem(EPGListState.SelectedEventIndex, &event) != 1) return 0;
    SYSTEMTIME begins{};
    begins.wYear = event.StartYear;
    begins.wMonth = event.StartMonth;
    begins.wDay = event.StartDay;
    begins.wHour = event.StartHour;
    begins.wMinute = event.StartMinute;
    begins.wSecond = event.StartSecond;
    // In seconds: 1 hour 30 minutes gives 5400.
    const std::int64_t duration = event.DurationHour * 3600LL + event.DurationMinute * 60LL + event.DurationSecond;
    freeEvent(event);
    // A start that is no date cannot be booked (the carries would run off the calendar).
    std::int64_t at = 0;
    // The start is one second into the event, while the end counts from the event's own start:
    // 21:00:00 lasting 54 minutes is booked from 21:00:01 to 21:54:00. An event without a duration
    // then ends before it starts and is refused below.
    if (!toSeconds(begins, &at) || !fromSeconds(at + 1, &start) || !fromSeconds(at + duration, &end)) {
      if (Form10) Form10->ShowScheduleTimeIllegal();
      return 0;
    }
  } else {
    start = dateWithTime(DateTimePicker_SchRecStartDate, DateTimePicker_SchRecStartTime);
    end = dateWithTime(DateTimePicker_SchRec_EndDate, DateTimePicker_SchRecEndTime);
  }
  const int typeItem = ComboBox_SchRec_Type->GetItemIndex();
  // A guide booking is a single recording whatever the box shows, and so is a save with no type
  // selected.
  const DWORD repeat = source == 1 || typeItem < 0 ? 0 : static_cast<DWORD>(typeItem);

  SYSTEMTIME length{};
  if (repeat == 0) {
    // Only the end has to lie in the future: at 20:30 a recording from 20:00 to 21:00 is still
    // accepted.
    if (viewer::IsSystemTimeNotBefore(&now, &end) || viewer::IsSystemTimeNotBefore(&start, &end)) {
      if (Form10) Form10->ShowScheduleTimeIllegal();
      return 0;
    }
  } else {
    // A repeating entry lasts from its start to the next end time of day: its end takes the start's
    // date (the hidden date pickers may hold another day), the next day when not later.
    std::int64_t s = 0, e = 0;
    toSeconds(start, &s);
    toSeconds(end, &e);
    // A start on 3 May at 23:30 with an end picker at 20 May 01:00 gives 3 May 01:00. That is not
    // later than the start, so the end moves to 4 May 01:00. Equal times of day give a full 24
    // hours.
    fromSeconds(s - s % 86400 + e % 86400, &end);
    if (viewer::IsSystemTimeNotBefore(&start, &end)) {
      const SYSTEMTIME e0 = end;
      viewer::AddDaysToDate(&end, &e0, 1);
    }
    const DWORD days = viewer::GetScheduleRepeatDayOffset(&now, &start, &end, repeat);
    if (days != 0) {
      const SYSTEMTIME s0 = start, e0 = end;
      // Start and end move by the same number of days, so the length stays the same. The limit is
      // applied before the cast, which would turn 65536 into 0.
      viewer::AddDaysToDate(&start, &s0, static_cast<WORD>(std::min<DWORD>(days, 0xFFFF)));
      viewer::AddDaysToDate(&end, &e0, static_cast<WORD>(std::min<DWORD>(days, 0xFFFF)));
    }
  }
  // Taken last, when the end has its final date.
  viewer::GetTimeSpan(&length, &start, &end);

  // Only an edit made in the window leaves out the entry it replaces; a booking from the guide
  // is compared with every entry.
  const LONG replaced = source == 0 && editing() ? editedScheduleIndex() : -1;
  const DWORD count = viewer::GetScheduleListCount();
  for (DWORD i = 0; i < count; ++i) {
    // Without this, an edit that moves the end by five minutes would clash with its own old entry.
    if (static_cast<LONG>(i) == replaced) continue;
    viewer::SCHEDULE_LIST_INFO other;
    viewer::InitialScheduleListInfo(&other);
    if (!viewer::GetScheduleListItem(i, &other)) continue;
    const bool clash = forms::SchedulesOverlap(start, end, repeat, other.Start, other.End, other.RepeatMode);
    // Freed before the result is looked at, so the refusal below has nothing left to release.
    viewer::freeScheduleBuffers(&other);
    if (clash) {
      if (Form10) Form10->ShowScheduleTimeOverlap();
      return 0;
    }
  }

  viewer::SCHEDULE_LIST_INFO entry;
  viewer::InitialScheduleListInfo(&entry);
  // listed starts as the chosen channel, so the entry has a logical channel even if the call
  // writes nothing.
  WORD physical = 0, listed = logical, virtualChannel = 0;
  viewer::GetChannelIndexEntry(logical, &physical, &listed, &virtualChannel);
  entry.PhysicalChannel = physical;
  entry.LogicalChannel = listed;
  entry.VirtualChannel = virtualChannel;
  entry.NetworkKind = kind;
  entry.Start = start;
  entry.End = end;
  entry.Length = length;
  entry.RepeatMode = repeat;
  std::vector<BYTE> name;
  if (program.pServiceName && program.ServiceNameLength > 0)
    name.assign(program.pServiceName, program.pServiceName + program.ServiceNameLength);
  // The entry borrows the vector's storage, so the vector must live past AddSchedule and this
  // entry must not go to freeScheduleBuffers.
  entry.Buffer2Length = static_cast<DWORD>(name.size());
  entry.pBuffer2 = name.empty() ? nullptr : name.data();
  if (!viewer::AddSchedule(&entry)) return 0;  // the core told the user why
  // Set only once the new entry is in the list, as this index is what the click handler deletes.
  // It stays -1 for a new booking.
  replacedIndex_ = replaced;
  return 1;
}
