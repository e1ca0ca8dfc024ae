// Reading back what a test wrote: a file's bytes, and what ffprobe says of it.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace medialibkit {

// The whole file; empty when it cannot be read.
inline std::vector<BYTE> readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ffprobe's compact report of `entries` (its -show_entries) for the file, with any error it prints.
inline std::string ffprobe(const std::filesystem::path& p, const std::string& entries) {
  const std::string command = "ffprobe -v error -show_entries " + entries + " -of compact '" + p.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    ::pclose(pipe);
  }
  return out;
}

// The format's duration in a report that asked for format=duration; 0 without one.
inline double durationOf(const std::string& probe) {
  const auto at = probe.find("format|duration=");
  return at == std::string::npos ? 0.0 : std::atof(probe.c_str() + at + 16);
}

}  // namespace medialibkit
