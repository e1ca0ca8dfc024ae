// The plug-in's module: the classes it serves and its entry points.
#include "filters/demux/demux_filter.h"
#include "filters/demux/property_page.h"
#include "filters/demux/registration.h"
#include "platform/com/plugin.h"

CFactoryTemplate g_Templates[] = {
    {u"Orrel TS Decrypt And Demux", &CLSID_OrrelTSDecryptDemux, CTSDecryptDemux::CreateInstance, nullptr,
     &demux::kDemuxSetup},
    {u"Orrel TS Decrypt And Demux Property", &CLSID_OrrelTSDecryptDemuxProperty,
     CTSDecryptDemuxProperty::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

namespace {

constexpr ULONG kProcessDetach = 0;
constexpr ULONG kProcessAttach = 1;

// The loader's attach and detach notifications of the module.
BOOL DllMain(HINSTANCE instance, ULONG reason, LPVOID reserved) { return DllEntryPoint(instance, reason, reserved); }

__attribute__((constructor)) void moduleLoaded() { DllMain(nullptr, kProcessAttach, nullptr); }
__attribute__((destructor)) void moduleUnloaded() { DllMain(nullptr, kProcessDetach, nullptr); }

}  // namespace
