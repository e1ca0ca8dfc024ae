/*
 * Exercises the SYSTEMTIME and FILETIME conversions, the wall clock and the time zone functions.
 * Dates are built with `at`, turned into 100-nanosecond counts by `fileTimeOf`, and compared as
 * text through `show`, so a mismatch prints as a readable date. Tests that depend on a zone run on
 * the `Zone` fixture and call `use` before anything else. Where the result depends on the present
 * moment, a VirtualClock is installed through a ScopedClock for the length of the test.
 */
#include "platform/win32/systime.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win32/clock.h"
#include "platform/win32/handle.h"
#include "platform/win32/status.h"

namespace {

SYSTEMTIME at(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  // The zero is wDayOfWeek, which comes before the day in the structure; conversion to a file time
  // ignores it.
  return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}

std::int64_t fileTimeOf(const SYSTEMTIME& st) {
  FILETIME ft{};
  // A date that does not convert fails the calling test but does not end it.
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return win32::fileTimeValue(ft);
}

// Leaves the weekday out, so a date from `at`, whose weekday is 0, compares equal to a converted
// one that carries the real weekday.
std::string show(const SYSTEMTIME& st) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds);
  return buf;
}

// Sets TZ for the test and restores the zone after it.
class Zone : public ::testing::Test {
 protected:
  void use(const char* zone) {
    setenv("TZ", zone, 1);
    // setenv changes only the environment; tzset makes the C library take up the new zone.
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Read as the fixture is constructed, before the test body can call `use`. An unset TZ is kept
  // apart from an empty one, because TearDown must remove the variable in the first case and set
  // it in the second.
  std::optional<std::string> saved_ = getenv("TZ") ? std::optional<std::string>(getenv("TZ")) : std::nullopt;
};

TEST(SystemTime, FileTimeConversionRejectsInvalidFields) {
  // Each entry puts one field out of range. 1900 is no leap year, being divisible by 100 but not
  // by 400, while 2000 in the list below is one. The last two lie just outside the accepted years,
  // 1601 to 30827.
  const SYSTEMTIME bad[] = {
      at(2026, 0, 1),        at(2026, 13, 1),         at(2026, 2, 29),         at(1900, 2, 29),
      at(2026, 4, 31),       at(2026, 1, 0),          at(2026, 1, 1, 24),      at(2026, 1, 1, 0, 60),
      at(2026, 1, 1, 0, 0, 60), at(2026, 1, 1, 0, 0, 0, 1000), at(1600, 12, 31), at(30828, 1, 1),
  };
  for (const auto& st : bad) {
    FILETIME ft{0x1234, 0x5678};
    // Cleared so that the code checked below can only come from this call, not from the previous
    // round.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << show(st);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  const SYSTEMTIME good[] = {at(2024, 2, 29), at(2000, 2, 29), at(1601, 1, 1), at(30827, 12, 31, 23, 59, 59, 999)};
  for (const auto& st : good) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft)) << show(st);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(show(back), show(st));
  }
}

TEST(SystemTime, FileTimeEpochAndWeekdays) {
  EXPECT_EQ(fileTimeOf(at(1601, 1, 1)), 0);
  EXPECT_EQ(fileTimeOf(at(1970, 1, 1)), win32::kUnixEpochAsFileTime);
  FILETIME ft = win32::makeFileTime(fileTimeOf(at(2026, 12, 12, 18, 30, 5, 250)));
  SYSTEMTIME st{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  EXPECT_EQ(st.wDayOfWeek, 6);  // a Saturday
  EXPECT_EQ(st.wMilliseconds, 250);
  // Sets the top bit of the 64-bit count, which makes it negative as a signed value; such file
  // times are refused.
  FILETIME tooBig{0, 0x80000000u};
  EXPECT_FALSE(FileTimeToSystemTime(&tooBig, &st));
  // The low half comes first, so a is 1 and b is 2^32: a comparison that looked at the low halves
  // first would get the order backwards.
  FILETIME a{1, 0}, b{0, 1};
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

TEST(SystemTime, WallTimeComesFromTheReplaceableClock) {
  win32::VirtualClock clock(fileTimeOf(at(2026, 7, 1, 12, 0, 0)));
  win32::ScopedClock use(clock);
  // 1500 ms after 12:00:00 is 12:00:01.500, and both the SYSTEMTIME and the FILETIME call must
  // report it.
  clock.advanceMs(1500);
  SYSTEMTIME st{};
  GetSystemTime(&st);
  EXPECT_EQ(show(st), "2026-07-01 12:00:01.500");
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  EXPECT_EQ(win32::fileTimeValue(ft), fileTimeOf(at(2026, 7, 1, 12, 0, 1, 500)));
}

struct Conversion {
  SYSTEMTIME from;
  SYSTEMTIME to;
};

// Berlin, 2026: clocks go forward at 01:00 UTC on 29 March and back at 01:00 UTC on 25 October.
const Conversion kBerlinUtcToLocal[] = {
    {at(2026, 3, 29, 0, 59), at(2026, 3, 29, 1, 59)},   {at(2026, 3, 29, 1, 0), at(2026, 3, 29, 3, 0)},
    {at(2026, 10, 25, 0, 59), at(2026, 10, 25, 2, 59)}, {at(2026, 10, 25, 1, 0), at(2026, 10, 25, 2, 0)},
    {at(2026, 1, 15, 12, 0), at(2026, 1, 15, 13, 0)},   {at(2026, 12, 31, 23, 30), at(2027, 1, 1, 0, 30)},
};
// Local time is UTC+1 in winter and UTC+2 in summer. The skipped 02:30 less two hours is 00:30
// UTC, which converts back to 01:30, so that row does not round-trip. The repeated 02:30 could be
// 00:30 or 01:30 UTC, and the earlier is expected.
const Conversion kBerlinLocalToUtc[] = {
    {at(2026, 3, 29, 1, 59), at(2026, 3, 29, 0, 59)},
    {at(2026, 3, 29, 2, 30), at(2026, 3, 29, 0, 30)},  // skipped hour: read as daylight time
    {at(2026, 3, 29, 3, 0), at(2026, 3, 29, 1, 0)},
    {at(2026, 10, 25, 1, 59), at(2026, 10, 24, 23, 59)},
    {at(2026, 10, 25, 2, 30), at(2026, 10, 25, 0, 30)},  // repeated hour: its first occurrence
    {at(2026, 10, 25, 3, 0), at(2026, 10, 25, 2, 0)},
};

TEST_F(Zone, BerlinRulesMatchTheTzDatabase) {
  use("Europe/Berlin");
  // A July date, so the zone must report daylight time as the one in force.
  win32::VirtualClock clock(fileTimeOf(at(2026, 7, 1)));
  win32::ScopedClock useClock(clock);
  TIME_ZONE_INFORMATION tzi{};
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_DAYLIGHT);
  // Biases are minutes to add to local time to get UTC, hence negative east of Greenwich. In
  // summer the two add up: -60 and -60 give -120, which is UTC+2.
  EXPECT_EQ(tzi.Bias, -60);
  EXPECT_EQ(tzi.StandardBias, 0);
  EXPECT_EQ(tzi.DaylightBias, -60);
  EXPECT_EQ(std::u16string(tzi.StandardName), u"CET");
  EXPECT_EQ(std::u16string(tzi.DaylightName), u"CEST");
  // Last Sunday of March at 02:00 standard time; last Sunday of October at 03:00 daylight time.
  EXPECT_EQ(tzi.DaylightDate.wMonth, 3);
  EXPECT_EQ(tzi.DaylightDate.wDayOfWeek, 0);
  // With wYear 0 the date is a yearly rule: wDay counts occurrences of the weekday in the month,
  // and 5 means the last one.
  EXPECT_EQ(tzi.DaylightDate.wDay, 5);
  EXPECT_EQ(tzi.DaylightDate.wHour, 2);
  EXPECT_EQ(tzi.StandardDate.wMonth, 10);
  EXPECT_EQ(tzi.StandardDate.wDay, 5);
  EXPECT_EQ(tzi.StandardDate.wHour, 3);
  EXPECT_EQ(tzi.StandardDate.wYear, 0);

  // A null zone means the current one, and the record just filled must lead to the same results.
  // The casts give both list elements one type, without which the loop's list could not be
  // deduced.
  for (const TIME_ZONE_INFORMATION* zone : {static_cast<const TIME_ZONE_INFORMATION*>(nullptr),
                                            static_cast<const TIME_ZONE_INFORMATION*>(&tzi)}) {
    const char* which = zone ? "rules of the record" : "current zone";
    for (const auto& c : kBerlinUtcToLocal) {
      SYSTEMTIME local{};
      ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(zone, &c.from, &local));
      EXPECT_EQ(show(local), show(c.to)) << which << " from UTC " << show(c.from);
    }
    for (const auto& c : kBerlinLocalToUtc) {
      SYSTEMTIME utc{};
      ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(zone, &c.from, &utc));
      EXPECT_EQ(show(utc), show(c.to)) << which << " from local " << show(c.from);
    }
  }
}

TEST_F(Zone, NewYorkChangesOnTheSecondSundayOfMarchAndFirstOfNovember) {
  use("America/New_York");
  win32::VirtualClock clock(fileTimeOf(at(2026, 1, 10)));
  win32::ScopedClock useClock(clock);
  TIME_ZONE_INFORMATION tzi{};
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_STANDARD);
  // UTC-5 in winter; with the daylight bias, 300 - 60 = 240, or UTC-4.
  EXPECT_EQ(tzi.Bias, 300);
  EXPECT_EQ(tzi.DaylightBias, -60);
  EXPECT_EQ(tzi.DaylightDate.wMonth, 3);
  EXPECT_EQ(tzi.DaylightDate.wDay, 2);
  EXPECT_EQ(tzi.DaylightDate.wHour, 2);
  EXPECT_EQ(tzi.StandardDate.wMonth, 11);
  EXPECT_EQ(tzi.StandardDate.wDay, 1);
  EXPECT_EQ(tzi.StandardDate.wHour, 2);
  // In March 06:59 UTC less five hours is 01:59, and a minute later 07:00 less four is 03:00. In
  // November the local hour from 01:00 comes twice, so 06:00 UTC reads 01:00 again.
  const Conversion toLocal[] = {
      {at(2026, 3, 8, 6, 59), at(2026, 3, 8, 1, 59)},  {at(2026, 3, 8, 7, 0), at(2026, 3, 8, 3, 0)},
      {at(2026, 11, 1, 5, 59), at(2026, 11, 1, 1, 59)}, {at(2026, 11, 1, 6, 0), at(2026, 11, 1, 1, 0)},
  };
  for (const TIME_ZONE_INFORMATION* zone : {static_cast<const TIME_ZONE_INFORMATION*>(nullptr),
                                            static_cast<const TIME_ZONE_INFORMATION*>(&tzi)}) {
    for (const auto& c : toLocal) {
      SYSTEMTIME local{};
      ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(zone, &c.from, &local));
      EXPECT_EQ(show(local), show(c.to)) << show(c.from);
    }
  }
}

TEST_F(Zone, LocalTimeAndLocalFileTimeUseTheOffsetInForceNow) {
  use("Europe/Berlin");
  win32::VirtualClock clock(fileTimeOf(at(2026, 7, 1, 10, 0)));
  win32::ScopedClock useClock(clock);
  SYSTEMTIME st{};
  GetLocalTime(&st);
  EXPECT_EQ(show(st), "2026-07-01 12:00:00.000");
  // Documented: the current bias applies even to a January date.
  FILETIME winter = win32::makeFileTime(fileTimeOf(at(2026, 1, 15, 12, 0)));
  FILETIME local{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&winter, &local));
  // Noon plus the two hours in force in July is 14:00; January's own offset would give 13:00.
  EXPECT_EQ(win32::fileTimeValue(local), fileTimeOf(at(2026, 1, 15, 14, 0)));
  FILETIME back{};
  // The way back applies the same current offset, so the original value returns exactly.
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(win32::fileTimeValue(back), win32::fileTimeValue(winter));
}

TEST_F(Zone, ZoneWithoutDaylightSavingReportsUnknown) {
  use("Asia/Tokyo");
  TIME_ZONE_INFORMATION tzi{};
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(tzi.Bias, -540);
  // Month 0 in the rule marks a zone that has no change to daylight time.
  EXPECT_EQ(tzi.DaylightDate.wMonth, 0);
  SYSTEMTIME local{};
  const SYSTEMTIME utc = at(2026, 12, 31, 15, 0);
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tzi, &utc, &local));
  EXPECT_EQ(show(local), "2027-01-01 00:00:00.000");
  // The input's weekday was 0, so Friday has to be worked out from the new date, which nine hours
  // have carried into the next year.
  EXPECT_EQ(local.wDayOfWeek, 5);
}

}  // namespace
