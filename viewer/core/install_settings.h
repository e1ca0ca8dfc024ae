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

// A short click as 16-bit mono PCM: the whole ".wav" file.
std::string CaptureSoundBytes();
// Writes it to `path` (host form); 1 on success.
DWORD WriteCaptureSound(const std::string& path);

}  // namespace viewer
