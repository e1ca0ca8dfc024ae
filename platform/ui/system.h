// The cursor, screen metrics and system parameters: what the windows ask of the desktop. On a
// display the cursor position is the window system's; headless it is the last one the mouse
// input (ui::mouseInput) or SetCursorPos gave. The screen figures come from the displays of
// monitor.h, which tests may set.
#pragma once

#include "platform/win32/types.h"

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CMONITORS = 80;

inline constexpr UINT SPI_GETSCREENSAVETIMEOUT = 0x000E;
inline constexpr UINT SPI_SETSCREENSAVETIMEOUT = 0x000F;
inline constexpr UINT SPI_GETSCREENSAVEACTIVE = 0x0010;
inline constexpr UINT SPI_GETWORKAREA = 0x0030;
inline constexpr UINT SPI_GETSCREENSAVERRUNNING = 0x0072;

BOOL GetCursorPos(LPPOINT lpPoint);
BOOL SetCursorPos(int X, int Y);
// The display counter: the cursor shows while it is 0 or more. Returns the new count.
int ShowCursor(BOOL bShow);
// Of the primary display; SM_CMONITORS counts the displays.
int GetSystemMetrics(int nIndex);
// The dots per inch the window is shown at: 96 times the screen's scale factor (its device pixels
// to one of the metrics' and windows' pixels); a window not on a screen, the primary screen's.
UINT GetDpiForWindow(HWND hwnd);
// SPI_GETWORKAREA (RECT*): the primary display's work area. The screen-saver parameters ask the
// desktop's screen saver (org.freedesktop.ScreenSaver on the session bus): without one the
// queries fail (FALSE). SPI_SETSCREENSAVETIMEOUT keeps the value for the process (the desktop
// has no such setting to write); the matching get answers it.
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

namespace ui {

void setCursorPosition(POINT screen);
// Where the last mouse input (or SetCursorPos) put the pointer: for the input being handled, its
// own point, where GetCursorPos on a real display says where the pointer is by now.
POINT inputCursorPosition();
// The ShowCursor count now; a surface hides the pointer while it is below 0.
int cursorDisplayCount();

}  // namespace ui
