// The null renderer: a sink that takes any type and drops every sample.
#include "platform/dshow/pin.h"
#include "platform/dshow/standard_filters.h"

namespace {

class CNullRenderer;

// Adds no Receive of its own: the inherited one runs the streaming checks and returns without
// keeping the sample, which is how samples are dropped.
class CNullInputPin final : public CBaseInputPin {
 public:
  CNullInputPin(CBaseFilter* filter, CCritSec* lock)
      : CBaseInputPin(NAME("Null renderer input"), filter, lock, nullptr, u"In") {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  // Nothing is queued, so completion is reported at once. A flushing pin gets S_FALSE from
  // CheckStreaming and returns before the event is sent.
  HRESULT EndOfStream() override {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    // Outside a graph there is nobody to tell.
    m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }
};

class CNullRenderer final : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  CNullRenderer(LPUNKNOWN pUnk, HRESULT* phr)
      : CBaseFilter(NAME("Null Renderer"), pUnk, &m_lock, CLSID_NullRenderer, phr), m_pin(this, &m_lock) {}

  // IUnknown is reached through two bases here, so these three overrides send both paths to the
  // same owner.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

 private:
  // Declared before m_pin, which holds its address, so the lock is constructed first and destroyed
  // last.
  CCritSec m_lock;
  CNullInputPin m_pin;
};

}  // namespace

namespace dshow {

CUnknown* createNullRenderer(LPUNKNOWN pUnk, HRESULT* phr) { return new CNullRenderer(pUnk, phr); }

}  // namespace dshow
