#include "platform/ui/screen_surface.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <map>
#include <mutex>

#include "platform/ui/application.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace ui {
namespace {

class ScreenSurface;

std::map<HWND, ScreenSurface*>& surfaces() {
  static std::map<HWND, ScreenSurface*> s;
  return s;
}

class ScreenSurface final : public QWidget, public WindowSurface, public SystemDragSurface {
 public:
  ScreenSurface(HWND window, QWidget* parent) : QWidget(parent), window_(window) {
    if (!parent) setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setImage(clientImage(window), QRect(), false);
    followGeometry();
    followCaption();
  }

  // WindowSurface: from any thread.
  void present(HWND, const QImage& client, const QRect& dirty) override { takePixels(client, dirty, true); }
  void presentPaint(HWND, const QImage& client, const QRect& dirty) override { takePixels(client, dirty, false); }
  void paintBegins(HWND, const RECT& painted) override {
    std::lock_guard g(imageMu_);
    picture_ -= QRect(QPoint(painted.left, painted.top), QPoint(painted.right - 1, painted.bottom - 1));
  }
  void geometryChanged(HWND) override {
    if (QThread::currentThread() == thread()) {
      followGeometry();
      return;
    }
    QPointer<ScreenSurface> self(this);
    QMetaObject::invokeMethod(this, [self] {
      if (self) self->followGeometry();
    }, Qt::QueuedConnection);
  }
  void captionChanged(HWND) override {
    if (QThread::currentThread() == thread()) {
      followCaption();
      return;
    }
    QPointer<ScreenSurface> self(this);
    QMetaObject::invokeMethod(this, [self] {
      if (self) self->followCaption();
    }, Qt::QueuedConnection);
  }
  // The title shown while the caption is empty.
  void setScreenTitle(const QString& title) {
    screenTitle_ = title;
    followCaption();
  }
  // A tool window (a panel) or a dialog transient for `owner`. nullptr: transient for no window,
  // a panel a plain window again, a dialog still a dialog. The offscreen platform has no task bar,
  // and a tool window's showing there says on every show that it cannot raise it: there the panel
  // is only transient.
  void setOwner(ScreenSurface* owner, Qt::WindowType kind) {
    if (!isWindow()) return;
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    const Qt::WindowType type = owner == nullptr || (kind == Qt::Tool && offscreen) ? Qt::Window : kind;
    if (windowType() != type && !(owner == nullptr && kind == Qt::Dialog)) {
      // New flags hide a window that shows: it stays on the screen.
      const bool shown = isVisible();
      setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | type);
      if (shown) show();
    }
    if (owner) {
      // Both need their window-system windows for the one to be transient for the other.
      winId();
      owner->winId();
      windowHandle()->setTransientParent(owner->windowHandle());
    } else if (QWindow* w = windowHandle()) {
      w->setTransientParent(nullptr);
    }
  }
  void windowDestroyed(HWND) override {
    surfaces().erase(window_);
    window_ = nullptr;
    hide();
    deleteLater();
  }

  // Draws the pixels others drew (outside the window's own paint) inside `dirty`, scaled to the
  // painter's device.
  void paintPicture(QPainter& painter, const QRegion& dirty) {
    std::lock_guard g(imageMu_);
    const QRegion shown = picture_ & dirty;
    if (shown.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const QRect& r : shown) painter.drawImage(r, image_, r);
    painter.restore();
  }

  // SystemDragSurface. Only where a program cannot place its windows itself (Wayland): on X11 the
  // window system's move starts from where the pointer is when it takes over, reckoned by Qt from
  // the window's position then, and the way gone before that was lost (a drag of 100 moved the
  // window 90); followed by hand, the window keeps to the pointer from the press.
  static bool systemDragsOnly() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }
  bool startSystemMove(HWND) override {
    QWindow* w = isWindow() && systemDragsOnly() ? windowHandle() : nullptr;
    return w && w->startSystemMove();
  }
  bool startSystemResize(HWND, LRESULT hit) override {
    QWindow* w = isWindow() && systemDragsOnly() ? windowHandle() : nullptr;
    if (!w) return false;
    Qt::Edges edges;
    if (hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT) edges |= Qt::LeftEdge;
    if (hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT) edges |= Qt::RightEdge;
    if (hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT) edges |= Qt::TopEdge;
    if (hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT) edges |= Qt::BottomEdge;
    return w->startSystemResize(edges);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // What the window still has to paint is painted first, as a window's WM_PAINT would be before
    // the screen shows it: a grab, or a paint that comes before the loop's own round, shows the
    // window as it is now rather than as it was at its last paint.
    if (window_) UpdateWindow(window_);
    QPainter p(this);
    std::lock_guard g(imageMu_);
    p.drawImage(0, 0, image_);
  }
  void mousePressEvent(QMouseEvent* e) override { mouse(MouseAction::Press, e); }
  void mouseReleaseEvent(QMouseEvent* e) override { mouse(MouseAction::Release, e); }
  void mouseMoveEvent(QMouseEvent* e) override { mouse(MouseAction::Move, e); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { mouse(MouseAction::DoubleClick, e); }
  // The window system moved or resized the widget (a system move or resize, say).
  void moveEvent(QMoveEvent*) override { reportGeometry(); }
  void resizeEvent(QResizeEvent*) override { reportGeometry(); }
  // The window system minimised or restored the widget (its own title bar, its task bar): the
  // window follows, as it would its own minimise or restore.
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || following_ || !window_ || !isWindow()) return;
    const bool minimised = (windowState() & Qt::WindowMinimized) != 0;
    // Restored by the window system, the window keeps the hint to start minimised that its
    // minimise left on it (xcb): the next time it is shown, the window manager would minimise it.
    if (!minimised && IsIconic(window_)) startsMinimised_ = true;
    if (minimised != (IsIconic(window_) != FALSE)) ShowWindow(window_, minimised ? SW_MINIMIZE : SW_RESTORE);
  }

 private:
  // Takes the client area's pixels and has the widget paint the dirty part, from any thread;
  // `drawn` when they were drawn outside the window's own paint.
  void takePixels(const QImage& client, const QRect& dirty, bool drawn) {
    setImage(client, dirty, drawn);
    if (QThread::currentThread() == thread()) {
      update(dirty);
      return;
    }
    QPointer<ScreenSurface> self(this);
    QMetaObject::invokeMethod(this, [self, dirty] {
      if (self) self->update(dirty);
    }, Qt::QueuedConnection);
  }

  // Copies the dirty part of the client area into the picture the widget paints from (all of it
  // when the size changed), kept from one present to the next.
  void setImage(const QImage& client, const QRect& dirty, bool drawn) {
    const QImage source = client.depth() == 32 ? client : client.convertToFormat(QImage::Format_RGB32);
    std::lock_guard g(imageMu_);
    QRect copy = dirty & source.rect();
    if (image_.size() != source.size()) {
      image_ = QImage(source.size(), QImage::Format_ARGB32);
      copy = source.rect();
      picture_ &= source.rect();
    }
    if (drawn) picture_ += copy;
    if (image_.isNull()) return;
    // GDI leaves alpha 0: read as RGB32 the colours are opaque, and so they are copied.
    for (int y = copy.top(); y <= copy.bottom(); ++y) {
      auto* to = reinterpret_cast<QRgb*>(image_.scanLine(y)) + copy.left();
      const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y)) + copy.left();
      for (int x = 0; x < copy.width(); ++x) to[x] = from[x] | 0xFF000000u;
    }
  }

  void mouse(MouseAction action, QMouseEvent* e) {
    if (!window_) return;
    const QPoint global = e->globalPosition().toPoint();
    const MouseButton button = e->button() == Qt::LeftButton    ? MouseButton::Left
                               : e->button() == Qt::RightButton ? MouseButton::Right
                                                                : MouseButton::None;
    mouseInput(window_, action, button, POINT{global.x(), global.y()});
    e->accept();
  }

  // The widget's rectangle in its parent widget's coordinates (or the screen's) for the window.
  QRect windowRect() const {
    RECT r{};
    GetWindowRect(window_, &r);
    if (HWND parent = GetParent(window_)) {
      RECT pr{};
      GetWindowRect(parent, &pr);
      r.left -= pr.left;
      r.right -= pr.left;
      r.top -= pr.top;
      r.bottom -= pr.top;
    }
    return QRect(QPoint(r.left, r.top), QSize(r.right - r.left, r.bottom - r.top));
  }

  void followGeometry() {
    if (!window_) return;
    following_ = true;
    // A minimised window is minimised by the window system, its widget keeping the size it is
    // restored to (the window's own rectangle has none while minimised).
    if (isWindow() && IsIconic(window_)) {
      if (!(windowState() & Qt::WindowMinimized)) showMinimized();
      following_ = false;
      return;
    }
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
    const QRect r = windowRect();
    // A window over its whole monitor is full screen for the window system too: a window manager
    // keeps its task bars over any other window, one of the monitor's size included. The offscreen
    // platform has neither, and would give a full-screen window its own screen's size.
    const bool fullScreen = isWindow() && coversMonitor(window_) &&
                            QGuiApplication::platformName() != QLatin1String("offscreen");
    if (!fullScreen && (windowState() & Qt::WindowFullScreen)) setWindowState(windowState() & ~Qt::WindowFullScreen);
    if (geometry() != r) setGeometry(r);
    if (fullScreen && !(windowState() & Qt::WindowFullScreen)) setWindowState(windowState() | Qt::WindowFullScreen);
    const bool visible = IsWindowVisible(window_) != FALSE;
    if (visible && !isVisible() && startsMinimised_) {
      // The hint set back to a normal start, as a minimise and restore of the hidden window sets it.
      startsMinimised_ = false;
      setWindowState(windowState() | Qt::WindowMinimized);
      setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    setVisible(visible);
    following_ = false;
  }

  // A top-level window's caption is its title on the screen (the window list and task bar name it
  // by it); a window without one is named by its screen title.
  void followCaption() {
    if (!window_ || !isWindow()) return;
    WCHAR text[512] = {};
    GetWindowTextW(window_, text, 512);
    setWindowTitle(text[0] != 0 ? QString::fromStdU16String(text) : screenTitle_);
  }

  void reportGeometry() {
    // A full-screen window keeps its monitor's rectangle, whatever the window system makes of it
    // on the way.
    if (following_ || !window_ || !isVisible() || IsIconic(window_) || (isWindow() && coversMonitor(window_))) return;
    const QRect now = geometry();
    const QRect was = windowRect();
    if (now == was) return;
    MoveWindow(window_, now.x(), now.y(), now.width(), now.height(), TRUE);
    if (now.topLeft() != was.topLeft()) SendMessageW(window_, WM_MOVE, 0, MAKELPARAM_POINT(now.x(), now.y()));
    if (now.size() != was.size()) SendMessageW(window_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(now.width(), now.height()));
  }

  HWND window_;
  QString screenTitle_;
  bool following_ = false;
  bool startsMinimised_ = false;  // the window system's hint to show the window minimised is left on it
  std::mutex imageMu_;
  QImage image_;
  // Where the client area shows what was drawn through a DC of GetDC rather than by the window's
  // own paint (client coordinates): a widget that paints the window at the screen's density
  // itself shows these pixels of the client area over its own.
  QRegion picture_;
};

}  // namespace

QWidget* showOnScreen(HWND window) {
  ensureApplication();
  if (!IsWindow(window)) return nullptr;
  if (auto it = surfaces().find(window); it != surfaces().end()) return it->second;
  QWidget* parentWidget = nullptr;
  if (HWND parent = GetParent(window)) parentWidget = showOnScreen(parent);
  auto* surface = new ScreenSurface(window, parentWidget);
  surfaces()[window] = surface;
  attachSurface(window, surface);
  return surface;
}

void paintPicture(HWND window, QPainter& painter, const QRegion& dirty) {
  if (auto it = surfaces().find(window); it != surfaces().end()) it->second->paintPicture(painter, dirty);
}

bool setScreenTitle(HWND window, const std::u16string& title) {
  auto it = surfaces().find(window);
  if (it == surfaces().end()) return false;
  it->second->setScreenTitle(QString::fromStdU16String(title));
  return true;
}

namespace {

bool setOwnerOf(HWND window, HWND owner, Qt::WindowType kind) {
  auto it = surfaces().find(window);
  if (it == surfaces().end()) return false;
  ScreenSurface* ownerSurface = nullptr;
  if (owner) {
    auto o = surfaces().find(owner);
    if (o == surfaces().end() || o->second == it->second) return false;
    ownerSurface = o->second;
  }
  it->second->setOwner(ownerSurface, kind);
  return true;
}

}  // namespace

bool setScreenOwner(HWND window, HWND owner) { return setOwnerOf(window, owner, Qt::Tool); }
bool setScreenDialogOwner(HWND window, HWND owner) { return setOwnerOf(window, owner, Qt::Dialog); }

QWidget* widgetOf(HWND window) {
  auto it = surfaces().find(window);
  return it == surfaces().end() ? nullptr : it->second;
}

}  // namespace ui
