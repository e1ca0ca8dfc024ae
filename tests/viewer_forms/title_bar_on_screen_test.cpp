// The title-bar and bar buttons of the windows on a real screen (xcb, a window manager on it) at
// each scale factor, pressed with the display's own pointer as a user presses them: the main
// window's minimise leaves it minimised until it is restored where it was, help opens the about
// window, the others go full screen, to the windowed video and close; then a table of every
// window's title and bar buttons, each doing what it does.
#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <string>

#include "platform/ui/screen_surface.h"
#include "tests/ui_kit/real_screen.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/devices.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit14.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit3.h"
#include "viewer/forms/Unit4.h"

namespace viewerforms {
namespace {

class TitleBarOnScreen : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    // At the screen's left: the test's screen at a scale of 2 is 640 pixels wide, the title
    // buttons end 616 pixels into the window.
    Form1->SetBounds(0, 40, Form1->GetWidth(), Form1->GetHeight());
    time.pump();
    // Shown there: the window system has placed it (the pointer goes where the screen shows it).
    QWidget* form = ui::widgetOf(Form1->GetHandle());
    ASSERT_TRUE(uikit::waitUntilExposed(form));
    ASSERT_TRUE(uikit::runLoopUntil([form] { return form->mapToGlobal(QPoint(0, 0)) == QPoint(0, 40); }));
  }
  // The display's pointer moved onto the control's centre (which the move may bring: a close box
  // or a strip that shows under the pointer), pressed and released there.
  static void click(TControl* c) {
    TControl* window = c;
    QPoint at(c->GetLeft() + c->GetWidth() / 2, c->GetTop() + c->GetHeight() / 2);
    for (TControl* parent = c->GetParent(); parent; parent = parent->GetParent()) {
      window = parent;
      if (dynamic_cast<TForm*>(parent)) break;
      at += QPoint(parent->GetLeft(), parent->GetTop());
    }
    QWidget* form = ui::widgetOf(static_cast<TForm*>(window)->GetHandle());
    // Clicks one after the other land a few pixels apart, as a hand's do: two at one point in quick
    // succession are a double click.
    static int side = 1;
    side = -side;
    const QPoint point = at + QPoint(side * std::min(6, c->GetWidth() / 4), 0);
    std::string error;
    ASSERT_TRUE(uikit::pointerTo(form->mapToGlobal(point) + QPoint(-2, 0), &error)) << error;
    // The press goes where the window has the pointer, not where it was before the window manager
    // was done placing it.
    ASSERT_TRUE(uikit::pointerOnto(form, point, &error)) << error;
    ASSERT_TRUE(uikit::runLoopUntil([c] { return c->Showing(); })) << "the button shows under the pointer";
    ASSERT_TRUE(uikit::pointerDown(&error)) << error;
    ASSERT_TRUE(uikit::pointerUp(&error)) << error;
  }
  // The window shown at (x, y) of the screen, where the window system has placed it.
  static void showAt(TForm* window, int x, int y) {
    window->Position = poDesigned;
    window->SetBounds(x, y, window->GetWidth(), window->GetHeight());
    window->Show();
    QWidget* widget = ui::widgetOf(window->GetHandle());
    ASSERT_TRUE(uikit::waitUntilExposed(widget));
    ASSERT_TRUE(uikit::runLoopUntil([widget, x, y] { return widget->mapToGlobal(QPoint(0, 0)) == QPoint(x, y); }));
  }
  // The window shows where it says it is, the window system done placing it.
  static bool placed(TForm* window) {
    QWidget* widget = ui::widgetOf(window->GetHandle());
    return uikit::waitUntilExposed(widget) && uikit::runLoopUntil([window, widget] {
             RECT r{};
             GetWindowRect(window->GetHandle(), &r);
             return widget->mapToGlobal(QPoint(0, 0)) == QPoint(r.left, r.top);
           });
  }
  bool tuned() const {
    return std::any_of(core.log.begin(), core.log.end(), [](const std::string& op) { return op.starts_with("SetChannel"); });
  }
  // The volume pad away from silence.
  static bool volumeUp() {
    return Form1->Skin->image(u"Image_VolumeBar_Pad_P")->GetLeft() > Form1->Image_Live_VolumeBar->GetLeft();
  }
  bool logged(const std::string& op) const { return std::find(core.log.begin(), core.log.end(), op) != core.log.end(); }
  bool quillonCalled(const std::string& name) const {
    return std::any_of(quillon.calls.begin(), quillon.calls.end(), [&](const auto& c) { return c.name == name; });
  }
  // The main window with its live bar, or its play-file bar for a recording (`file`).
  void mainWindowWithBar(bool file) {
    core.setSource(file ? viewer::kSourceFile : viewer::kSourceLive);
    core.setGraphBuilt(true);
    component<TPanel>(u"Panel_Live")->Visible = !file;
    component<TPanel>(u"Panel_PlayFile")->Visible = file;
    if (!file) showLiveSet();
    showAt(Form1, 0, 40);
  }
  // The play-file bar offering the buttons `shown` and no other.
  void playFileButtons(std::initializer_list<const char16_t*> shown) {
    for (const char16_t* name : {u"Image_PlayFile_Backward_N", u"Image_PlayFile_Forward_N", u"Image_PlayFile_Stop_N",
                                 u"Image_PlayFile_Play_N", u"Image_PlayFile_Pause_N", u"Image_PlayFile_Live_N"})
      image(name)->Visible = std::find(shown.begin(), shown.end(), std::u16string_view(name)) != shown.end();
    Form1->ArrangeControlBarButtons();
  }
  // Every window but the main one hidden, the main window's mode back.
  void hideAll() {
    for (TForm* w : {static_cast<TForm*>(Form2), static_cast<TForm*>(Form3), static_cast<TForm*>(Form4),
                     static_cast<TForm*>(Form11), static_cast<TForm*>(Form12), static_cast<TForm*>(Form13),
                     static_cast<TForm*>(Form14)})
      w->Hide();
    MainWindowMode = 1;
    FullScreenMode = WindowedVideoMode = 0;
    // No recording runs on: Play would ask about it.
    core.setRecording(false);
  }
  static bool minimised() {
    const QWindow* w = ui::widgetOf(Form1->GetHandle())->windowHandle();
    return w && (w->windowStates() & Qt::WindowMinimized) && !w->isExposed();
  }
};

TEST_F(TitleBarOnScreen, MinimiseLeavesTheWindowMinimisedUntilItIsRestored) {
  QWidget* form = ui::widgetOf(Form1->GetHandle());
  ASSERT_TRUE(uikit::waitUntilExposed(form));
  RECT before{};
  GetWindowRect(Form1->GetHandle(), &before);
  click(image(u"Image_MinFrame_N"));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(uikit::runLoopUntil(minimised)) << "the window is minimised";
  // It stays so while the loop runs on (the viewer's timers, the window manager's replies).
  time.advance(2000);
  uikit::pumpLoop();
  EXPECT_TRUE(minimised()) << "the window stays minimised";
  EXPECT_TRUE(IsIconic(Form1->GetHandle()));
  ShowWindow(Form1->GetHandle(), SW_RESTORE);
  EXPECT_TRUE(uikit::waitUntilExposed(form)) << "restored, it shows again";
  uikit::pumpLoop();
  RECT after{};
  GetWindowRect(Form1->GetHandle(), &after);
  EXPECT_EQ(after.right - after.left, before.right - before.left) << "at its own size";
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
  EXPECT_FALSE(IsIconic(Form1->GetHandle()));
}

// Minimised with its button and restored from the task bar (by the window manager, not the
// viewer): the window is restored for the viewer too, and is shown again, not minimised, when it
// comes back from full screen and from the windowed video.
TEST_F(TitleBarOnScreen, AWindowRestoredFromTheTaskBarComesBackFromTheOtherModesShown) {
  QWidget* form = ui::widgetOf(Form1->GetHandle());
  auto shown = [form] {
    const QWindow* w = form->windowHandle();
    return w && w->isExposed() && !(w->windowStates() & Qt::WindowMinimized) && !IsIconic(Form1->GetHandle());
  };
  time.clock().setAutoAdvance(true);
  for (const char16_t* mode : {u"Image_MaxFrame_N", u"Image_ModeChange_N"}) {
    SCOPED_TRACE(QString::fromStdU16String(mode).toStdString());
    click(image(u"Image_MinFrame_N"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(uikit::runLoopUntil(minimised)) << "the window is minimised";
    std::string error;
    ASSERT_TRUE(uikit::activateFromTaskBar(form, &error)) << error;
    EXPECT_TRUE(uikit::runLoopUntil(shown)) << "restored from the task bar";
    click(image(mode));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(uikit::runLoopUntil([] { return FullScreenMode == 1 || WindowedVideoMode == 1; }));
    uikit::pumpLoop();
    if (FullScreenMode == 1)
      Form2->FormDblClick(Form2);
    else
      Form12->SwitchDisplayMode();
    EXPECT_TRUE(uikit::runLoopUntil(shown)) << "back from the other mode, the window shows";
    time.advance(2000);
    uikit::pumpLoop();
    EXPECT_TRUE(shown()) << "and stays shown";
    hideAll();
    Form1->Show();
    ASSERT_TRUE(uikit::runLoopUntil(shown));
  }
}

// The menu window shown over the main window goes with it when the main window's minimise button
// minimises it, and comes back with it when the main window is restored, by the viewer or from the
// task bar. (The menu window covers the button on the small screen: the button's handler is
// called; the press itself is the test above's.)
TEST_F(TitleBarOnScreen, TheMenuWindowIsMinimisedAndRestoredWithTheMainWindow) {
  QWidget* form = ui::widgetOf(Form1->GetHandle());
  QWidget* menu = ui::widgetOf(Form11->GetHandle());
  showAt(Form11, 0, 40);
  ASSERT_FALSE(HasFatalFailure());
  const auto menuShown = [menu] { return menu->windowHandle() && menu->windowHandle()->isExposed(); };
  const auto formShown = [form] {
    const QWindow* w = form->windowHandle();
    return w && w->isExposed() && !(w->windowStates() & Qt::WindowMinimized) && !IsIconic(Form1->GetHandle());
  };
  for (bool fromTaskBar : {false, true}) {
    SCOPED_TRACE(fromTaskBar ? "restored from the task bar" : "restored by the viewer");
    ASSERT_TRUE(uikit::runLoopUntil(formShown));
    ASSERT_TRUE(uikit::runLoopUntil(menuShown));
    Form1->Image_MinFrame_MClick(nullptr);
    ASSERT_TRUE(uikit::runLoopUntil(minimised)) << "the main window is minimised";
    EXPECT_TRUE(uikit::runLoopUntil([&] { return !menuShown(); })) << "the menu window goes with it";
    if (fromTaskBar) {
      std::string error;
      ASSERT_TRUE(uikit::activateFromTaskBar(form, &error)) << error;
    } else {
      ShowWindow(Form1->GetHandle(), SW_RESTORE);
    }
    EXPECT_TRUE(uikit::runLoopUntil(formShown)) << "the main window is back";
    EXPECT_TRUE(uikit::runLoopUntil(menuShown)) << "and the menu window with it";
  }
  hideAll();
}

TEST_F(TitleBarOnScreen, HelpOpensTheAboutWindow) {
  ASSERT_TRUE(uikit::waitUntilExposed(ui::widgetOf(Form1->GetHandle())));
  click(image(u"Image_Help_N"));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(uikit::runLoopUntil([] { return Form4->GetVisible(); })) << "the press is handled";
  EXPECT_TRUE(uikit::waitUntilExposed(ui::widgetOf(Form4->GetHandle())));
  Form4->Close();
}

// The other title buttons, each pressed on a fresh main window: full screen, the windowed video,
// close.
TEST_F(TitleBarOnScreen, TheOtherTitleButtonsDoWhatTheySay) {
  struct Case {
    const char16_t* button;
    std::function<bool()> done;
  } cases[] = {
      {u"Image_MaxFrame_N", [] { return FullScreenMode == 1 && Form2->GetVisible(); }},
      {u"Image_ModeChange_N", [] { return WindowedVideoMode == 1 && Form12->GetVisible(); }},
      {u"Image_Close_N",
       [this] { return std::find(core.log.begin(), core.log.end(), "ShutdownApplication") != core.log.end(); }},
  };
  // The maximise button sleeps on the user interface thread.
  time.clock().setAutoAdvance(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.button).toStdString());
    MainWindowMode = 1;
    FullScreenMode = WindowedVideoMode = 0;
    Form2->Hide();
    Form12->Hide();
    Form1->Show();
    core.clearLog();
    ASSERT_TRUE(uikit::waitUntilExposed(ui::widgetOf(Form1->GetHandle())));
    click(image(c.button));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(uikit::runLoopUntil(c.done));
  }
  MainWindowMode = 1;
  FullScreenMode = WindowedVideoMode = 0;
  Form2->Hide();
  Form12->Hide();
}

// Every window's title and bar buttons, each pressed with the pointer on a window just set up for
// it, and each doing what it does: the main window's two bars, the menu window's close box, tabs
// and bottom bar, the device window's Select and close box, the about window's close box, the
// windowed video's panels and the full-screen strip.
TEST_F(TitleBarOnScreen, EveryWindowsTitleAndBarButtonsAct) {
  viewer::SystemInitialised = 1;
  viewer::CurrentDevice.InUse = 1;
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::function<TControl*()> button;
    std::function<bool()> done;
  };
  const auto live = [this] { mainWindowWithBar(false); };
  const auto main = [this](const char16_t* name) { return [this, name]() -> TControl* { return image(name); }; };
  const auto menuWindow = [](int page) {
    return [page] {
      showAt(Form11, 0, 40);
      Form11->SwitchToPage(page);
    };
  };
  const auto menu = [](const char16_t* name) {
    return [name]() -> TControl* { return Form11->Skin->image(name); };
  };
  const auto windowedVideo = [this] {
    mainWindowWithBar(true);
    playFileButtons({u"Image_PlayFile_Stop_N", u"Image_PlayFile_Pause_N"});
    Form1->EnterWindowedVideoMode();
    ASSERT_TRUE(placed(Form12));
    // The pointer moving over the video brings its panels.
    QWidget* video = ui::widgetOf(Form12->GetHandle());
    std::string error;
    ASSERT_TRUE(uikit::pointerOnto(video, QPoint(Form12->GetWidth() / 2, Form12->GetHeight() / 2), &error)) << error;
    ASSERT_TRUE(uikit::runLoopUntil([] { return Form13->GetVisible() && Form14->GetVisible(); }));
    ASSERT_TRUE(placed(Form13) && placed(Form14));
    Form14->Image_Minimum_PlayFile_Stop_N->Visible = true;
  };
  const auto fullScreen = [this](bool file) {
    core.setSource(file ? viewer::kSourceFile : viewer::kSourceLive);
    core.setGraphBuilt(true);
    core.setCursorShown(true);
    viewer::ChannelRowCount = 3;
    Form1->Panel_Video_Main_PanelDblClick(nullptr);
    ASSERT_TRUE(uikit::runLoopUntil([] { return Form2->GetVisible() && FullScreenMode == 1; }));
    // Over the whole screen, as the media library makes it.
    QWidget* window = ui::widgetOf(Form2->GetHandle());
    ASSERT_TRUE(uikit::waitUntilExposed(window));
    const QRect screen = window->screen()->geometry();
    Form2->SetBounds(screen.x(), screen.y(), screen.width(), screen.height());
    ASSERT_TRUE(uikit::runLoopUntil([window, screen] { return window->geometry() == screen; }));
    if (file) {
      Form2->ShowPlayFileMenu();
      Form2->Image_FullScreenPlayFileMenu_Stop_N->Visible = true;
    }
    // The pointer at the screen's top, as the window has it there, brings the strip.
    std::string error;
    ASSERT_TRUE(uikit::pointerOnto(window, QPoint(screen.width() / 2, 4), &error)) << error;
    ASSERT_TRUE(uikit::runLoopUntil([] { return Form2->Panel_FullScreenLiveMenu->GetVisible(); }));
  };
  const auto strip = [](const char16_t* name) {
    return [name]() -> TControl* { return Form2->Skin->image(name); };
  };
  const Case cases[] = {
      {"live bar, channel up", live, main(u"Image_Live_ChUp_N"), [this] { return tuned(); }},
      {"live bar, channel down", live, main(u"Image_Live_ChDown_N"), [this] { return tuned(); }},
      {"live bar, capture", live, main(u"Image_Live_Capture_N"), [this] { return logged("Capture"); }},
      {"live bar, record", live, main(u"Image_Live_Record_N"), [this] { return core.recording(); }},
      {"live bar, volume",
       [live] {
         live();
         Form1->PlaceVolumePad(1 << 30);  // the loudest
       },
       main(u"Image_Live_Volume_N"), [] { return Form1->Image_Live_VolumeMute_N->GetVisible(); }},
      {"live bar, volume back", live, main(u"Image_Live_VolumeMute_N"), [] { return volumeUp(); }},
      {"play-file bar, backward",
       [this] {
         mainWindowWithBar(true);
         playFileButtons({u"Image_PlayFile_Backward_N", u"Image_PlayFile_Forward_N", u"Image_PlayFile_Stop_N",
                          u"Image_PlayFile_Pause_N"});
       },
       main(u"Image_PlayFile_Backward_N"), [this] { return logged("StepPlayFileSpeed 0"); }},
      {"play-file bar, forward", [this] { mainWindowWithBar(true); playFileButtons({u"Image_PlayFile_Forward_N"}); },
       main(u"Image_PlayFile_Forward_N"), [this] { return logged("StepPlayFileSpeed 1"); }},
      {"play-file bar, pause", [this] { mainWindowWithBar(true); playFileButtons({u"Image_PlayFile_Pause_N"}); },
       main(u"Image_PlayFile_Pause_N"), [this] { return logged("Pause"); }},
      {"play-file bar, stop", [this] { mainWindowWithBar(true); playFileButtons({u"Image_PlayFile_Stop_N"}); },
       main(u"Image_PlayFile_Stop_N"), [this] { return logged("Stop"); }},
      {"play-file bar, play",
       [this] {
         mainWindowWithBar(true);
         PlayingOpenedFile = 1;
         playFileButtons({u"Image_PlayFile_Play_N"});
       },
       main(u"Image_PlayFile_Play_N"), [this] { return logged("Play"); }},
      {"play-file bar, live television",
       [this] {
         mainWindowWithBar(true);
         PlayingOpenedFile = 0;
         playFileButtons({u"Image_PlayFile_Live_N"});
       },
       main(u"Image_PlayFile_Live_N"),
       [this] { return quillonCalled("QLN_AutoConstructFrontFilterGraphForDigitalTV"); }},
      {"menu window, guide tab", menuWindow(0), menu(u"Image_EPG_N"),
       [] { return Form11->Skin->get<TControl>(u"Panel_Page2_EPG")->GetVisible(); }},
      {"menu window, recorded-files tab", menuWindow(0), menu(u"Image_Play_N"),
       [] { return Form11->Skin->get<TControl>(u"Panel_Page5_RceFile")->GetVisible(); }},
      {"menu window, scan", menuWindow(0), menu(u"Image_Info_Main_ScanButton_N"),
       [] { return Form11->Panel_Page1_CHList_SubScanPanel->GetVisible(); }},
      {"menu window, close box", menuWindow(0), menu(u"Image_Info_Close_M"), [] { return !Form11->GetVisible(); }},
      {"device window, select",
       [this] {
         quillon.devices = {{u"ISDB-T Alps Nim receiver", u"\\\\?\\usb#vid_048d&pid_9135#5&1a2b#{71985f48}"}};
         viewer::InitialInMemoryLists();
         viewer::EnumerateDigitalTVDevices();
         showAt(Form3, 0, 40);
         TListItem* row = Form3->ListView_SelectDevice->Items->Item(0);
         row->Selected = true;
         Form3->ListView_SelectDeviceSelectItem(Form3->ListView_SelectDevice, row, true);
         Form3->Caption = u"Devices";
       },
       [] { return Form3->Image_SelectDevice_Select_N; }, [] { return Form3->GetCaption().empty(); }},
      {"device window, close box", [] { showAt(Form3, 0, 40); }, [] { return Form3->Image_SelectDevice_Close_M; },
       [this] { return logged("ShutdownApplication"); }},
      {"about window, close box", [] { showAt(Form4, 0, 40); }, [] { return Form4->Image_Help_Menu_Close_M; },
       [this] {
         time.advance(300);
         return !Form4->GetVisible();
       }},
      {"windowed video, minimum bar's stop", windowedVideo, [] { return Form14->Image_Minimum_PlayFile_Stop_N; },
       [this] { return logged("Stop"); }},
      {"windowed video, mini panel's restore", windowedVideo,
       [] { return Form13->Skin->image(u"Image_MiniPanel_ModeChange_N"); },
       [] { return WindowedVideoMode == 0 && MainWindowMode == 1 && Form1->GetVisible(); }},
      {"windowed video, mini panel's close", windowedVideo,
       [] { return Form13->Skin->image(u"Image_MiniPanel_Close_N"); },
       [this] { return logged("ShutdownApplication"); }},
      {"full-screen strip, volume",
       [fullScreen] {
         Form1->PlaceVolumePad(1 << 30);  // the loudest
         fullScreen(false);
       },
       strip(u"Image_FullScreenLiveMenu_Volume_N"),
       [] { return Form2->Image_FullScreenLiveMenu_VolumeMute_N->GetVisible(); }},
      {"full-screen strip, volume back", [fullScreen] { fullScreen(false); },
       strip(u"Image_FullScreenLiveMenu_VolumeMute_N"), [] { return volumeUp(); }},
      {"full-screen strip, stop", [fullScreen] { fullScreen(true); }, strip(u"Image_FullScreenPlayFileMenu_Stop_N"),
       [this] { return logged("Stop"); }},
  };
  // Three channels in the first tab, the second watched: either channel button steps to another.
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 13);
  Form11->SetupChannelListTabs();
  for (WORD c = 1; c <= 3; ++c) listChannel(c, static_cast<WORD>(0x0100 + c), 0, "Ch" + std::to_string(c));
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  Form11->SelectChannelListTab(0);
  Form11->SelectChannelRow(1);
  viewer::dataStore().programListHead.CurrentChannel = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hideAll();
    Form1->Show();
    c.setUp();
    ASSERT_FALSE(HasFatalFailure());
    core.clearLog();
    quillon.calls.clear();
    ASSERT_FALSE(c.done()) << "done before the press";
    click(c.button());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(uikit::runLoopUntil(c.done));
  }
  hideAll();
  core.setRecording(false);
  viewer::ChannelRowCount = 0;
  PlayingOpenedFile = 0;
  viewer::CurrentDevice.InUse = 0;
  viewer::SystemInitialised = 0;
  viewer::UnInitialInMemoryLists();
}

}  // namespace
}  // namespace viewerforms
