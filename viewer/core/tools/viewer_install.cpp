// The viewer's install step for one user: writes the application's registry values for the
// install folder, and, with --sound, the still-capture sound file. Run again on a user who has the
// viewer, it changes the language (and the location, when given) and keeps everything else.
//   viewer_install <install folder> [language 1-9] [location 0-6]
//   viewer_install --sound <file>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32/path.h"
#include "viewer/core/install_settings.h"

namespace {

// By the "Language" value, 1 to 9: the language files' languages.
const char* const kLanguageNames[] = {"English", "German", "French", "Japanese", "Traditional Chinese",
                                      "Simplified Chinese", "Portuguese", "Spanish", "Italian"};

// A whole decimal number from `lowest` to `highest`, else false.
bool numberIn(const char* text, unsigned long lowest, unsigned long highest, unsigned long* value) {
  char* end = nullptr;
  *value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' && *value >= lowest && *value <= highest;
}

void usage() {
  std::fprintf(stderr, "usage: viewer_install <install folder> [language 1-9] [location 0-6]\n"
                       "       viewer_install --sound <file>\n"
                       "languages:");
  for (int i = 0; i < 9; ++i) std::fprintf(stderr, " %d %s%s", i + 1, kLanguageNames[i], i < 8 ? "," : "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--sound") {
    if (viewer::WriteCaptureSound(argv[2])) return 0;
    std::fprintf(stderr, "viewer_install: cannot write %s; check that its folder exists and is writable.\n", argv[2]);
    return 1;
  }
  if (argc < 2 || argc > 4) {
    usage();
    return 2;
  }
  unsigned long language = 1;
  unsigned long location = viewer::kKeepLocation;
  if (argc > 2 && !numberIn(argv[2], 1, 9, &language)) {
    std::fprintf(stderr, "viewer_install: '%s' is no language number; nothing was changed.\n", argv[2]);
    usage();
    return 2;
  }
  if (argc > 3 && !numberIn(argv[3], 0, 6, &location)) {
    std::fprintf(stderr, "viewer_install: '%s' is no location number (0-6); nothing was changed.\n", argv[3]);
    usage();
    return 2;
  }
  const std::string folder = std::filesystem::absolute(argv[1]).string();
  bool first = false;
  if (!viewer::WriteInstallSettings(win32::platformPath(folder), static_cast<DWORD>(language),
                                    static_cast<DWORD>(location), &first)) {
    std::fprintf(stderr, "viewer_install: cannot write the viewer's settings; check that the settings folder "
                         "($XDG_CONFIG_HOME) is writable.\n");
    return 1;
  }
  if (!first)
    std::printf("viewer_install: the viewer's language is now %s from its next start; its channels, bookings, "
                "record folder and install folder are kept.\n",
                kLanguageNames[language - 1]);
  return 0;
}
