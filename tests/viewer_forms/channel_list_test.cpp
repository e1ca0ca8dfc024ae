// The menu window's channel list over FakeCore: the tabs by network type, the rows the core's
// program-list filler appends, the selection with its bar and scrolling, the present-event line,
// the row click's flows, and the screenshot of the list.
#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "platform/ui/screen_surface.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/tabs/ChannelTabs.h"

namespace viewerforms {
namespace {

// Most checks read the drawn bitmaps: a list picture stacks rows 39 pixels high on a key colour,
// and a test counts or compares the pixels of one row. The usual order is setUpTabs, then
// listChannel, then the displayed and selected kinds, then the action. The tabs come first because
// a row whose kind has no tab is refused.
class ChannelList : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    // With no arguments each language line the tests meet reads as L and its number, which is why
    // they expect "L314" and "(1L753)". The location 2 set below gives rows their "CH 4.1" prefix;
    // at location 0 a row shows the name alone.
    setLanguageLines();
    remakeWindows();
    Form1->Show();
    time.pump();
    core.setIsdbtLocation(2);
  }
  void TearDown() override {
    // Put back while the base fixture is still up, so that location 2 does not carry over into a
    // later test.
    core.setIsdbtLocation(0);
    WindowsTest::TearDown();
  }
  // The library's answer has to be in place before the set-up asks for it. The kinds are then
  // fixed until forms::tabs::ResetAll, so a test may change the network type afterwards and alter
  // how names are converted without moving the tabs.
  void setUpTabs(DWORD networkType) {
    quillon.setResult("QLN_CheckDigitalTVNetworkType", networkType);
    Form11->SetupChannelListTabs();
  }
  TImage* text(int tab) const { return Form11->ChannelTabText(tab); }
  TImage* tabPicture(int tab, const char16_t* state) const {
    // Tab 0 with "_P" gives Image_SelectCHListView1_P. The index becomes a single character, so
    // this works for one-digit tab numbers; the tests pass 0 to 3.
    return Form11->Skin->image(u"Image_SelectCHListView" + std::u16string(1, u'1' + tab) + state);
  }
  // Pixels of row `row` from x 30, lines y0 to y1 of the row, that are not the key (or are `color`).
  static int inked(TImage* picture, int row, int y0, int y1, long color = -1) {
    const QImage image = picture->Picture->Bitmap->image();
    int n = 0;
    for (int y = row * 39 + y0; y <= row * 39 + y1 && y < image.height(); ++y)
      for (int x = 30; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y) & 0xFFFFFF;
        if (p != 0xFEFEFE && (color < 0 || p == static_cast<QRgb>(color))) ++n;
      }
    return n;
  }
  std::vector<std::string> tunes() const {
    std::vector<std::string> t;
    // The log can also hold other core calls, such as "Play", so tests about tuning compare this
    // filtered list. Each entry ends in the logical channel, not the row: row 2 of a list of
    // channels 1, 2, 3 gives "SetChannelWithCheck 3".
    for (const std::string& call : core.log)
      if (call.starts_with("SetChannelWithCheck")) t.push_back(call);
    return t;
  }
  // y counts from the top of the list picture, not of the visible panel: 39 + 5 is row 1 however
  // far the list is scrolled. The handler is called directly, with the tab's text picture as the
  // sender.
  void click(int tab, int y) {
    Form11->Image_CHListView_Main_Text4MouseDown(text(tab), mbLeft, TShiftState(), 100, y);
  }
  void answer(bool yes) {
    // Call this before the click, because the question is answered while the click is still being
    // handled. The hook runs on each application round, moves the fake clock on 10 ms, and does
    // nothing more until Form10 is up. The answer is stored before the box closes. The hook stays
    // installed, so a later answer() replaces it.
    Application->onEachRound = [this, yes] {
      time.clock().advanceMs(10);
      if (!Form10->GetVisible()) return;
      Question2Answer = yes ? 1 : 0;
      Form10->Close();
      QuestionBoxShowing = 0;
    };
  }
  void current(WORD logical) {
    viewer::SystemInitialised = 1;
    viewer::dataStore().programListHead.CurrentChannel = logical;
  }
};

TEST_F(ChannelList, TheTabsFollowTheNetworkTypeOncePerRun) {
  struct Case {
    DWORD type;
    std::vector<DWORD> kinds;
    // One entry for each visible tab button, so its size also says how many there are. The buttons
    // stand side by side: 7 + 85 = 92, 8 + 63 = 71, 8 + 127 = 135. Kind 6 fills the places without
    // a button, and type 18 keeps a list of kind 5 with no button at all.
    std::vector<int> lefts;
    int width;
  } cases[] = {
      {13, {0, 1, 6, 6}, {7, 92}, 85},
      {17, {0, 1, 2, 6}, {7, 92, 177}, 85},
      {14, {0, 1, 3, 4}, {8, 71, 134, 197}, 63},
      {15, {0, 1, 3, 4}, {8, 71, 134, 197}, 63},
      {9, {3, 4, 6, 6}, {8, 135}, 127},
      {18, {5, 6, 6, 6}, {}, 0},
  };
  for (const Case& c : cases) {
    // The set-up takes effect once per run, so without this reset the second case would still show
    // the kinds of the first.
    forms::tabs::ResetAll();
    setUpTabs(c.type);
    for (int t = 0; t < 4; ++t) {
      EXPECT_EQ(ChannelTabs[t].Kind, c.kinds[t]) << c.type << " tab " << t;
      const bool used = t < static_cast<int>(c.lefts.size());
      EXPECT_EQ(tabPicture(t, u"_N")->GetVisible(), used) << c.type << " tab " << t;
      if (!used) continue;
      for (const char16_t* state : {u"_N", u"_M", u"_P"}) {
        EXPECT_EQ(tabPicture(t, state)->GetLeft(), c.lefts[t]) << c.type;
        EXPECT_EQ(tabPicture(t, state)->GetWidth(), c.width) << c.type;
        EXPECT_EQ(tabPicture(t, state)->Picture->Bitmap->GetWidth(), c.width) << c.type;
        // The skin's art for the width, not the designed art scaled: the edges, clear of the
        // caption, are the art's own pixels.
        const std::string art = c.width == 85 ? "Image_SelectCHListView" + std::to_string(t + 1) + "_" + char(state[1])
                                              : "Image_SelectCHListView_" + std::to_string(c.width) + "_" + char(state[1]);
        TBitmap expected;
        // At width 85 each tab has its own art, such as Image_SelectCHListView2_M; the other
        // widths share one picture per state, such as Image_SelectCHListView_63_M.
        expected.LoadFromFile(forms::FormBuilder::picturePath("TForm11", art.c_str()));
        ASSERT_EQ(expected.GetHeight(), 21) << art;
        const QImage shown = tabPicture(t, state)->Picture->Bitmap->image();
        for (int x : {0, 1, 2, c.width - 3, c.width - 2, c.width - 1})
          for (int y = 0; y < 21; ++y)
            ASSERT_EQ(shown.pixel(x, y), expected.image().pixel(x, y)) << art << " at " << x << "," << y;
      }
    }
    // A second set-up, also after the list is emptied, changes nothing.
    quillon.setResult("QLN_CheckDigitalTVNetworkType", 9);
    Form11->ClearChannelList();
    Form11->SetupChannelListTabs();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(ChannelTabs[t].Kind, c.kinds[t]) << c.type;
  }
  EXPECT_EQ(Form11->GetTabChannelCount(2), 0);
}

TEST_F(ChannelList, ThePressedTabsCaptionSitsThreePixelsHigher) {
  // Plain art, so the caption is all that differs from it.
  for (const char16_t* state : {u"_N", u"_P"}) {
    TBitmap* art = tabPicture(0, state)->Picture->Bitmap;
    // 127 is the tab width of type 9, set up below. The grey goes in first because the set-up
    // draws the caption on top of it.
    art->SetSize(127, 21);
    art->image().fill(0xFF808080);
  }
  setUpTabs(9);
  const auto firstInkedLine = [](TImage* picture) {
    const QImage image = picture->Picture->Bitmap->image();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if ((image.pixel(x, y) & 0xFFFFFF) != 0x808080) return y;
    return -1;
  };
  const int pressed = firstInkedLine(tabPicture(0, u"_P"));
  ASSERT_GE(pressed, 0);
  EXPECT_EQ(firstInkedLine(tabPicture(0, u"_N")) - pressed, 3);
}

TEST_F(ChannelList, ClearingEmptiesEveryTabAndKeepsTheKinds) {
  setUpTabs(14);
  current(0);
  listChannel(1, 0x0101, 0, "One");
  listChannel(2, 101, 3, "Bs");
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  Form11->SelectChannelRow(0);
  // Proves the bar was up before the clearing, so that finding it hidden afterwards means
  // something. The bar needs the displayed and the selected kind to agree, hence the assignment of
  // both above.
  ASSERT_TRUE(Form11->Image_CHListView_Select->GetVisible());
  Form11->ClearChannelList();
  for (const ChannelTabRecord& tab : ChannelTabs) {
    EXPECT_EQ(tab.RowCount, 0);
    EXPECT_EQ(tab.ChannelCount, 0);
    EXPECT_EQ(tab.SelectedRow, kNoRow);
    EXPECT_EQ(tab.ListHeight, 0u);
  }
  // Type 14 puts kind 3 in tab 2. The kinds have to outlive the clearing because a second set-up
  // in the same run would not assign them again.
  EXPECT_EQ(ChannelTabs[2].Kind, 3u);
  EXPECT_EQ(inked(text(0), 0, 0, 38), 0);
  EXPECT_FALSE(Form11->Image_CHListView_Select->GetVisible());
  EXPECT_EQ(Form11->GetCurrentChannelTabKind(), kChannelKindNone);
  EXPECT_EQ(Form11->GetChannelTabKind(0), kChannelKindNone);
  EXPECT_EQ(Form11->GetChannelRowIndex(0), kNoRow);
}

TEST_F(ChannelList, RowsShowTheChannelTextsTheCoreBuilds) {
  setUpTabs(14);
  listChannel(1, 0x0401, 0, "Alpha");
  listChannel(2, 101, 3, "Beta");
  // The last argument says whether the channel has video; false gives the radio icon. Channel 2
  // went to tab 2, so this one becomes row 1 of tab 0.
  listChannel(3, 0x0102, 0, "", false);
  EXPECT_EQ(ChannelTabs[0].RowCount, 2);
  // Two rows of 39 less 6 make 72: the height leaves out the last six lines of the final row.
  EXPECT_EQ(ChannelTabs[0].ListHeight, 2u * 39 - 6);
  // The tab stores the logical channel number 2, not the row and not a zero-based position in the
  // program list.
  EXPECT_EQ(ChannelTabs[2].Channels[0], 2);
  // The texts, as the selection redraws them from the program list.
  const auto shownText = [this](int tab, WORD row) {
    DisplayedChannelTabKind = SelectedChannelTabKind = ChannelTabs[tab].Kind;
    Form11->SelectChannelListTab(static_cast<WORD>(tab));
    Form11->SelectChannelRow(row);
    return inked(text(tab), row, 0, 20, 0xFFFFFF);
  };
  EXPECT_GT(shownText(0, 0), 0) << "the selected row's text is white";
  EXPECT_GT(inked(text(0), 1, 0, 20, 0x000000), 0) << "the others black";
  EXPECT_GT(shownText(2, 0), 0);
  // The icons: the TV icon for a channel with video, the radio icon without.
  const QImage rows = text(0)->Picture->Bitmap->image();
  const QImage tv = Form11->Skin->image(u"Image_ProgramList_TV")->Picture->Bitmap->image();
  const QImage radio = Form11->Skin->image(u"Image_ProgramList_Radio")->Picture->Bitmap->image();
  // QImage treats images of different formats as unequal even when their pixels match, so the icon
  // is converted to the row picture's format first.
  EXPECT_EQ(rows.copy(5, 8, 22, 20), tv.convertToFormat(rows.format()));
  EXPECT_EQ(rows.copy(5, 39 + 8, 22, 20), radio.convertToFormat(rows.format()));
}

TEST_F(ChannelList, TheRowTextFollowsTheLocationAndTheNetwork) {
  // The texts the core hands over, checked where the row writer takes them: the widths of the
  // drawn texts compared with reference rows drawn from known texts.
  setUpTabs(13);
  // Gives the rightmost drawn x of a row in tab 0, starting past the icon. Each listed channel is
  // followed by a reference row written with the expected text, so equal right edges mean the core
  // built a text of that width: rows 0 and 1, 2 and 3, 4 and 5.
  const auto width = [this](WORD row) {
    const QImage image = text(0)->Picture->Bitmap->image();
    int right = 0;
    for (int y = row * 39 + 4; y < row * 39 + 20; ++y)
      for (int x = 45; x < image.width(); ++x)
        if ((image.pixel(x, y) & 0xFFFFFF) != 0xFEFEFE) right = std::max(right, x);
    return right;
  };
  core.setIsdbtLocation(2);
  listChannel(1, 0x0401, 0, "Alpha");
  Form11->AppendChannelRow(1, u"CH 4.1 Alpha", 0, viewer::LanguageFontName);
  EXPECT_EQ(width(0), width(1)) << "0x0401 reads CH 4.1";
  core.setIsdbtLocation(0);
  listChannel(2, 0x0401, 0, "Alpha");
  Form11->AppendChannelRow(1, u"Alpha", 0, viewer::LanguageFontName);
  EXPECT_EQ(width(2), width(3)) << "location 0: the name alone";
  listChannel(3, 0x0401, 0, "");
  Form11->AppendChannelRow(1, u"L314", 0, viewer::LanguageFontName);
  EXPECT_EQ(width(4), width(5)) << "an empty name: line 314";
  // One-segment rows carry the suffix once.
  listChannel(4, 0x0401, 1, "Alpha");
  // The one-segment channel went to tab 1, but its reference goes to tab 0 as kind 0 with the
  // suffix written out; it is row 6 there. The location is 0 by now, so neither text has a channel
  // number.
  Form11->AppendChannelRow(1, u"Alpha(1L753)", 0, viewer::LanguageFontName);
  EXPECT_EQ(ChannelTabs[1].RowCount, 1);
  const QImage image = text(1)->Picture->Bitmap->image();
  int right = 0;
  for (int y = 4; y < 20; ++y)
    for (int x = 45; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != 0xFEFEFE) right = std::max(right, x);
  EXPECT_EQ(right, width(6));
}

TEST_F(ChannelList, DigitsAreBlankOnJapansTerrestrialNetworksOnly) {
  setUpTabs(13);
  core.setIsdbtLocation(1);
  const auto band = [this](int row) { return text(0)->Picture->Bitmap->image().copy(30, row * 39, 206, 38); };
  // Broadcast names in 8-unit code, the alphanumeric set invoked: "A1B" and "A2B".
  const std::string first = "\x0e" "A1B", second = "\x0e" "A2B";
  listChannel(1, 0x0101, 0, first);
  listChannel(2, 0x0101, 0, second);
  // Two empty rows would also compare equal, so the first must have ink before the match below
  // counts.
  ASSERT_GT(inked(text(0), 0, 4, 19), 0);
  EXPECT_EQ(band(0), band(1)) << "type 13: both read A B";
  // The tabs are left as they are; the type is asked again when a channel is listed. Rows 0 and 2
  // hold the same name under the two types, so their difference comes from the blanked digit.
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 9);
  listChannel(3, 0x0101, 0, first);
  listChannel(4, 0x0101, 0, second);
  EXPECT_NE(band(2), band(3)) << "type 9: the digits stay";
  EXPECT_NE(band(0), band(2));
}

TEST_F(ChannelList, ATabHoldsAtMost255RowsAndKindFiveHasTheSingleList) {
  setUpTabs(13);
  // The result is 1 for a row added and 0 for a row refused. The 256th row is refused without
  // changing the count, and so is a kind that type 13 gives no tab.
  for (int r = 0; r < 255; ++r) ASSERT_EQ(Form11->AppendChannelRow(1, u"x", 0, viewer::LanguageFontName), 1) << r;
  EXPECT_EQ(Form11->AppendChannelRow(1, u"x", 0, viewer::LanguageFontName), 0);
  EXPECT_EQ(ChannelTabs[0].RowCount, 255);
  EXPECT_EQ(Form11->AppendChannelRow(1, u"x", 2, viewer::LanguageFontName), 0) << "no tab of kind 2";
  EXPECT_EQ(Form11->AppendChannelRow(1, u"x", 5, viewer::LanguageFontName), 0) << "no tab for kind 5";
  EXPECT_EQ(Form11->AppendChannelRow(1, u"x", 7, viewer::LanguageFontName), 0);

  forms::tabs::ResetAll();
  // The reset lets the set-up choose tabs again, and the clearing removes the 255 rows, so the
  // single row added next gives a count of 1.
  Form11->ClearChannelList();
  setUpTabs(18);
  EXPECT_EQ(Form11->AppendChannelRow(1, u"Other", 5, viewer::LanguageFontName), 1);
  EXPECT_EQ(ChannelTabs[0].RowCount, 1);
  EXPECT_GT(inked(text(0), 0, 0, 20), 0);
  EXPECT_TRUE(text(0)->GetVisible());

  // The core files a DVB channel in that list too, its number and its row, and the full-screen
  // overlay lists it in its tab 1 as well.
  Form11->ClearChannelList();
  viewer::ClearProgramListViewer();
  listChannel(1, 0x0401, 5, "DVB One");
  listChannel(2, 0x0402, 5, "DVB Two");
  EXPECT_EQ(ChannelTabs[0].ChannelCount, 2);
  EXPECT_EQ(ChannelTabs[0].Channels[1], 2);
  EXPECT_EQ(ChannelTabs[0].RowCount, 2);
  EXPECT_EQ(ChannelTabs[0].OverlayRowCount, 2);
  EXPECT_EQ(Form11->GetChannelRowIndex(2), 1);
  EXPECT_GT(inked(text(0), 1, 0, 20), 0);
}

TEST_F(ChannelList, TheSelectionBarFollowsTheRowAndScrollsIntoView) {
  setUpTabs(13);
  for (WORD c = 1; c <= 20; ++c) listChannel(c, static_cast<WORD>(0x0100 + c), 0, "Ch" + std::to_string(c));
  listChannel(21, 0x0201, 1, "One");
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  Form11->SelectChannelListTab(0);
  EXPECT_TRUE(Form11->Skin->image(u"Image_CHListView_Scroll_Down")->GetVisible());
  TImage* bar = Form11->Image_CHListView_Select;
  Form11->SelectChannelRow(0);
  // Row 0 is the exception: its bar sits at 2, while row 1 has its bar at the row's own top, 39.
  EXPECT_EQ(bar->GetTop(), 2);
  Form11->SelectChannelRow(1);
  EXPECT_EQ(bar->GetTop(), 39);
  EXPECT_EQ(ChannelTabs[0].SelectedRow, 1);
  EXPECT_EQ(LastSelectedChannelRow, 1u);
  // Row 10 lies below the panel: the list moves up until the bar's bottom is at 191.
  Form11->SelectChannelRow(10);
  EXPECT_EQ(bar->GetTop() + 34, 191);
  // Row 10 starts at 390 in the list and its bar is 34 high, so the list moves to 191 - 34 - 390 =
  // -233, which puts the bar at 157. Scrolling back up to row 2 needs just the row's top: 2 * 39 =
  // 78, so -78.
  EXPECT_EQ(text(0)->GetTop(), 191 - 34 - 390);
  EXPECT_EQ(Form11->Skin->image(u"Image_CHListView_Main")->GetTop(), text(0)->GetTop());
  EXPECT_GT(Form11->Skin->image(u"Image_CHListView_Scroll_Pad")->GetTop(), 169);
  // Row 2 lies above it: the list moves down until the bar's top is at 0.
  Form11->SelectChannelRow(2);
  EXPECT_EQ(bar->GetTop(), 0);
  EXPECT_EQ(text(0)->GetTop(), -78);
  // Only one row is white: the old one was redrawn black.
  EXPECT_EQ(inked(text(0), 10, 0, 20, 0xFFFFFF), 0);
  EXPECT_GT(inked(text(0), 2, 0, 20, 0xFFFFFF), 0);

  // The tab of another kind hides the bar; its own tab shows it again where it was.
  DisplayedChannelTabKind = 1;
  Form11->ChannelTabMouseDown(1, mbLeft);
  EXPECT_FALSE(bar->GetVisible());
  EXPECT_TRUE(tabPicture(1, u"_P")->GetVisible());
  EXPECT_FALSE(Form11->Skin->image(u"Image_CHListView_Scroll_Down")->GetVisible()) << "one row fits";
  EXPECT_EQ(text(1)->GetTop(), 0) << "each tab keeps its own place";
  Form11->ChannelTabMouseDown(0, mbLeft);
  EXPECT_TRUE(bar->GetVisible());
  EXPECT_EQ(Form11->Skin->image(u"Image_CHListView_Main")->GetTop(), -78);
  // A right press changes no tab.
  Form11->ChannelTabMouseDown(1, mbRight);
  EXPECT_EQ(DisplayedChannelTabKind, 0u);
}

TEST_F(ChannelList, ThePresentEventLineComesAndGoesWithTheEPGList) {
  setUpTabs(13);
  listChannel(1, 0x0101, 0, "Alpha");
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  Form11->SelectChannelRow(0);
  auto* info = Form11->Skin->get<TTntLabel>(u"Label_Panel1_CH_Info");
  EXPECT_EQ(Form11->ShowPresentEventOnChannelRow(u"News", viewer::LanguageFontName), 1);
  EXPECT_GT(inked(text(0), 0, 22, 34, 0xFFFFFF), 0);
  EXPECT_EQ(info->Caption, u"L314") << "no EPG events";
  const int channelText = inked(text(0), 0, 4, 18);
  viewer::ClearEPGListViewer();
  EXPECT_EQ(inked(text(0), 0, 22, 34), 0) << "the event line is gone";
  EXPECT_EQ(inked(text(0), 0, 4, 18), channelText) << "the channel text stays";
  EXPECT_EQ(info->Caption, u"");
  // Without a selection the label still says there is no event text.
  Form11->ClearChannelSelection();
  // The call still returns 1 with no row selected; that result does not mean a line was drawn.
  EXPECT_EQ(Form11->ShowPresentEventOnChannelRow(u"News", viewer::LanguageFontName), 1);
  EXPECT_EQ(inked(text(0), 0, 22, 34), 0);
}

TEST_F(ChannelList, DrawChannelRowTextRedrawsTheWholeTextHeight) {
  setUpTabs(13);
  listChannel(1, 0x0101, 0, "Alpha");
  listChannel(2, 0x0102, 0, "Beta");
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  Form11->SelectChannelRow(1);
  Form11->DrawChannelRowText(1, u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", viewer::LanguageFontName);
  Form11->DrawChannelRowText(1, u"i", viewer::LanguageFontName);
  // The narrow text leaves few pixels of its own, so a count of 60 or more would mean the wide
  // text was not erased first.
  EXPECT_LT(inked(text(0), 1, 4, 19), 60) << "nothing of the long text is left";
  EXPECT_GT(inked(text(0), 1, 4, 19, 0xFFFFFF), 0) << "the selected row is white again";
  EXPECT_EQ(inked(text(0), 1, 4, 19, 0x000000), 0);
  // A channel in no tab, and index 0xFFFF, draw nothing.
  const int before = inked(text(0), 0, 0, 38);
  Form11->DrawChannelRowText(40, u"Zzz", viewer::LanguageFontName);
  Form11->DrawChannelRowText(0xFFFF, u"Zzz", viewer::LanguageFontName);
  EXPECT_EQ(inked(text(0), 0, 0, 38), before);
}

TEST_F(ChannelList, ClicksSelectAndTune) {
  setUpTabs(13);
  for (WORD c = 1; c <= 3; ++c) listChannel(c, static_cast<WORD>(0x0100 + c), 0, "Ch" + std::to_string(c));
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  Form11->SelectChannelListTab(0);
  current(1);
  core.setSource(viewer::kSourceLive);
  Form11->SelectChannelRow(0);
  core.clearLog();

  click(0, 3 * 39 + 5);
  // In C++ -5 / 39 is 0, so a row found by division alone would take this click for row 0;
  // positions above the list need their own check. The click before it, at 122, works out to row 3
  // of a list whose last row is 2.
  click(0, -5);
  Form11->Image_CHListView_Main_Text4MouseDown(text(0), mbRight, TShiftState(), 100, 45);
  EXPECT_TRUE(core.log.empty()) << "below the last row, above the first, the right button: nothing";
  EXPECT_EQ(ChannelTabs[0].SelectedRow, 0);

  // The tuned row during live TV only selects.
  ChannelTabs[0].SelectedRow = kNoRow;
  click(0, 10);
  EXPECT_TRUE(tunes().empty());
  EXPECT_EQ(ChannelTabs[0].SelectedRow, 0);

  // Another row while recording: no changes nothing, yes tunes with the check.
  core.setRecording(true);
  answer(false);
  click(0, 39 + 5);
  EXPECT_TRUE(tunes().empty());
  // The refused click leaves the selection on the old row, so the list goes on marking the channel
  // being recorded.
  EXPECT_EQ(ChannelTabs[0].SelectedRow, 0);
  answer(true);
  click(0, 2 * 39 + 5);
  EXPECT_EQ(tunes(), (std::vector<std::string>{"SetChannelWithCheck 3"}));
  EXPECT_EQ(ChannelTabs[0].SelectedRow, 2);
  EXPECT_EQ(SelectedChannelTabKind, 0u);
  core.setRecording(false);

  // The overlay's 27-pixel rows come here too.
  core.clearLog();
  TImage overlayRows(nullptr);
  // A sender that is not one of the tab pictures is measured in rows of 27: y 30 is row 1, channel
  // 2. Measured in rows of 39 it would be row 0 and tune channel 1.
  Form11->Image_CHListView_Main_Text4MouseDown(&overlayRows, mbLeft, TShiftState(), 10, 27 + 3);
  EXPECT_EQ(tunes(), (std::vector<std::string>{"SetChannelWithCheck 2"}));
}

TEST_F(ChannelList, TheKeysMoveTheSelectionAndEnterTunesItsChannel) {
  setUpTabs(13);
  for (WORD c = 1; c <= 20; ++c) listChannel(c, static_cast<WORD>(0x0100 + c), 0, "Ch" + std::to_string(c));
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  Form11->Show();
  Form11->SwitchToPage(0);
  Form11->SelectChannelListTab(0);
  current(1);
  core.setSource(viewer::kSourceLive);
  core.clearLog();
  expectListKeysMoveTheSelection(MenuList::Channels, 20, [] { return ChannelTabs[0].SelectedRow; });
  EXPECT_TRUE(tunes().empty()) << "moving the selection tunes nothing";
  vcl::Input keys(Form11);
  // Five steps down end at row 5, so the shared key check above must leave the selection on row 0.
  // Row 5 holds logical channel 6.
  for (int i = 0; i < 5; ++i) keys.key(Qt::Key_Down);
  keys.key(Qt::Key_Return);
  EXPECT_EQ(tunes(), (std::vector<std::string>{"SetChannelWithCheck 6"})) << "Enter tunes as the row's click";
  EXPECT_EQ(ChannelTabs[0].SelectedRow, 5);
  // The scan page's fields keep their keys.
  Form11->Image_Info_Main_ScanButton_MClick(nullptr);
  // Home would move the selection to row 0 if the list still took the keys, so row 5 staying
  // selected shows that it does not.
  keys.key(Qt::Key_Home);
  EXPECT_EQ(ChannelTabs[0].SelectedRow, 5);
}

TEST_F(ChannelList, ClickingTheTunedRowDuringFilePlaybackRebuildsLive) {
  setUpTabs(13);
  listChannel(1, 0x0101, 0, "Alpha");
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  current(1);
  core.setSource(viewer::kSourceFile);
  // Both logs are emptied just before the click, so the graph call and the "Play" found below come
  // from the click and not from the set-up. During live television the same click would only
  // select the row.
  quillon.calls.clear();
  core.clearLog();
  click(0, 10);
  EXPECT_TRUE(tunes().empty()) << "no recording check";
  bool built = false;
  for (const auto& call : quillon.calls) built = built || call.name == "QLN_AutoConstructFrontFilterGraphForDigitalTV";
  EXPECT_TRUE(built);
  EXPECT_NE(std::find(core.log.begin(), core.log.end(), "Play"), core.log.end()) << "the rebuilt graph plays";
}

TEST_F(ChannelList, TheChannelListMatchesItsGolden) {
  setUpTabs(13);
  core.setIsdbtLocation(2);
  const char* names[] = {"Alpha TV", "Beta News", "Gamma Sports Channel Extra Long Name", "Delta", "Epsilon"};
  // Channel 4 is listed without video to bring the radio icon into the picture, and the third name
  // is long to show how a row deals with a wide text.
  for (WORD c = 1; c <= 5; ++c) listChannel(c, static_cast<WORD>(0x0100 + c + 1), 0, names[c - 1], c != 4);
  listChannel(6, 0x0201, 1, "Mobile");
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  Form11->ChannelTabMouseDown(0, mbLeft);
  Form11->SelectChannelRow(1);
  Form11->ShowPresentEventOnChannelRow(u"Evening News", viewer::LanguageFontName);
  Form11->Show();
  time.pump();
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form11->GetHandle()));
  // The information label reads light on the page's dark art.
  TControl* info = Form11->Skin->get<TControl>(u"Label_Panel1_CH_Info");
  // The label's position is relative to its page, so the page's offset of 6, 48 is added to find
  // it in the window's picture. A QRect built from a size has its bottom and right on the last
  // pixel inside, hence the <= in the loops.
  const QRect label(QPoint(6 + info->GetLeft(), 48 + info->GetTop()), QSize(info->GetWidth(), info->GetHeight()));
  int light = 0;
  for (int y = label.top(); y <= label.bottom(); ++y)
    for (int x = label.left(); x <= label.right(); ++x) light += qGray(shot.pixel(x, y)) > 160;
  EXPECT_GT(light, 10) << "the label's text is dark on dark";
  uikit::CompareOptions options;
  options.masks = {QRect(6, 2, 251, 23), QRect(0, 413, 280, 26)};
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("channel_list.png"), options));
}

}  // namespace
}  // namespace viewerforms
