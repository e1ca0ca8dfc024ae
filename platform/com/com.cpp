// The COM runtime. Lock: Runtime::mu (recursive, because a plug-in's DllGetClassObject may itself
// create objects) guards the class tables and the loaded plug-ins; it is held while a plug-in is
// loaded and asked for a class object, and while DllCanUnloadNow is asked, so that a plug-in is
// never unloaded between handing out its class object and that object's first reference.
#include "platform/com/com.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/com/plugin.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/wstring.h"

namespace {

// Per-thread state, so it needs no lock. The mode has meaning only while count is above zero; the
// next first call on the thread overwrites it.
struct Apartment {
  int count = 0;
  DWORD mode = COINIT_MULTITHREADED;
};
thread_local Apartment t_apartment;
// Threads initialised in the multithreaded mode: while there is one, every thread of the process
// may create objects, as on the original platform.
std::atomic<int> g_multithreaded{0};
// Counts threads, not calls: a thread adds one on its first CoInitializeEx and takes it off at the
// matching last CoUninitialize. Reaching zero triggers the unloading of unused plug-ins.
std::atomic<int> g_initialised{0};

// One loaded plug-in, holding the handle that CoFreeUnusedLibraries closes. An entry in
// Runtime::servers has a non-null getClassObject, because loadServer rejects a plug-in without it;
// canUnloadNow may be null.
struct LoadedServer {
  std::string path;
  void* module = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
};

struct Runtime {
  std::recursive_mutex mu;
  std::map<GUID, win32::BuiltinCreateFunction> builtins;
  std::map<GUID, HRESULT> failures;
  std::vector<LoadedServer> servers;
};

Runtime& runtime() {
  // Never destroyed: plug-in objects may be released by static destructors elsewhere.
  static Runtime* r = new Runtime;
  return *r;
}

void trace(const std::string& text) {
  std::fprintf(stderr, "com: %s\n", text.c_str());
  std::fflush(stderr);
}

// The class object of a built-in class: creates instances through the registered function.
class BuiltinClassFactory final : public IClassFactory {
 public:
  // The factory keeps its own copy of the function, so replacing or unregistering the class later
  // does not affect a factory already handed out.
  explicit BuiltinClassFactory(win32::BuiltinCreateFunction create) : create_(std::move(create)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return create_(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  // Starts at one for the creator. CoGetClassObject drops that reference after QueryInterface,
  // which leaves the caller's reference on success and deletes the factory on failure.
  std::atomic<ULONG> refs_{1};
  win32::BuiltinCreateFunction create_;
};

// The plug-in path registered for the class, or an empty string when there is none.
std::string registeredServerPath(REFCLSID clsid) {
  std::u16string key = u"CLSID\\" + win32::formatGuidW(clsid) + u"\\InprocServer32";
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD size = 0;
  std::string path;
  // The first query passes no buffer and yields only the type and the size in bytes. A value of
  // another type or without a single whole unit leaves the path empty, which the caller reports as
  // an unregistered class.
  if (RegQueryValueExW(h, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= 2) {
    std::u16string units(size / 2, u'\0');
    if (RegQueryValueExW(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &size) ==
        ERROR_SUCCESS) {
      // The second query rewrites size, and the value may have shrunk in between, so only what was
      // really read is kept. The text then ends at its first zero: a two-character path stored
      // with its terminator is 6 bytes, read as 3 units and cut to 2.
      units.resize(std::min<std::size_t>(units.size(), size / 2));
      if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
      path = win32::toUtf8(units);
    }
  }
  RegCloseKey(h);
  return path;
}

// With the runtime lock held: the loaded plug-in at `path`, loading it when needed.
HRESULT loadServer(Runtime& rt, const std::string& path, LoadedServer** out) {
  for (LoadedServer& s : rt.servers) {
    if (s.path == path) {
      *out = &s;
      return S_OK;
    }
  }
  void* module = win32::openSharedObject(path);
  if (!module) {
    // dlerror reports the latest failure and then clears it, so it is read before any other loader
    // call.
    const char* why = ::dlerror();
    trace("cannot load the plug-in " + path + ": " + (why ? why : "unknown error"));
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  LoadedServer s;
  s.path = path;
  s.module = module;
  s.getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(::dlsym(module, "DllGetClassObject"));
  s.canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(::dlsym(module, "DllCanUnloadNow"));
  // Checked before the entry is stored, so a rejected plug-in leaves nothing behind and a later
  // request tries to load it again.
  if (!s.getClassObject) {
    trace("the plug-in " + path + " has no DllGetClassObject");
    ::dlclose(module);
    return CO_E_ERRORINDLL;
  }
  rt.servers.push_back(std::move(s));
  *out = &rt.servers.back();
  return S_OK;
}

// A thread in apartment mode enables only itself, since it does not raise g_multithreaded.
bool comUsable() { return t_apartment.count > 0 || g_multithreaded.load() > 0; }

// Works outside the table of loaded plug-ins: it opens the module, calls the entry and closes its
// own handle, so no lock is taken and no entry is added. Both registration entries share one
// signature, hence the single function type.
HRESULT callServerEntry(const std::string& path, const char* entry) {
  void* module = win32::openSharedObject(path);
  if (!module) {
    const char* why = ::dlerror();
    trace("cannot load the plug-in " + path + ": " + (why ? why : "unknown error"));
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  auto fn = reinterpret_cast<LPFNREGISTERSERVER>(::dlsym(module, entry));
  HRESULT hr = fn ? fn() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  ::dlclose(module);
  return hr;
}

}  // namespace

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved) return E_INVALIDARG;
  // Only the apartment bit decides the mode; the other flags are ignored. For example 0x6
  // (apartment plus no DDE) gives 0x2, and 0x8 gives 0x0, multithreaded.
  const DWORD mode = dwCoInit & COINIT_APARTMENTTHREADED;
  Apartment& a = t_apartment;
  if (a.count > 0) {
    if (a.mode != mode) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
  }
  a.count = 1;
  a.mode = mode;
  ++g_initialised;
  if (mode == COINIT_MULTITHREADED) ++g_multithreaded;
  return S_OK;
}

void CoUninitialize() {
  Apartment& a = t_apartment;
  // A surplus call is ignored, so the process-wide counters cannot fall below the number of
  // initialised threads.
  if (a.count == 0) return;
  // Inner calls only undo their own count; the global counters change when the outermost one ends.
  if (--a.count > 0) return;
  if (a.mode == COINIT_MULTITHREADED) --g_multithreaded;
  if (--g_initialised == 0) CoFreeUnusedLibraries();
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!comUsable()) return CO_E_NOTINITIALIZED;
  Runtime& rt = runtime();
  std::unique_lock<std::recursive_mutex> lock(rt.mu);
  // Forced failures come first, ahead of the context check and of both class sources, so they
  // apply to built-in and plug-in classes alike.
  if (auto f = rt.failures.find(rclsid); f != rt.failures.end()) return f->second;
  if ((dwClsContext & CLSCTX_INPROC) == 0) return REGDB_E_CLASSNOTREG;
  if (auto b = rt.builtins.find(rclsid); b != rt.builtins.end()) {
    auto* factory = new (std::nothrow) BuiltinClassFactory(b->second);
    // The factory has copied its function by now, so the table is no longer needed and the lock
    // need not cover the calls on the factory.
    lock.unlock();
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
  }
  lock.unlock();
  // The registry takes its own locks; look the class up before taking ours again.
  std::string path = registeredServerPath(rclsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  lock.lock();
  LoadedServer* server = nullptr;
  if (HRESULT hr = loadServer(rt, path, &server); FAILED(hr)) return hr;
  return server->getClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // A plug-in can report success and still leave the pointer null; this keeps the call below from
  // going through it.
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  // Callers can rely on a null result after a failure, even if the class's own code left something
  // in *ppv.
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

void CoFreeUnusedLibraries() {
  Runtime& rt = runtime();
  std::lock_guard<std::recursive_mutex> lock(rt.mu);
  for (auto it = rt.servers.begin(); it != rt.servers.end();) {
    // A plug-in without DllCanUnloadNow cannot say it is unused: it stays.
    if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
      ::dlclose(it->module);
      // Erasing shifts the later entries down and returns the next one, so the iterator must not
      // advance as well.
      it = rt.servers.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {

HRESULT guidToTaskString(REFGUID g, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  std::u16string text = win32::formatGuidW(g);
  // One extra unit for the terminator: the 38 characters of a braced identifier need 39 units, 78
  // bytes. The caller owns the block.
  auto* s = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!s) return E_OUTOFMEMORY;
  std::copy(text.begin(), text.end(), s);
  s[text.size()] = u'\0';
  *out = s;
  return S_OK;
}

std::optional<GUID> parseBraced(LPCOLESTR s) {
  std::u16string_view text(s);
  // 38 is 32 hex digits, 4 hyphens and 2 braces. Checking the length and both ends here rejects
  // the form without braces before parseGuid sees it.
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return std::nullopt;
  return win32::parseGuid(text);
}

}  // namespace

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return guidToTaskString(rclsid, lplpsz); }
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return guidToTaskString(rclsid, lplpsz); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  if (!lpsz) {
    *pclsid = CLSID_NULL;
    return S_OK;
  }
  auto g = parseBraced(lpsz);
  // On a malformed string *pclsid keeps its old value; only the returned code tells the caller.
  if (!g) return CO_E_CLASSSTRING;
  *pclsid = *g;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPGUID lpiid) {
  if (!lpiid) return E_INVALIDARG;
  if (!lpsz) {
    *lpiid = GUID_NULL;
    return S_OK;
  }
  auto g = parseBraced(lpsz);
  if (!g) return E_INVALIDARG;
  *lpiid = *g;
  return S_OK;
}

namespace win32 {

void registerBuiltinClass(REFCLSID clsid, BuiltinCreateFunction create) {
  Runtime& rt = runtime();
  std::lock_guard<std::recursive_mutex> lock(rt.mu);
  // Affects later lookups only. The old function lives on in factories that were created from it.
  rt.builtins[clsid] = std::move(create);
}

void unregisterBuiltinClass(REFCLSID clsid) {
  Runtime& rt = runtime();
  std::lock_guard<std::recursive_mutex> lock(rt.mu);
  rt.builtins.erase(clsid);
}

void setClassCreateFailure(REFCLSID clsid, HRESULT hr) {
  Runtime& rt = runtime();
  std::lock_guard<std::recursive_mutex> lock(rt.mu);
  rt.failures[clsid] = hr;
}

void clearClassCreateFailure(REFCLSID clsid) {
  Runtime& rt = runtime();
  std::lock_guard<std::recursive_mutex> lock(rt.mu);
  rt.failures.erase(clsid);
}

void clearClassCreateFailures() {
  Runtime& rt = runtime();
  std::lock_guard<std::recursive_mutex> lock(rt.mu);
  rt.failures.clear();
}

HRESULT registerServer(const std::string& path) { return callServerEntry(path, "DllRegisterServer"); }
HRESULT unregisterServer(const std::string& path) { return callServerEntry(path, "DllUnregisterServer"); }

}  // namespace win32
