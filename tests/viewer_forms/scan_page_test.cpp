// The menu window's scan page over FakeCore: the request its choices make (as a table), how it
// configures itself for the device, its switches, modes and fields, and a scan run from its Start
// button against FakeCore's scan (guards, progress, Stop, close, what follows), with the
// screenshot of the page during a scan.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QRect>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/screen_surface.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/playback.h"
#include "viewer/core/program_store.h"
#include "viewer/core/text_fit.h"
#include "viewer/forms/ScanPage.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/tabs/ChannelTabs.h"

namespace viewerforms {
namespace {

using forms::ScanField;
using forms::ScanMode;
using forms::ScanPageChoices;

// ---- the request, case by case

struct RequestCase {
  const char* what;
  ScanPageChoices choices;
  // The field BuildScanRequest is expected to report as unreadable. The rows of this table all
  // expect None; the test after it covers the bad fields.
  ScanField bad;
  // The rows of the table are filled by position, so the order of the members from here on is the
  // order of the table's columns. A member added or moved shifts the numbers of the rows without a
  // compile error, as they are plain integers.
  DWORD scanType, country, bits;
  BYTE bandwidth;
  WORD channel, channelEnd;
  DWORD frequency, frequencyEnd, region;
};

// The starting point of the Japanese cases: ISDB at location 1 with "13" typed in the manual
// field. The field is filled in every mode on purpose: the automatic and range rows built from it
// expect channel 0, which shows that the number does not leak into a request that should not carry
// it.
ScanPageChoices japan(DWORD type, ScanMode mode, DWORD switches = 0) {
  ScanPageChoices c;
  c.isdb = 1;
  c.location = 1;
  c.networkType = type;
  c.mode = mode;
  c.switchesOn = switches;
  c.manualField = u"13";
  return c;
}

TEST(ScanRequest, TheChoicesMakeTheRequest) {
  // The DVB cases are copies of this one, so each carries the values of the modes it does not use.
  // The expected bandwidth is the list index plus 5: index 3 gives 8 here, where the manual
  // panel's index 0 would give 5.
  ScanPageChoices dvbRange;
  dvbRange.isdb = 0;
  dvbRange.networkType = 5;
  dvbRange.mode = ScanMode::Range;
  dvbRange.rangeStartField = u"533000000";
  dvbRange.rangeEndField = u"593000000";
  dvbRange.rangeBandwidth = 3;   // "Bandwidth 8" on the range panel
  dvbRange.manualBandwidth = 0;  // whatever the manual panel shows
  // The range fields and the range list's index 3 stay filled in. The expected row has end
  // frequency 0 and bandwidth 7 (index 2 plus 5), so a manual request that read the range panel
  // would fail.
  ScanPageChoices dvbManual = dvbRange;
  dvbManual.mode = ScanMode::Manual;
  dvbManual.manualField = u"474000000";
  dvbManual.manualBandwidth = 2;
  // Both panels' bandwidths and frequencies are still set, but the automatic row expects them all
  // as 0. It alone passes a chosen country through, 7; the range and manual rows leave the country
  // unset and expect 19.
  ScanPageChoices dvbAuto = dvbRange;
  dvbAuto.mode = ScanMode::Automatic;
  dvbAuto.country = 7;
  // The location decides the expected country of a Japanese request: location 1 gives 12, location
  // 2 gives 13 and location 3 gives 15.
  ScanPageChoices location2 = japan(13, ScanMode::Manual);
  location2.location = 2;
  location2.manualField = u"7";
  // The start, 59, is above the end, 14, and the row expects the two as typed: the request neither
  // swaps nor rejects them. The bits 0x05 are the 0x04 of a plain scan with 0x01 for one-segment.
  ScanPageChoices location3Range = japan(13, ScanMode::Range, forms::kScanOneSegment);
  location3Range.location = 3;
  location3Range.rangeStartField = u"59";
  location3Range.rangeEndField = u"14";
  // With the list shown and an entry other than terrestrial selected, the transponder's list
  // position takes the place of the typed channel: the row expects channel 3, not 13. Bandwidth is
  // 0 and the bits are 0x10 alone, so the one-segment switch has no effect.
  ScanPageChoices bsList = japan(14, ScanMode::Manual, forms::kScanOneSegment);
  bsList.networkListShown = true;
  bsList.networkSelection = 1;
  bsList.transponderSelection = 3;
  // Entry 0 of the same list is terrestrial, which brings back the typed field and the switches:
  // channel 13, bandwidth 6 and bits 0x04 + 0x01 + 0x08 = 0x0D. The transponder selection of 3 is
  // still set and must be ignored.
  ScanPageChoices terrestrialList = bsList;
  terrestrialList.networkSelection = 0;
  terrestrialList.switchesOn = forms::kScanOneSegment | forms::kScanPassThrough;
  // Type 9's list has no terrestrial entry, so the same index means something else than for type
  // 14: selection 1 is CS here (0x20) and BS there (0x10).
  ScanPageChoices type9Manual = japan(9, ScanMode::Manual);
  type9Manual.networkListShown = true;
  type9Manual.networkSelection = 1;
  type9Manual.transponderSelection = 11;
  // All of the switches set here add to the base bit: 0x04 + 0x08 for pass-through + 0x30 for BS
  // and CS = 0x3C. At location 1 a range is an area and not a pair of channels, so 12 arrives in
  // JapanRegionType and both channel numbers stay 0.
  ScanPageChoices japanRange = japan(14, ScanMode::Range, forms::kScanBS | forms::kScanCS | forms::kScanPassThrough);
  japanRange.area = 12;
  ScanPageChoices type11Range = japan(11, ScanMode::Range);
  type11Range.area = 3;

  // After the expected bad field come the scan type (0 automatic, 1 manual, 2 range), the country,
  // the ISDB bits, the bandwidth, the channel and its end, the frequency and its end, and the
  // region.
  const RequestCase cases[] = {
      {"type 13, pass-through, automatic", japan(13, ScanMode::Automatic, forms::kScanPassThrough), ScanField::None,
       0, 12, 0x0C, 0, 0, 0, 0, 0, 0},
      {"type 9 asks BS and CS", japan(9, ScanMode::Automatic), ScanField::None, 0, 12, 0x30, 0, 0, 0, 0, 0, 0},
      {"type 11 automatic: one-segment, never full", japan(11, ScanMode::Automatic), ScanField::None, 0, 12, 0x01, 0,
       0, 0, 0, 0, 0},
      {"type 11 manual", japan(11, ScanMode::Manual), ScanField::None, 1, 12, 0x01, 6, 13, 0, 0, 0, 0},
      {"type 11 range", type11Range, ScanField::None, 2, 12, 0x01, 6, 0, 0, 0, 0, 3},
      {"type 12 with one-segment on", japan(12, ScanMode::Automatic, forms::kScanOneSegment), ScanField::None, 0, 12,
       0x01, 0, 0, 0, 0, 0, 0},
      {"the range panel's bits and area", japanRange, ScanField::None, 2, 12, 0x3C, 6, 0, 0, 0, 0, 12},
      {"DVB range", dvbRange, ScanField::None, 2, 19, 0, 8, 0, 0, 533000000, 593000000, 0},
      {"DVB manual", dvbManual, ScanField::None, 1, 19, 0, 7, 0, 0, 474000000, 0, 0},
      {"DVB automatic: the country", dvbAuto, ScanField::None, 0, 7, 0, 0, 0, 0, 0, 0, 0},
      {"location 2, manual 7", location2, ScanField::None, 1, 13, 0x04, 6, 7, 0, 0, 0, 0},
      {"location 3, a channel range as typed", location3Range, ScanField::None, 2, 15, 0x05, 6, 59, 14, 0, 0, 0},
      {"type 14, BS transponder", bsList, ScanField::None, 1, 12, 0x10, 0, 3, 0, 0, 0, 0},
      {"type 14, terrestrial from the list", terrestrialList, ScanField::None, 1, 12, 0x0D, 6, 13, 0, 0, 0, 0},
      {"type 9, CS transponder", type9Manual, ScanField::None, 1, 12, 0x20, 0, 11, 0, 0, 0, 0},
      {"no graph (type 18) scans full-segment", japan(18, ScanMode::Automatic), ScanField::None, 0, 12, 0x04, 0, 0, 0,
       0, 0, 0},
  };
  for (const RequestCase& c : cases) {
    viewer::PROGRAM_SCAN_PARAMETER r;
    // The request starts as garbage rather than zeros. A member that BuildScanRequest leaves
    // unwritten then reads 0xA5 in each byte and fails the comparison, so the many expected zeros
    // prove that it clears what a mode does not use.
    std::memset(&r, 0xA5, sizeof r);
    ASSERT_EQ(forms::BuildScanRequest(c.choices, &r), c.bad) << c.what;
    EXPECT_EQ(r.ScanType, c.scanType) << c.what;
    EXPECT_EQ(r.CountryID, c.country) << c.what;
    EXPECT_EQ(r.ISDBScanDtvType, c.bits) << c.what;
    EXPECT_EQ(r.ScanBandWidth, c.bandwidth) << c.what;
    EXPECT_EQ(r.ScanChannelNumberMajor, c.channel) << c.what;
    EXPECT_EQ(r.ScanChannelNumberEnd, c.channelEnd) << c.what;
    EXPECT_EQ(r.ScanFrequencyMajor, c.frequency) << c.what;
    EXPECT_EQ(r.ScanFrequencyEnd, c.frequencyEnd) << c.what;
    EXPECT_EQ(r.JapanRegionType, c.region) << c.what;
    // No choice in the table leads to a value in these last two members, so they are checked
    // against 0 directly instead of taking up two columns.
    EXPECT_EQ(r.JapanRegionCityType, 0) << c.what;
    EXPECT_EQ(r.Scan3SegmentIndex, 0) << c.what;
  }
}

TEST(ScanRequest, AFieldTheRequestReadsMustHoldANumberThatFits) {
  // A Japanese manual field is a channel number and must fit 16 bits, so 65535 passes and 65536
  // does not. The DVB field below is a frequency of 32 bits, with its limit at 4294967295.
  ScanPageChoices channelField = japan(13, ScanMode::Manual);
  ScanPageChoices dvb;
  dvb.isdb = 0;
  dvb.mode = ScanMode::Manual;
  // Location 2 is needed here because a range there is read from the two fields. At location 1 the
  // range is an area, which is why the last row of the table can leave the start field empty and
  // still expect None.
  ScanPageChoices range = japan(13, ScanMode::Range);
  range.location = 2;
  range.rangeStartField = u"7";
  range.rangeEndField = u"69";
  struct Case {
    ScanPageChoices choices;
    // A pointer to the member the row overwrites. The other fields keep valid values, so a
    // reported field can come only from this one text.
    std::u16string ScanPageChoices::*field;
    std::u16string text;
    ScanField bad;
  } cases[] = {
      {channelField, &ScanPageChoices::manualField, u"", ScanField::Manual},
      {channelField, &ScanPageChoices::manualField, u"65535", ScanField::None},
      {channelField, &ScanPageChoices::manualField, u"65536", ScanField::Manual},
      {channelField, &ScanPageChoices::manualField, u"1a", ScanField::Manual},
      {channelField, &ScanPageChoices::manualField, u" 7", ScanField::Manual},
      {dvb, &ScanPageChoices::manualField, u"4294967295", ScanField::None},
      {dvb, &ScanPageChoices::manualField, u"4294967296", ScanField::Manual},
      {dvb, &ScanPageChoices::manualField, u"99999999999999999999999", ScanField::Manual},
      {range, &ScanPageChoices::rangeStartField, u"", ScanField::RangeStart},
      {range, &ScanPageChoices::rangeEndField, u"-1", ScanField::RangeEnd},
      // Fields the mode does not read are not looked at.
      {japan(13, ScanMode::Automatic), &ScanPageChoices::manualField, u"", ScanField::None},
      {japan(13, ScanMode::Range), &ScanPageChoices::rangeStartField, u"", ScanField::None},
  };
  // The reference is not const because the loop writes the text into the row's own copy of the
  // choices; the bases that several rows share are not touched.
  for (Case& c : cases) {
    c.choices.*c.field = c.text;
    viewer::PROGRAM_SCAN_PARAMETER r{};
    EXPECT_EQ(forms::BuildScanRequest(c.choices, &r), c.bad) << std::string(c.text.begin(), c.text.end());
  }
}

// ---- the page in the menu window

class ScanPage : public WindowsTest {
 protected:
  // The base fixture has to run first, since what follows works on the windows. The mouse made
  // here acts on Form1, the main window; tests that point at the menu window or the message box
  // make their own. The device set here is the default, which tests change before they call
  // open().
  void SetUp() override {
    WindowsTest::SetUp();
    showMenuWindowBesideMain();
    input = vcl::Input(Form1);
    useJapaneseTerrestrialDevice();
    ApplicationClosing = 0;
  }
  // These are globals that outlive the fixture. A scan leaves its channels in the data store, and
  // the test that closes the program mid-scan leaves ApplicationClosing at 1; either would change
  // how the next test runs.
  void TearDown() override {
    viewer::dataStore().programListHead.ChannelCount = 0;
    viewer::dataStore().programListHead.CurrentChannel = 0;
    ApplicationClosing = 0;
    WindowsTest::TearDown();
  }
  // Sets what the faked device query answers. The tests call it before open(), because the page
  // configures itself for the device when it opens.
  void setNetworkType(DWORD type) { quillon.setResult("QLN_CheckDigitalTVNetworkType", type); }

  template <typename T = TControl>
  T* page(const char16_t* name) const {
    return Form11->Skin->get<T>(name);
  }
  TImage* picture(const std::u16string& name) const { return Form11->Skin->image(name); }
  bool shown(const char16_t* name) const { return page(name)->GetVisible(); }
  TComboBox* combo(const char16_t* name) const { return page<TComboBox>(name); }
  TEdit* edit(const char16_t* name) const { return page<TEdit>(name); }
  std::vector<std::u16string> items(const char16_t* name) const {
    std::vector<std::u16string> v;
    for (int i = 0; i < combo(name)->Items->Count(); ++i) v.push_back(combo(name)->Items->Strings(i));
    return v;
  }
  // A switch's state on one panel: "-" not offered, "off", "on".
  std::string switchState(const char* panel, const char* kind) const {
    // A switch is a pair of pictures on each panel: the one ending in Disable shows while it is
    // off, the one ending in Enable while it is on. With neither visible the switch is not
    // offered. The names are plain ASCII, so copying them character by character into a wide
    // string is enough.
    const std::string stem = std::string("Image_") + panel + "_" + kind + "_DigitalRadio_";
    TImage* off = picture(std::u16string(stem.begin(), stem.end()) + u"Disable");
    TImage* on = picture(std::u16string(stem.begin(), stem.end()) + u"Enable");
    // The word "both" matches no expectation in the tests, so a switch that shows its two pictures
    // at once fails and says so.
    if (on->GetVisible()) return off->GetVisible() ? "both" : "on";
    return off->GetVisible() ? "off" : "-";
  }
  // The picture to click is the one for the present state: to switch on, the Disable picture, and
  // to switch off, the Enable one. The handler is called directly, so this also works on a panel
  // that is not in front, which tests use to change a switch from another mode's panel.
  void clickSwitch(const char* panel, const char* kind, bool on) {
    const std::string name = std::string("Image_") + panel + "_" + kind + "_DigitalRadio_" + (on ? "Disable" : "Enable");
    picture(std::u16string(name.begin(), name.end()))->OnClick(nullptr);
  }
  void open() { Form11->Image_Info_Main_ScanButton_MClick(nullptr); }
  void close() { Form11->Image_Info_Main_Ch_List_Button_MClick(nullptr); }
  // The index is set from code and the change handler is then called by hand, as picking an entry
  // would do. It is the handler that swaps the field, the transponder list and the switches.
  void chooseNetwork(int index) {
    combo(u"ComboBox_ManualScan_BandwidthOrNetWorkType")->ItemIndex = index;
    Form11->ComboBox_ManualScan_BandwidthOrNetWorkTypeChange(nullptr);
  }
  // Takes 0 for automatic, 1 for manual and 2 for range; other numbers would run off the array.
  // The mode changes on the press, not on the click, so the mouse-down handler is what gets
  // called.
  void mode(int which, TMouseButton button = mbLeft) {
    const char16_t* stems[] = {u"Image_AutoScan_Button_M", u"Image_MenulScan_Button_M", u"Image_RangeScan_Button_M"};
    picture(stems[which])->OnMouseDown(picture(stems[which]), button, TShiftState(), 5, 5);
  }
  int bar() const { return page<TProgressBar>(u"ProgressBar_Scan")->Position; }
  std::u16string count() const { return Form11->Label_Available_channel_Count->Caption; }
  // Where a control lies in its form's client area.
  static QPoint inForm(TControl* c) {
    // Begins with the control's centre and adds the offset of each parent up to the form, whose
    // own place on the screen stays out. A 30 by 10 control at (10, 20) in a panel at (100, 50) of
    // the form gives (10 + 15 + 100, 20 + 5 + 50) = (125, 75).
    QPoint p(c->GetLeft() + c->GetWidth() / 2, c->GetTop() + c->GetHeight() / 2);
    for (TControl* parent = c->GetParent(); parent && !dynamic_cast<TForm*>(parent); parent = parent->GetParent())
      p += QPoint(parent->GetLeft(), parent->GetTop());
    return p;
  }
  // Looks through the whole log since it was last cleared, so a test that repeats an action has to
  // clear the log in between to tell the rounds apart.
  bool called(const char* op) const { return std::find(core.log.begin(), core.log.end(), op) != core.log.end(); }
  // Question 3's answer, given as soon as the box shows.
  void answer(bool yes) {
    // The callback runs on each round of the application's loop while the question waits, and
    // moves the fake clock on by 10 ms. It does nothing until the box is visible, then sets the
    // answer before closing, so that it is in place when the waiting code goes on. It stays
    // installed until another replaces it.
    Application->onEachRound = [this, yes] {
      time.clock().advanceMs(10);
      if (!Form10->GetVisible()) return;
      Question3Answer = yes ? 1 : 0;
      Form10->Close();
    };
  }
  // Returns when the scan is over: the steps and their callbacks run inside this call, so tests
  // set scanSteps and duringScanStep before it and check the outcome right after it.
  void start() { Form11->Image_Scan_StartScan_MClick(nullptr); }
  using Step = std::vector<FakeCore::ScannedChannel>;
};

TEST_F(ScanPage, OpeningCoversTheChannelListAndTheScanTabStandsInItsPlace) {
  EXPECT_FALSE(shown(u"Panel_Page1_CHList_SubScanPanel"));
  open();
  EXPECT_TRUE(shown(u"Panel_Page1_CHList_SubScanPanel"));
  EXPECT_EQ(ScanPanelVisible, 1);
  EXPECT_TRUE(shown(u"Image_Scan_S"));
  EXPECT_FALSE(shown(u"Image_ChList_S"));
  EXPECT_TRUE(shown(u"Image_Info_Main_Ch_List_Button_N"));
  EXPECT_FALSE(shown(u"Image_Info_Main_ScanButton_N"));
  EXPECT_TRUE(shown(u"Panel_Scan_AutoScan")) << "the automatic mode at first";
  EXPECT_TRUE(shown(u"Image_AutoScan_Button_P"));

  // Another page and back through the Scan tab: the page as it was left.
  Form11->SwitchToPage(1);
  EXPECT_FALSE(shown(u"Image_ChList_S"));
  EXPECT_TRUE(shown(u"Image_Scan_N"));
  // A real click sends a press and then a click, and both handlers are called here in that order.
  Form11->Image_Scan_MMouseDown(nullptr, mbLeft, TShiftState(), 1, 1);
  Form11->Image_Scan_MClick(nullptr);
  EXPECT_TRUE(shown(u"Panel_Page1_CHList"));
  EXPECT_FALSE(shown(u"Panel_Page2_EPG"));
  EXPECT_TRUE(shown(u"Image_Scan_S"));
  EXPECT_FALSE(shown(u"Image_EPG_S"));
  EXPECT_EQ(ChannelListPageVisible, 1);
  EXPECT_EQ(ScanPanelVisible, 1);

  close();
  EXPECT_FALSE(shown(u"Panel_Page1_CHList_SubScanPanel"));
  EXPECT_EQ(ScanPanelVisible, 0);
  EXPECT_TRUE(shown(u"Image_ChList_S"));
  EXPECT_TRUE(shown(u"Image_ChList_N"));
  EXPECT_FALSE(shown(u"Image_Scan_S"));
  EXPECT_FALSE(shown(u"Image_Scan_N"));
  EXPECT_TRUE(shown(u"Image_Info_Main_ScanButton_N"));

  // Closed from another page (the device went away): the channel-list tab comes back unselected.
  open();
  Form11->SwitchToPage(1);
  // Closes the scan page while the EPG page is the one in front, so the EPG tab has to stay the
  // selected one.
  Form11->ShowChannelListPanel();
  EXPECT_TRUE(shown(u"Image_EPG_S"));
  EXPECT_TRUE(shown(u"Image_ChList_N"));
  EXPECT_FALSE(shown(u"Image_ChList_S")) << "one tab selected";
}

TEST_F(ScanPage, TheConfigurationFollowsTheDeviceAndLocation) {
  struct Case {
    const char* what;
    // What the device is set to before the page opens. The members after these three are what the
    // page is expected to show for it.
    DWORD isdb, location, type;
    // Switches offered on the automatic, manual and range panels, in the order 1Seg, PassThrough, BS, CS.
    std::string autoSwitches, manualSwitches, rangeSwitches;
    bool rangeButton, networkList, channelList, manualField;
    std::u16string manualText;
    std::vector<std::u16string> countries;
  } cases[] = {
      {"DVB", 0, 1, 5, "----", "--", "----", true, true, false, true, u"533000000",
       {u"L183", u"L200", u"L229", u"L311", u"L215", u"L218", u"L227", u"L237", u"L272", u"L287", u"L294", u"L303"}},
      {"Japan 13", 1, 1, 13, "oo--", "oo", "oo--", true, false, false, true, u"13", {u"L240"}},
      {"Japan 14", 1, 1, 14, "oooo", "oo", "oooo", true, true, false, true, u"13", {u"L240"}},
      {"Japan 9", 1, 1, 9, "----", "--", "--oo", false, true, true, false, u"", {u"L240"}},
      {"Japan 11", 1, 1, 11, "----", "--", "----", true, false, false, true, u"13", {u"L240"}},
      {"location 2, type 13", 1, 2, 13, "o---", "o-", "o---", true, false, false, true, u"7", {u"L312"}},
      {"location 4, type 11", 1, 4, 11, "----", "--", "----", true, false, false, true, u"14", {u"L269"}},
      {"location 0", 1, 0, 13, "----", "--", "----", true, false, false, true, u"13", {u"L240", u"L312", u"L199", u"L269"}},
  };
  const char* kinds[] = {"1Seg", "PassThrough", "BS", "CS"};
  for (const Case& c : cases) {
    // What is typed and the chosen mode survive closing and reopening the page, so each case needs
    // new windows. Otherwise a text from the case before, such as the DVB frequency, could still
    // stand in the field.
    forms::DestroyViewerForms();
    forms::CreateViewerForms();
    viewer::IsISDBNetwork = c.isdb;
    core.setIsdbtLocation(c.location);
    setNetworkType(c.type);
    open();
    // Checks as many switches as the expected string has characters: four on the automatic and
    // range panels, but only the first two kinds on the manual one. An "o" means offered and off,
    // so a switch that came up already on is a mismatch too.
    const auto offered = [&](const char* panel, const std::string& expected) {
      std::string got;
      for (std::size_t k = 0; k < expected.size(); ++k) got += switchState(panel, kinds[k]) == "off" ? 'o' : '-';
      return got;
    };
    EXPECT_EQ(offered("AutoScan", c.autoSwitches), c.autoSwitches) << c.what;
    EXPECT_EQ(offered("ManualScan", c.manualSwitches), c.manualSwitches) << c.what;
    EXPECT_EQ(offered("RangeScan", c.rangeSwitches), c.rangeSwitches) << c.what;
    EXPECT_EQ(shown(u"Image_RangeScan_Button_N"), c.rangeButton) << c.what;
    EXPECT_EQ(shown(u"ComboBox_ManualScan_BandwidthOrNetWorkType"), c.networkList) << c.what;
    EXPECT_EQ(shown(u"ComboBox_ManualScan_ChannelNumber"), c.channelList) << c.what;
    EXPECT_EQ(shown(u"Edit_MenulScan_SlectFrequencyOrChannel"), c.manualField) << c.what;
    if (c.manualField) {
      EXPECT_EQ(edit(u"Edit_MenulScan_SlectFrequencyOrChannel")->Text, c.manualText) << c.what;
    }
    EXPECT_EQ(items(u"ComboBox_Country_Select"), c.countries) << c.what;
    EXPECT_EQ(combo(u"ComboBox_Country_Select")->ItemIndex, 0) << c.what;
    EXPECT_EQ(switchState("AutoScan", "3Seg"), "-") << c.what;
  }
}

TEST_F(ScanPage, TheDvbPanelsShowBandwidthsAndFrequenciesAndTheRefillSelectsBandwidth6) {
  viewer::IsISDBNetwork = 0;
  setNetworkType(5);
  open();
  EXPECT_EQ(items(u"ComboBox_ManualScan_BandwidthOrNetWorkType"),
            (std::vector<std::u16string>{u"Bandwidth 5", u"Bandwidth 6", u"Bandwidth 7", u"Bandwidth 8"}));
  EXPECT_EQ(combo(u"ComboBox_ManualScan_BandwidthOrNetWorkType")->ItemIndex, 1);
  EXPECT_EQ(page(u"Edit_MenulScan_SlectFrequencyOrChannel")->GetTop(), 43);
  EXPECT_EQ(page(u"Edit_RangeScanEndFrequencyOrEndChannel")->GetTop(), 76);
  EXPECT_EQ(page(u"Label_ToString")->GetTop(), 80);
  EXPECT_EQ(page<TLabel>(u"Label_HzString1")->Caption, u"Hz");
  EXPECT_FALSE(shown(u"ComboBox_ManualScan_ChannelNumber")) << "nothing covers the frequency field";
  EXPECT_FALSE(shown(u"ComboBox_RangeScan_Area"));
  EXPECT_TRUE(shown(u"ComboBox_RangeScan_Bandwidth"));

  // A manual scan reads the manual list, a range scan the range list.
  mode(1);
  // The two lists are now on different entries, so the result tells which one was read: the manual
  // list's index 1 gives bandwidth 6, the range list's index 3 gives 8.
  combo(u"ComboBox_RangeScan_Bandwidth")->ItemIndex = 3;
  viewer::PROGRAM_SCAN_PARAMETER r{};
  ASSERT_EQ(forms::BuildScanRequest(Form11->ReadScanPageChoices(), &r), ScanField::None);
  EXPECT_EQ(r.ScanType, 1u);
  EXPECT_EQ(r.ScanBandWidth, 6) << "the refilled list's Bandwidth 6";
  EXPECT_EQ(r.ScanFrequencyMajor, 533000000u);
  mode(2);
  ASSERT_EQ(forms::BuildScanRequest(Form11->ReadScanPageChoices(), &r), ScanField::None);
  EXPECT_EQ(r.ScanType, 2u);
  EXPECT_EQ(r.ScanBandWidth, 8);
  EXPECT_EQ(r.ScanFrequencyEnd, 593000000u);
}

TEST_F(ScanPage, TheManualNetworkListOffersTerrestrialOrTransponders) {
  setNetworkType(14);
  open();
  mode(1);
  EXPECT_EQ(items(u"ComboBox_ManualScan_BandwidthOrNetWorkType"),
            (std::vector<std::u16string>{u"L944", u"L948", u"L949"}));
  // Switched on the automatic panel although the manual one is in front. The transponder entries
  // hide the manual panel's switch, and the return to terrestrial below has to bring it back as
  // "on".
  clickSwitch("AutoScan", "1Seg", true);
  chooseNetwork(1);
  EXPECT_EQ(items(u"ComboBox_ManualScan_ChannelNumber"),
            (std::vector<std::u16string>{u"BS1", u"BS3", u"BS5", u"BS7", u"BS9", u"BS11", u"BS13", u"BS15", u"BS17",
                                         u"BS19", u"BS21", u"BS23"}));
  EXPECT_EQ(combo(u"ComboBox_ManualScan_ChannelNumber")->ItemIndex, 0);
  EXPECT_TRUE(shown(u"ComboBox_ManualScan_ChannelNumber"));
  EXPECT_FALSE(shown(u"Edit_MenulScan_SlectFrequencyOrChannel"));
  EXPECT_EQ(switchState("ManualScan", "1Seg"), "-");
  EXPECT_FALSE(shown(u"Label_ManualScan_1Seg"));
  chooseNetwork(2);
  EXPECT_EQ(items(u"ComboBox_ManualScan_ChannelNumber").back(), u"ND24");
  // Back to terrestrial: the field, and the switches as the automatic panel has them.
  chooseNetwork(0);
  EXPECT_FALSE(shown(u"ComboBox_ManualScan_ChannelNumber"));
  EXPECT_TRUE(shown(u"Edit_MenulScan_SlectFrequencyOrChannel"));
  EXPECT_EQ(switchState("ManualScan", "1Seg"), "on");
  EXPECT_EQ(switchState("ManualScan", "PassThrough"), "off");
  EXPECT_TRUE(shown(u"Label_ManualScan_CATV_PassThrough"));

  // Type 9: BS and CS only, no range mode.
  forms::DestroyViewerForms();
  forms::CreateViewerForms();
  setNetworkType(9);
  open();
  EXPECT_EQ(items(u"ComboBox_ManualScan_BandwidthOrNetWorkType"), (std::vector<std::u16string>{u"L948", u"L949"}));
  EXPECT_EQ(items(u"ComboBox_ManualScan_ChannelNumber").front(), u"BS1");
  chooseNetwork(1);
  EXPECT_EQ(items(u"ComboBox_ManualScan_ChannelNumber").front(), u"ND2");
  viewer::PROGRAM_SCAN_PARAMETER r{};
  ASSERT_EQ(forms::BuildScanRequest(Form11->ReadScanPageChoices(), &r), ScanField::None);
  EXPECT_EQ(r.ISDBScanDtvType, 0x30u) << "automatic";
  mode(1);
  // The request carries the entry's position in the list, counted from 0, so index 4 is expected
  // as channel number 4.
  combo(u"ComboBox_ManualScan_ChannelNumber")->ItemIndex = 4;
  ASSERT_EQ(forms::BuildScanRequest(Form11->ReadScanPageChoices(), &r), ScanField::None);
  EXPECT_EQ(r.ISDBScanDtvType, 0x20u);
  EXPECT_EQ(r.ScanChannelNumberMajor, 4);
}

TEST_F(ScanPage, ASwitchShowsOnEveryPanelAndReopeningResetsSwitchesButNotTheFieldsOrTheMode) {
  setNetworkType(13);
  open();
  clickSwitch("AutoScan", "1Seg", true);
  for (const char* panel : {"AutoScan", "ManualScan", "RangeScan"}) EXPECT_EQ(switchState(panel, "1Seg"), "on") << panel;
  // Switched off on another panel than the one that switched it on: the panels show one shared
  // state, and each of them can change it.
  clickSwitch("RangeScan", "1Seg", false);
  for (const char* panel : {"AutoScan", "ManualScan", "RangeScan"}) EXPECT_EQ(switchState(panel, "1Seg"), "off") << panel;
  clickSwitch("ManualScan", "PassThrough", true);
  EXPECT_EQ(switchState("AutoScan", "PassThrough"), "on");

  // Automatic with pass-through: 0x0C.
  viewer::PROGRAM_SCAN_PARAMETER r{};
  ASSERT_EQ(forms::BuildScanRequest(Form11->ReadScanPageChoices(), &r), ScanField::None);
  EXPECT_EQ(r.ScanType, 0u);
  EXPECT_EQ(r.CountryID, 12u);
  EXPECT_EQ(r.ISDBScanDtvType, 0x0Cu);

  mode(1);
  edit(u"Edit_MenulScan_SlectFrequencyOrChannel")->Text = u"27";
  combo(u"ComboBox_RangeScan_Area")->ItemIndex = 5;
  close();
  open();
  EXPECT_EQ(switchState("AutoScan", "PassThrough"), "off");
  EXPECT_EQ(switchState("ManualScan", "PassThrough"), "off");
  EXPECT_EQ(edit(u"Edit_MenulScan_SlectFrequencyOrChannel")->Text, u"27") << "what the user typed stays";
  EXPECT_TRUE(shown(u"Panel_Scan_ManualScan")) << "the mode stays";
  EXPECT_TRUE(shown(u"Image_MenulScan_Button_P"));
  EXPECT_EQ(combo(u"ComboBox_RangeScan_Area")->ItemIndex, 5) << "the area stays";
}

TEST_F(ScanPage, ModeButtonsTakeTheLeftButtonOnly) {
  open();
  mode(2, mbRight);
  EXPECT_TRUE(shown(u"Panel_Scan_AutoScan"));
  EXPECT_FALSE(shown(u"Panel_Scan_RangeScan"));
  EXPECT_TRUE(shown(u"Image_AutoScan_Button_P"));
  EXPECT_FALSE(shown(u"Image_RangeScan_Button_P"));
  // No pointer has moved over the button, so its mouse-over picture is made visible by hand.
  // Without this the last check would pass even if the press hid nothing.
  picture(u"Image_RangeScan_Button_M")->Visible = true;
  mode(2);
  EXPECT_TRUE(shown(u"Panel_Scan_RangeScan"));
  EXPECT_FALSE(shown(u"Panel_Scan_AutoScan"));
  EXPECT_TRUE(shown(u"Image_RangeScan_Button_P"));
  EXPECT_FALSE(shown(u"Image_AutoScan_Button_P"));
  EXPECT_FALSE(shown(u"Image_RangeScan_Button_M")) << "the press hides the mouse-over pictures";
}

// A picture of the window taken straight after a press, before the loop has run, shows the press:
// the chosen mode's tab is the lit one.
TEST_F(ScanPage, AShotRightAfterAModePressShowsThatModeLit) {
  Form11->Show();
  open();
  time.pump();
  QWidget* window = ui::widgetOf(Form11->GetHandle());
  // The image is dropped. The window is drawn once with the automatic tab lit, so that the second
  // grab can show the old state if the press does not reach the screen by itself. A pump between
  // the press and that grab would defeat the test.
  uikit::grabWidget(window);
  mode(1);
  const QImage shot = uikit::grabWidget(window);
  // A point of each tab away from its caption, against the same point of the tab's pictures.
  const auto looksLike = [&](const char16_t* shown, const char16_t* as) {
    TImage* tab = picture(shown);
    const QPoint centre = inForm(tab);
    // The centre less half the width is the tab's left edge again, since both use the same integer
    // division. For a width of 85 that is left + 42 - 42 + 4.
    const QPoint at(centre.x() - tab->GetWidth() / 2 + 4, centre.y());
    const QImage art = picture(as)->Picture->Bitmap->image();
    return (shot.pixel(at) & 0xFFFFFF) == (art.pixel(4, tab->GetHeight() / 2) & 0xFFFFFF);
  };
  EXPECT_TRUE(looksLike(u"Image_MenulScan_Button_P", u"Image_MenulScan_Button_P")) << "manual lit";
  EXPECT_TRUE(looksLike(u"Image_AutoScan_Button_N", u"Image_AutoScan_Button_N")) << "automatic no longer lit";
  // Shows that the sampled point can tell the two states apart. If the lit and unlit pictures had
  // the same colour there, the checks above would prove nothing.
  EXPECT_FALSE(looksLike(u"Image_AutoScan_Button_N", u"Image_AutoScan_Button_P"));
}

TEST_F(ScanPage, FieldsTakeDigitsAndBackspaceOnly) {
  // At this location a range is two channel numbers, so the start and end fields are in use; at
  // location 1 an area takes their place.
  core.setIsdbtLocation(2);
  open();
  for (const char16_t* name : {u"Edit_MenulScan_SlectFrequencyOrChannel", u"Edit_RangeScanStartFrequencyOrStartChannel",
                               u"Edit_RangeScanEndFrequencyOrEndChannel"}) {
    TEdit* field = edit(name);
    field->Text = u"";
    // The keys go to the widget itself, as typing does, so they pass through the field's filter:
    // of "1a2-x3" the letters and the minus are dropped and 123 is left. Setting Text directly, as
    // the line before does to empty the field, is not typing.
    QTest::keyClicks(field->widget(), "1a2-x3");
    EXPECT_EQ(field->Text, u"123") << std::string(name, name + 5);
    QTest::keyClick(field->widget(), Qt::Key_Backspace);
    EXPECT_EQ(field->Text, u"12");
  }
}

TEST_F(ScanPage, ModeTextsShrinkToFitAndStopAtAFloor) {
  const std::string face = "DejaVu Sans";
  const forms::FittedText shortText = forms::FitModeButtonText(face.c_str(), u"Auto", 85);
  EXPECT_EQ(shortText.charWidth, 7);
  EXPECT_EQ(shortText.charHeight, 14);
  const std::u16string longText = u"Automatic scanning";
  // This text is too wide for the 85 pixels at the 7 by 14 that "Auto" gets, so it must come back
  // smaller, with the height still twice the width.
  const forms::FittedText fitted = forms::FitModeButtonText(face.c_str(), longText, 85);
  EXPECT_LE(fitted.charWidth, 6);
  EXPECT_EQ(fitted.charHeight, 2 * fitted.charWidth);
  EXPECT_LE(fitted.width, 85);
  // One step larger did not fit.
  HDC dc = CreateCompatibleDC(nullptr);
  // Measures the same text one step wider than the result. It has to overflow, which shows that
  // the fit stopped at the largest size that goes in and did not shrink further than needed.
  WORD w = 0, h = 0;
  viewer::MeasureText(dc, face.c_str(), static_cast<WORD>(fitted.charWidth + 1),
                      static_cast<WORD>(2 * (fitted.charWidth + 1)), longText.c_str(), &w, &h);
  DeleteDC(dc);
  EXPECT_GT(w, 85);
  // Two hundred wide letters cannot fit at any size in use, so the search ends at the smallest
  // width. The text may still be wider than the button then, so its width is not checked.
  const forms::FittedText never = forms::FitModeButtonText(face.c_str(), std::u16string(200, u'W'), 85);
  EXPECT_EQ(never.charWidth, forms::kMinModeTextWidth);
  EXPECT_EQ(never.charHeight, 2 * forms::kMinModeTextWidth);
}

TEST_F(ScanPage, TheProgressBarIgnoresPositionsAbove100AndClampsNegativeOnes) {
  // The order of the calls matters: with 40 set first, the 101 that follows shows that a value too
  // large is ignored, since clamping it would give 100.
  Form11->SetScanProgress(40);
  EXPECT_EQ(bar(), 40);
  Form11->SetScanProgress(101);
  EXPECT_EQ(bar(), 40);
  Form11->SetScanProgress(100);
  EXPECT_EQ(bar(), 100);
  Form11->SetScanProgress(-7);
  EXPECT_EQ(bar(), 0);
}

// ---- running a scan

TEST_F(ScanPage, ABadFieldStartsNoScanAndTakesTheFocus) {
  open();
  mode(1);
  TEdit* field = edit(u"Edit_MenulScan_SlectFrequencyOrChannel");
  // One text that is no number and one number beyond the 16 bits of a channel, whose largest value
  // is 65535.
  for (const char16_t* text : {u"", u"70000"}) {
    field->Text = text;
    core.clearLog();
    start();
    EXPECT_FALSE(called("DigitalTVScanProcedure"));
    EXPECT_TRUE(page(u"Image_EPG_N")->GetEnabled()) << "nothing disabled";
    // Asks the window which child holds its focus. Qt keeps this for a window that is not active
    // too, so the check does not depend on the test's window being in front.
    EXPECT_EQ(field->widget()->window()->focusWidget(), field->widget());
  }
  // While recording the question is not even asked.
  core.setRecording(true);
  start();
  EXPECT_FALSE(Form10->GetVisible());
  EXPECT_TRUE(core.recording());
}

TEST_F(ScanPage, WhileRecordingNoChangesNothingAndYesStopsTheRecordingAndScans) {
  open();
  core.setRecording(true);
  answer(false);
  start();
  EXPECT_TRUE(core.recording());
  EXPECT_FALSE(called("DigitalTVScanProcedure"));
  EXPECT_TRUE(page(u"Image_EPG_N")->GetEnabled());
  answer(true);
  start();
  EXPECT_FALSE(core.recording());
  EXPECT_TRUE(called("StopRecord"));
  ASSERT_TRUE(core.lastScanRequest.has_value());
  // The request of a scan with all switches off: the base bit alone, with no one-segment,
  // pass-through, BS or CS.
  EXPECT_EQ(core.lastScanRequest->ISDBScanDtvType, 0x04u);
}

TEST_F(ScanPage, DuringFilePlaybackThePlaybackStopsAndTheLiveGraphIsBuilt) {
  open();
  core.setSource(viewer::kSourceFile);
  // Puts one row in the recorded-files list and marks it as playing, so that the index of -1
  // checked later can only come from the playback being stopped.
  viewer::RECORD_LIST_INFO record{};
  viewer::InitialRecordListInfo(&record);
  viewer::AddRecordListItem(&record);
  ASSERT_TRUE(viewer::MarkRecordPlaying(0));
  // Drops the calls made while the page opened, so that a graph build found afterwards belongs to
  // the scan's start.
  quillon.calls.clear();
  start();
  EXPECT_TRUE(called("Stop"));
  EXPECT_EQ(viewer::GetPlayingRecordIndex(), -1) << "the row shows not playing";
  bool built = false;
  for (const auto& call : quillon.calls) built = built || call.name == "QLN_AutoConstructFrontFilterGraphForDigitalTV";
  EXPECT_TRUE(built);
  EXPECT_TRUE(called("DigitalTVScanProcedure"));
}

// The failure shows in the skinned message box, over the menu window, until the user's OK.
TEST_F(ScanPage, AFailedGraphBuildShowsOneBoxAndDisablesNothing) {
  uikit::ScriptedShell shell;
  open();
  core.setSource(viewer::kSourceNone);
  quillon.fail("QLN_AutoConstructFrontFilterGraphForDigitalTV");
  std::u16string text;
  QRect box, menu;
  Application->onEachRound = [&] {
    time.clock().advanceMs(10);
    // Acts once. After the first visible round the text is filled, and later rounds return here,
    // so the box is neither read nor clicked a second time.
    if (!Form10->GetVisible() || !text.empty()) return;
    text = Form10->Skin->get<TLabel>(u"Label_Message_Menu_OpenFileFailed")->GetCaption();
    box = QRect(Form10->GetLeft(), Form10->GetTop(), Form10->GetWidth(), Form10->GetHeight());
    menu = QRect(Form11->GetLeft(), Form11->GetTop(), Form11->GetWidth(), Form11->GetHeight());
    // The point is in the box's own coordinates, so it does not depend on where the box opens. The
    // text and the two rectangles are read before the click, because the click closes the box.
    vcl::Input ok(Form10);
    ok.move(391 + 31, 100 + 12);
    ok.click(391 + 31, 100 + 12);
  };
  start();
  // The callback holds references to locals of this test. It has to go before they do, since the
  // loop may still run while the fixture is torn down.
  Application->onEachRound = nullptr;
  EXPECT_TRUE(shell.boxes.empty()) << "no unskinned box";
  EXPECT_EQ(text, u"Construct Digital TV Filter Graph Failed !");
  // One pixel of play either way allows for the rounding when the two windows' sizes are not both
  // even or both odd.
  EXPECT_TRUE(std::abs(box.center().x() - menu.center().x()) <= 1 && std::abs(box.center().y() - menu.center().y()) <= 1)
      << "over the menu window";
  EXPECT_FALSE(Form10->GetVisible());
  EXPECT_EQ(QuestionBoxShowing, 0u);
  EXPECT_TRUE(called("DestructDirectShowFilterGraphic"));
  EXPECT_FALSE(called("DigitalTVScanProcedure"));
  for (const char16_t* name : {u"Image_EPG_N", u"Image_Info_Background", u"Panel_Scan_AutoScan", u"Image_Scan_StartScan_N"})
    EXPECT_TRUE(page(name)->GetEnabled()) << std::string(name, name + 12);
  EXPECT_TRUE(Form1->Skin->get<TControl>(u"Image_MinFrame_N")->GetEnabled());
  EXPECT_FALSE(shown(u"Label_Available_channel"));
}

TEST_F(ScanPage, DuringAScanTheControlsHoldStillAndStopEndsItAfterItsStep) {
  open();
  // Ten steps, so each moves the bar by 10. The first finds nothing and the next three one channel
  // each; the last of those, Gamma, comes after the stop and must not turn up.
  core.scanSteps = {Step{}, Step{{1, 0x0101, 0, "Alpha"}}, Step{{2, 0x0102, 0, "Beta"}}, Step{{3, 0x0103, 0, "Gamma"}},
                    Step{}, Step{}, Step{}, Step{}, Step{}, Step{}};
  vcl::Input menu(Form11);
  std::vector<int> bars;
  std::vector<std::u16string> counts;
  // Runs inside each step, counted from 0, with that step's results already shown: steps 0, 1 and
  // 2 read 10, 20 and 30 on the bar and 0, 1 and 2 channels.
  core.duringScanStep = [&](int step) {
    bars.push_back(bar());
    counts.push_back(count());
    if (step != 2) return;
    // The tabs, the bottom bar's Ch_List button, the mode buttons and panels and the main
    // window's title buttons do not react.
    for (const char16_t* name : {u"Image_EPG_N", u"Image_Tool_N", u"Image_AutoScan_Button_N", u"Image_MenulScan_Button_N"}) {
      // Uses real pointer positions instead of calling the handlers, because a handler called
      // directly would run even for a disabled control.
      const QPoint p = inForm(page(name));
      menu.move(p.x(), p.y());
      menu.click(p.x(), p.y());
    }
    EXPECT_FALSE(shown(u"Panel_Page2_EPG"));
    EXPECT_FALSE(shown(u"Panel_Page3_Tool"));
    EXPECT_FALSE(shown(u"Image_EPG_M"));
    EXPECT_FALSE(shown(u"Image_MenulScan_Button_M"));
    EXPECT_FALSE(shown(u"Panel_Scan_ManualScan"));
    EXPECT_FALSE(page(u"Panel_Scan_AutoScan")->GetEnabled());
    EXPECT_FALSE(page(u"Image_Info_Main_Ch_List_Button_N")->GetEnabled());
    for (const char16_t* name : {u"Image_MinFrame_N", u"Image_MaxFrame_N", u"Image_ModeChange_N"}) {
      TControl* button = Form1->Skin->get<TControl>(name);
      const QPoint p = inForm(button);
      input.move(p.x(), p.y());
      EXPECT_FALSE(button->GetEnabled());
      // The picture shown while the pointer is over a button has the same name with an M at its
      // end. It must stay hidden even though the pointer was just moved there.
      EXPECT_FALSE(Form1->Skin->image(forms::partnerName(name, u'M'))->GetVisible());
    }
    EXPECT_TRUE(shown(u"Image_Scan_StartScan_P"));
    EXPECT_TRUE(shown(u"Label_Available_channel"));
    // Stop does: the bar fills at once, the scan ends after this step.
    TControl* stop = page(u"Image_Scan_StopScan_N");
    const QPoint p = inForm(stop);
    menu.move(p.x(), p.y());
    // Inside a lambda a failed ASSERT leaves only the lambda. The scan would then run on without
    // its stop, and the count of steps checked after start() fails as well.
    ASSERT_TRUE(shown(u"Image_Scan_StopScan_M"));
    menu.click(p.x(), p.y());
    EXPECT_EQ(bar(), 100);
    EXPECT_TRUE(called("ForceStopDigitalTVScan"));
  };
  start();
  // The stop comes during step 2, which is still finished, so steps 0, 1 and 2 make three.
  EXPECT_EQ(core.scanStepsRun, 3);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(counts, (std::vector<std::u16string>{u"0", u"1", u"2"}));
  // The channels found before the stop stay: the page closes onto them and the channel plays.
  EXPECT_EQ(ChannelTabs[0].RowCount, 2);
  EXPECT_FALSE(shown(u"Panel_Page1_CHList_SubScanPanel"));
  EXPECT_TRUE(called("Play"));
}

// The line over the bar tells how far the scan is and, from the pace of the steps done, about how
// long is left (minutes rounded up, seconds under a minute), in the user's language; after the
// scan it shows its caption again.
TEST_F(ScanPage, TheLineOverTheBarTellsHowFarTheScanIsAndAboutHowLongIsLeft) {
  struct Case {
    DWORD language;
    std::vector<std::u16string> shown;
    std::u16string caption;
  };
  const Case cases[] = {
      {1,
       {u"10% done", u"20% done, about 5 min left", u"30% done, about 4 min left", u"90% done, about 1 min left",
        u"100% done"},
       u"Scan progress"},
      {4, {u"10% 完了", u"20% 完了 (残り約5分)", u"30% 完了 (残り約4分)", u"90% 完了 (残り約1分)", u"100% 完了"},
       u"スキャン進行状況"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    useShippedLanguage(c.language);
    open();
    // Ten steps of 30 s each: after the first, the steps left at the pace so far.
    core.scanSteps = std::vector<Step>(10);
    std::vector<std::u16string> shown;
    // The label is read before the clock moves, so step n sees n steps of 30 s behind it. Step 0
    // has no pace to go by and shows no time. At step 1, nine steps are left including the running
    // one: 9 x 30 s = 4.5 minutes, shown as 5. At step 2, 8 x 30 s gives 4 minutes, and at step 8,
    // 2 x 30 s gives 1. The last step shows no time.
    core.duringScanStep = [&](int step) {
      if (step <= 2 || step >= 8) shown.push_back(page<TLabel>(u"Label_ScanProgressReport")->Caption);
      time.clock().advanceMs(30'000);
    };
    start();
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(std::u16string(page<TLabel>(u"Label_ScanProgressReport")->Caption), c.caption);
  }
  // Under a minute left, in seconds.
  useShippedLanguage(1);
  open();
  // Four steps of 10 s: at step 1 three are left, which is 30 s, and at step 2 two are left, which
  // is 20 s. The scan before found nothing, so the page is still there to be used again.
  core.scanSteps = std::vector<Step>(4);
  std::vector<std::u16string> shown;
  core.duringScanStep = [&](int) {
    shown.push_back(page<TLabel>(u"Label_ScanProgressReport")->Caption);
    time.clock().advanceMs(10'000);
  };
  start();
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"25% done", u"50% done, about 30 s left", u"75% done, about 20 s left",
                                                u"100% done"}));
}

TEST_F(ScanPage, AScanThatFindsNothingLeavesThePageOpenAndEnabled) {
  open();
  core.scanSteps = {Step{}, Step{}, Step{}, Step{}};
  start();
  EXPECT_EQ(core.scanStepsRun, 4);
  EXPECT_TRUE(shown(u"Panel_Page1_CHList_SubScanPanel"));
  EXPECT_EQ(ScanPanelVisible, 1);
  // The bar goes back to 0 after the scan, ready for the next one, and the controls that the scan
  // disabled are released below.
  EXPECT_EQ(bar(), 0);
  EXPECT_FALSE(shown(u"Label_Available_channel"));
  EXPECT_FALSE(shown(u"Label_Available_channel_Count"));
  EXPECT_FALSE(shown(u"Image_Scan_StartScan_P"));
  for (const char16_t* name : {u"Image_EPG_N", u"Image_BML_N", u"Image_Info_Background", u"Panel_Scan_AutoScan",
                               u"Image_AutoScan_Button_N", u"Image_Scan_StartScan_N", u"Image_Info_Main_ScanButton_N"})
    EXPECT_TRUE(page(name)->GetEnabled()) << std::string(name, name + 12);
  for (const char16_t* name : {u"Image_MinFrame_N", u"Image_MaxFrame_N", u"Image_ModeChange_N"})
    EXPECT_TRUE(Form1->Skin->get<TControl>(name)->GetEnabled());
  EXPECT_TRUE(shown(u"Image_Info_Main_Ch_List_Button_N")) << "the bar of the open page";
  EXPECT_TRUE(Form1->Image_Live_Guid_On_N->GetVisible()) << "the menu window shows";
  EXPECT_TRUE(called("Play")) << "the live channel plays again";
}

TEST_F(ScanPage, AScanThatFindsChannelsClosesThePageRefillsTheListAndPlays) {
  setNetworkType(13);
  // Sets up the list's tabs for the network type just chosen, before the scan fills them.
  Form11->SetupChannelListTabs();
  open();
  clickSwitch("AutoScan", "1Seg", true);
  // The third value of a channel decides its tab here: Alpha and Beta with 0 go to the first tab,
  // Mobile with 1 to the second. That gives the two rows and the one row expected below.
  core.scanSteps = {Step{{1, 0x0101, 0, "Alpha"}, {2, 0x0102, 0, "Beta"}}, Step{{3, 0x0103, 1, "Mobile"}}};
  start();
  ASSERT_TRUE(core.lastScanRequest.has_value());
  EXPECT_EQ(core.lastScanRequest->ScanType, 0u);
  EXPECT_EQ(core.lastScanRequest->ISDBScanDtvType, 0x05u);
  EXPECT_EQ(ChannelTabs[0].RowCount, 2);
  EXPECT_EQ(ChannelTabs[1].RowCount, 1);
  EXPECT_FALSE(shown(u"Panel_Page1_CHList_SubScanPanel"));
  EXPECT_EQ(ScanPanelVisible, 0);
  EXPECT_TRUE(shown(u"Image_ChList_S"));
  EXPECT_TRUE(shown(u"Image_Info_Main_ScanButton_N"));
  EXPECT_FALSE(shown(u"Image_Info_Main_Ch_List_Button_N"));
  // The channel has to play in the main window's video panel, although the scan was started from
  // the menu window.
  EXPECT_EQ(core.playWindow, Form1->Panel_Video_Main_Panel->GetHandle());
  EXPECT_TRUE(page(u"Image_EPG_N")->GetEnabled());
}

TEST_F(ScanPage, ACloseMidScanEndsTheScanAfterItsStepAndNothingPlays) {
  open();
  core.scanSteps = {Step{{1, 0x0101, 0, "Alpha"}}, Step{{2, 0x0102, 0, "Beta"}}, Step{{3, 0x0103, 0, "Gamma"}}};
  core.duringScanStep = [](int step) {
    if (step != 0) return;
    // What the main window's close action does to a running scan.
    ApplicationClosing = 1;
    // The stop is asked for only while a scan is running. It takes effect when the step is over,
    // so one step is counted and the two channels after Alpha are not reached.
    if (viewer::GetCurrentChannelScanStatus() == 1) viewer::ForceStopDigitalTVScan();
  };
  start();
  EXPECT_EQ(core.scanStepsRun, 1);
  EXPECT_FALSE(called("Play"));
  // No window was ever handed over for playback, so the closing program does not start a channel
  // on its way out.
  EXPECT_EQ(core.playWindow, nullptr);
}

TEST_F(ScanPage, TheScanPageDuringAScanMatchesItsGolden) {
  setNetworkType(13);
  Form11->SetupChannelListTabs();
  open();
  clickSwitch("AutoScan", "PassThrough", true);
  core.scanSteps = {Step{{1, 0x0101, 0, "Alpha"}}, Step{}, Step{{2, 0x0102, 0, "Beta"}}, Step{}, Step{}};
  // The comparison sits in a callback. If the scan never reached step 2, the test would pass
  // without having compared anything, so the flag is checked at the end.
  bool compared = false;
  core.duringScanStep = [&](int step) {
    // The third of five steps: the bar stands at 60 and two channels have been found, so the
    // picture shows both the progress and the count at work.
    if (step != 2) return;
    // Lets the window repaint within the step, so that the grab shows this step's state.
    time.pump();
    const QImage shot = uikit::grabWidget(ui::widgetOf(Form11->GetHandle()));
    uikit::CompareOptions options;
    options.masks = {QRect(6, 2, 251, 23)};
    EXPECT_TRUE(uikit::matchesGolden(shot, golden("scan_page.png"), options));
    compared = true;
  };
  start();
  EXPECT_TRUE(compared);
}

}  // namespace
}  // namespace viewerforms
