/*
 * Drives a filter's connected pins through stopped, paused and running, and hands out its pins,
 * clock and graph details. The derived filter supplies the pins by index; state changes walk them
 * under m_pLock and skip null or unconnected ones. Run goes through Pause when the filter is
 * stopped, so a pin sees Active before Run. CEnumPins walks the same pins for outside callers,
 * holds a reference on the filter, and compares the pin version it recorded with the current one
 * to notice changes.
 */
#include "platform/dshow/filter.h"

#include <algorithm>

#include "platform/dshow/enumerators.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/taskmem.h"

namespace {

// One place is kept for the terminator: with a capacity of 8, a name of ten characters is cut to 7
// and dest[7] becomes 0. The capacity must be at least 1, or the subtraction wraps.
void copyName(WCHAR* dest, std::size_t capacity, const std::u16string& name) {
  const std::size_t n = std::min(name.size(), capacity - 1);
  std::copy_n(name.data(), n, dest);
  dest[n] = 0;
}

}  // namespace

CBaseFilter::CBaseFilter(ObjectName pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(pName, pUnk, phr), m_clsid(clsid), m_pLock(pLock) {}

CBaseFilter::~CBaseFilter() {
  if (m_pClock) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

HRESULT CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  // Set even when a pin failed, so a second Stop calls no pin again.
  m_State = State_Stopped;
  return result;
}

HRESULT CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // Coming from running, the pins get no call here; just the state changes.
  if (m_State == State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Active();
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  // Stored before any pin runs, so StreamTime called from a pin's Run already uses the new base. A
  // Run while running moves the base too, without calling the pins.
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    // Pause takes m_pLock again on this thread, so the lock must allow nested entry by its holder.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      HRESULT hr = pin->Run(tStart);
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD /*dwMSecs*/, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = m_State;
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // Referenced before the old clock is released, so setting the same clock again cannot drop its
  // last reference in between.
  if (pClock) pClock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pClock = m_pClock;
  // The caller owns this reference. Without a clock it gets S_OK and a null pointer.
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
  CAutoLock lock(m_pLock);
  if (!m_pClock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  // In units of 100 ns: a clock at 62,000,000 and a start of 50,000,000 give 12,000,000, or 1.2
  // seconds. The result is negative until the start time is reached.
  rtStream = now - m_tStart;
  return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  auto* e = new CEnumPins(this, nullptr);
  return GetInterface(static_cast<IEnumPins*>(e), reinterpret_cast<void**>(ppEnum));
}

HRESULT CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin || !Id) return E_POINTER;
  *ppPin = nullptr;
  CAutoLock lock(m_pLock);
  const std::u16string_view wanted(Id);
  const int count = GetPinCount();
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = GetPin(i);
    // The match is exact, and of two pins with one name the lower index wins.
    if (pin && wanted == pin->Name()) return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  CAutoLock lock(m_pLock);
  copyName(pInfo->achName, MAX_FILTER_NAME, m_pName);
  pInfo->pGraph = m_pGraph;
  // The caller must release pGraph, although the filter itself holds no reference on it.
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  m_pGraph = pGraph;
  m_pSink = nullptr;
  if (pGraph) {
    // Kept without a reference: holding one would keep the graph alive through its own filter.
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
      // The query's reference is given back at once, so m_pSink lasts only as long as the graph.
      // The graph must join null before it goes, which clears both pointers.
      m_pSink = sink;
      sink->Release();
    }
  }
  // A graph that passes no name leaves the earlier name in place.
  if (pGraph && pName) m_pName = pName;
  else if (!pGraph) m_pName.clear();
  return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  // The filter's own pointer lets the graph tell one renderer's completion from another's. A
  // nonzero value from the caller is passed on as it is.
  if (EventCode == EC_COMPLETE && EventParam2 == 0)
    EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo) *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

// ---- CEnumPins

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins)
    : CUnknown(NAME("CEnumPins"), nullptr), m_pFilter(pFilter), m_Version(pFilter->GetPinVersion()) {
  // A copy takes its source's version, not the current one, so both go out of sync at the same
  // change.
  if (pEnumPins) {
    m_Position = pEnumPins->m_Position;
    m_Version = pEnumPins->m_Version;
  }
  m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

HRESULT CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (!ppPins) return E_POINTER;
  // Without pcFetched a caller asking for several pins could not tell how many it got.
  if (!pcFetched && cPins > 1) return E_INVALIDARG;
  if (pcFetched) *pcFetched = 0;
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  const int count = m_pFilter->GetPinCount();
  // Null pins move the position but are not counted: pins A, null, B with cPins 2 give A and B and
  // end at position 3.
  while (fetched < cPins && m_Position < count) {
    CBasePin* pin = m_pFilter->GetPin(m_Position++);
    if (!pin) continue;
    ppPins[fetched] = pin;
    pin->AddRef();
    ++fetched;
  }
  if (pcFetched) *pcFetched = fetched;
  return fetched == cPins ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG cPins) {
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Counts positions, null pins included. With 3 pins and position 1, Skip(2) returns S_OK and
  // Skip(3) returns S_FALSE; both end at 3.
  const int left = m_pFilter->GetPinCount() - m_Position;
  if (static_cast<LONG_PTR>(cPins) > left) {
    m_Position += left;
    return S_FALSE;
  }
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

HRESULT CEnumPins::Reset() {
  // Taking the current version is what makes an out-of-sync enumerator usable again.
  m_Version = m_pFilter->GetPinVersion();
  m_Position = 0;
  return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  if (m_Version != m_pFilter->GetPinVersion()) {
    *ppEnum = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  auto* e = new CEnumPins(m_pFilter, this);
  return GetInterface(static_cast<IEnumPins*>(e), reinterpret_cast<void**>(ppEnum));
}
