// DVB/ISDB event information tables into the EPG list, and the broadcast date and time helpers
// (MJD, BCD).
#include <algorithm>

#include "filters/siparser/descriptors.h"
#include "filters/siparser/mpeg2_data_parser.h"
#include "filters/siparser/trace.h"

namespace siparser {

// Turns broadcast dates and times into SYSTEMTIME and files DVB and ISDB events in the EPG list.
// Event starts go from broadcastTime through StoreEventStart to EventTimeBase, which picks local
// or broadcast time. The broadcast clock takes the same last step, so clock and event times share
// one base and can be compared. The clock is written and read under m_clockLock, while the
// conversion helpers keep no state.
BroadcastDate ConvertMJDToDate(WORD mjd) {
  // Fliegel and Van Flandern on the Julian day number MJD + 2400001.
  long l = static_cast<long>(mjd) + 2468570L;
  // Counts centuries, 146097 days being 400 years. For MJD 40587, l is 2509157 and n is 68, which
  // leaves l = 25508.
  const long n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  // The year within the century: 69 for the example, with l then 337.
  const long i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  // Months are counted from March, so that the leap day falls at the end of the year. The example
  // gives j = 11 and day 1.
  const long j = 80 * l / 2447;
  const long day = l - 2447 * j / 80;
  // 1 only for January and February, which belong to the next calendar year: month 11 + 2 - 12 =
  // 1, year 1900 + 69 + 1 = 1970.
  l = j / 11;
  const long month = j + 2 - 12 * l;
  long year = 100 * (n - 49) + i + l;
  if (year <= 0) --year;
  return BroadcastDate{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

// Monday is 1 and Sunday 7. MJD 40587, a Thursday, gives 40589 % 7 + 1 = 4.
BYTE ConvertMJDToDayOfWeek(WORD mjd) { return static_cast<BYTE>(((mjd + 2) % 7) + 1); }

// 0x45 gives 4 * 10 + 5 = 45. Digits above 9 are not refused here.
BYTE ConvertBCDToBinary(BYTE bcd) { return static_cast<BYTE>((bcd >> 4) * 10 + (bcd & 0x0F)); }

// Hours are not wrapped at a day: 90000 seconds give 25:00:00.
void SplitSecondsToHourMinuteSecond(DWORD seconds, BYTE* hour, BYTE* minute, BYTE* second) {
  *hour = static_cast<BYTE>(seconds / 3600);
  *minute = static_cast<BYTE>((seconds % 3600) / 60);
  *second = static_cast<BYTE>(seconds % 60);
}

// Equal times give 1. A 0 can also mean that one of the two could not be converted.
DWORD IsSystemTimeNotEarlier(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  FILETIME fa{};
  FILETIME fb{};
  if (!SystemTimeToFileTime(&a, &fa) || !SystemTimeToFileTime(&b, &fb)) return 0;
  return win32::fileTimeValue(fa) >= win32::fileTimeValue(fb) ? 1 : 0;
}

namespace {

// MJD + BCD time (5 bytes) as the broadcast states it.
SYSTEMTIME broadcastTime(const BYTE* p) {
  const WORD mjd = static_cast<WORD>((p[0] << 8) | p[1]);
  const BroadcastDate date = ConvertMJDToDate(mjd);
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(date.year);
  t.wMonth = static_cast<WORD>(date.month);
  t.wDay = static_cast<WORD>(date.day);
  t.wDayOfWeek = ConvertMJDToDayOfWeek(mjd);
  t.wHour = ConvertBCDToBinary(p[2]);
  t.wMinute = ConvertBCDToBinary(p[3]);
  t.wSecond = ConvertBCDToBinary(p[4]);
  return t;
}

bool isBCD(BYTE b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

}  // namespace

// Takes a whole section with its header, and writes `time` only when every check has passed.
bool ParseTimeAndDateSection(const BYTE* section, std::size_t size, SYSTEMTIME* time) {
  constexpr BYTE kTimeDateTable = 0x70;
  constexpr BYTE kTimeOffsetTable = 0x73;
  constexpr std::size_t kHeader = 3;
  constexpr std::size_t kTimeBytes = 5;
  if (section == nullptr || time == nullptr || size < kHeader + kTimeBytes) return false;
  // The 12-bit length counts what follows the first three bytes.
  const std::size_t total = kHeader + (((section[1] & 0x0F) << 8) | section[2]);
  if (total > size) return false;
  if (section[0] == kTimeDateTable) {
    // This table is just the time, 8 bytes in all, and has no CRC to test.
    if (total != kHeader + kTimeBytes) return false;
  } else if (section[0] == kTimeOffsetTable) {
    // UTC_time, descriptors_loop_length (12 bits), the descriptors, CRC_32.
    constexpr std::size_t kFixed = kHeader + kTimeBytes + 2 + 4;
    if (total < kFixed) return false;
    const std::size_t loop = ((section[8] & 0x0F) << 8) | section[9];
    // The descriptors must fill exactly what the fixed parts leave, which also settles where the
    // CRC starts.
    if (loop != total - kFixed) return false;
    const DWORD stored = (static_cast<DWORD>(section[total - 4]) << 24) |
                         (static_cast<DWORD>(section[total - 3]) << 16) |
                         (static_cast<DWORD>(section[total - 2]) << 8) | section[total - 1];
    if (CalculateCRC32(section, total - 4) != stored) return false;
  } else {
    return false;
  }
  const BYTE* t = section + kHeader;
  // Tested before conversion, because 0x1A would turn into 20 and pass as an hour.
  if (!isBCD(t[2]) || !isBCD(t[3]) || !isBCD(t[4])) return false;
  const SYSTEMTIME parsed = broadcastTime(t);
  if (parsed.wHour > 23 || parsed.wMinute > 59 || parsed.wSecond > 59) return false;
  *time = parsed;
  return true;
}

void CMPEG2DataParser::TakeTimeAndDate(const BYTE* section, std::size_t size) {
  SYSTEMTIME broadcast{};
  // A refused section leaves the last good clock in place.
  if (!ParseTimeAndDateSection(section, size, &broadcast)) return;
  BROADCAST_TIME_INFO clock{};
  clock.Valid = 1;
  clock.BroadcastTime = EventTimeBase(broadcast, isISDBType(m_parsingType));
  // Pairs the broadcast time with the computer's own, so a reader can work out how much time has
  // passed since.
  GetSystemTimeAsFileTime(&clock.ReceivedAt);
  // Held just for the copy; the time conversion above runs without it.
  std::lock_guard<std::mutex> hold(m_clockLock);
  m_broadcastClock = clock;
}

BROADCAST_TIME_INFO CMPEG2DataParser::BroadcastClock() {
  std::lock_guard<std::mutex> hold(m_clockLock);
  return m_broadcastClock;
}

bool FastParseDVBEIT_StartTime(const BYTE* section, std::size_t size, SYSTEMTIME* start) {
  // The start time takes bytes 16 to 20: 8 of section header, 6 of table fields and the 2-byte
  // event id come first. The result stays in broadcast time.
  if (section == nullptr || size < 21) return false;
  *start = broadcastTime(section + 16);
  return true;
}

SYSTEMTIME CMPEG2DataParser::EventTimeBase(const SYSTEMTIME& broadcast, bool keepBroadcastTime) {
  SYSTEMTIME t = broadcast;
  if (!keepBroadcastTime) {
    // The broadcast states UTC: shown in the computer's local time.
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    SYSTEMTIME local{};
    // If the conversion fails, the broadcast time is kept.
    if (SystemTimeToTzSpecificLocalTime(&zone, &broadcast, &local)) t = local;
  }
  return t;
}

void CMPEG2DataParser::StoreEventStart(EPG_PROGRAM_INFO& info, const SYSTEMTIME& broadcast, bool keepBroadcastTime) {
  const SYSTEMTIME t = EventTimeBase(broadcast, keepBroadcastTime);
  info.StartYear = t.wYear;
  info.StartMonth = static_cast<BYTE>(t.wMonth);
  info.StartDay = static_cast<BYTE>(t.wDay);
  info.StartDayOfWeek = static_cast<BYTE>(t.wDayOfWeek);
  info.StartHour = static_cast<BYTE>(t.wHour);
  info.StartMinute = static_cast<BYTE>(t.wMinute);
  info.StartSecond = static_cast<BYTE>(t.wSecond);
}

void CMPEG2DataParser::ParseDVBEIT(const BYTE* body, std::size_t size) {
  if (size < 6) {
    StepSection();
    return;
  }
  // Both are stored before the StepSection call at the end of the method.
  m_segmentLastSectionNumber = body[4];
  m_lastTableId = body[5];
  const bool keepBroadcastTime = isISDBType(m_parsingType);
  std::size_t pos = 6;
  // An event's fixed part is id (2), start (5), duration (3) and loop length (2).
  while (pos + 12 <= size) {
    const BYTE* event = body + pos;
    const std::size_t loopLength = ((event[10] & 0x0F) << 8) | event[11];
    const BYTE* loop = event + 12;
    const std::size_t available = std::min(loopLength, size - pos - 12);
    pos += 12 + loopLength;
    // An event without descriptors has no name: skipped, and the events after it still count.
    if (loopLength == 0) continue;
    const DescriptorView shortEvent = FindDescriptor(descriptor_tag::kShortEvent, loop, available);
    if (!shortEvent) continue;
    // Leaving the loop, rather than returning, still reports the total and steps on.
    if (m_store->EPGEventCounter == 0xFFFF) break;
    EPGInfoNode* node = m_store->CreateNewProgramEPGInfoList();
    if (node == nullptr) break;
    ExtractEventNameAndTextFromShortEventDescriptor(shortEvent, node);
    node->Index = ++m_store->EPGEventCounter;
    node->Info.ServiceID = m_epgServiceId;
    StoreEventStart(node->Info, broadcastTime(event + 2), keepBroadcastTime);
    // The duration is BCD, unlike ATSC's seconds: 01 30 00 is one and a half hours.
    node->Info.DurationHour = ConvertBCDToBinary(event[7]);
    node->Info.DurationMinute = ConvertBCDToBinary(event[8]);
    node->Info.DurationSecond = ConvertBCDToBinary(event[9]);
  }
  m_store->ReportTotalChannelProgramEPGItem = m_store->EPGEventCounter;
  StepSection();
}

}  // namespace siparser
