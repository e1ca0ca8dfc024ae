// The module entry points over the module's own g_Templates. Kept apart from factory.cpp so a
// program that links the base classes without being a plug-in does not need g_Templates.
#include <dlfcn.h>

#include "platform/dshow/factory.h"
#include "platform/win32/wstring.h"

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return GetClassObjectFromTemplates(g_Templates, g_cTemplates, rclsid, riid, ppv);
}

HRESULT DllCanUnloadNow() {
  return (CBaseObject::ObjectsActive() == 0 && CClassFactory::ServerLocks() == 0) ? S_OK : S_FALSE;
}

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  // The module that holds this code (the plug-in, or the program it is linked into) is the server.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&AMovieDllRegisterServer2), &info) == 0 || !info.dli_fname)
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  return RegisterTemplates(g_Templates, g_cTemplates, win32::fromUtf8(info.dli_fname), bRegister);
}

BOOL DllEntryPoint(HINSTANCE /*hInstance*/, ULONG ulReason, LPVOID /*pv*/) {
  constexpr ULONG kProcessDetach = 0;
  constexpr ULONG kProcessAttach = 1;
  if (ulReason != kProcessAttach && ulReason != kProcessDetach) return TRUE;
  for (int i = 0; i < g_cTemplates; ++i) {
    if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(ulReason == kProcessAttach, g_Templates[i].m_ClsID);
  }
  return TRUE;
}
