// Windows shown through Qt widgets: pixels, geometry, visibility, and the mouse from the widget
// through WM_NCHITTEST to a move followed by hand (the offscreen platform refuses system moves).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include "platform/ui/gdi.h"
#include "platform/ui/message.h"
#include "platform/ui/screen_surface.h"

namespace {

LRESULT captionEverywhere(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCHITTEST) return HTCAPTION;
  return DefWindowProcW(h, msg, w, l);
}

void sendMouse(QWidget* widget, QEvent::Type type, QPoint global) {
  const QPointF local = widget->mapFromGlobal(QPointF(global));
  QMouseEvent event(type, local, QPointF(global), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

TEST(ScreenSurface, TheWidgetShowsTheClientFollowsTheWindowAndMovesItByTheCaption) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = captionEverywhere;
  wc.lpszClassName = u"SurfaceTestWindow";
  RegisterClassW(&wc);
  HWND top = CreateWindowExW(0, u"SurfaceTestWindow", u"", WS_POPUP | WS_VISIBLE, 100, 50, 200, 120, nullptr, nullptr,
                             nullptr, nullptr);
  HWND panel = CreateWindowExW(0, u"SurfaceTestWindow", u"", WS_CHILD | WS_VISIBLE, 20, 30, 50, 40, top, nullptr,
                               nullptr, nullptr);
  QWidget* panelWidget = ui::showOnScreen(panel);
  QWidget* topWidget = ui::widgetOf(top);
  ASSERT_NE(panelWidget, nullptr);
  ASSERT_NE(topWidget, nullptr);
  EXPECT_EQ(panelWidget->parentWidget(), topWidget);
  EXPECT_EQ(topWidget->geometry(), QRect(100, 50, 200, 120));
  EXPECT_EQ(panelWidget->geometry(), QRect(20, 30, 50, 40));
  EXPECT_TRUE(topWidget->isVisible());

  // Pixels drawn through a window DC show on the widget, opaque.
  HDC dc = GetDC(top);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  const RECT area{0, 0, 10, 10};
  FillRect(dc, &area, red);
  ReleaseDC(top, dc);
  DeleteObject(red);
  const QImage shown = topWidget->grab().toImage();
  EXPECT_EQ(shown.pixel(5, 5), qRgb(255, 0, 0));

  MoveWindow(top, 300, 60, 240, 100, TRUE);
  EXPECT_EQ(topWidget->geometry(), QRect(300, 60, 240, 100));
  ShowWindow(top, SW_HIDE);
  EXPECT_FALSE(topWidget->isVisible());
  ShowWindow(top, SW_SHOWNORMAL);

  // A press on the caption: the offscreen platform refuses the system move, so the layer follows.
  sendMouse(topWidget, QEvent::MouseButtonPress, QPoint(310, 70));
  sendMouse(topWidget, QEvent::MouseMove, QPoint(330, 90));
  sendMouse(topWidget, QEvent::MouseButtonRelease, QPoint(330, 90));
  RECT r{};
  GetWindowRect(top, &r);
  EXPECT_EQ(r.left, 320);
  EXPECT_EQ(r.top, 80);
  EXPECT_EQ(topWidget->pos(), QPoint(320, 80));

  DestroyWindow(top);
  EXPECT_EQ(ui::widgetOf(top), nullptr);
  EXPECT_EQ(ui::widgetOf(panel), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  UnregisterClassW(u"SurfaceTestWindow", nullptr);
}

// A top-level window's caption is its title on the screen, from the start and as it changes; each
// window has its own.
TEST(ScreenSurface, ATopLevelWindowIsTitledByItsCaption) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"SurfaceTitleWindow";
  RegisterClassW(&wc);
  HWND device = CreateWindowExW(0, u"SurfaceTitleWindow", u"MySolvaneTV", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80,
                                nullptr, nullptr, nullptr, nullptr);
  HWND main = CreateWindowExW(0, u"SurfaceTitleWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80, nullptr, nullptr,
                              nullptr, nullptr);
  QWidget* deviceWidget = ui::showOnScreen(device);
  QWidget* mainWidget = ui::showOnScreen(main);
  ASSERT_NE(deviceWidget, nullptr);
  ASSERT_NE(mainWidget, nullptr);
  EXPECT_EQ(deviceWidget->windowTitle(), "MySolvaneTV");
  SetWindowTextW(main, u"Tuner 1 (0)");
  EXPECT_EQ(mainWidget->windowTitle(), "Tuner 1 (0)");
  EXPECT_EQ(deviceWidget->windowTitle(), "MySolvaneTV");
  DestroyWindow(device);
  DestroyWindow(main);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  UnregisterClassW(u"SurfaceTitleWindow", nullptr);
}

// A window without a caption is named on the screen by its screen title, which stays out of what
// the program reads and finds the window by; a caption, while it has one, is the title. The
// program's own name is SolvaneTV. A panel is transient for its owner (a tool window on a screen
// with a task bar), and a window of its own again without one.
TEST(ScreenSurface, AWindowWithoutACaptionIsTitledByItsScreenTitleAndAPanelBelongsToItsOwner) {
  EXPECT_EQ(QCoreApplication::applicationName(), "SolvaneTV");
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"SurfaceOwnedWindow";
  RegisterClassW(&wc);
  HWND main = CreateWindowExW(0, u"SurfaceOwnedWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80, nullptr, nullptr,
                              nullptr, nullptr);
  HWND panel = CreateWindowExW(0, u"SurfaceOwnedWindow", u"", WS_POPUP | WS_VISIBLE, 0, 80, 100, 20, nullptr,
                               nullptr, nullptr, nullptr);
  QWidget* mainWidget = ui::showOnScreen(main);
  QWidget* panelWidget = ui::showOnScreen(panel);
  ASSERT_NE(mainWidget, nullptr);
  ASSERT_NE(panelWidget, nullptr);

  EXPECT_TRUE(ui::setScreenTitle(main, u"SolvaneTV \u2013 Menu"));
  EXPECT_EQ(mainWidget->windowTitle(), QString::fromUtf16(u"SolvaneTV \u2013 Menu"));
  EXPECT_EQ(GetWindowTextLengthW(main), 0) << "the caption is the program's own";
  EXPECT_EQ(FindWindowW(u"SurfaceOwnedWindow", u"SolvaneTV \u2013 Menu"), nullptr);
  SetWindowTextW(main, u"Tuner 1 (0)");
  EXPECT_EQ(mainWidget->windowTitle(), "Tuner 1 (0)");
  EXPECT_EQ(FindWindowW(u"SurfaceOwnedWindow", u"Tuner 1 (0)"), main);
  SetWindowTextW(main, u"");
  EXPECT_EQ(mainWidget->windowTitle(), QString::fromUtf16(u"SolvaneTV \u2013 Menu"));

  EXPECT_TRUE(ui::setScreenOwner(panel, main));
  EXPECT_TRUE(panelWidget->isVisible()) << "a panel that showed still shows";
  ASSERT_NE(panelWidget->windowHandle(), nullptr);
  EXPECT_EQ(panelWidget->windowHandle()->transientParent(), mainWidget->windowHandle());
  EXPECT_FALSE(ui::setScreenOwner(panel, panel));
  EXPECT_TRUE(ui::setScreenOwner(panel, nullptr));
  EXPECT_EQ(panelWidget->windowType(), Qt::Window);
  EXPECT_EQ(panelWidget->windowHandle()->transientParent(), nullptr);
  EXPECT_EQ(mainWidget->windowType(), Qt::Window);

  DestroyWindow(panel);
  DestroyWindow(main);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  UnregisterClassW(u"SurfaceOwnedWindow", nullptr);
}

}  // namespace
