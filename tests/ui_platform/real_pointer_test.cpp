// The pointer of a real display (xcb under an X server of the test's own, a window manager on it): a
// press that a window hands to its move by hand (WM_NCLBUTTONDOWN with no point) is a move from
// that press, even when the press is handled after the pointer has gone on; a drag moves or resizes
// the window by the whole distance the pointer went, the window manager taking it over.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QPoint>
#include <cmath>
#include <string>

#include "platform/ui/message.h"
#include "platform/ui/system.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/window.h"
#include "tests/ui_kit/real_screen.h"
#include "tests/ui_kit/virtual_time.h"

namespace {

// A press on the window hands it to the window's move, as a skinned title bar does.
LRESULT titleProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_LBUTTONDOWN) {
    ReleaseCapture();
    SendMessageW(h, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

// A skinned window's frame: its bottom-right corner (the last 12 pixels each way) resizes it, a
// press elsewhere moves it.
LRESULT framedProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCHITTEST) {
    RECT r{};
    GetWindowRect(h, &r);
    const int x = GET_X_LPARAM(l), y = GET_Y_LPARAM(l);
    return x >= r.right - 12 && y >= r.bottom - 12 ? HTBOTTOMRIGHT : HTCLIENT;
  }
  return titleProc(h, msg, w, l);
}

// The framed window at (100, 100), 300 x 200; its class registered on the first call.
HWND framedWindow() {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = framedProc;
    wc.lpszClassName = u"RealPointerFramed";
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, u"RealPointerFramed", u"Framed", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                         nullptr, nullptr, nullptr);
}

// The program was busy when the tap came: by the time it handles the press, the pointer has
// gone far on. The press and its release in place move nothing.
TEST(RealPointer, ATapHandledLateMovesNothing) {
  ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  HWND w = framedWindow();
  ASSERT_NE(w, nullptr);
  const POINT tap{150, 110};
  QCursor::setPos(600, 500);
  ASSERT_EQ(QCursor::pos(), QPoint(600, 500)) << "the pointer has gone on";
  POINT now{};
  GetCursorPos(&now);
  ASSERT_EQ(now.x, 600) << "GetCursorPos reads the display's pointer";

  ui::mouseInput(w, ui::MouseAction::Press, ui::MouseButton::Left, tap);
  ui::mouseInput(w, ui::MouseAction::Release, ui::MouseButton::Left, tap);
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 100);
  EXPECT_FALSE(ui::dragInProgress(w));
  DestroyWindow(w);
}

struct DragCase {
  const char* what;
  bool corner;  // the resize corner, else the title
  int dx, dy;
};

class RealDrag : public testing::TestWithParam<DragCase> {};

// Pressed, moved in steps short of the drag distance, past it and on to the end, released: the
// window moved (or grew) by the whole way the pointer went, the window manager on the screen.
TEST_P(RealDrag, TheWindowFollowsThePointerFromThePress) {
  const DragCase& c = GetParam();
  ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  HWND w = framedWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(uikit::waitUntilExposed(ui::showOnScreen(w)));
  uikit::pumpLoop();
  RECT before{};
  GetWindowRect(w, &before);
  const QPoint press = c.corner ? QPoint(before.right - 5, before.bottom - 5) : QPoint(before.left + 50, before.top + 10);
  std::string error;
  // Pressed where the window has the pointer, the window manager done placing it.
  ASSERT_TRUE(uikit::pointerOnto(ui::widgetOf(w), press - QPoint(before.left, before.top), &error)) << error;
  ASSERT_TRUE(uikit::pointerDown(&error)) << error;
  ASSERT_TRUE(uikit::runLoopUntil([&] { return ui::dragInProgress(w); })) << "the press begins the drag";
  // Short of the drag distance, then past it.
  ASSERT_TRUE(uikit::pointerTo(press + QPoint(c.dx / 20, c.dy / 20), &error)) << error;
  ASSERT_TRUE(uikit::pointerTo(press + QPoint(c.dx / 5, c.dy / 5), &error)) << error;
  ASSERT_TRUE(uikit::pointerTo(press + QPoint(c.dx / 2, c.dy / 2), &error)) << error;
  ASSERT_TRUE(uikit::pointerTo(press + QPoint(c.dx, c.dy), &error)) << error;
  ASSERT_TRUE(uikit::pointerUp(&error)) << error;
  // One device pixel of rounding at a fractional scale.
  const int slack = uikit::screenScale() == std::floor(uikit::screenScale()) ? 0 : 1;
  RECT after{};
  const auto arrived = [&] {
    GetWindowRect(w, &after);
    const int moved = c.corner ? after.right - before.right : after.left - before.left;
    const int movedY = c.corner ? after.bottom - before.bottom : after.top - before.top;
    return std::abs(moved - c.dx) <= slack && std::abs(movedY - c.dy) <= slack;
  };
  uikit::runLoopUntil(arrived);
  if (c.corner) {
    EXPECT_NEAR(after.right - before.right, c.dx, slack) << "the width grew by the drag";
    EXPECT_NEAR(after.bottom - before.bottom, c.dy, slack) << "the height grew by the drag";
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
  } else {
    EXPECT_NEAR(after.left - before.left, c.dx, slack) << "the window moved by the drag";
    EXPECT_NEAR(after.top - before.top, c.dy, slack);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
  }
  DestroyWindow(w);
}

INSTANTIATE_TEST_SUITE_P(Drags, RealDrag,
                         testing::Values(DragCase{"move", false, 100, 0}, DragCase{"diagonal", false, 120, 80},
                                         DragCase{"corner", true, 188, 126}),
                         [](const testing::TestParamInfo<DragCase>& i) { return std::string(i.param.what); });

}  // namespace
