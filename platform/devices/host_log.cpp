#include "platform/devices/host_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/devices/host_socket.h"

namespace devices {

namespace {

// "2026-12-16T04:55:01.123Z "
std::string stamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return b;
}

// A line is one line: an end of line inside it would make a second, forged one. Its length is
// bounded, far past any message a user needs whole (a device's fault with a firmware folder's path
// and what to do): a line past the bound says it was cut.
constexpr std::size_t kMaxLine = 16 * 1024;

}  // namespace

HostLog::HostLog(std::string path, std::size_t maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}

HostLog& HostLog::instance() {
  // The runtime folder's log; a process that moves to another folder (a test) logs there. The
  // logs of earlier folders stay, as lines may still be written to them.
  static std::mutex mu;
  static std::vector<std::unique_ptr<HostLog>> logs;
  const std::string path = hostlink::logPath();
  std::lock_guard g(mu);
  if (logs.empty() || logs.back()->path_ != path) logs.push_back(std::make_unique<HostLog>(path));
  return *logs.back();
}

void HostLog::write(std::string_view line) {
  std::lock_guard g(mu_);
  append(line);
}

void HostLog::limited(std::string_view key, std::string_view line) {
  std::lock_guard g(mu_);
  const auto now = std::chrono::steady_clock::now();
  auto it = bursts_.find(key);
  if (it == bursts_.end()) {
    if (bursts_.size() >= 256) bursts_.clear();  // keys are few; a flood of new ones starts over
    it = bursts_.emplace(std::string(key), Burst{now}).first;
  }
  Burst& b = it->second;
  if (now - b.start >= kWindow) {
    b.start = now;
    b.lines = 0;
  }
  if (b.lines >= kBurst) {
    ++b.held;
    return;
  }
  ++b.lines;
  if (b.held) {
    append(std::string(line) + " (" + std::to_string(b.held) + " more like it not logged)");
    b.held = 0;
  } else {
    append(line);
  }
}

void HostLog::append(std::string_view text) {
  std::string line = stamp();
  for (char c : text.substr(0, kMaxLine)) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  if (text.size() > kMaxLine) line += " [cut]";
  line.push_back('\n');
  if (path_.empty()) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  // Opened for each line: the file may have been moved aside (by this log, or by the user).
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) + line.size() > maxBytes_)
    ::rename(path_.c_str(), (path_ + ".old").c_str());
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  const ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

}  // namespace devices
