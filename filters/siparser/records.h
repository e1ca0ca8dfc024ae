// The two records the PSI/SI parser hands out, shared by the parser, the media graph library and
// the viewer: MPEG2_PROGRAM_INFO (one program) and EPG_PROGRAM_INFO (one event), their defaults,
// the rule by which the parser copies a record into a caller's record and buffers, and the parser
// status values the viewer polls.
//
// MPEG2_PROGRAM_INFO is also a file format: the viewer writes it raw into its ".fre" files as an
// 828-byte little-endian record with 32-bit pointer slots. In memory it holds real pointers, so the
// stored form is written and read only through storeProgramInfo / loadProgramInfo below.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "platform/win32/systime.h"
#include "platform/win32/types.h"

// Stream-type codes of the program record (shared with the demultiplexer's channel descriptor).
inline constexpr DWORD STREAM_TYPE_MPEG1_VIDEO = 0;
inline constexpr DWORD STREAM_TYPE_MPEG2_VIDEO = 1;
inline constexpr DWORD STREAM_TYPE_H264_VIDEO = 3;
inline constexpr DWORD STREAM_TYPE_AC3_AUDIO = 5;
inline constexpr DWORD STREAM_TYPE_MPEG1_AUDIO = 6;
inline constexpr DWORD STREAM_TYPE_MPEG2_AUDIO = 7;
inline constexpr DWORD STREAM_TYPE_AAC_ADTS_AUDIO = 8;
inline constexpr DWORD STREAM_TYPE_AAC_LATM_AUDIO = 9;
inline constexpr DWORD STREAM_TYPE_DTS_AUDIO = 19;
inline constexpr DWORD STREAM_TYPE_NONE = 21;

// DSM-CC carousel types of DSMCCType (stream types 0x0A to 0x0D), 4 = none.
inline constexpr DWORD DSMCC_TYPE_A = 0;
inline constexpr DWORD DSMCC_TYPE_B = 1;
inline constexpr DWORD DSMCC_TYPE_C = 2;
inline constexpr DWORD DSMCC_TYPE_D = 3;
inline constexpr DWORD DSMCC_TYPE_NONE = 4;

inline constexpr WORD kNoPID = 0xFFFF;
inline constexpr int kMaxAudio = 8;
inline constexpr int kMaxCaption = 8;
inline constexpr int kMaxPrivateData = 32;
inline constexpr int kMaxDSMCC = 32;
inline constexpr int kMaxSubtitleLanguages = 8;

// Parser status values (GetParserStatus).
inline constexpr DWORD STOP_PARSER_SCAN = 0;
inline constexpr DWORD PARSER_SCAN_RUNNING = 1;
inline constexpr DWORD PARSER_SCAN_TIME_OUT = 2;
inline constexpr DWORD PARSER_SCAN_DONE = 3;

// One DVB subtitling stream: the languages of its subtitling descriptor.
struct DVB_SUBTITLE_INFO {
  BYTE LanguageCount;
  DWORD LanguageCode[kMaxSubtitleLanguages];  // ISO 639: first character in bits 23-16
  WORD CompositionPageID[kMaxSubtitleLanguages];
};
static_assert(sizeof(DVB_SUBTITLE_INFO) == 52);

struct MPEG2_PROGRAM_INFO {
  WORD VirtualChannelNumber;
  WORD TransportStreamNameLength;
  BYTE* pTransportStreamName;  // raw broadcast bytes, no terminator
  WORD PMTPID;
  WORD PCRPID;
  WORD ProgramNumber;  // ATSC: the virtual channel's source id
  WORD VideoPID;
  DWORD VideoStreamType;
  WORD AudioPID[kMaxAudio];
  DWORD AudioStreamType[kMaxAudio];
  WORD AudioCount;
  WORD SelectedAudioIndex;
  WORD ReservedPID1;  // 0xFFFF in records built by the parser
  WORD ReservedPID2;  // GetProgramInfo delivers 0x1FFF here
  WORD SuperimposePID;
  WORD CaptionPID[kMaxCaption];
  DVB_SUBTITLE_INFO SubtitleInfo[kMaxCaption];
  WORD CaptionCount;
  WORD SelectedCaptionIndex;
  WORD PrivateDataPID[kMaxPrivateData];
  WORD PrivateDataCount;
  WORD DSMCCPID[kMaxDSMCC];
  DWORD DSMCCType[kMaxDSMCC];
  WORD DSMCCCount;
  DWORD Reserved;  // 12 at creation, only copied afterwards
  WORD ServiceProviderNameLength;
  BYTE* pServiceProviderName;
  WORD ServiceNameLength;
  BYTE* pServiceName;  // ATSC: the 14-byte UTF-16BE short name
  DWORD EITPresentFollowingFlag;
  DWORD EITScheduleFlag;
  DWORD SuperimposePresent;
  DWORD CaptionPresent;
  DWORD FreeCAMode;
  DWORD PrivateDataPresent;
  DWORD DSMCCPresent;
};

// One event. Start date and time are the broadcast's own for the ISDB parsing types (day of week
// 1 = Monday .. 7 = Sunday) and local time for the others (0 = Sunday .. 6 = Saturday).
struct EPG_PROGRAM_INFO {
  WORD StartYear;
  BYTE StartMonth;
  BYTE StartDay;
  BYTE StartDayOfWeek;
  BYTE StartHour;
  BYTE StartMinute;
  BYTE StartSecond;
  BYTE DurationHour;
  BYTE DurationMinute;
  BYTE DurationSecond;
  DWORD Reserved;  // 12 at creation
  WORD ServiceID;  // ATSC: source id
  WORD EventNameLength;
  BYTE* pEventName;  // raw broadcast bytes
  WORD EventTextLength;
  BYTE* pEventText;
};

// The broadcast's clock as the last time and date table or time offset table gave it: the time in
// the events' own base (the broadcast's for the ISDB parsing types, else the computer's local time
// converted from UTC) and the computer's UTC time when the table came in. Valid 0 until one came.
struct BROADCAST_TIME_INFO {
  DWORD Valid;
  SYSTEMTIME BroadcastTime;
  FILETIME ReceivedAt;
};

// A fresh record: every PID 0xFFFF, stream types "none", DSM-CC types "none", reserved word 12.
MPEG2_PROGRAM_INFO defaultProgramInfo();
// 2006-02-06 (a Monday) 06:00:00, no duration, service 0xFFFF, no name or text.
EPG_PROGRAM_INFO defaultEPGProgramInfo();

// ---- the stored form of MPEG2_PROGRAM_INFO

inline constexpr std::size_t kStoredProgramInfoSize = 828;
using StoredProgramInfo = std::array<BYTE, kStoredProgramInfoSize>;

// Writes the record in its stored layout; the three pointer slots are written as 0.
void storeProgramInfo(const MPEG2_PROGRAM_INFO& info, std::span<BYTE, kStoredProgramInfoSize> out);
StoredProgramInfo storeProgramInfo(const MPEG2_PROGRAM_INFO& info);
// Reads a stored record. The pointer slots are ignored and come back null; the name lengths are
// kept as stored (the caller reads the names that follow and checks them). Counts above their
// arrays' sizes are clamped so no reader indexes past an array.
MPEG2_PROGRAM_INFO loadProgramInfo(std::span<const BYTE, kStoredProgramInfoSize> in);

// ---- copy-out to a caller

// The caller sets each length to what the parser reported and points the buffer at that many
// bytes (or null). Every other field is copied from `stored`; each name is copied into the
// caller's buffer, at most the smaller of the two lengths, and the caller's length becomes the
// number of bytes copied. A null caller buffer gets length 0. Caller buffers are never replaced.
void copyProgramInfoOut(const MPEG2_PROGRAM_INFO& stored, MPEG2_PROGRAM_INFO* caller);
void copyEPGProgramInfoOut(const EPG_PROGRAM_INFO& stored, EPG_PROGRAM_INFO* caller);
