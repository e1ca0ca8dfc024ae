/*
 * Keeps a table of window records, keyed by the number that serves as the HWND, and implements the
 * window calls as changes to it under detail::uiLock(). Moving, showing and placing a window set
 * its normal rectangle or show state; applyState then derives the current rectangle and resizes
 * the client bitmap to match. The attached surface hears of geometry changes after the lock is
 * released. Drawing goes from GetDC into the client bitmap, and releasing the DC presents those
 * pixels to the surface while the lock is still held.
 */
#include "platform/ui/window.h"

#include <QImage>
#include <QRect>
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/internal.h"
#include "platform/ui/message.h"
#include "platform/ui/monitor.h"

namespace ui {
namespace {

// `rect` is derived from `normal` and `showCmd`, so a change to either must be followed by
// applyState.
struct Window {
  HWND parent = nullptr;
  RECT rect{};        // now (parent client or screen coordinates)
  RECT normal{};      // the normal-state rectangle
  // Hiding is kept apart in `visible`, so a hidden window remembers whether it was maximised.
  UINT showCmd = SW_SHOWNORMAL;  // SW_SHOWNORMAL, SW_SHOWMAXIMIZED or SW_SHOWMINIMIZED
  bool visible = true;
  bool captionless = false;  // maximised, covers the whole monitor rather than its work area
  // The flags and the two positions below are only stored and handed back by the placement calls;
  // they do not affect the layout.
  UINT placementFlags = 0;
  POINT minPosition{-1, -1};
  POINT maxPosition{-1, -1};
  std::shared_ptr<detail::Bitmap> client;
  WindowSurface* surface = nullptr;
};

struct Windows {
  std::unordered_map<std::uintptr_t, Window> byHandle;
  std::uintptr_t next = 0x57000;
};

Windows& windows() {
  static Windows w;
  return w;
}

// Call with uiLock held, and use the pointer only while it is held: erasing the window leaves it
// dangling.
Window* find(HWND hwnd) {
  auto it = windows().byHandle.find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == windows().byHandle.end() ? nullptr : &it->second;
}

// An inverted rectangle counts as empty: left 10 and right 4 give width 0.
int widthOf(const RECT& r) { return std::max<LONG>(0, r.right - r.left); }
int heightOf(const RECT& r) { return std::max<LONG>(0, r.bottom - r.top); }

// Screen rectangle of a window's rectangle (its parents' origins added).
RECT toScreen(const Window& w) {
  RECT r = w.rect;
  for (HWND p = w.parent; p;) {
    const Window* pw = find(p);
    if (!pw) break;
    // Each ancestor adds its origin: a child at (10, 20) in a parent at (100, 200) lands at (110,
    // 220). A parent no longer in the table ends the walk.
    r.left += pw->rect.left;
    r.right += pw->rect.left;
    r.top += pw->rect.top;
    r.bottom += pw->rect.top;
    p = pw->parent;
  }
  return r;
}

// Moves to the rectangle of the current show state and resizes the client area. With uiLock.
void applyState(Window& w) {
  if (w.showCmd == SW_SHOWMAXIMIZED) {
    if (const Window* parent = w.parent ? find(w.parent) : nullptr) {
      w.rect = RECT{0, 0, widthOf(parent->rect), heightOf(parent->rect)};
    } else {
      // The display is chosen by where the normal rectangle lies on the screen, not by `rect`,
      // which may still be that of a maximised or minimised state. The copy lets toScreen work on
      // it without touching the window.
      Window probe = w;
      probe.rect = w.normal;
      const RECT screen = toScreen(probe);
      const int index = displayIndex(MonitorFromRect(&screen, MONITOR_DEFAULTTONEAREST));
      // With no display found, the window keeps the rectangle it had.
      if (index >= 0) {
        const Display display = displays()[static_cast<std::size_t>(index)];
        w.rect = w.captionless ? display.rect : display.work;
      }
    }
  } else if (w.showCmd == SW_SHOWMINIMIZED) {
    // Empty, at the normal top-left corner; `normal` itself is untouched, so restoring brings the
    // full size back.
    w.rect = RECT{w.normal.left, w.normal.top, w.normal.left, w.normal.top};
  } else {
    w.rect = w.normal;
  }
  w.client->resize(widthOf(w.rect), heightOf(w.rect));
}

// Calls the surface outside the lock.
void notifyGeometry(HWND hwnd) {
  // The pointer is fetched under the lock but called after it, so the surface may call back into
  // the window functions.
  WindowSurface* surface = nullptr;
  {
    std::lock_guard g(detail::uiLock());
    if (Window* w = find(hwnd)) surface = w->surface;
  }
  if (surface) surface->geometryChanged(hwnd);
}

// Changes the state under the lock, then tells the surface, then sends WM_SIZE if the size
// changed. Returns false, with nothing changed, for an unknown window or command.
bool show(HWND hWnd, int cmd) {
  // A window maximised or restored to another size is told its new client size, as the platform
  // tells it (a window that lays out its children by its width follows a maximisation).
  WPARAM sized = 0;
  LPARAM size = 0;
  bool resized = false;
  {
    std::lock_guard g(detail::uiLock());
    Window* w = find(hWnd);
    if (!w) return false;
    const RECT before = w->rect;
    switch (cmd) {
      case SW_HIDE:
        w->visible = false;
        break;
      case SW_SHOWMAXIMIZED:
        w->visible = true;
        w->showCmd = SW_SHOWMAXIMIZED;
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        w->visible = true;
        w->showCmd = SW_SHOWMINIMIZED;
        break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
      case SW_SHOWNOACTIVATE:
        w->visible = true;
        w->showCmd = SW_SHOWNORMAL;
        break;
      case SW_SHOW:
      // `showCmd` stays, so a window hidden while maximised reappears maximised.
      case SW_SHOWNA:
        w->visible = true;
        break;
      default:
        return false;
    }
    applyState(*w);
    // Minimising sends no WM_SIZE. Restoring does: an 800 x 600 window goes from 0 x 0 back to 800
    // x 600, which counts as a change and is reported as SIZE_RESTORED.
    if (w->showCmd != SW_SHOWMINIMIZED &&
        (widthOf(w->rect) != widthOf(before) || heightOf(w->rect) != heightOf(before))) {
      resized = true;
      sized = w->showCmd == SW_SHOWMAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED;
      size = MAKELPARAM(widthOf(w->rect), heightOf(w->rect));
    }
  }
  notifyGeometry(hWnd);
  // Sent without the lock, as the window's procedure may move, show or destroy windows.
  if (resized) SendMessageW(hWnd, WM_SIZE, sized, size);
  return true;
}

}  // namespace

HWND createWindow(const RECT& rect, HWND parent, bool captionless) {
  ensureApplication();
  std::lock_guard g(detail::uiLock());
  if (parent && !find(parent)) return nullptr;
  Window w;
  w.parent = parent;
  // A child is never captionless, which also keeps coversMonitor false for it.
  w.captionless = captionless && parent == nullptr;
  w.normal = rect;
  w.client = std::make_shared<detail::Bitmap>();
  // The bitmap must exist before applyState, which resizes it. It is allocated at least 1 x 1 even
  // for an empty rectangle, and applyState then asks for the real size.
  w.client->allocate(std::max(1, widthOf(rect)), std::max(1, heightOf(rect)), false);
  applyState(w);
  // Handles count up by 4 and are not reused after a window is destroyed.
  const std::uintptr_t id = windows().next;
  windows().next += 4;
  windows().byHandle.emplace(id, std::move(w));
  return reinterpret_cast<HWND>(id);
}

void attachSurface(HWND window, WindowSurface* surface) {
  std::lock_guard g(detail::uiLock());
  if (Window* w = find(window)) w->surface = surface;
}

WindowSurface* surfaceOf(HWND window) {
  std::lock_guard g(detail::uiLock());
  Window* w = find(window);
  return w ? w->surface : nullptr;
}

QImage clientImage(HWND window) {
  std::lock_guard g(detail::uiLock());
  Window* w = find(window);
  if (!w) return QImage();
  const int cw = widthOf(w->rect), ch = heightOf(w->rect);
  QImage image(cw, ch, QImage::Format_ARGB32);
  // Copied row by row, because the bitmap's rows and the image's need not lie equally far apart in
  // memory.
  for (int y = 0; y < ch; ++y) std::memcpy(image.scanLine(y), w->client->row(y), static_cast<std::size_t>(cw) * 4);
  return image;
}

bool coversMonitor(HWND window) {
  std::lock_guard g(detail::uiLock());
  const Window* w = find(window);
  return w && w->captionless && w->showCmd == SW_SHOWMAXIMIZED;
}

bool screenRect(HWND window, RECT* rect) {
  std::lock_guard g(detail::uiLock());
  Window* w = find(window);
  if (!w || !rect) return false;
  *rect = toScreen(*w);
  return true;
}

std::size_t windowCount() {
  std::lock_guard g(detail::uiLock());
  return windows().byHandle.size();
}

}  // namespace ui

using ui::find;

BOOL IsWindow(HWND hWnd) {
  std::lock_guard g(ui::detail::uiLock());
  return find(hWnd) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hWnd) {
  // The children are collected first because destroying them erases from the table, which must not
  // happen while it is being iterated.
  std::vector<HWND> children;
  ui::WindowSurface* surface = nullptr;
  {
    std::lock_guard g(ui::detail::uiLock());
    ui::Window* w = find(hWnd);
    if (!w) return FALSE;
    surface = w->surface;
    for (auto& [id, other] : ui::windows().byHandle)
      if (other.parent == hWnd) children.push_back(reinterpret_cast<HWND>(id));
  }
  // Children first, as the platform destroys them; each surface hears of its own window.
  for (HWND child : children) DestroyWindow(child);
  // The record is still in the table during both notifications, so the handle works inside them.
  ui::detail::windowDestroying(hWnd);
  if (surface) surface->windowDestroyed(hWnd);
  std::lock_guard g(ui::detail::uiLock());
  // Erased by key, since the pointer found at the start may be stale after the calls made without
  // the lock.
  ui::windows().byHandle.erase(reinterpret_cast<std::uintptr_t>(hWnd));
  return TRUE;
}

HWND GetParent(HWND hWnd) {
  std::lock_guard g(ui::detail::uiLock());
  ui::Window* w = find(hWnd);
  return w ? w->parent : nullptr;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  std::lock_guard g(ui::detail::uiLock());
  ui::Window* w = find(hWnd);
  if (!w || !lpRect) return FALSE;
  *lpRect = RECT{0, 0, ui::widthOf(w->rect), ui::heightOf(w->rect)};
  return TRUE;
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) { return ui::screenRect(hWnd, lpRect) ? TRUE : FALSE; }

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  RECT r;
  if (!lpPoint || !ui::screenRect(hWnd, &r)) return FALSE;
  // Windows have no frame, so the client origin is the window's own: with it at (110, 220), the
  // point (5, 5) becomes (115, 225).
  lpPoint->x += r.left;
  lpPoint->y += r.top;
  return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
  {
    std::lock_guard g(ui::detail::uiLock());
    ui::Window* w = find(hWnd);
    if (!w) return FALSE;
    // Negative sizes become 0, so `normal` is not inverted here.
    w->normal = RECT{X, Y, X + std::max(0, nWidth), Y + std::max(0, nHeight)};
    w->showCmd = SW_SHOWNORMAL;
    ui::applyState(*w);
  }
  ui::notifyGeometry(hWnd);
  return TRUE;
}

// The result is the visibility before the call, not success, so it is read before show changes it.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  BOOL wasVisible;
  {
    std::lock_guard g(ui::detail::uiLock());
    ui::Window* w = find(hWnd);
    if (!w) return FALSE;
    wasVisible = w->visible ? TRUE : FALSE;
  }
  ui::show(hWnd, nCmdShow);
  return wasVisible;
}

BOOL IsWindowVisible(HWND hWnd) {
  std::lock_guard g(ui::detail::uiLock());
  ui::Window* w = find(hWnd);
  return w && w->visible ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hWnd) {
  std::lock_guard g(ui::detail::uiLock());
  ui::Window* w = find(hWnd);
  return w && w->showCmd == SW_SHOWMAXIMIZED ? TRUE : FALSE;
}

BOOL IsIconic(HWND hWnd) {
  std::lock_guard g(ui::detail::uiLock());
  ui::Window* w = find(hWnd);
  return w && w->showCmd == SW_SHOWMINIMIZED ? TRUE : FALSE;
}

BOOL GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* lpwndpl) {
  std::lock_guard g(ui::detail::uiLock());
  ui::Window* w = find(hWnd);
  // The caller must fill in `length` beforehand, when reading a placement too.
  if (!w || !lpwndpl || lpwndpl->length != sizeof(WINDOWPLACEMENT)) return FALSE;
  lpwndpl->flags = w->placementFlags;
  // A hidden window reports SW_HIDE, whatever state it would reappear in.
  lpwndpl->showCmd = w->visible ? w->showCmd : SW_HIDE;
  lpwndpl->ptMinPosition = w->minPosition;
  lpwndpl->ptMaxPosition = w->maxPosition;
  lpwndpl->rcNormalPosition = w->normal;
  return TRUE;
}

BOOL SetWindowPlacement(HWND hWnd, const WINDOWPLACEMENT* lpwndpl) {
  {
    std::lock_guard g(ui::detail::uiLock());
    ui::Window* w = find(hWnd);
    if (!w || !lpwndpl || lpwndpl->length != sizeof(WINDOWPLACEMENT)) return FALSE;
    // Stored before show runs, so that applyState lays the window out from the new normal
    // rectangle.
    w->normal = lpwndpl->rcNormalPosition;
    w->placementFlags = lpwndpl->flags;
    w->minPosition = lpwndpl->ptMinPosition;
    w->maxPosition = lpwndpl->ptMaxPosition;
  }
  return ui::show(hWnd, static_cast<int>(lpwndpl->showCmd)) ? TRUE : FALSE;
}

// NULL names no window in the table, so it yields no DC.
HDC GetDC(HWND hWnd) {
  std::lock_guard g(ui::detail::uiLock());
  ui::Window* w = find(hWnd);
  if (!w) return nullptr;
  return ui::detail::createDcOn(w->client, hWnd);
}

int ReleaseDC(HWND hWnd, HDC hDC) { return ui::detail::releaseDc(hWnd, hDC, false); }

// Shared by ReleaseDC and the end of a window's own paint; `paint` only selects which surface call
// receives the pixels.
int ui::detail::releaseDc(HWND hWnd, HDC hDC, bool paint) {
  std::lock_guard g(ui::detail::uiLock());
  auto dc = ui::detail::lookupDc(hDC);
  // A DC of another window is refused and not deleted.
  if (!dc || !hWnd || dc->window != hWnd) return 0;
  DeleteDC(hDC);
  // The DC is already freed, so a window that is gone or has no surface still counts as success.
  ui::Window* w = find(hWnd);
  if (!w || !w->surface) return 1;
  // The surface reads the client area in place, under the lock that every drawing call takes:
  // no copy of the whole area for every paint.
  const int cw = ui::widthOf(w->rect), ch = ui::heightOf(w->rect);
  const ui::detail::Bitmap& client = *w->client;
  QImage view;
  // The image wraps the bitmap's memory, stepping by the bitmap's width, which may exceed the
  // window's. If the area is empty, or the bitmap is bottom-up or too small, `view` stays null and
  // the surface is called with an empty rectangle.
  if (cw > 0 && ch > 0 && client.bits && !client.bottomUp && cw <= client.width && ch <= client.height)
    view = QImage(client.bits, cw, ch, static_cast<qsizetype>(client.width) * 4, QImage::Format_ARGB32);
  if (paint) {
    w->surface->presentPaint(hWnd, view, view.rect());
  } else {
    w->surface->present(hWnd, view, view.rect());
  }
  return 1;
}
