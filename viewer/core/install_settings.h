// What installing the viewer leaves for a user: the application's registry values (install
// folder, a fresh-installation status, the record folder, language and location) and the
// still-capture sound beside the program. The installer tool and tests call these; the viewer only
// reads what they wrote.
#pragma once

#include <string>

#include "platform/win32/types.h"

namespace viewer {

// The location an install leaves as it is (or, on a first install, sets to 1).
inline constexpr DWORD kKeepLocation = 0xFFFFFFFF;

// Whether the values a start reads ("Install Path", "Application Status", "Default Record Path",
// "ISDBT Location") are all there. A first install cut short between two of them is not complete.
bool InstallSettingsComplete();

// Installs the viewer for the current user, under HKEY_CURRENT_USER\Software\Solvane\Application.
// A first install (no complete set of the start's values there yet, see InstallSettingsComplete) writes "Install Path" (the folder with a trailing
// separator), "Application Status" 0 (the first start resets the data files), "Default Record Path"
// (the install folder), "Language" and "ISDBT Location". On a user who has the viewer already it
// changes only "Language" (and "ISDBT Location" when one is given): the data files, whose reset
// "Application Status" 0 asks for, the record folder the user chose and the install folder (where
// the channel lists live without a documents folder) stay as they are. 1 when every value was
// written; *firstInstall (when given) says which of the two it was.
DWORD WriteInstallSettings(const std::u16string& installFolder, DWORD language, DWORD location,
                           bool* firstInstall = nullptr);

// The viewer's language (the "Language" value, 1 to 9) and ISDB-T location for a locale name as
// the C library takes it ("ja_JP.UTF-8", "pt_BR", "zh_TW.UTF-8@variant", "C").
struct LocaleChoice {
  DWORD language = 1;
  DWORD location = 1;
  bool known = false;  // the locale named one of the nine languages
};
LocaleChoice LanguageOfLocale(const std::string& locale);
// The desktop's language: the first of LANGUAGE's list (colon-separated) that is one of the nine,
// then LC_ALL, LC_MESSAGES and LANG (the first that is set), as gettext reads them; LANGUAGE counts
// only when that locale is not "C" or "POSIX". English when none names one of them. The location
// is that of the locale's territory (Brazil 2), else 1.
LocaleChoice DesktopLanguage();

// What a start of the viewer from `installFolder` (its language files' folder) needs in the
// settings. A first start installs (WriteInstallSettings) in the desktop's language and location;
// a later one only points "Install Path" at this folder when it names another (a viewer installed
// after one run from a build tree reads its own files), and keeps the language the user chose and
// all else. 1 when the settings are there.
DWORD PrepareStartSettings(const std::u16string& installFolder, bool* firstStart = nullptr);
// The language (the "Language" value) the windows of a start will show, as PrepareStartSettings
// leaves it: the one the settings hold when they are complete (the user's choice), else the
// desktop's. Writes nothing, and creates nothing for a user without settings.
DWORD StartLanguage();

// A short click as 16-bit mono PCM: the whole ".wav" file.
std::string CaptureSoundBytes();
// Writes it to `path` (host form); 1 on success.
DWORD WriteCaptureSound(const std::string& path);

}  // namespace viewer
