/*
 * Implements the connection handshake, allocator agreement and streaming calls shared by pins,
 * plus the enumerator over a pin's media types. Connect on one pin searches for a type and drives
 * AttemptConnection, which calls ReceiveConnection on the peer; each side stores the peer, sets
 * the type and runs CompleteConnect, and BreakConnect undoes partial work. An output pin leaves
 * CompleteConnect with an allocator that the input pin also references. Active must commit that
 * allocator before buffers flow, and Inactive decommits it. Connection state changes under the
 * lock passed in by the filter, while the flushing and run-time error flags are atomics that
 * streaming calls read without it.
 */
#include "platform/dshow/pin.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/enumerators.h"
#include "platform/dshow/taskmem.h"

// ---- CBasePin

CBasePin::CBasePin(ObjectName pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_pName(pName ? pName : u""), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {}

// Drops only the reference on a peer that is still connected. BreakConnect is not called here; the
// input and output pin destructors release their own pointers.
CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Counting on the filter means that a reference to a pin keeps the whole filter alive, and that
// the pin can be a plain member of it, as in CNullRenderer.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

// Starts a connection from this side. The lock is held through the whole negotiation, including
// the calls into the other pin.
HRESULT CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  // A NULL type is the fully open partial type: every candidate matches it.
  CMediaType wanted;
  if (pmt) wanted = *pmt;
  return AgreeMediaType(pReceivePin, &wanted);
}

// A complete type is tried once and its result is final. A partial one is used as a filter over
// the type lists of both pins.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; ++pass) {
    // Picks whose list this pass reads. With m_bTryMyTypesFirst FALSE, pass 0 gives true == false,
    // so the peer's list comes first, and pass 1 gives false == false, so ours follows. With TRUE
    // the order is reversed.
    const bool mine = (pass == 0) == (m_bTryMyTypesFirst != FALSE);
    IEnumMediaTypes* types = nullptr;
    HRESULT hr = mine ? EnumMediaTypes(&types) : pReceivePin->EnumMediaTypes(&types);
    // A pin that cannot list its types does not end the search; the other pin's list may still
    // work.
    if (FAILED(hr) || !types) continue;
    hr = TryMediaTypes(pReceivePin, pmt, types);
    types->Release();
    if (SUCCEEDED(hr)) return S_OK;
    // A failure past the type checks (the allocator, say) says more than "no acceptable type".
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES && hr != VFW_E_TYPE_NOT_ACCEPTED) failure = hr;
  }
  return failure;
}

// Offers the enumerator's types one at a time until a connection succeeds. The failure kept is the
// last one that was not a plain type refusal, so AgreeMediaType can report it.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    // Any result but S_OK ends the loop, including VFW_E_ENUM_OUT_OF_SYNC when the pin's type list
    // changes during the search.
    if (pEnum->Next(1, &candidate, &fetched) != S_OK || fetched != 1) break;
    // Copied so that the enumerator's allocation can be freed right away, before the paths below
    // that leave the loop body early.
    const CMediaType type(*candidate);
    DeleteMediaType(candidate);
    if (pmt && !type.MatchesPartial(pmt)) continue;
    HRESULT hr = AttemptConnection(pReceivePin, &type);
    if (SUCCEEDED(hr)) return S_OK;
    if (hr != VFW_E_TYPE_NOT_ACCEPTED) failure = hr;
  }
  return failure;
}

// Tries one type from end to end. On failure the pin is put back to unconnected, so the caller can
// go on with the next candidate.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    // CheckConnect may have stored something already; an output pin keeps the peer's IMemInputPin
    // there. BreakConnect releases it, here and after a refused type.
    BreakConnect();
    return hr;
  }
  if (CheckMediaType(pmt) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The peer is stored before SetMediaType and ReceiveConnection, so overrides and calls coming
  // back from the peer already see this pin as connected.
  m_Connected = pReceivePin;
  m_Connected->AddRef();
  hr = SetMediaType(pmt);
  if (SUCCEEDED(hr)) {
    hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(pReceivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // By now the peer has accepted and holds a reference to us, so it has to be told to let go.
      // When ReceiveConnection itself fails, the peer undoes its own side.
      pReceivePin->Disconnect();
    }
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// The receiving half of AttemptConnection: the same checks in the same order, but it makes no call
// to the connector's ReceiveConnection. An input pin's CompleteConnect does nothing by default,
// since the output pin settles the allocator afterwards.
HRESULT CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  // CheckMediaType and SetMediaType take a CMediaType, so the caller's plain structure is copied
  // into one first.
  const CMediaType type(*pmt);
  if (CheckMediaType(&type) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

// Ends this side of the connection only; the peer needs its own Disconnect call. The filter has to
// be stopped unless m_bCanReconnectWhenActive is set.
HRESULT CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Returns S_FALSE if there was nothing to disconnect. BreakConnect runs while m_Connected is still
// set, and if it fails the pin stays connected with its reference intact.
HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

// The caller owns the reference returned. Without a connection the out pointer is set to null as
// well as returning the error.
HRESULT CBasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_Connected) {
    // Cleared so that a caller who frees the type despite the error finds no stale format pointer.
    std::memset(static_cast<void*>(pmt), 0, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

// The filter pointer carries a reference that the caller must release.
HRESULT CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  m_pFilter->AddRef();
  // Longer names are cut to leave room for the terminator: MAX_PIN_NAME is 128, so at most 127
  // characters are copied.
  const std::size_t n = std::min<std::size_t>(m_pName.size(), MAX_PIN_NAME - 1);
  std::copy_n(m_pName.data(), n, pInfo->achName);
  pInfo->achName[n] = 0;
  pInfo->dir = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

// The name doubles as the pin's identifier. The string comes from the task allocator and belongs
// to the caller.
HRESULT CBasePin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  // The extra one is the terminator: u"In" takes (2 + 1) * 2 = 6 bytes.
  const std::size_t bytes = (m_pName.size() + 1) * sizeof(WCHAR);
  *Id = static_cast<LPWSTR>(dshow::taskAlloc(bytes));
  if (!*Id) return E_OUTOFMEMORY;
  std::memcpy(*Id, m_pName.c_str(), bytes);
  return S_OK;
}

// Turns every refusal, error codes included, into S_FALSE, because "no" is a valid answer here and
// not a failure.
HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  const CMediaType type(*pmt);
  return CheckMediaType(&type) == S_OK ? S_OK : S_FALSE;
}

// The enumerator calls back into GetMediaType by position, so a derived pin only overrides that
// method to publish its types.
HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  auto* e = new CEnumMediaTypes(this, nullptr);
  return GetInterface(static_cast<IEnumMediaTypes*>(e), reinterpret_cast<void**>(ppEnum));
}

HRESULT CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) { return E_NOTIMPL; }

HRESULT CBasePin::EndOfStream() { return S_OK; }

// Only records the values for the Current... accessors. Passing the segment downstream is a
// separate call, DeliverNewSegment on the output pin.
HRESULT CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) { return E_NOTIMPL; }

HRESULT CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  m_pQSink = piqc;  // not referenced: the sink outlives the connection
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

// Output must meet input: two pins of the same direction give VFW_E_INVALID_DIRECTION.
HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION other;
  HRESULT hr = pPin->QueryDirection(&other);
  if (FAILED(hr)) return hr;
  return other == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) { return S_OK; }

// By default a pin offers no types: position 0 is already past the end, so its enumerator is empty
// and the search depends on the peer's list.
HRESULT CBasePin::GetMediaType(int iPosition, CMediaType* /*pMediaType*/) {
  return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// ---- CBaseInputPin

CBaseInputPin::CBaseInputPin(ObjectName pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// Creates the allocator on the first call and returns the same one afterwards, until
// NotifyAllocator replaces it or BreakConnect drops it. The pin keeps one reference and the caller
// gets another.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator(NAME("Input pin allocator"), nullptr, &hr);
    if (FAILED(hr)) {
      delete allocator;
      *ppAllocator = nullptr;
      return hr;
    }
    // The query stores the pointer in m_pAllocator together with the reference that the pin owns.
    allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (!pAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Referenced before the old one is released, because both may be the same object:
  // DecideAllocator normally hands back the very allocator it got from GetAllocator.
  pAllocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  m_bReadOnly = bReadOnly;
  return S_OK;
}

// No demands by default. DecideAllocator ignores this result and goes on with its zeroed request.
HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) { return E_NOTIMPL; }

// The order of the tests decides the answer when several apply: a stopped pin that is also
// flushing reports VFW_E_WRONG_STATE, not S_FALSE. Callers must compare with S_OK, since S_FALSE
// passes SUCCEEDED.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// Does the checks only; a derived pin calls this first and handles the sample itself when it gets
// S_OK.
HRESULT CBaseInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE* changed = nullptr;
  if (pSample->GetMediaType(&changed) == S_OK && changed) {
    const CMediaType type(*changed);
    DeleteMediaType(changed);
    if (CheckMediaType(&type) != S_OK) {
      // The flag makes CheckStreaming refuse later samples as well, until EndFlush or Inactive
      // clears it.
      m_bRunTimeError = TRUE;
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

// Stops at the first result that is not S_OK, S_FALSE included. If the third of five samples is
// refused, the count is 2 and that sample's result is returned. Zero samples give S_OK with a
// count of 0.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (!pSamples || !nSamplesProcessed) return E_POINTER;
  *nSamplesProcessed = 0;
  HRESULT hr = S_OK;
  while (nSamples-- > 0) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

// Asks downstream, as Receive may end up delivering there. With two connected outputs, one peer
// answering S_FALSE and the other lacking IMemInputPin, outputs is 2 and blocking is 1, so the
// answer is S_OK. S_FALSE needs at least one connected output and no blocking peer.
HRESULT CBaseInputPin::ReceiveCanBlock() {
  // Blocks when any connected output pin of the filter delivers to a pin that may block.
  int outputs = 0;
  int blocking = 0;
  const int count = m_pFilter->GetPinCount();
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = m_pFilter->GetPin(i);
    PIN_DIRECTION dir;
    if (!pin || FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
    IPin* connected = pin->GetConnected();
    if (!connected) continue;
    ++outputs;
    IMemInputPin* input = nullptr;
    if (SUCCEEDED(connected->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) {
      // Anything but a clear S_FALSE, errors included, counts as blocking, which is the cautious
      // answer.
      if (input->ReceiveCanBlock() != S_FALSE) ++blocking;
      input->Release();
    } else {
      ++blocking;
    }
  }
  return (outputs == 0 || blocking > 0) ? S_OK : S_FALSE;
}

// From here CheckStreaming returns S_FALSE and Receive turns samples away. Nothing is passed
// downstream; a filter with outputs has to call DeliverBeginFlush itself.
HRESULT CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

// Also clears the run-time error, so a flush lets a pin that refused a type start receiving again.
HRESULT CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  m_bRunTimeError = FALSE;
  return S_OK;
}

HRESULT CBaseInputPin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) { return S_OK; }

// Decommits before releasing, because the output pin may still hold the same allocator. The result
// of Decommit is ignored, so this side's cleanup cannot fail.
HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

// The run-time error is cleared even without an allocator, so the next start begins with a fresh
// state.
HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = FALSE;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  m_bFlushing = FALSE;
  return m_pAllocator->Decommit();
}

// ---- CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(ObjectName pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

// Keeps the IMemInputPin it queries for, because DecideAllocator and Deliver use it later.
// BreakConnect releases it.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  IMemInputPin* input = nullptr;
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  if (FAILED(hr)) return hr;
  // Releases a pointer left from an earlier check, so that repeated attempts do not leak a
  // reference.
  if (m_pInputPin) m_pInputPin->Release();
  m_pInputPin = input;
  return S_OK;
}

// A failed Decommit returns early with both pointers kept, and DisconnectInternal then leaves the
// pin connected.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    HRESULT hr = m_pAllocator->Decommit();
    if (FAILED(hr)) return hr;
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// Passes the address of the member, so the allocator chosen is stored in m_pAllocator with its
// reference.
HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

// An allocator counts as agreed only after all three steps succeed: obtaining it, sizing it with
// DecideBufferSize, and having the input pin accept it through NotifyAllocator. A failure at any
// step with the input pin's allocator leads to a second round with our own, and the result of that
// round is what the caller sees.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (!pPin || !ppAlloc) return E_POINTER;
  *ppAlloc = nullptr;
  // Zeroed because the input pin may leave it untouched, as CBaseInputPin does with E_NOTIMPL. The
  // alignment is then raised from 0 to 1, since 0 is not a usable alignment.
  ALLOCATOR_PROPERTIES request{};
  pPin->GetAllocatorRequirements(&request);
  if (request.cbAlign == 0) request.cbAlign = 1;

  // The input pin's allocator first, then one of our own.
  HRESULT hr = pPin->GetAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*ppAlloc, &request);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*ppAlloc, &request);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  // Leaves null behind on failure, so m_pAllocator does not point at a released object when
  // BreakConnect runs.
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  return hr;
}

// Override point for a pin that needs its own kind of allocator. On success the caller owns the
// reference placed in ppAlloc.
HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator(NAME("Output pin allocator"), nullptr, &hr);
  if (FAILED(hr)) {
    delete allocator;
    return hr;
  }
  return allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
}

// May wait in GetBuffer until a buffer is free. Inactive ends such a wait by decommitting the
// allocator.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (!ppSample) return E_POINTER;
  if (!m_pAllocator) {
    *ppSample = nullptr;
    return VFW_E_NO_ALLOCATOR;
  }
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Goes straight to the IMemInputPin kept by CheckConnect. The Deliver... calls below use
// m_Connected instead, because they are IPin methods.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}

// Without this commit GetBuffer hands out no buffers. A missing allocator is reported as an error
// instead of starting a pin that cannot deliver.
HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = FALSE;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

// ---- CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes)
    : CUnknown(NAME("CEnumMediaTypes"), nullptr), m_pPin(pPin), m_Version(pPin->GetMediaTypeVersion()) {
  // A clone takes over the position and also the version of its source, so it goes out of sync at
  // the same moment.
  if (pEnumMediaTypes) {
    m_Position = pEnumMediaTypes->m_Position;
    m_Version = pEnumMediaTypes->m_Version;
  }
  // Keeps the pin, and through it the filter, alive for as long as the enumerator exists.
  m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

HRESULT CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Fetches by position from the pin instead of a stored list, which is why the version is compared
// first. Asking for 3 when 2 are left fills two entries, sets the count to 2 and returns S_FALSE.
// The caller frees each returned type with DeleteMediaType.
HRESULT CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  if (!ppMediaTypes) return E_POINTER;
  // With more than one requested, a short result could not be told apart without the count, so the
  // pointer may be null only for a single type.
  if (!pcFetched && cMediaTypes > 1) return E_INVALIDARG;
  if (pcFetched) *pcFetched = 0;
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cMediaTypes) {
    CMediaType type;
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) break;
    ++m_Position;
    ppMediaTypes[fetched] = CreateMediaType(&type);
    if (!ppMediaTypes[fetched]) break;
    ++fetched;
  }
  if (pcFetched) *pcFetched = fetched;
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

// The pin has no count of its types, so each position is probed. Skipping 5 with 2 left stops at
// the end and returns S_FALSE.
HRESULT CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  while (cMediaTypes > 0) {
    CMediaType type;
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) return S_FALSE;
    ++m_Position;
    --cMediaTypes;
  }
  return S_OK;
}

// Takes the pin's current version, which makes this the way to recover from
// VFW_E_ENUM_OUT_OF_SYNC.
HRESULT CEnumMediaTypes::Reset() {
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  if (m_Version != m_pPin->GetMediaTypeVersion()) {
    *ppEnum = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  auto* e = new CEnumMediaTypes(m_pPin, this);
  return GetInterface(static_cast<IEnumMediaTypes*>(e), reinterpret_cast<void**>(ppEnum));
}
