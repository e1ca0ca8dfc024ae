// What a user does with the keyboard and the mouse beyond the skinned buttons: a press on a window's
// drag surface that ends in the window system's move, Escape out of the video modes, the wheel on
// the lists, the guide and the volume, Ctrl+A in text fields, the hints of picture buttons, shown
// over any of the viewer's windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>

#include "platform/ui/monitor.h"
#include "platform/ui/screen_surface.h"
#include "platform/win32/wstring.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit14.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/tabs/ChannelTabs.h"

namespace viewerforms {
namespace {

class Input : public WindowsTest {};

// A press on the menu window's background starts the window's move, whose release the window
// never sees (the window system or the move takes it): the bar's buttons still hover and click.
TEST_F(Input, BottomBarButtonsWorkAfterAPressOnTheBarsEmptySpace) {
  Form11->Show();
  Form11->SwitchToPage(0);
  time.pump();
  vcl::Input in(Form11);
  TImage* scanN = Form11->Skin->image(u"Image_Info_Main_ScanButton_N");
  ASSERT_TRUE(scanN->Showing());
  const int y = scanN->GetTop() + 10;
  in.move(20, y);
  in.click(20, y);  // the bar's empty left part
  const int x = scanN->GetLeft() + 10;
  in.move(x, y);
  EXPECT_TRUE(Form11->Skin->image(u"Image_Info_Main_ScanButton_M")->GetVisible()) << "hovers";
  in.click(x, y);
  EXPECT_TRUE(Form11->Panel_Page1_CHList_SubScanPanel->GetVisible()) << "clicks";
}

TEST_F(Input, EscapeLeavesFullScreen) {
  core.setSource(viewer::kSourceLive);
  Form1->Panel_Video_Main_PanelDblClick(nullptr);
  time.pump();
  ASSERT_EQ(FullScreenMode, 1u);
  vcl::Input(Form2).key(Qt::Key_Escape);
  time.pump();
  EXPECT_EQ(FullScreenMode, 0u);
  EXPECT_EQ(MainWindowMode, 1u);
  EXPECT_TRUE(Form1->GetVisible());
  EXPECT_FALSE(Form2->GetVisible());
  vcl::Input(Form1).key(Qt::Key_Escape);
  EXPECT_EQ(MainWindowMode, 1u) << "the main window stays";
}

TEST_F(Input, EscapeLeavesWindowedVideoFromTheWindowAndItsPanels) {
  core.setSource(viewer::kSourceFile);
  for (int window = 0; window < 3; ++window) {
    SCOPED_TRACE(window);
    Form1->EnterWindowedVideoMode();
    time.pump();
    ASSERT_EQ(WindowedVideoMode, 1u);
    vcl::Input(Form12).move(100, 80);  // the panels come
    TForm* windows[] = {Form12, Form13, Form14};
    vcl::Input(windows[window]).key(Qt::Key_Escape);
    time.pump();
    EXPECT_EQ(WindowedVideoMode, 0u);
    EXPECT_EQ(MainWindowMode, 1u);
    EXPECT_TRUE(Form1->GetVisible());
    EXPECT_FALSE(Form12->GetVisible());
  }
}

TEST_F(Input, TheWheelScrollsTheMenuWindowsListsAndTheFullScreenChannelList) {
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 13);
  Form11->SetupChannelListTabs();
  for (WORD c = 1; c <= 20; ++c) listChannel(c, static_cast<WORD>(0x0100 + c), 0, "Ch" + std::to_string(c));
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  Form11->SelectChannelListTab(0);
  Form11->Show();
  Form11->SwitchToPage(0);
  time.pump();
  TImage* rows = Form11->ChannelTabText(0);
  ASSERT_EQ(rows->GetTop(), 0);
  vcl::Input menu(Form11);
  const TPoint at{6 + 9 + 100, 48 + 150 + 50};  // inside the list's panel
  menu.wheel(at.X, at.Y, -120);
  EXPECT_EQ(rows->GetTop(), -30) << "a notch down: three steps";
  menu.wheel(at.X, at.Y, -30);
  EXPECT_EQ(rows->GetTop(), -40) << "a touchpad's smaller turn: one step";
  menu.wheel(at.X, at.Y, 240);
  EXPECT_EQ(rows->GetTop(), 0) << "up to the top, no further";
  menu.wheel(5, 5, -120);
  EXPECT_EQ(rows->GetTop(), 0) << "the wheel outside the list leaves it";

  // The full-screen channel list.
  core.setSource(viewer::kSourceLive);
  viewer::ChannelRowCount = 20;
  Form2->SetBounds(0, 0, 1920, 1080);
  Form2->Show();
  Form2->Panel_FullScreenChList->Visible = true;
  Form2->MirrorMenuChannelList();
  time.pump();
  TImage* overlayRows = Form2->ChannelTabText(0);
  const int top = overlayRows->GetTop();
  TPanel* overlay = Form2->Panel_FullScreenChList;
  vcl::Input(Form2).wheel(overlay->GetLeft() + 100, overlay->GetTop() + 150, -120);
  EXPECT_LT(overlayRows->GetTop(), top);
  viewer::ChannelRowCount = 0;
}

TEST_F(Input, TheWheelOverTheVolumeRowMovesThePad) {
  showLiveSet();
  Form1->PlaceVolumePad(0);
  TImage* pad = Form1->Skin->image(u"Image_VolumeBar_Pad_P");
  const int bar = Form1->Image_Live_VolumeBar->GetLeft();
  ASSERT_EQ(pad->GetLeft(), bar);
  TPanel* live = component<TPanel>(u"Panel_Live");
  vcl::Input in(Form1);
  const int x = live->GetLeft() + 260, y = live->GetTop() + 75;
  quillon.calls.clear();
  in.wheel(x, y, 120);
  EXPECT_EQ(pad->GetLeft(), bar + 7) << "a notch up: a tenth of the way";
  EXPECT_EQ(quillon.detailsOf("QLN_MiscellaneousSetting").size(), 1u) << "the volume applied";
  in.wheel(x, y, -360);
  EXPECT_EQ(pad->GetLeft(), bar) << "down to silence, no further";
  in.wheel(live->GetLeft() + 30, y, 120);
  EXPECT_EQ(pad->GetLeft(), bar) << "the wheel away from the volume row leaves it";
}

// The channel keys of the main window, as a television program's: Page Up and + do what its
// channel up button does, Page Down and - what channel down does; with a recording playing (no
// channel buttons on the bar) they do nothing.
TEST_F(Input, PageUpDownPlusAndMinusOnTheMainWindowChangeTheChannelAsItsButtonsDo) {
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 13);
  Form11->SetupChannelListTabs();
  for (WORD c = 1; c <= 3; ++c) listChannel(c, static_cast<WORD>(0x0100 + c), 0, "Ch" + std::to_string(c));
  core.setSource(viewer::kSourceLive);
  core.setGraphBuilt(true);
  viewer::SystemInitialised = 1;
  showLiveSet();
  time.pump();
  // The second of three channels watched.
  const auto watchSecond = [this] {
    DisplayedChannelTabKind = SelectedChannelTabKind = 0;
    Form11->SelectChannelListTab(0);
    Form11->SelectChannelRow(1);
    viewer::dataStore().programListHead.CurrentChannel = 2;
    core.clearLog();
  };
  const auto tunes = [this] {
    std::vector<std::string> t;
    for (const std::string& op : core.log)
      if (op.starts_with("SetChannel")) t.push_back(op);
    return t;
  };
  vcl::Input in(Form1);
  const struct Case {
    int key;
    bool up;
  } cases[] = {{Qt::Key_PageUp, true}, {Qt::Key_Plus, true}, {Qt::Key_PageDown, false}, {Qt::Key_Minus, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    watchSecond();
    c.up ? Form1->Image_Live_ChUp_MClick(nullptr) : Form1->Image_Live_ChDown_MClick(nullptr);
    const std::vector<std::string> button = tunes();
    ASSERT_EQ(button.size(), 1u);
    watchSecond();
    in.key(c.key);
    EXPECT_EQ(tunes(), button);
  }
  watchSecond();
  in.key(Qt::Key_A);
  EXPECT_TRUE(tunes().empty()) << "another key";
  core.setSource(viewer::kSourceFile);
  component<TPanel>(u"Panel_Live")->Visible = false;
  component<TPanel>(u"Panel_PlayFile")->Visible = true;
  for (const Case& c : cases) {
    watchSecond();
    in.key(c.key);
    EXPECT_TRUE(tunes().empty()) << "a recording playing: " << c.key;
  }
  viewer::SystemInitialised = 0;
}

TEST_F(Input, CtrlASelectsAllInAFieldThatTakesDigitsOnly) {
  Form11->Show();
  Form11->Image_Info_Main_ScanButton_MClick(nullptr);
  time.pump();
  auto* field = Form11->Skin->get<TEdit>(u"Edit_MenulScan_SlectFrequencyOrChannel");
  field->Text = u"27";
  auto* edit = static_cast<QLineEdit*>(field->widget());
  edit->setFocus();
  edit->deselect();
  vcl::Input(Form11).key(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(edit->selectedText(), QString("27"));
  EXPECT_EQ(field->Text, u"27");
}

// Every picture button shows a hint: its mouse-over picture carries the words (the language's line).
TEST_F(Input, EveryPictureButtonHasAHint) {
  setLanguageLines(2000, [](int n) { return win32::fromUtf8("L" + std::to_string(n)); });
  remakeWindows();
  struct Window {
    const char* name;
    forms::FormBuilder* skin;
  } windows[] = {{"main", Form1->Skin}, {"full screen", Form2->Skin}, {"menu", Form11->Skin},
                 {"mini panel", Form13->Skin}, {"minimum panel", Form14->Skin}};
  for (const Window& w : windows)
    for (const forms::ComponentRow* row : w.skin->rows()) {
      const std::u16string name = row->name;
      if (row->cls != forms::Class::Image || !(name.ends_with(u"_M") || name.ends_with(u"_PM"))) continue;
      // Not icon-only: sliders, captioned buttons and tabs, picture sources, buttons that never show.
      bool skipped = false;
      for (const char16_t* part : {u"Pad_M", u"TimeBar", u"Pointer", u"Image_Button_", u"SelectCHListView", u"Scan_Button",
                                   u"StartScan", u"StopScan", u"LiveChannel", u"Mosaic", u"TTX", u"_ENG_"})
        skipped = skipped || name.find(part) != std::u16string::npos;
      if (skipped) continue;
      TImage* over = w.skin->image(name);
      EXPECT_TRUE(over->ShowHint && !over->GetHint().empty()) << w.name << ": " << win32::toUtf8(name);
    }
}

// A hint shows over any of the viewer's windows while the viewer is the active program: here over
// the main window's help button while the menu window is the active window. The hint comes after
// the platform's wake-up delay, which runs on the wall clock: the wait ends as soon as it shows.
TEST_F(Input, AHintShowsOverAWindowThatIsNotTheActiveOne) {
  setLanguageLines();
  remakeWindows();
  Form1->SetBounds(100, 80, Form1->GetWidth(), Form1->GetHeight());
  Form1->Show();
  Form11->SetBounds(800, 80, Form11->GetWidth(), Form11->GetHeight());
  Form11->Show();
  time.pump();
  QWidget* menu = ui::widgetOf(Form11->GetHandle());
  menu->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(menu));
  QWidget* main = ui::widgetOf(Form1->GetHandle());
  ASSERT_FALSE(main->isActiveWindow());

  const QPoint help = main->mapToGlobal(QPoint(511, 22));
  QWidget* under = QApplication::widgetAt(help);
  ASSERT_NE(under, nullptr);
  ASSERT_EQ(under->window(), main);
  QTest::mouseMove(under, under->mapFromGlobal(help) - QPoint(1, 0));
  QTest::mouseMove(under, under->mapFromGlobal(help));
  EXPECT_TRUE(uikit::runLoopUntil([] { return QToolTip::isVisible(); }, 5))
      << "no hint over the main window while the menu window is active";
  EXPECT_EQ(QToolTip::text().toStdU16String(), u"L750");
  QToolTip::hideText();
}

}  // namespace
}  // namespace viewerforms
