// The picture back after the driver host died, in real time, as on a user's machine: the viewer on
// the simulated ISDB-T device (SMS3230) through the per-user host program, which is killed
// (SIGKILL) under the live picture round after round (5; one on a short pass, --benchmark_min_time
// under a second). Each round is timed from the new host's "serving" line in its log, term by term:
//   device_start_ms    serving to the device's "present" line (the bridge's start, the receiver's
//                      firmware download and start-up: the chip's own exchange, some 7 s);
//   rebuild_ms         present to the viewer's graph running and tuned again (the viewer's next
//                      tick, the listing, the graph's build, the tune with its lock and settling
//                      pause);
//   first_picture_ms   from there to the picture in the video area (the stream's start, the
//                      presentation offset, the wait for an I-picture);
//   picture_back_ms    the device served again ("present") to the picture (the median;
//                      *_longest_ms the longest round). Goal: the longest at most 5000 ms
//                      (over_goal_ms <= 0);
//   host_to_picture_ms serving to the picture, the device's start included.
// Before the rounds the viewer scans UHF 27 in the menu window's manual mode, as a user does once.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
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
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit3.h"

namespace {

namespace fs = std::filesystem;
using WallClock = std::chrono::system_clock;
using sessionkit::Step;

const char* const kPlugins[] = {DTV_VIEWER_PLUGINS};
constexpr double kGoalMs = 5000;

int g_rounds = 5;

double msBetween(WallClock::time_point from, WallClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

using viewerbench::median;

using viewerbench::hostLogLineTime;
using viewerbench::hostPid;

// The last host's "serving" line and the first "present" line after it, from the host's log.
struct HostTimes {
  std::optional<WallClock::time_point> serving, present;
};
HostTimes lastHostTimes() {
  HostTimes t;
  std::ifstream in(fs::path(devices::hostlink::pidPath()).parent_path() / "driver-host.log");
  for (std::string line; std::getline(in, line);) {
    if (line.find(" serving ") != std::string::npos) {
      t.serving = hostLogLineTime(line);
      t.present.reset();
    } else if (t.serving && !t.present && line.ends_with(" present")) {
      t.present = hostLogLineTime(line);
    }
  }
  return t;
}

struct Round {
  double deviceStartMs = 0, rebuildMs = 0, firstPictureMs = 0, pictureBackMs = 0, hostToPictureMs = 0;
};

void PictureBackAfterTheDriverHostDied(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / ("solvane-host-death-bench-" + std::to_string(::getpid()));
  sessionkit::startAsANewUser(home);
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  ::setenv(devices::hostlink::kModeVariable, "shared", 1);
  ::setenv("DTV_AUDIO_OUTPUT", "silent", 1);
  const auto cleanUp = [&] {
    // The last host ends a few seconds after its last program left: this one leaves it now.
    devices::stop();
    const pid_t host = hostPid();
    for (int i = 0; i < 3000 && host > 0 && ::kill(host, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (host > 0 && ::kill(host, 0) == 0) ::kill(host, SIGKILL);
    std::error_code ec;
    fs::remove_all(home, ec);
  };
  if (!viewer::WriteInstallSettings(win32::platformPath(LANGUAGE_FILES_DIR "/"), 1, 1)) {
    state.SkipWithError("cannot write the viewer's settings");
    return cleanUp();
  }
  for (const char* plugin : kPlugins)
    if (win32::registerServer(plugin) != S_OK) {
      state.SkipWithError((std::string("cannot register the plug-in ") + plugin).c_str());
      return cleanUp();
    }
  HMODULE quillon = viewer::LoadQuillonImports(u"" QUILLON_PATH);
  if (quillon == nullptr) {
    state.SkipWithError("cannot load the media graph library " QUILLON_PATH);
    return cleanUp();
  }

  const auto picture = [] {
    return viewer::QuillonStatus == viewer::kRunning && sessionkit::showsPicture(sessionkit::videoArea());
  };
  std::vector<Round> rounds;
  std::string failed;
  pid_t killed = 0;
  std::optional<WallClock::time_point> graphAgain;
  const auto newHost = [&] {
    const pid_t now = hostPid();
    return now > 0 && now != killed;
  };
  std::vector<Step> steps = {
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
  for (int round = 1; round <= g_rounds; ++round) {
    const std::string n = " (round " + std::to_string(round) + ")";
    steps.push_back({"the picture, then the host killed" + n, picture, [&] {
                       killed = hostPid();
                       graphAgain.reset();
                       if (killed > 0) ::kill(killed, SIGKILL);
                     }});
    steps.push_back({"the graph let go" + n, [] { return viewer::QuillonStatus != viewer::kRunning; }, [] {}});
    steps.push_back({"the graph running on the new host" + n,
                     [&] { return newHost() && viewer::QuillonStatus == viewer::kRunning; },
                     [&] { graphAgain = WallClock::now(); }});
    steps.push_back({"the picture back" + n, [&] { return newHost() && picture(); }, [&, round] {
                       const WallClock::time_point back = WallClock::now();
                       const HostTimes host = lastHostTimes();
                       if (!host.serving || !host.present) {
                         failed = "the host's log has no serving or present line";
                         return;
                       }
                       Round r;
                       r.deviceStartMs = msBetween(*host.serving, *host.present);
                       r.rebuildMs = msBetween(*host.present, *graphAgain);
                       r.firstPictureMs = msBetween(*graphAgain, back);
                       r.pictureBackMs = msBetween(*host.present, back);
                       r.hostToPictureMs = msBetween(*host.serving, back);
                       rounds.push_back(r);
                       std::fprintf(stderr,
                                    "round %d: the picture back %.0f ms after the new host served the device (rebuild"
                                    " %.0f + first picture %.0f), %.0f ms after it started (device start %.0f)\n",
                                    round, r.pictureBackMs, r.rebuildMs, r.firstPictureMs, r.hostToPictureMs,
                                    r.deviceStartMs);
                     }});
  }
  steps.push_back({"close", [] { return true; }, [] { Form1->Image_Close_MClick(nullptr); }});

  for (auto _ : state) {
    std::string stuckAt;
    sessionkit::runViewerSteps(steps, stuckAt);
    if (!stuckAt.empty()) failed = "the viewer did not get past: " + stuckAt;
  }
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);
  cleanUp();
  if (!failed.empty() || rounds.empty()) {
    state.SkipWithError(failed.empty() ? "no round measured" : failed.c_str());
    return;
  }
  const auto med = [&](double Round::*field) {
    std::vector<double> v;
    for (const Round& r : rounds) v.push_back(r.*field);
    return median(v);
  };
  double longest = 0;
  for (const Round& r : rounds) longest = std::max(longest, r.pictureBackMs);
  auto& c = state.counters;
  c["rounds"] = static_cast<double>(rounds.size());
  c["picture_back_ms"] = med(&Round::pictureBackMs);
  c["picture_back_longest_ms"] = longest;
  c["host_to_picture_ms"] = med(&Round::hostToPictureMs);
  c["device_start_ms"] = med(&Round::deviceStartMs);
  c["rebuild_ms"] = med(&Round::rebuildMs);
  c["first_picture_ms"] = med(&Round::firstPictureMs);
  // The goal: <= 0 meets it.
  c["over_goal_ms"] = longest - kGoalMs;
}
BENCHMARK(PictureBackAfterTheDriverHostDied)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The benchmark's own main: the user interface offscreen (as the GUI tests have it), and one round
// on a short pass (CI's --benchmark_min_time=0.01) so that it stays quick there.
int main(int argc, char** argv) {
  if (viewerbench::shortPass(argc, argv)) g_rounds = 1;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::ensureApplication();
  return viewerbench::runBenchmarks(argc, argv);
}
