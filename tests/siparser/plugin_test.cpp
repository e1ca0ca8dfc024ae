// The OrrelSIParser plug-in: registered by a registration tool, created by class identifier
// through the COM layer, and gone from the registry after unregistering.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "filters/siparser/iorrelsiparser.h"
#include "platform/com/com.h"
#include "platform/dshow/factory.h"
#include "platform/win32/clock.h"
#include "platform/win32/registry.h"
#include "platform/win32/wstring.h"
#include "tests/common/built_path.h"
#include "tests/dshow_kit/ref.h"

namespace {

// Opens the key for reading only and closes it again, so checking leaves nothing behind. Any
// failure to open counts as absent.
bool keyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST(SIParserPlugin, RegistersIsCreatedByClassIdentifierAndUnregisters) {
  // The process id keeps test processes running at the same time out of each other's folders.
  const auto folder = std::filesystem::temp_directory_path() / ("siparser-plugin-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "config");
  std::filesystem::create_directories(folder / "runtime");
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
  // The reload must follow the change of the variables, so that the registry is taken from the
  // test's folder and not from the user's settings.
  win32::registryReload();
  win32::VirtualClock clock;
  // Declared after the clock it installs, so it is destroyed first and the clock outlives its use.
  win32::ScopedClock scoped(clock);
  clock.setAutoAdvance(true);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));

  const std::u16string filterKey = u"CLSID\\" + win32::formatGuidW(CLSID_OrrelSIParser);
  const std::u16string pageKey = u"CLSID\\" + win32::formatGuidW(CLSID_OrrelSIParserProperty);
  // A filter is listed twice: under its own class id, and as an instance under the filter
  // category, where enumeration finds it. Both entries must go when it is unregistered.
  const std::u16string categoryKey = u"CLSID\\" + win32::formatGuidW(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" +
                                     win32::formatGuidW(CLSID_OrrelSIParser);
  ASSERT_EQ(win32::registerServer(testkit::builtPath(SIPARSER_PLUGIN)), S_OK);
  EXPECT_TRUE(keyExists(filterKey + u"\\InprocServer32"));
  EXPECT_TRUE(keyExists(pageKey + u"\\InprocServer32"));
  EXPECT_TRUE(keyExists(categoryKey));
  {
    // The references live in an inner block so that all of them are released before the libraries
    // are freed; a library with live objects cannot be unloaded.
    dshowkit::Ref<IOrrelSIParser> parser;
    ASSERT_EQ(CoCreateInstance(CLSID_OrrelSIParser, nullptr, CLSCTX_INPROC_SERVER, IID_IOrrelSIParser,
                               parser.putVoid()),
              S_OK);
    dshowkit::Ref<IBaseFilter> filter;
    ASSERT_EQ(parser->QueryInterface(IID_IBaseFilter, filter.putVoid()), S_OK);
    CLSID clsid{};
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_OrrelSIParser);
    MPEG2_PROGRAM_INFO info{};
    EXPECT_EQ(parser->GetProgramInfo(0, &info), E_FAIL);
    dshowkit::Ref<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_OrrelSIParserProperty, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               page.putVoid()),
              S_OK);
    PROPPAGEINFO pageInfo{};
    ASSERT_EQ(page->GetPageInfo(&pageInfo), S_OK);
    EXPECT_EQ(std::u16string(pageInfo.pszTitle), u"DTV SI Parser ");
    // GetPageInfo allocates the title with the COM allocator, and the caller has to free it.
    CoTaskMemFree(pageInfo.pszTitle);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  }
  // Gives COM the chance to unload the plug-in now that no object of it remains, before it is
  // unregistered.
  CoFreeUnusedLibraries();
  ASSERT_EQ(win32::unregisterServer(testkit::builtPath(SIPARSER_PLUGIN)), S_OK);
  EXPECT_FALSE(keyExists(filterKey));
  EXPECT_FALSE(keyExists(pageKey));
  EXPECT_FALSE(keyExists(categoryKey));
  void* none = nullptr;
  // With its keys gone the class can no longer be looked up, so creation fails as not registered.
  EXPECT_EQ(CoCreateInstance(CLSID_OrrelSIParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &none),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
  std::filesystem::remove_all(folder);
  // Reloading after the folder is deleted keeps keys read from it from lingering in memory.
  win32::registryReload();
}

}  // namespace
