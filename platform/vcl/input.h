// Mouse and keyboard input at window points, on the path real input takes: the window under the point (a
// panel's own window before the form's) gets it through ui::mouseInput, which asks WM_NCHITTEST
// and sends the mouse messages the window dispatches to its controls. For tests and tools that
// drive a form as a user would.
#pragma once

#include "platform/vcl/forms.h"

namespace vcl {

class Input {
 public:
  explicit Input(TCustomWindow* window) : window_(window) {}
  // (x, y) in the window's client coordinates.
  void move(int x, int y);
  void press(int x, int y);
  void release(int x, int y);
  void rightPress(int x, int y);
  void rightRelease(int x, int y);
  // Press and release at one point.
  void click(int x, int y);
  // Click, then the second press as the platform reports it (a double click) and its release.
  void doubleClick(int x, int y);
  // Press at `from`, moves in `steps` steps, release at `to`.
  void drag(int fromX, int fromY, int toX, int toY, int steps = 4);

  // The client-area messages of a move or a click (inside a window), queued for the event loop
  // as the window system queues them: what a user does faster than the loop turns (a quick move
  // and click) arrives in one batch at the next round (Application->ProcessMessages), and a
  // handler that lets messages through meets the rest of the batch inside it.
  void queueMove(int x, int y);
  void queueClick(int x, int y);

  // The wheel turned at (x, y) by `delta` eighths of a degree (120 a notch, positive away from the
  // user), as the window system hands it to the widget under the pointer (and on to its parents
  // while none takes it).
  void wheel(int x, int y, int delta);
  // A key pressed and released (a Qt key code with its modifiers) in the window: to the widget that
  // has the window's keyboard focus, else the window.
  void key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

 private:
  void send(ui::MouseAction action, ui::MouseButton button, int x, int y);
  void queue(UINT message, WPARAM keys, int x, int y);
  TCustomWindow* window_;
  HWND pressedOn_ = nullptr;
  bool buttonDown_ = false;
  POINT origin_{};
};

}  // namespace vcl
