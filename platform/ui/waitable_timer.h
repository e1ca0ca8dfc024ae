// Waitable timers: kernel objects that become signalled at a due time, waited on with the
// platform's wait calls (WaitForSingleObject and the others of platform/win32/sync.h).
//
// Under the real clock a timer is a timerfd on the wall clock. A timer set with fResume TRUE uses
// CLOCK_REALTIME_ALARM, which wakes a sleeping machine, when the process is allowed to
// (CAP_WAKE_ALARM); otherwise CLOCK_REALTIME, which fires only once the machine is awake again
// (traced once per process). A timer made while a virtual clock is installed follows the virtual
// time instead.
#pragma once

#include "platform/win32/handle.h"
#include "platform/win32/types.h"

using PTIMERAPCROUTINE = void (*)(LPVOID lpArgToCompletionRoutine, DWORD dwTimerLowValue, DWORD dwTimerHighValue);

// Unnamed timers only (lpTimerName must be NULL). Manual reset: stays signalled until set again
// or cancelled; otherwise one wait takes the signal.
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES lpTimerAttributes, BOOL bManualReset, LPCWSTR lpTimerName);
// lpDueTime: a FILETIME (UTC) when positive, 100-ns units from now when negative. lPeriod in ms
// (0: once). Setting resets the signal. Completion routines are not supported (must be NULL).
BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                      PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID lpArgToCompletionRoutine, BOOL fResume);
BOOL CancelWaitableTimer(HANDLE hTimer);

namespace ui {
// Did the last SetWaitableTimer with fResume TRUE get a timer that can wake the machine?
bool waitableTimerCanWake(HANDLE hTimer);
// May this process set timers that wake the machine (CAP_WAKE_ALARM, which
// scripts/install-wake-alarm gives the viewer)? Asked of the system at each call.
bool wakeAlarmsAllowed();
}  // namespace ui
