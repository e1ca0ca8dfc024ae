// Controls and their parents.
//
// Graphic controls (TImage, TLabel, TBevel) are objects of this layer, not windows: the window
// they sit on (a form or a panel) paints them in creation order, below its windowed children,
// and hands them its mouse messages:
//   - the topmost visible, enabled control under the point takes it; a disabled control passes it
//     to what lies below (in the end the window itself);
//   - the control pressed keeps the mouse until the release, even when it hides itself;
//   - OnClick (left down and up inside the same control) runs before OnMouseUp; a double click
//     gives OnDblClick and OnMouseDown (ssDouble) and no click;
//   - moves without a button are reported, and OnMouseLeave / OnMouseEnter as the control under
//     the mouse changes.
//
// Windowed children are either windows of the platform layer with a native handle (TPanel, each
// form) or Qt widgets (the editing controls, TWidgetControl), shown above the graphic controls.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/ui/message.h"
#include "platform/vcl/graphics.h"
#include "platform/vcl/system.h"

class TWinControl;
class TCustomWindow;
class QKeyEvent;
class QWheelEvent;

// The wheel turned over a control: `WheelDelta` in eighths of a degree (120 a notch, positive away
// from the user), `MousePos` in the control's coordinates; a handler that acts sets Handled.
using TMouseWheelEvent =
    std::function<void(TObject* Sender, TShiftState Shift, int WheelDelta, TPoint MousePos, bool& Handled)>;

class TControl : public TComponent {
 public:
  // A control made with a windowed owner (a form, a panel, a group box) starts on it as its
  // parent; one made with another owner stays without a parent until Parent is set.
  explicit TControl(TComponent* owner);
  ~TControl() override;

  virtual int GetLeft() const { return left_; }
  virtual int GetTop() const { return top_; }
  virtual int GetWidth() const { return width_; }
  virtual int GetHeight() const { return height_; }
  void SetLeft(int v) { SetBounds(v, GetTop(), GetWidth(), GetHeight()); }
  void SetTop(int v) { SetBounds(GetLeft(), v, GetWidth(), GetHeight()); }
  void SetWidth(int v) { SetBounds(GetLeft(), GetTop(), v, GetHeight()); }
  void SetHeight(int v) { SetBounds(GetLeft(), GetTop(), GetWidth(), v); }
  bool GetVisible() const { return visible_; }
  void SetVisible(bool v);
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool v);
  TWinControl* GetParent() const { return parent_; }
  void SetParent(TWinControl* p);
  UnicodeString GetHint() const { return hint_; }
  void SetHint(UnicodeString v);
  TColor GetColor() const { return color_; }
  void SetColor(TColor v);

  Property<TControl, int, &TControl::GetLeft, &TControl::SetLeft> Left{this};
  Property<TControl, int, &TControl::GetTop, &TControl::SetTop> Top{this};
  Property<TControl, int, &TControl::GetWidth, &TControl::SetWidth> Width{this};
  Property<TControl, int, &TControl::GetHeight, &TControl::SetHeight> Height{this};
  Property<TControl, bool, &TControl::GetVisible, &TControl::SetVisible> Visible{this};
  Property<TControl, bool, &TControl::GetEnabled, &TControl::SetEnabled> Enabled{this};
  Property<TControl, TWinControl*, &TControl::GetParent, &TControl::SetParent> Parent{this};
  Property<TControl, UnicodeString, &TControl::GetHint, &TControl::SetHint> Hint{this};
  Property<TControl, TColor, &TControl::GetColor, &TControl::SetColor> Color{this};
  bool ShowHint = false;
  TCursor Cursor = crDefault;

  virtual void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return Rect(GetLeft(), GetTop(), GetLeft() + GetWidth(), GetTop() + GetHeight()); }
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Repaints the control's area of its window.
  virtual void Invalidate();
  // The window the control is painted on (its parent for a graphic control), or nullptr.
  TCustomWindow* paintingWindow() const;
  // Is it shown: visible itself and on a parent that is showing.
  bool Showing() const;

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TMouseWheelEvent OnMouseWheel;

  // What the window's mouse dispatch calls (control coordinates).
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseEnter();
  virtual void MouseLeave();

 protected:
  friend class TWinControl;
  virtual void visibilityChanged() {}
  virtual void enabledChanged() {}
  virtual void boundsChanged() {}
  virtual void colorChanged() { Invalidate(); }
  virtual void hintChanged() {}

  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  TColor color_ = clBtnFace;
  UnicodeString hint_;
  TWinControl* parent_ = nullptr;
};

class TGraphicControl : public TControl {
 public:
  using TControl::TControl;
  // Paints the control at `bounds` (its rectangle in the window's client coordinates).
  virtual void paint(QPainter& painter, const QRect& bounds) = 0;

 protected:
  void visibilityChanged() override;
  void boundsChanged() override;
};

// A control that holds others.
class TWinControl : public TControl {
 public:
  using TControl::TControl;
  ~TWinControl() override;
  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int i) const { return controls_.at(static_cast<std::size_t>(i)); }
  // The Qt widget windowed children are made on.
  virtual QWidget* host() = 0;
  // The platform window handle, or NULL for a control without one.
  virtual HWND GetHandle() const { return nullptr; }
  void setHandleUnused(HWND) {}
  Property<TWinControl, HWND, &TWinControl::GetHandle, &TWinControl::setHandleUnused> Handle{this};

 protected:
  friend class TControl;
  virtual void insertControl(TControl* c) { controls_.push_back(c); }
  virtual void removeControl(TControl* c);
  std::vector<TControl*> controls_;
};

// A control with a window of the platform layer: it paints its colour and its graphic controls,
// and dispatches the mouse to them. Forms and panels.
class TCustomWindow : public TWinControl {
 public:
  // `className`: the window class ("TForm3", "TPanel"); a parent window makes a child window.
  TCustomWindow(TComponent* owner, const UnicodeString& className, HWND parentWindow);
  ~TCustomWindow() override;

  HWND GetHandle() const override { return handle_; }
  QWidget* host() override;
  int GetLeft() const override;
  int GetTop() const override;
  int GetWidth() const override;
  int GetHeight() const override;
  void SetBounds(int left, int top, int width, int height) override;
  void Invalidate() override;
  // Repaints `r` (client coordinates) of the window.
  void invalidateRect(const TRect& r);

  // Its messages: paints, the mouse, sizes. Override and call the base for what is not handled.
  virtual void WndProc(TMessage& message);

  // Paints the graphic controls that meet `dirty` in creation order.
  void paintControls(QPainter& painter, const QRect& dirty);
  // The graphic control that takes the mouse at a client point, or nullptr (the window itself).
  TGraphicControl* controlAt(int x, int y) const;
  // The control holding the mouse after a press (nullptr when none).
  TControl* mouseCapture() const { return capture_; }

  // A key pressed while the window (or a control on it that let the key through) has the keyboard;
  // setting Key to 0 drops it.
  TKeyEvent OnKeyDown;
  // Called while the window paints, after its controls, with Canvas drawing on the window.
  TNotifyEvent OnPaint;
  TNotifyEvent OnResize;
  TCanvas* const Canvas;

 protected:
  void visibilityChanged() override;
  void removeControl(TControl* c) override;
  virtual void paintBackground(QPainter& painter, const QRect& dirty);
  void mouseMessage(TMessage& message);
  // The window system made the window the active one (the keyboard's).
  virtual void activated() {}
  // The window's cursor becomes the control's under the mouse.
  void showCursorOf(TControl* control);

 private:
  class DensePainter;
  class InputWatcher;
  // The wheel over the window: the graphic control under the pointer, then the window itself and
  // the controls it lies on, until one handles it (true).
  bool wheel(QWheelEvent* event);
  bool keyDown(QKeyEvent* event);
  // On a screen of more than one device pixel per pixel: paints the dirty part of the widget
  // from the controls at the screen's density, in place of the window's 1x pixels. False (the 1x
  // pixels are shown, scaled) on other screens and when OnPaint drew on the window's canvas.
  bool paintDense(QWidget* widget, const QRegion& dirty);
  HWND handle_ = nullptr;
  std::unique_ptr<DensePainter> densePainter_;
  std::unique_ptr<InputWatcher> inputWatcher_;
  std::unique_ptr<TCanvas> canvas_;
  TControl* capture_ = nullptr;
  bool clicked_ = false;
  TControl* hover_ = nullptr;
  bool ownPaintDrew_ = false;  // OnPaint drew on Canvas at the window's last paint
};

// A control on a Qt widget (made by the subclass with setWidget).
class TWidgetControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
  ~TWidgetControl() override;
  QWidget* widget() const { return widget_; }
  QWidget* host() override { return widget_; }
  void SetBounds(int left, int top, int width, int height) override;
  // Gives the control the keyboard focus of its window.
  void SetFocus();
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;

 protected:
  // Takes the widget (parented on the parent's host) and follows it with the control's state.
  void setWidget(QWidget* w);
  void visibilityChanged() override;
  void enabledChanged() override;
  void colorChanged() override;
  void hintChanged() override;
  void Invalidate() override {}
  // Key events before the widget sees them; true drops the event.
  virtual bool keyPress(QKeyEvent* event);
  friend class WidgetEventFilter;

 private:
  QPointer<QWidget> widget_;
};

namespace vcl {
// The virtual-key code of a Qt key event (letters and digits as their upper-case code).
WORD virtualKeyOf(int qtKey);
}  // namespace vcl
