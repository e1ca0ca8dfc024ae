// The data-broadcast browser stand-in. Its input pin "BML Section" takes MPEG-2 sections straight
// from the demultiplexer and counts them; its control interface accepts every request, keeps the
// last window and the calls it received, and always reports the engine as not running, since
// data broadcasts are not rendered here.
#include <atomic>
#include <mutex>

#include "medialib/bml_browser_contract.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/mpeg2.h"
#include "platform/dshow/pin.h"

// {7E13BE2D-8FCE-4C66-A1FF-FE6580CEBD7B}
DEFINE_GUID(CLSID_OrrelBmlBrowser, 0x7E13BE2D, 0x8FCE, 0x4C66, 0xA1, 0xFF, 0xFE, 0x65, 0x80, 0xCE, 0xBD, 0x7B);

namespace {

class BmlBrowser;

class BmlSectionPin final : public CBaseInputPin {
 public:
  BmlSectionPin(CBaseFilter* filter, CCritSec* lock)
      : CBaseInputPin(NAME("BML section input"), filter, lock, nullptr, u"BML Section") {}
  // Just the major type decides, so a section type with any subtype or format block connects.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt == nullptr) return E_POINTER;
    return pmt->majortype == MEDIATYPE_MPEG2_SECTIONS ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The base class checks first whether the pin may take samples now. It returns S_FALSE during a
  // flush, so the test is for S_OK and not for SUCCEEDED, which would count flushed samples too.
  // The data itself is not looked at: one sample adds one.
  HRESULT Receive(IMediaSample* sample) override {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr == S_OK) ++sections_;
    return hr;
  }

 private:
  std::atomic<unsigned long> sections_{0};
};

class BmlBrowser final : public CBaseFilter, public IBmlBrowserControl {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new BmlBrowser(outer, phr); }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The control interface is answered here because the base filter does not know it; the cast
    // picks the right one of the two base subobjects.
    if (riid == IID_IBmlBrowserControl) return GetInterface(static_cast<IBmlBrowserControl*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

  // The window is guarded by mu_ and not by the filter's lock_, so control calls do not wait for
  // work done under lock_. The second argument is ignored.
  HRESULT Open(HWND window, DWORD) override {
    std::lock_guard g(mu_);
    window_ = window;
    return S_OK;
  }
  HRESULT Close() override {
    std::lock_guard g(mu_);
    window_ = nullptr;
    return S_OK;
  }
  HRESULT Refresh(const RECT* paint) override { return paint == nullptr ? E_POINTER : S_OK; }
  HRESULT ScrollUp() override { return S_OK; }
  HRESULT ScrollDown() override { return S_OK; }
  HRESULT Select() override { return S_OK; }
  HRESULT MouseDown(DWORD, DWORD) override { return S_OK; }
  HRESULT ReturnToPrevious() override { return S_OK; }
  HRESULT MouseMove(DWORD, DWORD) override { return S_OK; }
  HRESULT PageUp() override { return S_OK; }
  HRESULT PageDown() override { return S_OK; }
  HRESULT GetKernelRunningStatus(DWORD* status) override {
    if (status == nullptr) return E_POINTER;
    *status = 0;  // no data broadcast is ever rendered
    return S_OK;
  }

 private:
  // The base constructor gets the address of lock_ before lock_ itself is constructed, so it may
  // keep that address but must not lock it yet.
  BmlBrowser(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter(NAME("BML Browser"), outer, &lock_, CLSID_OrrelBmlBrowser, phr), pin_(this, &lock_) {}

  // Must stay declared before pin_: members are built in this order and destroyed in reverse, so
  // the lock outlives the pin that points to it.
  CCritSec lock_;
  BmlSectionPin pin_;
  std::mutex mu_;
  HWND window_ = nullptr;
};

// The null subtype registers the pin for sections of any subtype, matching CheckMediaType.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_MPEG2_SECTIONS, &MEDIASUBTYPE_NULL}};
// The four flags are, in order: rendered, output, may have zero instances, may have many. The pin
// is thus a rendered input that exists exactly once.
const AMOVIESETUP_PIN kPins[] = {{u"BML Section", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes}};
// This merit keeps the filter out of automatic graph building; a graph gets it when someone
// creates it by CLSID.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_OrrelBmlBrowser, u"Orrel BML Browser", MERIT_DO_NOT_USE, 1, kPins};

}  // namespace

// The DirectShow class factory code looks up g_Templates and g_cTemplates by these names, so they
// stay outside the anonymous namespace.
CFactoryTemplate g_Templates[] = {
    {u"Orrel BML Browser", &CLSID_OrrelBmlBrowser, BmlBrowser::CreateInstance, nullptr, &kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
