/*
 * Compares and shifts SYSTEMTIME values in two ways. Full instants are converted to FILETIME
 * counts, while time-of-day tests use seconds since midnight and ignore milliseconds. The
 * functions share no state, and results go to the caller's output or come back as 1 or 0.
 */
#include "viewer/core/time_utilities.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace viewer {
namespace {

std::int64_t instantOf(const SYSTEMTIME* t) {
  FILETIME ft{};
  // Null and invalid times both become 0, so two such times compare as the same instant.
  if (t == nullptr || !SystemTimeToFileTime(t, &ft)) return 0;
  return win32::fileTimeValue(ft);
}

DWORD secondsOfDay(const SYSTEMTIME* t) { return t->wHour * 3600u + t->wMinute * 60u + t->wSecond; }

// The calendar the schedules were written with: every fourth year is a leap year.
WORD daysInMonth(WORD month, WORD year) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return (year & 3) == 0 ? 29 : 28;
    default:
      return 31;
  }
}

// Tuples compare year first, then month, then day, which gives calendar order.
auto dateOf(const SYSTEMTIME* t) { return std::make_tuple(t->wYear, t->wMonth, t->wDay); }

}  // namespace

void GetTimeSpan(SYSTEMTIME* out, const SYSTEMTIME* start, const SYSTEMTIME* end) {
  if (out == nullptr) return;
  *out = SYSTEMTIME{};
  if (start == nullptr || end == nullptr) return;
  FILETIME a{};
  FILETIME b{};
  if (!SystemTimeToFileTime(start, &a) || !SystemTimeToFileTime(end, &b)) return;
  const std::int64_t span = win32::fileTimeValue(b) - win32::fileTimeValue(a);
  if (span <= 0) return;
  // FILETIME counts units of 100 ns, so 10,000,000 make a second and any fraction is dropped. From
  // 10:00:00 to 12:30:15 is 9015 seconds, giving 2, 30 and 15.
  const std::int64_t seconds = span / 10'000'000;
  out->wHour = static_cast<WORD>(std::min<std::int64_t>(seconds / 3600, 0xFFFF));
  out->wMinute = static_cast<WORD>(seconds / 60 % 60);
  out->wSecond = static_cast<WORD>(seconds % 60);
}

void AddDaysToDate(SYSTEMTIME* out, const SYSTEMTIME* date, WORD days) {
  if (out == nullptr || date == nullptr) return;
  // Working on a copy lets out and date be the same object.
  SYSTEMTIME t = *date;
  t.wDayOfWeek = static_cast<WORD>((t.wDayOfWeek + days) % 7);
  // 30 January 2023 plus 30 days starts as day 60; taking off 31 leaves 29, and taking off
  // February's 28 leaves 1 March.
  DWORD day = static_cast<DWORD>(t.wDay) + days;
  // Whole months at a time; each step takes at least 28 days, so a 16-bit count ends quickly.
  while (day > daysInMonth(t.wMonth, t.wYear)) {
    day -= daysInMonth(t.wMonth, t.wYear);
    if (++t.wMonth > 12) {
      t.wMonth = 1;
      ++t.wYear;
    }
  }
  t.wDay = static_cast<WORD>(day);
  *out = t;
}

DWORD IsSameSystemTime(const SYSTEMTIME* a, const SYSTEMTIME* b) { return instantOf(a) == instantOf(b) ? 1 : 0; }

DWORD IsSystemTimeNotBefore(const SYSTEMTIME* a, const SYSTEMTIME* b) { return instantOf(a) >= instantOf(b) ? 1 : 0; }

DWORD IsSystemTimeWithin(const SYSTEMTIME* t, const SYSTEMTIME* start, const SYSTEMTIME* end) {
  const std::int64_t v = instantOf(t);
  // The end is excluded, so of two bookings that meet at 20:00 only the later one matches at that
  // moment.
  return instantOf(start) <= v && v < instantOf(end) ? 1 : 0;
}

DWORD IsSameTimeOfDay(const SYSTEMTIME* a, const SYSTEMTIME* b) {
  // Unlike the instant comparisons, a null argument here gives 0 even when both are null.
  if (a == nullptr || b == nullptr) return 0;
  return secondsOfDay(a) == secondsOfDay(b) ? 1 : 0;
}

DWORD IsTimeOfDayNotBefore(const SYSTEMTIME* a, const SYSTEMTIME* b) {
  if (a == nullptr || b == nullptr) return 0;
  return secondsOfDay(a) >= secondsOfDay(b) ? 1 : 0;
}

DWORD CheckScheduleTimeOrder(const SYSTEMTIME* t, const SYSTEMTIME* start, const SYSTEMTIME* end) {
  if (t == nullptr || start == nullptr || end == nullptr) return 0;
  const DWORD s = secondsOfDay(t);
  const DWORD from = secondsOfDay(start);
  const DWORD to = secondsOfDay(end);
  if (dateOf(start) == dateOf(end)) return from <= s && s < to ? 1 : 0;
  // For 23:00 to 01:00 the next day, 00:30 passes as 1800 < 3600, while 12:00 fails both tests. If
  // the end's time of day is not before the start's, every time of day passes.
  if (dateOf(start) < dateOf(end)) return s >= from || s < to ? 1 : 0;
  return 0;
}

}  // namespace viewer
