#include "viewer/core/timers.h"

namespace viewer {

// The procedures' work comes with the state machine and the antenna, cursor and position
// timers; until then each tick does nothing.
void LNBPowerMonitorProcedure(HWND, UINT, UINT_PTR, DWORD) {}
void Timer1Procedure(HWND, UINT, UINT_PTR, DWORD) {}
void BMLCursorProcedure(HWND, UINT, UINT_PTR, DWORD) {}
void PlayFilePositionProcedure(HWND, UINT, UINT_PTR, DWORD) {}

}  // namespace viewer
