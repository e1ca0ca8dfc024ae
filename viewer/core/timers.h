// The four timer procedures that run the application from the message loop: the antenna-power
// supervision (1000 ms), the state machine (500 ms), the cursor and data-broadcast repaint
// (300 ms) and the file position (400 ms). Each runs on the UI thread; ticks that a message box
// or a scan's wait dispatches inside another tick run whole.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

void LNBPowerMonitorProcedure(HWND window, UINT message, UINT_PTR id, DWORD time);
void Timer1Procedure(HWND window, UINT message, UINT_PTR id, DWORD time);
// 1 while a 500-ms tick is under way; a shutdown asked then sets ShutdownAfterTick and is carried
// out when the outermost tick leaves.
DWORD Timer1TickRunning();
extern DWORD ShutdownAfterTick;
void BMLCursorProcedure(HWND window, UINT message, UINT_PTR id, DWORD time);
// The pointer moved to `at` (screen coordinates) while the cursor timer had hidden it: it shows
// again at once, not only at the timer's next tick. A move event where it was hidden (the window
// under a still pointer changing) leaves it hidden.
void PointerMovedTo(POINT at);
void PlayFilePositionProcedure(HWND window, UINT message, UINT_PTR id, DWORD time);
// Hides every mouse-over picture of the main window (the pointer has left it).
void ResetMainWindowHoverImages();

// The state machine's own state (the rebuild and wake-up requests, the watchdog's stall counters
// and the power handler's flags live with the control state and the main window).
extern DWORD Timer1TickCount;
extern DWORD ScreenSaving;
extern DWORD SourceBeforeScreenSaving;
extern DWORD NoLockTickCount;
extern DWORD PreviousReceivingDataCounter;
extern DWORD PreviousVideoDecoderCounter;
// The wake-up work-around: the first build after a resume plays as ever (the cover comes down at
// the first picture); when no picture has come this long after it, the graph is torn down and
// built once more.
inline constexpr DWORD kWakeVideoWaitMs = 8000;
// The live graph is built again only once the last resume is this old: a computer put to sleep
// again at once (suspends in quick succession) builds nothing between its sleeps.
inline constexpr DWORD kWakeSettleMs = 1000;
// While the devices come back after a resume (the driver host powers them up), a build that fails
// is tried again at each tick without the notice of the lost picture; past this, the notice shows.
inline constexpr DWORD kWakeDeviceGraceMs = 15000;

// The resume's request: the live graph built again by the next ticks, with the wake-up
// work-around, once the resume has settled.
void RequestWakeRebuild();
// True while the devices may still be coming back from the last resume (see kWakeDeviceGraceMs).
bool WakingDevicesBack();

// Antenna-power supervision: a circuit fault is being held off, and the seconds since.
extern DWORD LNBPowerFaultActive;
extern BYTE LNBPowerFaultTicks;

// The pointer as the cursor timer saw it last, and its still ticks.
extern LONG LastCursorX;
extern LONG LastCursorY;
extern BYTE CursorIdleTicks;

// The file-position timer: the position last read from the library (the emulated position and
// the reverse step are media_controls' PlayFileKeptPosition and ReversePlayStep).
extern LONGLONG PlayFileLastReadPosition;
// The time bar's fill at the end of the file, in pixels.
inline constexpr LONGLONG kPositionBarWidth = 125;

// Every value above back to its start (the process's first tick).
void ResetTimerProcedureState();

}  // namespace viewer
