// The main window's title-bar buttons on a real screen (xcb, a window manager on it) at each scale
// factor, pressed with the display's own pointer as a user presses them: minimise leaves the
// window minimised until it is restored where it was, help opens the about window.
#include <gtest/gtest.h>

#include <QPoint>
#include <QWidget>
#include <QWindow>
#include <string>

#include "platform/ui/screen_surface.h"
#include "tests/ui_kit/real_screen.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/forms/Unit4.h"

namespace viewerforms {
namespace {

class TitleBarOnScreen : public WindowsTest {
 protected:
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

}  // namespace
}  // namespace viewerforms
