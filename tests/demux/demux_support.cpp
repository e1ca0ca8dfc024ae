/*
 * Supplies the receiving ends and helpers with which tests run the demultiplexer and inspect its
 * output. A sample that reaches either sink pin first passes the base class's Receive, then its
 * bytes are appended to vectors in the owning filter under that filter's mutex. Test threads read
 * copies taken under the same mutex, or wait on its condition variable. CapturingSampleSink needs
 * neither pins nor locks: allocate opens a sample, setDeliveryParameters may adjust it, and
 * deliver stores it. Trace texts go to one list for the whole process.
 */
#include "tests/demux/demux_support.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "filters/demux/trace.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/taskmem.h"
#include "platform/win32/clock.h"

namespace demuxtest {

namespace {
DEFINE_GUID(CLSID_TestFileSinkRecorder, 0x6A4C0E21, 0x9B7D, 0x4C11, 0x8E, 0x21, 0x44, 0x55, 0x66, 0x77, 0x88, 0x01);
DEFINE_GUID(CLSID_TestEndOfStreamSink, 0x6A4C0E21, 0x9B7D, 0x4C11, 0x8E, 0x21, 0x44, 0x55, 0x66, 0x77, 0x88, 0x02);
// What a renderer answers to a sample after the end of the stream.
constexpr HRESULT kRejectedAfterEndOfStream = static_cast<HRESULT>(0x80040249);
}  // namespace

ComScope::ComScope() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  dshow::registerBuiltinClasses();
}

// Objects made through COM must be gone by now, so declare the scope before anything that holds
// them.
ComScope::~ComScope() { CoUninitialize(); }

DemuxHandle::DemuxHandle() {
  HRESULT hr = S_OK;
  CUnknown* object = CTSDecryptDemux::CreateInstance(nullptr, &hr);
  // The object can exist although its construction failed. It has no reference yet, so it is
  // deleted directly, and the handle stays null.
  if (object && FAILED(hr)) {
    delete object;
    object = nullptr;
  }
  if (object) {
    // A new object starts with a count of zero; this takes the one reference that the destructor
    // gives back.
    object->NonDelegatingAddRef();
    m_demux = static_cast<CTSDecryptDemux*>(object);
  }
}

DemuxHandle::~DemuxHandle() {
  if (m_demux) m_demux->NonDelegatingRelease();
}

// Needs a filter that was created: unlike the destructor, this and pin() do not check for null.
IBaseFilter* DemuxHandle::filter() const { return m_demux->baseFilter(); }

IPin* DemuxHandle::pin(int n) const { return m_demux->baseFilter()->GetPin(n); }

// ---- file sink

FileSinkPin::FileSinkPin(FileSinkRecorder* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("File sink pin"), filter, lock, phr, u"In"), m_sink(filter) {}

HRESULT FileSinkPin::CheckMediaType(const CMediaType* pmt) {
  // S_FALSE is enough to refuse the type, as a connection needs S_OK.
  return *pmt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

HRESULT FileSinkPin::Receive(IMediaSample* pSample) {
  // The base class goes first because it turns samples away while the pin is flushing or stopped.
  // It reports flushing as S_FALSE, which is why the test is against S_OK and not FAILED.
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  const LONG length = pSample->GetActualDataLength();
  {
    std::lock_guard<std::mutex> lock(m_sink->m_mu);
    m_sink->m_bytes.insert(m_sink->m_bytes.end(), data, data + length);
    m_sink->m_sizes.push_back(static_cast<std::size_t>(length));
  }
  // Notified after the lock is released, so a woken waiter does not run straight into a held
  // mutex.
  m_sink->m_cv.notify_all();
  return S_OK;
}

FileSinkRecorder::FileSinkRecorder()
    : CBaseFilter(NAME("File sink recorder"), nullptr, &m_lock, CLSID_TestFileSinkRecorder),
      m_pin(this, &m_lock, nullptr) {}

Ref<FileSinkRecorder> FileSinkRecorder::create() {
  auto* sink = new FileSinkRecorder();
  // The new sink has a count of zero; the reference added here is the one that the returned Ref
  // takes over.
  sink->NonDelegatingAddRef();
  return Ref<FileSinkRecorder>::adopt(sink);
}

HRESULT FileSinkRecorder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // The base filter does not know this interface, so it is answered here before the rest is passed
  // on.
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FileSinkRecorder::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE*) {
  if (!name) return E_POINTER;
  *name = nullptr;
  return E_FAIL;
}

std::vector<BYTE> FileSinkRecorder::bytes() {
  std::lock_guard<std::mutex> lock(m_mu);
  // Returns a copy, so the caller can examine it while samples keep arriving.
  return m_bytes;
}

std::vector<std::size_t> FileSinkRecorder::sampleSizes() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_sizes;
}

void FileSinkRecorder::waitForBytes(std::size_t n) {
  std::unique_lock<std::mutex> lock(m_mu);
  // Gives up after 30 seconds and returns all the same, so the caller must still check what
  // arrived.
  m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_bytes.size() >= n; });
}

// ---- trace capture

namespace {
// The receiver is a plain function without a context argument, so its list and lock have to be
// global.
std::mutex g_traceMu;
std::vector<std::string> g_traces;
void collectTrace(const char* text) {
  std::lock_guard<std::mutex> lock(g_traceMu);
  g_traces.emplace_back(text);
}
}  // namespace

TraceCapture::TraceCapture() {
  {
    std::lock_guard<std::mutex> lock(g_traceMu);
    // Emptied before the receiver is installed, so texts from an earlier capture are not counted
    // in this one.
    g_traces.clear();
  }
  demux::setTraceReceiver(&collectTrace);
}

TraceCapture::~TraceCapture() { demux::setTraceReceiver(nullptr); }

std::vector<std::string> TraceCapture::texts() {
  std::lock_guard<std::mutex> lock(g_traceMu);
  return g_traces;
}

int TraceCapture::count(const std::string& part) {
  int n = 0;
  // A text counts once however often it contains `part`. The search runs on a copy, so tracing
  // threads are not held up.
  for (const auto& text : texts()) n += text.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// ---- end-of-stream sink

EndOfStreamSinkPin::EndOfStreamSinkPin(EndOfStreamSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("End-of-stream sink pin"), filter, lock, phr, u"In"), m_sink(filter) {}

HRESULT EndOfStreamSinkPin::CheckMediaType(const CMediaType* pmt) {
  return (m_sink->m_major == GUID_NULL || *pmt->Type() == m_sink->m_major) ? S_OK : S_FALSE;
}

HRESULT EndOfStreamSinkPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  const LONG length = pSample->GetActualDataLength();
  std::unique_lock<std::mutex> lock(m_sink->m_mu);
  // Waiting releases the mutex, so the test can still read the counters and open the gate. After
  // 60 seconds the sample goes on as if the gate were open.
  m_sink->m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_sink->m_gateOpen; });
  // Tested after the wait, so a sample held at the gate while the stream ends is counted as late
  // too.
  if (m_sink->m_ended) {
    ++m_sink->m_late;
    return kRejectedAfterEndOfStream;
  }
  m_sink->m_bytes.insert(m_sink->m_bytes.end(), data, data + length);
  // Stores the running end offset, not the size; samples() cuts the bytes apart at these points.
  m_sink->m_sampleEnds.push_back(m_sink->m_bytes.size());
  return S_OK;
}

HRESULT EndOfStreamSinkPin::EndOfStream() {
  {
    std::lock_guard<std::mutex> lock(m_sink->m_mu);
    ++m_sink->m_endOfStream;
    // Later samples are refused until a flush ends.
    m_sink->m_ended = true;
  }
  m_sink->m_cv.notify_all();
  return S_OK;
}

HRESULT EndOfStreamSinkPin::EndFlush() {
  {
    std::lock_guard<std::mutex> lock(m_sink->m_mu);
    // Cleared before the base class ends the flush, because samples may arrive again from then on.
    // The bytes and the end-of-stream count are kept.
    m_sink->m_ended = false;
  }
  return CBaseInputPin::EndFlush();
}

// `m_pin` is built before `m_major`, following the member order, so the pin's constructor may
// store the filter's address but must not read its type.
EndOfStreamSink::EndOfStreamSink(const GUID& major, bool fileSink)
    : CBaseFilter(NAME("End-of-stream sink"), nullptr, &m_lock, CLSID_TestEndOfStreamSink),
      m_pin(this, &m_lock, nullptr),
      m_major(major),
      m_fileSink(fileSink) {}

Ref<EndOfStreamSink> EndOfStreamSink::create(const GUID& major, bool fileSink) {
  auto* sink = new EndOfStreamSink(major, fileSink);
  sink->NonDelegatingAddRef();
  return Ref<EndOfStreamSink>::adopt(sink);
}

HRESULT EndOfStreamSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // The class always implements the interface but admits to it only when made as a file sink, so
  // one class can play both roles.
  if (m_fileSink && riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT EndOfStreamSink::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE*) {
  if (!name) return E_POINTER;
  *name = nullptr;
  return E_FAIL;
}

void EndOfStreamSink::closeGate() {
  std::lock_guard<std::mutex> lock(m_mu);
  // Affects samples that have yet to reach the wait; no one needs waking for it.
  m_gateOpen = false;
}

void EndOfStreamSink::openGate() {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_gateOpen = true;
  }
  m_cv.notify_all();
}

std::vector<BYTE> EndOfStreamSink::bytes() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_bytes;
}

std::vector<std::vector<BYTE>> EndOfStreamSink::samples() {
  std::lock_guard<std::mutex> lock(m_mu);
  std::vector<std::vector<BYTE>> out;
  std::size_t begin = 0;
  // Ends of 188, 376 and 376 give two samples of 188 bytes and an empty one.
  for (std::size_t end : m_sampleEnds) {
    out.emplace_back(m_bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                     m_bytes.begin() + static_cast<std::ptrdiff_t>(end));
    begin = end;
  }
  return out;
}

std::size_t EndOfStreamSink::sampleCount() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_sampleEnds.size();
}

std::size_t EndOfStreamSink::lateSamples() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_late;
}

int EndOfStreamSink::endOfStreamCount() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_endOfStream;
}

bool EndOfStreamSink::waitForEndOfStream() {
  std::unique_lock<std::mutex> lock(m_mu);
  // Returns at once if an end has already arrived, even one before a flush, since the count is not
  // reset.
  return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_endOfStream > 0; });
}

// ---- capturing sink

HRESULT CapturingSampleSink::allocate(DWORD size, const demux::DemuxOutputSampleParameter& parameter, BYTE** data) {
  // Discards a sample that was never delivered. Doing it before the failure check means a failed
  // allocation leaves nothing open.
  m_open.reset();
  if (FAILED(failAllocate)) return failAllocate;
  allocatedSizes.push_back(size);
  m_open = std::make_unique<SinkSample>();
  // A time needs both ends non-zero, whereas the media times below need just one: 0 to 5 is valid
  // as a media time but not as a time.
  m_open->timeValid = parameter.startTime != 0 && parameter.stopTime != 0;
  m_open->start = parameter.startTime;
  m_open->stop = parameter.stopTime;
  m_open->mediaTimeValid = parameter.mediaStartTime != 0 || parameter.mediaStopTime != 0;
  m_open->mediaStart = parameter.mediaStartTime;
  m_open->mediaStop = parameter.mediaStopTime;
  m_open->syncPoint = parameter.syncPoint;
  m_open->discontinuity = parameter.discontinuity;
  m_open->preroll = parameter.preroll;
  // Filled with a marker so that a byte the processor did not write shows.
  m_buffer.assign(size, 0xEE);
  *data = m_buffer.data();
  return S_OK;
}

// Replaces the times and flags given to allocate; the media times stay as they were.
HRESULT CapturingSampleSink::setDeliveryParameters(bool timeValid, REFERENCE_TIME start, REFERENCE_TIME stop,
                                                   BOOL preroll, BOOL syncPoint, BOOL discontinuity) {
  if (!m_open) return E_FAIL;
  m_open->timeValid = timeValid;
  m_open->start = timeValid ? start : 0;
  m_open->stop = timeValid ? stop : 0;
  m_open->preroll = preroll;
  m_open->syncPoint = syncPoint;
  m_open->discontinuity = discontinuity;
  return S_OK;
}

HRESULT CapturingSampleSink::deliver(DWORD length) {
  if (!m_open) return E_FAIL;
  // A simulated failure downstream uses up the sample, so a new one must be allocated.
  if (FAILED(failDeliver)) {
    m_open.reset();
    return failDeliver;
  }
  // A length beyond the allocated size fails but leaves the sample open, unlike the failure above.
  if (length > m_buffer.size()) return E_FAIL;
  // Keeps just the first `length` bytes; the buffer may be larger.
  m_open->data.assign(m_buffer.begin(), m_buffer.begin() + length);
  delivered.push_back(std::move(*m_open));
  m_open.reset();
  return S_OK;
}

HRESULT mapPids(IPin* pin, std::initializer_list<ULONG> pids, MEDIA_SAMPLE_CONTENT kind) {
  Ref<IMPEG2PIDMap> map;
  if (HRESULT hr = pin->QueryInterface(IID_IMPEG2PIDMap, map.putVoid()); hr != S_OK) return hr;
  // MapPID takes a pointer to non-const values, which an initializer list cannot give.
  std::vector<ULONG> list(pids);
  return map->MapPID(static_cast<ULONG>(list.size()), list.data(), kind);
}

std::vector<BYTE> packetsOf(const std::vector<BYTE>& stream, std::initializer_list<USHORT> pids) {
  std::vector<BYTE> out;
  // A partial packet at the end is left out.
  for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
    // The mask removes the three flag bits above the PID; without it a packet with its unit start
    // set would not match.
    const USHORT pid = static_cast<USHORT>(((stream[at + 1] & 0x1F) << 8) | stream[at + 2]);
    if (std::find(pids.begin(), pids.end(), pid) != pids.end())
      out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                 stream.begin() + static_cast<std::ptrdiff_t>(at + 188));
  }
  return out;
}

}  // namespace demuxtest
