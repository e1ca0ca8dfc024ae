// The viewer program: binds the media graph library (loaded by ordinal, as it ships), makes sure
// the system's plug-ins are registered and the user's settings exist (the program's own folder as
// the install folder when the installer has not run), then runs the viewer's WinMain with the
// command line. The devices are those the driver host finds: the simulated boards unless the
// settings attach others.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "platform/com/com.h"
#include "platform/win32/path.h"
#include "platform/win32/registry.h"
#include "viewer/core/app_main.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"

namespace {

// The plug-ins the viewer's graphs are built from, as the build placed them.
const char* const kPlugins[] = {DTV_VIEWER_PLUGINS};

std::filesystem::path programFolder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }

  // A set that a first install left half-written is written whole again.
  if (!viewer::InstallSettingsComplete()) {
    // English, ISDB-T location 1: what the installer writes by default.
    const std::string folder = programFolder().string() + "/";
    if (!viewer::WriteInstallSettings(win32::platformPath(folder), 1, 1)) {
      std::fprintf(stderr, "SolvaneTV: cannot write the viewer's settings; check that the settings folder "
                           "($XDG_CONFIG_HOME, else ~/.config) is writable.\n");
      return 1;
    }
  }
  // The plug-ins are registered beside the start (each key is written through to the disk, which
  // takes a while on a first start): the device window shows meanwhile, and the start waits for
  // them before it lists the devices.
  std::future<bool> registration = std::async(std::launch::async, [] {
    for (const char* plugin : kPlugins) {
      if (win32::registerServer(plugin) != S_OK) {
        std::fprintf(stderr, "SolvaneTV: cannot register the plug-in %s; rebuild the viewer (scripts/run builds what "
                             "is missing).\n", plugin);
        return false;
      }
    }
    return true;
  });

  HMODULE quillon = viewer::LoadQuillonImports(u"" QUILLON_PATH);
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
