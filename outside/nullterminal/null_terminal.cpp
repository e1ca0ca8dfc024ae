// The null terminal plug-in: one input pin "Input" that takes any media type and drops every
// sample; a renderer to the graph, so the end of a stream completes.
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"

// {549AA259-02A6-4163-8A7E-2A76BD447CAF}
DEFINE_GUID(CLSID_OrrelNullTerminal, 0x549AA259, 0x02A6, 0x4163, 0x8A, 0x7E, 0x2A, 0x76, 0xBD, 0x44, 0x7C, 0xAF);

namespace {

class NullTerminalPin final : public CBaseInputPin {
 public:
  NullTerminalPin(CBaseFilter* filter, CCritSec* lock)
      : CBaseInputPin(NAME("Null terminal input"), filter, lock, nullptr, u"Input") {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT EndOfStream() override {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }
};

class NullTerminal final : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new NullTerminal(outer, phr); }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

 private:
  NullTerminal(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter(NAME("Null Terminal"), outer, &lock_, CLSID_OrrelNullTerminal, phr), pin_(this, &lock_) {}

  CCritSec lock_;
  NullTerminalPin pin_;
};

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_PIN kPins[] = {{u"Input", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes}};
// Never inserted by graph building on its own: it would swallow any stream.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_OrrelNullTerminal, u"Null Terminal", MERIT_DO_NOT_USE, 1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Null Terminal", &CLSID_OrrelNullTerminal, NullTerminal::CreateInstance, nullptr, &kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
