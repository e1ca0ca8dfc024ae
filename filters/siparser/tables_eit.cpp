// DVB/ISDB event information tables into the EPG list, and the broadcast date and time helpers
// (MJD, BCD).
#include <algorithm>

#include "filters/siparser/descriptors.h"
#include "filters/siparser/mpeg2_data_parser.h"
#include "filters/siparser/trace.h"

namespace siparser {

BroadcastDate ConvertMJDToDate(WORD mjd) {
  // Fliegel and Van Flandern on the Julian day number MJD + 2400001.
  long l = static_cast<long>(mjd) + 2468570L;
  const long n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  const long i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const long j = 80 * l / 2447;
  const long day = l - 2447 * j / 80;
  l = j / 11;
  const long month = j + 2 - 12 * l;
  long year = 100 * (n - 49) + i + l;
  if (year <= 0) --year;
  return BroadcastDate{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

BYTE ConvertMJDToDayOfWeek(WORD mjd) { return static_cast<BYTE>(((mjd + 2) % 7) + 1); }

BYTE ConvertBCDToBinary(BYTE bcd) { return static_cast<BYTE>((bcd >> 4) * 10 + (bcd & 0x0F)); }

void SplitSecondsToHourMinuteSecond(DWORD seconds, BYTE* hour, BYTE* minute, BYTE* second) {
  *hour = static_cast<BYTE>(seconds / 3600);
  *minute = static_cast<BYTE>((seconds % 3600) / 60);
  *second = static_cast<BYTE>(seconds % 60);
}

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

}  // namespace

bool FastParseDVBEIT_StartTime(const BYTE* section, std::size_t size, SYSTEMTIME* start) {
  if (section == nullptr || size < 21) return false;
  *start = broadcastTime(section + 16);
  return true;
}

void CMPEG2DataParser::StoreEventStart(EPG_PROGRAM_INFO& info, const SYSTEMTIME& broadcast, bool keepBroadcastTime) {
  SYSTEMTIME t = broadcast;
  if (!keepBroadcastTime) {
    // The broadcast states UTC: shown in the computer's local time.
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    SYSTEMTIME local{};
    if (SystemTimeToTzSpecificLocalTime(&zone, &broadcast, &local)) t = local;
  }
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
  m_segmentLastSectionNumber = body[4];
  m_lastTableId = body[5];
  const bool keepBroadcastTime = isISDBType(m_parsingType);
  std::size_t pos = 6;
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
    if (m_store->EPGEventCounter == 0xFFFF) break;
    EPGInfoNode* node = m_store->CreateNewProgramEPGInfoList();
    if (node == nullptr) break;
    ExtractEventNameAndTextFromShortEventDescriptor(shortEvent, node);
    node->Index = ++m_store->EPGEventCounter;
    node->Info.ServiceID = m_epgServiceId;
    StoreEventStart(node->Info, broadcastTime(event + 2), keepBroadcastTime);
    node->Info.DurationHour = ConvertBCDToBinary(event[7]);
    node->Info.DurationMinute = ConvertBCDToBinary(event[8]);
    node->Info.DurationSecond = ConvertBCDToBinary(event[9]);
  }
  m_store->ReportTotalChannelProgramEPGItem = m_store->EPGEventCounter;
  StepSection();
}

}  // namespace siparser
