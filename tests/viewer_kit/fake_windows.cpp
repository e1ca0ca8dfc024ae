/*
 * Takes the place of the viewer's windows in tests: it defines their global variables and gives
 * the form classes methods that mostly log the call instead of drawing. Log entries go through
 * logCall to the active FakeWindows, whose record appends them to log and then notifies onCall;
 * ops and calls search that log. Some methods also keep state, in forms::tabs, in the list
 * counters or in the FakeWindows itself. A FakeWindows resets the globals, creates the forms if
 * asked, and must exist for calls to be logged. Message boxes close themselves after some
 * Application rounds.
 */
#include "tests/viewer_kit/fake_windows.h"

#include <algorithm>
#include <memory>
#include <string>

#include "platform/ui/power.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/graph.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/program_store.h"
#include "viewer/core/recording.h"
#include "viewer/core/time_utilities.h"
#include "viewer/core/timers.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/tabs/ChannelTabs.h"

// ---- the window globals, as the windows define them

TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;
TForm4* Form4 = nullptr;
TForm5* Form5 = nullptr;
TForm6* Form6 = nullptr;
TForm7* Form7 = nullptr;
TForm8* Form8 = nullptr;
TForm10* Form10 = nullptr;
TForm11* Form11 = nullptr;
TForm12* Form12 = nullptr;
TForm13* Form13 = nullptr;
TForm14* Form14 = nullptr;

DWORD MainWindowMode = 1;
DWORD FullScreenMode = 0;
DWORD WindowedVideoMode = 0;
DWORD CaptionsOn = 0;
HWND CurrentVideoWindow = nullptr;
DWORD MainRelayoutCount = 0;
DWORD PointerDragging = 0;
LONGLONG PlayFileDurationSeconds = 0;
LONGLONG PlayFileTotalTime = 0;
// The two power flags change together, one at 1 and the other at 0. TForm1's power handler uses
// them to act once for a suspend and once for the resume that follows.
DWORD PowerSuspended = 0;
DWORD PowerResumed = 1;
DWORD VoiceSelection = 0;

DWORD ScheduleEditorShowing = 0;
// Raised by FakeWindows::boxShown and cleared by TForm10::FormClose.
DWORD QuestionBoxShowing = 0;

WORD EPGDayOffset = 0;
DWORD AntennaPowerOn = 1;
DWORD PlayingOpenedFile = 0;

namespace viewerkit {
namespace {

FakeWindows* g_active = nullptr;

// A label whose size follows the width model instead of a font.
template <typename Label>
class ModelLabel : public Label {
 public:
  using Label::Label;
  // Only an auto-sized label without word wrap is measured by the model; other labels keep the
  // width they were given.
  int GetWidth() const override {
    if (!this->GetAutoSize() || this->GetWordWrap()) return Label::GetWidth();
    return FakeWindows::labelWidth(this->GetCaption(), this->Font->GetSize());
  }
  int GetHeight() const override {
    if (!this->GetAutoSize() || this->GetWordWrap()) return Label::GetHeight();
    return FakeWindows::labelHeight(this->Font->GetSize());
  }
};

// Chooses how a component class is constructed. The specialisations below swap in another class or
// owner, and a new one must stand before the first use of bare for its type.
template <typename C>
struct Bare {
  static C* make(TComponent* owner) { return new C(owner); }
};
template <>
struct Bare<TTntLabel> {
  static TTntLabel* make(TComponent* owner) { return new ModelLabel<TTntLabel>(owner); }
};
// Radio buttons of one parent exclude each other: each gets a group of its own, as the windows'
// groups keep theirs apart.
template <>
struct Bare<TRadioButton> {
  static TRadioButton* make(TComponent* owner) { return new TRadioButton(new TGroupBox(owner)); }
};
template <>
struct Bare<TLabel> {
  static TLabel* make(TComponent* owner) { return new ModelLabel<TLabel>(owner); }
};

// The name is set because log entries identify a component by it, as TForm1::HideHoverImagesExcept
// does.
template <typename C>
C* bare(TComponent* owner, const char16_t* name) {
  C* c = Bare<C>::make(owner);
  c->Name = name;
  return c;
}

// Without an active FakeWindows the call is dropped silently, so form methods can run outside one.
void logCall(std::string op, std::vector<std::u16string> args = {}) {
  if (g_active) g_active->record(std::move(op), std::move(args));
}


// Each assignment repeats the starting value of the global's definition, so that a test does not
// inherit what an earlier one left. A change to one of those values has to be made in both places.
void resetWindowGlobals() {
  MainWindowMode = 1;
  FullScreenMode = 0;
  WindowedVideoMode = 0;
  CaptionsOn = 0;
  CurrentVideoWindow = nullptr;
  MainRelayoutCount = 0;
  PointerDragging = 0;
  PlayFileDurationSeconds = 0;
  PowerSuspended = 0;
  PowerResumed = 1;
  VoiceSelection = 0;
  ScheduleEditorShowing = 0;
  QuestionBoxShowing = 0;
  EPGDayOffset = 0;
  AntennaPowerOn = 1;
  PlayingOpenedFile = 0;
}

}  // namespace

// The digits and the minus sign are ASCII, so each char widens to one UTF-16 unit.
std::u16string text(long long value) {
  const std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

FakeWindows::FakeWindows(bool createForms) : previous_(g_active) {
  // Set before the forms are created, as their constructors already log through g_active.
  g_active = this;
  Application->reset();
  resetWindowGlobals();
  // Without forms, the window pointers are left as they are and only the globals above are reset.
  if (!createForms) return;
  Form3 = new TForm3(nullptr);
  Form1 = new TForm1(nullptr);
  Form2 = new TForm2(nullptr);
  Form4 = new TForm4(nullptr);
  Form5 = new TForm5(nullptr);
  Form6 = new TForm6(nullptr);
  Form7 = new TForm7(nullptr);
  Form8 = new TForm8(nullptr);
  Form10 = new TForm10(nullptr);
  Form11 = new TForm11(nullptr);
  Form12 = new TForm12(nullptr);
  Form13 = new TForm13(nullptr);
  Form14 = new TForm14(nullptr);
  // Drops the entries the form constructors made, so that a test starts with an empty log.
  log.clear();
}

// Deletes the forms in exact reverse order of their creation, Form3 last. Deleting a null pointer
// does nothing, so forms that were not created need no test.
FakeWindows::~FakeWindows() {
  delete Form14;
  delete Form13;
  delete Form12;
  delete Form11;
  delete Form10;
  delete Form8;
  delete Form7;
  delete Form6;
  delete Form5;
  delete Form4;
  delete Form2;
  delete Form1;
  delete Form3;
  Form1 = nullptr;
  Form2 = nullptr;
  Form3 = nullptr;
  Form4 = nullptr;
  Form5 = nullptr;
  Form6 = nullptr;
  Form7 = nullptr;
  Form8 = nullptr;
  Form10 = nullptr;
  Form11 = nullptr;
  Form12 = nullptr;
  Form13 = nullptr;
  Form14 = nullptr;
  Application->reset();
  // Restored last, so that anything logged while the forms go away still reaches this instance.
  g_active = previous_;
}

FakeWindows* FakeWindows::active() { return g_active; }

// Returns matching names in call order. The prefix is plain text: "TForm1" also matches TForm10 to
// TForm14, while "TForm1::" picks the one class. An empty prefix returns the whole log.
std::vector<std::string> FakeWindows::ops(std::string_view prefix) const {
  std::vector<std::string> names;
  for (const WindowCall& c : log)
    if (c.op.starts_with(prefix)) names.push_back(c.op);
  return names;
}

// Compares the whole name and copies the entries with their arguments. A flag that is part of the
// name counts, as in "TForm3::ShowLookingForDevices 1".
std::vector<WindowCall> FakeWindows::calls(std::string_view op) const {
  std::vector<WindowCall> found;
  for (const WindowCall& c : log)
    if (c.op == op) found.push_back(c);
  return found;
}

// Each character counts as two thirds of the font size: 12 characters at size 9 give 12 * 9 * 2 /
// 3 = 72. Multiplying first means that only the final result is rounded down.
int FakeWindows::labelWidth(const UnicodeString& caption, int fontSize) {
  return static_cast<int>(caption.size()) * fontSize * 2 / 3;
}
// Size 10 gives 40 / 3 = 13, plus 1, so 14.
int FakeWindows::labelHeight(int fontSize) { return fontSize * 4 / 3 + 1; }

// The entry is in the log before onCall runs, so a callback that looks at the log finds the call
// it was told about.
void FakeWindows::record(std::string op, std::vector<std::u16string> args) {
  log.push_back(WindowCall{std::move(op), std::move(args)});
  if (onCall) onCall(log.back().op);
}

// Marks a box as showing and returns at once; the callback set here closes it later. With
// boxRounds at 3, rounds one and two only count down and the third closes the box; with 1 or less
// the first round does. Another box shown meanwhile replaces the callback and starts a new count.
void FakeWindows::boxShown() {
  QuestionBoxShowing = 1;
  // std::function may copy its callable, so the count is shared between the copies.
  auto rounds = std::make_shared<int>(boxRounds);
  Application->onEachRound = [rounds] {
    if (--*rounds > 0) return;
    // Clearing the callback may destroy this lambda while it runs, so the lines after it use
    // nothing captured.
    Application->onEachRound = nullptr;
    TCloseAction action = caHide;
    Form10->FormClose(Form10, action);
  };
}

}  // namespace viewerkit

using viewerkit::logCall;
using viewerkit::text;

// Creates one component of a form and assigns it to the member of the same name. The empty u""
// joins the stringised name into a UTF-16 literal: for a member X it makes u"X".
#define DTV_FAKE_MAKE_COMPONENT(Class, Name) Name = viewerkit::bare<Class>(this, u"" #Name);

// ---- TForm1

TForm1::TForm1(TComponent* owner) : TForm(u"TForm1", owner) {
  logCall("new TForm1");
  DTV_TFORM1_COMPONENTS(DTV_FAKE_MAKE_COMPONENT)
}
void TForm1::ShowChannelInformation() { logCall("TForm1::ShowChannelInformation"); }
void TForm1::RefreshControlPanels() { logCall("TForm1::RefreshControlPanels"); }
// Logs the name of the image passed in, or an empty text for null.
void TForm1::HideHoverImagesExcept(TImage* normal) {
  logCall("TForm1::HideHoverImagesExcept", {normal ? normal->Name : u""});
}
void TForm1::UpdateVideoWindowPosition() { logCall("TForm1::UpdateVideoWindowPosition"); }
void TForm1::EnterWindowedVideoMode() { logCall("TForm1::EnterWindowedVideoMode"); }
void TForm1::ArrangeControlBarButtons() { logCall("TForm1::ArrangeControlBarButtons"); }
void TForm1::UpdateVolumeBars(LONG volume) { logCall("TForm1::UpdateVolumeBars", {text(volume)}); }
void TForm1::PlaceVolumePad(LONG volume) { logCall("TForm1::PlaceVolumePad", {text(volume)}); }
// Answers kNoRow whatever the channel, so callers take their path for a channel without a row.
WORD TForm1::FindChannelRowIndex(WORD logicalChannel) {
  logCall("TForm1::FindChannelRowIndex", {text(logicalChannel)});
  return kNoRow;
}
// Live television's part of the main window's power handling: a suspend stops the recording and
// tears the graph down; the first resume after it asks the 500-ms timer to rebuild with the
// wake-up work-around.
void TForm1::HandleDevicePowerBroadcastManagementEvent(TMessage& message) {
  logCall("TForm1::HandleDevicePowerBroadcastManagementEvent", {text(static_cast<long long>(message.WParam))});
  // Suspend and resume arrive as separate calls, so the source has to outlive the first one.
  static DWORD suspendedSource = viewer::kSourceNone;
  if (message.WParam == PBT_APMSUSPEND && PowerSuspended == 0) {
    // The flags change before the early returns below, so the resume is recognised even when there
    // was nothing to tear down.
    PowerSuspended = 1;
    PowerResumed = 0;
    if (viewer::GetCurrentSystemConstructFlag() != 1) return;
    suspendedSource = viewer::GetCurrentQuillonSource();
    // Graphs of other sources are left standing, and the resume then asks for no rebuild.
    if (suspendedSource != viewer::kSourceLive) return;
    // The recording is stopped while the graph it runs on still exists.
    if (viewer::GetCurrentRecordStatus()) {
      viewer::StopRecord();
      viewer::FinishActiveSchedule();
    }
    viewer::DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer();
    viewer::DestructDirectShowFilterGraphic();
    viewer::SetNoGraphControlPanel();
  } else if ((message.WParam == PBT_APMRESUMESUSPEND || message.WParam == PBT_APMRESUMEAUTOMATIC) &&
             PowerResumed == 0) {
    // Windows can send both resume messages for one wake-up. Setting PowerResumed makes the second
    // one fail the test above, so the rebuild is requested once.
    PowerResumed = 1;
    PowerSuspended = 0;
    if (suspendedSource == viewer::kSourceLive) viewer::RequestWakeRebuild();
  }
}
void TForm1::Image_Close_MClick(TObject*) { logCall("TForm1::Image_Close_MClick"); }

// ---- TForm2

TForm2::TForm2(TComponent* owner) : TForm(u"TForm2", owner) {
  logCall("new TForm2");
  DTV_TFORM2_COMPONENTS(DTV_FAKE_MAKE_COMPONENT)
}
void TForm2::FormDblClick(TObject*) { logCall("TForm2::FormDblClick"); }
void TForm2::ClearChannelList() { logCall("TForm2::ClearChannelList"); }
BYTE TForm2::AppendChannelRow(BYTE hasVideo, const UnicodeString& rowText, DWORD kind, const UnicodeString& fontName) {
  logCall("TForm2::AppendChannelRow", {text(hasVideo), rowText, text(kind), fontName});
  // The overlay lists the four ISDB kinds only.
  ChannelTabRecord* tab = kind > 4 ? nullptr : forms::tabs::TabOfKind(kind);
  if (tab == nullptr || tab->OverlayRowCount >= kChannelTabRows) return 0;
  // The row is counted, not drawn, at 27 units of height each: three rows make 81. An unknown kind
  // or a full tab has already answered 0.
  ++tab->OverlayRowCount;
  tab->OverlayListHeight = static_cast<WORD>(tab->OverlayRowCount * 27);
  return 1;
}
void TForm2::ArrangeFullScreenMenuButtons() { logCall("TForm2::ArrangeFullScreenMenuButtons"); }

// ---- the forms the core only creates

TForm3::TForm3(TComponent* owner) : TForm(u"TForm3", owner) {
  logCall("new TForm3");
  DTV_TFORM3_COMPONENTS(DTV_FAKE_MAKE_COMPONENT)
}
// The flag is made part of the logged name, so ops shows it without a look at the arguments.
void TForm3::ShowLookingForDevices(bool looking) {
  logCall(std::string("TForm3::ShowLookingForDevices ") + (looking ? "1" : "0"));
}
TForm4::TForm4(TComponent* owner) : TForm(u"TForm4", owner) { logCall("new TForm4"); }
TForm5::TForm5(TComponent* owner) : TForm(u"TForm5", owner) { logCall("new TForm5"); }
TForm6::TForm6(TComponent* owner) : TForm(u"TForm6", owner) { logCall("new TForm6"); }
TForm12::TForm12(TComponent* owner) : TForm(u"TForm12", owner) {
  logCall("new TForm12");
  DTV_TFORM12_COMPONENTS(DTV_FAKE_MAKE_COMPONENT)
}
TForm13::TForm13(TComponent* owner) : TForm(u"TForm13", owner) {
  logCall("new TForm13");
  DTV_TFORM13_COMPONENTS(DTV_FAKE_MAKE_COMPONENT)
}
TForm14::TForm14(TComponent* owner) : TForm(u"TForm14", owner) {
  logCall("new TForm14");
  DTV_TFORM14_COMPONENTS(DTV_FAKE_MAKE_COMPONENT)
}

// ---- TForm7

TForm7::TForm7(TComponent* owner) : TForm(u"TForm7", owner) { logCall("new TForm7"); }
// The tables live in the active FakeWindows, where a test can read them; without one there is
// nothing to clear.
void TForm7::ClearScheduleChannelTables() {
  logCall("TForm7::ClearScheduleChannelTables");
  if (auto* w = viewerkit::FakeWindows::active())
    for (auto& table : w->scheduleChannels) table.clear();
}
// Keeps what the core adds in tables 0 to 3, up to 100 distinct channels in each. A repeated
// channel, the 101st or a higher table number is logged but not stored.
void TForm7::AddScheduleChannel(WORD table, WORD logicalChannel) {
  logCall("TForm7::AddScheduleChannel", {text(table), text(logicalChannel)});
  auto* w = viewerkit::FakeWindows::active();
  if (w == nullptr || table > 3) return;
  auto& channels = w->scheduleChannels[table];
  if (channels.size() < 100 && std::find(channels.begin(), channels.end(), logicalChannel) == channels.end())
    channels.push_back(logicalChannel);
}

// ---- TForm8

TForm8::TForm8(TComponent* owner) : TForm(u"TForm8", owner) { logCall("new TForm8"); }
// Leaves shown_ alone, so this message does not count as the picture-lost one.
void TForm8::ShowAntennaPowerFault(DWORD code) {
  logCall("TForm8::ShowAntennaPowerFault", {text(code)});
  Show();
}
// Logs the class name of the window beneath, or an empty text for null. A second argument is
// present only when the recording was kept, so a test can tell the two cases apart by the argument
// count.
void TForm8::ShowPictureLost(TForm* over, bool recordingKept) {
  std::vector<std::u16string> args{over != nullptr ? std::u16string(over->ClassName()) : u""};
  if (recordingKept) args.push_back(u"recording kept");
  logCall("TForm8::ShowPictureLost", args);
  shown_ = Shown::PictureLost;
  Show();
}
// Closes the window only if shown_ says that it holds the picture-lost message; another message
// stays up. The call is logged either way, and calling it twice closes once.
void TForm8::ClosePictureLost() {
  logCall("TForm8::ClosePictureLost");
  if (shown_ == Shown::PictureLost) Close();
  shown_ = Shown::None;
}

// ---- TForm10

TForm10::TForm10(TComponent* owner) : TForm(u"TForm10", owner) { logCall("new TForm10"); }
// Returns at once instead of waiting for an answer; boxShown arranges the closing. The parameter
// hides the text() helper here and is logged as it is.
void TForm10::ShowMessageOver(const UnicodeString& text, TForm* over) {
  logCall("TForm10::ShowMessageOver", {text, over != nullptr ? std::u16string(over->ClassName()) : u""});
  if (auto* w = viewerkit::FakeWindows::active()) w->boxShown();
}
void TForm10::ShowOpenFileFailed() {
  logCall("TForm10::ShowOpenFileFailed");
  if (auto* w = viewerkit::FakeWindows::active()) w->boxShown();
}
// Called by boxShown's callback when its rounds are used up. The close action is ignored.
void TForm10::FormClose(TObject*, TCloseAction&) {
  logCall("TForm10::FormClose");
  QuestionBoxShowing = 0;
}

// ---- TForm11

TForm11::TForm11(TComponent* owner) : TForm(u"TForm11", owner) {
  logCall("new TForm11");
  DTV_TFORM11_COMPONENTS(DTV_FAKE_MAKE_COMPONENT)
  InitialListStates();
}
TForm11::~TForm11() = default;
// The tab records are shared state outside the form, which is why the constructor resets them for
// each new TForm11. TForm2 keeps its overlay row counts in the same records.
void TForm11::InitialListStates() { forms::tabs::ResetAll(); }
void TForm11::PlaceBesideMainWindow() { logCall("TForm11::PlaceBesideMainWindow"); }
void TForm11::UpdateInfoMainButtons() { logCall("TForm11::UpdateInfoMainButtons"); }
// Reports success for any file, without opening it.
bool TForm11::PlayMediaFile(const UnicodeString& file) {
  logCall("TForm11::PlayMediaFile", {file});
  return true;
}
void TForm11::Image_ChList_MClick(TObject*) { logCall("TForm11::Image_ChList_MClick"); }
void TForm11::Image_Info_Main_ScanButton_MClick(TObject*) { logCall("TForm11::Image_Info_Main_ScanButton_MClick"); }
void TForm11::Image_Info_Main_ResetButton_MClick(TObject*) { logCall("TForm11::Image_Info_Main_ResetButton_MClick"); }
void TForm11::UpdateScanProgress(DWORD value) { logCall("TForm11::UpdateScanProgress", {text(value)}); }
void TForm11::SetScanProgress(LONG position) { logCall("TForm11::SetScanProgress", {text(position)}); }
void TForm11::ShowScanProgressReport(const std::u16string& report) {
  logCall("TForm11::ShowScanProgressReport", {report});
}
// Besides logging, marks the scan panel as hidden, which code reading ScanPanelVisible can see.
void TForm11::ShowChannelListPanel() {
  logCall("TForm11::ShowChannelListPanel");
  ScanPanelVisible = 0;
}
void TForm11::SetupChannelListTabs() { logCall("TForm11::SetupChannelListTabs"); }
// The row bookkeeping is left to forms::tabs, so the row queries further down agree with what was
// appended and cleared.
void TForm11::ClearChannelList() {
  logCall("TForm11::ClearChannelList");
  forms::tabs::ClearRows();
}
BYTE TForm11::AppendChannelRow(BYTE hasVideo, const UnicodeString& rowText, DWORD kind, const UnicodeString& fontName) {
  logCall("TForm11::AppendChannelRow", {text(hasVideo), rowText, text(kind), fontName});
  // The answer is CountRow's, so whether the row was taken is decided there.
  return forms::tabs::CountRow(kind);
}
void TForm11::DrawChannelRowText(WORD index, const UnicodeString& rowText, const UnicodeString& fontName) {
  logCall("TForm11::DrawChannelRowText", {text(index), rowText, fontName});
}
void TForm11::UnhighlightChannelRow() { logCall("TForm11::UnhighlightChannelRow"); }
void TForm11::HighlightChannelRow(WORD tab, WORD row, BYTE selected) {
  logCall("TForm11::HighlightChannelRow", {text(tab), text(row), text(selected)});
}
void TForm11::SelectChannelRow(WORD row) {
  logCall("TForm11::SelectChannelRow", {text(row)});
  forms::tabs::SelectRow(row);
}
// Only logged: unlike SelectChannelRow, it changes nothing in forms::tabs.
void TForm11::ClearChannelSelection() { logCall("TForm11::ClearChannelSelection"); }
void TForm11::ShowTabOfKind(DWORD kind) { logCall("TForm11::ShowTabOfKind", {text(kind)}); }
void TForm11::SelectChannelListTab(WORD tab) { logCall("TForm11::SelectChannelListTab", {text(tab)}); }
// This query and the three after it answer from forms::tabs and leave no log entry, so repeated
// questions do not clutter a test's log.
DWORD TForm11::GetCurrentChannelTabKind() {
  return GetChannelTabKind(viewer::GetDigitalTVCurrentLogicalChannelNumber());
}
DWORD TForm11::GetChannelTabKind(WORD logicalChannel) { return forms::tabs::KindOfChannel(logicalChannel); }
WORD TForm11::GetChannelRowIndex(WORD logicalChannel) { return forms::tabs::RowOfChannel(logicalChannel); }
WORD TForm11::GetTabChannelCount(DWORD kind) { return forms::tabs::ChannelCountOfKind(kind); }
void TForm11::ClearScheduleList() {
  logCall("TForm11::ClearScheduleList");
  forms::tabs::ResetList(ScheduleListState);
}
// Counts the row and answers 1 each time; no upper limit is applied here.
BYTE TForm11::AppendScheduleRow(const UnicodeString& channelText, const UnicodeString& timeText,
                                const UnicodeString& fontName) {
  logCall("TForm11::AppendScheduleRow", {channelText, timeText, fontName});
  ++ScheduleListState.RowCount;
  return 1;
}
void TForm11::ClearScheduleStateIcon(WORD row) { logCall("TForm11::ClearScheduleStateIcon", {text(row)}); }
void TForm11::DrawScheduleStateIcon(WORD row, DWORD state) {
  logCall("TForm11::DrawScheduleStateIcon", {text(row), text(state)});
}
// The schedule list changes as the menu window's own would change it (the page is not drawn).
void TForm11::DeleteScheduleItem(WORD row) {
  logCall("TForm11::DeleteScheduleItem", {text(row)});
  viewer::RemoveScheduleListItem(row);
}
void TForm11::ShiftScheduleItemDays(WORD row, WORD days) {
  logCall("TForm11::ShiftScheduleItemDays", {text(row), text(days)});
  viewer::SCHEDULE_LIST_INFO s;
  viewer::InitialScheduleListInfo(&s);
  // A row without an item ends the call here, with the list unchanged.
  if (!viewer::GetScheduleListItem(row, &s)) return;
  // The dates are copied so that AddDaysToDate does not read from the field it is writing. Both
  // ends move by the same number of days, which keeps the length of the recording.
  const SYSTEMTIME start = s.Start, end = s.End;
  viewer::AddDaysToDate(&s.Start, &start, days);
  viewer::AddDaysToDate(&s.End, &end, days);
  viewer::UpdateScheduleListItem(row, &s);
  // Freed only after the write-back, which still takes its data from s.
  viewer::freeScheduleBuffers(&s);
}
void TForm11::AppendRecordFileRow(WORD row, const UnicodeString& sizeText, const UnicodeString& dateText,
                                  const UnicodeString& channelText, const UnicodeString& titleText,
                                  const UnicodeString& fontName) {
  // All texts are logged as given, with the row number first; the count grows by one per call
  // whatever row is named.
  logCall("TForm11::AppendRecordFileRow", {text(row), sizeText, dateText, channelText, titleText, fontName});
  ++RecordFileListState.RowCount;
}
void TForm11::HighlightRecordFileRow(WORD row, BYTE selected) {
  logCall("TForm11::HighlightRecordFileRow", {text(row), text(selected)});
}
void TForm11::ClearRecordFileStateIcon(WORD row) { logCall("TForm11::ClearRecordFileStateIcon", {text(row)}); }
void TForm11::DrawRecordFileStateIcon(WORD row, DWORD state) {
  logCall("TForm11::DrawRecordFileStateIcon", {text(row), text(state)});
}
// The selected index is set after ResetList, so it ends at 65535 whatever the reset puts there.
void TForm11::ClearEPGList() {
  logCall("TForm11::ClearEPGList");
  forms::tabs::ResetList(EPGListState);
  EPGListState.SelectedEventIndex = 65535;
}
// Logs just the start time: an event at 19:30 gives "19" and "30", and a null event gives "-1"
// twice.
void TForm11::LoadEPGEventsForDay(const EPG_PROGRAM_INFO* event) {
  logCall("TForm11::LoadEPGEventsForDay", {text(event ? event->StartHour : -1), text(event ? event->StartMinute : -1)});
}
void TForm11::ReloadEPGRows(BYTE skipFirst) { logCall("TForm11::ReloadEPGRows", {text(skipFirst)}); }
void TForm11::DrawEPGRowText(WORD index, const UnicodeString& timeText, const UnicodeString& fontName,
                             const UnicodeString& titleText) {
  logCall("TForm11::DrawEPGRowText", {text(index), timeText, fontName, titleText});
}
// Only year, month and day are logged, so a test need not care about the time of day.
void TForm11::ShowEPGDate(const SYSTEMTIME& date) {
  logCall("TForm11::ShowEPGDate", {text(date.wYear), text(date.wMonth), text(date.wDay)});
}
void TForm11::CheckNetworkTypeButtons() { logCall("TForm11::CheckNetworkTypeButtons"); }
void TForm11::EnableBMLTab() { logCall("TForm11::EnableBMLTab"); }
void TForm11::DisableBMLTab() { logCall("TForm11::DisableBMLTab"); }

// ---- the windows' names on the screen, which the fakes do without

namespace forms {
void NameWindowsOnScreen() {}
}  // namespace forms
