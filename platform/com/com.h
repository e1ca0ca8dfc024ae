// The COM runtime: per-thread initialisation and creating objects by class identifier.
//
// A class is found, in this order, in the table of classes built into the executable
// (win32::registerBuiltinClass) and in the registration plug-ins write under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose default value is the path of the plug-in
// shared object. The plug-in is loaded once (dlopen) and asked for its class object through
// DllGetClassObject; CoFreeUnusedLibraries unloads plug-ins whose DllCanUnloadNow says S_OK.
#pragma once

#include <functional>
#include <string>

#include "platform/com/memory.h"
#include "platform/com/unknown.h"
#include "platform/win32/status.h"
#include "platform/win32/types.h"

// Class contexts. Only in-process servers exist here.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Initialisation modes.
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

inline constexpr GUID CLSID_NULL = GUID_NULL;
struct COSERVERINFO;  // remote activation does not exist here

// S_OK for the thread's first call, S_FALSE for each further one (each is balanced by a
// CoUninitialize), RPC_E_CHANGED_MODE when the thread is already in the other mode (not counted).
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// When the last thread leaves, plug-ins that can be unloaded are unloaded.
void CoUninitialize();

// CO_E_NOTINITIALIZED when neither this thread nor the multithreaded mode is initialised;
// REGDB_E_CLASSNOTREG for a class that is neither built in nor registered (or a context without
// an in-process server); HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when the registered plug-in
// cannot be loaded; CO_E_ERRORINDLL when it has no DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
void CoFreeUnusedLibraries();

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in task memory (free with CoTaskMemFree).
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// The braced form only; CO_E_CLASSSTRING (CLSID) or E_INVALIDARG (IID) otherwise. A null string
// gives CLSID_NULL.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPGUID lpiid);

namespace win32 {

// Creates an object of a class built into the executable (the platform's own classes: system
// clock, filter graph, device enumerator). Called like IClassFactory::CreateInstance, with
// *ppv already null.
using BuiltinCreateFunction = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;
// Makes the class creatable by CLSID without a plug-in; it takes precedence over a registration.
// Registering a class again replaces its function.
void registerBuiltinClass(REFCLSID clsid, BuiltinCreateFunction create);
void unregisterBuiltinClass(REFCLSID clsid);

// Test hook: every creation of the class (CoCreateInstance, CoGetClassObject) fails with `hr`
// until cleared.
void setClassCreateFailure(REFCLSID clsid, HRESULT hr);
void clearClassCreateFailure(REFCLSID clsid);
void clearClassCreateFailures();

// What a registration tool does: loads the plug-in at `path`, calls its DllRegisterServer (or
// DllUnregisterServer) and unloads it again. HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when it
// cannot be loaded, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) when it lacks the entry point.
HRESULT registerServer(const std::string& path);
HRESULT unregisterServer(const std::string& path);

}  // namespace win32
