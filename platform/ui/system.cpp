/*
 * Answers the platform's questions about the pointer, the screens and the screen saver from Qt,
 * the display list and the desktop. The pointer has two sources: the window system on a real
 * display, and otherwise a position kept here, which setCursorPosition updates. That position and
 * the ShowCursor count share one mutex, while the screen-saver time-out is a separate atomic.
 */
#include "platform/ui/system.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/ui/application.h"
#include "platform/ui/monitor.h"
#include "platform/ui/power.h"
#include "platform/ui/screen_surface.h"

namespace ui {
namespace {

struct CursorState {
  std::mutex mu;
  POINT position{};
  int displayCount = 0;
};

CursorState& cursor() {
  static CursorState c;
  return c;
}

// The screen-saver time-out SPI_SETSCREENSAVETIMEOUT set, in seconds; -1 before any.
std::atomic<int> g_screenSaveTimeout{-1};

// The first display counts as the primary one. A work area without width falls back to the full
// rectangle, and with no displays the result is all zeros, so the screen metrics become 0.
RECT primaryRect(bool work) {
  const auto all = displays();
  if (all.empty()) return RECT{};
  return work && all.front().work.right > all.front().work.left ? all.front().work : all.front().rect;
}

}  // namespace

void setCursorPosition(POINT screen) {
  std::lock_guard g(cursor().mu);
  cursor().position = screen;
}

POINT inputCursorPosition() {
  std::lock_guard g(cursor().mu);
  return cursor().position;
}

int cursorDisplayCount() {
  std::lock_guard g(cursor().mu);
  return cursor().displayCount;
}

}  // namespace ui

namespace ui {
namespace {
// On a real display the pointer is where the window system says; headless (tests) it is where
// the last mouse input or SetCursorPos put it.
bool realPointer() {
  // The instance is tested first, so without an application object the kept position is used.
  return QGuiApplication::instance() && QGuiApplication::platformName() != QStringLiteral("offscreen");
}
}  // namespace
}  // namespace ui

BOOL GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  if (ui::realPointer()) {
    const QPoint p = QCursor::pos();
    *lpPoint = POINT{p.x(), p.y()};
    return TRUE;
  }
  *lpPoint = ui::inputCursorPosition();
  return TRUE;
}

BOOL SetCursorPos(int X, int Y) {
  if (ui::realPointer()) QCursor::setPos(X, Y);
  // Recorded on a real display too, so that inputCursorPosition() follows the call at once.
  ui::setCursorPosition(POINT{X, Y});
  return TRUE;
}

int ShowCursor(BOOL bShow) {
  std::lock_guard g(ui::cursor().mu);
  // The change and the returned count are one step under the lock. From 0, one hide gives -1 and
  // the next show gives 0 again.
  return bShow ? ++ui::cursor().displayCount : --ui::cursor().displayCount;
}

int GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXSCREEN: {
      const RECT r = ui::primaryRect(false);
      return r.right - r.left;
    }
    case SM_CYSCREEN: {
      const RECT r = ui::primaryRect(false);
      return r.bottom - r.top;
    }
    case SM_CMONITORS:
      return static_cast<int>(ui::displays().size());
    default:
      return 0;
  }
}

UINT GetDpiForWindow(HWND hwnd) {
  ui::ensureApplication();
  const QWidget* widget = ui::widgetOf(hwnd);
  const QScreen* screen = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
  // A scale of 1.25 gives 96 * 1.25 = 120; rounding matters for factors such as 1.33, where 127.68
  // becomes 128. Without any screen the answer is the unscaled 96.
  return screen ? static_cast<UINT>(std::lround(96 * screen->devicePixelRatio())) : 96;
}

// pvParam must point to the type its action writes (RECT, BOOL or UINT), since only null is
// checked.
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT) {
  switch (uiAction) {
    case SPI_GETWORKAREA:
      if (!pvParam) return FALSE;
      *static_cast<RECT*>(pvParam) = ui::primaryRect(true);
      return TRUE;
    case SPI_GETSCREENSAVEACTIVE: {
      if (!pvParam) return FALSE;
      bool running = false;
      // Only the success of the query counts here: a screen saver that answers is reported as
      // active, whether or not it is running now.
      if (!ui::queryScreenSaver(&running)) return FALSE;
      *static_cast<BOOL*>(pvParam) = TRUE;
      return TRUE;
    }
    case SPI_GETSCREENSAVERRUNNING: {
      if (!pvParam) return FALSE;
      bool running = false;
      if (!ui::queryScreenSaver(&running)) return FALSE;
      *static_cast<BOOL*>(pvParam) = running ? TRUE : FALSE;
      return TRUE;
    }
    case SPI_GETSCREENSAVETIMEOUT: {
      if (!pvParam) return FALSE;
      bool running = false;
      // The query must succeed even when the process has set a time-out of its own, so without a
      // screen saver the stored value is not returned.
      if (!ui::queryScreenSaver(&running)) return FALSE;
      const int kept = ui::g_screenSaveTimeout.load();
      // The desktop keeps its own idle time; until the process sets one, answer its usual ten minutes.
      *static_cast<UINT*>(pvParam) = kept < 0 ? 600u : static_cast<UINT>(kept);
      return TRUE;
    }
    case SPI_SETSCREENSAVETIMEOUT:
      // Capped so that the stored value cannot become negative, which would read as not set:
      // 3000000000 is kept as 2147483647. Zero is kept as a real value.
      ui::g_screenSaveTimeout = static_cast<int>(std::min<UINT>(uiParam, INT32_MAX));
      return TRUE;
    default:
      return FALSE;
  }
}
