// Window classes, window procedures and messages on the window handles of window.h.
//
// A window made by CreateWindowExW has a class (RegisterClassW), a caption and a procedure;
// SendMessageW calls the procedure at once, PostMessageW queues the message for the Qt event
// loop of the user interface thread, and PeekMessageW looks into that queue (and at a pending
// paint). A form of the form-class layer may instead give its window a handler taking TMessage
// (ui::setMessageHandler), which stands before the procedure and calls ui::defaultHandling for
// what it does not handle itself.
//
// Painting: InvalidateRect gathers an update rectangle and the loop sends WM_PAINT when it is
// idle; BeginPaint hands out a window DC with rcPaint set to that rectangle and validates it,
// EndPaint releases the DC (which shows the pixels on the window's surface).
//
// Mouse input comes from the window's surface (the Qt widget showing it) or a test through
// ui::mouseInput: a press asks the window WM_NCHITTEST (screen point in signed 16-bit halves);
// HTCAPTION or HTBOTTOMRIGHT asks for a move or a resize, which starts only once the pointer has
// gone the platform's drag distance with the button down (a click or tap in place moves nothing)
// and ends at the release (a surface implementing SystemDragSurface may let the window system do
// it; otherwise the layer follows the mouse itself); anything else gives the client-area mouse
// messages.
//
// Window captions: FindWindowW finds top-level windows of this process and of the user's other
// processes through the per-user window table (window_table.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "platform/win32/handle.h"
#include "platform/win32/types.h"

// Messages (WM_DESTROY, WM_INITDIALOG, WM_COMMAND, WM_TIMER come with dialog.h).
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// WM_SIZE kinds.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_NCHITTEST answers.
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
inline constexpr LRESULT HTLEFT = 10;
inline constexpr LRESULT HTRIGHT = 11;
inline constexpr LRESULT HTTOP = 12;
inline constexpr LRESULT HTTOPLEFT = 13;
inline constexpr LRESULT HTTOPRIGHT = 14;
inline constexpr LRESULT HTBOTTOM = 15;
inline constexpr LRESULT HTBOTTOMLEFT = 16;
inline constexpr LRESULT HTBOTTOMRIGHT = 17;

// Mouse-message key state.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
// A title bar (with its border). A top-level window without one, maximised, covers its whole
// monitor (the task bars too), as a full-screen picture does; with one, the monitor's work area.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;

// PeekMessageW.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;

// The signed coordinates packed into a message's LPARAM (screen points can be negative).
inline int GET_X_LPARAM(LPARAM lp) { return static_cast<short>(LOWORD(lp)); }
inline int GET_Y_LPARAM(LPARAM lp) { return static_cast<short>(HIWORD(lp)); }
inline LPARAM MAKELPARAM_POINT(int x, int y) {
  return static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y))));
}
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))

using WNDPROC = LRESULT (*)(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

// The message record a form's window procedure receives.
struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
  WORD WParamLo() const { return LOWORD(WParam); }
  WORD WParamHi() const { return HIWORD(WParam); }
  WORD LParamLo() const { return LOWORD(LParam); }
  WORD LParamHi() const { return HIWORD(LParam); }
};

// A class name is unique per process; registering it again fails (ERROR_CLASS_ALREADY_EXISTS).
ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
// Sends WM_CREATE (a procedure answering -1 destroys the window, NULL is returned). Without
// WS_VISIBLE the window starts hidden. A WS_CHILD window needs a parent.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// On the user interface thread. A dialog handle goes to its dialog procedure.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// From any thread; FALSE for a handle that is no window.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Posted messages for hWnd (NULL: any) in [min, max] (0, 0: all), and WM_PAINT when the window
// has an update rectangle. With PM_REMOVE the posted message is taken out of the queue.
BOOL PeekMessageW(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);

// Captions: WM_SETTEXT / WM_GETTEXT through the window's procedure.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
// Copies at most nMaxCount - 1 units and a terminator; returns the units copied.
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthW(HWND hWnd);
// A top-level window with the class and the caption (either NULL: any), this process's first,
// then the user's other processes' (a handle that stands for the other process's window and
// that only FindWindowW answers here). NULL when none.
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL ValidateRect(HWND hWnd, const RECT* lpRect);
BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);
// Sends WM_PAINT now when the window has an update rectangle.
BOOL UpdateWindow(HWND hWnd);
HDC BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);

// The mouse is not captured by windows here: a drag follows ui::mouseInput. Always TRUE.
BOOL ReleaseCapture();

namespace ui {

using MessageHandler = std::function<void(TMessage&)>;
// Gives a window a handler that receives its messages before (instead of) its procedure; an
// empty one removes it. FALSE for a handle that is no window of CreateWindowExW.
BOOL setMessageHandler(HWND hWnd, MessageHandler handler);
// What the window's class procedure (or DefWindowProcW) does with the message: the "inherited"
// call of a handler.
void defaultHandling(HWND hWnd, TMessage& message);

// The window's class name; empty for a window not made by CreateWindowExW.
std::u16string classNameOf(HWND hWnd);
// Top-level windows made by CreateWindowExW, in creation order.
std::vector<HWND> topLevelWindows();

// Dispatches what is queued for the user interface thread (posted messages and paints), as the
// loop does when it runs; returns the number dispatched.
int dispatchQueued();

enum class MouseAction { Press, Move, Release, DoubleClick };
enum class MouseButton { None, Left, Right };
// Mouse input at a screen point for a top-level window (its surface or a test).
void mouseInput(HWND hWnd, MouseAction action, MouseButton button, POINT screen);

// A surface that can hand a move or a resize to the window system. Answering false (the
// offscreen platform refuses) lets the layer follow the mouse itself.
class SystemDragSurface {
 public:
  virtual ~SystemDragSurface() = default;
  virtual bool startSystemMove(HWND window) = 0;
  // `hit` is HTBOTTOMRIGHT or another HT* edge.
  virtual bool startSystemResize(HWND window, LRESULT hit) = 0;
};

// Is a move or resize asked for by HTCAPTION / HTBOTTOMRIGHT waiting for the drag distance, or
// being followed by hand, now? (One handed to the window system is no longer the layer's.)
bool dragInProgress(HWND hWnd);

}  // namespace ui
