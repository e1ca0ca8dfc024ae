// A filter plug-in made with the base classes is registered, created by class identifier through
// the COM layer, and unloaded once its last object is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/com/com.h"
#include "platform/dshow/interfaces.h"
#include "platform/win32/registry.h"
#include "platform/win32/wstring.h"
#include "tests/common/built_path.h"
#include "tests/dshow_kit/ref.h"

namespace {

// The test takes a plug-in library through its whole life in one process: it is registered, its
// server path is read back from the registry, a filter is created and run through COM, and after
// unregistering the same creation call fails. The order matters: the folders and environment
// variables are set before the registry is first used, and the filter is released before unused
// libraries are freed. The class identifier repeats the one in the plug-in's source and has to
// stay equal to it.
DEFINE_GUID(CLSID_PluginTestFilter, 0x5C7E9A31, 0x2D4B, 0x4E61, 0x9F, 0x70, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66);

TEST(FilterPlugin, RegistersIsCreatedByClassIdentifierAndUnloads) {
  // The process id in the name keeps test runs that overlap in time out of each other's folders.
  const auto folder = std::filesystem::temp_directory_path() / ("dshow-plugin-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "config");
  std::filesystem::create_directories(folder / "runtime");
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
  // Has to follow the setenv calls, so that the registry is read with the new folders in place.
  win32::registryReload();
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));

  ASSERT_EQ(win32::registerServer(testkit::builtPath(DSHOW_TEST_PLUGIN)), S_OK);
  // The plug-in names itself as the server, not its host.
  HKEY key = nullptr;
  const std::u16string server = u"CLSID\\" + win32::formatGuidW(CLSID_PluginTestFilter) + u"\\InprocServer32";
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  WCHAR path[1024] = {};
  // The size is in bytes, not characters. The null value name in the query below asks for the
  // key's default value, which holds the server's path.
  DWORD size = sizeof(path);
  ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  // Compares the files the two paths lead to, so a different spelling of the same path passes.
  EXPECT_TRUE(std::filesystem::equivalent(win32::toUtf8(path), testkit::builtPath(DSHOW_TEST_PLUGIN)))
      << win32::toUtf8(path);
  {
    dshowkit::Ref<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_PluginTestFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               filter.putVoid()),
              S_OK);
    CLSID clsid{};
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_PluginTestFilter);
    FILTER_STATE state;
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(filter->Stop(), S_OK);
  }
  // The block above has released the filter by now; a library with a live object would have to
  // stay loaded.
  CoFreeUnusedLibraries();
  ASSERT_EQ(win32::unregisterServer(testkit::builtPath(DSHOW_TEST_PLUGIN)), S_OK);
  void* none = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_PluginTestFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &none),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
  std::filesystem::remove_all(folder);
  win32::registryReload();
}

}  // namespace
