// The viewer's install step for one user: writes the application's registry values for the
// install folder, and, with --sound, the still-capture sound file.
//   viewer_install <install folder> [language 1-9] [location 0-6]
//   viewer_install --sound <file>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32/path.h"
#include "viewer/core/install_settings.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--sound") {
    if (viewer::WriteCaptureSound(argv[2])) return 0;
    std::fprintf(stderr, "viewer_install: cannot write %s; check that its folder exists and is writable.\n", argv[2]);
    return 1;
  }
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: viewer_install <install folder> [language 1-9] [location 0-6]\n"
                         "       viewer_install --sound <file>\n");
    return 2;
  }
  const std::string folder = std::filesystem::absolute(argv[1]).string();
  const unsigned long language = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
  const unsigned long location = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
  if (!viewer::WriteInstallSettings(win32::platformPath(folder), static_cast<DWORD>(language),
                                    static_cast<DWORD>(location))) {
    std::fprintf(stderr, "viewer_install: cannot write the viewer's settings; check that the settings folder "
                         "($XDG_CONFIG_HOME) is writable.\n");
    return 1;
  }
  return 0;
}
