// Calendar time of the user-mode platform: SYSTEMTIME, FILETIME, the time zone and the
// conversions between them.
//
// Wall time comes from the replaceable clock (clock.h), so tests set the date. The time-zone
// rules come from the TZ database: the zone is the process's (TZ, else /etc/localtime), and a
// test may set TZ and call tzset(). Calls that take a TIME_ZONE_INFORMATION apply the rules in
// that record, as the platform does; a NULL record means the current zone, which then follows
// the TZ database's full history.
//
// Local times at a daylight-saving change: a local time that occurs twice (the hour repeated
// when clocks go back) is taken as its FIRST occurrence, in daylight time; a local time that does
// not occur (the hour skipped when clocks go forward) is taken with the offset in force after the
// change (daylight time), so 02:30 on a spring-forward night in Berlin gives 00:30 UTC. Both
// follow from how a TIME_ZONE_INFORMATION is read (daylight time runs from the DaylightDate, read
// in standard time, up to the StandardDate, read in daylight time); the NULL-zone path resolves
// the same way, so the two never disagree.
#pragma once

#include "platform/win32/types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
using PSYSTEMTIME = SYSTEMTIME*;
static_assert(sizeof(SYSTEMTIME) == 16);

// 100-ns intervals since 1601-01-01 00:00 UTC, in two halves.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;
using PFILETIME = FILETIME*;
static_assert(sizeof(FILETIME) == 8);

// Bias in minutes: UTC = local time + bias. The two dates are rules when wYear is 0 (month,
// weekday, wDay = which one of that weekday in the month, 5 = the last; time of day), or one
// date when wYear is set. DaylightDate is read in standard time, StandardDate in daylight time.
struct TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;
using PTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172);

inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;  // the zone has no daylight saving time
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);

// FALSE (ERROR_INVALID_PARAMETER) for a field out of range: year 1601-30827, month 1-12, day
// within the month, hour < 24, minute < 60, second < 60, milliseconds < 1000. wDayOfWeek is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// FALSE for a value above 0x7FFFFFFFFFFFFFFF. Fills wDayOfWeek.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
// With the zone's CURRENT offset (daylight or not, as now), whatever the date converted: this
// is the platform's documented behaviour of these two calls.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

// The current zone's rules for the current year. TIME_ZONE_ID_STANDARD or _DAYLIGHT by what is
// in force now; TIME_ZONE_ID_UNKNOWN when the zone keeps one offset all year.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpLocalTime, LPSYSTEMTIME lpUniversalTime);

namespace win32 {
// FILETIME <-> its 64-bit value.
inline std::int64_t fileTimeValue(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
inline FILETIME makeFileTime(std::int64_t v) {
  return FILETIME{static_cast<DWORD>(static_cast<std::uint64_t>(v)), static_cast<DWORD>(static_cast<std::uint64_t>(v) >> 32)};
}
}  // namespace win32
