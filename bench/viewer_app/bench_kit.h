// What the viewer's benchmarks share: the median of their rounds, the driver host's process and the
// times of its log's lines, and in their own mains whether the run is a short pass (CI's --benchmark_min_time=0.01, on which they cut their rounds to one so that
// it stays quick there) and the run of the benchmarks named on the command line.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/host_socket.h"

namespace viewerbench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The per-user driver host's process, 0 when none has written its file.
inline pid_t hostPid() {
  std::ifstream in(devices::hostlink::pidPath());
  int pid = 0;
  in >> pid;
  return pid;
}

// The time of a host log line ("2026-12-17T23:44:44.711Z ..."; UTC, milliseconds).
inline std::optional<std::chrono::system_clock::time_point> hostLogLineTime(const std::string& line) {
  std::tm utc{};
  int ms = 0;
  if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                  &utc.tm_min, &utc.tm_sec, &ms) != 7)
    return std::nullopt;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(::timegm(&utc)) + std::chrono::milliseconds(ms);
}

inline bool shortPass(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string flag = "--benchmark_min_time=";
    if (arg.rfind(flag, 0) == 0 && std::strtod(arg.c_str() + flag.size(), nullptr) < 1.0) return true;
  }
  return false;
}

// 1 when the command line has an argument that is not the benchmarks'.
inline int runBenchmarks(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace viewerbench
