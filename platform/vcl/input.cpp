/*
 * Turns points in a window's client area into mouse, wheel and key input for whatever lies there
 * or holds the focus. Mouse calls go through send, which keeps the pressed window and the
 * press-time origin between calls, so a press needs its release before unrelated input follows.
 * Queued messages, the wheel and keys bypass that state: the first wait for the event loop, the
 * others are delivered before the call returns.
 */
#include "platform/vcl/input.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>

#include "platform/ui/message.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/window.h"

namespace vcl {
namespace {

// The deepest visible panel of `w` containing the client point, else `w`.
TCustomWindow* windowAt(TCustomWindow* w, int& x, int& y) {
  // Last to first, so where children overlap the later one in the list wins. The first hit is
  // final, and x and y become relative to each panel entered.
  for (int i = w->ControlCount() - 1; i >= 0; --i) {
    auto* child = dynamic_cast<TCustomWindow*>(w->Controls(i));
    if (!child || !child->GetVisible() || !child->BoundsRect().Contains(x, y)) continue;
    x -= child->GetLeft();
    y -= child->GetTop();
    return windowAt(child, x, y);
  }
  return w;
}

}  // namespace

void Input::send(ui::MouseAction action, ui::MouseButton button, int x, int y) {
  int lx = x, ly = y;
  HWND target = windowAt(window_, lx, ly)->GetHandle();
  // The window pressed on keeps the mouse until the release, as the platform captures it.
  if (pressedOn_ && IsWindow(pressedOn_)) target = pressedOn_;
  // Stored after the override above, so a second press during a hold stays with the first window.
  if (action == ui::MouseAction::Press || action == ui::MouseAction::DoubleClick) pressedOn_ = target;
  if (action == ui::MouseAction::Release) pressedOn_ = nullptr;
  // While a button is down the points stay where they were on the screen at the press: the
  // window may move under the mouse (a drag).
  RECT r{};
  ui::screenRect(window_->GetHandle(), &r);
  const bool down = action == ui::MouseAction::Press || action == ui::MouseAction::DoubleClick;
  if (down) origin_ = POINT{r.left, r.top};
  // Read before buttonDown_ changes, so a release still uses the press-time corner. Pressed with
  // the window at (100, 50) and since dragged to (120, 50), a move to (30, 10) gives screen (130,
  // 60), not (150, 60).
  const POINT origin = down || buttonDown_ ? origin_ : POINT{r.left, r.top};
  buttonDown_ = down || (buttonDown_ && action != ui::MouseAction::Release);
  ui::mouseInput(target, action, button, POINT{origin.x + x, origin.y + y});
}

void Input::queue(UINT message, WPARAM keys, int x, int y) {
  int lx = x, ly = y;
  TCustomWindow* target = windowAt(window_, lx, ly);
  // The target is chosen now, not at dispatch, and lx, ly are already relative to it.
  PostMessageW(target->GetHandle(), message, keys, MAKELPARAM_POINT(lx, ly));
}

void Input::move(int x, int y) { send(ui::MouseAction::Move, ui::MouseButton::None, x, y); }
void Input::press(int x, int y) { send(ui::MouseAction::Press, ui::MouseButton::Left, x, y); }
void Input::release(int x, int y) { send(ui::MouseAction::Release, ui::MouseButton::Left, x, y); }
void Input::rightPress(int x, int y) { send(ui::MouseAction::Press, ui::MouseButton::Right, x, y); }
void Input::rightRelease(int x, int y) { send(ui::MouseAction::Release, ui::MouseButton::Right, x, y); }
void Input::click(int x, int y) {
  press(x, y);
  release(x, y);
}
void Input::doubleClick(int x, int y) {
  click(x, y);
  send(ui::MouseAction::DoubleClick, ui::MouseButton::Left, x, y);
  release(x, y);
}
void Input::queueMove(int x, int y) { queue(WM_MOUSEMOVE, 0, x, y); }
void Input::queueClick(int x, int y) {
  queue(WM_LBUTTONDOWN, MK_LBUTTON, x, y);
  queue(WM_LBUTTONUP, 0, x, y);
}
void Input::wheel(int x, int y, int delta) {
  int lx = x, ly = y;
  TCustomWindow* target = windowAt(window_, lx, ly);
  QWidget* widget = ui::widgetOf(target->GetHandle());
  if (!widget) return;
  RECT r{};
  ui::screenRect(window_->GetHandle(), &r);
  QWheelEvent event(QPointF(lx, ly), QPointF(r.left + x, r.top + y), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(widget, &event);
}

void Input::key(int qtKey, Qt::KeyboardModifiers modifiers) {
  QWidget* widget = ui::widgetOf(window_->GetHandle());
  if (!widget) return;
  if (QWidget* focus = widget->focusWidget()) widget = focus;
  // The text a keyboard gives with the key: a letter's control character with Ctrl, the letter or
  // digit itself, Escape's character.
  QString text;
  const bool letter = qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z;
  // Qt's letter codes are those of the capitals: Ctrl+C gives 67 - 65 + 1 = 3, a plain C gives 67
  // - 65 + 97 = 99, 'c'.
  if (letter && (modifiers & Qt::ControlModifier))
    text = QChar(qtKey - Qt::Key_A + 1);
  else if (letter)
    text = QChar((modifiers & Qt::ShiftModifier) ? qtKey : qtKey - Qt::Key_A + 'a');
  else if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
    text = QChar(qtKey);
  else if (qtKey == Qt::Key_Escape)
    text = QChar(27);
  QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
  QCoreApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text);
  QCoreApplication::sendEvent(widget, &release);
}

void Input::drag(int fromX, int fromY, int toX, int toY, int steps) {
  press(fromX, fromY);
  // Multiplying before dividing makes the last move land exactly on the end point: 0 to 10 in 4
  // steps gives 2, 5, 7, 10. With zero steps nothing is divided and only the press and release
  // remain.
  for (int i = 1; i <= steps; ++i)
    send(ui::MouseAction::Move, ui::MouseButton::Left, fromX + (toX - fromX) * i / steps,
         fromY + (toY - fromY) * i / steps);
  release(toX, toY);
}

}  // namespace vcl
