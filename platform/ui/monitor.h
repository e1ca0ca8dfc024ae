// Displays: monitors with their rectangles and work areas, and the graphics adapter driving each.
// By default they come from the Qt screens (adapter vendor unknown, 0); tests and the viewer's
// settings may set a table instead. Monitor handles stay valid until the table changes.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
inline constexpr int CCHDEVICENAME = 32;

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
struct MONITORINFOEXW : MONITORINFO {
  WCHAR szDevice[CCHDEVICENAME];
};
static_assert(sizeof(MONITORINFO) == 40 && sizeof(MONITORINFOEXW) == 104);

// The monitor with the largest overlap; with none, per `dwFlags`: NULL, the primary, or the
// nearest one.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags);
HMONITOR MonitorFromRect(LPCRECT lprc, DWORD dwFlags);
HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags);
// cbSize must be sizeof(MONITORINFO) or sizeof(MONITORINFOEXW).
BOOL GetMonitorInfoW(HMONITOR hMonitor, MONITORINFO* lpmi);

namespace ui {

struct DisplayAdapter {
  std::string description;
  DWORD vendorId = 0;  // PCI vendor, 0 when unknown
  DWORD deviceId = 0;
};

struct Display {
  RECT rect{};
  RECT work{};  // the rectangle less task bars; the whole rectangle when empty
  bool primary = false;
  std::u16string name;  // "\\.\DISPLAY1" when empty
  DisplayAdapter adapter;
};

// Replaces the displays (the first one marked primary, or the first one, is the primary).
void setDisplays(std::vector<Display> displays);
// Back to the Qt screens.
void useScreenDisplays();
// The displays as the calls above see them, primary first.
std::vector<Display> displays();
// Index into displays() of a monitor handle; -1 when it is not one.
int displayIndex(HMONITOR monitor);
HMONITOR monitorOfDisplay(int index);

}  // namespace ui
