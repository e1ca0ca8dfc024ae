/*
 * Runs the application's event loop and places, shows, raises and closes forms. A round of the
 * loop calls onEachRound, lets Qt deliver its events, then dispatches the platform layer's timers
 * and queue. The first form made while MainForm is null becomes the main one, and hiding it
 * through Close sets Terminated, which ends Run. WM_CLOSE reaches Close through WndProc, and a
 * change of visibility reaches OnShow or OnHide through visibilityChanged.
 */
#include "platform/vcl/forms.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>

#include "platform/ui/application.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/shell.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

namespace {
TApplication& theApplication() {
  static TApplication app;
  return app;
}
}  // namespace

TApplication* const Application = &theApplication();

TApplication::TApplication() = default;

// Timers and queued work are dispatched again until a round finds none, because handling one item
// may post another. After 100 rounds the rest waits for the next call.
void TApplication::runPending() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Bounded: work that keeps posting more must not hold the caller forever.
  for (int round = 0; round < 100; ++round)
    if (ui::dispatchDueTimers() + ui::dispatchQueued() == 0) break;
}

void TApplication::ProcessMessages() {
  ui::ensureApplication();
  if (onEachRound) onEachRound();
  runPending();
}

void TApplication::HandleMessage() {
  ui::ensureApplication();
  if (onEachRound) onEachRound();
  // Sleeps until an event arrives, unlike ProcessMessages, which returns when nothing is pending.
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  runPending();
}

void TApplication::Run() {
  ui::ensureApplication();
  // An Exception from a handler is reported and the loop goes on; other exception types leave Run.
  // Terminated is looked at only between rounds.
  while (!Terminated) {
    try {
      HandleMessage();
    } catch (const Exception& e) {
      if (OnException)
        OnException(nullptr, e);
      else
        ShowException(e);
    }
  }
}

void TApplication::Terminate() {
  // Set before the empty call is posted, so the loop it wakes finds the flag already true.
  Terminated = true;
  // Wake a loop waiting for events.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [] {}, Qt::QueuedConnection);
}

void TApplication::Minimize() {
  if (MainForm) ShowWindow(MainForm->GetHandle(), SW_MINIMIZE);
}

void TApplication::ShowException(const Exception& e) {
  MessageBoxW(MainForm ? MainForm->GetHandle() : nullptr, e.Message().c_str(), Title.c_str(), MB_OK | MB_ICONERROR);
}

// Title stays as it is, and forms still alive are not destroyed; the next form constructed becomes
// MainForm.
void TApplication::reset() {
  MainForm = nullptr;
  Terminated = false;
  onEachRound = nullptr;
  OnException = nullptr;
}

// ---- TForm

TForm::TForm(const UnicodeString& className, TComponent* owner)
    : TCustomWindow(owner, className, nullptr), className_(className) {
  color_ = clBtnFace;
  if (!Application->MainForm) Application->MainForm = this;
}

TForm::~TForm() {
  // No other existing form takes over; the place stays empty until a new form is constructed.
  if (Application->MainForm == this) Application->MainForm = nullptr;
}

UnicodeString TForm::GetCaption() const {
  const int n = GetWindowTextLengthW(GetHandle());
  // One extra character leaves room for the terminator, and the resize then cuts the string to
  // what was copied: "Ab" needs a buffer of 3 and returns 2.
  std::u16string s(static_cast<std::size_t>(n) + 1, u'\0');
  s.resize(static_cast<std::size_t>(GetWindowTextW(GetHandle(), s.data(), n + 1)));
  return s;
}

void TForm::SetCaption(UnicodeString v) { SetWindowTextW(GetHandle(), v.c_str()); }

void TForm::SetScreenTitle(UnicodeString v) {
  screenTitle_ = v;
  ui::setScreenTitle(GetHandle(), screenTitle_);
}

void TForm::SetScreenOwner(TForm* owner) { ui::setScreenOwner(GetHandle(), owner ? owner->GetHandle() : nullptr); }

void TForm::Show() {
  // Only a hidden form is centred, so showing it again does not undo a move by the user.
  if (Position != poDesigned && !visible_) placeCentred();
  // Only another form that is visible counts as owner, and null clears an earlier link.
  // dialogOwner_ changes only when the platform call succeeds, so a failed one is tried again at
  // the next Show.
  if (TForm* owner = PopupParent != this && PopupParent != nullptr && PopupParent->GetVisible() ? PopupParent : nullptr;
      owner != dialogOwner_ && ui::setScreenDialogOwner(GetHandle(), owner ? owner->GetHandle() : nullptr))
    dialogOwner_ = owner;
  // A stay-on-top form keeps above the other windows from its first showing.
  if (QWidget* w = ui::widgetOf(GetHandle()))
    if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != (FormStyle == fsStayOnTop)) {
      w->setWindowFlag(Qt::WindowStaysOnTopHint, FormStyle == fsStayOnTop);
      // New flags hide a window that shows: a form shown again stays on the screen.
      if (visible_) w->show();
    }
  // Comes after the placing and the flags, so the form first appears in its final position.
  SetVisible(true);
  BringToFront();
}

// PopupParent is lent for this one Show and ends as nullptr, whatever it held before.
void TForm::ShowOver(TForm* over) {
  PopupParent = over;
  Show();
  PopupParent = nullptr;
}

void TForm::placeCentred() {
  const int w = GetWidth(), h = GetHeight();
  TForm* over = Position == poOwnerFormCenter && PopupParent != this ? PopupParent : nullptr;
  if (over != nullptr && over->GetVisible()) {
    const QRect o(over->GetLeft(), over->GetTop(), over->GetWidth(), over->GetHeight());
    QScreen* s = QGuiApplication::screenAt(o.center());
    if (s == nullptr) s = QGuiApplication::primaryScreen();
    int x = o.x() + (o.width() - w) / 2, y = o.y() + (o.height() - h) / 2;
    // A window near a screen edge keeps its dialog whole on that screen.
    if (s != nullptr) {
      const QRect a = s->availableGeometry();
      // On a screen from 0 to 1920, a dialog 400 wide meant for x = 1700 moves to 1520. The outer
      // max wins when the dialog is wider than the screen, which keeps its left edge in view.
      x = std::max(a.left(), std::min(x, a.left() + a.width() - w));
      y = std::max(a.top(), std::min(y, a.top() + a.height() - h));
    }
    SetBounds(x, y, w, h);
    return;
  }
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    SetBounds(a.x() + (a.width() - w) / 2, a.y() + (a.height() - h) / 2, w, h);
  }
}

void TForm::visibilityChanged() {
  // The base goes first, so the handlers run after its own work for the change is done.
  TCustomWindow::visibilityChanged();
  if (visible_ && OnShow) OnShow(this);
  if (!visible_ && OnHide) OnHide(this);
}

void TForm::Close() {
  // OnClose may change the action. Anything but caNone and caMinimize hides the form without
  // destroying it, and only that path ends the application for the main form.
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  if (action == caMinimize) {
    ShowWindow(GetHandle(), SW_MINIMIZE);
    return;
  }
  Hide();
  if (Application->MainForm == this) Application->Terminate();
}

void TForm::BringToFront() {
  // The offscreen platform has no stacking to change (and says so on every raise).
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  if (QWidget* w = ui::widgetOf(GetHandle())) w->raise();
}

void TForm::Activate() {
  if (QWidget* w = ui::widgetOf(GetHandle())) {
    BringToFront();
    w->activateWindow();
  }
}

void TForm::activated() {
  if (OnActivate) OnActivate(this);
}

void TForm::WndProc(TMessage& m) {
  // Not passed to the base, so OnClose decides whether the window goes away.
  if (m.Msg == WM_CLOSE) {
    Close();
    m.Result = 0;
    return;
  }
  TCustomWindow::WndProc(m);
}
