// The pointer of a real display (xcb under an X server of the test's own): a press that a window
// hands to its move by hand (WM_NCLBUTTONDOWN with no point) is a move from that press, even when
// the press is handled after the pointer has gone on.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>

#include "platform/ui/message.h"
#include "platform/ui/system.h"
#include "platform/ui/window.h"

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

// The program was busy when the tap came: by the time it handles the press, the pointer has
// gone far on. The press and its release in place move nothing.
TEST(RealPointer, ATapHandledLateMovesNothing) {
  ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  WNDCLASSW wc{};
  wc.lpfnWndProc = titleProc;
  wc.lpszClassName = u"RealPointerTitle";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND w = CreateWindowExW(0, u"RealPointerTitle", u"Title", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                           nullptr, nullptr, nullptr);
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
  UnregisterClassW(u"RealPointerTitle", nullptr);
}

}  // namespace
