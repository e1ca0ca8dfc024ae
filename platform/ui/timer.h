// Timers of the user interface thread: a timer comes due every period of the replaceable clock
// (platform/win32/clock.h) and is dispatched when the Qt event loop is idle: its timer procedure
// is called, or the window it belongs to receives WM_TIMER. A timer has at most one dispatch
// pending: periods missed while the loop was busy (a long stall, a modal box) coalesce into one.
// Dispatching happens inside nested loops too (a processEvents call from a timer procedure lets
// the other timers run, and that timer itself once its next period has come).
//
// Under the real clock a Qt timer wakes the loop at the next due time. Under a virtual clock
// time moves only when a test moves it; the test then calls ui::dispatchDueTimers (or the
// virtual-time driver of tests/ui_kit does).
//
// ui::setTimer / ui::killTimer are what SetTimer and KillTimer do: a timer on a window, on a
// dialog or, with hWnd NULL, on the thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/types.h"

using TIMERPROC = void (*)(HWND hwnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);

namespace ui {

// Starts or restarts a timer. For hWnd NULL, an id that names no timer of the thread is replaced
// by a new one; the id in force is returned. Periods below 10 ms are raised to 10 ms. Returns 0
// when the window is neither a window nor a dialog of this layer.
UINT_PTR setTimer(HWND hWnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL killTimer(HWND hWnd, UINT_PTR id);
// Stops every timer of a window (it is being destroyed).
void killWindowTimers(HWND hWnd);
// Dispatches, in due-time order, each timer that is due on the replaceable clock now, once,
// and rearms it one period from now. Returns the number dispatched.
int dispatchDueTimers();
// The earliest due time (monotonic clock ticks), or win32::kNoDeadline with no timer.
std::int64_t nextTimerDue();
// Timers alive (lets tests find leaks); with a window, that window's.
std::size_t liveTimerCount();
std::size_t liveTimerCount(HWND hWnd);
// Re-reads the clock: call after moving a virtual clock so the loop dispatches what came due.
void timerClockMoved();

namespace detail {
// While one lives on the user-interface thread, no timer is dispatched: the due ones wait and are
// dispatched once the last hold has ended (callKeepingWindowsPainted holds them over its call).
class TimerHold {
 public:
  TimerHold();
  ~TimerHold();
  TimerHold(const TimerHold&) = delete;
  TimerHold& operator=(const TimerHold&) = delete;
};
// As setTimer, for a handle its owner has already checked (a dialog): WM_TIMER then goes to the
// dialog procedure.
UINT_PTR armTimer(HWND hWnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
}  // namespace detail

}  // namespace ui
