// The OrrelNetworkProvider plug-in: its two classes (the filter and its property page), their
// registration, and the module entry points.
#include "filters/netprovider/netprovider.h"
#include "platform/com/plugin_module.h"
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

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
