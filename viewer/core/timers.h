// The four timer procedures that run the application from the message loop: the antenna-power
// supervision (1000 ms), the state machine (500 ms), the cursor and data-broadcast repaint
// (300 ms) and the file position (400 ms).
#pragma once

#include "platform/win32/types.h"

namespace viewer {

void LNBPowerMonitorProcedure(HWND window, UINT message, UINT_PTR id, DWORD time);
void Timer1Procedure(HWND window, UINT message, UINT_PTR id, DWORD time);
void BMLCursorProcedure(HWND window, UINT message, UINT_PTR id, DWORD time);
void PlayFilePositionProcedure(HWND window, UINT message, UINT_PTR id, DWORD time);

}  // namespace viewer
