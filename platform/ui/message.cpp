/*
 * Carries window classes, messages, painting and mouse-driven moves and resizes for the windows of
 * this process. SendMessageW calls a window's handler or procedure directly; posted messages wait
 * in a queue that calls on the Qt loop or dispatchQueued empty from the front. InvalidateRect
 * gathers one update rectangle per window and queues one paint for it, which BeginPaint or
 * ValidateRect settles. Mouse input becomes messages until DefWindowProcW records a drag, whose
 * moves mouseInput then handles itself. Shared tables are read under their lock, and what a
 * procedure needs is copied out before it runs.
 */
#include "platform/ui/message.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/ui/application.h"
#include "platform/ui/internal.h"
#include "platform/ui/system.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "platform/ui/window_table.h"
#include "platform/win32/clock.h"
#include "platform/win32/handle.h"

// Lock order: uiLock, then the posted-message lock. Procedures and handlers run with neither.

namespace ui {
namespace {

// Kept for a window made by CreateWindowExW; a window without an entry gets default handling. A
// handler, when set, takes the messages in place of proc.
struct WindowInfo {
  std::u16string className;
  std::u16string caption;
  WNDPROC proc = nullptr;
  MessageHandler handler;
  bool topLevel = false;
  // Creation number, never reused, by which top-level windows are listed oldest first.
  std::uint64_t order = 0;
  // The update rectangle in client coordinates; empty when nothing waits to be painted.
  RECT update{};
  // Also tells InvalidateRect that a paint is already on its way, so a further invalidation just
  // widens the rectangle.
  bool paintPending = false;
  bool erase = false;
};

// A move or resize asked for by a press. It waits until the pointer has gone the platform's drag
// distance with the button down (a press and release in place, a touchpad tap, moves nothing),
// then goes to the window system or is followed here until the release.
struct Drag {
  LRESULT hit = HTNOWHERE;
  // The press in screen coordinates. With startRect it is the fixed base of the whole drag:
  // followDrag applies the full offset from here each time, so a size limit met on the way leaves
  // no lasting error.
  POINT start{};
  RECT startRect{};
  bool following = false;
};

// Read and written with uiLock() held.
struct State {
  std::map<std::u16string, WNDPROC> classes;
  std::unordered_map<HWND, WindowInfo> windows;
  std::unordered_map<HWND, Drag> drags;
  std::uint64_t nextOrder = 0;
};

State& state() {
  static State s;
  return s;
}

// Has a lock of its own, so that queueing or taking a message does not need uiLock().
struct PostedQueue {
  std::mutex mu;
  std::deque<MSG> messages;
};

PostedQueue& posted() {
  static PostedQueue q;
  return q;
}

// Call with uiLock() held and drop the pointer before letting go of it: windowDestroying may erase
// the entry at any time after that.
WindowInfo* info(HWND hWnd) {
  auto it = state().windows.find(hWnd);
  return it == state().windows.end() ? nullptr : &it->second;
}

bool isEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The bounding box of both. An empty side is left out, since its zero corner would otherwise pull
// the box to the origin: uniting {0,0,0,0} with {50,50,60,60} must give the second alone.
RECT unite(const RECT& a, const RECT& b) {
  if (isEmpty(a)) return b;
  if (isEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// An empty result comes back as all zeros, so that rectangles without area compare equal in
// ValidateRect.
RECT intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return isEmpty(r) ? RECT{} : r;
}

// Runs `call` on the user interface thread's loop (queued behind what is already there).
template <typename Call>
void queueOnLoop(Call call) {
  ensureApplication();
  // With no application the call is dropped. What it was meant to handle stays recorded, and
  // dispatchQueued can still pick it up.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

// Publishes this process's top-level windows to the per-user table.
void publishTopLevel() {
  std::vector<windowtable::Entry> entries;
  {
    std::lock_guard g(detail::uiLock());
    std::vector<std::pair<std::uint64_t, HWND>> ordered;
    for (const auto& [h, w] : state().windows)
      if (w.topLevel) ordered.emplace_back(w.order, h);
    // Order numbers are unique, so the sort never gets as far as comparing handles.
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [order, h] : ordered) {
      const WindowInfo& w = state().windows.at(h);
      entries.push_back({reinterpret_cast<std::uint64_t>(h), w.className, w.caption});
    }
  }
  // Runs after uiLock() is released, on copies of the names, so other threads are not held up
  // while the table is written.
  windowtable::publish(entries);
}

// Foreign windows FindWindowW answered: one local handle per (process, handle) pair.
std::map<std::pair<std::uint32_t, std::uint64_t>, HWND>& foreignHandles() {
  // Use with uiLock() held. Entries are not removed here, so a foreign window found again gets the
  // handle it was given first.
  static std::map<std::pair<std::uint32_t, std::uint64_t>, HWND> m;
  return m;
}

void sendPaintIfPending(HWND hWnd) {
  {
    std::lock_guard g(detail::uiLock());
    WindowInfo* w = info(hWnd);
    // The paint may have been settled since it was queued, by UpdateWindow for example, or the
    // window may be gone. A live window without an entry goes on and gets the default WM_PAINT.
    if (w ? !w->paintPending : !IsWindow(hWnd)) return;
  }
  SendMessageW(hWnd, WM_PAINT, 0, 0);
  // A procedure that does not paint validates nothing: the platform would send WM_PAINT again
  // and again. Here the update is dropped instead.
  std::lock_guard g(detail::uiLock());
  // Looked up afresh, because the procedure may have destroyed the window.
  if (WindowInfo* w = info(hWnd)) {
    w->paintPending = false;
    w->update = RECT{};
  }
}

bool dispatchOnePosted() {
  MSG msg;
  {
    std::lock_guard g(posted().mu);
    if (posted().messages.empty()) return false;
    // Copied out and removed before sending, so the lock is free while the procedure runs and a
    // message it posts can join the queue.
    msg = posted().messages.front();
    posted().messages.pop_front();
  }
  SendMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
  return true;
}

SystemDragSurface* dragSurfaceOf(HWND hWnd) { return dynamic_cast<SystemDragSurface*>(surfaceOf(hWnd)); }

void beginDrag(HWND hWnd, LRESULT hit, POINT cursor) {
  RECT r{};
  if (!GetWindowRect(hWnd, &r)) return;
  std::lock_guard g(detail::uiLock());
  // Nothing moves yet: the drag just waits in the table for mouseInput. An earlier drag of the
  // same window is replaced.
  state().drags[hWnd] = Drag{hit, cursor, r};
}

int dragDistance() {
  ensureApplication();
  const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  return app ? std::max(1, QGuiApplication::styleHints()->startDragDistance()) : 10;
}

bool pastDragDistance(const Drag& d, POINT cursor) {
  // Horizontal and vertical distance are added: with a drag distance of 10, a move by (6,4) starts
  // the drag and one by (5,4) does not.
  return std::abs(cursor.x - d.start.x) + std::abs(cursor.y - d.start.y) >= dragDistance();
}

// The pointer has gone the drag distance: the window system takes the move or resize when it
// can (it then ends it at the release), else it is followed here from now on.
void startDrag(HWND hWnd, Drag& d) {
  if (SystemDragSurface* s = dragSurfaceOf(hWnd)) {
    // Called without uiLock(). Once handed over the drag is forgotten here, and d.following stays
    // false so that mouseInput does not move the window as well.
    const bool handed = d.hit == HTCAPTION ? s->startSystemMove(hWnd) : s->startSystemResize(hWnd, d.hit);
    if (handed) {
      std::lock_guard g(detail::uiLock());
      state().drags.erase(hWnd);
      return;
    }
  }
  // d is the copy mouseInput works on and needs the mark for the move in hand; the entry in the
  // table needs it for the moves that follow.
  d.following = true;
  std::lock_guard g(detail::uiLock());
  if (auto it = state().drags.find(hWnd); it != state().drags.end()) it->second.following = true;
}

void followDrag(HWND hWnd, const Drag& d, POINT cursor) {
  const int dx = cursor.x - d.start.x;
  const int dy = cursor.y - d.start.y;
  const int w = d.startRect.right - d.startRect.left;
  const int h = d.startRect.bottom - d.startRect.top;
  RECT parentOrigin{};
  // A child moves in its parent's client coordinates.
  if (HWND parent = GetParent(hWnd)) GetWindowRect(parent, &parentOrigin);
  // startRect is in screen coordinates while MoveWindow takes a child's position relative to its
  // parent; for a top-level window the origin is zero and nothing changes.
  const int left = d.startRect.left - parentOrigin.left;
  const int top = d.startRect.top - parentOrigin.top;
  if (d.hit == HTCAPTION) {
    MoveWindow(hWnd, left + dx, top + dy, w, h, TRUE);
    SendMessageW(hWnd, WM_MOVE, 0, MAKELPARAM_POINT(left + dx, top + dy));
    return;
  }
  MINMAXINFO limits{};
  // Limits that hold if the window does not answer WM_GETMINMAXINFO. An answer must keep each
  // minimum at or below its maximum, as std::clamp requires.
  limits.ptMinTrackSize = POINT{1, 1};
  limits.ptMaxTrackSize = POINT{32767, 32767};
  SendMessageW(hWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  int nl = d.startRect.left, nt = d.startRect.top, nr = d.startRect.right, nb = d.startRect.bottom;
  // A corner matches one horizontal and one vertical test, so it moves two edges; a side moves
  // one.
  if (d.hit == HTRIGHT || d.hit == HTTOPRIGHT || d.hit == HTBOTTOMRIGHT) nr += dx;
  if (d.hit == HTLEFT || d.hit == HTTOPLEFT || d.hit == HTBOTTOMLEFT) nl += dx;
  if (d.hit == HTBOTTOM || d.hit == HTBOTTOMLEFT || d.hit == HTBOTTOMRIGHT) nb += dy;
  if (d.hit == HTTOP || d.hit == HTTOPLEFT || d.hit == HTTOPRIGHT) nt += dy;
  const int nw = std::clamp<int>(nr - nl, limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x);
  const int nh = std::clamp<int>(nb - nt, limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y);
  // The edge that does not move stays where it was.
  if (nl != d.startRect.left) nl = d.startRect.right - nw;
  // Works the moving edge back from the clamped size. Likewise on the left: with edges 100 and 300
  // and a left edge dragged by 250, the width of -50 is clamped to 1 and the left edge lands at
  // 299, not 350.
  if (nt != d.startRect.top) nt = d.startRect.bottom - nh;
  MoveWindow(hWnd, nl - parentOrigin.left, nt - parentOrigin.top, nw, nh, TRUE);
  SendMessageW(hWnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(nw, nh));
}

POINT toClient(HWND hWnd, POINT screen) {
  RECT r{};
  GetWindowRect(hWnd, &r);
  // The client area is taken to begin at the window's top-left corner, with no frame in between.
  return POINT{screen.x - r.left, screen.y - r.top};
}

}  // namespace

namespace detail {

// Called by DestroyWindow while the window still exists.
void windowDestroying(HWND hWnd) {
  bool ours;
  {
    std::lock_guard g(uiLock());
    ours = info(hWnd) != nullptr;
  }
  // Sent while the entry still exists, so that the window's own procedure or handler receives it.
  if (ours) SendMessageW(hWnd, WM_DESTROY, 0, 0);
  killWindowTimers(hWnd);
  bool topLevel = false;
  {
    std::lock_guard g(uiLock());
    // Looked up again, since WM_DESTROY ran without the lock and may have changed the table.
    if (WindowInfo* w = info(hWnd)) topLevel = w->topLevel;
    state().windows.erase(hWnd);
    state().drags.erase(hWnd);
  }
  {
    std::lock_guard g(posted().mu);
    auto& q = posted().messages;
    // Messages still waiting for the window go with it, so none is later sent to a handle that no
    // longer stands for it.
    q.erase(std::remove_if(q.begin(), q.end(), [&](const MSG& m) { return m.hwnd == hWnd; }), q.end());
  }
  // Comes after the entry is erased, so the published list no longer has the window.
  if (topLevel) publishTopLevel();
}

}  // namespace detail

// Fails for a window that has no entry. A handler may replace itself while it runs, because
// SendMessageW calls a copy.
BOOL setMessageHandler(HWND hWnd, MessageHandler handler) {
  std::lock_guard g(detail::uiLock());
  WindowInfo* w = info(hWnd);
  if (!w) return FALSE;
  w->handler = std::move(handler);
  return TRUE;
}

// For a handler to pass on a message it does not deal with. It calls the procedure directly, as
// SendMessageW would lead straight back into the handler.
void defaultHandling(HWND hWnd, TMessage& message) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard g(detail::uiLock());
    if (WindowInfo* w = info(hWnd)) proc = w->proc;
  }
  message.Result = proc ? proc(hWnd, message.Msg, message.WParam, message.LParam)
                        : DefWindowProcW(hWnd, message.Msg, message.WParam, message.LParam);
}

std::u16string classNameOf(HWND hWnd) {
  std::lock_guard g(detail::uiLock());
  WindowInfo* w = info(hWnd);
  return w ? w->className : std::u16string();
}

// A snapshot, oldest window first. A window in it may be gone by the time the caller uses it, so
// look it up again.
std::vector<HWND> topLevelWindows() {
  std::lock_guard g(detail::uiLock());
  std::vector<std::pair<std::uint64_t, HWND>> ordered;
  for (const auto& [h, w] : state().windows)
    if (w.topLevel) ordered.emplace_back(w.order, h);
  std::sort(ordered.begin(), ordered.end());
  std::vector<HWND> out;
  for (const auto& [order, h] : ordered) out.push_back(h);
  return out;
}

// Empties the queue, including messages posted by the procedures it runs, then paints. Returns the
// messages sent plus the windows that were waiting for a paint when the list was taken.
int dispatchQueued() {
  int n = 0;
  while (dispatchOnePosted()) ++n;
  // Handles are collected first because painting runs procedures, which may add or remove windows
  // and so upset a walk over the table.
  std::vector<HWND> pending;
  {
    std::lock_guard g(detail::uiLock());
    for (const auto& [h, w] : state().windows)
      if (w.paintPending) pending.push_back(h);
  }
  for (HWND h : pending) {
    sendPaintIfPending(h);
    ++n;
  }
  return n;
}

void mouseInput(HWND hWnd, MouseAction action, MouseButton button, POINT screen) {
  setCursorPosition(screen);
  std::optional<Drag> drag;
  {
    std::lock_guard g(detail::uiLock());
    auto it = state().drags.find(hWnd);
    // Worked on as a copy, since the moves below send messages without the lock and the entry may
    // vanish meanwhile.
    if (it != state().drags.end()) drag = it->second;
  }
  if (drag && (action == MouseAction::Press || action == MouseAction::DoubleClick)) {
    // A new press belongs to no earlier drag (its release never came): it acts as it would.
    std::lock_guard g(detail::uiLock());
    state().drags.erase(hWnd);
    drag.reset();
  }
  if (drag) {
    if (action == MouseAction::Move) {
      // A move that crosses the distance goes on to the next line at once if the drag is followed
      // here, so the window catches up with the whole offset in one step.
      if (!drag->following && pastDragDistance(*drag, screen)) startDrag(hWnd, *drag);
      if (drag->following) followDrag(hWnd, *drag, screen);
    } else if (action == MouseAction::Release) {
      // A release away from the press (the moves in between went unreported) ends a move there.
      if (drag->following || pastDragDistance(*drag, screen)) followDrag(hWnd, *drag, screen);
      std::lock_guard g(detail::uiLock());
      state().drags.erase(hWnd);
    }
    return;
  }
  const LPARAM screenPoint = MAKELPARAM_POINT(screen.x, screen.y);
  // The window's answer decides between client and non-client messages. DefWindowProcW answers
  // HTCLIENT, so a caption or edge exists just where a procedure or handler reports one.
  const LRESULT hit = SendMessageW(hWnd, WM_NCHITTEST, 0, screenPoint);
  const POINT client = toClient(hWnd, screen);
  const LPARAM clientPoint = MAKELPARAM_POINT(client.x, client.y);
  const WPARAM keys = button == MouseButton::Left ? MK_LBUTTON : button == MouseButton::Right ? MK_RBUTTON : 0;
  if (hit != HTCLIENT) {
    // Non-client messages carry screen coordinates and the hit code. Presses and releases of the
    // right button and double clicks outside the client area send nothing.
    if (action == MouseAction::Press && button == MouseButton::Left)
      SendMessageW(hWnd, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit), screenPoint);
    else if (action == MouseAction::Move)
      SendMessageW(hWnd, WM_NCMOUSEMOVE, static_cast<WPARAM>(hit), screenPoint);
    else if (action == MouseAction::Release && button == MouseButton::Left)
      SendMessageW(hWnd, WM_NCLBUTTONUP, static_cast<WPARAM>(hit), screenPoint);
    return;
  }
  switch (action) {
    case MouseAction::Move:
      SendMessageW(hWnd, WM_MOUSEMOVE, keys, clientPoint);
      break;
    case MouseAction::Press:
      if (button != MouseButton::None)
        SendMessageW(hWnd, button == MouseButton::Left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, keys, clientPoint);
      break;
    case MouseAction::Release:
      // The key state is 0 here because the button is already up.
      if (button != MouseButton::None)
        SendMessageW(hWnd, button == MouseButton::Left ? WM_LBUTTONUP : WM_RBUTTONUP, 0, clientPoint);
      break;
    case MouseAction::DoubleClick:
      if (button == MouseButton::Left) SendMessageW(hWnd, WM_LBUTTONDBLCLK, keys, clientPoint);
      break;
  }
}

// True from the press until the release or the handover to the window system, even while the
// pointer has not yet moved.
bool dragInProgress(HWND hWnd) {
  std::lock_guard g(detail::uiLock());
  return state().drags.count(hWnd) != 0;
}

}  // namespace ui

using ui::info;
using ui::state;

ATOM RegisterClassW(const WNDCLASSW* lpWndClass) {
  if (!lpWndClass || !lpWndClass->lpszClassName || !lpWndClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard g(ui::detail::uiLock());
  auto& classes = state().classes;
  if (classes.count(lpWndClass->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  classes[lpWndClass->lpszClassName] = lpWndClass->lpfnWndProc;
  // Atoms count from 0xC000, as registered names do on the platform.
  return static_cast<ATOM>(0xC000 + classes.size());
}

// Windows already made keep working, as each has its own copy of the procedure pointer.
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
  if (!lpClassName) return FALSE;
  std::lock_guard g(ui::detail::uiLock());
  return state().classes.erase(lpClassName) ? TRUE : FALSE;
}

HWND CreateWindowExW(DWORD, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y, int nWidth,
                     int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  WNDPROC proc;
  {
    std::lock_guard g(ui::detail::uiLock());
    auto it = lpClassName ? state().classes.find(lpClassName) : state().classes.end();
    if (it == state().classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // Copied so that the class may be unregistered from here on without affecting this window.
    proc = it->second;
  }
  if ((dwStyle & WS_CHILD) && !IsWindow(hWndParent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A parent given without WS_CHILD is ignored, and the window counts as top-level.
  const HWND parent = (dwStyle & WS_CHILD) ? hWndParent : nullptr;
  // WS_CAPTION is made of two bits, so the whole mask is compared: a window with just one of them
  // does not count as captioned.
  HWND h = ui::createWindow(RECT{X, Y, X + std::max(0, nWidth), Y + std::max(0, nHeight)}, parent,
                            (dwStyle & WS_CAPTION) != WS_CAPTION);
  if (!h) return nullptr;
  if (!(dwStyle & WS_VISIBLE)) ShowWindow(h, SW_HIDE);
  {
    // The entry must be there before WM_CREATE is sent, or SendMessageW would not find the
    // procedure. lpClassName cannot be null here, as the class lookup has already refused that.
    std::lock_guard g(ui::detail::uiLock());
    ui::WindowInfo& w = state().windows[h];
    w.className = lpClassName;
    w.caption = lpWindowName ? lpWindowName : u"";
    w.proc = proc;
    w.topLevel = parent == nullptr;
    w.order = state().nextOrder++;
  }
  // The fields run height, width, y, x, the reverse of the parameters. The sizes are passed as
  // asked, though a negative one made a window of size 0.
  CREATESTRUCTW cs{lpParam, hInstance, hMenu, parent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
                   lpWindowName, lpClassName, 0};
  // An answer of -1 refuses the window.
  if (SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!parent) ui::publishTopLevel();
  return h;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_NCLBUTTONDOWN:
      // The codes of the four sides and four corners are consecutive, so one range covers them.
      if (wParam == static_cast<WPARAM>(HTCAPTION) ||
          (wParam >= static_cast<WPARAM>(HTLEFT) && wParam <= static_cast<WPARAM>(HTBOTTOMRIGHT))) {
        // Callers commonly send this message by hand with an lParam of 0 (ReleaseCapture, then
        // WM_NCLBUTTONDOWN/HTCAPTION from a mouse-down): the drag then starts where that press
        // was. Not where the pointer is by now: a press handled late (the program was busy) and
        // the pointer gone on would make its release look like a drag, moving the window.
        POINT cursor{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (lParam == 0) cursor = ui::inputCursorPosition();
        ui::beginDrag(hWnd, static_cast<LRESULT>(wParam), cursor);
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    // Draws nothing, but the pair settles the update so that the paint is no longer pending.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hWnd, &ps);
      EndPaint(hWnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 0;
    case WM_SETTEXT: {
      bool topLevel = false;
      {
        std::lock_guard g(ui::detail::uiLock());
        ui::WindowInfo* w = info(hWnd);
        if (!w) return FALSE;
        const auto* text = reinterpret_cast<const WCHAR*>(lParam);
        w->caption = text ? text : u"";
        topLevel = w->topLevel;
      }
      // Outside the lock, because publishing and the surface's reaction should not run with it
      // held.
      if (topLevel) ui::publishTopLevel();
      if (ui::WindowSurface* surface = ui::surfaceOf(hWnd)) surface->captionChanged(hWnd);
      return TRUE;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard g(ui::detail::uiLock());
      ui::WindowInfo* w = info(hWnd);
      return w ? static_cast<LRESULT>(w->caption.size()) : 0;
    }
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<WCHAR*>(lParam);
      if (!out || wParam == 0) return 0;
      std::lock_guard g(ui::detail::uiLock());
      ui::WindowInfo* w = info(hWnd);
      // wParam counts the terminator: with room for 4, the caption "Hello" gives "Hel" and a zero,
      // and 3 is returned. A window without an entry yields an empty string.
      const std::size_t n = w ? std::min<std::size_t>(w->caption.size(), wParam - 1) : 0;
      if (w) w->caption.copy(out, n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : DefWindowProcW(hWnd, Msg, wParam, lParam);
}

// Runs the handler or procedure on the calling thread and returns its result. The order is
// handler, class procedure, default handling, dialog.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  ui::MessageHandler handler;
  WNDPROC proc = nullptr;
  bool ours = false;
  {
    std::lock_guard g(ui::detail::uiLock());
    if (ui::WindowInfo* w = info(hWnd)) {
      ours = true;
      // Copies, so that the callee may destroy the window or change its handler while it runs.
      handler = w->handler;
      proc = w->proc;
    }
  }
  if (handler) {
    TMessage m{Msg, wParam, lParam, 0};
    handler(m);
    return m.Result;
  }
  // proc is set for every window with an entry, since RegisterClassW refuses a class without one.
  if (ours) return proc(hWnd, Msg, wParam, lParam);
  if (IsWindow(hWnd)) return DefWindowProcW(hWnd, Msg, wParam, lParam);
  // A dialog of dialog.h (or nothing at all: the dialog layer answers 0).
  if (hWnd) return ui::sendDialogMessage(hWnd, Msg, wParam, lParam);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  POINT pt{};
  GetCursorPos(&pt);
  {
    std::lock_guard g(ui::posted().mu);
    ui::posted().messages.push_back(
        MSG{hWnd, Msg, wParam, lParam, static_cast<DWORD>(win32::monotonicNow() / win32::kTicksPerMs), pt});
  }
  // Queued after the message is stored, one call per message. A call takes whatever is at the
  // front; if PeekMessageW or dispatchQueued got there first, it finds less to do or nothing.
  ui::queueOnLoop([] { ui::dispatchOnePosted(); });
  return TRUE;
}

// Never waits. Posted messages come before paints, and a filter of 0 to 0 lets all through.
BOOL PeekMessageW(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  const bool all = wMsgFilterMin == 0 && wMsgFilterMax == 0;
  auto inRange = [&](UINT m) { return all || (m >= wMsgFilterMin && m <= wMsgFilterMax); };
  {
    std::lock_guard g(ui::posted().mu);
    auto& q = ui::posted().messages;
    for (auto it = q.begin(); it != q.end(); ++it) {
      if ((hWnd && it->hwnd != hWnd) || !inRange(it->message)) continue;
      if (lpMsg) *lpMsg = *it;
      if (wRemoveMsg & PM_REMOVE) q.erase(it);
      return TRUE;
    }
  }
  if (!inRange(WM_PAINT)) return FALSE;
  // The queue's lock was released above: taking uiLock() inside it would reverse the lock order
  // and could deadlock.
  std::lock_guard g(ui::detail::uiLock());
  for (const auto& [h, w] : state().windows) {
    if ((hWnd && h != hWnd) || !w.paintPending) continue;
    if (lpMsg) *lpMsg = MSG{h, WM_PAINT, 0, 0, 0, POINT{}};
    // A paint leaves the queue only when it is validated (BeginPaint, ValidateRect).
    return TRUE;
  }
  return FALSE;
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  if (!IsWindow(hWnd)) return FALSE;
  // Goes through the window's procedure, which may act on or refuse the new text; DefWindowProcW
  // is what stores it.
  return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : u"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  // Leaves a valid empty string if the window is gone or its procedure does not fill the buffer.
  lpString[0] = 0;
  if (!IsWindow(hWnd)) return 0;
  return static_cast<int>(
      SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLengthW(HWND hWnd) { return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0)); }

// Looks at this process's windows first, oldest first, then at those of others. A null class or
// caption matches any.
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
  for (HWND h : ui::topLevelWindows()) {
    std::lock_guard g(ui::detail::uiLock());
    const ui::WindowInfo* w = info(h);
    if (w && (!lpClassName || w->className == lpClassName) && (!lpWindowName || w->caption == lpWindowName))
      return h;
  }
  auto found = ui::windowtable::findInOtherProcesses(lpClassName, lpWindowName);
  if (!found) return nullptr;
  std::lock_guard g(ui::detail::uiLock());
  HWND& h = ui::foreignHandles()[{found->pid, found->handle}];
  // The new entry is already counted in size(), so the first handle has 4 in its low half, the
  // next 8. The fixed high half marks them apart.
  if (!h) h = reinterpret_cast<HWND>((std::uintptr_t{0xF0E1} << 32) + 4 * ui::foreignHandles().size());
  return h;
}

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
  RECT client{};
  if (!GetClientRect(hWnd, &client)) return FALSE;
  bool schedule = false;
  {
    std::lock_guard g(ui::detail::uiLock());
    ui::WindowInfo* w = info(hWnd);
    if (!w) {
      // A window without a procedure has nothing to paint it.
      return TRUE;
    }
    const RECT area = lpRect ? ui::intersect(*lpRect, client) : client;
    if (ui::isEmpty(area)) return TRUE;
    // One box holds it all: {0,0,10,10} and {90,90,100,100} together make {0,0,100,100}.
    w->update = ui::unite(w->update, area);
    w->erase = w->erase || bErase;
    // Read before the flag is set, so just the first invalidation since the last paint queues a
    // call.
    schedule = !w->paintPending;
    w->paintPending = true;
  }
  if (schedule) ui::queueOnLoop([hWnd] { ui::sendPaintIfPending(hWnd); });
  return TRUE;
}

BOOL ValidateRect(HWND hWnd, const RECT* lpRect) {
  std::lock_guard g(ui::detail::uiLock());
  ui::WindowInfo* w = info(hWnd);
  if (!w) return IsWindow(hWnd);
  // The update is kept as one rectangle: validating all of it (or a part that covers it) empties
  // it; a smaller part leaves it as it was.
  bool covers = lpRect == nullptr;
  if (!covers) {
    // With an update of {0,0,100,50}, validating {0,0,100,60} covers it, while {0,0,50,50} does
    // not.
    const RECT in = ui::intersect(*lpRect, w->update);
    covers = in.left == w->update.left && in.top == w->update.top && in.right == w->update.right &&
             in.bottom == w->update.bottom;
  }
  if (covers) {
    w->update = RECT{};
    w->paintPending = false;
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
  std::lock_guard g(ui::detail::uiLock());
  ui::WindowInfo* w = info(hWnd);
  const RECT r = w && w->paintPending ? w->update : RECT{};
  if (lpRect) *lpRect = r;
  return ui::isEmpty(r) ? FALSE : TRUE;
}

// Paints now, on the calling thread. The call InvalidateRect queued finds nothing pending later
// and does nothing.
BOOL UpdateWindow(HWND hWnd) {
  if (!IsWindow(hWnd)) return FALSE;
  ui::sendPaintIfPending(hWnd);
  return TRUE;
}

HDC BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint) {
  if (!lpPaint) return nullptr;
  *lpPaint = PAINTSTRUCT{};
  // Without a DC the function returns before the update is touched.
  HDC dc = GetDC(hWnd);
  if (!dc) return nullptr;
  lpPaint->hdc = dc;
  {
    std::lock_guard g(ui::detail::uiLock());
    if (ui::WindowInfo* w = info(hWnd)) {
      if (w->paintPending) {
        lpPaint->rcPaint = w->update;
        lpPaint->fErase = w->erase ? TRUE : FALSE;
      }
      // Taken over into lpPaint and cleared here, so the paint counts as settled from BeginPaint
      // on, not from EndPaint.
      w->update = RECT{};
      w->paintPending = false;
      w->erase = false;
    }
  }
  const RECT& r = lpPaint->rcPaint;
  // A BeginPaint with nothing pending has an empty rcPaint, and the surface is not told of it.
  if (ui::WindowSurface* surface = ui::surfaceOf(hWnd); surface && r.right > r.left && r.bottom > r.top)
    surface->paintBegins(hWnd, r);
  return dc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
  if (!lpPaint || !lpPaint->hdc) return FALSE;
  // The last argument tells the surface that a paint has ended, as opposed to a plain ReleaseDC.
  return ui::detail::releaseDc(hWnd, lpPaint->hdc, true) ? TRUE : FALSE;
}

BOOL ReleaseCapture() { return TRUE; }
