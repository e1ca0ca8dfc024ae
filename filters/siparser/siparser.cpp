/*
 * Runs stream-parsing jobs for a COM caller and hands out their results. A trigger cancels the
 * running job, resets the shared state and records a request; the supervisor thread polls for it,
 * starts a job thread and watches for its end or its deadline. While a job is marked running, the
 * input pin feeds samples to the section collectors. Results are then read by index from the
 * store, under the object's lock and the store's lock. Two manual-reset events, finish and cancel,
 * link the threads and are cleared only when a new scan is prepared.
 */
#include "filters/siparser/siparser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "filters/siparser/trace.h"
#include "platform/com/memory.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

using namespace siparser;

namespace {

// Reference time counts in units of 100 ns, so 10,000,000 of them make one second.
constexpr REFERENCE_TIME kSecond = 10'000'000;
// Job deadlines on the graph clock, by job: channel scan, EPG scan, run-time information scan.
constexpr REFERENCE_TIME kJobDeadline[3] = {24 * kSecond, 480 * kSecond, 40 * kSecond};
// Indexed by job number like kJobDeadline, so both arrays must keep the order of the Job enum.
constexpr const char* kJobFinished[3] = {"Finish Channel Parsing !", "Finish EPG Parsing !", "Finish Run Time Parsing !"};
// Also the usual longest wait between a trigger and the start of its job, since requests are only
// polled.
constexpr DWORD kSupervisorPeriodMs = 250;

}  // namespace

// ---- input pin

CSIParserInputPIN::CSIParserInputPIN(CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                                     const std::atomic<bool>* jobRunning, CMPEG2DataParser* parser,
                                     CStreamDataQueue* queue)
    : CBaseInputPin(NAME("SI Parser Input Pin"), filter, lock, phr, u"Input Pin"),
      m_jobRunning(jobRunning),
      m_input(parser, queue) {}

// Only the major type is compared, so a stream of any subtype is accepted.
HRESULT CSIParserInputPIN::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  return *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

// Runs under the receive lock, so ResetInput cannot clear the packet walk in the middle of a
// sample. The base class goes first, and any answer but S_OK, such as S_FALSE during a flush, ends
// the call.
HRESULT CSIParserInputPIN::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_ReceiveLock);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  // Read without m_Lock, which is why the flag is atomic. With no job running the sample is
  // dropped but still reported as accepted, so the upstream filter keeps delivering.
  if (!m_jobRunning->load()) return S_OK;
  BYTE* data = nullptr;
  hr = pSample->GetPointer(&data);
  if (FAILED(hr)) {
    SIParserTrace("CSIParserInputPIN::Receive", "GetPointer() Failed !");
    return hr;
  }
  if (data == nullptr) {
    SIParserTrace("CSIParserInputPIN::Receive", "GetPointer() Failed(Invalid Point) !");
    return E_OUTOFMEMORY;
  }
  // The smaller value wins: a sample that claims 4096 bytes in a 3760-byte buffer is read for
  // 3760. Zero or negative lengths are skipped below, before the cast could turn -1 into a huge
  // size.
  const LONG length = std::min(pSample->GetActualDataLength(), pSample->GetSize());
  if (length > 0) m_input.TransportStreamDemultiplexer(data, static_cast<std::size_t>(length));
  return S_OK;
}

HRESULT CSIParserInputPIN::EndOfStream() {
  // Waits for a sample still being processed, so the end of the stream is handled after it.
  CAutoLock lock(&m_ReceiveLock);
  return CBaseInputPin::EndOfStream();
}

void CSIParserInputPIN::ResetInput() {
  CAutoLock lock(&m_ReceiveLock);
  m_input.Reset();
}

// ---- inner filter

CSIParserBaseFilter::CSIParserBaseFilter(LPUNKNOWN owner, CCritSec* lock, HRESULT* phr)
    : CBaseFilter(NAME("SI Parser Filter"), owner, lock, CLSID_OrrelSIParser, phr) {}

// ---- object

CUnknown* CSIParser::OrrelSIParserCreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  // The supervisor starts only after the constructor has succeeded, so it never sees a half-built
  // object. On any failure the object is deleted, and the destructor copes with members that were
  // never set.
  HRESULT hr = S_OK;
  CSIParser* parser = new (std::nothrow) CSIParser(pUnk, &hr);
  if (parser == nullptr) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr) && !parser->StartSupervisor()) hr = E_FAIL;
  if (FAILED(hr)) {
    delete parser;
    parser = nullptr;
  }
  if (phr) *phr = hr;
  return parser;
}

CSIParser::CSIParser(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(NAME("Orrel SI Parser"), pUnk, phr) {
  // All four events are manual-reset and start unsignalled. A signal therefore stays up for
  // everyone who tests it later, until ResetEvent.
  m_hFinish = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_hCancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_hTerminate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_hTerminated = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!m_hFinish || !m_hCancel || !m_hTerminate || !m_hTerminated) {
    *phr = E_FAIL;
    return;
  }
  HRESULT hr = S_OK;
  // The inner filter is aggregated: it gets this object's owner as its outer unknown, so its
  // interfaces and this object's share one identity and reference count.
  m_filter.reset(new (std::nothrow) CSIParserBaseFilter(GetOwner(), &m_FilterLock, &hr));
  if (!m_filter || FAILED(hr)) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_store.reset(new (std::nothrow) CMyChannelDataInformation);
  m_queue.reset(new (std::nothrow) CStreamDataQueue);
  if (!m_store || !m_queue) {
    *phr = E_FAIL;
    return;
  }
  // The parser and the pin are given plain pointers to the store and the queue, so these must
  // outlive both.
  m_parser.reset(new (std::nothrow) CMPEG2DataParser(m_store.get(), m_queue.get()));
  if (!m_parser) {
    *phr = E_FAIL;
    return;
  }
  m_pin.reset(new (std::nothrow) CSIParserInputPIN(m_filter.get(), &m_FilterLock, &hr, &m_running, m_parser.get(), m_queue.get()));
  if (!m_pin || FAILED(hr)) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_filter->setPin(m_pin.get());
  // The parser calls back into this object for the time and borrows the cancel event; the
  // destructor frees the parser before it closes that handle.
  m_parser->setGraphClock([this](REFERENCE_TIME* t) { return ReadGraphClock(t); });
  m_parser->setCancelEvent(m_hCancel);
}

bool CSIParser::StartSupervisor() {
  const std::uintptr_t thread = _beginthreadex(nullptr, 0, &CSIParser::ProcessWorkThread, this, 0, nullptr);
  if (thread == 0) return false;
  m_supervisorThread = reinterpret_cast<HANDLE>(thread);
  return true;
}

CSIParser::~CSIParser() {
  // The supervisor first, so that no job starts any more; then the job it may have started. Both
  // threads use what is freed below, so each is waited for until it has really ended.
  if (m_supervisorThread != nullptr) {
    SetEvent(m_hTerminate);
    // m_Lock must not be held here: the supervisor takes it in each cycle and would never get as
    // far as testing the terminate event.
    WaitForSingleObject(m_supervisorThread, INFINITE);
    CloseHandle(m_supervisorThread);
  }
  {
    CAutoLock lock(&m_Lock);
    if (m_running) {
      SetEvent(m_hCancel);
      // The finish event is manual-reset, so this returns at once if the job has already ended.
      WaitForSingleObject(m_hFinish, INFINITE);
    }
    JoinJobThread();
  }
  // Users go before what they use: the pin points to the filter, the parser and the queue, and the
  // parser to the queue and the store.
  m_pin.reset();
  m_filter.reset();
  m_parser.reset();
  m_queue.reset();
  m_store.reset();
  for (HANDLE h : {m_hFinish, m_hCancel, m_hTerminate, m_hTerminated}) {
    if (h != nullptr) CloseHandle(h);
  }
}

HRESULT CSIParser::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IOrrelSIParser) return GetInterface(static_cast<IOrrelSIParser*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  // Uses the inner filter's non-delegating version, because its delegating one would lead back to
  // this method and recurse without end.
  if (riid == IID_IBaseFilter) return m_filter->NonDelegatingQueryInterface(riid, ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- supervisor and jobs

bool CSIParser::ReadGraphClock(REFERENCE_TIME* now) {
  // GetSyncSource hands out a counted reference, released below. False means the graph has no
  // clock or it could not be read; a job started then runs without a deadline.
  IReferenceClock* clock = nullptr;
  if (FAILED(m_filter->GetSyncSource(&clock)) || clock == nullptr) return false;
  const HRESULT hr = clock->GetTime(now);
  clock->Release();
  return SUCCEEDED(hr);
}

// The lowest job number wins, but Trigger clears all requests before it sets one, so at most one
// is pending. Needs m_Lock.
int CSIParser::FirstRequestedJob() const {
  for (int job = kChannelJob; job <= kRunTimeJob; ++job) {
    if (m_request[job] != 0) return job;
  }
  return kNoJob;
}

unsigned CSIParser::ProcessWorkThread(void* self) {
  auto* parser = static_cast<CSIParser*>(self);
  // Wakes every 250 ms; ends when the object is being destroyed.
  for (;;) {
    Sleep(kSupervisorPeriodMs);
    parser->SupervisorCycle();
    // Tested after the cycle with no wait, so shutdown can take one sleep plus one cycle.
    if (WaitForSingleObject(parser->m_hTerminate, 0) == WAIT_OBJECT_0) {
      SIParserTrace("ProcessWorkThread", "Terminate Process Work Thread !");
      SetEvent(parser->m_hTerminated);
      return 0;
    }
  }
}

void CSIParser::SupervisorCycle() {
  // A trigger or stop holds the lock while it waits for the job to notice its cancellation; the
  // supervisor waits for the lock in short sleeps on the clock, so that wait is a clock wait too
  // and a test's virtual time keeps moving for the job.
  while (!m_Lock.try_lock()) Sleep(1);
  // try_lock has already taken the lock; adopt_lock makes the guard release it without locking a
  // second time.
  std::lock_guard<CCritSec> lock(m_Lock, std::adopt_lock);
  REFERENCE_TIME now = 0;
  const bool clockRead = ReadGraphClock(&now);
  const int job = FirstRequestedJob();
  // After a job has ended its request is 0, so idle cycles stop here.
  if (job == kNoJob) return;
  if (!m_running) {
    JoinJobThread();
    // The job number and the start time are set before the thread exists, because the job thread
    // uses them without taking m_Lock.
    m_runningJob = job;
    m_parser->SetJobStartTime(clockRead, now);
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, &CSIParser::JobThread, this, 0, nullptr);
    // The request is still set and m_running is still false, which is what makes the next cycle
    // try again.
    if (thread == 0) return;  // tried again next cycle
    m_jobThread = reinterpret_cast<HANDLE>(thread);
    // From here on the pin lets samples through. The job may already be running, but it finds no
    // sections before this.
    m_running = true;
    m_status = PARSER_SCAN_RUNNING;
    m_deadlineSet = clockRead;
    if (clockRead) {
      m_jobStartTime = now;
      // A channel scan started at clock time 500,000,000 (50 s) gets 500,000,000 + 240,000,000 =
      // 740,000,000, or 74 s.
      m_jobDeadline = now + kJobDeadline[job];
    }
  }
  // Checked in the starting cycle too, so a job that ends at once is collected without waiting for
  // the next one.
  if (WaitForSingleObject(m_hFinish, 0) == WAIT_OBJECT_0) {
    JoinJobThread();
    m_finished = 1;
    m_running = false;
    // Without this the next cycle would find the request again and start the same job once more.
    m_request[job] = 0;
    // When the parser reports an exception the status keeps its earlier value.
    if (!m_parser->ExceptionSeen()) m_status = PARSER_SCAN_DONE;
    SIParserTrace("ProcessWorkThread", kJobFinished[job]);
  } else if (m_deadlineSet && clockRead && now >= m_jobDeadline) {
    // The job notices the cancellation at its next section read; until then this repeats.
    SIParserTrace("ProcessWorkThread", "Parser Time Out !!!");
    // Setting an event that is already signalled changes nothing, so repeating this in each cycle
    // does no harm.
    SetEvent(m_hCancel);
    m_status = PARSER_SCAN_TIME_OUT;
  }
}

// Runs the scan chosen by m_runningJob from start to end on its own thread. It must not take
// m_Lock, since a thread that cancels the job holds that lock while it waits.
unsigned CSIParser::JobThread(void* self) {
  auto* parser = static_cast<CSIParser*>(self);
  switch (parser->m_runningJob) {
    case kChannelJob:
      parser->m_parser->StartChannelScan();
      break;
    case kEPGJob:
      parser->m_parser->StartEPGScan();
      break;
    case kRunTimeJob:
      parser->m_parser->StartRunTimeInformationScan();
      break;
    default:
      break;
  }
  // Reached from each branch, even for an unknown job number, because waiters on this event have
  // no time limit.
  SetEvent(parser->m_hFinish);
  return 0;
}

// The finish event is set just before the thread returns, so waiting on the thread handle is what
// proves it has left the object. Without a job thread this does nothing.
void CSIParser::JoinJobThread() {
  if (m_jobThread == nullptr) return;
  WaitForSingleObject(m_jobThread, INFINITE);
  CloseHandle(m_jobThread);
  m_jobThread = nullptr;
}

void CSIParser::CancelRunningJob() {
  // A request the supervisor has not started yet has no thread to signal the finish event, and
  // waiting for it would hang.
  if (FirstRequestedJob() != kNoJob && m_running) {
    SetEvent(m_hCancel);
    WaitForSingleObject(m_hFinish, INFINITE);
  }
  JoinJobThread();
}

// Call only with m_Lock held and the old job joined, since it clears the state a job works on.
void CSIParser::ResetParserForNewScan() {
  {
    // The inner scope releases the store's lock before ResetInput takes the receive lock, which
    // comes earlier in the lock order.
    std::lock_guard<std::recursive_mutex> lock(m_store->lock());
    m_store->InitialChannelDataInfoList();
  }
  m_status = STOP_PARSER_SCAN;
  m_request[0] = m_request[1] = m_request[2] = 0;
  m_running = false;
  m_finished = 0;
  // A cancel signal left over would end the new job as soon as it looked.
  ResetEvent(m_hCancel);
  // A finish signal left over would make the supervisor take the new job as done in the cycle that
  // starts it.
  ResetEvent(m_hFinish);
  m_parser->ResetForNewScan();
  m_queue->Clear();
  m_pin->ResetInput();
}

// Common path of the three triggers. The old job is cancelled before any parser setting changes,
// so it never runs with a mix of old and new values. S_OK means the request is recorded, not that
// the job has started.
HRESULT CSIParser::Trigger(Job job, const WatchedProgram& watched, bool referenceSearch, WORD serviceId) {
  CAutoLock lock(&m_Lock);
  CancelRunningJob();
  m_parser->SetWatchedProgram(watched);
  m_parser->ClearProgramChanged();
  m_parser->SetScheduleReferenceSearch(referenceSearch);
  ResetParserForNewScan();
  if (job != kChannelJob) {
    {
      // Only the EPG and run-time jobs clear the EPG list here and set a service ID.
      std::lock_guard<std::recursive_mutex> storeLock(m_store->lock());
      m_store->InitialEPGDataInfoList();
    }
    m_parser->SetEPGServiceID(serviceId);
  }
  // Set last and under the lock, so the supervisor cannot start a job whose setup is incomplete.
  m_request[job] = 1;
  return S_OK;
}

// ---- IOrrelSIParser

HRESULT CSIParser::SetSIParsingType(DWORD SIParsingType, DWORD LCNFlag) {
  CAutoLock lock(&m_Lock);
  m_parser->SetSIParsingType(SIParsingType, LCNFlag);
  return S_OK;
}

HRESULT CSIParser::GetParserStatus(DWORD* pStatus) {
  if (pStatus == nullptr) return E_POINTER;
  CAutoLock lock(&m_Lock);
  *pStatus = m_status;
  return S_OK;
}

// Blocks until the job has signalled its end. The thread handle is left open for the supervisor's
// next cycle or the next trigger to close.
HRESULT CSIParser::StopParserEngine() {
  CAutoLock lock(&m_Lock);
  if (FirstRequestedJob() != kNoJob && m_running) {
    SetEvent(m_hCancel);
    WaitForSingleObject(m_hFinish, INFINITE);
  }
  m_status = STOP_PARSER_SCAN;
  return S_OK;
}

HRESULT CSIParser::TrigerChannelParser() {
  // The channel job ignores the service ID, so the value passed here has no effect.
  return Trigger(kChannelJob, WatchedProgram{}, false, 0xFFFF);
}

HRESULT CSIParser::TrigerEPGParser(DWORD ServiceID, DWORD PMTPID, DWORD VideoPID, DWORD AudioPID, DWORD PCRPID) {
  // The casts keep the low 16 bits of each argument: 0x00011234 becomes 0x1234.
  const WatchedProgram watched{static_cast<WORD>(ServiceID), static_cast<WORD>(PMTPID), static_cast<WORD>(VideoPID),
                               static_cast<WORD>(AudioPID), static_cast<WORD>(PCRPID)};
  const DWORD type = m_parser->SIParsingType();
  // Types 0, 1, 14 and 15 turn the schedule reference search off; any other, such as 2, turns it
  // on.
  const bool referenceSearch = !(type == 0 || type == 1 || type == 14 || type == 15);
  return Trigger(kEPGJob, watched, referenceSearch, static_cast<WORD>(ServiceID));
}

HRESULT CSIParser::TrigerRunTimeParser(DWORD ServiceID, DWORD PMTPID, DWORD VideoPID, DWORD AudioPID, DWORD PCRPID) {
  const WatchedProgram watched{static_cast<WORD>(ServiceID), static_cast<WORD>(PMTPID), static_cast<WORD>(VideoPID),
                               static_cast<WORD>(AudioPID), static_cast<WORD>(PCRPID)};
  // Unlike the EPG trigger, this one never asks for the reference search, whatever the parsing
  // type.
  return Trigger(kRunTimeJob, watched, false, static_cast<WORD>(ServiceID));
}

HRESULT CSIParser::GetChannelProgramNumber(DWORD* pCount) {
  if (pCount == nullptr) return E_POINTER;
  CAutoLock lock(&m_Lock);
  // During a scan the count reads as 0 with S_OK, while the per-program getters below fail
  // instead.
  if (m_status == PARSER_SCAN_RUNNING) {
    *pCount = 0;
    return S_OK;
  }
  std::lock_guard<std::recursive_mutex> storeLock(m_store->lock());
  *pCount = m_store->ProgramCounter;
  return S_OK;
}

HRESULT CSIParser::GetTransportProgramProviderServiceNameLength(DWORD Index, WORD* pTransportNameLength,
                                                                WORD* pProviderNameLength, WORD* pServiceNameLength) {
  if (!pTransportNameLength || !pProviderNameLength || !pServiceNameLength) return E_POINTER;
  *pTransportNameLength = *pProviderNameLength = *pServiceNameLength = 0;
  CAutoLock lock(&m_Lock);
  if (m_status == PARSER_SCAN_RUNNING) return E_FAIL;
  // The node belongs to the store, so the store's lock must be held until its fields have been
  // copied.
  std::lock_guard<std::recursive_mutex> storeLock(m_store->lock());
  const ChannelDataInfoNode* node = m_store->FindChannelDataInfoByIndex(Index);
  if (node == nullptr) return E_FAIL;
  *pTransportNameLength = node->Info.TransportStreamNameLength;
  *pProviderNameLength = node->Info.ServiceProviderNameLength;
  *pServiceNameLength = node->Info.ServiceNameLength;
  return S_OK;
}

HRESULT CSIParser::GetProgramInfo(DWORD Index, MPEG2_PROGRAM_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  CAutoLock lock(&m_Lock);
  if (m_status == PARSER_SCAN_RUNNING) return E_FAIL;
  std::lock_guard<std::recursive_mutex> storeLock(m_store->lock());
  const ChannelDataInfoNode* node = m_store->FindChannelDataInfoByIndex(Index);
  if (node == nullptr) return E_FAIL;
  copyProgramInfoOut(node->Info, pInfo);
  // Comes from the store, not the node, and is written after the copy so that the copy cannot
  // overwrite it.
  pInfo->ReservedPID2 = m_store->ReservedPID;
  return S_OK;
}

HRESULT CSIParser::GetTotalEPGItem(DWORD* pCount) {
  if (pCount == nullptr) return E_POINTER;
  // There is no check for a running scan, so the EPG count can still grow between two calls.
  CAutoLock lock(&m_Lock);
  std::lock_guard<std::recursive_mutex> storeLock(m_store->lock());
  *pCount = m_store->ReportTotalChannelProgramEPGItem;
  return S_OK;
}

HRESULT CSIParser::GetEPGEventNameAndTextLength(DWORD Index, WORD* pNameLength, WORD* pTextLength) {
  if (pNameLength == nullptr || pTextLength == nullptr) return E_POINTER;
  CAutoLock lock(&m_Lock);
  std::lock_guard<std::recursive_mutex> storeLock(m_store->lock());
  // An unknown index gives two zero lengths and S_OK, not an error.
  const EPGInfoNode* node = m_store->FindEPGDataInfoByIndex(Index);
  *pNameLength = node ? node->Info.EventNameLength : 0;
  *pTextLength = node ? node->Info.EventTextLength : 0;
  return S_OK;
}

HRESULT CSIParser::GetInfomationEPG(DWORD Index, EPG_PROGRAM_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  CAutoLock lock(&m_Lock);
  std::lock_guard<std::recursive_mutex> storeLock(m_store->lock());
  const EPGInfoNode* node = m_store->FindEPGDataInfoByIndex(Index);
  // An index without a node leaves the caller's structure as it was, still with S_OK.
  if (node != nullptr) copyEPGProgramInfoOut(node->Info, pInfo);
  return S_OK;
}

HRESULT CSIParser::GetProgramTimeAndDateInfo(void* pInfo) {
  // The pointer is untyped, but it must refer to a whole BROADCAST_TIME_INFO.
  if (pInfo == nullptr) return S_OK;
  CAutoLock lock(&m_Lock);
  *static_cast<BROADCAST_TIME_INFO*>(pInfo) = m_parser->BroadcastClock();
  return S_OK;
}

HRESULT CSIParser::GetTotalPayloadPMT(WORD* pCount) {
  if (pCount == nullptr) return E_POINTER;
  CAutoLock lock(&m_Lock);
  // Remembered because it fixes how many entries the two map getters write. Until the first call
  // it is 0 and they write nothing.
  m_reportedPayloadCount = m_parser->TotalPayloadPMT();
  *pCount = m_reportedPayloadCount;
  return S_OK;
}

// A scan may add programs between the caller's count and its copy: the copy takes the count the
// caller was given, never the maps' present length.
void CSIParser::CopyPayloadMap(const std::vector<WORD>& map, WORD* out) {
  // With 5 reported, a map of 8 gives its first 5 entries, and a map of 3 gives 3 entries and two
  // zeros. The caller's array must hold the reported count.
  const std::size_t n = std::min<std::size_t>(map.size(), m_reportedPayloadCount);
  std::copy_n(map.begin(), n, out);
  std::fill(out + n, out + m_reportedPayloadCount, WORD{0});
}

HRESULT CSIParser::GetPayloadPMTPIDMap(WORD* pPIDs) {
  if (pPIDs == nullptr) return E_POINTER;
  CAutoLock lock(&m_Lock);
  CopyPayloadMap(m_parser->PMTPIDMap(), pPIDs);
  return S_OK;
}

HRESULT CSIParser::GetPayloadPMTProgramNumberMap(WORD* pProgramNumbers) {
  if (pProgramNumbers == nullptr) return E_POINTER;
  CAutoLock lock(&m_Lock);
  CopyPayloadMap(m_parser->ProgramNumberMap(), pProgramNumbers);
  return S_OK;
}

HRESULT CSIParser::SetLastSystemTimeForScheduleEPGReference(SYSTEMTIME LastTime) {
  CAutoLock lock(&m_Lock);
  m_parser->SetScheduleReferenceTime(LastTime);
  return S_OK;
}

HRESULT CSIParser::GetParserProgramHasBeenChangedFlag(DWORD* pFlag) {
  if (pFlag == nullptr) return E_POINTER;
  CAutoLock lock(&m_Lock);
  *pFlag = m_parser->ProgramChangedFlag();
  return S_OK;
}

HRESULT CSIParser::GetPages(CAUUID* pPages) {
  if (pPages == nullptr) return E_POINTER;
  pPages->cElems = 1;
  // The caller owns the array and frees it with CoTaskMemFree. On failure the count goes back to
  // 0, so it never describes a null array.
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pPages->pElems == nullptr) {
    pPages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pPages->pElems[0] = CLSID_OrrelSIParserProperty;
  return S_OK;
}

// ---- property page

namespace {

// Dialog resource 103: the version group over an empty list view and an empty tree view, which
// no handler fills.
using Kind = DialogControlKind;
// The array has static storage because the dialog template below keeps a pointer to it; to_array
// works out the length.
constexpr auto kPageControls = std::to_array<DialogControlTemplate>({
    {Kind::GroupBox, IDC_STATIC, u"Version", 7, 7, 246, 46},
    {Kind::Static, IDC_STATIC, u"Version : 1.0.0", 17, 21, 226, 8},
    {Kind::Static, IDC_STATIC, u"Publish date : 2007.06.18", 17, 35, 226, 8},
    {Kind::ListView, CSIParserProperty::kListView, u"", 7, 60, 120, 110},
    {Kind::TreeView, CSIParserProperty::kTreeView, u"", 133, 60, 120, 110},
});
constexpr DialogTemplate kPageDialog = {260, 177, u"MS Sans Serif", 8, kPageControls.data(), kPageControls.size()};

}  // namespace

CSIParserProperty::CSIParserProperty(LPUNKNOWN pUnk)
    : CBasePropertyPage(NAME("Orrel SI Parser Property"), pUnk, kDialogId, kTitleId) {
  SetPageTitle(u"DTV SI Parser ");
  SetDialogTemplate(&kPageDialog);
}

CUnknown* CSIParserProperty::OrrelSIParserPropertyCreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CSIParserProperty* page = new (std::nothrow) CSIParserProperty(pUnk);
  // On success *phr is left untouched, since the page's constructor reports no error.
  if (page == nullptr && phr) *phr = E_OUTOFMEMORY;
  return page;
}
