/*
 * Converts between calendar fields, FILETIME values and local times. The conversions meet in a
 * signed 64-bit count of 100-ns ticks since 1601: toTicks builds it from checked fields and
 * fromTicks splits it again. Zone shifts are additions on that count, with the offset taken from
 * the TZ database through zoneAt or from a caller's TIME_ZONE_INFORMATION through daylightAtLocal
 * and daylightAtUtc. The conversions that return BOOL reject bad input before they call the
 * arithmetic helpers. localtime_r need not read TZ again, so tzset has to run before zoneAt is
 * used.
 */
#include "platform/win32/systime.h"

#include <time.h>

#include <optional>
#include <string>

#include "platform/win32/clock.h"
#include "platform/win32/handle.h"
#include "platform/win32/status.h"
#include "platform/win32/wstring.h"

namespace win32 {
namespace {

constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
constexpr std::int64_t kMaxFileTime = INT64_MAX;

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // belong to the year before. 1970-01-01 is thus year 1969, era 4, year 369 of the era, day 306
  // of the year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get the floor; yoe then
  // stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 the sum is 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m;
  unsigned d;
};

// Inverse of daysFromCivil, through the same March-based eras.
constexpr Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that a plain division by 365 gives the year of the
  // era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index with March as 0, so 10 and 11 are January and February, which go back to the
  // following calendar year in the return below.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr std::int64_t kDays1601To1970 = -daysFromCivil(1601, 1, 1);
// Ties the calendar arithmetic to the clock's epoch constant, so a mistake in either stops the
// build.
static_assert(kDays1601To1970 * kTicksPerDay == kUnixEpochAsFileTime);

constexpr bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
constexpr unsigned daysInMonth(unsigned y, unsigned m) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}
// 0 = Sunday; 1970-01-01 was a Thursday.
constexpr unsigned weekday(std::int64_t daysSince1970) {
  // The remainder is negative for days before 1970, hence the added 7; the 4 is Thursday. Day -1
  // gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
  return static_cast<unsigned>(((daysSince1970 % 7) + 7 + 4) % 7);
}

// Guards toTicks: the month test comes before daysInMonth, which indexes its table with the month,
// and the year limit keeps the tick count within 64 signed bits.
bool valid(const SYSTEMTIME& st) {
  return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= daysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
         st.wMilliseconds < 1000;
}

// Ticks since 1601 of a valid SYSTEMTIME (any zone: the same arithmetic serves local times).
std::int64_t toTicks(const SYSTEMTIME& st) {
  const std::int64_t days = daysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
  return days * kTicksPerDay + ((st.wHour * 60LL + st.wMinute) * 60 + st.wSecond) * kTicksPerSecond +
         st.wMilliseconds * kTicksPerMs;
}

// Expects a count that is not negative, because the division and remainder truncate toward zero.
// Parts of a millisecond are dropped.
SYSTEMTIME fromTicks(std::int64_t ticks) {
  const std::int64_t days = ticks / kTicksPerDay;
  std::int64_t rest = ticks % kTicksPerDay;
  const Civil c = civilFromDays(days - kDays1601To1970);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(c.y);
  st.wMonth = static_cast<WORD>(c.m);
  st.wDay = static_cast<WORD>(c.d);
  st.wDayOfWeek = static_cast<WORD>(weekday(days - kDays1601To1970));
  st.wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  st.wMinute = static_cast<WORD>(rest / kTicksPerMinute);
  rest %= kTicksPerMinute;
  st.wSecond = static_cast<WORD>(rest / kTicksPerSecond);
  st.wMilliseconds = static_cast<WORD>((rest % kTicksPerSecond) / kTicksPerMs);
  return st;
}

// ---- the TZ database

struct ZoneState {
  long offsetSeconds;  // local = UTC + offset
  bool daylight;
  std::string abbreviation;
};

// Offset and daylight flag in force at a UTC instant. When localtime_r fails the result is plain
// UTC, and an unknown (negative) tm_isdst counts as standard time.
ZoneState zoneAt(std::int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return {0, false, "UTC"};
  return {tm.tm_gmtoff, tm.tm_isdst > 0, tm.tm_zone ? tm.tm_zone : ""};
}

std::int64_t unixSecondsOf(std::int64_t ticks) {
  const std::int64_t rel = ticks - kUnixEpochAsFileTime;
  // Rounds down before 1970 too: one tick before the epoch gives -1, where plain division would
  // give 0 and so the wrong second.
  return rel >= 0 ? rel / kTicksPerSecond : -((-rel + kTicksPerSecond - 1) / kTicksPerSecond);
}

std::int64_t utcToLocalTicks(std::int64_t utc) {
  tzset();
  return utc + zoneAt(unixSecondsOf(utc)).offsetSeconds * kTicksPerSecond;
}

// See the header for how repeated and skipped local times resolve.
std::int64_t localToUtcTicks(std::int64_t local) {
  tzset();
  // The local time is read here as if it were UTC. That is wrong by the zone's offset, which is
  // less than a day, so the samples a day to either side still straddle a nearby change.
  const std::int64_t localSeconds = unixSecondsOf(local);
  const long before = zoneAt(localSeconds - 86'400).offsetSeconds;
  const long after = zoneAt(localSeconds + 86'400).offsetSeconds;
  std::optional<std::int64_t> best;
  for (long offset : {before, after}) {
    const std::int64_t utc = local - offset * kTicksPerSecond;
    // An offset counts only if the zone really uses it at the UTC time it leads to. When clocks go
    // back in Berlin, 02:30 passes with both +2 h (00:30 UTC) and +1 h (01:30 UTC), and the
    // earlier one wins.
    if (zoneAt(unixSecondsOf(utc)).offsetSeconds == offset && (!best || utc < *best)) best = utc;
  }
  // Neither offset fits a skipped local time, so the later one is applied: 02:30 in Berlin less 2
  // h is 00:30 UTC.
  return best ? *best : local - after * kTicksPerSecond;
}

// ---- rules of a TIME_ZONE_INFORMATION

// The local date-time (ticks) at which `rule` falls in `year`, or nothing when the rule is unset.
std::optional<std::int64_t> ruleInstant(const SYSTEMTIME& rule, unsigned year) {
  // A month of 0 marks a rule as unset. A bad hour or minute also voids the rule, while bad
  // seconds or milliseconds are merely read as 0 below.
  if (rule.wMonth < 1 || rule.wMonth > 12 || rule.wHour > 23 || rule.wMinute > 59) return std::nullopt;
  SYSTEMTIME at{};
  at.wYear = static_cast<WORD>(year);
  at.wMonth = rule.wMonth;
  at.wHour = rule.wHour;
  at.wMinute = rule.wMinute;
  at.wSecond = rule.wSecond < 60 ? rule.wSecond : 0;
  at.wMilliseconds = rule.wMilliseconds < 1000 ? rule.wMilliseconds : 0;
  const unsigned dim = daysInMonth(year, rule.wMonth);
  if (rule.wYear != 0) {
    if (rule.wDay < 1 || rule.wDay > dim) return std::nullopt;
    at.wDay = rule.wDay;
  } else {
    if (rule.wDay < 1 || rule.wDay > 5 || rule.wDayOfWeek > 6) return std::nullopt;
    const unsigned firstWeekday = weekday(daysFromCivil(year, rule.wMonth, 1));
    // Finds the first such weekday of the month, then adds whole weeks. For the last Sunday of
    // October 2024, the 1st is a Tuesday (2), so 1 + 5 + 28 = 34, which the loop brings back to
    // 27.
    unsigned day = 1 + (rule.wDayOfWeek + 7 - firstWeekday) % 7 + 7 * (rule.wDay - 1u);
    while (day > dim) day -= 7;  // week 5 means the last one
    at.wDay = static_cast<WORD>(day);
  }
  return toTicks(at);
}

bool hasDaylightRules(const TIME_ZONE_INFORMATION& tz) { return tz.DaylightDate.wMonth != 0 && tz.StandardDate.wMonth != 0; }

// Is daylight time in force at the local time `local` (ticks), read by the record's rules?
bool daylightAtLocal(const TIME_ZONE_INFORMATION& tz, std::int64_t local) {
  if (!hasDaylightRules(tz)) return false;
  const unsigned year = fromTicks(local).wYear;
  const auto start = ruleInstant(tz.DaylightDate, year);  // in standard time
  const auto end = ruleInstant(tz.StandardDate, year);    // in daylight time
  if (!start || !end) return false;
  // In the southern hemisphere daylight time spans the new year, so start comes after end and the
  // test is inverted: daylight holds except from end up to start. The half-open ranges put both a
  // repeated and a skipped hour in daylight time.
  return *start < *end ? (local >= *start && local < *end) : !(local >= *end && local < *start);
}

bool daylightAtUtc(const TIME_ZONE_INFORMATION& tz, std::int64_t utc) {
  if (!hasDaylightRules(tz)) return false;
  // The rules recur by local year, so the year is taken after applying the base bias, not from the
  // UTC date.
  const unsigned year = fromTicks(utc - tz.Bias * kTicksPerMinute).wYear;
  const auto start = ruleInstant(tz.DaylightDate, year);
  const auto end = ruleInstant(tz.StandardDate, year);
  if (!start || !end) return false;
  // Each rule is stated in the time in force before its change, so each gets the other period's
  // bias. For Berlin, start is 02:00 - 60 min and end is 03:00 - 120 min, both 01:00 UTC.
  const std::int64_t startUtc = *start + (tz.Bias + tz.StandardBias) * kTicksPerMinute;
  const std::int64_t endUtc = *end + (tz.Bias + tz.DaylightBias) * kTicksPerMinute;
  return startUtc < endUtc ? (utc >= startUtc && utc < endUtc) : !(utc >= endUtc && utc < startUtc);
}

// A rule of the SYSTEMTIME kind for a change at local date-time `local`: the n-th weekday of the
// month (5 when it is the last one).
SYSTEMTIME ruleFor(std::int64_t local) {
  SYSTEMTIME st = fromTicks(local);
  // Being the last takes precedence over the count, so a fourth Sunday with no fifth is also
  // stored as 5. The 10th of March gives (10 - 1) / 7 + 1 = 2.
  const bool last = st.wDay + 7u > daysInMonth(st.wYear, st.wMonth);
  st.wDay = static_cast<WORD>(last ? 5 : (st.wDay - 1) / 7 + 1);
  // A zero year marks a yearly rule rather than a single date; wDayOfWeek stays as fromTicks set
  // it.
  st.wYear = 0;
  st.wMilliseconds = 0;
  return st;
}

// The first change in [from, to) (unix seconds) after which the zone's daylight flag is `toDaylight`.
std::optional<std::int64_t> findChange(std::int64_t from, std::int64_t to, bool toDaylight) {
  // Samples every six hours, then halves the step that holds the change down to one second. A flag
  // that flips and flips back within one step goes unnoticed.
  constexpr std::int64_t kStep = 6 * 3600;
  ZoneState prev = zoneAt(from);
  for (std::int64_t t = from + kStep; t <= to; t += kStep) {
    const ZoneState cur = zoneAt(t);
    if (cur.daylight != prev.daylight && cur.daylight == toDaylight) {
      std::int64_t lo = t - kStep, hi = t;  // flag differs between lo and hi
      while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (zoneAt(mid).daylight == toDaylight ? hi : lo) = mid;
      }
      // hi is the first second with the new flag, so zoneAt on the result describes the period
      // after the change.
      return hi;
    }
    prev = cur;
  }
  return std::nullopt;
}

bool checkedFileTime(const FILETIME* ft, std::int64_t& v) {
  if (ft == nullptr) return false;
  v = fileTimeValue(*ft);
  // Values with the top bit set turn negative as signed numbers and are refused, which keeps
  // fromTicks within its range.
  return v >= 0;
}

}  // namespace
}  // namespace win32

using namespace win32;

void GetSystemTime(LPSYSTEMTIME lpSystemTime) { *lpSystemTime = fromTicks(systemTimeNow()); }

void GetLocalTime(LPSYSTEMTIME lpSystemTime) { *lpSystemTime = fromTicks(utcToLocalTicks(systemTimeNow())); }

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  *lpSystemTimeAsFileTime = makeFileTime(systemTimeNow());
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (lpSystemTime == nullptr || lpFileTime == nullptr || !valid(*lpSystemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpFileTime = makeFileTime(toTicks(*lpSystemTime));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  std::int64_t v = 0;
  if (!checkedFileTime(lpFileTime, v) || lpSystemTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpSystemTime = fromTicks(v);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  std::int64_t v = 0;
  if (!checkedFileTime(lpFileTime, v) || lpLocalFileTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::int64_t now = systemTimeNow();
  const std::int64_t offset = utcToLocalTicks(now) - now;
  // The upper limit is tested by subtraction before anything is added, so the sum in the second
  // test cannot overflow. That second test refuses results before 1601.
  if ((offset > 0 && v > kMaxFileTime - offset) || v + offset < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpLocalFileTime = makeFileTime(v + offset);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  std::int64_t v = 0;
  if (!checkedFileTime(lpLocalFileTime, v) || lpFileTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::int64_t now = systemTimeNow();
  const std::int64_t offset = utcToLocalTicks(now) - now;
  // Mirror of the test above: subtracting a negative offset moves the value up, so only then can
  // it pass the maximum.
  if ((offset < 0 && v > kMaxFileTime + offset) || v - offset < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpFileTime = makeFileTime(v - offset);
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  // Compares as unsigned, so values with the top bit set, which the conversions refuse, still sort
  // above all others.
  const std::uint64_t x = (static_cast<std::uint64_t>(a->dwHighDateTime) << 32) | a->dwLowDateTime;
  const std::uint64_t y = (static_cast<std::uint64_t>(b->dwHighDateTime) << 32) | b->dwLowDateTime;
  return x < y ? -1 : (x > y ? 1 : 0);
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tzi) {
  if (tzi == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  tzset();
  *tzi = TIME_ZONE_INFORMATION{};
  const std::int64_t nowSeconds = unixSecondsOf(systemTimeNow());
  const ZoneState now = zoneAt(nowSeconds);
  // Takes the local year, which differs from the UTC year for some hours around New Year.
  const unsigned year = fromTicks(utcToLocalTicks(systemTimeNow())).wYear;
  // The window is 14 hours wider at both ends, so it covers the whole local year for offsets up to
  // 14 hours either way.
  const std::int64_t yearStart = (daysFromCivil(year, 1, 1)) * 86'400 - 14 * 3600;
  const std::int64_t yearEnd = (daysFromCivil(year + 1, 1, 1)) * 86'400 + 14 * 3600;
  const auto toDaylight = findChange(yearStart, yearEnd, true);
  const auto toStandard = findChange(yearStart, yearEnd, false);
  // Both changes are needed to state a pair of rules. Otherwise the present offset becomes the
  // bias and the dates stay zero, which hasDaylightRules reads as no daylight time.
  if (!toDaylight || !toStandard) {
    tzi->Bias = static_cast<LONG>(-now.offsetSeconds / 60);
    copyBounded(tzi->StandardName, 32, fromUtf8(now.abbreviation));
    copyBounded(tzi->DaylightName, 32, fromUtf8(now.abbreviation));
    return TIME_ZONE_ID_UNKNOWN;
  }
  const ZoneState standard = zoneAt(*toStandard);
  const ZoneState daylight = zoneAt(*toDaylight);
  tzi->Bias = static_cast<LONG>(-standard.offsetSeconds / 60);
  tzi->StandardBias = 0;
  // Relative to Bias, not to UTC: Berlin has a Bias of -60 and a DaylightBias of -(7200 - 3600) /
  // 60 = -60.
  tzi->DaylightBias = static_cast<LONG>(-(daylight.offsetSeconds - standard.offsetSeconds) / 60);
  copyBounded(tzi->StandardName, 32, fromUtf8(standard.abbreviation));
  copyBounded(tzi->DaylightName, 32, fromUtf8(daylight.abbreviation));
  // Each change is stated in the local time in force just before it.
  const std::int64_t daylightStart = kUnixEpochAsFileTime + *toDaylight * kTicksPerSecond;
  const std::int64_t standardStart = kUnixEpochAsFileTime + *toStandard * kTicksPerSecond;
  // Berlin changes at 01:00 UTC both times: adding the standard +1 h gives a rule at 02:00, and
  // adding the daylight +2 h gives the other at 03:00.
  tzi->DaylightDate = ruleFor(daylightStart + standard.offsetSeconds * kTicksPerSecond);
  tzi->StandardDate = ruleFor(standardStart + daylight.offsetSeconds * kTicksPerSecond);
  return now.daylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* tzi, const SYSTEMTIME* lpUniversalTime,
                                     LPSYSTEMTIME lpLocalTime) {
  if (lpUniversalTime == nullptr || lpLocalTime == nullptr || !valid(*lpUniversalTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::int64_t utc = toTicks(*lpUniversalTime);
  std::int64_t local = 0;
  if (tzi == nullptr) {
    local = utcToLocalTicks(utc);
  } else {
    // StandardBias or DaylightBias comes on top of Bias, and the sum is subtracted because bias is
    // defined as UTC minus local time.
    const LONG bias = tzi->Bias + (daylightAtUtc(*tzi, utc) ? tzi->DaylightBias : tzi->StandardBias);
    local = utc - bias * kTicksPerMinute;
  }
  // The first hours of 1601 in UTC fall in 1600 for zones west of Greenwich, which fromTicks
  // cannot take.
  if (local < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpLocalTime = fromTicks(local);
  // The shift can carry the last day of year 30827 into the next year. The output has already been
  // written when this fails.
  if (!valid(*lpLocalTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* tzi, const SYSTEMTIME* lpLocalTime,
                                     LPSYSTEMTIME lpUniversalTime) {
  if (lpLocalTime == nullptr || lpUniversalTime == nullptr || !valid(*lpLocalTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::int64_t local = toTicks(*lpLocalTime);
  std::int64_t utc = 0;
  if (tzi == nullptr) {
    // Uses the TZ database's offsets around that date, not today's offset as
    // LocalFileTimeToFileTime does.
    utc = localToUtcTicks(local);
  } else {
    // Berlin at 02:30 on the night clocks go forward counts as daylight time: -60 - 60 = -120
    // minutes, giving 00:30 UTC, the same as the path without a record.
    const LONG bias = tzi->Bias + (daylightAtLocal(*tzi, local) ? tzi->DaylightBias : tzi->StandardBias);
    utc = local + bias * kTicksPerMinute;
  }
  if (utc < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpUniversalTime = fromTicks(utc);
  if (!valid(*lpUniversalTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
