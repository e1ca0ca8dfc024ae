// CMPEG2DataParser: what the running job wants next (the section request the input pin collects
// for), the scan state, the program-change watch, and the table parsers that turn sections into
// the channel data store's lists. The scan bodies (channel, EPG, run-time) run on the job thread.
//
// Threads: the job thread owns the request and scan state. The input pin (upstream delivery
// thread) sees the request only through a snapshot published under m_requestLock, and reports
// what it found (schedule reference section, program change) through atomics. The store's lock is
// held by the job thread for the parse of one section.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "filters/siparser/channel_data.h"
#include "filters/siparser/section_table.h"
#include "platform/win32/systime.h"

namespace siparser {

// DTVNetworkType codes the parser tells apart (its SIParsingType).
namespace parsing_type {
constexpr DWORD kATSCCable = 0;
constexpr DWORD kATSCTerrestrial = 1;
constexpr DWORD kDVBSatellite = 2;
constexpr DWORD kDVBTerrestrial = 4;
constexpr DWORD kISDBS = 9;
constexpr DWORD kISDBTOneSeg = 11;
constexpr DWORD kISDBT = 13;
constexpr DWORD kDefault = 15;
}  // namespace parsing_type

bool isISDBType(DWORD type);  // 9 to 13
bool isATSCType(DWORD type);  // 0 and 1

// What the input pin collects for: one table on one PID from a section number on.
struct CollectorRequest {
  WORD pid = 0x1FFF;
  BYTE tableId = 0xFF;
  BYTE sectionNumber = 0;
  bool eitMode = false;
  WORD epgServiceId = 0xFFFF;
  bool referenceSearch = false;
  bool referenceTimeSet = false;
  SYSTEMTIME referenceTime{};
};

// The program whose PAT entry and PMT the input pin watches for changes.
struct WatchedProgram {
  WORD serviceId = 0xFFFF;
  WORD pmtPid = 0xFFFF;
  WORD videoPid = 0xFFFF;
  WORD audioPid = 0xFFFF;
  WORD pcrPid = 0xFFFF;
};

// Calendar helpers of the event tables.
struct BroadcastDate {
  int year;
  int month;
  int day;
};
BroadcastDate ConvertMJDToDate(WORD mjd);
BYTE ConvertMJDToDayOfWeek(WORD mjd);  // 1 = Monday .. 7 = Sunday
BYTE ConvertBCDToBinary(BYTE bcd);
void SplitSecondsToHourMinuteSecond(DWORD seconds, BYTE* hour, BYTE* minute, BYTE* second);
// 1 when a is not earlier than b; 0 otherwise or when either is not a valid time.
DWORD IsSystemTimeNotEarlier(const SYSTEMTIME& a, const SYSTEMTIME& b);
// The start of the first event of an EIT section (MJD/BCD as broadcast); false for short or
// malformed sections.
bool FastParseDVBEIT_StartTime(const BYTE* section, std::size_t size, SYSTEMTIME* start);
// The time of a time and date table (0x70) or time offset table (0x73) section as the broadcast
// states it; false for another table, a section longer than `size`, a length the table cannot
// have, a time offset table whose CRC or descriptor loop does not match, or a time that is no
// time of day.
bool ParseTimeAndDateSection(const BYTE* section, std::size_t size, SYSTEMTIME* time);

// ATSC multiple string structure, one language: total bytes and the bytes themselves.
DWORD GetATSCMultipleStringLength(DWORD language, const BYTE* data, std::size_t size);
DWORD ExtractATSCMultipleString(DWORD language, const BYTE* data, std::size_t size, BYTE* out, std::size_t outSize);
inline constexpr DWORD kATSCLanguageEnglish = 0x656E67;  // "eng"

// How long the parser waits for the program map tables once the association table is in (5 s).
inline constexpr REFERENCE_TIME kPMTWait = 50'000'000;

class CMPEG2DataParser {
 public:
  // Reads the graph clock: false when there is no clock or it cannot be read.
  using GraphClock = std::function<bool(REFERENCE_TIME*)>;

  CMPEG2DataParser(CMyChannelDataInformation* store, CStreamDataQueue* queue);

  void setGraphClock(GraphClock clock) { m_clock = std::move(clock); }
  void setCancelEvent(HANDLE cancel) { m_cancel = cancel; }

  // ---- settings and triggers (interface thread, while no job runs)
  void SetSIParsingType(DWORD type, DWORD lcnFlag);
  DWORD SIParsingType() const { return m_parsingType; }
  void SetWatchedProgram(const WatchedProgram& program);
  void SetScheduleReferenceSearch(bool on);
  void SetEPGServiceID(WORD serviceId) {
    m_epgServiceId = serviceId;
    publishRequest();
  }
  void SetScheduleReferenceTime(const SYSTEMTIME& t);
  void ResetForNewScan();  // ATSC tables expected again for the ATSC types
  void SetJobStartTime(bool valid, REFERENCE_TIME t);

  // ---- what the input pin reads (delivery thread)
  CollectorRequest collectorRequest();
  WatchedProgram watchedProgram();
  bool scheduleReferenceFound() const { return m_found.load(); }
  void ReportScheduleReferenceSection(BYTE sectionNumber);
  DWORD ProgramChangedFlag() const { return m_programChanged.load(); }
  void SetProgramChanged() { m_programChanged = 1; }
  void ClearProgramChanged() { m_programChanged = 0; }
  DWORD FastParsePATForCheckProgramChange(const BYTE* section, std::size_t size, const WatchedProgram& w);
  DWORD FastParsePMTForCheckProgramChange(const BYTE* section, std::size_t size, const WatchedProgram& w);
  // A time and date or time offset section: the broadcast's clock from now on.
  void TakeTimeAndDate(const BYTE* section, std::size_t size);

  // ---- the broadcast's clock (any thread): Valid 0 until a clock table came in.
  BROADCAST_TIME_INFO BroadcastClock();

  // ---- job bodies (job thread)
  void StartChannelScan();
  void StartEPGScan();
  void StartRunTimeInformationScan();
  bool ExceptionSeen() const { return m_exception.load(); }

  // ---- PAT maps (interface thread; under the store lock)
  WORD TotalPayloadPMT();
  std::vector<WORD> PMTPIDMap();
  std::vector<WORD> ProgramNumberMap();

  // ---- single steps, for tests and fuzzing: one section through the dispatchers as ReadSection
  // hands it over, with the request set as a scan step would set it.
  void NewRequest(WORD pid, BYTE tableId, WORD extension);
  void DispatchSection(const BYTE* section, std::size_t size);
  bool StopFlag() const { return m_stop; }
  void ClearStopFlag() { m_stop = false; }
  BYTE RequiredSectionNumber() const { return m_req.sectionNumber; }
  void SetEITMode(bool on) {
    m_eitMode = on;
    publishRequest();
  }
  void SetRequiredSectionNumber(BYTE n) {
    m_req.sectionNumber = n;
    publishRequest();
  }

 private:
  struct Request {
    WORD pid = 0x1FFF;
    BYTE tableId = 0xFF;
    WORD tableExt = 0;
    BYTE version = 0xFF;
    BYTE sectionNumber = 0;
    BYTE lastSectionNumber = 0;
  };

  void publishRequest();
  bool now(REFERENCE_TIME* t);
  REFERENCE_TIME deadlineAfter(REFERENCE_TIME ticks);
  bool passed(REFERENCE_TIME deadline);
  void ReadSection();
  void ResetChannelScanState();
  void RunChannelPhase();
  void RequestPMTOf(const ChannelDataInfoNode* node);
  void RequestNIT();
  void RequestSDT();
  void ReadUntilStop();
  void ReadScheduleTable(BYTE tableId, bool referenceJump);
  void ReadATSCEvents(bool onlyFirstTable);

  // Dispatchers and tables (store lock held).
  void ParseDVBSection(const BYTE* section, std::size_t size);
  void ParseATSCSection(const BYTE* section, std::size_t size);
  bool AcceptSection(const BYTE* section, std::size_t size, std::size_t headerBytes, const BYTE** body,
                     std::size_t* bodySize);
  void StepSection();
  void ParsePAT(const BYTE* body, std::size_t size);
  void ParsePMT(const BYTE* body, std::size_t size, WORD programNumber);
  void ParseNIT(const BYTE* body, std::size_t size);
  void ParseSDT(const BYTE* body, std::size_t size);
  void ParseDVBEIT(const BYTE* body, std::size_t size);
  void ParseTVCT(const BYTE* body, std::size_t size);
  void ParseMGT(const BYTE* body, std::size_t size);
  void ParseATSCEIT(const BYTE* body, std::size_t size);
  void ParseETT(const BYTE* body, std::size_t size);
  void ExtractATSCChannelDataInfoFromServiceLocationDescriptor(const BYTE* loop, std::size_t size,
                                                               ChannelDataInfoNode* node);
  void StoreEventStart(EPG_PROGRAM_INFO& info, const SYSTEMTIME& broadcast, bool keepBroadcastTime);
  // A time as the broadcast states it, in the base the events are stored in.
  static SYSTEMTIME EventTimeBase(const SYSTEMTIME& broadcast, bool keepBroadcastTime);

  CMyChannelDataInformation* m_store;
  CStreamDataQueue* m_queue;
  GraphClock m_clock;
  HANDLE m_cancel = nullptr;

  // Settings (the interface may set them while a job reads them).
  std::atomic<DWORD> m_parsingType{parsing_type::kDefault};
  std::atomic<DWORD> m_lcnFlag{0};

  // Job-thread request and scan state.
  Request m_req;
  bool m_eitMode = false;
  WORD m_epgServiceId = 0xFFFF;
  bool m_referenceSearch = false;
  bool m_stop = false;
  std::atomic<bool> m_exception{false};
  bool m_atscExpected = false;
  bool m_patParsed = false;
  WORD m_oneSegPmtPid = 0x1FC8;
  BYTE m_segmentLastSectionNumber = 0;
  BYTE m_lastTableId = 0x50;
  BYTE m_segmentMultiplier = 0;
  REFERENCE_TIME m_pmtDeadline = 0;
  REFERENCE_TIME m_nitDeadline = 0;
  std::atomic<bool> m_jobStartValid{false};
  std::atomic<REFERENCE_TIME> m_jobStart{0};

  // PAT maps (store lock).
  std::vector<WORD> m_patPmtPids;
  std::vector<WORD> m_patProgramNumbers;

  // Published to the input pin.
  std::mutex m_requestLock;
  CollectorRequest m_published;
  WatchedProgram m_watched;
  SYSTEMTIME m_referenceTime{};
  bool m_referenceTimeSet = false;
  std::atomic<bool> m_found{false};
  std::atomic<BYTE> m_foundSection{0};
  std::atomic<DWORD> m_programChanged{0};

  std::mutex m_clockLock;
  BROADCAST_TIME_INFO m_broadcastClock{};
};

}  // namespace siparser
