// The application and its forms.
//
// Application stands over the process's one QApplication (ui::ensureApplication). The first
// form made is the main form; closing it ends Run. ProcessMessages runs what is pending (Qt
// events, posted messages, paints, due timers) and may be called from inside a handler that an
// outer ProcessMessages or Run is running; Terminate makes every such loop see Terminated, so
// nested waits unwind before Run returns.
//
// A form is a borderless top-level window of the platform layer whose class is the form's class
// name (so FindWindowW finds "TForm1" windows, with the Caption as window text). Forms override
// WndProc for their own messages and call TForm::WndProc for the rest.
#pragma once

#include <functional>

#include "platform/vcl/controls.h"

class TForm;

class TApplication {
 public:
  TApplication();
  TForm* MainForm = nullptr;
  UnicodeString Title = u"Application";
  bool Terminated = false;

  void Run();
  void ProcessMessages();
  // Waits for something to happen, then runs it (one round of Run).
  void HandleMessage();
  void Terminate();
  void Minimize();
  // The message box the application shows for an exception nobody handled.
  void ShowException(const Exception& e);
  std::function<void(TObject* Sender, const Exception& e)> OnException;

  // For tests: called on every ProcessMessages before it runs what is pending (a virtual clock
  // moves here, as time would pass in a real loop).
  std::function<void()> onEachRound;
  // Starts again with no main form and not terminated (tests make several applications' worth).
  void reset();

 private:
  void runPending();
};

extern TApplication* const Application;

enum TBorderStyle { bsNone, bsSingle, bsSizeable };
enum TFormStyle { fsNormal, fsStayOnTop };
// poOwnerFormCenter: a dialog opens centred over the window it belongs to (PopupParent) while that
// shows, kept on that window's screen; else as poScreenCenter.
enum TPosition { poDesigned, poScreenCenter, poOwnerFormCenter };

class TForm : public TCustomWindow {
 public:
  // `className` is the form's class ("TForm3"); `owner` frees it (nullptr: the caller does).
  explicit TForm(const UnicodeString& className, TComponent* owner = nullptr);
  ~TForm() override;
  UnicodeString ClassName() const override { return className_; }

  UnicodeString GetCaption() const;
  void SetCaption(UnicodeString v);
  Property<TForm, UnicodeString, &TForm::GetCaption, &TForm::SetCaption> Caption{this};
  // What the window system names the form by (its task bar, its window list) while the Caption is
  // empty. The Caption stays what the program reads and finds the form by.
  UnicodeString GetScreenTitle() const { return screenTitle_; }
  void SetScreenTitle(UnicodeString v);
  Property<TForm, UnicodeString, &TForm::GetScreenTitle, &TForm::SetScreenTitle> ScreenTitle{this};
  // Shows the form as a panel of `owner` (nullptr: a window of its own): the window system keeps
  // it with the owner and leaves it out of its task bar.
  void SetScreenOwner(TForm* owner);
  // No frame here: the client area is the whole window.
  Property<TControl, int, &TControl::GetWidth, &TControl::SetWidth> ClientWidth{this};
  Property<TControl, int, &TControl::GetHeight, &TControl::SetHeight> ClientHeight{this};
  TBorderStyle BorderStyle = bsNone;
  TFormStyle FormStyle = fsNormal;
  TPosition Position = poDesigned;
  // The window a dialog belongs to (not owned): poOwnerFormCenter places it over that one, and a
  // Show while that one shows makes the form its dialog for the window system (kept over it, not
  // listed apart in a task bar).
  TForm* PopupParent = nullptr;
  bool DoubleBuffered = true;

  // A hidden form is placed as Position says, then shown above the others; a showing one stays
  // where it is.
  void Show();
  // Show as a dialog of `over` (its PopupParent for this showing only).
  void ShowOver(TForm* over);
  void Hide() { SetVisible(false); }
  // OnClose decides (caHide by default); the form hides; closing the main form ends the application.
  void Close();
  void BringToFront();
  // Makes the form the active window, which takes the keyboard.
  void Activate();

  TNotifyEvent OnShow;
  // The form became the active window (the user chose it, or the window system or Activate did).
  TNotifyEvent OnActivate;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;

  void WndProc(TMessage& message) override;

 protected:
  void visibilityChanged() override;
  void activated() override;

 private:
  // Centred over PopupParent (poOwnerFormCenter, while it shows) or on the primary screen.
  void placeCentred();
  UnicodeString className_;
  UnicodeString screenTitle_;
  TForm* dialogOwner_ = nullptr;  // the PopupParent the window system last heard of
};
