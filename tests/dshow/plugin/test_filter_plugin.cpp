// A filter plug-in built the way the system's filter plug-ins are: the base classes linked in,
// g_Templates listing its class, DllRegisterServer through AMovieDllRegisterServer2.
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"

namespace {

DEFINE_GUID(CLSID_PluginTestFilter, 0x5C7E9A31, 0x2D4B, 0x4E61, 0x9F, 0x70, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66);

class PluginTestFilter final : public CBaseFilter {
 public:
  explicit PluginTestFilter(LPUNKNOWN outer)
      : CBaseFilter(NAME("Plug-in test filter"), outer, &m_lock, CLSID_PluginTestFilter) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT*) { return new PluginTestFilter(outer); }

 private:
  CCritSec m_lock;
};

const AMOVIESETUP_FILTER kSetup = {&CLSID_PluginTestFilter, u"Plug-in Test Filter", MERIT_DO_NOT_USE, 0, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Plug-in Test Filter", &CLSID_PluginTestFilter, PluginTestFilter::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
