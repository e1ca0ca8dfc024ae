/*
 * Maps a tree of owned and nested controls onto native windows and Qt widgets. Graphic controls
 * have no window: the window they lie on paints them and hands them its mouse input, while widget
 * controls wrap a QWidget and hear its events through a filter. Window messages arrive in WndProc;
 * keys, wheel and high-density paints come from event filters on the window's widget. Ownership
 * decides who deletes a control, parenthood where it shows, and both links are undone on
 * destruction. The hover, capture and click state of a window carries over from one mouse message
 * to the next.
 */
#include "platform/vcl/controls.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>

#include "platform/ui/gdi.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/window.h"

// ---- TComponent

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  // Newest first, each removing itself from this list.
  while (!components_.empty()) delete components_.back();
  // Leaving the owner's list keeps the owner from deleting this component a second time, and lets
  // the owner's own loop above come to an end.
  if (owner_) {
    auto& list = owner_->components_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

// ---- TControl

TControl::TControl(TComponent* owner) : TComponent(owner) {
  // An owner that can hold controls also becomes the parent. Any other owner only controls the
  // lifetime, and SetParent has to follow before the control can show.
  if (auto* w = dynamic_cast<TWinControl*>(owner)) SetParent(w);
}

TControl::~TControl() {
  if (parent_) parent_->removeControl(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // Negative sizes become 0 before the comparison, so asking for -5 on a control of width 0 counts
  // as no change.
  width = std::max(0, width);
  height = std::max(0, height);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  // Called before and after the change: the first call marks the old place for repainting, the
  // second the new one.
  Invalidate();
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  boundsChanged();
  Invalidate();
}

void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  visibilityChanged();
}

void TControl::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  enabledChanged();
}

void TControl::SetParent(TWinControl* p) {
  if (p == parent_) return;
  if (parent_) {
    // Must come before parent_ changes, since Invalidate finds the window to repaint through it.
    Invalidate();
    parent_->removeControl(this);
  }
  parent_ = p;
  if (parent_) {
    parent_->insertControl(this);
    // The parent's colour replaces the control's own, so a colour meant to last has to be set
    // after the parent.
    color_ = parent_->GetColor();
    Invalidate();
  }
}

void TControl::SetHint(UnicodeString v) {
  hint_ = std::move(v);
  hintChanged();
}

void TControl::SetColor(TColor v) {
  if (v == color_) return;
  color_ = v;
  colorChanged();
}

// Looks at the direct parent only; the result is null without a parent or when the parent is not a
// TCustomWindow, and callers must check it.
TCustomWindow* TControl::paintingWindow() const { return dynamic_cast<TCustomWindow*>(parent_); }

// True only if the control and all its parents are visible. A control without a parent answers by
// its own flag.
bool TControl::Showing() const {
  if (!visible_) return false;
  return parent_ ? parent_->Showing() : true;
}

void TControl::Invalidate() {
  if (TCustomWindow* w = paintingWindow(); w && visible_) w->invalidateRect(BoundsRect());
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}
void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TControl::MouseDown(TMouseButton b, TShiftState s, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, b, s, x, y);
}
void TControl::MouseUp(TMouseButton b, TShiftState s, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, b, s, x, y);
}
void TControl::MouseMove(TShiftState s, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, s, x, y);
}
void TControl::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}
void TControl::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}

// ---- TGraphicControl

void TGraphicControl::visibilityChanged() {
  // Does not go through Invalidate, which skips invisible controls: after hiding, the area must
  // still be repainted to show what lies behind.
  if (TCustomWindow* w = paintingWindow()) w->invalidateRect(BoundsRect());
}
void TGraphicControl::boundsChanged() {}

// ---- TWinControl

TWinControl::~TWinControl() {
  // Controls here may outlive this part of the object, among them those it owns, which ~TComponent
  // deletes later. Clearing parent_ keeps their destructors from calling removeControl on a parent
  // already torn down.
  for (TControl* c : controls_) c->parent_ = nullptr;
  controls_.clear();
}

void TWinControl::removeControl(TControl* c) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
}

// ---- TCustomWindow

namespace {

LRESULT CALLBACK windowClassProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, msg, wp, lp); }

void registerClassOnce(const UnicodeString& name) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowClassProc;
  wc.lpszClassName = name.c_str();
  RegisterClassW(&wc);  // fails harmlessly when registered already
}

// Only the mouse buttons are taken from the message's key flags; Shift and Ctrl are not reported
// with mouse events.
TShiftState shiftOf(WPARAM keys) {
  TShiftState s;
  if (keys & MK_LBUTTON) s << ssLeft;
  if (keys & MK_RBUTTON) s << ssRight;
  return s;
}

TShiftState shiftOf(Qt::KeyboardModifiers modifiers) {
  TShiftState s;
  if (modifiers & Qt::ShiftModifier) s << ssShift;
  if (modifiers & Qt::ControlModifier) s << ssCtrl;
  if (modifiers & Qt::AltModifier) s << ssAlt;
  return s;
}

// A window, or one on a disabled window, takes no input while disabled.
bool enabledWithParents(const TControl* control) {
  for (const TControl* c = control; c; c = c->GetParent())
    if (!c->GetEnabled()) return false;
  return true;
}

}  // namespace

// Watches the paints of the window's widget, for screens of a higher density.
class TCustomWindow::DensePainter : public QObject {
 public:
  explicit DensePainter(TCustomWindow* window) : window_(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    // A true result ends the event here, so the widget's own paint is skipped; false lets it run
    // as usual.
    return window_->paintDense(static_cast<QWidget*>(watched), static_cast<QPaintEvent*>(event)->region());
  }

 private:
  TCustomWindow* window_;
};

// Watches the keys and the wheel that reach the window's widget, and its activation.
class TCustomWindow::InputWatcher : public QObject {
 public:
  explicit InputWatcher(TCustomWindow* window) : window_(window) {}
  bool eventFilter(QObject*, QEvent* event) override {
    // For wheel and keys the result says whether the event was used up. Activation is only noted
    // and still reaches the widget.
    if (event->type() == QEvent::Wheel) return window_->wheel(static_cast<QWheelEvent*>(event));
    if (event->type() == QEvent::KeyPress) return window_->keyDown(static_cast<QKeyEvent*>(event));
    if (event->type() == QEvent::WindowActivate) window_->activated();
    return false;
  }

 private:
  TCustomWindow* window_;
};

bool TCustomWindow::wheel(QWheelEvent* e) {
  const int delta = e->angleDelta().y();
  // A delta of 0, as from purely horizontal scrolling, is left to the widget.
  if (delta == 0 || !enabledWithParents(this)) return false;
  const QPoint p = e->position().toPoint();
  const TShiftState shift = shiftOf(e->modifiers());
  auto offer = [&](TControl* c, TPoint at) {
    bool handled = false;
    if (c->OnMouseWheel) c->OnMouseWheel(c, shift, delta, at, handled);
    return handled;
  };
  bool handled = false;
  // The topmost graphic control under the pointer gets the first chance, with the point relative
  // to its own corner.
  if (TGraphicControl* g = controlAt(p.x(), p.y())) handled = offer(g, TPoint{p.x() - g->GetLeft(), p.y() - g->GetTop()});
  // Then the window and the windows it lies on, in their own coordinates.
  TPoint at{p.x(), p.y()};
  for (TControl* c = this; c && !handled; c = c->GetParent()) {
    handled = offer(c, at);
    // Shifts the point into the parent's coordinates for the next round: (10, 20) in a window at
    // (100, 50) becomes (110, 70).
    at.X += c->GetLeft();
    at.Y += c->GetTop();
  }
  if (handled) e->accept();
  return handled;
}

bool TCustomWindow::keyDown(QKeyEvent* e) {
  if (!OnKeyDown || !enabledWithParents(this)) return false;
  WORD key = vcl::virtualKeyOf(e->key());
  if (key == 0) return false;
  // The handler can change key and sets it to 0 to swallow the press. Keys that virtualKeyOf does
  // not know were sorted out above, so a 0 here comes from the handler.
  OnKeyDown(this, key, shiftOf(e->modifiers()));
  return key == 0;
}

bool TCustomWindow::paintDense(QWidget* widget, const QRegion& dirty) {
  if (!vcl::dense(widget)) return false;
  if (OnPaint) {
    // The window's own paint runs first, as the widget's paint would run it; what it draws on the
    // window's canvas exists only in the 1x pixels, so then those are shown.
    UpdateWindow(handle_);
    // Set by the WM_PAINT branch of WndProc. Returning false leaves the picture to the widget's
    // ordinary paint.
    if (ownPaintDrew_) return false;
  }
  QPainter painter(widget);
  if (!painter.isActive()) return false;
  painter.setClipRegion(dirty);
  const QRect bounds = dirty.boundingRect();
  paintBackground(painter, bounds);
  paintControls(painter, bounds);
  // Then what was drawn into the window from outside its paint (a video renderer's picture) over
  // them, as it lies over them in the window's pixels.
  ui::paintPicture(handle_, painter, dirty);
  return true;
}

TCustomWindow::TCustomWindow(TComponent* owner, const UnicodeString& className, HWND parentWindow)
    : TWinControl(owner), Canvas(new TCanvas), canvas_(Canvas) {
  registerClassOnce(className);
  // A window with a parent starts visible, one without starts as a hidden popup; visible_ is set
  // to match below, or the first SetVisible could be taken for no change.
  const DWORD style = parentWindow ? (WS_CHILD | WS_VISIBLE) : WS_POPUP;
  handle_ = CreateWindowExW(0, className.c_str(), u"", style, 0, 0, 0, 0, parentWindow, nullptr, nullptr, nullptr);
  if (!handle_) throw Exception(u"Cannot create the window \"" + className + u"\". The display may be unavailable.");
  // Installed only after creation has succeeded, so WndProc never runs with handle_ unset.
  ui::setMessageHandler(handle_, [this](TMessage& m) { WndProc(m); });
  visible_ = parentWindow != nullptr;
  if (QWidget* widget = ui::showOnScreen(handle_)) {
    densePainter_ = std::make_unique<DensePainter>(this);
    widget->installEventFilter(densePainter_.get());
    inputWatcher_ = std::make_unique<InputWatcher>(this);
    widget->installEventFilter(inputWatcher_.get());
  }
}

TCustomWindow::~TCustomWindow() {
  // The filters are detached before the window goes, since both keep a plain pointer to this
  // object.
  if (QWidget* widget = ui::widgetOf(handle_)) {
    widget->removeEventFilter(densePainter_.get());
    widget->removeEventFilter(inputWatcher_.get());
  }
  if (handle_) {
    // Cleared first so that messages sent during DestroyWindow do not reach WndProc of an object
    // being destroyed.
    ui::setMessageHandler(handle_, nullptr);
    DestroyWindow(handle_);
  }
}

QWidget* TCustomWindow::host() { return ui::showOnScreen(handle_); }

namespace {
// GetWindowRect answers in screen coordinates, so the parent's corner is subtracted: a left of 300
// in a parent at 100 becomes 200. Without a parent the screen position stays.
RECT relativeRect(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  if (HWND p = GetParent(h)) {
    RECT pr{};
    GetWindowRect(p, &pr);
    r = RECT{r.left - pr.left, r.top - pr.top, r.right - pr.left, r.bottom - pr.top};
  }
  return r;
}
}  // namespace

// Position and size are asked of the window itself rather than read from the stored fields, so
// moves not made through SetBounds count too.
int TCustomWindow::GetLeft() const { return relativeRect(handle_).left; }
int TCustomWindow::GetTop() const { return relativeRect(handle_).top; }
int TCustomWindow::GetWidth() const {
  const RECT r = relativeRect(handle_);
  return r.right - r.left;
}
int TCustomWindow::GetHeight() const {
  const RECT r = relativeRect(handle_);
  return r.bottom - r.top;
}

void TCustomWindow::SetBounds(int left, int top, int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  const RECT was = relativeRect(handle_);
  if (was.left == left && was.top == top && was.right - was.left == width && was.bottom - was.top == height) return;
  MoveWindow(handle_, left, top, width, height, TRUE);
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // Only a new size sends WM_SIZE from here, by which WndProc calls OnResize; a plain move does
  // not. The fields are already up to date when the handler runs.
  if (was.right - was.left != width || was.bottom - was.top != height) {
    InvalidateRect(handle_, nullptr, FALSE);
    SendMessageW(handle_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  }
}

void TCustomWindow::Invalidate() { InvalidateRect(handle_, nullptr, FALSE); }

void TCustomWindow::invalidateRect(const TRect& r) {
  RECT rc{r.Left, r.Top, r.Right, r.Bottom};
  InvalidateRect(handle_, &rc, FALSE);
}

void TCustomWindow::visibilityChanged() {
  ShowWindow(handle_, visible_ ? SW_SHOW : SW_HIDE);
  if (visible_) Invalidate();
}

void TCustomWindow::removeControl(TControl* c) {
  TWinControl::removeControl(c);
  // Mouse messages use these pointers later, so they must not keep pointing to a control that has
  // left. The double-click branch of mouseMessage also relies on capture_ being cleared here.
  if (capture_ == c) capture_ = nullptr;
  if (hover_ == c) hover_ = nullptr;
}

void TCustomWindow::paintBackground(QPainter& painter, const QRect& dirty) {
  painter.fillRect(dirty, vcl::toQColor(color_));
}

void TCustomWindow::paintControls(QPainter& painter, const QRect& dirty) {
  // Paints in list order, so later controls cover earlier ones; controlAt searches backwards to
  // match.
  for (TControl* c : controls_) {
    auto* g = dynamic_cast<TGraphicControl*>(c);
    if (!g || !g->GetVisible()) continue;
    const QRect bounds(g->GetLeft(), g->GetTop(), g->GetWidth(), g->GetHeight());
    if (!bounds.intersects(dirty)) continue;
    g->paint(painter, bounds);
  }
}

TGraphicControl* TCustomWindow::controlAt(int x, int y) const {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    auto* g = dynamic_cast<TGraphicControl*>(*it);
    // Hidden and disabled controls are passed over, so the mouse reaches whatever lies beneath
    // them, in the end the window itself.
    if (g && g->GetVisible() && g->GetEnabled() && g->BoundsRect().Contains(x, y)) return g;
  }
  return nullptr;
}

void TCustomWindow::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      BeginPaint(handle_, &ps);
      {
        QImage pixels = ui::pixelsOfDc(ps.hdc);
        if (!pixels.isNull()) {
          const QRect dirty(ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
                            ps.rcPaint.bottom - ps.rcPaint.top);
          // The inner block ends this painter before OnPaint draws into the same pixels through
          // the canvas.
          QPainter painter(&pixels);
          painter.setClipRect(dirty);
          paintBackground(painter, dirty);
          paintControls(painter, dirty);
        }
      }
      if (OnPaint) {
        bool drew = false;
        Canvas->setHandle(ps.hdc);
        // Notes whether the handler really drew anything, which paintDense needs to know. The
        // lambda refers to a local variable, so it has to be removed again before this block ends.
        Canvas->OnChange = [&drew] { drew = true; };
        OnPaint(this);
        Canvas->OnChange = nullptr;
        // The device context is valid only until EndPaint, so the canvas must let go of it first.
        Canvas->setHandle(nullptr);
        ownPaintDrew_ = drew;
      }
      EndPaint(handle_, &ps);
      m.Result = 0;
      return;
    }
    case WM_ERASEBKGND:
      // Reports the background as erased, since WM_PAINT fills it anyway; erasing it separately
      // could flicker.
      m.Result = 1;
      return;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: {
      // A disabled window, or one on a disabled window, takes no mouse input.
      bool enabled = true;
      for (const TControl* c = this; c && enabled; c = c->GetParent()) enabled = c->GetEnabled();
      if (enabled) mouseMessage(m);
      m.Result = 0;
      return;
    }
    case WM_NCLBUTTONDOWN:
      // A press that hands the mouse to the window's move or resize (a drag surface's press): the
      // release goes to the move, never to the control pressed, which must not keep the mouse.
      capture_ = nullptr;
      clicked_ = false;
      ui::defaultHandling(handle_, m);
      return;
    case WM_SIZE:
      width_ = LOWORD(m.LParam);
      height_ = HIWORD(m.LParam);
      Invalidate();
      if (OnResize) OnResize(this);
      m.Result = 0;
      return;
    default:
      ui::defaultHandling(handle_, m);
  }
}

void TCustomWindow::showCursorOf(TControl* c) {
  // Cursor and tooltip belong to the one widget all graphic controls share, so they are set anew
  // whenever the control under the mouse changes.
  QWidget* w = ui::widgetOf(handle_);
  if (!w) return;
  // The hint of the control under the mouse is the window's tooltip while the mouse is over it.
  // It shows over any of the program's windows while the program is the active one, not only
  // over its active window (the window system would otherwise keep it for the active window).
  w->setToolTip(c->ShowHint ? QString::fromStdU16String(c->GetHint()) : QString());
  w->window()->setAttribute(Qt::WA_AlwaysShowToolTips,
                            QGuiApplication::applicationState() == Qt::ApplicationActive);
  switch (c->Cursor) {
    case crHandPoint:
      w->setCursor(Qt::PointingHandCursor);
      break;
    case crSizeNWSE:
      w->setCursor(Qt::SizeFDiagCursor);
      break;
    case crNone:
      w->setCursor(Qt::BlankCursor);
      break;
    default:
      w->unsetCursor();
      break;
  }
}

void TCustomWindow::mouseMessage(TMessage& m) {
  // Read as signed values: during a drag the pointer can be left of or above the window, and the
  // test for a click on release needs the negative numbers.
  const int x = GET_X_LPARAM(m.LParam);
  const int y = GET_Y_LPARAM(m.LParam);
  TShiftState shift = shiftOf(m.WParam);
  TControl* under = controlAt(x, y);
  TControl* underOrSelf = under ? under : this;
  // The control under the mouse changes: leave the old, enter the new.
  if (underOrSelf != (hover_ ? hover_ : this)) {
    TControl* left = hover_;
    // Updated before the handlers run, so that what they trigger already sees the new state.
    hover_ = under;
    if (left) left->MouseLeave();
    if (under) under->MouseEnter();
    showCursorOf(hover_ ? hover_ : this);
  }
  // Converts to the target's own coordinates; the window's are already right, and its GetLeft
  // would be its place in the parent.
  auto local = [&](TControl* c, int& cx, int& cy) {
    cx = x;
    cy = y;
    if (c != this) {
      cx -= c->GetLeft();
      cy -= c->GetTop();
    }
  };
  int cx, cy;
  switch (m.Msg) {
    case WM_MOUSEMOVE: {
      // While a button is held, moves go to the control that was pressed, even when the pointer
      // has left it.
      TControl* target = capture_ ? capture_ : (hover_ ? hover_ : this);
      local(target, cx, cy);
      target->MouseMove(shift, cx, cy);
      break;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      const bool left = m.Msg == WM_LBUTTONDOWN;
      TControl* target = underOrSelf;
      capture_ = target;
      // Only a left press can become a click; a right press in between cancels a left one already
      // begun.
      clicked_ = left;
      local(target, cx, cy);
      target->MouseDown(left ? mbLeft : mbRight, shift, cx, cy);
      break;
    }
    case WM_LBUTTONDBLCLK: {
      TControl* target = underOrSelf;
      capture_ = target;
      // Keeps the release that follows a double click from raising another Click.
      clicked_ = false;
      local(target, cx, cy);
      target->DblClick();
      // The handler may have let go of the control (hidden, freed).
      if (capture_ == target) target->MouseDown(mbLeft, shift << ssDouble, cx, cy);
      break;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      const bool left = m.Msg == WM_LBUTTONUP;
      // The release belongs to the control that was pressed, wherever the pointer is now.
      TControl* target = capture_ ? capture_ : underOrSelf;
      capture_ = nullptr;
      local(target, cx, cy);
      // Released outside, the press makes no click: for a control 50 wide, cx = 49 is still inside
      // and cx = 50 is not.
      const bool inside = cx >= 0 && cy >= 0 && cx < target->GetWidth() && cy < target->GetHeight();
      const bool click = left && clicked_ && inside;
      clicked_ = false;
      // A click handler may free the control: MouseUp goes only to a control still there.
      bool alive = true;
      if (click) {
        const bool self = target == this;
        target->Click();
        // Compares pointers only and does not touch the target, which may be gone. The window is
        // not in its own list, hence the separate case.
        alive = self || std::find(controls_.begin(), controls_.end(), target) != controls_.end();
      }
      if (alive) target->MouseUp(left ? mbLeft : mbRight, shift, cx, cy);
      break;
    }
    default:
      break;
  }
}

// ---- TWidgetControl

class WidgetEventFilter : public QObject {
 public:
  // As a child of the widget, the filter is deleted along with it; setWidget must therefore store
  // the widget before creating the filter.
  explicit WidgetEventFilter(TWidgetControl* c) : QObject(c->widget()), control_(c) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    TWidgetControl* c = control_;
    switch (e->type()) {
      case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        WORD key = vcl::virtualKeyOf(k->key());
        // OnKeyDown comes first and can swallow the key by setting it to 0. Otherwise keyPress
        // decides, which also sees keys without a virtual code.
        if (c->OnKeyDown && key) {
          c->OnKeyDown(c, key, shiftOf(k->modifiers()));
          if (key == 0) return true;
        }
        return c->keyPress(k);
      }
      case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(e);
        WORD key = vcl::virtualKeyOf(k->key());
        if (c->OnKeyUp && key) c->OnKeyUp(c, key, TShiftState());
        return false;
      }
      case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(e);
        TShiftState s;
        if (me->buttons() & Qt::LeftButton) s << ssLeft;
        const QPoint p = me->position().toPoint();
        // Only reported: returning false leaves the move to the widget, so selecting with the
        // mouse, for example, still works.
        c->MouseMove(s, p.x(), p.y());
        return false;
      }
      default:
        return QObject::eventFilter(watched, e);
    }
  }

 private:
  TWidgetControl* control_;
};

TWidgetControl::~TWidgetControl() { delete widget_.data(); }

// Needs a non-null widget. State set before the widget existed, such as bounds, visibility and
// enabling, is applied to it here.
void TWidgetControl::setWidget(QWidget* w) {
  widget_ = w;
  // Comes before setVisible because Qt hides a widget when its parent changes.
  if (parent_) w->setParent(parent_->host());
  // Without tracking, Qt reports moves only while a button is held.
  w->setMouseTracking(true);
  w->installEventFilter(new WidgetEventFilter(this));
  w->setGeometry(left_, top_, width_, height_);
  w->setVisible(visible_);
  w->setEnabled(enabled_);
}

void TWidgetControl::SetBounds(int left, int top, int width, int height) {
  TControl::SetBounds(left, top, width, height);
  // Uses the stored fields, not the arguments, because the base method has clamped negative sizes.
  if (widget_) widget_->setGeometry(left_, top_, width_, height_);
}
void TWidgetControl::SetFocus() {
  if (widget_) widget_->setFocus(Qt::OtherFocusReason);
}
void TWidgetControl::visibilityChanged() {
  if (widget_) widget_->setVisible(visible_);
}
void TWidgetControl::enabledChanged() {
  if (widget_) widget_->setEnabled(enabled_);
}
void TWidgetControl::colorChanged() {
  if (!widget_) return;
  QPalette p = widget_->palette();
  // Both roles are set because Qt widgets differ in which one they fill with: text and list areas
  // use Base, plain surfaces Window.
  p.setColor(QPalette::Base, vcl::toQColor(color_));
  p.setColor(QPalette::Window, vcl::toQColor(color_));
  widget_->setPalette(p);
}
void TWidgetControl::hintChanged() {
  if (widget_) widget_->setToolTip(QString::fromStdU16String(hint_));
}
bool TWidgetControl::keyPress(QKeyEvent*) { return false; }

namespace vcl {

WORD virtualKeyOf(int k) {
  // For letters and digits Qt's key codes and the Windows virtual-key codes are both the ASCII
  // values, so A is 65 in each and needs no table.
  if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9)) return static_cast<WORD>(k);
  switch (k) {
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Tab:
      return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_Space:
      return 32;
    case Qt::Key_PageUp:
      return 33;
    case Qt::Key_PageDown:
      return 34;
    case Qt::Key_End:
      return 35;
    case Qt::Key_Home:
      return 36;
    case Qt::Key_Left:
      return 37;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Right:
      return 39;
    case Qt::Key_Down:
      return 40;
    case Qt::Key_Delete:
      return 46;
    // + and - of the main keys and the keypad alike; = is the main keys' + unshifted.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      return 0xBB;
    case Qt::Key_Minus:
      return 0xBD;
    default:
      // 0 means no translation; callers then skip their key handlers.
      return 0;
  }
}

}  // namespace vcl
