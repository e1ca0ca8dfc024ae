// The overlap rules of two schedules as one table: the dates first, then the further test the
// pair of repeat types gets.
#include <gtest/gtest.h>

#include "tests/viewer_forms/schedule_fixture.h"
#include "viewer/forms/ScheduleOverlap.h"

namespace viewerforms {
namespace {

// 2026-03-01 is a Sunday: 02 Monday, 03 Tuesday, 04 Wednesday, 06 Friday, 07 Saturday.
TEST(ScheduleOverlap, EveryCaseOfTheRulesInOneTable) {
  // Checks SchedulesOverlap directly, without any window, by running pairs of schedules through it
  // and comparing the answer with the expected one. Each row gives the existing entry first (os to
  // oe, type o) and then the new one (s to e, type n). The dates are compared as they stand, and
  // where they do not meet, the two repeat types decide which further test of weekday or time of
  // day follows. The roles are not interchangeable: a new end equal to the existing start clashes,
  // a new start equal to the existing end does not.
  struct Case {
    const char* what;
    SYSTEMTIME os, oe;
    // Repeat types: 0 is once, 1 daily, 2 to 8 one weekday from Sunday to Saturday (wDayOfWeek
    // plus 2), 9 Monday to Friday, 10 Monday to Saturday, 11 Saturday and Sunday.
    DWORD o;
    SYSTEMTIME s, e;
    DWORD n;
    // For example, a Monday entry from 20:00 to 21:00 and a daily one from 20:30 on 10 March share
    // no date, but 20:30 lies within the existing hours, so true is expected. With a weekly
    // Tuesday at the same hours the weekdays differ and the answer is false.
    bool overlaps;
  } cases[] = {
      {"once: an end equal to the existing start clashes", at(2026, 3, 4, 21), at(2026, 3, 4, 22), 0,
       at(2026, 3, 4, 20), at(2026, 3, 4, 21), 0, true},
      {"once: a start equal to the existing end does not", at(2026, 3, 4, 21), at(2026, 3, 4, 22), 0,
       at(2026, 3, 4, 22), at(2026, 3, 4, 23), 0, false},
      {"once: a new entry around the existing one", at(2026, 3, 4, 21), at(2026, 3, 4, 22), 0, at(2026, 3, 4, 20),
       at(2026, 3, 4, 23), 0, true},
      {"once: the same hours on another day", at(2026, 3, 4, 21), at(2026, 3, 4, 22), 0, at(2026, 3, 5, 21),
       at(2026, 3, 5, 22), 0, false},
      {"weekly Monday: a daily entry over its hours on other dates", at(2026, 3, 2, 20), at(2026, 3, 2, 21), 3,
       at(2026, 3, 10, 20, 30), at(2026, 3, 10, 21, 30), 1, true},
      {"weekly Monday: a weekly Tuesday at the same hours", at(2026, 3, 2, 20), at(2026, 3, 2, 21), 3,
       at(2026, 3, 3, 20), at(2026, 3, 3, 21), 4, false},
      {"Monday to Friday: once on a Saturday", at(2026, 3, 2, 20), at(2026, 3, 2, 21), 9, at(2026, 3, 7, 20, 30),
       at(2026, 3, 7, 21), 0, false},
      {"Monday to Friday: once on a Wednesday", at(2026, 3, 2, 20), at(2026, 3, 2, 21), 9, at(2026, 3, 4, 20, 30),
       at(2026, 3, 4, 21), 0, true},
      {"weekly Sunday: Monday to Friday gets no further test", at(2026, 3, 1, 20), at(2026, 3, 1, 21), 2,
       at(2026, 3, 2, 20), at(2026, 3, 2, 21), 9, false},
      {"daily: once on any day at its hours", at(2026, 3, 1, 20), at(2026, 3, 1, 21), 1, at(2026, 3, 9, 20, 59),
       at(2026, 3, 9, 22), 0, true},
      {"daily: once starting at its end", at(2026, 3, 1, 20), at(2026, 3, 1, 21), 1, at(2026, 3, 9, 21),
       at(2026, 3, 9, 22), 0, false},
      {"weekly Wednesday against once on that weekday", at(2026, 3, 4, 9), at(2026, 3, 4, 10), 0,
       at(2026, 3, 11, 9, 30), at(2026, 3, 11, 11), 5, true},
      {"Saturday and Sunday against once on a Sunday", at(2026, 3, 8, 9), at(2026, 3, 8, 10), 0,
       at(2026, 3, 14, 8), at(2026, 3, 14, 11), 11, true},
      {"Monday: weekends get only the start test (start outside)", at(2026, 3, 7, 20), at(2026, 3, 7, 21), 11,
       at(2026, 3, 9, 19), at(2026, 3, 9, 20, 30), 3, false},
      {"Monday: weekends get only the start test (start inside)", at(2026, 3, 7, 20), at(2026, 3, 7, 21), 11,
       at(2026, 3, 9, 20, 30), at(2026, 3, 9, 22), 3, true},
      {"Sunday: Monday to Friday gets only the end test (end inside)", at(2026, 3, 2, 20), at(2026, 3, 2, 21), 9,
       at(2026, 3, 8, 19), at(2026, 3, 8, 20, 30), 2, true},
      {"Sunday: Monday to Friday gets only the end test (start inside)", at(2026, 3, 2, 20), at(2026, 3, 2, 21), 9,
       at(2026, 3, 8, 20, 30), at(2026, 3, 8, 22), 2, false},
      {"Saturday: Monday to Friday gets only the start test", at(2026, 3, 2, 20), at(2026, 3, 2, 21), 9,
       at(2026, 3, 7, 20, 30), at(2026, 3, 7, 22), 8, true},
      {"Friday: weekends get only the end test", at(2026, 3, 7, 20), at(2026, 3, 7, 21), 11, at(2026, 3, 13, 19),
       at(2026, 3, 13, 20, 1), 7, true},
      {"daily across midnight holds a start after midnight", at(2026, 3, 1, 23), at(2026, 3, 2, 1), 1,
       at(2026, 3, 9, 0, 30), at(2026, 3, 9, 2), 1, true},
      {"daily across midnight: the surround test compares times of day only", at(2026, 3, 1, 23),
       at(2026, 3, 2, 1), 1, at(2026, 3, 9, 22), at(2026, 3, 9, 22, 59), 1, true},
      {"daily from 01:00: a new daily entry from 23:00 to 00:30 clashes by its end", at(2026, 3, 1, 0),
       at(2026, 3, 1, 1), 1, at(2026, 3, 9, 23), at(2026, 3, 10, 0, 30), 1, true},
      {"Monday to Saturday against weekly Sunday: no further test", at(2026, 3, 1, 20), at(2026, 3, 1, 21), 2,
       at(2026, 3, 2, 20), at(2026, 3, 2, 21), 10, false},
      {"a repeat type above 11 gets no further test", at(2026, 3, 1, 20), at(2026, 3, 1, 21), 12,
       at(2026, 3, 2, 20), at(2026, 3, 2, 21), 1, false},
  };
  // The call takes the new entry first and the existing one second, the reverse of the order in
  // the rows; swapping them would change the rows where only the start or only the end is tested.
  // A failed row is reported by its description and the remaining rows still run.
  for (const Case& c : cases)
    EXPECT_EQ(forms::SchedulesOverlap(c.s, c.e, c.n, c.os, c.oe, c.o), c.overlaps) << c.what;
}

}  // namespace
}  // namespace viewerforms
