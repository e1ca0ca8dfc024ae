// Date arithmetic and comparisons of schedules, recordings and guide pages.
#include <gtest/gtest.h>

#include <cstring>

#include "viewer/core/time_utilities.h"

namespace {

// The tests pass fixed SYSTEMTIME values to the date and schedule functions and check the answers,
// mostly from tables in which a new edge case is one more row. The helper here builds those
// values. Its weekday comes last and stays 0 unless given, whatever the date, so a test that
// checks weekdays must pass the right one; the structure itself holds the weekday between month
// and day.
SYSTEMTIME at(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0, WORD dow = 0) {
  return SYSTEMTIME{year, month, dow, day, hour, minute, second, 0};
}

TEST(AddDaysToDate, CarriesMonthsAndYearsAsOftenAsTheCountNeeds) {
  struct Case {
    SYSTEMTIME from;
    WORD days;
    WORD year, month, day, dow;
  };
  // Forty days from 25 January 2023 use 6 to reach the 31st and 28 for February, which leaves 6
  // March. The weekday moves on by the count modulo 7: 3 + 40 = 43, and 43 mod 7 is 1.
  const Case cases[] = {
      {at(2023, 1, 31, 0, 0, 0, 2), 1, 2023, 2, 1, 3},
      {at(2023, 12, 31, 0, 0, 0, 0), 1, 2024, 1, 1, 1},
      {at(2024, 2, 28, 0, 0, 0, 3), 1, 2024, 2, 29, 4},
      {at(2023, 2, 28, 0, 0, 0, 2), 1, 2023, 3, 1, 3},
      {at(2023, 5, 7, 0, 0, 0, 0), 7, 2023, 5, 14, 0},
      {at(2023, 5, 7, 0, 0, 0, 0), 0, 2023, 5, 7, 0},
      // A computer that was off for weeks: more than one month at once.
      {at(2023, 1, 25, 0, 0, 0, 3), 40, 2023, 3, 6, 1},
      {at(2023, 12, 20, 0, 0, 0, 3), 40, 2024, 1, 29, 1},
      {at(2024, 1, 31, 0, 0, 0, 3), 30, 2024, 3, 1, 5},
      {at(2023, 1, 1, 0, 0, 0, 0), 365, 2024, 1, 1, 1},
      {at(2023, 6, 15, 0, 0, 0, 4), 65535, 2202, 11, 17, 5},  // 2100 and 2200 count as leap years
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.wYear << "-" << c.from.wMonth << "-" << c.from.wDay << " + " << c.days);
    SYSTEMTIME from = c.from;
    // The time of day must come through unchanged; three different values also show fields that
    // were swapped.
    from.wHour = 21;
    from.wMinute = 3;
    from.wSecond = 9;
    SYSTEMTIME out{};
    viewer::AddDaysToDate(&out, &from, c.days);
    EXPECT_EQ(out.wYear, c.year);
    EXPECT_EQ(out.wMonth, c.month);
    EXPECT_EQ(out.wDay, c.day);
    EXPECT_EQ(out.wDayOfWeek, c.dow);
    EXPECT_EQ(out.wHour, 21);
    EXPECT_EQ(out.wMinute, 3);
    EXPECT_EQ(out.wSecond, 9);
  }
}

TEST(AddDaysToDate, EndsOnADamagedStoredDate) {
  // Schedules come from a file: a month of 0 or 200 must not loop or leave day 0.
  for (WORD month : {0, 13, 200}) {
    SYSTEMTIME from = at(2023, month, 30);
    SYSTEMTIME out{};
    viewer::AddDaysToDate(&out, &from, 100);
    // No particular date is expected for a month that does not exist, only that the call returns
    // and the day is one a month can have.
    EXPECT_GE(out.wDay, 1);
    EXPECT_LE(out.wDay, 31);
  }
}

TEST(CheckScheduleTimeOrder, AcceptsTimesInsideTheDailyWindowIncludingOneOverMidnight) {
  const SYSTEMTIME evening = at(2023, 5, 7, 23, 0, 0);
  // The later date makes the window run over midnight, from 23:00 to 1:00, so 0:30 is inside and
  // 12:00 is not.
  const SYSTEMTIME nextNight = at(2023, 5, 8, 1, 0, 0);
  const SYSTEMTIME sameDayEnd = at(2023, 5, 7, 23, 30, 0);
  struct Case {
    SYSTEMTIME t;
    const SYSTEMTIME* end;
    DWORD expected;
  };
  const Case cases[] = {
      {at(2023, 5, 9, 0, 30, 0), &nextNight, 1},   // the dates of t do not matter
      {at(2023, 5, 7, 12, 0, 0), &nextNight, 0},
      {at(2023, 5, 7, 23, 0, 0), &nextNight, 1},   // start included
      {at(2023, 5, 8, 1, 0, 0), &nextNight, 0},    // end excluded
      {at(2023, 5, 7, 23, 15, 0), &sameDayEnd, 1},
      {at(2023, 5, 7, 23, 30, 0), &sameDayEnd, 0},
      {at(2023, 5, 7, 0, 30, 0), &sameDayEnd, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t.wHour << ":" << c.t.wMinute);
    EXPECT_EQ(viewer::CheckScheduleTimeOrder(&c.t, &evening, c.end), c.expected);
  }
  // An end on an earlier date than the start is never a window.
  const SYSTEMTIME t = at(2023, 5, 7, 23, 30, 0);
  // By time of day alone 23:30 lies between 23:00 and 23:59, so only the comparison of the dates
  // can refuse this window.
  const SYSTEMTIME before = at(2023, 5, 6, 23, 59, 0);
  EXPECT_EQ(viewer::CheckScheduleTimeOrder(&t, &evening, &before), 0u);
}

TEST(GetTimeSpan, CountsHoursBeyondADay) {
  const SYSTEMTIME start = at(2023, 5, 7, 21, 3, 9);
  struct Case {
    SYSTEMTIME end;
    WORD hour, minute, second;
  };
  // Days are folded into the hours: one day and an hour give 25. From 7 May to 7 June is 31 days,
  // or 744 hours, and an end one second short of that gives 743:59:59.
  const Case cases[] = {
      {at(2023, 5, 8, 22, 4, 10), 25, 1, 1},
      {at(2023, 5, 7, 21, 3, 9), 0, 0, 0},
      {at(2023, 5, 7, 21, 2, 0), 0, 0, 0},  // an end before the start: no span
      {at(2023, 6, 7, 21, 3, 8), 743, 59, 59},
  };
  for (const Case& c : cases) {
    SYSTEMTIME out;
    // Filled with ones so that a field the call leaves unwritten reads 65535 instead of passing as
    // 0.
    std::memset(&out, 0xFF, sizeof out);
    viewer::GetTimeSpan(&out, &start, &c.end);
    EXPECT_EQ(out.wYear, 0);
    EXPECT_EQ(out.wMonth, 0);
    EXPECT_EQ(out.wDay, 0);
    EXPECT_EQ(out.wHour, c.hour);
    EXPECT_EQ(out.wMinute, c.minute);
    EXPECT_EQ(out.wSecond, c.second);
  }
}

TEST(SystemTimeComparisons, CompareInstantsOrTimesOfDay) {
  const SYSTEMTIME a = at(2023, 5, 7, 21, 0, 0);
  const SYSTEMTIME b = at(2023, 5, 7, 21, 0, 1);
  const SYSTEMTIME nextDay = at(2023, 5, 8, 21, 0, 0);
  SYSTEMTIME sameInstantOtherWeekday = a;
  // Only the weekday differs, and it must not count towards equality.
  sameInstantOtherWeekday.wDayOfWeek = 5;
  EXPECT_EQ(viewer::IsSameSystemTime(&a, &sameInstantOtherWeekday), 1u);
  EXPECT_EQ(viewer::IsSameSystemTime(&a, &b), 0u);
  // The first argument is the one judged: is b at or after a? Equal times count as not before.
  EXPECT_EQ(viewer::IsSystemTimeNotBefore(&b, &a), 1u);
  EXPECT_EQ(viewer::IsSystemTimeNotBefore(&a, &a), 1u);
  EXPECT_EQ(viewer::IsSystemTimeNotBefore(&a, &b), 0u);
  // The range includes its start and excludes its end, so b is outside the range from a to b.
  EXPECT_EQ(viewer::IsSystemTimeWithin(&a, &a, &b), 1u);
  EXPECT_EQ(viewer::IsSystemTimeWithin(&b, &a, &b), 0u);
  // The time-of-day variants ignore the date: 21:00:00 on two days is the same, while one second
  // still decides the order.
  EXPECT_EQ(viewer::IsSameTimeOfDay(&a, &nextDay), 1u);
  EXPECT_EQ(viewer::IsTimeOfDayNotBefore(&a, &b), 0u);
  EXPECT_EQ(viewer::IsTimeOfDayNotBefore(&nextDay, &a), 1u);
}

}  // namespace
