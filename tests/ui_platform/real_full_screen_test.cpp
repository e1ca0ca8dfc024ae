// Full screen on a real display (xcb under an X server of the test's own, a window manager on it,
// a task bar along the screen's bottom that keeps its strip of the screen from other windows): a
// window without a title bar maximised, as the media library maximises the full-screen picture,
// covers the whole screen, the task bar's strip included, in the window manager's full-screen
// state; restored, it is back at its own place and the task bar shows again.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/message.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/window.h"
#include "tests/ui_kit/real_screen.h"
#include "tests/ui_kit/virtual_time.h"

namespace {

constexpr int kTaskBarHeight = 40;
constexpr QRgb kTaskBarColour = 0xFFFF0000;
constexpr COLORREF kWindowColour = RGB(0, 0, 255);
constexpr QRgb kWindowPixel = 0xFF0000FF;

// The window paints itself blue.
LRESULT blueProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(h, &ps);
    RECT r{};
    GetClientRect(h, &r);
    HBRUSH brush = CreateSolidBrush(kWindowColour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

HWND blueWindow() {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = blueProc;
    wc.lpszClassName = u"RealFullScreenBlue";
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, u"RealFullScreenBlue", u"Picture", WS_POPUP | WS_VISIBLE, 100, 80, 320, 200, nullptr,
                         nullptr, nullptr, nullptr);
}

// A task bar: a dock window along the screen's bottom, red, that reserves its strip (the window
// manager keeps other windows' maximised rectangles out of it and the dock over them).
class TaskBar {
 public:
  explicit TaskBar(QScreen* screen) {
    const QRect s = screen->geometry();
    bar_.setAttribute(Qt::WA_X11NetWmWindowTypeDock);
    bar_.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(kTaskBarColour));
    bar_.setPalette(palette);
    bar_.setAutoFillBackground(true);
    bar_.setGeometry(s.x(), s.bottom() + 1 - kTaskBarHeight, s.width(), kTaskBarHeight);
    bar_.show();
  }
  // Reserves the strip (in the screen's device pixels), as a task bar does; false with the reason.
  bool reserve(std::string* error) {
    const double scale = uikit::screenScale();
    const QRect s = bar_.screen()->geometry();
    const long height = std::lround(kTaskBarHeight * scale), right = std::lround(s.width() * scale) - 1;
    const QString strut = QStringLiteral("0,0,0,%1,0,0,0,0,0,0,0,%2").arg(height).arg(right);
    QProcess xprop;
    xprop.setProcessChannelMode(QProcess::MergedChannels);
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(bar_.winId()), QStringLiteral("-f"),
                                          QStringLiteral("_NET_WM_STRUT_PARTIAL"), QStringLiteral("32c"),
                                          QStringLiteral("-set"), QStringLiteral("_NET_WM_STRUT_PARTIAL"), strut});
    if (!xprop.waitForStarted(10000)) {
      *error = "xprop did not start (install it with scripts/setup: the Debian package x11-utils)";
      return false;
    }
    if (!uikit::runLoopUntil([&] { return xprop.state() == QProcess::NotRunning; }) || xprop.exitCode() != 0) {
      *error = "xprop: " + xprop.readAll().toStdString();
      return false;
    }
    return true;
  }
  QWidget& widget() { return bar_; }

 private:
  QWidget bar_;
};

// The screen's bottom row shows `colour` (20 pixels of it, in the middle).
bool bottomShows(QScreen* screen, QRgb colour) {
  const QRect s = screen->geometry();
  const QImage row = screen->grabWindow(0, s.width() / 2 - 10, s.height() - 2, 20, 1).toImage().convertToFormat(
      QImage::Format_RGB32);
  if (row.isNull()) return false;
  for (int x = 0; x < row.width(); ++x)
    if ((row.pixel(x, 0) | 0xFF000000u) != (colour | 0xFF000000u)) return false;
  return true;
}

TEST(RealFullScreen, AMaximisedWindowWithoutTitleBarCoversTheWholeScreenAndTheTaskBar) {
  ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect whole = screen->geometry();
  TaskBar bar(screen);
  ASSERT_TRUE(uikit::waitUntilExposed(&bar.widget()));
  std::string error;
  ASSERT_TRUE(bar.reserve(&error)) << error;
  ASSERT_TRUE(uikit::runLoopUntil([&] { return screen->availableGeometry().height() < whole.height(); }))
      << "the window manager keeps the task bar's strip";
  ASSERT_TRUE(uikit::runLoopUntil([&] { return bottomShows(screen, kTaskBarColour); })) << "the task bar shows";

  HWND w = blueWindow();
  ASSERT_NE(w, nullptr);
  QWidget* widget = ui::showOnScreen(w);
  ASSERT_TRUE(uikit::waitUntilExposed(widget));

  // Maximised through its placement, as the media library takes the picture full screen.
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  ASSERT_TRUE(GetWindowPlacement(w, &placement));
  placement.showCmd = SW_SHOWMAXIMIZED;
  ASSERT_TRUE(SetWindowPlacement(w, &placement));
  RECT client{};
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, whole.width()) << "the window's own client area is the screen's";
  EXPECT_EQ(client.bottom, whole.height());
  const auto fullScreen = [&] {
    const QWindow* window = widget->windowHandle();
    return window && (window->windowStates() & Qt::WindowFullScreen) && widget->geometry() == whole;
  };
  EXPECT_TRUE(uikit::runLoopUntil(fullScreen)) << "in the window manager's full-screen state, over the whole screen";
  // The window repaints at its new size, as a window does when told it.
  InvalidateRect(w, nullptr, TRUE);
  EXPECT_TRUE(uikit::runLoopUntil([&] {
    uikit::pumpLoop();
    return bottomShows(screen, kWindowPixel);
  })) << "the window over the task bar";
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.top, whole.top()) << "the window system's sizes leave the window where it is";
  EXPECT_EQ(r.bottom, whole.bottom() + 1);

  // Restored: at its own place again, the task bar over the screen's bottom.
  ASSERT_TRUE(GetWindowPlacement(w, &placement));
  placement.showCmd = SW_RESTORE;
  ASSERT_TRUE(SetWindowPlacement(w, &placement));
  EXPECT_TRUE(uikit::runLoopUntil([&] {
    const QWindow* window = widget->windowHandle();
    return window && !(window->windowStates() & Qt::WindowFullScreen) && widget->geometry() == QRect(100, 80, 320, 200);
  })) << "back at its own place";
  EXPECT_TRUE(uikit::runLoopUntil([&] { return bottomShows(screen, kTaskBarColour); })) << "the task bar shows again";
  DestroyWindow(w);
}

}  // namespace
