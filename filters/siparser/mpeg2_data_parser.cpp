// Request handling, section reading and the scan bodies of the parser (the table parsers live in
// tables_psi.cpp, tables_dvb.cpp and tables_atsc.cpp).
#include "filters/siparser/mpeg2_data_parser.h"

#include <algorithm>
#include <array>

#include "filters/siparser/descriptors.h"
#include "filters/siparser/trace.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace siparser {
namespace {

// REFERENCE_TIME counts 100-nanosecond units, so 10'000'000 make one second and every limit below
// is a multiple of it. They are compared with graph clock readings, never with wall time.
constexpr REFERENCE_TIME kSecond = 10'000'000;
constexpr REFERENCE_TIME kATSCFallback = 6 * kSecond;
constexpr REFERENCE_TIME kOneSegScan = 8 * kSecond;
constexpr REFERENCE_TIME kNITWait = 8 * kSecond;
constexpr REFERENCE_TIME kScheduleSectionWait = 150 * kSecond;

constexpr WORD kATSCBasePid = 0x1FFB;
constexpr WORD kOneSegPmtFirst = 0x1FC8;

}  // namespace

bool isISDBType(DWORD type) { return type >= 9 && type <= 13; }
bool isATSCType(DWORD type) { return type == parsing_type::kATSCCable || type == parsing_type::kATSCTerrestrial; }

CMPEG2DataParser::CMPEG2DataParser(CMyChannelDataInformation* store, CStreamDataQueue* queue)
    : m_store(store), m_queue(queue) {}

// ---- settings

void CMPEG2DataParser::SetSIParsingType(DWORD type, DWORD lcnFlag) {
  // Only the type is stored here. Whether ATSC tables are expected is derived from it in
  // ResetForNewScan, so the type has to be set before that call to count for the next scan.
  m_parsingType = type;
  m_lcnFlag = lcnFlag;
}

void CMPEG2DataParser::SetWatchedProgram(const WatchedProgram& program) {
  std::lock_guard<std::mutex> lock(m_requestLock);
  m_watched = program;
}

// The input pin does not see the new value until the next publishRequest copies it into the
// snapshot.
void CMPEG2DataParser::SetScheduleReferenceSearch(bool on) { m_referenceSearch = on; }

// Writes the time both to the member and straight into the snapshot, so the input pin sees it at
// once. The member is needed too, because each later publishRequest overwrites the snapshot from
// it.
void CMPEG2DataParser::SetScheduleReferenceTime(const SYSTEMTIME& t) {
  std::lock_guard<std::mutex> lock(m_requestLock);
  m_referenceTime = t;
  m_referenceTimeSet = true;
  m_published.referenceTime = t;
  m_published.referenceTimeSet = true;
}

void CMPEG2DataParser::ResetForNewScan() {
  // This is the only place that turns ATSC expectation back on. RunChannelPhase clears it when it
  // falls back to the PAT, and ResetChannelScanState leaves it alone, so a later job without this
  // call would stay on the DVB path.
  m_atscExpected = isATSCType(m_parsingType);
  m_stop = false;
  m_exception = false;
  m_req = Request{};
  m_eitMode = false;
  publishRequest();
}

void CMPEG2DataParser::SetJobStartTime(bool valid, REFERENCE_TIME t) {
  // The time is stored before the flag, so a job thread that sees the flag turn true also reads
  // the matching start time.
  m_jobStart = t;
  m_jobStartValid = valid;
}

// ---- what the input pin reads

CollectorRequest CMPEG2DataParser::collectorRequest() {
  std::lock_guard<std::mutex> lock(m_requestLock);
  return m_published;
}

WatchedProgram CMPEG2DataParser::watchedProgram() {
  std::lock_guard<std::mutex> lock(m_requestLock);
  return m_watched;
}

void CMPEG2DataParser::ReportScheduleReferenceSection(BYTE sectionNumber) {
  // The section number goes in before the flag: ReadScheduleTable tests m_found first and then
  // trusts m_foundSection.
  m_foundSection = sectionNumber;
  m_found = true;
}

// Copies the job thread's request into the snapshot under the lock, so the input pin gets a PID,
// table and section number that belong together. A change to m_req or m_eitMode stays invisible to
// the pin until this runs.
void CMPEG2DataParser::publishRequest() {
  std::lock_guard<std::mutex> lock(m_requestLock);
  m_published.pid = m_req.pid;
  m_published.tableId = m_req.tableId;
  m_published.sectionNumber = m_req.sectionNumber;
  m_published.eitMode = m_eitMode;
  m_published.epgServiceId = m_epgServiceId;
  m_published.referenceSearch = m_referenceSearch;
  m_published.referenceTimeSet = m_referenceTimeSet;
  m_published.referenceTime = m_referenceTime;
}

// ---- PAT maps

WORD CMPEG2DataParser::TotalPayloadPMT() {
  std::lock_guard<std::recursive_mutex> lock(m_store->lock());
  return static_cast<WORD>(m_patPmtPids.size());
}

// Returns a copy taken under the store lock, so the caller can walk it while a scan clears or
// refills the map.
std::vector<WORD> CMPEG2DataParser::PMTPIDMap() {
  std::lock_guard<std::recursive_mutex> lock(m_store->lock());
  return m_patPmtPids;
}

std::vector<WORD> CMPEG2DataParser::ProgramNumberMap() {
  std::lock_guard<std::recursive_mutex> lock(m_store->lock());
  return m_patProgramNumbers;
}

// ---- clock

bool CMPEG2DataParser::now(REFERENCE_TIME* t) { return m_clock && m_clock(t); }

// 0 stands for no deadline. A clock that cannot be read also gives 0, and passed() then never
// reports true, so a missing clock switches the timeout off instead of firing it at once.
REFERENCE_TIME CMPEG2DataParser::deadlineAfter(REFERENCE_TIME ticks) {
  REFERENCE_TIME t = 0;
  return now(&t) ? t + ticks : 0;
}

bool CMPEG2DataParser::passed(REFERENCE_TIME deadline) {
  REFERENCE_TIME t = 0;
  return deadline != 0 && now(&t) && t >= deadline;
}

// ---- requests and reading

void CMPEG2DataParser::NewRequest(WORD pid, BYTE tableId, WORD extension) {
  m_req = Request{};
  m_req.pid = pid;
  m_req.tableId = tableId;
  m_req.tableExt = extension;
  publishRequest();
}

// A node whose PATProgramNumber is 0xFFFF asks with extension 0, and ParseDVBSection then takes
// whichever program's map arrives first.
void CMPEG2DataParser::RequestPMTOf(const ChannelDataInfoNode* node) {
  // The PAT's program number names the PMT, so a PMT PID shared by several programs still gives
  // each node its own program's map.
  NewRequest(node->PMTPID, 0x02, node->PATProgramNumber != 0xFFFF ? node->PATProgramNumber : 0);
}

void CMPEG2DataParser::RequestNIT() {
  NewRequest(0x0010, 0x40, m_store->TransportStreamID);
  // ISDB types get no deadline. For the others it is set here but acted on only in
  // RunChannelPhase, and only for types 4, 6 and 7.
  m_nitDeadline = isISDBType(m_parsingType) ? 0 : deadlineAfter(kNITWait);
}

void CMPEG2DataParser::RequestSDT() { NewRequest(0x0011, 0x42, m_store->TransportStreamID); }

void CMPEG2DataParser::DispatchSection(const BYTE* section, std::size_t size) {
  // Held for the whole section, so other threads that take this lock never see a half-parsed table
  // in the store or the PAT maps.
  std::lock_guard<std::recursive_mutex> lock(m_store->lock());
  // Once the ATSC fallback has cleared m_atscExpected, an ATSC type is parsed like DVB, with the
  // 8-byte section header instead of the 9-byte one.
  if (isATSCType(m_parsingType) && m_atscExpected)
    ParseATSCSection(section, size);
  else
    ParseDVBSection(section, size);
}

// One step of every scan: publish the request, take a matching section from the queue and parse
// it, or pause if there is none. The parsers advance m_req or set m_stop, so callers just loop.
// Publishing first matters because parsers and scan loops change m_req directly between steps.
void CMPEG2DataParser::ReadSection() {
  publishRequest();
  SectionQuery query;
  query.pid = m_req.pid;
  query.tableId = m_req.tableId;
  query.eitMode = m_eitMode;
  query.extension = m_epgServiceId;
  query.sectionNumber = m_req.sectionNumber;
  DataQueueElement e = m_queue->GetDataFromQueue(query);
  if (e.InUse && e.DataBufferSize != 0 && e.pDataBuffer) {
    DispatchSection(e.pDataBuffer.get(), e.DataBufferSize);
    Sleep(0);
  } else if (m_cancel != nullptr) {
    // The quarter-second pause ends early on a cancellation, which a stop or a new trigger waits
    // for (on the user interface thread when a channel changes).
    WaitForSingleObject(m_cancel, 250);
  } else {
    Sleep(250);
  }
  // Checked after every step, also when sections keep coming and no pause is made. The event must
  // still be signalled after the pause above, so it has to be a manual-reset one; otherwise that
  // wait would consume the cancellation. m_exception is what tells a cancelled scan from a
  // finished one.
  if (m_cancel != nullptr && WaitForSingleObject(m_cancel, 0) == WAIT_OBJECT_0) {
    SIParserTrace("CMPEG2DataParser::ReadSection", "Receive an Exception Event !");
    m_stop = true;
    m_exception = true;
  }
}

void CMPEG2DataParser::ReadUntilStop() {
  while (!m_stop) ReadSection();
}

// ---- scans

void CMPEG2DataParser::ResetChannelScanState() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_store->lock());
    m_patPmtPids.clear();
    m_patProgramNumbers.clear();
  }
  m_exception = false;
  m_patParsed = false;
  m_eitMode = false;
  m_stop = false;
  m_found = false;
  m_foundSection = 0;
  m_pmtDeadline = 0;
  m_nitDeadline = 0;
}

// Common first phase of all three jobs. It starts at the virtual channel table for ATSC, at a
// fixed PMT PID for one-seg and at the PAT otherwise; the table parsers then request what comes
// next, while this loop only handles timeouts. It ends when a parser sets m_stop, on cancellation,
// or for one-seg when its time is up.
void CMPEG2DataParser::RunChannelPhase() {
  const DWORD type = m_parsingType;
  if (isATSCType(type) && m_atscExpected) {
    NewRequest(kATSCBasePid, type == parsing_type::kATSCCable ? 0xC9 : 0xC8, 0);
  } else if (type == parsing_type::kISDBTOneSeg) {
    m_oneSegPmtPid = kOneSegPmtFirst;
    NewRequest(m_oneSegPmtPid, 0x02, 0);
  } else {
    NewRequest(0x0000, 0x00, 0);
  }
  for (;;) {
    REFERENCE_TIME t = 0;
    // Both time limits below need a readable clock and a valid job start; without them only a
    // parser or a cancellation moves the phase on.
    const bool clockRead = now(&t) && m_jobStartValid;
    // After six seconds without a finished ATSC scan, the job starts over from the PAT. Clearing
    // m_atscExpected also makes DispatchSection use the DVB parsers and keeps this branch from
    // running twice.
    if (isATSCType(type) && m_atscExpected && clockRead && t - m_jobStart > kATSCFallback) {
      m_atscExpected = false;
      NewRequest(0x0000, 0x00, 0);
    }
    if (type == parsing_type::kISDBTOneSeg && clockRead && t - m_jobStart > kOneSegScan) break;
    ReadSection();
    if (m_stop) {
      // In one-seg scanning a stop means one PMT is complete, not the whole phase, so the next PID
      // is requested: 0x1FC8, then 0x1FC9 and so on. Only a cancellation or the eight-second limit
      // leaves the loop.
      if (type == parsing_type::kISDBTOneSeg && !m_exception) {
        m_stop = false;
        ++m_oneSegPmtPid;
        NewRequest(m_oneSegPmtPid, 0x02, 0);
        continue;
      }
      break;
    }
    if (type == parsing_type::kISDBTOneSeg) continue;
    // A program whose PMT does not come in time is skipped, so one silent program cannot hold up
    // the rest. Each following program gets a full new wait, and after the last one the scan goes
    // on to the NIT.
    if (m_req.tableId == 0x02 && m_req.pid != kATSCBasePid && passed(m_pmtDeadline)) {
      SIParserTrace("MPEG2DataParse::StartChannelScan", "Parsing PMT timeout ...");
      // The lock covers both finding the next node and making it current, and RequestPMTOf still
      // reads that node under it.
      std::lock_guard<std::recursive_mutex> lock(m_store->lock());
      ChannelDataInfoNode* next = m_store->NextNode(m_store->CurrentNode());
      if (next == nullptr) {
        m_pmtDeadline = 0;
        RequestNIT();
      } else {
        m_pmtDeadline = deadlineAfter(kPMTWait);
        m_store->SetCurrentNode(next);
        RequestPMTOf(next);
      }
    }
    // For these types a missing NIT does not end the scan: the SDT is asked for instead. The
    // deadline is cleared so it cannot fire again.
    if (m_req.tableId == 0x40 && (type == 4 || type == 6 || type == 7) && passed(m_nitDeadline)) {
      m_nitDeadline = 0;
      RequestSDT();
    }
  }
}

void CMPEG2DataParser::StartChannelScan() {
  ResetChannelScanState();
  // No service is selected in a pure channel scan, so an id left by an earlier EPG job must not
  // reach the input pin's snapshot.
  m_epgServiceId = 0xFFFF;
  RunChannelPhase();
  SIParserTrace("MPEG2DataParse::StartChannelScan", "Finish Channel Parsing !");
}

// Reads one schedule table for the selected service until m_stop. Sections come in segments of
// eight, and m_segmentMultiplier is the segment number from which ParseDVBSection and the timeout
// below work out the next segment's first section.
void CMPEG2DataParser::ReadScheduleTable(BYTE tableId, bool referenceJump) {
  const WORD eitPid = (m_parsingType == 11 || m_parsingType == 12) ? 0x0027 : 0x0012;
  NewRequest(eitPid, tableId, m_epgServiceId);
  // Set after NewRequest has already published, so the input pin learns of it from the publish at
  // the start of ReadSection.
  m_eitMode = true;
  m_segmentMultiplier = 0;
  m_stop = false;
  int waitingFor = -1;
  bool waitStarted = false;
  REFERENCE_TIME waitStart = 0;
  while (!m_stop) {
    // Jumps forward to the section the input pin found for the reference time, never back, so the
    // flag can stay set without repeating the jump. Section 19 gives segment 19 / 8 = 2, and the
    // next segment step then goes to 24.
    if (referenceJump && m_found && m_foundSection > m_req.sectionNumber) {
      m_req.sectionNumber = m_foundSection;
      m_segmentMultiplier = static_cast<BYTE>(m_foundSection / 8);
    }
    // The wait is timed per section: it restarts whenever the requested number changes. If the
    // clock cannot be read at that moment, this section has no timeout.
    if (m_req.sectionNumber != waitingFor) {
      waitingFor = m_req.sectionNumber;
      waitStarted = now(&waitStart);
    }
    REFERENCE_TIME t = 0;
    if (waitStarted && now(&t) && t - waitStart > kScheduleSectionWait) {
      // The section (and the rest of its segment) is not on air: go on with the next segment.
      if (m_req.sectionNumber >= 248) break;
      ++m_segmentMultiplier;
      m_req.sectionNumber = static_cast<BYTE>(m_segmentMultiplier * 8);
      if (m_req.sectionNumber == 0) break;
      continue;
    }
    ReadSection();
  }
}

// Reads the table directory first, then each listed event table, and after each one the extended
// texts of its events. A cancellation is checked after every read, because m_stop alone also means
// a table was completed.
void CMPEG2DataParser::ReadATSCEvents(bool onlyFirstTable) {
  NewRequest(kATSCBasePid, 0xC7, 0);
  m_eitMode = false;
  m_stop = false;
  ReadUntilStop();
  if (m_exception) return;
  std::array<ATSCTableDirectoryEntry, CMyChannelDataInformation::kATSCTables> directory;
  {
    // The directory is copied so the long reads below run without the store lock, which would
    // otherwise block the interface thread for as long as the tables take.
    std::lock_guard<std::recursive_mutex> lock(m_store->lock());
    if (m_store->ATSCEITTableCount == 0) return;
    directory = m_store->ATSCTableDirectory;
  }
  const int tables = onlyFirstTable ? 1 : CMyChannelDataInformation::kATSCTables;
  for (int i = 0; i < tables; ++i) {
    if (directory[i].EITPID == 0) continue;
    NewRequest(directory[i].EITPID, 0xCB, m_epgServiceId);
    m_eitMode = true;
    m_stop = false;
    ReadUntilStop();
    if (m_exception) return;
    // Count, ids and flags are copied together under one lock so they describe the same event
    // table. The loop below is also bounded by the array size, whatever the count says.
    WORD count = 0;
    std::array<WORD, CMyChannelDataInformation::kATSCEvents> ids{};
    std::array<DWORD, CMyChannelDataInformation::kATSCEvents> flags{};
    {
      std::lock_guard<std::recursive_mutex> lock(m_store->lock());
      count = m_store->ATSCEventCount;
      ids = m_store->ATSCEventID;
      flags = m_store->ATSCExtendedTextFlag;
    }
    for (WORD e = 0; e < count && e < CMyChannelDataInformation::kATSCEvents; ++e) {
      if (flags[e] == 0) continue;
      {
        std::lock_guard<std::recursive_mutex> lock(m_store->lock());
        // Tells the text parser which event the next text belongs to. It must be in the store
        // before the request goes out and the text section is parsed.
        m_store->CurrentAssociatedEPGParsingEPGItem = e;
        m_store->AwaitedATSCEventID = ids[e];
      }
      if (directory[i].ETTPID == 0) continue;
      NewRequest(directory[i].ETTPID, 0xCC, m_epgServiceId);
      m_eitMode = true;
      m_stop = false;
      ReadUntilStop();
      if (m_exception) return;
    }
    // The reported total is brought up to date after each table's texts, so it grows during a long
    // scan instead of only at its end.
    std::lock_guard<std::recursive_mutex> lock(m_store->lock());
    m_store->ReportTotalChannelProgramEPGItem = m_store->EPGEventCounter;
  }
}

// Runs the channel phase first, because the event tables are read only for a service that is then
// found in the store. Schedule reading starts at table 0x50, or goes through the ATSC tables if
// those are still expected.
void CMPEG2DataParser::StartEPGScan() {
  ResetChannelScanState();
  RunChannelPhase();
  if (m_exception) {
    SIParserTrace("CMPEG2DataParser::StartEPGScan", "Parser Detect an Exception Occur !");
    return;
  }
  // Sections queued for the channel phase are of no use to the event requests.
  m_queue->Clear();
  m_stop = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_store->lock());
    if (m_store->FindChannelDataInfoByServiceID(m_epgServiceId) == nullptr) return;
  }
  if (isATSCType(m_parsingType) && m_atscExpected) {
    ReadATSCEvents(false);
  } else {
    // Drops a reference section reported during the channel phase, so only one found from here on
    // can move the schedule start.
    m_found = false;
    m_foundSection = 0;
    ReadScheduleTable(0x50, true);
    if (m_exception) {
      SIParserTrace("CMPEG2DataParser::StartEPGScan", "Parser Detect an Exception Occur !");
      return;
    }
    // Further schedule tables up to the last one the broadcast names (read again after each).
    for (int tableId = 0x51; tableId <= m_lastTableId && tableId <= 0x5F; ++tableId) {
      ReadScheduleTable(static_cast<BYTE>(tableId), false);
      if (m_exception) {
        SIParserTrace("CMPEG2DataParser::StartEPGScan", "Parser Detect an Exception Occur !");
        return;
      }
    }
  }
  SIParserTrace("CMPEG2DataParser::StartEPGScan", "Finish EPG Parsing !");
}

// Same opening as the EPG scan, but then reads just table 0x4E, or only the first ATSC event
// table.
void CMPEG2DataParser::StartRunTimeInformationScan() {
  ResetChannelScanState();
  RunChannelPhase();
  if (m_exception) return;
  m_queue->Clear();
  m_stop = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_store->lock());
    if (m_store->FindChannelDataInfoByServiceID(m_epgServiceId) == nullptr) return;
  }
  if (isATSCType(m_parsingType) && m_atscExpected) {
    ReadATSCEvents(true);
    return;
  }
  const WORD eitPid = (m_parsingType == 11 || m_parsingType == 12) ? 0x0027 : 0x0012;
  NewRequest(eitPid, 0x4E, m_epgServiceId);
  m_eitMode = true;
  ReadUntilStop();
}

// ---- dispatchers

bool CMPEG2DataParser::AcceptSection(const BYTE* s, std::size_t size, std::size_t headerBytes, const BYTE** body,
                                     std::size_t* bodySize) {
  if (s == nullptr || size < 3) return false;
  const std::size_t sectionLength = ((s[1] & 0x0F) << 8) | s[2];
  // Header (after the length field), body and CRC must all be there: no body of negative length.
  if (sectionLength + 3 > size || sectionLength < (headerBytes - 3) + 4) return false;
  if (s[0] != m_req.tableId || (s[1] & 0x80) == 0) return false;
  // Safe to read because the length check guarantees at least 12 bytes. It is stored even when the
  // section number does not match, so StepSection knows the last number from any section of the
  // table.
  m_req.lastSectionNumber = s[7];
  if (s[6] != m_req.sectionNumber) return false;
  const WORD extension = static_cast<WORD>((s[3] << 8) | s[4]);
  const BYTE version = (s[5] >> 1) & 0x1F;
  if (m_req.tableExt == 0)
    m_req.tableExt = extension;
  else if (m_req.tableExt != extension)
    SIParserTrace("MPEG2DataParse::ParseDVBSection", "Warning ****** RequireScanningTableEXT != CurrentTableEXT ******");
  if (m_req.version == 0xFF)
    m_req.version = version;
  else if (m_req.version != version)
    SIParserTrace("MPEG2DataParse::ParseDVBSection",
                  "Warning ****** RequireScanningSectionVersionNumber != SectionVersionNumber ******");
  *body = s + headerBytes;
  *bodySize = sectionLength + 3 - headerBytes - 4;
  return true;
}

// Goes on to the next section of the table, or ends the read after the last one. The last number
// is included: with last 2, sections 0, 1 and 2 are read before m_stop is set.
void CMPEG2DataParser::StepSection() {
  if (m_req.sectionNumber < m_req.lastSectionNumber)
    ++m_req.sectionNumber;
  else
    m_stop = true;
}

void CMPEG2DataParser::ParseDVBSection(const BYTE* s, std::size_t size) {
  const BYTE* body = nullptr;
  std::size_t n = 0;
  const WORD requestedExt = m_req.tableExt;
  if (!AcceptSection(s, size, 8, &body, &n)) return;
  const WORD extension = static_cast<WORD>((s[3] << 8) | s[4]);
  const BYTE tableId = s[0];
  switch (tableId) {
    case 0x00:
      ParsePAT(body, n);
      break;
    case 0x02:
      // A PMT of another program on a shared PMT PID is not this program's.
      if (requestedExt != 0 && extension != requestedExt) return;
      ParsePMT(body, n, extension);
      break;
    case 0x40:
      ParseNIT(body, n);
      break;
    case 0x42:
    case 0x46:
      ParseSDT(body, n);
      break;
    case 0x4E:
      if (extension == m_epgServiceId) ParseDVBEIT(body, n);
      break;
    default:
      if (tableId >= 0x50 && tableId <= 0x5F && extension == m_epgServiceId) {
        ParseDVBEIT(body, n);
        // Segment stepping: the rest of this 8-section segment is not sent; go to the next one.
        if (!m_stop && m_segmentLastSectionNumber != m_req.lastSectionNumber &&
            m_segmentLastSectionNumber < m_req.sectionNumber) {
          ++m_segmentMultiplier;
          m_req.sectionNumber = static_cast<BYTE>(m_segmentMultiplier * 8);
          if (m_req.sectionNumber == 0) m_stop = true;
        }
      }
      // 0xC3, 0xC4, 0xC8 (ISDB SDTT, BIT, CDT) and others: nothing is kept.
      break;
  }
}

void CMPEG2DataParser::ParseATSCSection(const BYTE* s, std::size_t size) {
  const BYTE* body = nullptr;
  std::size_t n = 0;
  if (!AcceptSection(s, size, 9, &body, &n)) return;
  switch (s[0]) {
    case 0xC7:
      ParseMGT(body, n);
      break;
    case 0xC8:
      ParseTVCT(body, n);
      break;
    case 0xCB:
      ParseATSCEIT(body, n);
      break;
    case 0xCC:
      ParseETT(body, n);
      break;
    default:  // 0xC9 cable VCT, 0xCA RRT, 0xCD STT: nothing is taken
      break;
  }
}

// ---- program-change watch

DWORD CMPEG2DataParser::FastParsePATForCheckProgramChange(const BYTE* s, std::size_t size, const WatchedProgram& w) {
  if (size < 12 || (s[1] & 0x80) == 0) return 1;
  const std::size_t end = size - 4;
  for (std::size_t pos = 8; pos + 4 <= end; pos += 4) {
    const WORD programNumber = static_cast<WORD>((s[pos] << 8) | s[pos + 1]);
    const WORD pid = static_cast<WORD>(((s[pos + 2] & 0x1F) << 8) | s[pos + 3]);
    if (programNumber != 0 && pid == w.pmtPid) return 1;
  }
  return 0;
}

// Gives one point each for video, audio and PCR, and returns 1 for unchanged only with all three.
// A PID of 0xFFFF is unknown and scores at once; it cannot score again, since a 13-bit PID never
// equals it. With audio unknown the score starts at 1, so both video and PCR must match. With two
// or more unknown there is too little to judge by, and the answer is 1.
DWORD CMPEG2DataParser::FastParsePMTForCheckProgramChange(const BYTE* s, std::size_t size, const WatchedProgram& w) {
  int score = (w.videoPid == 0xFFFF) + (w.audioPid == 0xFFFF) + (w.pcrPid == 0xFFFF);
  if (score >= 2 || size < 16 || (s[1] & 0x80) == 0) return 1;
  // The PMT of another program that shares the PMT PID says nothing about the watched one.
  const WORD programNumber = static_cast<WORD>((s[3] << 8) | s[4]);
  if (w.serviceId != 0xFFFF && programNumber != w.serviceId) return 1;
  const WORD pcr = static_cast<WORD>(((s[8] & 0x1F) << 8) | s[9]);
  if (pcr == w.pcrPid) ++score;
  const std::size_t end = size - 4;
  std::size_t pos = 12 + (((s[10] & 0x0F) << 8) | s[11]);
  while (pos + 5 <= end) {
    const BYTE streamType = s[pos];
    const WORD pid = static_cast<WORD>(((s[pos + 1] & 0x1F) << 8) | s[pos + 2]);
    const std::size_t infoLength = ((s[pos + 3] & 0x0F) << 8) | s[pos + 4];
    const BYTE* loop = s + pos + 5;
    // Limits the descriptor loop to the bytes before the CRC when its stated length runs past
    // them; pos still moves by the full length, which then ends the walk.
    const std::size_t loopLength = std::min(infoLength, end - pos - 5);
    pos += 5 + infoLength;
    const bool video = streamType == 0x01 || streamType == 0x02 || streamType == 0x1B;
    bool audio = streamType == 0x03 || streamType == 0x04 || streamType == 0x0F || streamType == 0x11 ||
                 streamType == 0x81;
    // Stream type 0x06 is private data that may be anything, so it counts as audio only if a
    // descriptor names AC-3, Enhanced AC-3 or DTS.
    if (streamType == 0x06)
      audio = HasDescriptor(descriptor_tag::kAC3, loop, loopLength) ||
              HasDescriptor(descriptor_tag::kEnhancedAC3, loop, loopLength) ||
              HasDescriptor(descriptor_tag::kDTS, loop, loopLength);
    if (video && pid == w.videoPid) ++score;
    if (audio && pid == w.audioPid) ++score;
  }
  return score > 2 ? 1 : 0;
}

}  // namespace siparser
