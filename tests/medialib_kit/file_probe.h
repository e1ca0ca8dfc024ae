// Reading back what a test wrote: a file's bytes, and what ffprobe says of it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/types.h"
#include "tests/common/program.h"

namespace medialibkit {

// The whole file; empty when it cannot be read.
inline std::vector<BYTE> readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a program found on PATH writes to its standard output and error together, run with `args`
// as its argument vector; empty when it cannot be started.
inline std::string outputOf(const std::vector<std::string>& args) {
  return testkit::runProgram(args, testkit::Errors::kWithOutput).output;
}

// ffprobe's compact report of `entries` (its -show_entries) for the file, with any error it prints;
// `options` go before them (-select_streams, -count_packets, ...), words split at spaces.
inline std::string ffprobe(const std::filesystem::path& p, const std::string& entries, const std::string& options = {}) {
  std::vector<std::string> args = testkit::joined({"ffprobe", "-v", "error"}, testkit::words(options));
  args.insert(args.end(), {"-show_entries", entries, "-of", "compact", p.string()});
  return outputOf(args);
}

// The format's duration in a report that asked for format=duration; 0 without one.
inline double durationOf(const std::string& probe) {
  const auto at = probe.find("format|duration=");
  return at == std::string::npos ? 0.0 : std::atof(probe.c_str() + at + 16);
}

// How many seconds of a broadcast a recording holds: the duration ffprobe gives the file's first
// sound stream, whose frames the broadcast spreads evenly (the format's duration adds the last
// units of every stream, and pictures go out in bursts ahead of their time). 0 without sound.
inline double soundSecondsOf(const std::filesystem::path& p) {
  const std::string probe = ffprobe(p, "stream=duration", "-select_streams a:0");
  const auto at = probe.find("duration=");
  return at == std::string::npos ? 0.0 : std::atof(probe.c_str() + at + 9);
}

// What ffmpeg says, at warning level, when it copies the file's streams (time stamps that go back,
// broken packets); empty when all is well.
inline std::string ffmpegComplaints(const std::filesystem::path& p) {
  return outputOf({"ffmpeg", "-nostdin", "-v", "warning", "-i", p.string(), "-c", "copy", "-f", "null", "-"});
}

// The packets ffprobe counts in one stream of the file ("a:0", "v:0"); 0 without it.
inline int packetsOf(const std::filesystem::path& p, const std::string& stream) {
  const std::string probe = ffprobe(p, "stream=nb_read_packets", "-select_streams " + stream + " -count_packets");
  const auto at = probe.find("nb_read_packets=");
  return at == std::string::npos ? 0 : std::atoi(probe.c_str() + at + 16);
}

}  // namespace medialibkit
