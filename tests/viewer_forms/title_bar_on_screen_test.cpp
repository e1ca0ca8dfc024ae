// The main window's title-bar buttons on a real screen (xcb, a window manager on it) at each scale
// factor, pressed with the display's own pointer as a user presses them: minimise leaves the
// window minimised until it is restored where it was, help opens the about window, the others go
// full screen, to the windowed video and close.
#include <gtest/gtest.h>

#include <QPoint>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <string>

#include "platform/ui/screen_surface.h"
#include "tests/ui_kit/real_screen.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit2.h"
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
    ASSERT_TRUE(uikit::runLoopUntil([form] { return form->mapToGlobal(QPoint(0, 0)) == QPoint(0, 40); }, 10));
  }
  // The display's pointer moved onto the control's centre, pressed and released there.
  static void click(TControl* c) {
    QWidget* form = ui::widgetOf(Form1->GetHandle());
    QPoint at(c->GetLeft() + c->GetWidth() / 2, c->GetTop() + c->GetHeight() / 2);
    for (TControl* parent = c->GetParent(); parent && parent != Form1; parent = parent->GetParent())
      at += QPoint(parent->GetLeft(), parent->GetTop());
    const QPoint screen = form->mapToGlobal(at);
    std::string error;
    ASSERT_TRUE(uikit::pointerTo(screen + QPoint(-2, 0), &error)) << error;
    ASSERT_TRUE(uikit::pointerTo(screen, &error)) << error;
    ASSERT_TRUE(uikit::pointerDown(&error)) << error;
    ASSERT_TRUE(uikit::pointerUp(&error)) << error;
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
  EXPECT_TRUE(uikit::runLoopUntil(minimised, 10)) << "the window is minimised";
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

TEST_F(TitleBarOnScreen, HelpOpensTheAboutWindow) {
  ASSERT_TRUE(uikit::waitUntilExposed(ui::widgetOf(Form1->GetHandle())));
  click(image(u"Image_Help_N"));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(Form4->GetVisible());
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
    EXPECT_TRUE(uikit::runLoopUntil(c.done, 10));
  }
  MainWindowMode = 1;
  FullScreenMode = WindowedVideoMode = 0;
  Form2->Hide();
  Form12->Hide();
}

}  // namespace
}  // namespace viewerforms
