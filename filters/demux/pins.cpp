// The input pin and the output pins of the demultiplexer.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "filters/demux/demux_filter.h"
#include "filters/demux/trace.h"

// ---- input pin

CTSDecryptDemuxInputPIN::CTSDecryptDemuxInputPIN(CTSDecryptDemux* demux, CTSDecryptDemuxBaseFilter* filter,
                                                 CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("TS demux input pin"), filter, lock, phr, u"Stream Pin"),
      m_demux(demux),
      m_worker(kInputQueueSamples) {
  m_worker.setName("Stream Pin");
  // The queued samples are processed on this worker's thread, not in Receive. phr is written only
  // when the start fails, so an error already reported by the base constructor is kept.
  HRESULT hr = m_worker.start([this](demux::CStreamDataQueue::Node& node) { return m_demux->processInputNode(node); },
                              nullptr);
  if (FAILED(hr) && phr) *phr = hr;
}

// The worker's callback goes through this pin to m_demux, so it is stopped while the members still
// exist.
CTSDecryptDemuxInputPIN::~CTSDecryptDemuxInputPIN() { m_worker.stop(); }

HRESULT CTSDecryptDemuxInputPIN::SetMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pLock);
  return CBaseInputPin::SetMediaType(pmt);
}

HRESULT CTSDecryptDemuxInputPIN::CompleteConnect(IPin* pReceivePin) {
  CAutoLock lock(m_pLock);
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  if (SUCCEEDED(hr)) m_connected = true;
  return hr;
}

HRESULT CTSDecryptDemuxInputPIN::BreakConnect() {
  m_connected = false;
  return CBaseInputPin::BreakConnect();
}

// The allocator must answer GetProperties before it is accepted; the values it reports are not
// used.
HRESULT CTSDecryptDemuxInputPIN::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (!pAllocator) return E_FAIL;
  ALLOCATOR_PROPERTIES props{};
  HRESULT hr = pAllocator->GetProperties(&props);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

// Only queues the bytes for the worker, so the upstream thread does not wait for the packet work.
// Samples are taken one at a time under m_receiveLock, not under m_pLock as in the state calls.
HRESULT CTSDecryptDemuxInputPIN::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_receiveLock);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // The base class answers S_FALSE while the pin is flushing, which SUCCEEDED would let through,
  // so the test is for S_OK exactly.
  if (hr != S_OK) {
    demux::demuxTrace("(CTSDecryptDemuxInputPIN::Receive) CBaseInputPin::Receive() Failed !");
    return hr;
  }
  // Counts each accepted sample, even one without bytes, which is answered with S_OK but not
  // queued.
  m_demux->m_receivingDataCounter.fetch_add(1);
  const LONG length = pSample->GetActualDataLength();
  BYTE* data = nullptr;
  if (length > 0 && SUCCEEDED(pSample->GetPointer(&data)) && data) {
    m_worker.put(data, static_cast<std::uint32_t>(length));
  }
  return S_OK;
}

HRESULT CTSDecryptDemuxInputPIN::EndOfStream() {
  CAutoLock lock(m_pLock);
  // The end of the stream follows the samples still queued: the input thread hands it on to
  // every output behind the data it routed there (CTSDecryptDemux::passEndOfStream).
  if (!m_worker.putEndOfStream(m_demux->flushCount())) {
    demux::demuxTrace("(CTSDecryptDemuxInputPIN::EndOfStream) End of stream could not be queued !");
    return E_OUTOFMEMORY;
  }
  return CBaseInputPin::EndOfStream();
}

HRESULT CTSDecryptDemuxInputPIN::BeginFlush() {
  CAutoLock lock(m_pLock);
  // The queued samples stay, but an end of stream still on its way must not follow the flush.
  m_demux->cancelPendingEndOfStream();
  const int count = m_demux->dataPinCount();
  for (int i = 0; i < count; ++i) {
    // dataPinAt can give null for an index below the count, so each entry is tested before use.
    if (auto* pin = m_demux->dataPinAt(i)) {
      HRESULT hr = pin->DeliverBeginFlush();
      if (FAILED(hr)) return hr;
    }
  }
  HRESULT hr = m_demux->livePin()->DeliverBeginFlush();
  if (FAILED(hr)) return hr;
  hr = m_demux->recordPin()->DeliverBeginFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::BeginFlush();
}

// Follows the order of BeginFlush. The base call comes last, so the input pin accepts samples
// again only after the outputs have been told that the flush is over.
HRESULT CTSDecryptDemuxInputPIN::EndFlush() {
  CAutoLock lock(m_pLock);
  const int count = m_demux->dataPinCount();
  for (int i = 0; i < count; ++i) {
    if (auto* pin = m_demux->dataPinAt(i)) {
      HRESULT hr = pin->DeliverEndFlush();
      if (FAILED(hr)) return hr;
    }
  }
  HRESULT hr = m_demux->livePin()->DeliverEndFlush();
  if (FAILED(hr)) return hr;
  hr = m_demux->recordPin()->DeliverEndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

// The first output that reports a failure ends the round, and the input pin then does not take the
// new segment itself.
HRESULT CTSDecryptDemuxInputPIN::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CAutoLock lock(m_pLock);
  const int count = m_demux->dataPinCount();
  for (int i = 0; i < count; ++i) {
    if (auto* pin = m_demux->dataPinAt(i)) {
      HRESULT hr = pin->DeliverNewSegment(tStart, tStop, dRate);
      if (FAILED(hr)) return hr;
    }
  }
  HRESULT hr = m_demux->livePin()->DeliverNewSegment(tStart, tStop, dRate);
  if (FAILED(hr)) return hr;
  hr = m_demux->recordPin()->DeliverNewSegment(tStart, tStop, dRate);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

// ---- output pin base

CTSDecryptOutputPinBase::CTSDecryptOutputPinBase(ObjectName objectName, CTSDecryptDemux* demux,
                                                 CTSDecryptDemuxBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                                                 LPCWSTR name, std::uint32_t queueCapacity)
    : CBaseOutputPin(objectName, filter, lock, phr, name), m_demux(demux), m_worker(queueCapacity) {
  HRESULT hr = S_OK;
  auto* allocator = new (std::nothrow) CMemAllocator(NAME("TS demux output allocator"), nullptr, &hr);
  if (!allocator) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  // A new CMemAllocator starts with a reference count of zero; this query adds the one reference
  // the pin holds until its destructor.
  allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_ownAllocator));
  // Eight buffers of 8192 bytes, alignment 1, no prefix. The size is only a start: obtainSample
  // changes it whenever a different length is asked for.
  ALLOCATOR_PROPERTIES request{8, 8192, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  if (FAILED(m_ownAllocator->SetProperties(&request, &actual)) && phr) *phr = E_FAIL;
}

// The worker's thread takes buffers from the allocator, so it has to be stopped before the
// reference is released.
CTSDecryptOutputPinBase::~CTSDecryptOutputPinBase() {
  shutDown();
  if (m_ownAllocator) m_ownAllocator->Release();
}

// The order matters: once m_active is false, obtainSample turns requests away and cannot commit
// the allocator again behind the decommit.
void CTSDecryptOutputPinBase::shutDown() {
  // A delivery thread waiting for a buffer is woken by the decommit.
  {
    std::lock_guard<std::mutex> lock(m_allocLock);
    m_active = false;
  }
  if (m_ownAllocator) m_ownAllocator->Decommit();
  m_worker.stop();
}

bool CTSDecryptOutputPinBase::isActive() {
  std::lock_guard<std::mutex> lock(m_allocLock);
  return m_active;
}

// Wraps both callbacks in m_deliveryLock, so a delivery and a flush of this pin never overlap, and
// Inactive can wait for the one in progress by taking the same lock.
HRESULT CTSDecryptOutputPinBase::startWorker(std::function<bool(demux::CStreamDataQueue::Node&)> process,
                                             std::function<void()> flush) {
  return m_worker.start(
      [this, process = std::move(process)](demux::CStreamDataQueue::Node& node) {
        std::lock_guard<std::mutex> lock(m_deliveryLock);
        return process(node);
      },
      [this, flush = std::move(flush)] {
        std::lock_guard<std::mutex> lock(m_deliveryLock);
        flush();
      });
}

// Offers the pin's own allocator and no other, since obtainSample resizes and commits exactly that
// one. A downstream pin that refuses it makes the connection fail.
HRESULT CTSDecryptOutputPinBase::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (!pPin || !ppAlloc) return E_POINTER;
  *ppAlloc = nullptr;
  if (!m_ownAllocator) return VFW_E_NO_ALLOCATOR;
  HRESULT hr = pPin->NotifyAllocator(m_ownAllocator, TRUE);
  if (FAILED(hr)) return hr;
  *ppAlloc = m_ownAllocator;
  // The base class releases its allocator pointer on disconnect, so the pointer handed out needs a
  // reference besides the one the destructor gives back.
  m_ownAllocator->AddRef();
  return S_OK;
}

// m_connected is the flag deliverCopy tests; m_Connected, one letter apart, is the base class's
// pointer to the peer pin. The flag is set only once the base class has completed the connection.
HRESULT CTSDecryptOutputPinBase::CompleteConnect(IPin* pReceivePin) {
  CAutoLock lock(m_pLock);
  HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  if (SUCCEEDED(hr)) m_connected = true;
  return hr;
}

// The flag is cleared first, so deliverCopy drops further nodes before the connection is taken
// down.
HRESULT CTSDecryptOutputPinBase::BreakConnect() {
  m_connected = false;
  return CBaseOutputPin::BreakConnect();
}

// An unconnected pin reports success but stays inactive, so the filter can start with outputs left
// unused. m_active is set last, because obtainSample asks for buffers as soon as it is true.
HRESULT CTSDecryptOutputPinBase::Active() {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return S_OK;
  // Outside the allocator lock: a flush still being answered may look at the pin's state.
  m_worker.resetSignals();
  std::lock_guard<std::mutex> alloc(m_allocLock);
  HRESULT hr = m_ownAllocator->Commit();
  if (FAILED(hr)) return hr;
  hr = CBaseOutputPin::Active();
  if (SUCCEEDED(hr)) m_active = true;
  return hr;
}

HRESULT CTSDecryptOutputPinBase::Inactive() {
  m_worker.signalFlush();
  {
    // This lock is given up before m_deliveryLock is awaited below. A delivery holds
    // m_deliveryLock and takes m_allocLock in obtainSample, so waiting with m_allocLock held would
    // deadlock.
    std::lock_guard<std::mutex> alloc(m_allocLock);
    m_active = false;
    m_ownAllocator->Decommit();
  }
  // A delivery in progress ends before the pin counts as stopped (the decommit above wakes one
  // that waits for a buffer); the downstream filter may go right after.
  { std::lock_guard<std::mutex> wait(m_deliveryLock); }
  return CBaseOutputPin::Inactive();
}

// Without a downstream input the sample is dropped and the call still reports success.
HRESULT CTSDecryptOutputPinBase::Deliver(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  IMemInputPin* input = m_pInputPin;
  return input ? input->Receive(pSample) : S_OK;
}

// As in the three methods below, the peer's answer is ignored and a missing peer counts as
// success, so a refusing filter does not stop the input pin from going on to its other outputs.
HRESULT CTSDecryptOutputPinBase::DeliverEndOfStream() {
  if (m_Connected) m_Connected->EndOfStream();
  return S_OK;
}

HRESULT CTSDecryptOutputPinBase::DeliverBeginFlush() {
  if (m_Connected) m_Connected->BeginFlush();
  return S_OK;
}

HRESULT CTSDecryptOutputPinBase::DeliverEndFlush() {
  if (m_Connected) m_Connected->EndFlush();
  return S_OK;
}

HRESULT CTSDecryptOutputPinBase::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_Connected) m_Connected->NewSegment(tStart, tStop, dRate);
  return S_OK;
}

// Fetches a sample with a buffer of exactly the given size and clears the times and flags left
// from its last use. On success the caller holds a reference and must release it.
HRESULT CTSDecryptOutputPinBase::obtainSample(LONG size, IMediaSample** sample) {
  *sample = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_allocLock);
    if (!m_active) return VFW_E_NOT_COMMITTED;
    ALLOCATOR_PROPERTIES props{};
    HRESULT hr = m_ownAllocator->GetProperties(&props);
    if (FAILED(hr)) return hr;
    // Any difference forces a resize, a smaller size too: a 188-byte request after the initial
    // 8192 shrinks the buffers, and further 188-byte requests then skip this block.
    if (props.cbBuffer != size) {
      demux::demuxTrace("Buffer Size does not match !");
      // Downstream gives its buffers back on a flush, so the size can change.
      DeliverBeginFlush();
      DeliverEndFlush();
      // The allocator refuses SetProperties while it is committed or has buffers outstanding,
      // hence the flush before and the decommit here.
      hr = m_ownAllocator->Decommit();
      if (FAILED(hr)) {
        demux::demuxTrace("Decommit() Failed !");
        return hr;
      }
      ALLOCATOR_PROPERTIES want = props;
      want.cbBuffer = size;
      ALLOCATOR_PROPERTIES actual{};
      hr = m_ownAllocator->SetProperties(&want, &actual);
      if (FAILED(hr)) demux::demuxTrace("SetProperties() Failed !");
      // Committed again whatever the size: the pin keeps working with the buffers it had.
      HRESULT commit = m_ownAllocator->Commit();
      if (FAILED(commit)) demux::demuxTrace("Commit() Failed !");
      if (FAILED(hr)) return hr;
      if (FAILED(commit)) return commit;
    }
  }
  // This call can wait for a free buffer, so m_allocLock is already released: Inactive and
  // shutDown need it before they reach the decommit that ends the wait.
  HRESULT hr = m_ownAllocator->GetBuffer(sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  if (!*sample) {
    demux::demuxTrace("Sample Buffer Pointer Equal To Zero !");
    return E_FAIL;
  }
  (*sample)->SetTime(nullptr, nullptr);
  (*sample)->SetMediaTime(nullptr, nullptr);
  (*sample)->SetSyncPoint(FALSE);
  (*sample)->SetDiscontinuity(FALSE);
  (*sample)->SetPreroll(FALSE);
  return S_OK;
}

// ---- live and record outputs

CTSDecryptRealOutPutPIN::CTSDecryptRealOutPutPIN(CTSDecryptDemux* demux, CTSDecryptDemuxBaseFilter* filter,
                                                 CCritSec* lock, HRESULT* phr, LPCWSTR name,
                                                 std::uint32_t queueCapacity)
    : CTSDecryptOutputPinBase(NAME("TS demux stream output pin"), demux, filter, lock, phr, name, queueCapacity) {
  m_worker.setName(name == std::u16string_view(u"Live Data Pin") ? "Live Data Pin" : "Record Data Pin");
  HRESULT hr = startWorker([this](demux::CStreamDataQueue::Node& node) { return deliverCopy(node); },
                           [this] { flushDownstream(); });
  if (FAILED(hr) && phr) *phr = hr;
}

HRESULT CTSDecryptRealOutPutPIN::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

// The types offered come from the pin upstream of the input, so none can be set while the input is
// unconnected.
HRESULT CTSDecryptRealOutPutPIN::SetMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pLock);
  if (!m_demux->inputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::SetMediaType(pmt);
}

HRESULT CTSDecryptRealOutPutPIN::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  CAutoLock lock(m_pLock);
  IPin* upstream = m_demux->inputPin()->connectedUpstream();
  if (!upstream) return VFW_E_NOT_CONNECTED;
  return upstream->EnumMediaTypes(ppEnum);
}

// The pin has no types of its own: position 0 already ends the list, and EnumMediaTypes hands out
// the upstream pin's enumerator instead.
HRESULT CTSDecryptRealOutPutPIN::GetMediaType(int iPosition, CMediaType*) {
  return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// Copies one queued node into a sample and delivers it, on the worker and under m_deliveryLock. It
// returns true on every path, so a node that is dropped or refused downstream is not reported to
// the worker as a failure.
bool CTSDecryptRealOutPutPIN::deliverCopy(demux::CStreamDataQueue::Node& node) {
  if (node.isEndOfStream()) {
    // A stopped pin passes nothing on: its connection may be going.
    if (isActive()) DeliverEndOfStream();
    return true;
  }
  if (!m_demux->running() || !m_connected) return true;
  if (this == m_demux->recordPin()) {
    // The type is read once, so a change made meanwhile cannot fall between the comparisons. Types
    // 0, 1 and 4 go on to delivery; a value such as 2 drops the node.
    const DWORD type = m_demux->recordPin()->m_recordOutputType.load();
    if (type != RecordOutputWholeStream && type != RecordOutputPidFiltered && type != RecordOutputWholeStreamAlt)
      return true;
  }
  IMediaSample* sample = nullptr;
  if (FAILED(obtainSample(static_cast<LONG>(node.length), &sample))) return true;
  BYTE* data = nullptr;
  // The buffer size is checked again here, so the copy cannot run past the end of the buffer.
  if (SUCCEEDED(sample->GetPointer(&data)) && data && sample->GetSize() >= static_cast<LONG>(node.length)) {
    std::memcpy(data, node.data(), node.length);
    sample->SetActualDataLength(static_cast<LONG>(node.length));
    if (FAILED(Deliver(sample))) demux::demuxTrace("Sample Deliver Failed !");
  }
  // Gives back this method's reference whether or not the sample was delivered; the buffer becomes
  // free once downstream has let go of it too.
  sample->Release();
  return true;
}

// Passed to startWorker as the flush callback, so it runs under m_deliveryLock and no queued node
// is delivered between the begin and the end.
void CTSDecryptRealOutPutPIN::flushDownstream() {
  if (!isActive()) return;  // a stopped downstream filter has nothing to flush
  DeliverBeginFlush();
  DeliverEndFlush();
}

CTSDecryptRecordOutPutPIN::CTSDecryptRecordOutPutPIN(CTSDecryptDemux* demux, CTSDecryptDemuxBaseFilter* filter,
                                                     CCritSec* lock, HRESULT* phr)
    : CTSDecryptRealOutPutPIN(demux, filter, lock, phr, u"Record Data Pin", kRecordQueueEntries) {
  // Without this the base class refuses a connection unless the filter is stopped; CompleteConnect
  // relies on it for joining a running filter.
  m_bCanReconnectWhenActive = TRUE;
}

HRESULT CTSDecryptRecordOutPutPIN::CompleteConnect(IPin* pReceivePin) {
  CAutoLock lock(m_pLock);
  // Calls CBaseOutputPin directly: the version in CTSDecryptOutputPinBase would set m_connected
  // before Active has committed the allocator.
  HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  // Joining a running filter: delivering before the input thread routes anything here.
  const bool joined = !IsStopped();
  if (joined) {
    hr = Active();
    if (FAILED(hr)) return hr;
  }
  m_joined = joined;
  m_newConnection = true;
  // Set after the other two flags, because deliverCopy lets nodes through once it is true.
  m_connected = true;
  return S_OK;
}

HRESULT CTSDecryptRecordOutPutPIN::BreakConnect() {
  // Cleared before Inactive waits, so nodes that follow the delivery under way are dropped.
  m_connected = false;
  // Leaving a running filter: the delivery under way ends before the writer may go.
  if (isActive()) Inactive();
  return CTSDecryptRealOutPutPIN::BreakConnect();
}

// Accepts only a pin whose filter offers IFileSinkFilter, which means a file writer; other filters
// fail with the error of the query.
HRESULT CTSDecryptRecordOutPutPIN::CheckConnect(IPin* pPin) {
  if (!pPin) return E_POINTER;
  PIN_INFO info{};
  HRESULT hr = pPin->QueryPinInfo(&info);
  if (FAILED(hr)) return hr;
  if (!info.pFilter) return E_NOINTERFACE;
  IFileSinkFilter* sink = nullptr;
  hr = info.pFilter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink));
  // QueryPinInfo returned the filter with a reference, which is released whether or not the query
  // succeeded. The sink is released at once too, since only its presence matters.
  info.pFilter->Release();
  if (FAILED(hr)) return hr;
  sink->Release();
  return CBaseOutputPin::CheckConnect(pPin);
}
