// The application's per-user settings under HKEY_CURRENT_USER\Software\Solvane\Application, read at
// start-up through the media library's registry operation, and the small request helpers every
// registry access of the viewer goes through.
#pragma once

#include <string>

#include "medialib/quillon.h"
#include "platform/win32/registry.h"
#include "platform/win32/types.h"

namespace viewer {

inline constexpr DWORD kPathUnits = 512;
inline constexpr WCHAR kApplicationKey[] = u"Software\\Solvane\\Application";

// Written by ReadApplicationRegistrySettings.
// The viewer's install folder, ending with a separator (file names are appended to it directly).
extern WCHAR InstallPath[kPathUnits];
// The folder of recordings and still pictures; the tools page changes it.
extern WCHAR RecordFolder[kPathUnits];
// 1 when this start found "Application Status" 0 (a fresh installation).
extern DWORD FirstRunFlag;
// Set with the first-run flag; the channel-list page clears it after pressing Reset once.
extern DWORD ResetRequest;

// Reads "Install Path", "Application Status" and "Default Record Path"; on a fresh installation
// sets the record path to DefaultRecordFolder() and the status to 1. The default folder is created
// when missing; a folder the settings name otherwise is kept as it is. Each failing step tells the
// user in its own words (a message box captioned "Error") and gives 0; 1 when all went through.
DWORD ReadApplicationRegistrySettings();
// "SolvaneTV\" in the user's videos folder (the shell folder "My Video": XDG_VIDEOS_DIR, else
// ~/Videos), ending with a separator; the install folder when there is none or it is too long.
std::u16string DefaultRecordFolder();

// One registry operation each; 1 or 0 as QLN_RegistryOperation answers.
DWORD RegistryOpenKey(HKEY root, LPCWSTR subKey, HKEY* key);
// REG_OPTION_VOLATILE in `options` makes a key that vanishes at restart; *disposition gets
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
DWORD RegistryCreateKey(HKEY root, LPCWSTR subKey, DWORD options, HKEY* key, DWORD* disposition);
DWORD RegistryCloseKey(HKEY key);
// Reads a string value into `buffer` of `units` characters. The value must fit (with room for a
// terminator, which is always written); a stored value without one comes back terminated.
DWORD RegistryReadString(HKEY key, LPCWSTR valueName, LPWSTR buffer, DWORD units);
// Stores the string's first 256 units, as the registry operation always does.
DWORD RegistryWriteString(HKEY key, LPCWSTR valueName, LPCWSTR text);
DWORD RegistryReadDword(HKEY key, LPCWSTR valueName, DWORD* value);
DWORD RegistryWriteDword(HKEY key, LPCWSTR valueName, DWORD value);

// The viewer's error box: the text with the caption "Error", above every window when `topmost`.
void ShowErrorBox(LPCWSTR text, bool topmost = false);

}  // namespace viewer
