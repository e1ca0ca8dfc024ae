// The trace formatter, and what the platform answers the viewer at start-up: the documents
// folder as the "Personal" shell folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32/registry.h"
#include "platform/win32/trace.h"
#include "tests/registry/temp_store.h"
#include "viewer/core/trace.h"

namespace {

// Captures what the trace formatter emits through a sink, and reads shell folder values back
// through the registry calls a Windows program uses. The folder tests share one sequence: set the
// environment, reload the registry, open the Shell Folders key, query one value, then put the
// environment back and reload again. The reload has to follow each change of environment, as the
// values are read after it.
TEST(DebugPrint, FormatsIntoOneBoundedTerminatedText) {
  std::vector<std::string> traced;
  win32::ScopedTraceSink sink([&](std::string_view text) { traced.emplace_back(text); });
  viewer::DebugPrint("(Play) channel %d of %s", 27, "NHK");
  const std::string huge(20000, 'z');
  viewer::DebugPrint("(Huge) %s", huge.c_str());
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_EQ(traced[0], "(Play) channel 27 of NHK");
  // The last byte of the buffer holds the closing zero, so the 20000 characters are cut to one
  // less than its size.
  EXPECT_EQ(traced[1].size(), viewer::kDebugPrintBytes - 1);
  EXPECT_EQ(traced[1].substr(0, 8), "(Huge) z");
}

TEST(ShellFolders, PersonalIsTheUsersDocumentsFolder) {
  TempRegistryStore store;
  ::setenv("XDG_DOCUMENTS_DIR", "/home/viewer/Dokumente", 1);
  win32::registryReload();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\",
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR value[512] = {};
  // Counted in bytes, not characters: 512 two-byte characters give 1024 on entry.
  DWORD size = sizeof value;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"Personal", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // The host path comes back with backslashes and no drive letter.
  EXPECT_EQ(std::u16string(value), u"\\home\\viewer\\Dokumente");
  RegCloseKey(key);
  ::unsetenv("XDG_DOCUMENTS_DIR");
  win32::registryReload();
}

// Recordings default to the user's videos folder: XDG_VIDEOS_DIR, else the user-dirs file, else
// ~/Videos.
TEST(ShellFolders, MyVideoIsTheUsersVideosFolder) {
  TempRegistryStore store;
  const char* home = std::getenv("HOME");
  // Copied because a later setenv may invalidate the pointer getenv returned.
  const std::string savedHome = home ? home : "";
  ::setenv("HOME", "/home/viewer", 1);
  struct Case {
    const char* variable;  // nullptr: unset
    const char16_t* expected;
  };
  // The second case leaves the variable unset, so the answer is built from the HOME set above.
  for (const Case& c : {Case{"/home/viewer/Filme", u"\\home\\viewer\\Filme"},
                        Case{nullptr, u"\\home\\viewer\\Videos"}}) {
    if (c.variable)
      ::setenv("XDG_VIDEOS_DIR", c.variable, 1);
    else
      ::unsetenv("XDG_VIDEOS_DIR");
    win32::registryReload();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                            u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\", 0, KEY_READ,
                            &key),
              ERROR_SUCCESS);
    WCHAR value[512] = {};
    DWORD size = sizeof value;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"My Video", nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(value), c.expected);
    RegCloseKey(key);
  }
  ::unsetenv("XDG_VIDEOS_DIR");
  ::setenv("HOME", savedHome.c_str(), 1);
  win32::registryReload();
}

}  // namespace
