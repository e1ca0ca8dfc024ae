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

HostLog::HostLog(std::string path, std::size_t maxBytes, std::chrono::steady_clock::duration window)
    : path_(std::move(path)), maxBytes_(maxBytes), window_(window) {}

HostLog::~HostLog() {
  if (fd_ >= 0) ::close(fd_);
}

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
  auto renewed = [&](Burst& b) {
    if (now - b.start < window_) return;
    b.start = now;
    b.lines = 0;
  };
  auto it = bursts_.find(key);
  if (it == bursts_.end() && bursts_.size() >= kMaxKeys) {
    // Room is made only of keys whose window has passed with nothing held back; else the new key
    // shares its entry with the others past the bound.
    for (auto old = bursts_.begin(); old != bursts_.end();)
      old = now - old->second.start >= window_ && old->second.held == 0 ? bursts_.erase(old) : std::next(old);
  }
  if (it == bursts_.end() && bursts_.size() < kMaxKeys) it = bursts_.emplace(std::string(key), Burst{now}).first;
  Burst& b = it == bursts_.end() ? others_ : it->second;
  renewed(b);
  renewed(all_);
  if (b.lines >= kBurst || all_.lines >= kTotalBurst) {
    ++b.held;
    return;
  }
  ++b.lines;
  ++all_.lines;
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
  // The file kept open is the one at the path, unless it was moved aside (by this log at its
  // bound, or by the user): then the one at the path is opened in its place. Only once that is open
  // is the old one let go, so that a host out of descriptors still writes its lines somewhere.
  struct stat named {}, held {};
  bool current = ::stat(path_.c_str(), &named) == 0;
  if (current && static_cast<std::size_t>(named.st_size) + line.size() > maxBytes_) {
    ::rename(path_.c_str(), (path_ + ".old").c_str());
    current = false;
  }
  current = current && fd_ >= 0 && ::fstat(fd_, &held) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev;
  if (!current) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = fd;
    }
  }
  if (fd_ < 0) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  const ssize_t n = ::write(fd_, line.data(), line.size());
  (void)n;
}

}  // namespace devices
