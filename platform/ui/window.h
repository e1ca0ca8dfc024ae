// Window handles: a rectangle, a placement, a visible flag, a client area of pixels that window
// DCs (GetDC) draw into, and an attachable presentation surface that shows those pixels (none by
// default; a Qt widget in the viewer). Windows have no frame here: the client area is the whole
// window, so GetClientRect is {0, 0, width, height} of GetWindowRect.
//
// Coordinates: a top-level window's rectangle is in screen coordinates (the displays of
// monitor.h); a child's is in its parent's client coordinates. The placement's normal rectangle
// uses the same coordinates as the window's own rectangle.
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

class QImage;
class QRect;

// ShowWindow / WINDOWPLACEMENT show commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

struct WINDOWPLACEMENT {
  UINT length;  // sizeof(WINDOWPLACEMENT), or the calls fail
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};
static_assert(sizeof(WINDOWPLACEMENT) == 44);

BOOL IsWindow(HWND hWnd);
// Destroys the window and its children.
BOOL DestroyWindow(HWND hWnd);
HWND GetParent(HWND hWnd);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
// Moves the window in its normal state (a maximised window is restored first).
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
// Maximised: the work area of the window's nearest display (a child: its parent's client area).
// Minimised: a client area of 0 x 0. Normal: the normal rectangle. SW_HIDE only hides.
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
BOOL IsZoomed(HWND hWnd);
BOOL IsIconic(HWND hWnd);
BOOL GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* lpwndpl);
// Sets the normal rectangle, then applies the show command as ShowWindow does.
BOOL SetWindowPlacement(HWND hWnd, const WINDOWPLACEMENT* lpwndpl);

// A DC drawing into the window's client area; ReleaseDC hands the client area to the window's
// surface and frees the DC (1), 0 for a DC that is not this window's.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);

namespace ui {

// What shows a window's pixels and follows its geometry: a Qt widget in the viewer.
class WindowSurface {
 public:
  virtual ~WindowSurface() = default;
  // The client area changed inside `dirty` (client coordinates). `client` shows the window's own
  // pixels (32 bits, alpha 0) for the call only, which comes with the layer's lock held: copy
  // what is kept, and wait for no other thread.
  virtual void present(HWND window, const QImage& client, const QRect& dirty) = 0;
  // The window's own paint (BeginPaint) starts over `painted`, in client coordinates: what was
  // drawn there before is painted over. Outside the layer's lock.
  virtual void paintBegins(HWND /*window*/, const RECT& /*painted*/) {}
  // As present, at the end of the window's own paint (EndPaint); a present comes from a DC of
  // GetDC (a video renderer's picture, say), though it may come inside the paint.
  virtual void presentPaint(HWND window, const QImage& client, const QRect& dirty) { present(window, client, dirty); }
  // The window's rectangle, show state or visibility changed.
  virtual void geometryChanged(HWND /*window*/) {}
  // The window's caption (its window text) changed.
  virtual void captionChanged(HWND /*window*/) {}
  // The window is being destroyed; the handle is no longer valid when this returns.
  virtual void windowDestroyed(HWND /*window*/) {}
};

// A visible top-level window (parent NULL) or child window with the given rectangle, in the
// normal state. A top-level window maximised covers its monitor's work area, or the whole monitor
// when it has no title bar (`captionless`).
HWND createWindow(const RECT& rect, HWND parent = nullptr, bool captionless = false);
// A top-level window without a title bar, maximised: it covers its whole monitor, task bars
// included, and is in the window system's full-screen state on the screen.
bool coversMonitor(HWND window);
// The surface is not owned; NULL detaches. Calls come on the thread that changes the window;
// all but present outside the layer's lock.
void attachSurface(HWND window, WindowSurface* surface);
WindowSurface* surfaceOf(HWND window);
// A copy of the client area (top-down ARGB32).
QImage clientImage(HWND window);
// The window's rectangle in screen coordinates.
bool screenRect(HWND window, RECT* rect);
std::size_t windowCount();

}  // namespace ui
