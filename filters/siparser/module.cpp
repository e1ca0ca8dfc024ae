// The OrrelSIParser plug-in: its two classes (the filter and its property page), their
// registration, and the module entry points.
#include "filters/siparser/siparser.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL},
};

const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes},
};

// Merit 0x200000: graph building never inserts the parser by itself (its pin takes any stream);
// the media graph library creates it by class identifier.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_OrrelSIParser, u"Orrel SI Parser", MERIT_DO_NOT_USE, 1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Orrel SI Parser", &CLSID_OrrelSIParser, CSIParser::OrrelSIParserCreateInstance, nullptr, &kFilterSetup},
    {u"Orrel SI Parser Property", &CLSID_OrrelSIParserProperty, CSIParserProperty::OrrelSIParserPropertyCreateInstance,
     nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
