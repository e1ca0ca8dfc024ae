// The picture back after the computer slept, in real time, as on a user's machine: the viewer on
// the simulated ISDB-T device (SMS3230) through the per-user host program, with python3-dbusmock's
// logind on a private bus that both find as their system bus. Round after round (5; one on a short
// pass) logind says the computer sleeps and wakes (PrepareForSleep true, then false) under the live
// picture; then ten sleeps follow one another at once, as a user who closes and opens the lid
// quickly gives them. Each is timed from the wake (PrepareForSleep false) to the picture in the
// video area:
//   picture_back_ms              the median of the single sleeps (*_longest_ms the longest). Goal:
//                                the longest at most 5000 ms (over_goal_ms <= 0);
//   quick_sleeps_picture_back_ms the same after the last of the ten quick sleeps;
//   builds_after_quick_sleeps    the live graphs built from the first quick sleep to the picture
//                                (one: the sleeps in between build nothing);
//   lost_picture_notices         the rounds in which the notice of the lost picture showed (0);
//   device_back_ms               of the single sleeps' median, the wake to the host's device powered
//                                up again (the host's log; the SMS3230's power-up, its firmware
//                                download included, some 8 s);
//   picture_after_device_ms      and from there to the picture (the viewer's build, the tune, the
//                                first picture).
// Before the rounds the viewer scans UHF 27 in the menu window's manual mode, as a user does once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/viewer_app/bench_kit.h"
#include "bench/viewer_app/hosted_run.h"
#include "platform/devices/host_socket.h"
#include "platform/ui/power.h"
#include "tests/ui_kit/power_injector.h"
#include "tests/viewer_app/session_kit.h"
#include "viewer/core/devices.h"
#include "viewer/forms/Unit1.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sessionkit::Step;

constexpr double kGoalMs = 5000;
constexpr int kQuickSleeps = 10;

int g_rounds = 5;

double msSince(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

using WallClock = std::chrono::system_clock;

// The time of the host's last "powered up after the sleep" line up to `until`, from its log.
std::optional<WallClock::time_point> lastPowerUp(WallClock::time_point until) {
  std::optional<WallClock::time_point> last;
  std::ifstream in(fs::path(devices::hostlink::pidPath()).parent_path() / "driver-host.log");
  for (std::string line; std::getline(in, line);) {
    if (!line.ends_with(" powered up after the sleep")) continue;
    const auto at = viewerbench::hostLogLineTime(line);
    if (at && *at <= until) last = at;
  }
  return last;
}

double msBetween(WallClock::time_point from, WallClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void PictureBackAfterASleep(benchmark::State& state) {
  // logind for the viewer and the host it starts; it outlives the run's host.
  uikit::PowerInjector logind(uikit::PowerInjector::Logind::Dbusmock);
  if (!logind.ready()) {
    state.SkipWithError(("no logind to stand in: " + logind.error()).c_str());
    return;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address().c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
  } unset;
  viewerbench::HostedRun run("solvane-suspend-bench");
  if (!run.prepareViewer(state)) return;

  const auto picture = [] {
    return viewer::QuillonStatus == viewer::kRunning && sessionkit::showsPicture(sessionkit::videoArea());
  };
  std::vector<double> single, deviceBack, pictureAfterDevice;
  double quickMs = 0;
  int builds = 0, notices = 0;
  bool noticeThisRound = false, running = false;
  Clock::time_point wokenAt;
  WallClock::time_point wokenWall;
  // Looked at every 20 ms while a wake is waited for: the notice, and each graph that starts
  // running (a build).
  const auto watch = [&] {
    if (viewer::PictureLostNoticeUp()) noticeThisRound = true;
    const bool now = viewer::QuillonStatus == viewer::kRunning;
    if (now && !running) ++builds;
    running = now;
  };
  std::vector<Step> steps = viewerbench::deviceAndScanSteps();
  for (int round = 1; round <= g_rounds + 1; ++round) {
    const bool quick = round > g_rounds;
    const std::string n = quick ? " (ten quick sleeps)" : " (round " + std::to_string(round) + ")";
    steps.push_back({"the picture, then sleep" + n, [&] { return picture() && ui::sleepDelayInhibitorHeld(); },
                     [&, quick] {
                       noticeThisRound = false;
                       builds = 0;
                       running = true;
                       if (!quick) {
                         logind.suspend();
                         return;
                       }
                       for (int i = 0; i < kQuickSleeps; ++i) {
                         logind.suspend();
                         logind.resume();
                       }
                       wokenAt = Clock::now();
                       wokenWall = WallClock::now();
                     }});
    if (!quick)
      steps.push_back({"asleep" + n, [] { return PowerSuspended == 1 && viewer::QuillonStatus != viewer::kRunning; },
                       [&] {
                         logind.resume();
                         wokenAt = Clock::now();
                         wokenWall = WallClock::now();
                       wokenWall = WallClock::now();
                       }});
    steps.push_back({"the picture back" + n,
                     [&] {
                       watch();
                       return PowerResumed == 1 && picture();
                     },
                     [&, quick, round] {
                       const double ms = msSince(wokenAt);
                       const WallClock::time_point back = WallClock::now();
                       const auto poweredUp = lastPowerUp(back);
                       const double device = poweredUp ? msBetween(wokenWall, *poweredUp) : -1;
                       const double after = poweredUp ? msBetween(*poweredUp, back) : -1;
                       notices += noticeThisRound ? 1 : 0;
                       if (quick) {
                         quickMs = ms;
                       } else {
                         single.push_back(ms);
                         deviceBack.push_back(device);
                         pictureAfterDevice.push_back(after);
                       }
                       std::fprintf(stderr,
                                    "%s: the picture back %.0f ms after the wake (the device powered up after %.0f,"
                                    " the picture %.0f after that), %d build(s)%s\n",
                                    quick ? "ten quick sleeps" : ("round " + std::to_string(round)).c_str(), ms,
                                    device, after, builds, noticeThisRound ? ", the lost-picture notice shown" : "");
                     }});
  }
  steps.push_back({"close", [] { return true; }, [] { Form1->Image_Close_MClick(nullptr); }});

  std::string failed;
  for (auto _ : state) {
    std::string stuckAt;
    sessionkit::runViewerSteps(steps, stuckAt);
    if (!stuckAt.empty()) failed = "the viewer did not get past: " + stuckAt;
  }
  ui::stopPowerEvents();
  if (!failed.empty() || single.empty()) {
    state.SkipWithError(failed.empty() ? "no round measured" : failed.c_str());
    return;
  }
  auto& c = state.counters;
  c["rounds"] = static_cast<double>(single.size());
  c["picture_back_ms"] = viewerbench::median(single);
  c["picture_back_longest_ms"] = *std::max_element(single.begin(), single.end());
  c["quick_sleeps_picture_back_ms"] = quickMs;
  c["builds_after_quick_sleeps"] = builds;
  c["lost_picture_notices"] = notices;
  c["device_back_ms"] = viewerbench::median(deviceBack);
  c["picture_after_device_ms"] = viewerbench::median(pictureAfterDevice);
  // The goal: <= 0 meets it.
  c["over_goal_ms"] = std::max(*std::max_element(single.begin(), single.end()), quickMs) - kGoalMs;
}
BENCHMARK(PictureBackAfterASleep)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return viewerbench::hostedMain(argc, argv, g_rounds); }
