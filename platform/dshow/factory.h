// Plug-in modules: the class templates a filter module lists (g_Templates / g_cTemplates), the
// class factory made from them, the registration records of a filter (AMOVIESETUP_*), and the
// module entry points DllGetClassObject, DllCanUnloadNow and AMovieDllRegisterServer2.
//
// Registration writes, under HKEY_CLASSES_ROOT (this platform's HKCU\Software\Classes):
//   CLSID\{clsid}                    default value = the template's name
//   CLSID\{clsid}\InprocServer32     default value = the module's path, ThreadingModel = "Both"
// and, for a template with filter setup data, the filter under the legacy filter category:
//   CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance\{clsid}
//                                    FriendlyName, CLSID (braced text), FilterData (binary)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/com/plugin.h"
#include "platform/dshow/cunknown.h"
#include "platform/dshow/interfaces.h"

DEFINE_GUID(CLSID_LegacyAmFilterCategory, 0x083863F1, 0x70DE, 0x11D0, 0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);

// Filter merit: how eagerly graph building picks a filter.
inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
inline constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
inline constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

// A GUID_NULL (or NULL) subtype means any.
struct AMOVIESETUP_MEDIATYPE {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct AMOVIESETUP_PIN {
  const WCHAR* strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const AMOVIESETUP_MEDIATYPE* lpMediaType;
};

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN pUnkOuter, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return *m_ClsID == rclsid ? TRUE : FALSE; }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by each plug-in module: the classes it serves.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// A class object for one template: creates instances, counts server locks.
class CClassFactory final : public CUnknown, public IClassFactory {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate);

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // An outer object may only ask for IUnknown (CLASS_E_NOAGGREGATION otherwise).
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL fLock) override;

  static LONG ServerLocks();

 private:
  const CFactoryTemplate* m_pTemplate;
};

// Makes a class object for `rclsid` out of `templates` (what DllGetClassObject does).
HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                                    void** ppv);
// Writes (bRegister) or removes the registration of `templates`, naming `modulePath` as server.
HRESULT RegisterTemplates(const CFactoryTemplate* templates, int count, const std::u16string& modulePath,
                          BOOL bRegister);

namespace dshow {

// The filter setup data in the form kept as FilterData under the filter category (our own
// layout: version, merit, then each pin with its flags, name and media types; little-endian).
struct RegisteredPin {
  std::u16string name;
  BOOL rendered, output, zero, many;
  CLSID connectsToFilter;
  std::vector<std::pair<GUID, GUID>> mediaTypes;
};
struct RegisteredFilter {
  DWORD merit;
  std::vector<RegisteredPin> pins;
};
std::vector<BYTE> encodeFilterData(const AMOVIESETUP_FILTER& filter);
// std::nullopt for data that is not a whole, well-formed record.
std::optional<RegisteredFilter> decodeFilterData(const BYTE* data, std::size_t size);

}  // namespace dshow

// The module entry points DllGetClassObject and DllCanUnloadNow (platform/com/plugin.h) are
// defined here from g_Templates; the plug-in defines DllRegisterServer and DllUnregisterServer
// with AMovieDllRegisterServer2.

// Registers (TRUE) or unregisters (FALSE) every class of g_Templates, naming this module.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);
// Runs the templates' init routines: `bLoading` TRUE when the module is loaded (the process-attach
// reason, 1), FALSE when it is unloaded (process-detach, 0). Other reasons do nothing.
BOOL DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
