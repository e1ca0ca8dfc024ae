// What the benchmarks of the viewer through the per-user driver host share: a new user's home with
// its own runtime folder, the viewer's settings, plug-ins and media graph library, the first steps
// of a run (the device chosen, UHF 27 scanned in the menu window's manual mode) and, at the end,
// the last host let go and the home removed.
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/viewer_app/bench_kit.h"
#include "platform/com/com.h"
#include "platform/devices/devices.h"
#include "platform/devices/host_socket.h"
#include "platform/ui/application.h"
#include "platform/win32/module.h"
#include "platform/win32/path.h"
#include "tests/viewer_app/session_kit.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit3.h"

namespace viewerbench {

class HostedRun {
 public:
  // A new user named after `name` and this process, the host shared and the sound silent.
  explicit HostedRun(const std::string& name)
      : home_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    sessionkit::startAsANewUser(home_);
    std::filesystem::create_directories(home_ / "runtime");
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    ::setenv(devices::hostlink::kModeVariable, "shared", 1);
    ::setenv("DTV_AUDIO_OUTPUT", "silent", 1);
  }
  HostedRun(const HostedRun&) = delete;
  HostedRun& operator=(const HostedRun&) = delete;
  ~HostedRun() {
    if (quillon_ != nullptr) {
      viewer::UnbindQuillonImports();
      FreeLibrary(quillon_);
    }
    // The last host ends a few seconds after its last program left: this one leaves it now.
    devices::stop();
    const pid_t host = hostPid();
    for (int i = 0; i < 3000 && host > 0 && ::kill(host, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (host > 0 && ::kill(host, 0) == 0) ::kill(host, SIGKILL);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // The viewer's settings, its plug-ins registered and the media graph library loaded; false, with
  // the benchmark skipped for the reason, when one of them cannot be had.
  bool prepareViewer(benchmark::State& state) {
    static const char* const plugins[] = {DTV_VIEWER_PLUGINS};
    if (!viewer::WriteInstallSettings(win32::platformPath(LANGUAGE_FILES_DIR "/"), 1, 1)) {
      state.SkipWithError("cannot write the viewer's settings");
      return false;
    }
    for (const char* plugin : plugins)
      if (win32::registerServer(plugin) != S_OK) {
        state.SkipWithError((std::string("cannot register the plug-in ") + plugin).c_str());
        return false;
      }
    quillon_ = viewer::LoadQuillonImports(u"" QUILLON_PATH);
    if (quillon_ == nullptr) {
      state.SkipWithError("cannot load the media graph library " QUILLON_PATH);
      return false;
    }
    return true;
  }

 private:
  std::filesystem::path home_;
  HMODULE quillon_ = nullptr;
};

// The run's first steps: the first device chosen in the device window, then UHF 27 scanned in the
// menu window's manual mode (as a user does once) and the guide closed over the picture.
inline std::vector<sessionkit::Step> deviceAndScanSteps() {
  return {
      {"select the device",
       [] { return Form3 && Form3->GetVisible() && Form3->ListView_SelectDevice->Items->Count() > 0; },
       [] {
         TListItem* item = Form3->ListView_SelectDevice->Items->Item(0);
         item->Selected = true;
         Form3->ListView_SelectDeviceSelectItem(Form3->ListView_SelectDevice, item, true);
         Form3->Image_SelectDevice_Select_MMouseUp(nullptr, mbLeft, TShiftState(), 1, 1);
       }},
      {"scan UHF 27", [] { return Form1 && Form1->GetVisible(); },
       [] {
         sessionkit::openManualScan(u"27");
         Form11->Image_Scan_StartScan_MClick(nullptr);
         Form1->GuideOff();
       }},
  };
}

// A hosted benchmark's main: the user interface offscreen (as the GUI tests have it), and its
// `rounds` cut to one on a short pass (CI's --benchmark_min_time=0.01) so that it stays quick there.
inline int hostedMain(int argc, char** argv, int& rounds) {
  if (shortPass(argc, argv)) rounds = 1;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::ensureApplication();
  return runBenchmarks(argc, argv);
}

}  // namespace viewerbench
