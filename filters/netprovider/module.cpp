// The OrrelNetworkProvider plug-in: its two classes (the filter and its property page), their
// registration, and the module entry points.
#include "filters/netprovider/netprovider.h"
#include "platform/dshow/factory.h"

namespace {

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {
    {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL},
};

const AMOVIESETUP_PIN kPins[] = {
    {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutputTypes},
};

// Merit 0x200000: graph building never inserts the provider by itself; its callers create it by
// class identifier.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_OrrelNetworkProvider, u"Orrel Network Provider", MERIT_DO_NOT_USE,
                                         1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Orrel Network Provider", &CLSID_OrrelNetworkProvider, CNetworkProvider::OrrelNetworkProviderCreateInstance,
     nullptr, &kFilterSetup},
    {u"Orrel Network Provider Property", &CLSID_OrrelNetworkProviderProperty,
     CNetworkProviderProperty::OrrelNetworkProviderPropertyCreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

namespace {

constexpr ULONG kProcessDetach = 0;
constexpr ULONG kProcessAttach = 1;

// The module's attach and detach run the base classes' entry point. (Shared objects get no
// thread notifications, so there are none to turn off.)
BOOL moduleMain(ULONG reason) {
  if (reason == kProcessAttach || reason == kProcessDetach) return DllEntryPoint(nullptr, reason, nullptr);
  return TRUE;
}

__attribute__((constructor)) void onLoad() { moduleMain(kProcessAttach); }
__attribute__((destructor)) void onUnload() { moduleMain(kProcessDetach); }

}  // namespace
