// The schedule editor over FakeCore in virtual time: opening it to add or edit, the channel boxes,
// storing from the window and from the guide with the time rules and the overlap check, the
// warning box, and its screenshot.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

#include "platform/ui/screen_surface.h"
#include "platform/ui/waitable_timer.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/ui_kit/wake_alarm_right.h"
#include "tests/viewer_forms/schedule_fixture.h"

namespace viewerforms {
namespace {

// Drives the schedule editor window (Form7) against a fixed clock and a small channel list, then
// reads back what reached the schedule list. A test fills the window's boxes or selects a guide
// event and calls SaveScheduleRecord, with 0 for the window's fields and 1 for the guide event.
// The outcome is seen as a return of 1 or 0, a row read through listed, and a message from the
// question box or the scripted shell. SetUp makes the windows through the base class before it
// lists channels, and TearDown closes Form7 before the base class cleans up.
class ScheduleEditor : public ScheduleWindows {
 protected:
  void SetUp() override {
    ScheduleWindows::SetUp();
    // Alpha and Gamma are kind 0 and Mobile is kind 1, so the current channel's group offers two
    // channels and Mobile falls into the other one.
    channel(1, 0x0102, 0, "Alpha");
    channel(2, 0x0201, 1, "Mobile");
    channel(3, 0x0103, 0, "Gamma");
    quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 1);
    currentChannel(1);
    // Noon is the "now" that the time rules are measured against: 9:00 to 10:00 on this day is
    // over, 11:00 to 13:00 is running.
    time.setLocalTime(at(2026, 3, 6, 12));  // a Friday
  }
  void TearDown() override {
    // Closing, unlike hiding, enables Form1 again and clears ScheduleEditorShowing, so it comes
    // before the base class takes the windows down.
    if (Form7->GetVisible()) Form7->Close();
    ScheduleWindows::TearDown();
  }
  static TDateTime picker(const SYSTEMTIME& t) {
    // Days since 1899-12-30 with the time of day as the fraction.
    FILETIME ft{}, zero{};
    SystemTimeToFileTime(&t, &ft);
    SYSTEMTIME z = at(1899, 12, 30);
    SystemTimeToFileTime(&z, &zero);
    // FILETIME counts 100 ns units, so the division by 10'000'000 gives seconds and the one by
    // 86400 gives days. Noon on 2026-03-06 becomes 46087.5.
    return static_cast<double>((win32::fileTimeValue(ft) - win32::fileTimeValue(zero)) / 10'000'000) / 86400.0;
  }
  // The add window on the current channel with these fields.
  void fields(DWORD type, SYSTEMTIME start, SYSTEMTIME end) {
    // A window that is already open is kept, so a test can call this again after a refused or a
    // successful save. The fields are set after ShowToAdd because opening fills in its own
    // defaults.
    if (!Form7->GetVisible()) Form7->ShowToAdd();
    // The position in the type box is the repeat type itself, and it comes back unchanged as
    // RepeatMode.
    Form7->ComboBox_SchRec_Type->ItemIndex = static_cast<int>(type);
    Form7->DateTimePicker_SchRecStartDate->DateTime = picker(start);
    Form7->DateTimePicker_SchRecStartTime->DateTime = picker(start);
    Form7->DateTimePicker_SchRec_EndDate->DateTime = picker(end);
    Form7->DateTimePicker_SchRecEndTime->DateTime = picker(end);
  }
  // A guide event in the EPG list, selected on the page.
  void selectEvent(SYSTEMTIME start, BYTE hours, BYTE minutes) {
    EPG_PROGRAM_INFO e = guideEvent(start, hours, minutes);
    viewer::AddEPGListItem(&e);
    // The new event is taken to be the last in the list, so the selection follows it however many
    // events were added before.
    EPGListState.SelectedEventIndex = viewer::GetEPGListCount() - 1;
  }
};

TEST_F(ScheduleEditor, TheAddWindowSelectsTheCurrentChannelAndTheNextHour) {
  Form7->ShowToAdd();
  EXPECT_EQ(ScheduleEditorShowing, 1u);
  EXPECT_FALSE(Form1->GetEnabled());
  ASSERT_EQ(Form7->ComboBox_NetworkType->Items->Count(), 2);
  EXPECT_EQ(Form7->ComboBox_NetworkType->Items->Strings(0), u"1 L753");
  EXPECT_EQ(Form7->ComboBox_NetworkType->Items->Strings(1), u"L944");
  // Channel 1 is of kind 0, which belongs to the second group; the first one holds kind 1.
  EXPECT_EQ(Form7->ComboBox_NetworkType->GetItemIndex(), 1);
  ASSERT_EQ(Form7->ComboBox_SchRec_Channel->Items->Count(), 2);
  // The number is the virtual channel split into its bytes: 0x0102 is shown as 1.2.
  EXPECT_EQ(Form7->ComboBox_SchRec_Channel->Items->Strings(0), u"CH 1.2 Alpha");
  EXPECT_EQ(Form7->ComboBox_SchRec_Channel->GetItemIndex(), 0);
  EXPECT_EQ(Form7->ComboBox_SchRec_Type->GetItemIndex(), 0);
  // Both sides subtract two day counts of the same size, so the one hour (1/24 of a day) is
  // compared with the same rounding.
  EXPECT_DOUBLE_EQ(Form7->DateTimePicker_SchRecEndTime->GetDateTime() - Form7->DateTimePicker_SchRecStartTime->GetDateTime(),
                   picker(at(2026, 3, 6, 13)) - picker(at(2026, 3, 6, 12)));
  ASSERT_EQ(Form7->SaveScheduleRecord(0), 1);
  const auto s = listed(0);
  EXPECT_EQ(text(s.Start), text(at(2026, 3, 6, 12)));
  EXPECT_EQ(text(s.End), text(at(2026, 3, 6, 13)));
  EXPECT_EQ(s.LogicalChannel, 1);
  EXPECT_EQ(s.VirtualChannel, 0x0102);
  EXPECT_EQ(s.NetworkKind, 0u);
  EXPECT_EQ(s.Length.wHour, 1);
  EXPECT_EQ(viewer::ReadScheduleCount(), 1);
  Form7->Close();
  EXPECT_EQ(ScheduleEditorShowing, 0u);
  EXPECT_TRUE(Form1->GetEnabled());
}

TEST_F(ScheduleEditor, ItOpensOverTheMenuWindowAndEscapeClosesItUnsaved) {
  showMenuWindowBesideMain();
  // The menu window is moved first so that its centre can be told from that of the main window;
  // the editor is expected over the menu window.
  Form11->SetBounds(240, 60, Form11->GetWidth(), Form11->GetHeight());
  time.pump();
  const DWORD before = viewer::GetScheduleListCount();
  Form7->ShowToAdd();
  ASSERT_TRUE(Form7->GetVisible());
  EXPECT_NEAR(centreOf(Form7).X, centreOf(Form11).X, 1);
  EXPECT_NEAR(centreOf(Form7).Y, centreOf(Form11).Y, 1);
  vcl::Input editor(Form7);
  editor.key(Qt::Key_Escape);
  time.pump();
  EXPECT_FALSE(Form7->GetVisible());
  EXPECT_EQ(ScheduleEditorShowing, 0u);
  EXPECT_EQ(viewer::GetScheduleListCount(), before);
}

// Repeat type 0 keeps its dates, while a repeating entry gets the next date on which its hours are
// not yet over. Type 5 is Wednesday, so from Friday 6 March the entry moves five days on to 11
// March. When the end's time of day is before the start's, as in 23:00 to 01:00, the end goes to
// the following day.
TEST_F(ScheduleEditor, TimesByRepeatTypeAgainstTheVirtualClock) {
  struct Case {
    const char* what;
    DWORD type;
    SYSTEMTIME start, end, storedStart, storedEnd;
  } cases[] = {
      {"once, started but not ended", 0, at(2026, 3, 6, 11), at(2026, 3, 6, 13), at(2026, 3, 6, 11),
       at(2026, 3, 6, 13)},
      {"daily 23:00 to 01:00 ends the next day", 1, at(2026, 3, 6, 23), at(2026, 3, 6, 1), at(2026, 3, 6, 23),
       at(2026, 3, 7, 1)},
      {"daily, today's hours running: today", 1, at(2026, 3, 6, 11), at(2026, 3, 6, 13), at(2026, 3, 6, 11),
       at(2026, 3, 6, 13)},
      {"daily, today's hours over: tomorrow", 1, at(2026, 3, 6, 9), at(2026, 3, 6, 10), at(2026, 3, 7, 9),
       at(2026, 3, 7, 10)},
      {"weekly Wednesday made on a Friday: next Wednesday", 5, at(2026, 3, 6, 20), at(2026, 3, 6, 21),
       at(2026, 3, 11, 20), at(2026, 3, 11, 21)},
      {"daily with the hidden end date a day later still lasts an hour", 1, at(2026, 3, 7, 10), at(2026, 3, 8, 11),
       at(2026, 3, 7, 10), at(2026, 3, 7, 11)},
  };
  for (const Case& c : cases) {
    // Each case needs an empty list, both to keep listed(0) as its own row and to stop the
    // previous case from clashing with it.
    viewer::ClearSchedule();
    fields(c.type, c.start, c.end);
    ASSERT_EQ(Form7->SaveScheduleRecord(0), 1) << c.what;
    const auto s = listed(0);
    // The text includes the weekday, so a date that was moved on without its wDayOfWeek would fail
    // here too.
    EXPECT_EQ(text(s.Start), text(c.storedStart)) << c.what;
    EXPECT_EQ(text(s.End), text(c.storedEnd)) << c.what;
    EXPECT_EQ(s.RepeatMode, c.type) << c.what;
    EXPECT_EQ(takeMessage(), u"") << c.what;
  }
}

TEST_F(ScheduleEditor, AnIllegalOrOverlappingEntryIsRefusedWithItsMessage) {
  fields(0, at(2026, 3, 6, 10), at(2026, 3, 6, 11));  // ended
  EXPECT_EQ(Form7->SaveScheduleRecord(0), 0);
  // Taking the message also closes the question box, so the next refusal has to show it afresh.
  EXPECT_EQ(takeMessage(), u"L360");
  fields(0, at(2026, 3, 6, 15), at(2026, 3, 6, 14));  // out of order
  EXPECT_EQ(Form7->SaveScheduleRecord(0), 0);
  EXPECT_EQ(takeMessage(), u"L360");
  EXPECT_EQ(viewer::GetScheduleListCount(), 0u);

  store(at(2026, 3, 6, 21), at(2026, 3, 6, 22), 0);
  // The end of 21:00 equals the start of the stored entry, and that counts as a clash. The 22:00
  // entry below starts exactly at the stored end and is accepted.
  fields(0, at(2026, 3, 6, 20), at(2026, 3, 6, 21));
  EXPECT_EQ(Form7->SaveScheduleRecord(0), 0);
  EXPECT_EQ(takeMessage(), u"L361");
  fields(0, at(2026, 3, 6, 22), at(2026, 3, 6, 23));
  EXPECT_EQ(Form7->SaveScheduleRecord(0), 1);
  EXPECT_EQ(viewer::GetScheduleListCount(), 2u);
  EXPECT_EQ(viewer::ReadScheduleCount(), 2);
}

TEST_F(ScheduleEditor, ASaveWithoutAChannelIsRefusedWithTheWarning) {
  Form7->ShowToAdd();
  Form7->ComboBox_NetworkType->ItemIndex = -1;
  EXPECT_EQ(Form7->SaveScheduleRecord(0), 0);
  // The group is put back before the channel is cleared, so that the second refusal can come only
  // from the missing channel.
  Form7->ComboBox_NetworkType->ItemIndex = 1;
  Form7->ComboBox_SchRec_Channel->ItemIndex = -1;
  EXPECT_EQ(Form7->SaveScheduleRecord(0), 0);
  // This warning is a system message box answered by the scripted shell, not the question box that
  // takeMessage reads.
  ASSERT_EQ(shell.boxes.size(), 2u);
  EXPECT_EQ(shell.boxes[0].text, u"Can not do this operation at this moment,please try later.");
  EXPECT_EQ(shell.boxes[0].caption, u"Warning");
  EXPECT_EQ(shell.boxes[0].type & MB_TOPMOST, MB_TOPMOST);
  EXPECT_EQ(viewer::GetScheduleListCount(), 0u);
}

TEST_F(ScheduleEditor, AnUnchangedEditLeavesOneEntryAtTheEnd) {
  store(at(2026, 3, 7, 20), at(2026, 3, 7, 21), 0);
  store(at(2026, 3, 8, 8), at(2026, 3, 8, 9), 1);
  ASSERT_EQ(ScheduleListState.RowCount, 2);
  Form11->ShowScheduleDetail(0);
  Form7->ShowToEdit();
  EXPECT_EQ(Form7->ComboBox_SchRec_Type->GetItemIndex(), 0);
  EXPECT_TRUE(Form7->DateTimePicker_SchRecStartDate->GetVisible());
  // The click handler saves and then closes the window, where SaveScheduleRecord alone leaves it
  // open. The entry does not clash with its own old copy; that copy is removed and the saved one
  // is added at the end, so the daily entry moves up to position 0.
  Form7->Label_SchRec_SelectClick(nullptr);
  EXPECT_FALSE(Form7->GetVisible());
  ASSERT_EQ(viewer::GetScheduleListCount(), 2u);
  EXPECT_EQ(text(listed(0).Start), text(at(2026, 3, 8, 8)));
  EXPECT_EQ(text(listed(1).Start), text(at(2026, 3, 7, 20)));
  EXPECT_EQ(viewer::ReadScheduleCount(), 2);
  EXPECT_EQ(ScheduleListState.RowCount, 2);
}

// Enter saves, as Save does.
TEST_F(ScheduleEditor, EnterSavesTheEdit) {
  store(at(2026, 3, 7, 20), at(2026, 3, 7, 21), 0);
  Form11->ShowScheduleDetail(0);
  Form7->ShowToEdit();
  Form7->DateTimePicker_SchRecEndTime->DateTime = picker(at(2026, 3, 7, 22));
  time.pump();
  vcl::Input editor(Form7);
  editor.key(Qt::Key_Return);
  time.pump();
  EXPECT_FALSE(Form7->GetVisible());
  ASSERT_EQ(viewer::GetScheduleListCount(), 1u);
  EXPECT_EQ(text(listed(0).End), text(at(2026, 3, 7, 22)));
}

TEST_F(ScheduleEditor, AnEditReplacesTheEntryItWasOpenedForNotTheRowSelectedWhenSaving) {
  store(at(2026, 3, 7, 20), at(2026, 3, 7, 21), 0);
  store(at(2026, 3, 9, 20), at(2026, 3, 9, 21), 0);
  Form11->ShowScheduleDetail(0);
  Form7->ShowToEdit();
  Form7->DateTimePicker_SchRecEndTime->DateTime = picker(at(2026, 3, 7, 22));
  Form11->ShowScheduleDetail(1);  // the menu window stays usable
  Form7->Label_SchRec_SelectClick(nullptr);
  ASSERT_EQ(viewer::GetScheduleListCount(), 2u);
  // The 9 March entry, selected at the time of saving, survives and moves up. The 7 March entry is
  // the one replaced, and it returns at the end with its new end time.
  EXPECT_EQ(text(listed(0).Start), text(at(2026, 3, 9, 20)));
  EXPECT_EQ(text(listed(1).End), text(at(2026, 3, 7, 22)));
}

TEST_F(ScheduleEditor, AGuideEventIsStoredFromOneSecondAfterItsStart) {
  selectEvent(at(2026, 3, 6, 20), 0, 30);
  ASSERT_EQ(Form7->SaveScheduleRecord(1), 1);
  const auto s = listed(0);
  // The added second keeps back-to-back events apart: an event ending at 20:00:00 no longer ends
  // at the very start of this one, which the overlap rule would refuse. The end is still counted
  // from the event's own start, 20:00 plus 30 minutes.
  EXPECT_EQ(text(s.Start), text(at(2026, 3, 6, 20, 0, 1)));
  EXPECT_EQ(text(s.End), text(at(2026, 3, 6, 20, 30, 0)));
  EXPECT_EQ(s.RepeatMode, 0u);
  EXPECT_EQ(s.LogicalChannel, 1);

  // 23:30 for two hours runs into the next day; no event selected is silent.
  selectEvent(at(2026, 3, 7, 23, 30), 2, 0);
  ASSERT_EQ(Form7->SaveScheduleRecord(1), 1);
  EXPECT_EQ(text(listed(1).End), text(at(2026, 3, 8, 1, 30)));
  EPGListState.SelectedEventIndex = 65535;
  EXPECT_EQ(Form7->SaveScheduleRecord(1), 0);
  EXPECT_EQ(takeMessage(), u"");
  EXPECT_TRUE(shell.boxes.empty());
}

TEST_F(ScheduleEditor, AGuideBookingIsComparedWithTheScheduleTheEditorWasOpenedFor) {
  store(at(2026, 3, 6, 20), at(2026, 3, 6, 21), 0);
  Form11->ShowScheduleDetail(0);
  Form7->ShowToEdit();
  Form7->Hide();  // the edit title stays visible in the hidden window
  selectEvent(at(2026, 3, 6, 20, 10), 0, 30);
  // The event would run from 20:10:01 to 20:40, inside the stored 20:00 to 21:00. A save from the
  // edit window leaves out the entry being edited, but a guide booking must not, even with the
  // editor still set up for that entry.
  EXPECT_EQ(Form7->SaveScheduleRecord(1), 0);
  EXPECT_EQ(takeMessage(), u"L361");
  EXPECT_EQ(viewer::GetScheduleListCount(), 1u);
}

TEST_F(ScheduleEditor, AnEventWhoseStartIsNoDateIsNotBooked) {
  EPG_PROGRAM_INFO e{};
  viewer::InitialEPGProgramInfo(&e);
  e.StartYear = 2026;
  e.StartMonth = 13;
  e.StartDay = 32;
  e.StartHour = 20;
  e.DurationHour = 250;
  viewer::AddEPGListItem(&e);
  EPGListState.SelectedEventIndex = 0;
  EXPECT_EQ(Form7->SaveScheduleRecord(1), 0);
  // A start that is no date gets the same message as times that are over or out of order, and
  // nothing is stored.
  EXPECT_EQ(takeMessage(), u"L360");
  EXPECT_EQ(viewer::GetScheduleListCount(), 0u);
}

TEST_F(ScheduleEditor, AGroupsChannelBoxListsItsKindsAtMostAHundred) {
  // Without this, Alpha and Gamma from SetUp would also be listed in group 1 and its count of two
  // would not hold.
  viewer::ClearProgramListViewer();
  for (WORD c = 1; c <= 101; ++c) channel(c, static_cast<WORD>(c), 3, "BS" + std::to_string(c));
  channel(102, 0x0301, 0, "Full");
  channel(103, 0x0302, 2, "Three");
  channel(104, 0x0303, 1, "One");
  Form7->FillChannelComboBox(2);
  EXPECT_EQ(Form7->ComboBox_SchRec_Channel->Items->Count(), 100);
  EXPECT_EQ(Form7->ComboBox_SchRec_Channel->Items->Strings(99), u"CH 100 BS100");
  // Group 1 takes kinds 0 and 2 together, so Full and Three are listed and One, of kind 1, is not.
  Form7->FillChannelComboBox(1);
  ASSERT_EQ(Form7->ComboBox_SchRec_Channel->Items->Count(), 2);
  EXPECT_EQ(Form7->ComboBox_SchRec_Channel->Items->Strings(1), u"CH 3.2 Three");
  // Starts at a value that is none of the groups used here, so the 0 expected below must have been
  // written by the call.
  DWORD group = 9;
  EXPECT_EQ(Form7->FindScheduleChannel(104, &group), 0);
  EXPECT_EQ(group, 0u);
  // Channel 101 is the 101st of its kind and falls past the limit of 100, so it has no position
  // and 0xFFFF is returned.
  EXPECT_EQ(Form7->FindScheduleChannel(101, &group), 0xFFFF);
}

// Without the right to wake the computer the window says that this booking will not wake it; with
// it (a process that has it), nothing is said.
TEST_F(ScheduleEditor, ItSaysWhenTheComputerWillNotWakeForTheBooking) {
  bool held = false;
  {
    uikit::WithoutWakeAlarms without;
    // Copied out because the guard ends with this block, and a process that had the right has it
    // again afterwards.
    held = without.held();
    EXPECT_FALSE(ui::wakeAlarmsAllowed());
    Form7->ShowToAdd();
    EXPECT_TRUE(Form7->Label_SchRec_NoWake->GetVisible());
    Form7->Hide();
  }
  if (!held) GTEST_SKIP() << "this process may not wake the computer; the window with the right is not seen";
  EXPECT_TRUE(ui::wakeAlarmsAllowed());
  Form7->ShowToEdit();
  EXPECT_FALSE(Form7->Label_SchRec_NoWake->GetVisible());
  Form7->Hide();
}

TEST_F(ScheduleEditor, TheEditorMatchesItsGolden) {
  // As a user without scripts/install-wake-alarm sees it.
  uikit::WithoutWakeAlarms without;
  Form7->ShowToAdd();
  // The size is set after showing, since opening places the window itself, and the pump lets the
  // new layout settle before the grab.
  Form7->SetBounds(0, 0, 420, 230);
  time.pump();
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form7->GetHandle()));
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("schedule_editor.png")));
}

}  // namespace
}  // namespace viewerforms
