/*
 * Pushes a given byte buffer downstream as a run of media samples, cut to the lengths a chunking
 * rule gives. When the output pin connects, it asks its filter for the media type, buffer count
 * and buffer size, so those settings take effect then. deliverAll takes one buffer per chunk,
 * fills and flags it and delivers it, on the calling thread or on the one startStreaming starts.
 * The settings are plain fields without a lock and must not change while a delivery runs.
 */
#include "tests/dshow_kit/ts_source.h"

#include <algorithm>
#include <cstring>
#include <future>

#include "platform/win32/clock.h"

namespace dshowkit {

DEFINE_GUID(CLSID_KitTsPushSource, 0x7D1A2C10, 0x5E3B, 0x4F60, 0x9A, 0x11, 0x20, 0x26, 0x12, 0x12, 0x00, 0x01);

// Sizes {4, 3} cut 10 bytes into 4, 3 and 3: the list starts over and the last chunk takes what is
// left. An empty list gives no chunks, whatever the total.
std::vector<std::size_t> Chunking::cut(std::size_t total) const {
  std::vector<std::size_t> out;
  std::size_t i = 0;
  while (total > 0 && !sizes.empty()) {
    // A size of 0 counts as 1; a list of zeros would otherwise never use up the total.
    const std::size_t want = std::max<std::size_t>(1, sizes[i++ % sizes.size()]);
    const std::size_t n = std::min(want, total);
    out.push_back(n);
    total -= n;
  }
  return out;
}

// ---- pin

TsSourcePin::TsSourcePin(TsPushSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("TS source pin"), filter, lock, phr, u"TS Out"), m_source(filter) {}

HRESULT TsSourcePin::CheckMediaType(const CMediaType* pmt) {
  if (m_source->offered().IsValid()) return *pmt == m_source->offered() ? S_OK : S_FALSE;
  return (*pmt->Type() == MEDIATYPE_Stream && *pmt->Subtype() == MEDIASUBTYPE_MPEG2_TRANSPORT) ? S_OK : S_FALSE;
}

HRESULT TsSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  if (m_source->offered().IsValid()) {
    *pMediaType = m_source->offered();
    return S_OK;
  }
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Stream);
  pMediaType->SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
  pMediaType->SetFormatType(&FORMAT_None);
  pMediaType->SetVariableSize();
  return S_OK;
}

HRESULT TsSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  ALLOCATOR_PROPERTIES want = *pRequest;
  // The downstream request is only ever raised: 1 buffer of 0 bytes becomes 4 of 188 with the
  // defaults.
  want.cBuffers = std::max(want.cBuffers, m_source->bufferCount());
  want.cbBuffer = std::max(want.cbBuffer, m_source->bufferSize());
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return (actual.cbBuffer < want.cbBuffer || actual.cBuffers < want.cBuffers) ? E_FAIL : S_OK;
}

// ---- filter

TsPushSource::TsPushSource()
    : CBaseFilter(NAME("TS push source"), nullptr, &m_lock, CLSID_KitTsPushSource),
      m_pin(this, &m_lock, nullptr) {}

TsPushSource::~TsPushSource() {
  // Destroying a joinable std::thread ends the process, and the thread still uses this object's
  // members.
  if (m_thread.joinable()) m_thread.join();
}

Ref<TsPushSource> TsPushSource::create() {
  auto* source = new TsPushSource();
  // This is the one reference the Ref adopts; adopt adds none itself.
  source->NonDelegatingAddRef();
  return Ref<TsPushSource>::adopt(source);
}

CBasePin* TsPushSource::GetPin(int n) { return n == 0 ? &m_pin : nullptr; }

void TsPushSource::setData(std::vector<BYTE> data, Chunking chunking) {
  m_data = std::move(data);
  m_chunking = std::move(chunking);
}

void TsPushSource::setBuffers(LONG count, LONG size) {
  m_bufferCount = count;
  m_bufferSize = size;
}

void TsPushSource::setTimestamps(REFERENCE_TIME first, REFERENCE_TIME step) {
  m_stamp = true;
  m_first = first;
  m_step = step;
}

LONG TsPushSource::bufferSize() const {
  if (m_bufferSize > 0) return m_bufferSize;
  std::size_t largest = 188;
  for (std::size_t s : m_chunking.sizes) largest = std::max(largest, s);
  return static_cast<LONG>(largest);
}

HRESULT TsPushSource::deliverAll() {
  std::size_t offset = 0;
  std::size_t index = 0;
  for (std::size_t length : m_chunking.cut(m_data.size())) {
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // Reached when a chunk is larger than the agreed buffers, for example after setData with
    // bigger chunks on a connected pin.
    if (static_cast<std::size_t>(sample->GetSize()) < length) {
      sample->Release();
      return VFW_E_BUFFER_OVERFLOW;
    }
    std::memcpy(p, m_data.data() + offset, length);
    sample->SetActualDataLength(static_cast<LONG>(length));
    sample->SetSyncPoint(TRUE);
    if (index == 0) sample->SetDiscontinuity(TRUE);
    if (index == 0 && m_firstSampleType.IsValid()) sample->SetMediaType(&m_firstSampleType);
    if (m_stamp) {
      // With first 1000 and step 500, sample 2 gets 2000 to 2500. The index restarts at 0 in each
      // call, while m_delivered keeps adding up.
      REFERENCE_TIME start = m_first + m_step * static_cast<REFERENCE_TIME>(index);
      REFERENCE_TIME stop = start + m_step;
      sample->SetTime(&start, &stop);
    }
    hr = m_pin.Deliver(sample);
    sample->Release();
    if (FAILED(hr)) return hr;
    offset += length;
    ++index;
    ++m_delivered;
  }
  if (m_sendEndOfStream) m_pin.DeliverEndOfStream();
  return S_OK;
}

void TsPushSource::startStreaming() {
  // Ends when every chunk is delivered or a delivery fails (a stop decommits the allocator, which
  // fails the wait for a buffer).
  // Registered with the clock before this returns, so a virtual clock never runs ahead of it.
  std::promise<void> registered;
  // The future must be taken before the promise moves into the lambda.
  auto done = registered.get_future();
  m_thread = std::thread([this, registered = std::move(registered)]() mutable {
    win32::ClockThread onClock;
    registered.set_value();
    m_threadResult = deliverAll();
  });
  done.wait();
}

HRESULT TsPushSource::joinStreaming() {
  // The join also makes the thread's plain write of m_threadResult visible here. A second
  // startStreaming needs this call first.
  if (m_thread.joinable()) m_thread.join();
  return m_threadResult;
}

}  // namespace dshowkit
