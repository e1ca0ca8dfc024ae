/*
 * Keeps the list of displays behind the Win32 monitor calls, taken either from a table set by the
 * program or afresh from the Qt screens on each query. Both sources pass through the same
 * normalising step, so index 0 is the primary. The window, rectangle and point lookups all reduce
 * to one rectangle search that yields a handle, and a handle is just an encoded list index,
 * decoded again when its details are asked for. The table is read and replaced under the user
 * interface lock.
 */
#include "platform/ui/monitor.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/ui/application.h"
#include "platform/ui/internal.h"
#include "platform/ui/window.h"

namespace ui {
namespace {

// Handles start one above this base: index 0 becomes 0x4D001, so the base itself is no handle.
constexpr std::uintptr_t kMonitorBase = 0x4D000;

// No value means the Qt screens are followed; a table that is set but empty means there are no
// displays, and lookups then return null.
std::optional<std::vector<Display>>& displayTable() {
  static std::optional<std::vector<Display>> table;
  return table;
}

// The right and bottom edges are exclusive, as the overlap and point tests expect: x 0 and width
// 1920 give right 1920, whereas QRect::right() would give 1919.
RECT rectOf(const QRect& r) { return RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

std::vector<Display> screenDisplays() {
  ensureApplication();
  std::vector<Display> out;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (const QScreen* screen : QGuiApplication::screens()) {
    Display d;
    d.rect = rectOf(screen->geometry());
    d.work = rectOf(screen->availableGeometry());
    d.primary = screen == primary;
    d.adapter.description = screen->model().isEmpty() ? screen->name().toStdString() : screen->model().toStdString();
    out.push_back(std::move(d));
  }
  return out;
}

// Primary first, names and work areas filled in.
std::vector<Display> normalised(std::vector<Display> list) {
  auto primary = std::find_if(list.begin(), list.end(), [](const Display& d) { return d.primary; });
  if (primary == list.end() && !list.empty()) primary = list.begin();
  // Brings the primary to the front and keeps the others in order: A, B, C with C primary becomes
  // C, A, B.
  if (primary != list.end()) std::rotate(list.begin(), primary, primary + 1);
  for (std::size_t i = 0; i < list.size(); ++i) {
    Display& d = list[i];
    // Clears extra primary marks, so exactly one remains in a list that is not empty.
    d.primary = i == 0;
    if (d.work.right <= d.work.left || d.work.bottom <= d.work.top) d.work = d.rect;
    if (d.name.empty()) {
      const std::string n = "\\\\.\\DISPLAY" + std::to_string(i + 1);
      d.name.assign(n.begin(), n.end());
    }
  }
  return list;
}

long long overlap(const RECT& a, const RECT& b) {
  // Widened before subtracting so that far-apart coordinates cannot overflow. Disjoint rectangles
  // give a negative side, and two negatives would multiply to a positive area, hence the check of
  // both.
  const long long w = static_cast<long long>(std::min(a.right, b.right)) - std::max(a.left, b.left);
  const long long h = static_cast<long long>(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between two rectangles (0 when they touch or overlap).
long long distance(const RECT& a, const RECT& b) {
  const long long dx = std::max({0LL, static_cast<long long>(b.left) - a.right, static_cast<long long>(a.left) - b.right});
  const long long dy = std::max({0LL, static_cast<long long>(b.top) - a.bottom, static_cast<long long>(a.top) - b.bottom});
  return dx * dx + dy * dy;
}

HMONITOR monitorFor(const RECT& r, DWORD flags) {
  const std::vector<Display> list = displays();
  if (list.empty()) return nullptr;
  int best = -1;
  long long bestArea = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const long long area = overlap(r, list[i].rect);
    // Strictly greater, so equal overlaps go to the earlier display, the primary first.
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<int>(i);
    }
  }
  // A rectangle of no area (a point, a minimised window) lies inside a display or not at all.
  if (best < 0)
    for (std::size_t i = 0; i < list.size() && best < 0; ++i)
      if (r.left >= list[i].rect.left && r.left < list[i].rect.right && r.top >= list[i].rect.top &&
          r.top < list[i].rect.bottom)
        best = static_cast<int>(i);
  // With any other flag the index stays -1 and the result is null.
  if (best < 0) {
    if (flags == MONITOR_DEFAULTTOPRIMARY) best = 0;
    if (flags == MONITOR_DEFAULTTONEAREST) {
      long long nearest = std::numeric_limits<long long>::max();
      for (std::size_t i = 0; i < list.size(); ++i)
        if (distance(r, list[i].rect) < nearest) {
          nearest = distance(r, list[i].rect);
          best = static_cast<int>(i);
        }
    }
  }
  return best < 0 ? nullptr : monitorOfDisplay(best);
}

}  // namespace

void setDisplays(std::vector<Display> list) {
  std::lock_guard g(detail::uiLock());
  displayTable() = normalised(std::move(list));
}

void useScreenDisplays() {
  std::lock_guard g(detail::uiLock());
  displayTable().reset();
}

std::vector<Display> displays() {
  std::lock_guard g(detail::uiLock());
  if (displayTable()) return *displayTable();
  return normalised(screenDisplays());
}

int displayIndex(HMONITOR monitor) {
  const auto value = reinterpret_cast<std::uintptr_t>(monitor);
  // Turns away null and the base before the unsigned subtraction below could wrap.
  if (value <= kMonitorBase) return -1;
  const std::size_t index = value - kMonitorBase - 1;
  return index < displays().size() ? static_cast<int>(index) : -1;
}

HMONITOR monitorOfDisplay(int index) { return reinterpret_cast<HMONITOR>(kMonitorBase + 1 + index); }

}  // namespace ui

HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  RECT r;
  if (!ui::screenRect(hwnd, &r)) return nullptr;
  return ui::monitorFor(r, dwFlags);
}

HMONITOR MonitorFromRect(LPCRECT lprc, DWORD dwFlags) { return lprc ? ui::monitorFor(*lprc, dwFlags) : nullptr; }

HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags) { return ui::monitorFor(RECT{pt.x, pt.y, pt.x, pt.y}, dwFlags); }

BOOL GetMonitorInfoW(HMONITOR hMonitor, MONITORINFO* lpmi) {
  if (!lpmi || (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXW))) return FALSE;
  const int index = ui::displayIndex(hMonitor);
  if (index < 0) return FALSE;
  const ui::Display d = ui::displays()[static_cast<std::size_t>(index)];
  lpmi->rcMonitor = d.rect;
  lpmi->rcWork = d.work;
  lpmi->dwFlags = d.primary ? MONITORINFOF_PRIMARY : 0;
  if (lpmi->cbSize == sizeof(MONITORINFOEXW)) {
    auto* ex = static_cast<MONITORINFOEXW*>(lpmi);
    std::memset(ex->szDevice, 0, sizeof(ex->szDevice));
    // At most 31 units are copied, so the zeroed buffer keeps its terminator.
    const std::size_t n = std::min<std::size_t>(d.name.size(), CCHDEVICENAME - 1);
    std::memcpy(ex->szDevice, d.name.data(), n * sizeof(WCHAR));
  }
  return TRUE;
}
