// The main window's channel and programme texts against FakeCore's state and the core's lists:
// channel numbers by kind, the one-segment suffix, digit blanking by location and network, the
// programme's end carried across months and years, fitting with the full text in the hint, the
// absent device, a selected recording; the channel step and the row lookup.
#include <gtest/gtest.h>

#include <cstring>

#include <QImage>
#include <QWidget>

#include "platform/ui/screen_surface.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/devices.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/forms/Unit11.h"
#include "viewer/core/timers.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/core_services.h"

namespace viewerforms {
namespace {

class ChannelInformation : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    viewer::InitialInMemoryLists();
    quillon.setResult("QLN_CheckDigitalTVNetworkType", 13);
    core.setSource(viewer::kSourceLive);
    core.setGraphBuilt(true);
    core.setVideoPid(0x100);
    viewer::IsdbtLocation = 0;
    setLanguageLines(800, [](int n) -> std::u16string { return n == 753 ? u"Seg" : n == 138 ? u"No device" : u""; });
  }
  void TearDown() override {
    viewer::UnInitialInMemoryLists();
    viewer::IsdbtLocation = 0;
    WindowsTest::TearDown();
  }
  // One channel in tab 0 of `tabKind`, selected and current, with a name as plain Latin-1 bytes.
  void tuneTo(WORD virtualChannel, DWORD channelKind, const char* name, DWORD tabKind = 0) {
    static std::string bytes;
    bytes = name;
    MPEG2_PROGRAM_INFO program;
    viewer::InitialMPEG2ProgramInfo(&program);
    program.VirtualChannelNumber = virtualChannel;
    program.VideoPID = 0x100;
    program.ServiceNameLength = static_cast<WORD>(bytes.size());
    program.pServiceName = reinterpret_cast<BYTE*>(bytes.data());
    viewer::AddProgramListItem(557'000'000, 1, channelKind, &program);
    ChannelTabs[0].Kind = tabKind;
    ChannelTabs[0].RowCount = 1;
    ChannelTabs[0].ChannelCount = 1;
    ChannelTabs[0].Channels[0] = 1;
    ChannelTabs[0].SelectedRow = 0;
    DisplayedChannelTabKind = tabKind;
    SelectedChannelTabKind = tabKind;
    viewer::dataStore().programListHead.CurrentChannel = 1;
    viewer::dataStore().currentProgramListInfo.NetworkKind = channelKind;
  }
  void addEvent(WORD year, BYTE month, BYTE day, BYTE hour, BYTE minute, BYTE hours, const char* title) {
    static std::string bytes;
    bytes = title;
    EPG_PROGRAM_INFO event;
    viewer::InitialEPGProgramInfo(&event);
    event.StartYear = year;
    event.StartMonth = month;
    event.StartDay = day;
    event.StartHour = hour;
    event.StartMinute = minute;
    event.StartSecond = 0;
    event.DurationHour = hours;
    event.DurationMinute = 0;
    event.DurationSecond = 0;
    event.EventNameLength = static_cast<WORD>(bytes.size());
    event.pEventName = reinterpret_cast<BYTE*>(bytes.data());
    viewer::AddEPGListItem(&event);
  }
  std::u16string channelCaption() const { return Form1->Label_MessageOrFileNameOrChAndServiceName->GetCaption(); }
};

TEST_F(ChannelInformation, ChannelNumbersFollowTheKind) {
  struct Case {
    WORD virtualChannel;
    DWORD kind;
    const char16_t* caption;
  } cases[] = {
      {0x0102, 0, u"CH 1.2 NHK"},
      {0x0102, 3, u"CH 258 NHK"},
      {0x0102, 4, u"CH 258 NHK"},
      {0, 0, u"CH 1 NHK"},  // no number: the logical channel
  };
  for (const Case& c : cases) {
    viewer::ClearProgramList();
    tuneTo(c.virtualChannel, c.kind, "NHK");
    Form1->ShowChannelInformation();
    EXPECT_EQ(channelCaption(), c.caption);
    EXPECT_EQ(Form2->Skin->get<TLabel>(u"Label_FullScreenLiveMenu_ChAndServiceName")->GetCaption(), c.caption);
  }
}

// Each stream flag's value ("1", "1/2") lies in its badge's free right part, clear of the badge's
// word, and reads in light ink on the dark chip.
TEST_F(ChannelInformation, StreamFlagValuesSitBesideTheBadgesWordsInLightInk) {
  tuneTo(0x0101, 0, "NHK");
  Form1->ShowChannelInformation();
  QWidget* window = ui::widgetOf(Form1->GetHandle());
  TControl* panel = Form1->Skin->get<TControl>(u"Panel_Information");
  const auto light = [](QRgb c) { return qGray(c) > 160; };
  const std::pair<const char16_t*, TLabel*> flags[] = {{u"Image_Info_Video", Form1->Label_VideoCountNumber},
                                                       {u"Image_Info_Audio", Form1->Label_AudioCountNumber},
                                                       {u"Image_Info_CC", Form1->Label_CCCountNumber},
                                                       {u"Image_Info_TTX", Form1->Label_TTXCountNumber}};
  for (const auto& [name, label] : flags) {
    SCOPED_TRACE(QString::fromStdU16String(name).toStdString());
    TImage* badge = Form1->Skin->image(name);
    ASSERT_TRUE(badge->GetVisible() && label->GetVisible());
    const QImage art = badge->Picture->Bitmap->image();
    const int free = label->GetLeft() - badge->GetLeft();
    ASSERT_GT(free, 0);
    int wordInk = 0, inkUnderValue = 0;
    for (int y = 0; y < art.height(); ++y)
      for (int x = 0; x < art.width(); ++x) (x < free ? wordInk : inkUnderValue) += light(art.pixel(x, y));
    EXPECT_GT(wordInk, 0) << "the badge's word";
    EXPECT_EQ(inkUnderValue, 0) << "the badge's word reaches under the value";

    // The value's own pixels: the window with it against the window without it.
    const UnicodeString value = label->GetCaption();
    ASSERT_FALSE(value.empty());
    time.pump();
    const QImage with = uikit::grabWidget(window);
    label->Caption = u"";
    time.pump();
    const QImage without = uikit::grabWidget(window);
    label->Caption = value;
    int changed = 0, lit = 0;
    const QRect at(panel->GetLeft() + label->GetLeft(), panel->GetTop() + label->GetTop(), label->GetWidth(),
                   label->GetHeight());
    for (int y = at.top(); y <= at.bottom(); ++y)
      for (int x = at.left(); x <= at.right(); ++x)
        if (with.pixel(x, y) != without.pixel(x, y)) {
          ++changed;
          lit += light(with.pixel(x, y));
        }
    EXPECT_GT(changed, 0);
    EXPECT_GT(lit, 0) << "the value is dark on the dark chip";
  }
}

TEST_F(ChannelInformation, AOneSegmentNameCarriesTheSuffix) {
  tuneTo(0x0A01, 1, "TV1", 1);
  Form1->ShowChannelInformation();
  EXPECT_EQ(channelCaption(), u"CH 10.1 TV1(1Seg)");
}

TEST_F(ChannelInformation, DigitsBlankOnlyInJapanOnTerrestrialNetworks) {
  // Location 1 on an ISDB network converts through the library's ARIB decoder: there the name is
  // alphanumeric after its designation (ESC ( J), or full-width letters and digits of the kanji
  // set.
  const std::string aribAlphanumeric = "\x1b\x28\x4aTV 2";
  const std::string aribFullWidth = "\x23\x54\x23\x56\x23\x32";
  struct Case {
    DWORD location;
    DWORD networkType;
    std::string name;
    const char16_t* caption;
  } cases[] = {
      {0, 13, "TV 2", u"CH 1.2 TV 2"},
      {1, 9, aribAlphanumeric, u"CH 1.2 TV 2"},  // BS: set B but not set C
      {1, 13, aribAlphanumeric, u"CH 1.2 TV  "},
      {1, 17, aribAlphanumeric, u"CH 1.2 TV  "},
      {1, 13, aribFullWidth, u"CH 1.2 \uFF34\uFF36 "},
  };
  for (const Case& c : cases) {
    viewer::ClearProgramList();
    viewer::IsdbtLocation = c.location;
    quillon.setResult("QLN_CheckDigitalTVNetworkType", c.networkType);
    tuneTo(0x0102, 0, c.name.c_str());
    Form1->ShowChannelInformation();
    EXPECT_EQ(channelCaption(), c.caption) << c.location << " " << c.networkType;
  }
}

TEST_F(ChannelInformation, TheProgrammeEndCarriesAcrossMonthsAndYears) {
  struct Case {
    WORD year;
    BYTE month, day, hour, minute, hours;
    const char16_t* start;
    const char16_t* end;
  } cases[] = {
      {2024, 12, 31, 23, 30, 1, u"12/31/2024 23:30:00", u"01/01/2025 00:30:00"},
      {2024, 2, 28, 23, 0, 2, u"02/28/2024 23:00:00", u"02/29/2024 01:00:00"},
      {2023, 2, 28, 23, 0, 2, u"02/28/2023 23:00:00", u"03/01/2023 01:00:00"},
      {2024, 4, 30, 22, 0, 26, u"04/30/2024 22:00:00", u"05/02/2024 00:00:00"},
  };
  tuneTo(0x0102, 0, "NHK");
  for (const Case& c : cases) {
    viewer::ClearEPGList();
    addEvent(c.year, c.month, c.day, c.hour, c.minute, c.hours, "News");
    Form1->ShowChannelInformation();
    EXPECT_EQ(Form1->Label_StartDateTime->GetCaption(), c.start);
    EXPECT_EQ(Form1->Label_StopDateTime->GetCaption(), c.end);
    EXPECT_EQ(Form1->Label_EPG->GetCaption(), u"News");
    EXPECT_EQ(Form1->Label_EPG->GetTop(), 61);
    EXPECT_EQ(Form1->Label_StartDateTime->GetTop(), 25);
  }
}

TEST_F(ChannelInformation, ALongTitleEndsInDotsWithTheFullTitleInTheHint) {
  tuneTo(0x0102, 0, "NHK");
  const std::string title(300, 'W');
  addEvent(2024, 5, 1, 20, 0, 1, title.c_str());
  Form1->ShowChannelInformation();
  const std::u16string caption = Form1->Label_EPG->GetCaption();
  ASSERT_GT(caption.size(), 3u);
  EXPECT_EQ(caption.substr(caption.size() - 3), u"...");
  EXPECT_LT(caption.size(), 300u);
  EXPECT_EQ(Form1->Label_EPG->GetHint(), std::u16string(300, u'W'));
  const int limit = Form1->Label_MessageOrFileNameOrChAndServiceName->GetWidth() * 2 - 140;
  EXPECT_LE(Form1->Label_MessageOrFileNameOrChAndServiceName->Canvas->TextWidth(caption.substr(0, caption.size() - 3)),
            limit);
}

TEST_F(ChannelInformation, FittingKeepsTheLongestPrefixThatFits) {
  // What dropping one character at a time from the end keeps, for texts of mixed widths.
  TLabel* label = Form1->Label_MessageOrFileNameOrChAndServiceName;
  const auto oneByOne = [label](std::u16string text, int maxWidth) {
    while (!text.empty() && label->Canvas->TextWidth(text) > maxWidth) text.pop_back();
    return text;
  };
  std::u16string mixed;
  while (mixed.size() < 600) mixed += u"iW 1.2 \u756a\u7d44 mmm il|";
  for (int width : {0, 3, 40, 137, 290, 2000}) {
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{511}, std::size_t{600}}) {
      const std::u16string text = mixed.substr(0, length);
      UnicodeString fitted;
      const DWORD shortened = Form1->FitTextToCanvas(text, label, 512, &fitted, width);
      const std::u16string expected = oneByOne(text.substr(0, 511), width);
      EXPECT_EQ(fitted, expected) << width << " " << length;
      EXPECT_EQ(shortened, expected.size() < text.size() ? 1u : 0u) << width << " " << length;
    }
  }
}

TEST_F(ChannelInformation, AnAbsentDeviceShowsItsLine) {
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 0);
  Form1->ShowChannelInformation();
  EXPECT_EQ(channelCaption(), u"No device");
  EXPECT_TRUE(Form1->Label_MessageOrFileNameOrChAndServiceName->GetVisible());
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 1);
  Form1->ShowChannelInformation();
  EXPECT_EQ(channelCaption(), u"");
}

// While the notice of the lost picture says it comes back by itself (the device service
// restarting), the bar does not ask the user to plug the tuner in; once the notice is down it does.
TEST_F(ChannelInformation, TheNoticeOfALostPictureKeepsThePlugInLineAway) {
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 0);
  viewer::ShowPictureLostNotice(false);
  Form1->ShowChannelInformation();
  EXPECT_EQ(channelCaption(), u"");
  viewer::ClosePictureLostNotice();
  Form1->ShowChannelInformation();
  EXPECT_EQ(channelCaption(), u"No device");
}

// Just after a resume the device is still being powered up: no plug-in line until that has had
// its time.
TEST_F(ChannelInformation, ADeviceComingBackAfterAResumeIsNotAskedToBePluggedIn) {
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 0);
  viewer::RequestWakeRebuild();
  Form1->ShowChannelInformation();
  EXPECT_EQ(channelCaption(), u"");
  time.clock().advanceMs(viewer::kWakeDeviceGraceMs);
  Form1->ShowChannelInformation();
  EXPECT_EQ(channelCaption(), u"No device");
  viewer::ResetTimerProcedureState();
  viewer::GraphRebuildRequest = 0;
  viewer::WakeVideoWorkaround = 0;
}

TEST_F(ChannelInformation, ASelectedRecordingPutsItsTitleAtTop30) {
  tuneTo(0x0102, 0, "NHK");
  std::string service = "NHK", title = "Drama";
  viewer::RECORD_LIST_INFO record;
  viewer::InitialRecordListInfo(&record);
  record.LogicalChannel = 1;
  record.VirtualChannel = 0x0102;
  record.NetworkKind = 0;
  record.Start = SYSTEMTIME{2024, 5, 3, 1, 20, 0, 0, 0};
  record.End = SYSTEMTIME{2024, 5, 3, 1, 21, 0, 0, 0};
  record.ServiceNameLength = 3;
  record.pServiceName = reinterpret_cast<BYTE*>(service.data());
  record.EventNameLength = 5;
  record.pEventName = reinterpret_cast<BYTE*>(title.data());
  viewer::AddRecordListItem(&record);
  RecordFileListState.PageVisible = 1;
  RecordFileListState.RowCount = 1;
  RecordFileListState.SelectedRow = 0;
  core.clearLog();
  // Without live television (a selection leaves the live bar while it plays).
  core.setSource(viewer::kSourceNone);
  Form1->ShowChannelInformation();
  EXPECT_EQ(Form1->Label_EPG->GetCaption(), u"Drama");
  EXPECT_EQ(Form1->Label_EPG->GetTop(), 30);
  EXPECT_EQ(Form1->Label_EPG->GetHeight(), 58);
  EXPECT_EQ(Form1->Label_StartDateTime->GetTop(), 8);
  EXPECT_EQ(Form1->Label_StartDateTime->GetCaption(), u"05/01/2024 20:00:00");
  EXPECT_EQ(Form2->Skin->get<TLabel>(u"Label_FullScreenLiveMenu_ChAndServiceName")->GetCaption(), u"CH 1.2 NHK");
  EXPECT_FALSE(Form1->Label_MessageOrFileNameOrChAndServiceName->GetVisible());
  EXPECT_EQ(core.log, (std::vector<std::string>{"SetPlayFileControlPanel"}));
  RecordFileListState.PageVisible = 0;
  RecordFileListState.SelectedRow = kNoRow;
}

TEST_F(ChannelInformation, TheChannelStepWrapsAndDoesNothingWithoutARow) {
  for (WORD c = 1; c <= 3; ++c) ChannelTabs[0].Channels[c - 1] = static_cast<WORD>(c * 10);
  ChannelTabs[0].Kind = 0;
  ChannelTabs[0].ChannelCount = 3;
  ChannelTabs[0].RowCount = 3;
  SelectedChannelTabKind = DisplayedChannelTabKind = 0;
  viewer::SystemInitialised = 1;
  struct Case {
    WORD current;
    BYTE up;
    const char* tuned;  // nullptr: nothing happens
  } cases[] = {
      {30, 1, "SetChannelWithCheck 10"},  // next after the last wraps to the first
      {10, 0, "SetChannelWithCheck 30"},  // previous before the first wraps to the last
      {20, 1, "SetChannelWithCheck 30"},
      {99, 1, "SetChannelWithCheck 10"},  // in no tab: next goes to row 0
      {99, 0, nullptr},                   // in no tab: previous has no row to go to
  };
  for (const Case& c : cases) {
    viewer::dataStore().programListHead.CurrentChannel = c.current;
    core.clearLog();
    Form1->StepChannelInList(c.up);
    EXPECT_EQ(core.log, c.tuned ? std::vector<std::string>{c.tuned} : std::vector<std::string>{}) << c.current;
  }
  ChannelTabs[0].ChannelCount = 0;
  viewer::dataStore().programListHead.CurrentChannel = 10;
  core.clearLog();
  Form1->StepChannelInList(1);
  EXPECT_TRUE(core.log.empty()) << "an empty tab";
}

TEST_F(ChannelInformation, TheRowLookupAnswersFromTheChannelTabs) {
  ChannelTabs[1].Kind = 3;
  ChannelTabs[1].Channels[4] = 8;
  EXPECT_EQ(Form1->FindChannelRowIndex(7), 4) << "program-list entry 7 is logical channel 8";
  EXPECT_EQ(Form1->FindChannelRowIndex(8), kNoRow);
}

}  // namespace
}  // namespace viewerforms
