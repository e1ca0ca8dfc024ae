// Creating objects by class identifier: plug-ins registered through their own DllRegisterServer,
// classes built into the executable, failure injection, and per-thread initialisation.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/win32/registry.h"
#include "tests/com/test_widget.h"
#include "tests/common/built_path.h"
#include "tests/registry/temp_store.h"

namespace {

// {6A1F0000-0001-4C3B-8E55-7D0C4A9B2F10}
DEFINE_GUID(CLSID_Builtin, 0x6A1F0000, 0x0001, 0x4C3B, 0x8E, 0x55, 0x7D, 0x0C, 0x4A, 0x9B, 0x2F, 0x10);
// {6A1F0000-0002-4C3B-8E55-7D0C4A9B2F10}
DEFINE_GUID(CLSID_Unknown, 0x6A1F0000, 0x0002, 0x4C3B, 0x8E, 0x55, 0x7D, 0x0C, 0x4A, 0x9B, 0x2F, 0x10);
// {6A1F0000-0003-4C3B-8E55-7D0C4A9B2F10}
DEFINE_GUID(CLSID_Broken, 0x6A1F0000, 0x0003, 0x4C3B, 0x8E, 0x55, 0x7D, 0x0C, 0x4A, 0x9B, 0x2F, 0x10);

// The plug-ins built beside this test.
const std::string kTestPlugin = testkit::builtPath(TEST_PLUGIN_PATH);
const std::string kPluginWithoutEntry = testkit::builtPath(TEST_PLUGIN_WITHOUT_ENTRY_PATH);

// RTLD_NOLOAD makes dlopen hand back a handle only if the object is already mapped, so asking
// never loads the plug-in. A successful probe still takes a reference; the dlclose returns it, or
// the probe itself would keep the plug-in loaded.
bool isLoaded(const std::string& path) {
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  ::dlclose(h);
  return true;
}

// Writes a registration for `clsid` pointing at `serverPath`, as a plug-in would.
void registerPath(REFCLSID clsid, const std::string& serverPath) {
  // formatGuidW gives the class identifier as the key name, the same form the plug-in uses in its
  // own registration.
  std::u16string key = u"CLSID\\" + win32::formatGuidW(clsid) + u"\\InprocServer32";
  std::u16string path(serverPath.begin(), serverPath.end());
  HKEY h = nullptr;
  // An ASSERT in a helper returns from the helper only; the calling test runs on with its failure
  // recorded.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  // A null value name sets the key's default value. The size is in bytes and includes the
  // terminator: a path of 10 characters is written as (10 + 1) * 2 = 22 bytes.
  ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

// A plain object for the built-in class.
class Counter final : public IUnknown {
 public:
  // Static, so a test can still read it after the last Release has deleted the object.
  static inline int live = 0;
  Counter() { ++live; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) {
      --live;
      delete this;
    }
    return n;
  }

 private:
  // Starts at one: the reference belongs to whoever ran `new`, and that owner must release it.
  ULONG refs_ = 1;
};

// On success the count goes 1, 2 (QueryInterface), 1 (Release), leaving the caller the sole owner.
// If the interface is refused it goes 1, 0, so the object is deleted here and `live` drops back
// while the error is still returned.
HRESULT createCounter(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* c = new Counter;
  HRESULT hr = c->QueryInterface(riid, ppv);
  c->Release();
  return hr;
}

class ComTest : public ::testing::Test {
 protected:
  // S_OK also shows that the thread was not initialised already: a repeated call in the same mode
  // answers S_FALSE, so an unbalanced earlier test would show up here.
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override {
    // Done here as well as in some test bodies, because an ASSERT leaves the body early and would
    // otherwise pass an injected failure or a built-in class on to the next test.
    win32::clearClassCreateFailures();
    win32::unregisterBuiltinClass(CLSID_Builtin);
    CoUninitialize();
  }
  // As a member it is constructed before SetUp and destroyed after TearDown, so it spans the
  // test's COM calls from first to last.
  TempRegistryStore store_;
};

// Follows one plug-in through its whole life; each step starts from the state the previous one
// left, so the order of the blocks matters.
TEST_F(ComTest, PluginRegistersItselfIsCreatedRefusedOnceUnregisteredAndUnloads) {
  ITestWidget* w = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                             reinterpret_cast<void**>(&w)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(w, nullptr);

  ASSERT_EQ(win32::registerServer(kTestPlugin), S_OK);
  // The registration is where the platform keeps classes: the current user's Classes key.
  HKEY h = nullptr;
  // DllRegisterServer writes under HKEY_CLASSES_ROOT; reading the key back through
  // HKEY_CURRENT_USER checks that both names lead to the same place.
  std::u16string key = u"Software\\Classes\\CLSID\\" + win32::formatGuidW(CLSID_TestWidget) + u"\\InprocServer32";
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS);
  RegCloseKey(h);
  // Registering runs code inside the plug-in but must not leave it loaded, so the load seen
  // further down is due to CoCreateInstance alone.
  EXPECT_FALSE(isLoaded(kTestPlugin));

  ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                             reinterpret_cast<void**>(&w)),
            S_OK);
  LONG sum = 0;
  EXPECT_EQ(w->Add(2, 40, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  EXPECT_TRUE(isLoaded(kTestPlugin));

  // An object is alive: the plug-in stays.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(isLoaded(kTestPlugin));
  w->Release();
  // The widget was the last counted object, so DllCanUnloadNow now answers S_OK and the plug-in
  // may go.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(isLoaded(kTestPlugin));

  // A server lock keeps it too.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // The lock count belongs to the plug-in, not to the factory. Releasing the factory brings the
  // live objects to 0, but the lock count stays at 1, so DllCanUnloadNow answers S_FALSE.
  factory->LockServer(TRUE);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(isLoaded(kTestPlugin));
  // A new factory can undo the lock taken through the earlier one, since both change the same
  // global count.
  ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(isLoaded(kTestPlugin));

  ASSERT_EQ(win32::unregisterServer(kTestPlugin), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                             reinterpret_cast<void**>(&w)),
            REGDB_E_CLASSNOTREG);
  // The class key itself must be gone, not just its InprocServer32 subkey: the plug-in deletes the
  // whole tree.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + win32::formatGuidW(CLSID_TestWidget)).c_str(), 0,
                          KEY_READ, &h),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ComTest, PluginRefusesAggregationAndUnknownInterfaces) {
  ASSERT_EQ(win32::registerServer(kTestPlugin), S_OK);
  IUnknown* outer = reinterpret_cast<IUnknown*>(0x1);  // never called: refused first
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            CLASS_E_NOAGGREGATION);
  // Here the widget is built and then refuses the interface; the factory's Release destroys it and
  // the pointer comes back null.
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  // Unloading works only if neither refusal left a factory or widget counted in the plug-in.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(isLoaded(kTestPlugin));
}

TEST_F(ComTest, BadRegistrationsGiveThePlatformResults) {
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  // Nothing creates this file, so the registration is found but the load fails.
  registerPath(CLSID_Broken, store_.root() + "/no-such-plugin.so");
  EXPECT_EQ(CoCreateInstance(CLSID_Broken, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  // Overwrites the same default value, so the class now leads to an object that loads but has no
  // DllGetClassObject.
  registerPath(CLSID_Broken, kPluginWithoutEntry);
  EXPECT_EQ(CoCreateInstance(CLSID_Broken, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_ERRORINDLL);
  // A module that was loaded and then found unusable must be let go again.
  EXPECT_FALSE(isLoaded(kPluginWithoutEntry));
  // Only in-process servers exist.
  ASSERT_EQ(win32::registerServer(kTestPlugin), S_OK);
  // The class is registered at this point, so the refusal comes from the requested context and not
  // from a missing key.
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  // The same plug-in fails differently here: registering looks for DllRegisterServer, and its
  // absence is reported as a missing procedure rather than CO_E_ERRORINDLL.
  EXPECT_EQ(win32::registerServer(kPluginWithoutEntry), HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
}

TEST_F(ComTest, BuiltinClassIsCreatedWithoutAPlugin) {
  win32::registerBuiltinClass(CLSID_Builtin, createCounter);
  IUnknown* u = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Builtin, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&u)),
            S_OK);
  // One object exists and the caller holds its only reference, so the single Release below must
  // bring the count to 0.
  EXPECT_EQ(Counter::live, 1);
  u->Release();
  EXPECT_EQ(Counter::live, 0);
  win32::unregisterBuiltinClass(CLSID_Builtin);
  EXPECT_EQ(CoCreateInstance(CLSID_Builtin, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&u)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ComTest, InjectedFailureStopsCreationUntilCleared) {
  win32::registerBuiltinClass(CLSID_Builtin, createCounter);
  ASSERT_EQ(win32::registerServer(kTestPlugin), S_OK);
  struct Case {
    const CLSID* clsid;
    HRESULT injected;
  };
  // One built-in class, one registered plug-in and one class nobody registered. The last shows
  // that an injected result takes precedence over REGDB_E_CLASSNOTREG.
  const Case cases[] = {{&CLSID_Builtin, E_OUTOFMEMORY}, {&CLSID_TestWidget, E_FAIL}, {&CLSID_Unknown, E_ACCESSDENIED}};
  for (const Case& c : cases) {
    win32::setClassCreateFailure(*c.clsid, c.injected);
    // Starts as a non-null value so that the check below proves the failing call wrote null.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.injected);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CoGetClassObject(*c.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), c.injected);
  }
  // Lifts the failure for one class only; the E_FAIL for the plug-in class further down must still
  // be in force.
  win32::clearClassCreateFailure(CLSID_Builtin);
  IUnknown* u = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Builtin, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&u)),
            S_OK);
  u->Release();
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), E_FAIL);
  win32::clearClassCreateFailures();
  ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  // With the widget released, this lets the plug-in unload before the next test, which may expect
  // it not to be loaded.
  CoFreeUnusedLibraries();
}

TEST_F(ComTest, ThreadsCreatingAtOnceShareOneLoadOfThePlugin) {
  ASSERT_EQ(win32::registerServer(kTestPlugin), S_OK);
  std::vector<std::thread> threads;
  std::atomic<int> sums{0};
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; `sums` is shared
    // and therefore atomic.
    threads.emplace_back([&sums, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 20; ++i) {
        ITestWidget* w = nullptr;
        // A failed creation is skipped, not asserted; it shows up as a total below 80.
        if (CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                             reinterpret_cast<void**>(&w)) != S_OK)
          continue;
        LONG sum = 0;
        if (w->Add(t, i, &sum) == S_OK && sum == t + i) ++sums;
        w->Release();
      }
      CoUninitialize();
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads times 20 rounds, each adding one when its sum is right, for example 3 + 19 = 22.
  EXPECT_EQ(sums.load(), 80);
  // Loaded once, so one unload leaves nothing behind.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(isLoaded(kTestPlugin));
}

// Runs on a new thread so that the count starts at zero. The calls take it through 1, 2, still 2
// after the refused mode change, then 1 and 0; creation works as long as it is above zero.
TEST(ComInit, CountsPerThreadAndRefusesAModeChange) {
  TempRegistryStore store;
  std::thread t([] {
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // REGDB_E_CLASSNOTREG means the call passed the initialisation check and got as far as looking
    // up the class.
    EXPECT_EQ(CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_NOTINITIALIZED);
    CoUninitialize();  // one too many: ignored
  });
  t.join();
}

TEST(ComInit, MultithreadedModeServesEveryThreadWhileItLasts) {
  TempRegistryStore store;
  std::promise<void> entered, leave;
  std::thread mta([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    entered.set_value();
    // Keeps the multithreaded mode in force until the test has tried a creation from another
    // thread.
    leave.get_future().wait();
    CoUninitialize();
  });
  entered.get_future().wait();
  // Tries a creation on a new thread that never initialises COM. The thread is joined before `hr`
  // is read, so capturing it by reference is sound.
  auto tryCreate = [] {
    HRESULT hr = S_OK;
    std::thread([&] {
      void* p = nullptr;
      hr = CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p);
    }).join();
    return hr;
  };
  EXPECT_EQ(tryCreate(), REGDB_E_CLASSNOTREG);
  leave.set_value();
  // Joining first makes sure CoUninitialize has run; `leave` alone only lets the thread go on, and
  // the next attempt could come too early.
  mta.join();
  EXPECT_EQ(tryCreate(), CO_E_NOTINITIALIZED);
}

}  // namespace
