// The plug-in's module: the classes it serves and its entry points.
#include "filters/demux/demux_filter.h"
#include "filters/demux/property_page.h"
#include "filters/demux/registration.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"

// Lists the two COM classes the module serves, the filter with its setup data and its property
// page without any; g_cTemplates takes its count from the array, so a new entry needs no second
// edit.
CFactoryTemplate g_Templates[] = {
    {u"Orrel TS Decrypt And Demux", &CLSID_OrrelTSDecryptDemux, CTSDecryptDemux::CreateInstance, nullptr,
     &demux::kDemuxSetup},
    {u"Orrel TS Decrypt And Demux Property", &CLSID_OrrelTSDecryptDemuxProperty,
     CTSDecryptDemuxProperty::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
