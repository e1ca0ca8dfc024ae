// The viewer program: binds the media graph library (loaded by ordinal, as it ships), makes sure
// the system's plug-ins are registered and the user's settings exist (a first start installs for
// the user, in the desktop's language), then runs the viewer's WinMain with the command line. Run
// from the build tree it opens the build's files; installed, those of its install (its library
// folder, its data under share). The devices are those the driver host finds: the simulated
// boards unless the settings attach others.
#include <unistd.h>

#include <QGuiApplication>
#include <QString>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/win32/path.h"
#include "platform/win32/wstring.h"
#include "viewer/app/program_files.h"
#include "viewer/core/app_main.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/quillon_imports.h"

namespace {

// The plug-ins the viewer's graphs are built from, as the build placed them.
const char* const kPlugins[] = {DTV_VIEWER_PLUGINS};

void usage(std::FILE* out, const char* name) {
  std::fprintf(out,
               "Usage: %s [--help] [--version]\n"
               "Watch and record digital television (ISDB-T, DVB-T2, ATSC) with the USB tuners the\n"
               "drivers serve. Without an option the viewer opens its device window.\n"
               "  --help     show this help and exit\n"
               "  --version  show the version and exit\n"
               "Settings: $XDG_CONFIG_HOME/solvane-dtv (else ~/.config/solvane-dtv). The language of a\n"
               "first start is the desktop's (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); the settings page of\n"
               "the menu window changes it.\n",
               name);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = std::filesystem::path(argc > 0 && argv[0] ? argv[0] : "solvane-tv").filename().string();
  // The options answer without a window or the driver host. The scheduled start's line ("Schedule
  // Monitor" and a device) is no option and goes to WinMain.
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout, name.c_str());
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", name.c_str(), DTV_VERSION);
      return 0;
    }
    if (arg.starts_with("-")) {
      std::fprintf(stderr, "%s: unknown option '%s'\n", name.c_str(), arg.c_str());
      usage(stderr, name.c_str());
      return 2;
    }
    if (i > 1) commandLine += ' ';
    commandLine += arg;
  }

  const viewer::ProgramFiles files = viewer::ProgramFilesFor(viewer::RunningProgramFolder(), DTV_VIEWER_BUILD_FOLDER,
                                                             QUILLON_PATH, {std::begin(kPlugins), std::end(kPlugins)});
  if (const std::string missing = viewer::FirstMissingFile(files); !missing.empty()) {
    std::fprintf(stderr, "%s: %s is missing, so the viewer cannot start. Install the package again (from a build "
                         "tree: scripts/run builds what is missing).\n", name.c_str(), missing.c_str());
    return 1;
  }
  // The windows belong to the menu entry (its name and icon on Wayland; on X11 the entry names the
  // windows' class, SolvaneTV).
  QGuiApplication::setDesktopFileName(QStringLiteral("org.solvane.SolvaneTV"));
  // A first start installs for this user in the desktop's language; a later one keeps the user's
  // settings and reads this program's language files.
  if (!viewer::PrepareStartSettings(win32::platformPath(files.dataFolder))) {
    std::fprintf(stderr, "%s: cannot write the viewer's settings; check that the settings folder "
                         "($XDG_CONFIG_HOME, else ~/.config) is writable.\n", name.c_str());
    return 1;
  }
  // The plug-ins are registered beside the start (each key is written through to the disk, which
  // takes a while on a first start): the device window shows meanwhile, and the start waits for
  // them before it lists the devices.
  std::future<bool> registration = std::async(std::launch::async, [&files, &name] {
    for (const std::string& plugin : files.plugins) {
      if (win32::registerServer(plugin.c_str()) != S_OK) {
        std::fprintf(stderr, "%s: cannot register the plug-in %s; install the package again (from a build tree: "
                             "scripts/run builds what is missing).\n", name.c_str(), plugin.c_str());
        return false;
      }
    }
    return true;
  });

  HMODULE quillon = viewer::LoadQuillonImports(win32::fromUtf8(files.quillon).c_str());
  if (quillon == nullptr) return 1;  // the user was told what failed
  bool registered = true;
  viewer::AwaitStartupWork = [&registration, &registered] { return registered = registration.get(); };
  const int code = viewer::WinMain(nullptr, nullptr, commandLine.c_str(), 1);
  viewer::AwaitStartupWork = nullptr;
  if (registration.valid()) registered = registration.get();  // the start ended before it waited
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);
  return registered ? code : 1;
}
