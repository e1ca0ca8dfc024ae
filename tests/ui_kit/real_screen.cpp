#include "tests/ui_kit/real_screen.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>

#include "tests/ui_kit/virtual_time.h"

namespace uikit {

double screenScale() {
  const char* scale = std::getenv("QT_SCALE_FACTOR");
  return scale ? std::atof(scale) : 1.0;
}

bool waitUntilExposed(QWidget* widget) {
  if (!widget) return false;
  return runLoopUntil([widget] {
    const QWindow* w = widget->window()->windowHandle();
    return w && w->isExposed();
  }, 20);
}

QImage grabFromScreen(QWidget* widget) {
  if (!widget) return QImage();
  QScreen* screen = widget->screen();
  if (!screen) return QImage();
  // The root window's pixels where the widget lies: what the screen shows there. Coordinates are
  // the screen's own (device independent); the picture comes in device pixels.
  const QPoint at = widget->mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
  return screen->grabWindow(0, at.x(), at.y(), widget->width(), widget->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

}  // namespace uikit
