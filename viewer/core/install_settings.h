// What installing the viewer leaves for a user: the application's registry values (install
// folder, a fresh-installation status, the record folder, language and location) and the
// still-capture sound beside the program. The installer tool and tests call these; the viewer only
// reads what they wrote.
#pragma once

#include <string>

#include "platform/win32/types.h"

namespace viewer {

// Writes "Install Path" (the folder with a trailing separator), "Application Status" 0 (the first
// start resets the data files), "Default Record Path" (the install folder), "Language" and
// "ISDBT Location" under HKEY_CURRENT_USER\Software\Solvane\Application. 1 when every value was
// written.
DWORD WriteInstallSettings(const std::u16string& installFolder, DWORD language, DWORD location);

// A short click as 16-bit mono PCM: the whole ".wav" file.
std::string CaptureSoundBytes();
// Writes it to `path` (host form); 1 on success.
DWORD WriteCaptureSound(const std::string& path);

}  // namespace viewer
