// The records of the viewer's per-device data store, their initial values, and their stored form.
//
// Every file of the store is a little-endian dump of these records with 32-bit pointer slots. In
// memory the records hold real pointers, so each one is written and read only through the
// store/load pair below: a pointer slot is written as 0 and ignored on read, and the buffers it
// points to follow the record in the file. MPEG2_PROGRAM_INFO (the ".fre" program entries) has its
// own stored form in filters/siparser/records.h.
//
// Buffers hung on a record are allocated with new[] and carry one extra zero unit after their
// stored length, so a reader may treat them as terminated strings; the free helpers release them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "filters/siparser/records.h"
#include "platform/win32/systime.h"
#include "platform/win32/types.h"

namespace viewer {

// What a transport or program is received as.
inline constexpr DWORD kNetworkKindFullSegment = 0;  // terrestrial full-segment, or cable
inline constexpr DWORD kNetworkKindOneSegment = 1;
inline constexpr DWORD kNetworkKindThreeSegment = 2;
inline constexpr DWORD kNetworkKindBS = 3;
inline constexpr DWORD kNetworkKindCS = 4;
inline constexpr DWORD kNetworkKindNotISDB = 5;

inline constexpr DWORD kEnvironmentFormatVersion = 210110;

struct ENVIRONMENT_SETTING {
  DWORD InitialStartFlag;
  DWORD Reserved1;
  DWORD Mute;
  LONG Volume;  // hundredths of a decibel, 0 = full
  LONG Balance;
  DWORD Reserved5;
  float Brightness;
  float Contrast;
  float Hue;
  float Saturation;
  DWORD Reserved10;
  DWORD Reserved11;
  DWORD Reserved12;
  DWORD Reserved13;
  DWORD VoiceType;
  DWORD Reserved15;
  DWORD FormatVersion;
  DWORD VideoAccelerationMode;
  DWORD Reserved18;
  DWORD Reserved19;
};

struct PROGRAM_LIST_HEAD {
  WORD CurrentChannel;  // logical channel number, 0 = none
  WORD ChannelCount;
};

struct PROGRAM_LIST_INFO {
  DWORD Selectable;
  DWORD Reserved;
  WORD PhysicalChannel;
  WORD LogicalChannel;
  DWORD Frequency;  // Hz
  DWORD Bandwidth;  // MHz
  WORD ServiceId;
  WORD VideoPID;
  DWORD VideoStreamType;
  WORD AudioPID;
  WORD Padding;
  DWORD AudioStreamType;
  DWORD NetworkKind;
  DWORD BasebandValue;
  DWORD TransportStreamId;
};

struct TRANSPORT_LIST_ENTRY {
  DWORD Frequency;  // Hz; 0xFFFFFFFF in a deleted slot
  DWORD TransportStreamId;
};

struct SCHEDULE_LIST_INFO {
  WORD RecordId;
  WORD PhysicalChannel;
  WORD LogicalChannel;
  WORD VirtualChannel;
  DWORD NetworkKind;
  SYSTEMTIME Start;  // local time
  SYSTEMTIME End;
  SYSTEMTIME Length;  // date fields 0
  DWORD RepeatMode;   // 0 once, 1 daily, 2..8 weekly Sunday..Saturday, 9 Mon-Fri, 10 Mon-Sat, 11 Sat+Sun
  DWORD Buffer1Length;
  BYTE* pBuffer1;
  DWORD Buffer2Length;
  BYTE* pBuffer2;  // the service name as broadcast
  DWORD Buffer3Length;
  BYTE* pBuffer3;
  DWORD Buffer4Length;
  BYTE* pBuffer4;
  BYTE Reserved[8];
};

struct IEPG_LIST_INFO {
  WORD SiteId;
  WORD Reserved;
  DWORD NameLength;  // UTF-16 units
  WCHAR* pName;
  DWORD AddressLength;  // UTF-16 units
  WCHAR* pAddress;
};

struct RECORD_LIST_INFO {
  WORD LogicalChannel;
  WORD VirtualChannel;
  SYSTEMTIME Start;
  SYSTEMTIME End;
  SYSTEMTIME Length;  // date fields 0; the hour is not limited to 23
  DWORD NetworkKind;
  WORD StartYear;
  WORD StartMonth;
  WORD StartDay;
  WORD StartDayOfWeek;
  WORD StartHour;
  WORD StartMinute;
  WORD StartSecond;
  WORD Reserved[3];
  DWORD ProviderNameLength;
  BYTE* pProviderName;
  DWORD ServiceNameLength;
  BYTE* pServiceName;
  DWORD EventNameLength;
  BYTE* pEventName;
  DWORD EventTextLength;
  BYTE* pEventText;
  DWORD MediaPathLength;  // UTF-16 units, two zero units included
  WCHAR* pMediaPath;
  DWORD VideoStreamType;
  WORD VideoPID;  // 0 = none
  WORD Padding1;
  DWORD AudioStreamType;
  WORD AudioPID;  // 0 = none
  WORD Padding2;
};

// ---- stored sizes

inline constexpr std::size_t kStoredEnvironmentSize = 80;
inline constexpr std::size_t kStoredProgramListHeadSize = 4;
inline constexpr std::size_t kStoredProgramListInfoSize = 48;
inline constexpr std::size_t kStoredTransportEntrySize = 8;
inline constexpr std::size_t kStoredScheduleSize = 104;
inline constexpr std::size_t kStoredIEPGSize = 20;
inline constexpr std::size_t kStoredRecordInfoSize = 132;

template <std::size_t N>
using StoredBytes = std::array<BYTE, N>;
template <std::size_t N>
using StoredIn = std::span<const BYTE, N>;

// ---- initialisers (buffers are not freed: a record that owns buffers is freed first)

void InitialEnvironmentDefaults(ENVIRONMENT_SETTING* target);
void InitialProgramListHead(PROGRAM_LIST_HEAD* target);
void InitialProgramListInfo(PROGRAM_LIST_INFO* target);
void InitialMPEG2ProgramInfo(MPEG2_PROGRAM_INFO* target);
void InitialEPGProgramInfo(EPG_PROGRAM_INFO* target);
// Offsets 116 to 131 (stream types and PIDs) are left as they are.
void InitialRecordListInfo(RECORD_LIST_INFO* target);
void InitialScheduleListInfo(SCHEDULE_LIST_INFO* target);
void InitialIEPGListInfo(IEPG_LIST_INFO* target);

// Deep copy: the target's old name buffers are freed and replaced by copies of the source's; a
// failed allocation leaves that length 0.
void CopyMPEG2ProgramInfo(MPEG2_PROGRAM_INFO* target, const MPEG2_PROGRAM_INFO* source);

// Release a record's buffers and set their lengths to 0.
void freeProgramInfoBuffers(MPEG2_PROGRAM_INFO* target);
void freeScheduleBuffers(SCHEDULE_LIST_INFO* target);
void freeIEPGBuffers(IEPG_LIST_INFO* target);
void freeRecordInfoBuffers(RECORD_LIST_INFO* target);

// A recording's start, with its Start* fields; end and length are left as they are.
void SetRecordStart(RECORD_LIST_INFO& record, const SYSTEMTIME& start);
// The media file's path kept in the record (its stored length counts two zero units); false, with
// the length 0, when the allocation fails.
bool KeepRecordMediaPath(RECORD_LIST_INFO& record, const std::u16string& path);

// A new zero-terminated copy of `length` units (one unit more is allocated); null when the
// allocation fails.
BYTE* newByteBuffer(const BYTE* source, std::size_t length);
WCHAR* newTextBuffer(const WCHAR* source, std::size_t length);

// ---- stored form. A length whose buffer pointer is null is stored as 0, so the file never
// announces bytes that do not follow.

StoredBytes<kStoredEnvironmentSize> storeEnvironment(const ENVIRONMENT_SETTING& e);
ENVIRONMENT_SETTING loadEnvironment(StoredIn<kStoredEnvironmentSize> in);
StoredBytes<kStoredProgramListHeadSize> storeProgramListHead(const PROGRAM_LIST_HEAD& h);
PROGRAM_LIST_HEAD loadProgramListHead(StoredIn<kStoredProgramListHeadSize> in);
StoredBytes<kStoredProgramListInfoSize> storeProgramListInfo(const PROGRAM_LIST_INFO& p);
PROGRAM_LIST_INFO loadProgramListInfo(StoredIn<kStoredProgramListInfoSize> in);
StoredBytes<kStoredTransportEntrySize> storeTransportEntry(const TRANSPORT_LIST_ENTRY& t);
TRANSPORT_LIST_ENTRY loadTransportEntry(StoredIn<kStoredTransportEntrySize> in);
StoredBytes<kStoredScheduleSize> storeSchedule(const SCHEDULE_LIST_INFO& s);
// Buffer pointers come back null; lengths as stored.
SCHEDULE_LIST_INFO loadSchedule(StoredIn<kStoredScheduleSize> in);
StoredBytes<kStoredIEPGSize> storeIEPG(const IEPG_LIST_INFO& s);
IEPG_LIST_INFO loadIEPG(StoredIn<kStoredIEPGSize> in);
StoredBytes<kStoredRecordInfoSize> storeRecordInfo(const RECORD_LIST_INFO& r);
RECORD_LIST_INFO loadRecordInfo(StoredIn<kStoredRecordInfoSize> in);

// Whether a stored start or end time names a real instant, and a stored length is a span
// (date fields 0, minutes and seconds below 60).
bool isStoredTimeValid(const SYSTEMTIME& t);
bool isStoredSpanValid(const SYSTEMTIME& t);

// ---- the one bounded reader of stored files: every read checks the bytes left, and once a read
// runs past the end the cursor stays bad and yields nothing more.
class StoredCursor {
 public:
  explicit StoredCursor(std::span<const BYTE> data) : data_(data) {}

  std::size_t left() const { return ok_ ? data_.size() - pos_ : 0; }
  bool ok() const { return ok_; }
  bool atEnd() const { return left() == 0; }

  // The next `n` bytes, or an empty span (and the cursor bad) when fewer are left.
  std::span<const BYTE> take(std::size_t n);
  // The next record of N bytes, or null when fewer are left.
  template <std::size_t N>
  const BYTE* takeRecord() {
    const std::span<const BYTE> s = take(N);
    return s.size() == N ? s.data() : nullptr;
  }
  bool skip(std::size_t n) { return take(n).size() == n; }
  WORD u16();

 private:
  std::span<const BYTE> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace viewer
