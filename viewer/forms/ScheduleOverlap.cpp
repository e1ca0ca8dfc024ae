/*
 * Decides whether two schedule entries collide, in two stages. SchedulesOverlap first compares the
 * full dates; if those do not clash, ScheduleTimeClashOf picks from the repeat types and start
 * weekdays which time-of-day test applies, and that test gives the answer. Nothing is stored
 * between calls.
 */
#include "viewer/forms/ScheduleOverlap.h"

#include <initializer_list>

#include "viewer/core/time_utilities.h"

namespace forms {

namespace {

DWORD secondsOfDay(const SYSTEMTIME& t) { return t.wHour * 3600u + t.wMinute * 60u + t.wSecond; }

// Days count as in SYSTEMTIME, from 0 for Sunday to 6 for Saturday.
bool weekday(WORD day) { return day >= 1 && day <= 5; }
bool notSunday(WORD day) { return day >= 1 && day <= 6; }
bool weekend(WORD day) { return day == 0 || day == 6; }

// A daily window [from, to) holding a time of day, across midnight when `to` lies on a later date.
bool inWindow(const SYSTEMTIME& t, const SYSTEMTIME& from, const SYSTEMTIME& to) {
  return viewer::CheckScheduleTimeOrder(&t, &from, &to) != 0;
}

// Back-to-back entries are allowed: a new start at 21:00 does not clash with an existing end at
// 21:00.
bool startClash(const SYSTEMTIME& s, const SYSTEMTIME& os, const SYSTEMTIME& oe) {
  return inWindow(s, os, oe) && secondsOfDay(s) != secondsOfDay(oe);
}

bool endClash(const SYSTEMTIME& e, const SYSTEMTIME& os, const SYSTEMTIME& oe) { return inWindow(e, os, oe); }

bool fullClash(const SYSTEMTIME& s, const SYSTEMTIME& e, const SYSTEMTIME& os, const SYSTEMTIME& oe) {
  // A start inside the window decides alone: it clashes unless it is the window's end.
  if (inWindow(s, os, oe)) return secondsOfDay(s) != secondsOfDay(oe);
  if (endClash(e, os, oe)) return true;
  // Catches a new entry that surrounds the existing one, with neither end inside it: 19:00 to
  // 22:00 around 20:00 to 21:00.
  return secondsOfDay(s) < secondsOfDay(os) && secondsOfDay(oe) < secondsOfDay(e);
}

bool dateClash(const SYSTEMTIME& s, const SYSTEMTIME& e, const SYSTEMTIME& os, const SYSTEMTIME& oe) {
  using viewer::IsSystemTimeNotBefore;
  using viewer::IsSystemTimeWithin;
  if (IsSystemTimeWithin(&s, &os, &oe) || IsSystemTimeWithin(&e, &os, &oe)) return true;
  return !IsSystemTimeNotBefore(&s, &os) && !IsSystemTimeNotBefore(&oe, &e);
}

// One row per weekly or weekday type N: the existing types that get the full test, and those
// that get only the start or only the end test.
struct RepeatPair {
  DWORD type;
  unsigned full;   // bit per existing type
  unsigned start;
  unsigned end;
};
// Type t sets bit t, so {1, 2, 11} gives 2 + 4 + 2048 = 2054.
constexpr unsigned bits(std::initializer_list<int> types) {
  unsigned b = 0;
  for (int t : types) b |= 1u << t;
  return b;
}
// The start-only and end-only sets join neighbouring days, where just a run past midnight can
// meet: a new Sunday entry (2) may end in Monday's window of types 9 and 10, and a new Monday
// entry (3) may start while Sunday's run of type 11 goes on.
constexpr RepeatPair kRepeatPairs[] = {
    {2, bits({1, 2, 11}), 0, bits({9, 10})},
    {3, bits({1, 3, 9, 10}), bits({11}), 0},
    {4, bits({1, 4, 9, 10}), 0, 0},
    {5, bits({1, 5, 9, 10}), 0, 0},
    {6, bits({1, 6, 9, 10}), 0, 0},
    {7, bits({1, 7, 9, 10}), 0, bits({11})},
    {8, bits({1, 8, 10, 11}), bits({9}), 0},
    {9, bits({1, 3, 4, 5, 6, 7, 9, 10, 11}), 0, 0},
    {10, bits({1, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 0, 0},
    {11, bits({1, 2, 8, 10, 11}), 0, 0},
};

}  // namespace

TimeClash ScheduleTimeClashOf(DWORD n, DWORD o, WORD newDay, WORD existingDay) {
  // Also keeps the shifts by `o` below within the table's bits.
  if (n > 11 || o > 11) return TimeClash::None;
  // Two single entries are settled by their dates alone, which SchedulesOverlap has already
  // compared.
  if (n == 0 && o == 0) return TimeClash::None;
  if (n == 0) {
    // A weekly type is matched by the weekday of its stored start, not by its number. A single
    // entry on a Wednesday (3) gets the full test against type 9.
    const bool sameDay = newDay == existingDay || o == 1 || (o == 9 && weekday(newDay)) ||
                         (o == 10 && notSunday(newDay)) || (o == 11 && weekend(newDay));
    return sameDay ? TimeClash::Full : TimeClash::None;
  }
  if (n == 1) return TimeClash::Full;
  if (o == 0) {
    const bool sameDay = newDay == existingDay || (n == 9 && weekday(existingDay)) ||
                         (n == 10 && notSunday(existingDay)) || (n == 11 && weekend(existingDay));
    return sameDay ? TimeClash::Full : TimeClash::None;
  }
  // Here `n` is 2 to 11 and `o` 1 to 11; a pair in none of its row's sets shares no test.
  for (const RepeatPair& pair : kRepeatPairs) {
    if (pair.type != n) continue;
    if (pair.full & (1u << o)) return TimeClash::Full;
    if (pair.start & (1u << o)) return TimeClash::Start;
    if (pair.end & (1u << o)) return TimeClash::End;
  }
  return TimeClash::None;
}

bool SchedulesOverlap(const SYSTEMTIME& s, const SYSTEMTIME& e, DWORD n, const SYSTEMTIME& os,
                      const SYSTEMTIME& oe, DWORD o) {
  if (dateClash(s, e, os, oe)) return true;
  switch (ScheduleTimeClashOf(n, o, s.wDayOfWeek, os.wDayOfWeek)) {
    case TimeClash::Full: return fullClash(s, e, os, oe);
    case TimeClash::Start: return startClash(s, os, oe);
    case TimeClash::End: return endClash(e, os, oe);
    case TimeClash::None: break;
  }
  return false;
}

}  // namespace forms
