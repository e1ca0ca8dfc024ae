// The entry points of a COM plug-in shared object. A plug-in defines all four; the macro gives
// them C linkage and default visibility so they are exported even when the plug-in hides the
// rest of its symbols. A plug-in calls the platform (registry, task memory, ...) through the host
// process, which exports it (see dtv_com_host in this folder's CMakeLists.txt).
#pragma once

#include "platform/com/unknown.h"

#define DTV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// Hands out the class object (usually an IClassFactory) of a class the plug-in serves;
// CLASS_E_CLASSNOTAVAILABLE for another class.
DTV_PLUGIN_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// S_OK when no object or server lock of the plug-in is alive, so it may be unloaded; else S_FALSE.
DTV_PLUGIN_EXPORT HRESULT DllCanUnloadNow();
// Writes (or removes) the plug-in's registration under HKEY_CLASSES_ROOT\CLSID\{clsid}, with the
// plug-in's own path as the default value of InprocServer32.
DTV_PLUGIN_EXPORT HRESULT DllRegisterServer();
DTV_PLUGIN_EXPORT HRESULT DllUnregisterServer();

using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();
using LPFNREGISTERSERVER = HRESULT (*)();
