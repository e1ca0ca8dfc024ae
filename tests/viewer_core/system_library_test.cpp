// The system set-up over the built media graph library, loaded as the viewer loads it: start-up,
// a device's set-up and shutdown, twice, leave no handle open and nothing in the registry but
// the volatile identifier key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/handle.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/wstring.h"
#include "tests/common/built_path.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/fake_windows.h"
#include "tests/viewer_kit/installation.h"
#include "viewer/core/language.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"

namespace {

// The names of a key's values and sub-keys.
std::vector<std::u16string> contentsOf(LPCWSTR path) {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD units = 256;
    if (RegEnumValueW(key, i, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, units);
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD units = 256;
    if (RegEnumKeyExW(key, i, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(u"key " + std::u16string(name, units));
  }
  RegCloseKey(key);
  return names;
}

TEST(SystemOverTheLibrary, SetUpAndShutdownTwiceLeaveNothingBehind) {
  uikit::ScriptedShell shell;
  viewertest::TempFolder temp;
  std::filesystem::create_directories(temp.host("install"));
  std::filesystem::create_directories(temp.host("docs"));
  std::ofstream(temp.host("install/Menu_ENG.txt")) << "line 0\n";
  const std::u16string install = temp.platform("install") + u"\\";

  viewerkit::writeInstallation({install});
  viewerkit::writeDocumentsFolder(temp.platform("docs"));
  const auto before = contentsOf(u"Software\\Solvane\\Application");

  HMODULE quillon = viewer::LoadQuillonImports(win32::fromUtf8(testkit::builtPath(QUILLON_PATH)).c_str());
  ASSERT_NE(quillon, nullptr);
  viewerkit::FakeWindows windows;
  // The library keeps one object for the process from its first initialisation on: count from
  // after that.
  viewer::QLN_InitializeComponent();
  viewer::QLN_UninitializeComponent();
  const std::size_t handles = win32::openHandleCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(viewer::InitialSystem(), 1u);
    ASSERT_EQ(viewer::InitialSystemForSelectedDevice(
                  u"Solvane ISDB-T IT9175 BDA Filter",
                  u"\\\\?\\usb#vid_048d&pid_9175#AF0102020700001#{71985f48-1ca1-11d3-9cc8-00c04f7971e0}"),
              1u);
    viewer::UnInitialSystem();
    EXPECT_EQ(win32::openHandleCount(), handles);
  }
  EXPECT_TRUE(shell.boxes.empty());
  // The application key holds what it held, and the volatile identifier key.
  auto after = contentsOf(u"Software\\Solvane\\Application");
  auto expected = before;
  expected.push_back(u"key DeviceIdentifierInformation");
  EXPECT_EQ(after, expected);
  EXPECT_EQ(contentsOf(u"Software\\Solvane\\Application\\DeviceIdentifierInformation"),
            (std::vector<std::u16string>{u"DeviceIdentifierIndex"}));

  viewer::ReleaseLanguageResources();
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);
}

}  // namespace
