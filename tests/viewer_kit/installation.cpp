/*
 * Seeds the five values a viewer that has run before expects, plus the user's documents folder.
 * One overload fills a fake registry object, the other goes through the platform's registry calls,
 * and both must write the same names and values to stay interchangeable.
 */
#include "tests/viewer_kit/installation.h"

#include "platform/win32/registry.h"

namespace viewerkit {
namespace {

// Returns a reference into the argument, so the installation must outlive its use.
const std::u16string& recordsOf(const Installation& installation) {
  return installation.records.empty() ? installation.install : installation.records;
}

void setString(HKEY key, LPCWSTR name, const std::u16string& text) {
  // The size is in bytes and includes the terminator REG_SZ data carries: a 3-character folder
  // gives (3 + 1) * 2 = 8.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

void setDword(HKEY key, LPCWSTR name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

HKEY createKey(LPCWSTR path) {
  HKEY key = nullptr;
  // An existing key is opened with its other values kept, so repeated calls only overwrite. The
  // caller closes the handle.
  RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

}  // namespace

void writeInstallation(FakeRegistry& registry, const Installation& installation) {
  registry.setString(kApplicationKey, u"Install Path", installation.install);
  registry.setDword(kApplicationKey, u"Application Status", 1);
  registry.setString(kApplicationKey, u"Default Record Path", recordsOf(installation));
  registry.setDword(kApplicationKey, u"Language", 1);
  registry.setDword(kApplicationKey, u"ISDBT Location", installation.location);
}

void writeInstallation(const Installation& installation) {
  HKEY app = createKey(u"Software\\Solvane\\Application");
  setString(app, u"Install Path", installation.install);
  setDword(app, u"Application Status", 1);
  setString(app, u"Default Record Path", recordsOf(installation));
  setDword(app, u"Language", 1);
  setDword(app, u"ISDBT Location", installation.location);
  RegCloseKey(app);
}

void writeDocumentsFolder(const std::u16string& folder) {
  HKEY shellFolders = createKey(u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
  setString(shellFolders, u"Personal", folder);
  RegCloseKey(shellFolders);
}

}  // namespace viewerkit
