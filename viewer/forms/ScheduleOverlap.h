// Whether a new schedule clashes with a stored one: a pure function of the two entries' start,
// end and repeat type (0 once, 1 daily, 2 to 8 weekly Sunday to Saturday, 9 Monday to Friday, 10
// Monday to Saturday, 11 Saturday and Sunday).
#pragma once

#include "platform/win32/systime.h"
#include "platform/win32/types.h"

namespace forms {

// The further test a pair of repeat types gets when their dates do not clash.
enum class TimeClash { None, Full, Start, End };
TimeClash ScheduleTimeClashOf(DWORD newType, DWORD existingType, WORD newStartWeekday, WORD existingStartWeekday);

// True when the new entry (start, end, type) may not be stored beside the existing one.
bool SchedulesOverlap(const SYSTEMTIME& start, const SYSTEMTIME& end, DWORD type, const SYSTEMTIME& existingStart,
                      const SYSTEMTIME& existingEnd, DWORD existingType);

}  // namespace forms
