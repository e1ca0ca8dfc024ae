// What the installer leaves for a user whose viewer has run before: the application's registry
// values (install and record folders, English, the ISDB-T location, not the first run), in
// FakeQuillon's registry or in the platform's, and the user's documents folder. Folders end with
// the platform's separator, as the installer writes them.
#pragma once

#include <string>

#include "platform/win32/types.h"
#include "tests/viewer_kit/fake_registry.h"

namespace viewerkit {

inline constexpr char16_t kApplicationKey[] = u"HKCU\\Software\\Solvane\\Application";

struct Installation {
  std::u16string install;
  std::u16string records;  // empty: the install folder
  DWORD location = 1;      // "ISDBT Location"
};

void writeInstallation(FakeRegistry& registry, const Installation& installation);
// In HKEY_CURRENT_USER of the platform's registry.
void writeInstallation(const Installation& installation);
// The "Personal" shell folder, in the platform's registry.
void writeDocumentsFolder(const std::u16string& folder);

}  // namespace viewerkit
