#include "tests/ui_kit/real_screen.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>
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

namespace {

bool runPointer(const QStringList& args, std::string* error) {
  QProcess xdotool;
  xdotool.setProcessChannelMode(QProcess::MergedChannels);
  xdotool.start(QStringLiteral("xdotool"), args);
  if (!xdotool.waitForStarted(10000)) {
    if (error) *error = "xdotool did not start (install it with scripts/setup: the Debian package xdotool)";
    return false;
  }
  // The loop runs meanwhile: the events the step makes reach the windows as they come.
  const bool finished = runLoopUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 20);
  if (!finished || xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0) {
    if (error) *error = "xdotool " + args.join(QLatin1Char(' ')).toStdString() + ": " + xdotool.readAll().toStdString();
    return false;
  }
  pumpLoop();
  return true;
}

}  // namespace

bool pointerTo(QPoint screen, std::string* error) {
  const double scale = screenScale();
  return runPointer({QStringLiteral("mousemove"), QString::number(std::lround(screen.x() * scale)),
                     QString::number(std::lround(screen.y() * scale))},
                    error);
}

bool pointerDown(std::string* error) { return runPointer({QStringLiteral("mousedown"), QStringLiteral("1")}, error); }

bool pointerUp(std::string* error) { return runPointer({QStringLiteral("mouseup"), QStringLiteral("1")}, error); }

bool activateFromTaskBar(QWidget* widget, std::string* error) {
  if (!widget || !widget->window()->windowHandle()) {
    if (error) *error = "the widget has no window of its own";
    return false;
  }
  return runPointer({QStringLiteral("windowactivate"), QString::number(widget->window()->winId())}, error);
}

}  // namespace uikit
