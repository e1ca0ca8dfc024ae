/*
 * Joins the two pins to the component derived from the filter. Connection questions go from either
 * pin to the component's type and buffer decisions, and the output side answers once the input is
 * connected, since what it offers depends on the input. While streaming, a sample enters through
 * Receive, the component's Process makes output from it, OutputBuffer finds room and Deliver sends
 * it on, all on the caller's thread under the stream lock. Flush and stop must unblock that thread
 * before they wait for the same lock.
 */
#include "outside/ffmpeg_common/stream_filter.h"

#include "outside/ffmpeg_common/ffmpeg_log.h"

namespace outside {

// ---- input

StreamInputPin::StreamInputPin(StreamFilter* filter, CCritSec* lock, LPCWSTR name)
    : CBaseInputPin(NAME("stream filter input"), filter, lock, nullptr, name), m_owner(filter) {}

HRESULT StreamInputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  return m_owner->CheckInputType(*pmt);
}

HRESULT StreamInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (SUCCEEDED(hr)) hr = m_owner->SetInputType(*pmt);
  return hr;
}

HRESULT StreamInputPin::BreakConnect() {
  m_owner->InputDisconnected();
  return CBaseInputPin::BreakConnect();
}

// The base class answers S_FALSE during a flush, which SUCCEEDED would let through, so anything
// but S_OK ends here and the sample never reaches Process.
HRESULT StreamInputPin::Receive(IMediaSample* pSample) {
  std::lock_guard stream(m_owner->m_streamLock);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_owner->Process(pSample);
}

HRESULT StreamInputPin::EndOfStream() {
  std::lock_guard stream(m_owner->m_streamLock);
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // Drained before the end of stream is passed on, so output still held by the component goes out
  // ahead of it.
  m_owner->Drain();
  if (!m_owner->output().IsConnected()) return S_OK;
  return m_owner->output().DeliverEndOfStream();
}

HRESULT StreamInputPin::BeginFlush() {
  // This is the filter lock. Taking the stream lock here would wait on the very delivery the flush
  // has to release.
  CAutoLock lock(m_pLock);
  const HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  // Downstream first, so a delivery blocked there returns and lets go of the stream lock.
  return m_owner->output().IsConnected() ? m_owner->output().DeliverBeginFlush() : S_OK;
}

HRESULT StreamInputPin::EndFlush() {
  {
    // The inner scope gives the stream lock back before the filter lock is taken. Stop and Pause
    // nest them filter lock first, so holding both here in the opposite order could deadlock. The
    // component drops its data while the base pin still refuses samples.
    std::lock_guard stream(m_owner->m_streamLock);
    m_owner->Flush();
  }
  CAutoLock lock(m_pLock);
  const HRESULT hr = CBaseInputPin::EndFlush();
  if (FAILED(hr)) return hr;
  return m_owner->output().IsConnected() ? m_owner->output().DeliverEndFlush() : S_OK;
}

HRESULT StreamInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_owner->output().IsConnected() ? m_owner->output().DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

// ---- output

StreamOutputPin::StreamOutputPin(StreamFilter* filter, CCritSec* lock, LPCWSTR name)
    : CBaseOutputPin(NAME("stream filter output"), filter, lock, nullptr, name), m_owner(filter) {}

HRESULT StreamOutputPin::CheckConnect(IPin* pPin) {
  if (!m_owner->input().IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT StreamOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  if (!m_owner->input().IsConnected()) return VFW_E_NOT_CONNECTED;
  return m_owner->CheckOutputType(*pmt);
}

HRESULT StreamOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  // A success code: enumerating types on an unconnected input gives an empty list rather than an
  // error.
  if (!m_owner->input().IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_owner->GetOutputType(iPosition, pMediaType);
}

HRESULT StreamOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  LONG size = 0;
  LONG count = 0;
  m_owner->OutputBuffers(&size, &count);
  // The larger of the two wishes wins, field by field: a request for 1 buffer of 4096 bytes
  // against a component's 3 of 1000 becomes 3 of 4096.
  ALLOCATOR_PROPERTIES want = *pRequest;
  if (want.cbBuffer < size) want.cbBuffer = size;
  if (want.cBuffers < count) want.cBuffers = count;
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // Fewer buffers than asked for will do, but not smaller ones.
  return actual.cbBuffer >= size && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

// Buffers never shrink: with 4096 agreed, 6000 resets the allocator and a later 5000 returns
// early. Count and alignment stay as agreed.
HRESULT StreamOutputPin::growBuffers(LONG bytes) {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  ALLOCATOR_PROPERTIES props{};
  HRESULT hr = m_pAllocator->GetProperties(&props);
  if (FAILED(hr)) return hr;
  if (props.cbBuffer >= bytes) return S_OK;
  props.cbBuffer = bytes;
  // Every buffer of ours is back (none is held between samples), so the allocator may change.
  hr = m_pAllocator->Decommit();
  ALLOCATOR_PROPERTIES actual{};
  if (SUCCEEDED(hr)) hr = m_pAllocator->SetProperties(&props, &actual);
  // Committed again even when the resize failed, as a decommitted allocator would refuse all later
  // buffers. The earlier error is the one reported.
  const HRESULT commit = m_pAllocator->Commit();
  if (FAILED(hr)) return hr;
  if (FAILED(commit)) return commit;
  return actual.cbBuffer >= bytes ? S_OK : E_OUTOFMEMORY;
}

bool StreamOutputPin::downstreamAccepts(const CMediaType& type) {
  // A refusal is S_FALSE, also a success code, hence the exact comparison.
  return m_Connected != nullptr && m_Connected->QueryAccept(&type) == S_OK;
}

// ---- filter

StreamFilter::StreamFilter(ObjectName name, LPUNKNOWN outer, REFCLSID clsid, LPCWSTR inputName, LPCWSTR outputName)
    : CBaseFilter(name, outer, &m_filterLock, clsid),
      m_input(this, &m_filterLock, inputName),
      m_output(this, &m_filterLock, outputName) {
  RouteFFmpegLog();
}

StreamFilter::~StreamFilter() = default;

CBasePin* StreamFilter::GetPin(int n) {
  if (n == 0) return &m_input;
  if (n == 1) return &m_output;
  return nullptr;
}

HRESULT StreamFilter::Stop() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) return S_OK;
  // The pins go inactive first: a delivery waiting for a buffer returns, so the stream lock frees.
  const HRESULT hr = CBaseFilter::Stop();
  std::lock_guard stream(m_streamLock);
  StopStreaming();
  return hr;
}

HRESULT StreamFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) {
    std::lock_guard stream(m_streamLock);
    // Runs before the base class activates the pins, so the component is ready before the first
    // sample, and is skipped when going from running to paused.
    StartStreaming();
  }
  return CBaseFilter::Pause();
}

// On success the caller owns a reference and must release it before asking for a larger buffer,
// because growing needs all of them back. On failure the pointer is null.
HRESULT StreamFilter::OutputBuffer(LONG bytes, IMediaSample** sample) {
  *sample = nullptr;
  if (!m_output.IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = m_output.growBuffers(bytes);
  if (FAILED(hr)) return hr;
  hr = m_output.GetDeliveryBuffer(sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  if ((*sample)->GetSize() < bytes) {
    (*sample)->Release();
    *sample = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace outside
