// SYSTEMTIME arithmetic and comparisons for schedules, recordings and the guide pages.
//
// Instants compare as FILETIME; a SYSTEMTIME whose fields are out of range counts as the earliest
// instant (FILETIME 0) in every comparison.
#pragma once

#include "platform/win32/systime.h"
#include "platform/win32/types.h"

namespace viewer {

// out := zero date, with end - start in hour (not limited to 24, at most 65535), minute and
// second; a negative or unmeasurable span gives all zeros.
void GetTimeSpan(SYSTEMTIME* out, const SYSTEMTIME* start, const SYSTEMTIME* end);
// out := date plus `days` days: month and year carry as often as needed (a year divisible by 4 is
// a leap year), the day of week moves on, the time of day stays.
void AddDaysToDate(SYSTEMTIME* out, const SYSTEMTIME* date, WORD days);

DWORD IsSameSystemTime(const SYSTEMTIME* a, const SYSTEMTIME* b);
// a >= b.
DWORD IsSystemTimeNotBefore(const SYSTEMTIME* a, const SYSTEMTIME* b);
// start <= t < end.
DWORD IsSystemTimeWithin(const SYSTEMTIME* t, const SYSTEMTIME* start, const SYSTEMTIME* end);
// Times of day (hour, minute, second) only; dates ignored.
DWORD IsSameTimeOfDay(const SYSTEMTIME* a, const SYSTEMTIME* b);
DWORD IsTimeOfDayNotBefore(const SYSTEMTIME* a, const SYSTEMTIME* b);
// The windows' name for the same test: b's time of day is not after a's.
inline DWORD IsTimeOfDayNotAfter(const SYSTEMTIME* a, const SYSTEMTIME* b) { return IsTimeOfDayNotBefore(a, b); }
// Whether t's time of day lies in the daily window [start, end): on start's date alone when start
// and end share a date, across midnight when end's date is later; 0 when end's date is earlier.
DWORD CheckScheduleTimeOrder(const SYSTEMTIME* t, const SYSTEMTIME* start, const SYSTEMTIME* end);

}  // namespace viewer
