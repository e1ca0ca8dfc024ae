// ATSC PSIP tables: the terrestrial virtual channel table into the program list, the master
// guide table into the table directory, event and extended text tables into the EPG list, and the
// multiple string structure their texts come in. Every count and length is checked against the
// body it claims to describe.
#include <algorithm>
#include <ctime>
#include <memory>
#include <new>

#include "filters/siparser/descriptors.h"
#include "filters/siparser/mpeg2_data_parser.h"
#include "filters/siparser/trace.h"

namespace siparser {
namespace {

// Decodes ATSC table bodies into m_store: channels become program nodes, the master guide table
// gives the PIDs, events become EPG nodes, and a text is attached to the node of its event.
// ParseATSCEIT writes an event's id, text flag and EPG node index at one shared position, and
// ParseETT goes back through that position to find the node. Texts are walked twice, once to
// measure and once to copy. A body read to its end leads to StepSection, while failed allocations
// return before it.
constexpr std::int64_t kGpsEpochUnix = 315'964'800;  // 1980-01-06 00:00:00 UTC
constexpr std::size_t kShortNameBytes = 14;          // 7 UTF-16 units
// The channel's descriptor length sits in the last two of these bytes, 30 and 31, so the
// descriptors start right behind them.
constexpr std::size_t kChannelFixedBytes = 32;
// As with channels, the last two fixed bytes, 9 and 10, hold the length of the entry's
// descriptors.
constexpr std::size_t kMGTEntryFixedBytes = 11;

// Reads four bytes, highest first. The casts come before the shifts because a byte promotes to
// signed int, where a value of 0x80 or more shifted by 24 would reach the sign bit.
DWORD u32(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}

// Walks the strings of a multiple string structure; `segment(bytes, n)` gets the bytes of every
// segment of a string in `language`. False when a string has no segments (the walk ends there).
template <typename Segment>
bool walkMultipleString(DWORD language, const BYTE* data, std::size_t size, Segment segment) {
  // No data counts as an empty text, not as a failure.
  if (data == nullptr || size < 1) return true;
  const int strings = data[0];
  std::size_t pos = 1;
  for (int s = 0; s < strings; ++s) {
    // A cut-off header ends the walk with true, so segments already handed over still count.
    if (pos + 4 > size) return true;
    // The three language letters become one number, first letter highest: "eng" (65 6E 67) gives
    // 0x656E67.
    const DWORD code = (static_cast<DWORD>(data[pos]) << 16) | (static_cast<DWORD>(data[pos + 1]) << 8) | data[pos + 2];
    const int segments = data[pos + 3];
    pos += 4;
    if (segments == 0) return false;
    for (int g = 0; g < segments; ++g) {
      if (pos + 3 > size) return true;
      // Only the third byte of the segment header, the byte count, is used; the first two are
      // stepped over.
      const std::size_t bytes = data[pos + 2];
      pos += 3;
      if (pos + bytes > size) return true;
      // Strings in other languages are walked too, because the next string can only be found by
      // adding up their segment lengths.
      if (code == language) segment(data + pos, bytes);
      pos += bytes;
    }
  }
  return true;
}

// Bytes of a multiple string in one language, in a buffer of their own; false when memory runs out.
bool extractString(DWORD language, const BYTE* data, std::size_t size, std::unique_ptr<BYTE[]>* out, DWORD* length) {
  *length = GetATSCMultipleStringLength(language, data, size);
  // No text in this language is a success with `out` left as it was, so false can only mean a
  // failed allocation.
  if (*length == 0) return true;
  // The nothrow form gives null where plain new would throw, which lets the parsers trace the
  // failure and return.
  out->reset(new (std::nothrow) BYTE[*length]);
  if (!*out) return false;
  *length = ExtractATSCMultipleString(language, data, size, out->get(), *length);
  return true;
}

}  // namespace

// Adds up the matching segments: two of 5 and 7 bytes give 12. A string without segments makes the
// whole result 0, even if matching segments came before it.
DWORD GetATSCMultipleStringLength(DWORD language, const BYTE* data, std::size_t size) {
  DWORD total = 0;
  if (!walkMultipleString(language, data, size, [&total](const BYTE*, std::size_t n) { total += static_cast<DWORD>(n); }))
    return 0;
  return total;
}

DWORD ExtractATSCMultipleString(DWORD language, const BYTE* data, std::size_t size, BYTE* out, std::size_t outSize) {
  std::size_t written = 0;
  // The walk's result is not needed here: what was copied before it ended is counted in `written`.
  walkMultipleString(language, data, size, [&](const BYTE* bytes, std::size_t n) {
    // `written` can't pass outSize, so the subtraction doesn't wrap; a full buffer makes every
    // further copy zero bytes long.
    const std::size_t take = std::min(n, outSize - written);
    std::copy(bytes, bytes + take, out + written);
    written += take;
  });
  return static_cast<DWORD>(written);
}

void CMPEG2DataParser::ExtractATSCChannelDataInfoFromServiceLocationDescriptor(const BYTE* loop, std::size_t size,
                                                                              ChannelDataInfoNode* node) {
  MPEG2_PROGRAM_INFO& info = node->Info;
  // Numbering goes on from the tracks the node already has, so a second such descriptor adds to
  // them.
  int audio = info.AudioCount;
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    const BYTE tag = loop[pos];
    const std::size_t length = loop[pos + 1];
    if (pos + 2 + length > size) break;
    const BYTE* d = loop + pos + 2;
    // Moved on before the tag test, so that `continue` lands on the next descriptor.
    pos += 2 + length;
    if (tag != descriptor_tag::kServiceLocation || length < 3) continue;
    info.PCRPID = static_cast<WORD>(((d[0] & 0x1F) << 8) | d[1]);
    const int elements = d[2];
    for (int e = 0; e < elements; ++e) {
      // Elements take 6 bytes after the 3 fixed ones, so element 1 starts at offset 9. Type and
      // PID fill the first three bytes.
      const std::size_t at = 3 + 6 * static_cast<std::size_t>(e);
      if (at + 6 > length) break;
      const BYTE streamType = d[at];
      const WORD pid = static_cast<WORD>(((d[at + 1] & 0x1F) << 8) | d[at + 2]);
      if (streamType == 0x02) {
        info.VideoPID = pid;
        info.VideoStreamType = STREAM_TYPE_MPEG2_VIDEO;
      } else if ((streamType == 0x81 || streamType == 0x8A) && audio < kMaxAudio) {
        info.AudioPID[audio] = pid;
        info.AudioStreamType[audio] = streamType == 0x81 ? STREAM_TYPE_AC3_AUDIO : STREAM_TYPE_DTS_AUDIO;
        ++audio;
      }
    }
  }
  info.AudioCount = static_cast<WORD>(audio);
}

void CMPEG2DataParser::ParseTVCT(const BYTE* body, std::size_t size) {
  if (size < 1) return;
  const int channels = body[0];
  std::size_t pos = 1;
  for (int c = 0; c < channels; ++c) {
    if (pos + kChannelFixedBytes > size) break;
    const BYTE* ch = body + pos;
    const std::size_t descriptorsLength = ((ch[30] & 0x03) << 8) | ch[31];
    // The loop check guarantees the fixed bytes, so the subtraction can't wrap. The cap keeps
    // descriptor reading inside the body.
    const std::size_t available = std::min(descriptorsLength, size - pos - kChannelFixedBytes);
    // Advances by the stated length, not the capped one; a length that overruns the body ends the
    // loop at its next check.
    pos += kChannelFixedBytes + descriptorsLength;
    ChannelDataInfoNode* node = m_store->CreateNewChannelDataInfoList();
    if (node == nullptr) {
      m_stop = true;
      return;
    }
    MPEG2_PROGRAM_INFO& info = node->Info;
    // Both flags are simply set for ATSC channels; nothing in the table is read for them.
    info.EITPresentFollowingFlag = 1;
    info.EITScheduleFlag = 1;
    assignBytes(info.pServiceName, info.ServiceNameLength, ch, kShortNameBytes);
    // The ten bits of the major channel number straddle two bytes: F0 1C gives (0 << 6) | (0x1C >>
    // 2) = 7.
    info.VirtualChannelNumber = static_cast<WORD>(((ch[14] & 0x0F) << 6) | (ch[15] >> 2));
    node->TransportStreamID = u16(ch + 22);
    const WORD sourceId = u16(ch + 28);
    node->ServiceID = sourceId;
    info.ProgramNumber = sourceId;
    ExtractATSCChannelDataInfoFromServiceLocationDescriptor(ch + kChannelFixedBytes, available, node);
    node->Index = ++m_store->ProgramCounter;
  }
  StepSection();
}

void CMPEG2DataParser::ParseMGT(const BYTE* body, std::size_t size) {
  if (size >= 2) {
    const int tables = u16(body);
    std::size_t pos = 2;
    for (int t = 0; t < tables; ++t) {
      if (pos + kMGTEntryFixedBytes > size) break;
      const BYTE* e = body + pos;
      const WORD tableType = u16(e);
      const WORD pid = static_cast<WORD>(((e[2] & 0x1F) << 8) | e[3]);
      pos += kMGTEntryFixedBytes + (((e[9] & 0x0F) << 8) | e[10]);
      // The low seven bits pick the slot, so type 0x0103 sets the EIT PID of slot 3 and type
      // 0x0203 the ETT PID of the same slot.
      if (tableType >= 0x0100 && tableType <= 0x017F) {
        m_store->ATSCTableDirectory[tableType - 0x0100].EITPID = pid;
        if (m_store->ATSCEITTableCount < CMyChannelDataInformation::kATSCTables) ++m_store->ATSCEITTableCount;
      } else if (tableType >= 0x0200 && tableType <= 0x027F) {
        m_store->ATSCTableDirectory[tableType - 0x0200].ETTPID = pid;
      }
    }
  }
  StepSection();
}

void CMPEG2DataParser::ParseATSCEIT(const BYTE* body, std::size_t size) {
  // The event lists describe one section at a time, so they are cleared before it is read.
  m_store->ATSCEventCount = 0;
  m_store->ATSCEventID = {};
  m_store->ATSCExtendedTextFlag = {};
  if (size >= 1) {
    const int events = body[0];
    std::size_t pos = 1;
    for (int e = 0; e < events; ++e) {
      if (pos + 10 > size) break;
      const BYTE* ev = body + pos;
      const std::size_t titleLength = ev[9];
      // The title must be followed by its two descriptor length bytes, which are read next.
      if (pos + 10 + titleLength + 2 > size) break;
      const BYTE* title = ev + 10;
      const std::size_t descriptorsLength = ((title[titleLength] & 0x0F) << 8) | title[titleLength + 1];
      pos += 10 + titleLength + 2 + descriptorsLength;

      const WORD position = m_store->ATSCEventCount;
      if (position >= CMyChannelDataInformation::kATSCEvents) break;
      m_store->ATSCEventID[position] = static_cast<WORD>(((ev[0] & 0x3F) << 8) | ev[1]);
      // The two location bits are reduced to a yes or no: any nonzero value means the event has an
      // extended text.
      m_store->ATSCExtendedTextFlag[position] = ((ev[6] >> 4) & 0x03) != 0 ? 1 : 0;
      ++m_store->ATSCEventCount;

      std::unique_ptr<BYTE[]> name;
      DWORD nameLength = 0;
      // An event without a title is traced but still gets its node, with an empty name.
      if (titleLength == 0) {
        SIParserTrace("CMPEG2DataParser::ParseATSCEIT", "Title Message Length Is ZERO !");
      } else if (!extractString(kATSCLanguageEnglish, title, titleLength, &name, &nameLength)) {
        SIParserTrace("MPEG2DataParse::ParseATSCEIT", "*************** Can not Allocate Memory to pString *************");
        return;
      }
      // Node indexes are stored as WORD, so a further event would wrap to 0.
      if (m_store->EPGEventCounter == 0xFFFF) return;
      EPGInfoNode* node = m_store->CreateNewProgramEPGInfoList();
      if (node == nullptr) {
        SIParserTrace("MPEG2DataParse::ParseATSCEIT", "*************** pEPGInfoList == NULL *************");
        return;
      }
      node->Index = ++m_store->EPGEventCounter;
      m_store->AssociatedEPGProgramInfoEPGItem[position] = static_cast<WORD>(node->Index);
      // GPS seconds to UTC (the GPS-UTC leap-second offset is not applied), then local time.
      const std::time_t unixTime = static_cast<std::time_t>(kGpsEpochUnix + static_cast<std::int64_t>(u32(ev + 2)));
      // If gmtime_r fails, the start fields are left alone and the event is still kept.
      std::tm utc{};
      if (gmtime_r(&unixTime, &utc) != nullptr) {
        SYSTEMTIME t{};
        // tm counts years from 1900 and months from 0, SYSTEMTIME from year 0 and month 1.
        t.wYear = static_cast<WORD>(utc.tm_year + 1900);
        t.wMonth = static_cast<WORD>(utc.tm_mon + 1);
        t.wDay = static_cast<WORD>(utc.tm_mday);
        t.wDayOfWeek = static_cast<WORD>(utc.tm_wday);
        t.wHour = static_cast<WORD>(utc.tm_hour);
        t.wMinute = static_cast<WORD>(utc.tm_min);
        t.wSecond = static_cast<WORD>(utc.tm_sec);
        StoreEventStart(node->Info, t, false);
      }
      // A 20-bit number of seconds: 00 0E 10 is 3600, stored as 1:00:00.
      const DWORD lengthSeconds = (static_cast<DWORD>(ev[6] & 0x0F) << 16) | (static_cast<DWORD>(ev[7]) << 8) | ev[8];
      SplitSecondsToHourMinuteSecond(lengthSeconds, &node->Info.DurationHour, &node->Info.DurationMinute,
                                     &node->Info.DurationSecond);
      node->Info.ServiceID = m_epgServiceId;
      assignBytes(node->Info.pEventName, node->Info.EventNameLength, name.get(), nameLength);
    }
  }
  m_store->ReportTotalChannelProgramEPGItem = m_store->EPGEventCounter;
  StepSection();
}

void CMPEG2DataParser::ParseETT(const BYTE* body, std::size_t size) {
  if (size >= 4) {
    // The 14-bit event id sits above two low bits: 01 0A gives (1 << 6) | 2 = 66, the value
    // ParseATSCEIT reads from 00 42.
    const WORD eventId = static_cast<WORD>(((body[2] << 6) | (body[3] >> 2)) & 0x3FFF);
    // A text for another event changes nothing, but the section still counts as handled.
    if (eventId == m_store->AwaitedATSCEventID) {
      const WORD position = m_store->CurrentAssociatedEPGParsingEPGItem;
      // The position is checked before it indexes the array.
      EPGInfoNode* node = position < CMyChannelDataInformation::kATSCEvents
                              ? m_store->FindEPGDataInfoByIndex(m_store->AssociatedEPGProgramInfoEPGItem[position])
                              : nullptr;
      if (node == nullptr) {
        SIParserTrace("MPEG2DataParse::ParseETT", "*************** pEPGInfoList == NULL *************");
        return;
      }
      std::unique_ptr<BYTE[]> text;
      DWORD textLength = 0;
      if (!extractString(kATSCLanguageEnglish, body + 4, size - 4, &text, &textLength)) {
        SIParserTrace("MPEG2DataParse::ParseETT", "*************** Can not Allocate Memory to pString *************");
        return;
      }
      assignBytes(node->Info.pEventText, node->Info.EventTextLength, text.get(), textLength);
    }
  }
  StepSection();
}

}  // namespace siparser
