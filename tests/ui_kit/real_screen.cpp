/*
 * Moves and clicks the real pointer through xdotool and reads back what the screen shows, so tests
 * cover the path through the window system. Positions go from widget to window to global
 * coordinates and are scaled to device pixels just before xdotool gets them. The event loop runs
 * while xdotool works, so the program under test keeps handling events. pointerOnto also checks
 * that the move arrived, and tries again if not.
 */
#include "tests/ui_kit/real_screen.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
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
    // The handle is null until the native window is made, so it is looked up anew each time.
    return w && w->isExposed();
  }, 60);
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
  // xdotool's complaints on the error channel are merged in, so they end up in the error text
  // below.
  xdotool.setProcessChannelMode(QProcess::MergedChannels);
  xdotool.start(QStringLiteral("xdotool"), args);
  if (!xdotool.waitForStarted(10000)) {
    if (error) *error = "xdotool did not start (install it with scripts/setup: the Debian package xdotool)";
    return false;
  }
  // The loop runs meanwhile: the events the step makes reach the windows as they come.
  const bool finished = runLoopUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 60);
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
  // xdotool counts device pixels: at a scale of 1.5, x = 101 becomes 151.5 and is sent as 152.
  return runPointer({QStringLiteral("mousemove"), QString::number(std::lround(screen.x() * scale)),
                     QString::number(std::lround(screen.y() * scale))},
                    error);
}

namespace {

// The last point of a top-level widget at which the pointer's move reached it (from the window
// system's own coordinates of the event in the window, not the program's idea of where the window
// lies).
class MoveWatch final : public QObject {
 public:
  MoveWatch() { QCoreApplication::instance()->installEventFilter(this); }
  ~MoveWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
  MoveWatch(const MoveWatch&) = delete;
  MoveWatch& operator=(const MoveWatch&) = delete;

  bool seen(const QWidget* window, QPoint local) const {
    // One pixel of slack absorbs the rounding to device pixels and back.
    return window_ == window && std::abs(at_.x() - local.x()) <= 1 && std::abs(at_.y() - local.y()) <= 1;
  }
  void forget() { window_ = nullptr; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    // Only looks: false passes the event on to its receiver. Windows get the move too but are not
    // widgets, and the cast below needs one.
    if (event->type() != QEvent::MouseMove || !object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    window_ = widget->window();
    // A child may receive the move, so its position is turned into the top-level window's, which
    // seen() compares.
    at_ = widget->mapTo(widget->window(), static_cast<QMouseEvent*>(event)->position().toPoint());
    return false;
  }

 private:
  const QWidget* window_ = nullptr;
  QPoint at_;
};

}  // namespace

bool pointerOnto(QWidget* widget, QPoint local, std::string* error) {
  if (!widget) {
    if (error) *error = "no widget to bring the pointer onto";
    return false;
  }
  QWidget* window = widget->window();
  const QPoint inWindow = widget->mapTo(window, local);
  MoveWatch watch;
  for (int attempt = 0; attempt < 30; ++attempt) {
    // Shifts x by one on odd attempts, as in 20, 21, 20, because a pointer sent to where it
    // already is makes no move event.
    const QPoint target = inWindow + QPoint(attempt % 2, 0);
    watch.forget();
    // Mapped afresh on each attempt, so a window that has moved meanwhile can still be hit.
    if (!pointerTo(window->mapToGlobal(target), error)) return false;
    if (runLoopUntil([&] { return watch.seen(window, target); }, 5)) return true;
  }
  if (error)
    *error = "the window never had the pointer at (" + std::to_string(inWindow.x()) + ", " +
             std::to_string(inWindow.y()) + ") of it";
  return false;
}

// The button stays down after xdotool exits, so moves made before pointerUp are drags.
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
