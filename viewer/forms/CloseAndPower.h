// The main window's close action and its power handler: what they keep between a suspend and the
// next resume, and the rules they apply (TForm1::Image_Close_MClick and
// TForm1::HandleDevicePowerBroadcastManagementEvent are in CloseAndPower.cpp).
#pragma once

#include "platform/win32/types.h"

// 1 while the wake timer is set for a schedule entry, that entry's schedule-list index (-1 none)
// and the timer's due time (FILETIME, UTC), all from the last suspend. A resume before the due
// time is the user's: the viewer is not taken as woken for the entry.
extern DWORD WakeTimerArmed;
extern LONG WakeScheduleIndex;
extern LONGLONG WakeDue;
// What played at the last suspend that found a built graph: the media source (7 none), the
// file's position and run state, and the playing recording's list index (-1 none).
extern DWORD SuspendedSource;
extern LONGLONG SuspendedPosition;
extern DWORD SuspendedRunState;
extern LONG SuspendedRecordIndex;

namespace forms {

// How closing the viewer finishes the schedule entry it was started for, by the entry's repeat
// mode and its start's weekday (0 Sunday): -1 deletes the entry, 0 leaves it, n > 0 moves it n
// days ahead (the next day the entry records on).
int ScheduleFinishDays(DWORD repeatMode, WORD startWeekday);

// The wake timer's due time (FILETIME, UTC) for the earliest schedule start `earliest` seen at
// `now`: a minute before the start, or a minute from now when the start is at most two minutes
// away or has passed.
LONGLONG WakeDueTime(LONGLONG earliest, LONGLONG now);

// 1 while the close action waits for a scan or question beneath it to return before it shuts
// the application down.
extern DWORD ShutdownDeferred;

}  // namespace forms
