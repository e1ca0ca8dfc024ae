// A plug-in shared object with one class, registered through its own DllRegisterServer.
#include <dlfcn.h>

#include <atomic>
#include <new>
#include <string>

#include "platform/com/plugin.h"
#include "platform/win32/registry.h"
#include "tests/com/test_widget.h"

namespace {

// Serves one class to a loader: DllGetClassObject makes a factory, the factory makes widgets, and
// each maker drops its own first reference once QueryInterface has given the caller one. Factories
// and widgets count themselves in g_liveObjects, LockServer moves g_serverLocks, and
// DllCanUnloadNow answers from both. DllRegisterServer and DllUnregisterServer write and remove
// the registry keys that lead to this shared object.
std::atomic<long> g_liveObjects{0};
std::atomic<long> g_serverLocks{0};

class TestWidget final : public ITestWidget {
 public:
  TestWidget() { ++g_liveObjects; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITestWidget) {
      *ppv = static_cast<ITestWidget*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because `refs_` no longer exists after the delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }

 private:
  // Private, so that Release is the way to end a widget and none can be put on the stack.
  ~TestWidget() { --g_liveObjects; }
  std::atomic<ULONG> refs_{1};
};

class TestWidgetFactory final : public IClassFactory {
 public:
  // A factory counts as a live object too, so a client that holds nothing but a factory keeps the
  // plug-in loaded.
  TestWidgetFactory() { ++g_liveObjects; }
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
    if (outer) return CLASS_E_NOAGGREGATION;
    // The nothrow form turns lack of memory into an HRESULT instead of an exception crossing the
    // COM call.
    auto* w = new (std::nothrow) TestWidget;
    if (!w) return E_OUTOFMEMORY;
    HRESULT hr = w->QueryInterface(riid, ppv);
    // Leaves the caller's reference alone on success (2 to 1), or destroys the widget if the
    // interface was refused (1 to 0).
    w->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    g_serverLocks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  ~TestWidgetFactory() { --g_liveObjects; }
  std::atomic<ULONG> refs_{1};
};

std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string classKey() { return u"CLSID\\" + win32::formatGuidW(CLSID_TestWidget); }

LONG setString(HKEY key, const char16_t* name, const std::u16string& text) {
  // The size is in bytes with the terminator: "Both" takes (4 + 1) * 2 = 10.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

}  // namespace

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_TestWidget) return CLASS_E_CLASSNOTAVAILABLE;
  auto* f = new (std::nothrow) TestWidgetFactory;
  if (!f) return E_OUTOFMEMORY;
  HRESULT hr = f->QueryInterface(riid, ppv);
  f->Release();
  return hr;
}

HRESULT DllCanUnloadNow() { return g_liveObjects == 0 && g_serverLocks == 0 ? S_OK : S_FALSE; }

HRESULT DllRegisterServer() {
  Dl_info info{};
  // Asks the dynamic linker which file holds this very function, so the registered path is the one
  // the plug-in was loaded from.
  if (!::dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) || !info.dli_fname) return E_FAIL;
  HKEY cls = nullptr;
  HKEY server = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, classKey().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &cls, nullptr) != ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  // The chain stops at the first failure. `server` stays null if its key was not created, hence
  // the test before closing it.
  bool ok = setString(cls, nullptr, u"Test Widget") == ERROR_SUCCESS &&
            RegCreateKeyExW(cls, u"InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &server, nullptr) == ERROR_SUCCESS &&
            setString(server, nullptr, widen(info.dli_fname)) == ERROR_SUCCESS &&
            setString(server, u"ThreadingModel", u"Both") == ERROR_SUCCESS;
  if (server) RegCloseKey(server);
  RegCloseKey(cls);
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT DllUnregisterServer() {
  LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey().c_str());
  // A key that is already absent counts as success, so unregistering twice is no error.
  return r == ERROR_SUCCESS || r == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? S_OK : SELFREG_E_CLASS;
}
