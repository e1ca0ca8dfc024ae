/*
 * Builds a COM object around an inner one-pin filter and prepares the tuner filter that the pin
 * connects to. The constructor makes the filter, then the pin, and links them by raw pointer; the
 * destructor cuts that link before freeing either. IBaseFilter queries are answered by the inner
 * filter. When the pin connects, CompleteConnect has CreateOutputPin set up the other filter's
 * pins and topology before the base class finishes. The object also keeps a locked list of
 * registered device filters, one reference per entry, and a fixed-size friendly name.
 */
#include "filters/netprovider/netprovider.h"

#include <algorithm>
#include <new>

#include "filters/netprovider/graph_walk.h"
#include "filters/netprovider/trace.h"
#include "outside/bda2800/bda2800.h"
#include "platform/dshow/taskmem.h"
#include "platform/ks/ks.h"

using netprovider::Held;
using netprovider::NetworkProviderTrace;

namespace {

constexpr ULONG kAntennaBufferSize = 4096;
constexpr ULONG kBdaPinTypes = 2;
constexpr ULONG kAntennaPinType = 0;
constexpr ULONG kTransportPinType = 1;

}  // namespace

// ---- output pin

CNetworkProviderOutPutPIN::CNetworkProviderOutPutPIN(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("Network Provider Output Pin"), filter, lock, phr, u"Antenna Pin") {}

HRESULT CNetworkProviderOutPutPIN::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return pmt->majortype == KSDATAFORMAT_TYPE_BDA_ANTENNA ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

HRESULT CNetworkProviderOutPutPIN::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (!pAlloc || !pRequest) return E_POINTER;
  ALLOCATOR_PROPERTIES want{1, static_cast<LONG>(kAntennaBufferSize), pRequest->cbAlign, 0};
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(&want, &actual);
  return FAILED(hr) ? hr : S_OK;
}

// The downstream topology is made before the base class completes the connection, so a filter that
// cannot build one fails the connection with its own error code.
HRESULT CNetworkProviderOutPutPIN::CompleteConnect(IPin* pReceivePin) {
  if (!pReceivePin) return E_POINTER;
  const HRESULT hr = CreateOutputPin(pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pReceivePin);
}

ULONG CNetworkProviderOutPutPIN::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cPinRef); }

ULONG CNetworkProviderOutPutPIN::NonDelegatingRelease() {
  LONG now = m_cPinRef.load();
  // A failed exchange reloads now, so the loop retries with the current count and stops at zero
  // instead of going negative. On success now still holds the old value: from 2 the count becomes
  // 1 and 1 is returned; from 0 nothing changes and 0 is returned.
  while (now > 0 && !m_cPinRef.compare_exchange_weak(now, now - 1)) {
  }
  return static_cast<ULONG>(now > 0 ? now - 1 : 0);
}

HRESULT CNetworkProviderOutPutPIN::CreateOutputPin(IPin* pReceivePin) {
  PIN_INFO info{};
  HRESULT hr = pReceivePin->QueryPinInfo(&info);
  if (FAILED(hr)) {
    NetworkProviderTrace("(CNetworkProviderOutPutPIN::CreateOutputPin) Query PIN Info Failed !");
    return hr;
  }
  Held<IBaseFilter> filter{info.pFilter};
  if (!filter.p) return E_FAIL;
  Held<IBDA_Topology> topology;
  hr = filter->QueryInterface(IID_IBDA_Topology, topology.putVoid());
  if (FAILED(hr)) {
    NetworkProviderTrace("(CNetworkProviderOutPutPIN::CreateOutputPin) Query IBDA_Topology Interface Failed !");
    return hr;
  }
  ULONG pinTypes[kBdaPinTypes] = {};
  ULONG pinTypeCount = 0;
  hr = topology->GetPinTypes(&pinTypeCount, kBdaPinTypes, pinTypes);
  if (FAILED(hr)) {
    NetworkProviderTrace("(CNetworkProviderOutPutPIN::CreateOutputPin) Get PIN Types Failed !");
    return hr;
  }
  if (pinTypeCount != kBdaPinTypes) {
    NetworkProviderTrace("(CNetworkProviderOutPutPIN::CreateOutputPin) NumberOfPinType != 2");
    return E_FAIL;
  }
  Held<IEnumPins> pins;
  hr = filter->EnumPins(pins.put());
  if (FAILED(hr) || !pins.p) {
    NetworkProviderTrace("(CNetworkProviderOutPutPIN::CreateOutputPin) Enumerate PIN Failed !");
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Ids 0 and 1 stand for pins the filter already has; CreatePin overwrites them otherwise. Only
  // the number of pins found matters, not their direction: with none both are created, with one
  // only the output is, and with two the call is CreateTopology(0, 1).
  ULONG inputId = 0;
  ULONG outputId = 1;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  if (pins->Next(1, &pin, &fetched) == S_OK && pin) {
    // Next adds a reference to the pin it returns; the pin only proves that one exists, so the
    // reference is dropped at once.
    pin->Release();
    pin = nullptr;
  } else {
    hr = topology->CreatePin(kAntennaPinType, &inputId);
    if (FAILED(hr)) {
      NetworkProviderTrace("(CNetworkProviderOutPutPIN::CreateOutputPin) Create DownStream Filter Input PIN Failed !");
      return hr;
    }
  }
  if (pins->Next(1, &pin, &fetched) == S_OK && pin) {
    pin->Release();
  } else {
    hr = topology->CreatePin(kTransportPinType, &outputId);
    if (FAILED(hr)) {
      NetworkProviderTrace("(CNetworkProviderOutPutPIN::CreateOutputPin) Create DownStream Filter Output PIN Failed !");
      return hr;
    }
  }
  hr = topology->CreateTopology(inputId, outputId);
  if (FAILED(hr)) {
    NetworkProviderTrace("(CNetworkProviderOutPutPIN::CreateOutputPin) Create Topology Failed !");
    return hr;
  }
  return S_OK;
}

// ---- inner filter

CNetworkProviderBaseFilter::CNetworkProviderBaseFilter(CNetworkProvider* owner, CCritSec* lock, HRESULT* phr)
    : CBaseFilter(NAME("Network Provider Filter"), owner->GetOwner(), lock, CLSID_OrrelNetworkProvider, phr) {}

CBasePin* CNetworkProviderBaseFilter::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

HRESULT CNetworkProviderBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  m_State = State_Stopped;
  return CBaseFilter::Stop();
}

// ---- object

CUnknown* CNetworkProvider::OrrelNetworkProviderCreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  if (!phr) return nullptr;
  HRESULT hr = S_OK;
  CNetworkProvider* provider = new (std::nothrow) CNetworkProvider(pUnk, &hr);
  if (!provider) hr = E_OUTOFMEMORY;
  // The constructor reports failure through hr, so a half-built object can reach this point. Its
  // destructor tests for a missing filter, and deleting null after a failed allocation does
  // nothing.
  if (FAILED(hr)) {
    delete provider;
    provider = nullptr;
  }
  *phr = hr;
  return provider;
}

// Failure of either part is reported as E_OUTOFMEMORY, whatever code the part gave. The pin's
// constructor takes the filter's pointer, so the filter must come first.
CNetworkProvider::CNetworkProvider(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(NAME("Orrel Network Provider"), pUnk, phr) {
  HRESULT hr = S_OK;
  m_filter.reset(new (std::nothrow) CNetworkProviderBaseFilter(this, &m_FilterLock, &hr));
  if (!m_filter || FAILED(hr)) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_pin.reset(new (std::nothrow) CNetworkProviderOutPutPIN(m_filter.get(), &m_FilterLock, &hr));
  if (!m_pin || FAILED(hr)) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_filter->setPin(m_pin.get());
}

CNetworkProvider::~CNetworkProvider() {
  // The receive thread ends before anything else goes.
  m_receiver.reset();
  // The filter goes first (a graph that still held it would reach the pin through it), then the
  // pin, then the filters that registered.
  if (m_filter) m_filter->setPin(nullptr);
  m_filter.reset();
  m_pin.reset();
  // Gives back the references of filters that were never unregistered.
  for (const DeviceFilterRegistration& r : m_registrations) r.filter->Release();
  if (m_bridge) m_bridge->CloseInterface();
  m_bridge.reset();
  if (m_deviceKey) RegCloseKey(m_deviceKey);
}

HRESULT CNetworkProvider::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IBDA_NetworkProvider) return GetInterface(static_cast<IBDA_NetworkProvider*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IOrrelNetworkProvider) return GetInterface(static_cast<IOrrelNetworkProvider*>(this), ppv);
  if (riid == IID_IOrrelDeviceFilterName) return GetInterface(static_cast<IOrrelDeviceFilterName*>(this), ppv);
  if (riid == IID_IBaseFilter) {
    if (!m_filter) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // The inner filter has this object's owner as its outer unknown, so its ordinary
    // QueryInterface would go back to that owner and could loop to here; the non-delegating one
    // answers directly.
    return m_filter->NonDelegatingQueryInterface(riid, ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CNetworkProvider::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = CLSID_OrrelNetworkProvider;
  return S_OK;
}

HRESULT CNetworkProvider::GetPages(CAUUID* pPages) {
  if (!pPages) return E_POINTER;
  pPages->cElems = 1;
  // The array comes from the task allocator because COM has the caller free it. If that fails,
  // cElems returns to 0 so that it never counts a missing element.
  pPages->pElems = static_cast<GUID*>(dshow::taskAlloc(sizeof(GUID)));
  if (!pPages->pElems) {
    pPages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pPages->pElems[0] = CLSID_OrrelNetworkProviderProperty;
  return S_OK;
}

// ---- device filter registration

HRESULT CNetworkProvider::RegisterDeviceFilter(IUnknown* pUnkFilterControl, ULONG* ppvRegisitrationContext) {
  if (!pUnkFilterControl || !ppvRegisitrationContext) return E_POINTER;
  std::lock_guard g(m_registrationLock);
  // The entry is stored before AddRef, so running out of memory leaves neither a reference nor a
  // used context number. Contexts count up from 0 and removal does not free them: register two
  // filters, remove context 0, and the next one gets 2.
  try {
    m_registrations.push_back({pUnkFilterControl, m_nextContext});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  pUnkFilterControl->AddRef();
  *ppvRegisitrationContext = m_nextContext++;
  return S_OK;
}

HRESULT CNetworkProvider::UnRegisterDeviceFilter(ULONG pvRegistrationContext) {
  // Release may run the filter's own code, which could call back into this object. The mutex is
  // not recursive, so the entry is taken out under the lock and released after it. An unknown
  // context counts as success.
  IUnknown* released = nullptr;
  {
    std::lock_guard g(m_registrationLock);
    auto it = std::find_if(m_registrations.begin(), m_registrations.end(),
                           [&](const DeviceFilterRegistration& r) { return r.context == pvRegistrationContext; });
    if (it == m_registrations.end()) return S_OK;
    released = it->filter;
    m_registrations.erase(it);
  }
  released->Release();
  return S_OK;
}

std::vector<ULONG> CNetworkProvider::registrations() {
  std::lock_guard g(m_registrationLock);
  std::vector<ULONG> ids;
  for (const DeviceFilterRegistration& r : m_registrations) ids.push_back(r.context);
  return ids;
}

// ---- device filter name

HRESULT CNetworkProvider::SetDeviceFilterFriendlyName(LPCWSTR name) {
  // A null or empty name keeps the stored one and still succeeds.
  if (!name || name[0] == 0) return S_OK;
  // Clearing the field first removes the tail of a longer earlier name and leaves a zero after any
  // name shorter than 256 units. Longer names are cut: of 300 units the first 256 are stored.
  std::fill(std::begin(m_friendlyName), std::end(m_friendlyName), 0);
  for (std::size_t i = 0; i < kFriendlyNameUnits && name[i] != 0; ++i) m_friendlyName[i] = name[i];
  return S_OK;
}

std::u16string_view CNetworkProvider::friendlyName() const {
  // A name of 256 units fills the field without a terminator.
  const WCHAR* end = std::find(std::begin(m_friendlyName), std::end(m_friendlyName), WCHAR{0});
  // The view points into m_friendlyName, so a later SetDeviceFilterFriendlyName changes what it
  // shows, and it must not outlive the object.
  return std::u16string_view(m_friendlyName, static_cast<std::size_t>(end - std::begin(m_friendlyName)));
}
