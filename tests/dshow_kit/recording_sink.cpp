/*
 * Ends a stream in a filter that copies each arriving sample and counts the flush, segment and
 * end-of-stream calls. The pin does the base-class checks and then hands samples to the filter's
 * receive(), which may block at a gate, answer a scripted failure, or record and optionally hold
 * the sample. Streaming threads and the test share the records under m_mu, and m_cv signals both
 * new samples and gate changes. The gate wait also depends on flushing and stopped states that
 * m_mu does not guard, so those changes go through wakeGate().
 */
#include "tests/dshow_kit/recording_sink.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/win32/clock.h"

namespace dshowkit {
namespace {

DEFINE_GUID(CLSID_KitRecordingSink, 0x7D1A2C10, 0x5E3B, 0x4F60, 0x9A, 0x11, 0x20, 0x26, 0x12, 0x12, 0x00, 0x02);

// A guard against a test that waits for something that never comes: it fails instead of hanging.
constexpr auto kTestWaitLimit = std::chrono::seconds(30);

// Waits through the platform clock, so a virtual clock moves on while the test waits for what its
// threads produce over (virtual) time; the real-time limit still ends a wait that nothing ends.
void waitLimited(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const std::function<bool()>& ready) {
  // A timeout is not reported to the caller, so a test must still check the counts after waiting.
  const auto limit = std::chrono::steady_clock::now() + kTestWaitLimit;
  win32::currentClock().waitUntil(lock, cv, win32::deadlineAfterMs(30'000),
                                  [&] { return ready() || std::chrono::steady_clock::now() > limit; });
}

}  // namespace

// ---- pin

RecordingPin::RecordingPin(RecordingSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("Recording pin"), filter, lock, phr, u"In"), m_sink(filter) {}

HRESULT RecordingPin::CheckMediaType(const CMediaType* pmt) { return m_sink->acceptsType(*pmt) ? S_OK : S_FALSE; }

HRESULT RecordingPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  std::lock_guard g(m_sink->m_mu);
  if (static_cast<std::size_t>(iPosition) >= m_sink->m_proposed.size()) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = m_sink->m_proposed[static_cast<std::size_t>(iPosition)];
  return S_OK;
}

HRESULT RecordingPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  std::lock_guard g(m_sink->m_mu);
  if (!m_sink->m_haveRequirements) return E_NOTIMPL;
  *pProps = m_sink->m_requirements;
  return S_OK;
}

HRESULT RecordingPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE, as given during a flush, also ends here, so such samples are neither recorded nor
  // gated.
  if (hr != S_OK) return hr;
  return m_sink->receive(pSample);
}

HRESULT RecordingPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  std::lock_guard g(m_sink->m_mu);
  ++m_sink->m_endOfStream;
  return S_OK;
}

HRESULT RecordingPin::BeginFlush() {
  // The base class marks the pin as flushing before the gate is woken; in the other order a
  // blocked receive() could recheck, find nothing changed and sleep on.
  HRESULT hr = CBaseInputPin::BeginFlush();
  {
    std::lock_guard g(m_sink->m_mu);
    ++m_sink->m_beginFlush;
  }
  m_sink->wakeGate();
  return hr;
}

HRESULT RecordingPin::EndFlush() {
  HRESULT hr = CBaseInputPin::EndFlush();
  std::lock_guard g(m_sink->m_mu);
  ++m_sink->m_endFlush;
  return hr;
}

HRESULT RecordingPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBaseInputPin::NewSegment(tStart, tStop, dRate);
  std::lock_guard g(m_sink->m_mu);
  ++m_sink->m_newSegment;
  return S_OK;
}

// ---- filter

RecordingSink::RecordingSink()
    : CBaseFilter(NAME("Recording sink"), nullptr, &m_lock, CLSID_KitRecordingSink), m_pin(this, &m_lock, nullptr) {}

RecordingSink::~RecordingSink() { releaseHeld(); }

Ref<RecordingSink> RecordingSink::create() {
  auto* sink = new RecordingSink();
  sink->NonDelegatingAddRef();
  return Ref<RecordingSink>::adopt(sink);
}

CBasePin* RecordingSink::GetPin(int n) { return n == 0 ? &m_pin : nullptr; }

HRESULT RecordingSink::Stop() {
  HRESULT hr = CBaseFilter::Stop();
  // Comes after the base Stop, so that a blocked receive() finds IsStopped() true when it wakes.
  wakeGate();
  return hr;
}

void RecordingSink::accept(const GUID& major, const GUID& sub) {
  std::lock_guard g(m_mu);
  m_acceptMajor = major;
  m_acceptSub = sub;
}

void RecordingSink::propose(std::vector<CMediaType> types) {
  std::lock_guard g(m_mu);
  m_proposed = std::move(types);
  // Marks existing media type enumerators as out of date.
  m_pin.IncrementTypeVersion();
}

void RecordingSink::requireAllocator(const ALLOCATOR_PROPERTIES& props) {
  std::lock_guard g(m_mu);
  m_haveRequirements = true;
  m_requirements = props;
}

bool RecordingSink::acceptsType(const CMediaType& mt) {
  std::lock_guard g(m_mu);
  // Rejected types are logged too, so checkedTypes() shows the whole negotiation in order.
  m_checked.push_back(mt);
  // GUID_NULL acts as a wildcard for its half of the comparison.
  return (m_acceptMajor == GUID_NULL || mt.majortype == m_acceptMajor) &&
         (m_acceptSub == GUID_NULL || mt.subtype == m_acceptSub);
}

// Lets `after` samples through, then fails `count` of them; a negative count fails without end.
// With count 2 and after 3, samples 1 to 3 are recorded, 4 and 5 get hr, and 6 is recorded again.
void RecordingSink::failWith(HRESULT hr, int count, int after) {
  std::lock_guard g(m_mu);
  m_failHr = hr;
  m_failCount = count;
  m_failAfter = after;
}

void RecordingSink::holdSamples(bool hold) {
  std::lock_guard g(m_mu);
  // Turning this off keeps the samples already held; releaseHeld() lets them go.
  m_hold = hold;
}

void RecordingSink::releaseHeld() {
  std::vector<IMediaSample*> held;
  {
    // Swapped out under the lock but released outside it, because a last Release can run allocator
    // code that should not run under m_mu.
    std::lock_guard g(m_mu);
    held.swap(m_held);
  }
  for (IMediaSample* s : held) s->Release();
}

std::size_t RecordingSink::heldCount() {
  std::lock_guard g(m_mu);
  return m_held.size();
}

void RecordingSink::closeGate() {
  std::lock_guard g(m_mu);
  m_gateOpen = false;
}

void RecordingSink::openGate() {
  {
    std::lock_guard g(m_mu);
    m_gateOpen = true;
  }
  m_cv.notify_all();
}

// The empty locked block matters: a waiter that has just tested its condition still owns m_mu
// until it sleeps. Passing through the mutex first means the notify cannot fall between that test
// and the sleep.
void RecordingSink::wakeGate() {
  { std::lock_guard g(m_mu); }
  m_cv.notify_all();
}

void RecordingSink::waitUntilWaiting(int n) {
  std::unique_lock lock(m_mu);
  waitLimited(lock, m_cv, [&] { return m_waiting >= n; });
}

void RecordingSink::waitForSamples(std::size_t n) {
  std::unique_lock lock(m_mu);
  waitLimited(lock, m_cv, [&] { return m_samples.size() >= n; });
}

HRESULT RecordingSink::receive(IMediaSample* sample) {
  std::unique_lock lock(m_mu);
  if (!m_gateOpen) {
    ++m_waiting;
    // Wakes waitUntilWaiting(), which shares this condition variable.
    m_cv.notify_all();
    // A slow consumer: the test opens the gate; a flush or stop lets the sample go.
    win32::currentClock().waitUntil(lock, m_cv, win32::kNoDeadline,
                                    [&] { return m_gateOpen || m_pin.IsFlushing() || IsStopped(); });
    --m_waiting;
    // An open gate wins over a flush or stop, and the sample goes on to be recorded.
    if (!m_gateOpen) return m_pin.IsFlushing() ? S_FALSE : VFW_E_WRONG_STATE;
  }
  if (m_failCount != 0) {
    if (m_failAfter > 0) {
      --m_failAfter;
    } else {
      if (m_failCount > 0) --m_failCount;
      return m_failHr;
    }
  }
  RecordedSample r{};
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  const LONG length = sample->GetActualDataLength();
  // A sample without data is still recorded, with empty bytes.
  if (p && length > 0) {
    // Copied as a block: AddressSanitizer moves what the library copies as a range (memmove) one
    // byte at a time, and a stream's samples add up to tens of megabytes per test.
    r.data.resize(static_cast<std::size_t>(length));
    std::memcpy(r.data.data(), p, r.data.size());
  }
  // The result codes are kept because a sample may carry no times, and zeros alone would not show
  // that.
  r.timeResult = sample->GetTime(&r.start, &r.stop);
  r.mediaTimeResult = sample->GetMediaTime(&r.mediaStart, &r.mediaStop);
  r.syncPoint = sample->IsSyncPoint() == S_OK;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  r.preroll = sample->IsPreroll() == S_OK;
  AM_MEDIA_TYPE* type = nullptr;
  r.typeChanged = sample->GetMediaType(&type) == S_OK;
  // GetMediaType hands over an allocated copy, which the caller must free.
  if (type) DeleteMediaType(type);
  m_samples.push_back(std::move(r));
  if (m_hold) {
    // The extra reference keeps the buffer from returning to its allocator, so holding enough
    // samples can starve the upstream filter.
    sample->AddRef();
    m_held.push_back(sample);
  }
  lock.unlock();
  m_cv.notify_all();
  return S_OK;
}

std::vector<RecordedSample> RecordingSink::samples() {
  std::lock_guard g(m_mu);
  return m_samples;
}

std::vector<RecordedSample> RecordingSink::samples(std::size_t from) {
  std::lock_guard g(m_mu);
  // Also keeps the iterator arithmetic below within the vector.
  if (from >= m_samples.size()) return {};
  return std::vector<RecordedSample>(m_samples.begin() + static_cast<std::ptrdiff_t>(from), m_samples.end());
}

std::vector<RecordedSample> RecordingSink::takeSamples() {
  std::lock_guard g(m_mu);
  // Leaves the list empty, so sampleCount() and waitForSamples() count from zero again; the event
  // counters keep their values.
  return std::exchange(m_samples, {});
}

std::size_t RecordingSink::sampleCount() {
  std::lock_guard g(m_mu);
  return m_samples.size();
}

std::vector<BYTE> RecordingSink::bytes() {
  std::lock_guard g(m_mu);
  std::vector<BYTE> all;
  // Joins the payloads in arrival order, so sample boundaries are lost.
  for (const auto& s : m_samples) all.insert(all.end(), s.data.begin(), s.data.end());
  return all;
}

int RecordingSink::endOfStreamCount() {
  std::lock_guard g(m_mu);
  return m_endOfStream;
}

int RecordingSink::beginFlushCount() {
  std::lock_guard g(m_mu);
  return m_beginFlush;
}

int RecordingSink::endFlushCount() {
  std::lock_guard g(m_mu);
  return m_endFlush;
}

int RecordingSink::newSegmentCount() {
  std::lock_guard g(m_mu);
  return m_newSegment;
}

std::vector<CMediaType> RecordingSink::checkedTypes() {
  std::lock_guard g(m_mu);
  return m_checked;
}

}  // namespace dshowkit
