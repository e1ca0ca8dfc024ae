// The menu window's frame over FakeCore: docking by the monitors' left edges, the bottom bar per
// page and the main window's bar, the shared list views (steps, pad, held arrows), the Delete
// flows, the data-broadcast page, and the screenshot of the docked window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/monitor.h"
#include "platform/ui/screen_surface.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"

namespace viewerforms {
namespace {

// Fixture for the menu window's tests: one known 1920-pixel monitor and the main window at left
// 300, which leaves room for the 280-pixel menu window beside it. Tests that need other monitors
// replace the list themselves.
class MenuWindow : public WindowsTest {
 protected:
  void SetUp() override {
    // The language lines are in place before the windows are made, which read them as they are.
    setLanguageLines();
    WindowsTest::SetUp();
    ui::setDisplays({display(0, 1920, true)});
    Form1->SetBounds(300, 80, Form1->GetWidth(), Form1->GetHeight());
    Form1->Show();
    time.pump();
  }
  // The display list is shared beyond one test, so the real screens are put back before the base
  // class takes the windows down.
  void TearDown() override {
    ui::useScreenDisplays();
    WindowsTest::TearDown();
  }
  // Monitors differ only in left edge, width and primary flag; they share the top at 0 and the
  // height of 1080. The rectangle's right is exclusive, so one at -1920 with width 1920 ends
  // exactly where the primary begins.
  static ui::Display display(int left, int width, bool primary) {
    ui::Display d;
    d.rect = {left, 0, left + width, 1080};
    d.primary = primary;
    return d;
  }
  TImage* menuImage(const char16_t* name) const { return Form11->Skin->image(name); }
  // A button is named by its stem; its _N picture stands for the whole button, so a button showing
  // only another of its pictures counts as not shown.
  bool shown(const char16_t* stem) const { return menuImage((std::u16string(stem) + u"_N").c_str())->GetVisible(); }
  TControl* mainPanel(const char16_t* name) const { return Form1->Skin->get<TControl>(name); }
};

// The menu window wants to be at main left - 280. From 300 that is 20. From 100 it would be -180,
// off a single monitor, so the menu window stops at 0 and the main window is pushed to 280. With a
// second monitor reaching to -1920 the same -180 is on screen, and the main window stays.
TEST_F(MenuWindow, ItDocksLeftOfTheMainWindowWithinTheMonitors) {
  struct Case {
    std::vector<ui::Display> monitors;
    int mainLeft;
    int menuLeft, mainAfter;
  } cases[] = {
      {{display(0, 1920, true)}, 300, 20, 300},
      {{display(0, 1920, true)}, 100, 0, 280},
      {{display(0, 1920, true), display(-1920, 1920, false)}, 100, -180, 100},
  };
  for (const Case& c : cases) {
    ui::setDisplays(c.monitors);
    // Set before Show, since showing the menu window is what docks it; the Close at the end lets
    // the next case dock afresh.
    Form1->Left = c.mainLeft;
    Form11->Show();
    EXPECT_EQ(Form11->GetLeft(), c.menuLeft) << c.mainLeft;
    EXPECT_EQ(Form1->GetLeft(), c.mainAfter) << c.mainLeft;
    EXPECT_EQ(Form11->GetTop(), Form1->GetTop());
    EXPECT_EQ(ChannelListPageVisible, 1);
    Form11->Close();
    EXPECT_EQ(ChannelListPageVisible, 0);
  }
}

TEST_F(MenuWindow, TheBottomBarFollowsThePage) {
  Form11->Show();
  EXPECT_TRUE(shown(u"Image_Info_Main_ScanButton"));
  // Tools: Select and Reset packed against the right edge.
  Form11->SwitchToPage(2);
  ASSERT_TRUE(shown(u"Image_Info_Main_SlectButton") && shown(u"Image_Info_Main_ResetButton"));
  EXPECT_FALSE(shown(u"Image_Info_Main_ScanButton"));
  TImage* reset = menuImage(u"Image_Info_Main_ResetButton_N");
  TImage* select = menuImage(u"Image_Info_Main_SlectButton_N");
  // 276 is the right edge of the packing. Select then ends exactly where Reset begins, with no gap
  // between them.
  EXPECT_EQ(reset->GetLeft() + reset->GetWidth(), 276);
  EXPECT_EQ(select->GetLeft() + select->GetWidth(), reset->GetLeft());
  // Data broadcast: Down and Up from the left.
  Form11->SwitchToPage(5);
  EXPECT_EQ(menuImage(u"Image_Info_Main_DownButton_N")->GetLeft(), 8);
  EXPECT_EQ(menuImage(u"Image_Info_Main_UpButton_N")->GetLeft(), 57);
  EXPECT_TRUE(shown(u"Image_Info_Main_BackButton") && shown(u"Image_Info_Main_SlectButton"));

  // Schedules: no Increase without the device; no Delete or Edit on the entry being recorded.
  quillon.setResult("QLN_CheckMediaDeviceDedicatedExist", 0);
  viewer::SCHEDULE_LIST_INFO entry;
  viewer::InitialScheduleListInfo(&entry);
  viewer::AddScheduleListItem(&entry);
  viewer::AddScheduleListItem(&entry);
  // Entry 0 becomes the one being recorded and entry 1 stays idle, so moving the selection between
  // them is what switches Delete and Edit.
  viewer::MarkScheduleActive(0);
  menuImage(u"Image_SchRecListView_Select")->Visible = true;
  ScheduleListState.SelectedRow = 0;
  Form11->SwitchToPage(3);
  EXPECT_FALSE(shown(u"Image_Info_Main_IncreaseButton"));
  EXPECT_FALSE(shown(u"Image_Info_Main_DeleteButton"));
  EXPECT_FALSE(shown(u"Image_Info_Main_EditButton"));
  ScheduleListState.SelectedRow = 1;
  // The row was changed behind the window's back, so the bar has to be worked out again without a
  // page switch.
  Form11->UpdateInfoMainButtons();
  EXPECT_TRUE(shown(u"Image_Info_Main_DeleteButton") && shown(u"Image_Info_Main_EditButton"));

  // Recorded files: with live television a selected recording leaves the live bar; without, it
  // brings the play-file bar.
  core.setSource(viewer::kSourceLive);
  Form11->SwitchToPage(4);
  EXPECT_TRUE(mainPanel(u"Panel_Live")->GetVisible());
  RecordFileListState.SelectedRow = 0;
  Form11->UpdateInfoMainButtons();
  EXPECT_TRUE(mainPanel(u"Panel_Live")->GetVisible());
  EXPECT_FALSE(mainPanel(u"Panel_PlayFile")->GetVisible());
  core.setSource(viewer::kSourceNone);
  Form11->UpdateInfoMainButtons();
  EXPECT_FALSE(mainPanel(u"Panel_Live")->GetVisible());
  EXPECT_TRUE(mainPanel(u"Panel_PlayFile")->GetVisible());
  EXPECT_TRUE(shown(u"Image_Info_Main_OpenFileButton"));
}

// The panel is 225 high, so a 230-pixel list overhangs by 5, less than the usual step of 10. The
// step is cut to the overhang and the pad goes to its end at 307, not to a fraction of its way; a
// step up returns both to their starts, 0 and 136.
TEST_F(MenuWindow, AListFivePixelsTallerThanItsPanelScrollsFiveAndStops) {
  forms::MenuListView& list = Form11->List(MenuList::RecordFiles);
  RecordFileListState.ListHeight = 225 + 5;
  list.StepListDown();
  EXPECT_EQ(list.top(), -5);
  EXPECT_EQ(list.pad()->GetTop(), 307);
  list.StepListDown();
  EXPECT_EQ(list.top(), -5);
  list.StepListUp();
  EXPECT_EQ(list.top(), 0);
  EXPECT_EQ(list.pad()->GetTop(), 136);
  // A list shorter than its panel does not move.
  RecordFileListState.ListHeight = 100;
  list.StepListDown();
  EXPECT_EQ(list.top(), 0);
}

TEST_F(MenuWindow, BlackeningARowTouchesOnlyItsTextPixelsInItsBand) {
  forms::MenuListView& list = Form11->List(MenuList::RecordFiles);
  list.reserveRows(4);
  TImage* text = list.texts()[0];
  // This pointer is used again after the list has grown, so growing must enlarge the same bitmap
  // and not put another in its place.
  TCanvas* canvas = text->Picture->Bitmap->Canvas;
  ASSERT_GE(text->Picture->Height(), 4 * 59);
  EXPECT_EQ(canvas->pixel(100, 100) & 0xFFFFFF, 0xFEFEFE) << "the text image starts as its key colour";
  struct Dot {
    int x, y;
    TColor after;
  } dots[] = {
      {40, 59 + 3, clBlack},   // text of row 1
      {235, 59 + 57, clBlack},  // the band's last line and column
      {10, 59 + 3, clRed},     // left of the text column
      {40, 59 + 58, clRed},    // the row's last line stays
      {40, 3, clRed},          // row 0
  };
  for (const Dot& d : dots) canvas->setPixel(d.x, d.y, clRed);
  Form11->BlackenRowText(text, 1);
  // The mask drops the colour's top byte, leaving the three colour channels to compare.
  for (const Dot& d : dots) EXPECT_EQ(canvas->pixel(d.x, d.y) & 0xFFFFFF, d.after) << d.x << "," << d.y;
  EXPECT_EQ(canvas->pixel(100, 59 + 10) & 0xFFFFFF, 0xFEFEFE);
  // Growing keeps what was drawn.
  list.reserveRows(200);
  EXPECT_EQ(text->Picture->Height(), 200 * 59);
  EXPECT_EQ(canvas->pixel(40, 59 + 3) & 0xFFFFFF, clBlack);
  // The first line of the last row, 199 * 59 = 11741, lies in the part added by growing, which
  // must be filled with the key colour too.
  EXPECT_EQ(canvas->pixel(40, 199 * 59) & 0xFFFFFF, 0xFEFEFE);
}

// The pad starts at 169 and its scale is 137 pixels for the 1000 - 191 = 809 hidden ones: 60
// pixels of drag give 809 * 60 / 137 = 354. A drag can reach 307, one pixel past the scale's end;
// in proportion that would be -814, so the list is held at -809. The arrow places the pad by the
// scale, at 169 + 137 = 306, while the list stays at its end.
TEST_F(MenuWindow, ThePadDraggedToItsEndScrollsToTheEndAndTheArrowThenPlacesIt) {
  // Tab 0 gets kind 0 and that kind is the displayed one, so this tab's height of 1000 is what the
  // list scrolls by.
  ChannelTabs[0].Kind = 0;
  ChannelTabs[0].ListHeight = 1000;
  DisplayedChannelTabKind = 0;
  forms::MenuListView& list = Form11->List(MenuList::Channels);
  list.padPress(5);
  // The pad was gripped 5 pixels from its top, so moving to 65 shifts it by 60.
  list.padMove(5 + 60);
  EXPECT_EQ(list.pad()->GetTop(), 229);
  EXPECT_EQ(list.top(), -((1000 - 191) * 60) / 137);
  list.padMove(5 + 400);
  EXPECT_EQ(list.pad()->GetTop(), 307);
  EXPECT_EQ(list.top(), 191 - 1000);
  list.padRelease();
  Form11->ArrowPress(MenuList::Channels, true, mbLeft);
  Form11->ArrowRelease(MenuList::Channels, true, mbRight);  // the channel arrows release on any button
  EXPECT_EQ(list.pad()->GetTop(), 306);
  EXPECT_EQ(list.top(), 191 - 1000);
}

// The press itself makes the first step of 10 pixels, before any time passes. The next comes at
// 333 ms exactly, not at 332, and the release ends the repetition: 1000 ms more, enough for three
// steps, change nothing.
TEST_F(MenuWindow, AHeldArrowStepsAtOnceAndEvery333VirtualMs) {
  RecordFileListState.ListHeight = 2000;
  menuImage(u"Image_RecFileListView_Scroll_Down")->Visible = true;  // as the page shows it for a long list
  Form11->Show();
  Form11->SwitchToPage(4);
  time.pump();
  forms::MenuListView& list = Form11->List(MenuList::RecordFiles);
  vcl::Input menu(Form11->Panel_Page5_RceFile);  // the arrows lie on the page's panel
  const int x = 250, y = 330;
  menu.press(x, y);
  EXPECT_EQ(list.top(), -10);
  time.advance(332);
  EXPECT_EQ(list.top(), -10);
  time.advance(1);
  EXPECT_EQ(list.top(), -20);
  time.advance(333);
  EXPECT_EQ(list.top(), -30);
  menu.release(x, y);
  time.advance(1000);
  EXPECT_EQ(list.top(), -30);
}

// The prepared item and the selected row are both 2, so the entry being deleted is the one the
// viewer was started for. Three entries are added to make index 2 exist, and two remain.
TEST_F(MenuWindow, DeletingTheEntryTheViewerWasStartedForClearsTheStartFirst) {
  Form11->Show();
  Form11->SwitchToPage(3);
  viewer::StartedByScheduleMonitor = 1;
  viewer::ApplicationPreparingScheduleRecordItem = 2;
  viewer::SCHEDULE_LIST_INFO s;
  viewer::InitialScheduleListInfo(&s);
  for (int i = 0; i < 3; ++i) viewer::AddScheduleListItem(&s);
  ScheduleListState.SelectedRow = 2;
  Form11->Image_Info_Main_DeleteButton_MMouseDown(nullptr, mbLeft, TShiftState(), 0, 0);
  EXPECT_EQ(viewer::StartedByScheduleMonitor, 0u);
  EXPECT_EQ(viewer::GetScheduleListCount(), 2u) << "the selected schedule is deleted";
  viewer::StartedByScheduleMonitor = 0;
}

// The delete handler waits inside its own call until the question is answered, so the test can act
// only from the hook that runs in each round of that wait.
TEST_F(MenuWindow, NoToTheDeleteQuestionChangesNothingAndShowsDeleteAgain) {
  Form11->Show();
  RecordFileListState.SelectedRow = 0;
  Form11->Image_RecFileListView_Select->Visible = true;
  Form11->SwitchToPage(4);
  ASSERT_TRUE(shown(u"Image_Info_Main_DeleteButton"));
  core.setSource(viewer::kSourceFile);
  bool answered = false;
  Application->onEachRound = [&] {
    // Time is virtual and stands still unless moved, so each round of the wait advances it by 10
    // ms.
    time.clock().advanceMs(10);
    // Rounds can pass before the question is on screen, and the click must come only once.
    if (answered || !Form10->GetVisible()) return;
    answered = true;
    vcl::Input box(Form10);
    box.move(423, 112);
    box.click(423, 112);  // no
  };
  core.log.clear();
  Form11->Image_Info_Main_DeleteButton_MMouseDown(nullptr, mbLeft, TShiftState(), 0, 0);
  // The hook refers to this test's local variables, so it is removed before they go out of scope.
  Application->onEachRound = nullptr;
  EXPECT_TRUE(answered);
  EXPECT_EQ(Question4Answer, 0u);
  // The streamed front() is evaluated only when the check fails, that is, when the log has an
  // entry to read.
  EXPECT_TRUE(core.log.empty()) << core.log.front();
  EXPECT_TRUE(shown(u"Image_Info_Main_DeleteButton")) << "the bar is refreshed";
}

// The first round terminates the application and nobody answers. The yes in round 200, after 2000
// virtual ms, is a way out: a wait that goes on regardless then fails the round count instead of
// hanging the test run.
TEST_F(MenuWindow, TheDeleteQuestionsWaitEndsWhenTheApplicationIsTerminated) {
  Form11->Show();
  RecordFileListState.SelectedRow = 0;
  Form11->Image_RecFileListView_Select->Visible = true;
  Form11->SwitchToPage(4);
  core.setSource(viewer::kSourceFile);
  int rounds = 0;
  Application->onEachRound = [&] {
    time.clock().advanceMs(10);
    if (++rounds == 1) Application->Terminate();
    // A wait that ignores the termination ends only when the user answers (yes).
    if (rounds == 200) {
      vcl::Input box(Form10);
      box.move(337, 112);
      box.click(337, 112);
    }
  };
  core.log.clear();
  Form11->Image_Info_Main_DeleteButton_MMouseDown(nullptr, mbLeft, TShiftState(), 0, 0);
  Application->onEachRound = nullptr;
  EXPECT_LT(rounds, 200) << "the wait went on after the termination";
  EXPECT_TRUE(core.log.empty()) << "nothing is stopped or deleted: " << core.log.front();
  // The question was not answered, so its window is closed here by hand.
  Form10->Close();
}

// The pad travels from 24 to 310, 286 pixels, for 140 pixels of overhang. At 167 it has gone 143,
// half the way, and the panel is at -70. Targets beyond either end are held at the ends: 400
// becomes 310 with -140, and -100 becomes 24 with 0.
TEST_F(MenuWindow, TheDataBroadcastPadScrollsThePanelAndTheReleaseIsForwarded) {
  Form11->EnableBMLTab();
  Form11->Show();
  Form11->SwitchToPage(5);
  time.pump();
  // Dragging the pad: half its travel is half the content's overhang.
  Form11->Image_BML_Scroll_PadMouseMove(Form11->Image_BML_Scroll_Pad, TShiftState(), 3, 3);
  ASSERT_TRUE(Form11->Image_BML_Scroll_Pad_M->GetVisible());
  struct Step {
    int to;
    int pad, top;
  } steps[] = {{167, 167, -70}, {400, 310, -140}, {-100, 24, 0}};
  for (const Step& s : steps) {
    Form11->Image_BML_Scroll_Pad_MMouseDown(nullptr, mbLeft, TShiftState(), 0, 0);
    // Mouse positions are relative to the pad, which was gripped at its own top, so the target's
    // distance from the current top is the movement.
    Form11->Image_BML_Scroll_Pad_MMouseMove(nullptr, TShiftState(), 0, s.to - Form11->Image_BML_Scroll_Pad_M->GetTop());
    Form11->Image_BML_Scroll_Pad_MMouseUp(nullptr, mbLeft, TShiftState(), 0, 0);
    EXPECT_EQ(Form11->Image_BML_Scroll_Pad_M->GetTop(), s.pad) << s.to;
    EXPECT_EQ(Form11->Panel_BML->GetTop(), s.top) << s.to;
  }
  // Releases in the content panel: the left one reaches the browser, the right one does not.
  core.setSource(viewer::kSourceLive);
  // Set together with the live source: the page counts as open, so the panel's mouse events have a
  // browser to go to.
  viewer::BMLOpened = 1;
  quillon.calls.clear();
  vcl::Input content(Form11->Panel_BML);
  content.rightPress(100, 50);
  content.rightRelease(100, 50);
  content.press(100, 50);
  content.release(100, 50);
  viewer::BMLOpened = 0;
  std::vector<std::string> downs;
  for (const auto& call : quillon.calls)
    if (call.name == "QLN_BMLMouseDown") downs.push_back(call.detail);
  EXPECT_EQ(downs, (std::vector<std::string>{"100, 50"}));
}

// The handler passes on the panel's update region, as left, top, right, bottom. A partial region
// must arrive unchanged, and a null rectangle, which invalidates the whole client area, must
// arrive as the full width and height.
TEST_F(MenuWindow, TheDataBroadcastPanelsPaintRectangleReachesTheBrowser) {
  Form11->EnableBMLTab();
  Form11->Show();
  Form11->SwitchToPage(5);
  time.pump();
  core.setSource(viewer::kSourceLive);
  viewer::BMLOpened = 1;
  const HWND panel = Form11->Panel_BML->GetHandle();
  const RECT part{10, 20, 110, 70};
  struct Case {
    const RECT* dirty;  // null: the whole panel
    std::string want;
  } cases[] = {{&part, "10, 20, 110, 70"},
               {nullptr, "0, 0, " + std::to_string(Form11->Panel_BML->GetWidth()) + ", " +
                             std::to_string(Form11->Panel_BML->GetHeight())}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Empties the update region first; otherwise an area still waiting from before would be merged
    // into this case's rectangle.
    ValidateRect(panel, nullptr);
    InvalidateRect(panel, c.dirty, FALSE);
    quillon.calls.clear();
    // Called directly with no pump in between, since ordinary painting would use up the update
    // region before the handler could read it.
    Form11->FormPaint(Form11);
    std::vector<std::string> refreshes;
    for (const auto& call : quillon.calls)
      if (call.name == "QLN_BMLRefresh") refreshes.push_back(call.detail);
    EXPECT_EQ(refreshes, (std::vector<std::string>{c.want}));
  }
  viewer::BMLOpened = 0;
}

// The page shown instead depends on the source: the channel list for live television, the recorded
// files for a file. The bottom bar must change with it, and the tab's own button is disabled so
// that the page cannot be opened from there.
TEST_F(MenuWindow, DisablingTheDataBroadcastTabLeavesItsPage) {
  struct Case {
    DWORD source;
    const char16_t* panel;
    const char16_t* button;
  } cases[] = {{viewer::kSourceLive, u"Panel_Page1_CHList", u"Image_Info_Main_ScanButton"},
               {viewer::kSourceFile, u"Panel_Page5_RceFile", u"Image_Info_Main_OpenFileButton"}};
  Form11->Show();
  for (const Case& c : cases) {
    core.setSource(c.source);
    // Enabled anew in each case, because the case before ended with the tab disabled.
    Form11->EnableBMLTab();
    Form11->SwitchToPage(5);
    ASSERT_TRUE(shown(u"Image_Info_Main_BackButton"));
    Form11->DisableBMLTab();
    EXPECT_TRUE(Form11->Skin->get<TControl>(c.panel)->GetVisible());
    EXPECT_FALSE(Form11->Panel_Page6_BML->GetVisible());
    EXPECT_EQ(BMLPageVisible, 0);
    EXPECT_TRUE(shown(c.button));
    EXPECT_FALSE(shown(u"Image_Info_Main_BackButton"));
    EXPECT_FALSE(menuImage(u"Image_BML_N")->GetEnabled());
  }
}

TEST_F(MenuWindow, TheDockedMenuWindowMatchesItsGolden) {
  Form11->Show();
  time.pump();
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form11->GetHandle()));
  uikit::CompareOptions options;
  // The two masked rectangles are left out of the comparison; a difference inside them does not
  // fail the test, so what they cover needs checks elsewhere.
  options.masks = {QRect(6, 2, 251, 23), QRect(0, 413, 280, 26)};
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("menu_window.png"), options));
}

}  // namespace
}  // namespace viewerforms
