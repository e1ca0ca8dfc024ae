// The module half of a plug-in: its registration entry points and its load and unload
// notifications, written once for every plug-in.
//
//   DTV_PLUGIN_MODULE(registerServer, entryPoint)
//
// at namespace scope in one source file of the plug-in defines DllRegisterServer and
// DllUnregisterServer (platform/com/plugin.h) as registerServer(TRUE) and registerServer(FALSE),
// and calls entryPoint(nullptr, DLL_PROCESS_ATTACH, nullptr) when the loader maps the module and
// entryPoint(nullptr, DLL_PROCESS_DETACH, nullptr) when it unmaps it. Shared objects get no
// thread notifications, so those reasons never arrive. A filter plug-in on the base classes
// (platform/dshow/factory.h) writes
//
//   DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint)
//
// after its g_Templates and g_cTemplates.
#pragma once

#include "platform/com/plugin.h"

// The reasons a module's entry point is called with.
inline constexpr ULONG DLL_PROCESS_DETACH = 0;
inline constexpr ULONG DLL_PROCESS_ATTACH = 1;

#define DTV_PLUGIN_MODULE(registerServer, entryPoint)                                          \
  HRESULT DllRegisterServer() { return registerServer(TRUE); }                                 \
  HRESULT DllUnregisterServer() { return registerServer(FALSE); }                              \
  namespace {                                                                                  \
  __attribute__((constructor)) void dtvPluginModuleLoaded() {                                  \
    entryPoint(nullptr, DLL_PROCESS_ATTACH, nullptr);                                          \
  }                                                                                            \
  __attribute__((destructor)) void dtvPluginModuleUnloaded() {                                 \
    entryPoint(nullptr, DLL_PROCESS_DETACH, nullptr);                                          \
  }                                                                                            \
  }                                                                                            \
  static_assert(true, "DTV_PLUGIN_MODULE ends with a semicolon")
