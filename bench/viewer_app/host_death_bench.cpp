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
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/viewer_app/bench_kit.h"
#include "bench/viewer_app/hosted_run.h"
#include "platform/devices/host_socket.h"
#include "tests/viewer_app/session_kit.h"

namespace {

namespace fs = std::filesystem;
using WallClock = std::chrono::system_clock;
using sessionkit::Step;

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
  viewerbench::HostedRun run("solvane-host-death-bench");
  if (!run.prepareViewer(state)) return;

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
  std::vector<Step> steps = viewerbench::deviceAndScanSteps();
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

int main(int argc, char** argv) { return viewerbench::hostedMain(argc, argv, g_rounds); }
