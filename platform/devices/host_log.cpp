#include "platform/devices/host_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/devices/host_socket.h"
#include "platform/ks/text_bound.h"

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

constexpr std::size_t kMaxLine = ks::kMaxLineBytes;

// The text of a line as it is written (ks::lineText).
std::string lineText(std::string_view text) { return ks::lineText(text, kMaxLine); }

}  // namespace

std::string escapedText(std::string_view text) { return ks::escapedText(text); }

std::string loggedText(std::string_view text) { return lineText(text); }

HostLog::HostLog(std::string path, const HostLogLimits& limits, std::function<Clock::time_point()> now)
    : path_(std::move(path)), limits_(limits), window_(limits.window), now_(std::move(now)) {}

HostLog::~HostLog() {
  if (fd_ >= 0) ::close(fd_);
  if (folder_ >= 0) ::close(folder_);
}

namespace {
std::atomic<bool> g_keepToFirstFolder{false};
std::mutex g_logLimitsMu;
HostLogLimits g_logLimits;
}  // namespace

void HostLog::keepToFirstFolder() { g_keepToFirstFolder = true; }

void HostLog::useLimits(const HostLogLimits& limits) {
  std::lock_guard g(g_logLimitsMu);
  g_logLimits = limits;
}

bool HostLog::folderReplaced() {
  std::lock_guard g(mu_);
  struct stat began {}, now {};
  return folder_ >= 0 && ::fstat(folder_, &began) == 0 &&
         ::stat(path_.substr(0, path_.find_last_of('/') + 1).c_str(), &now) == 0 &&
         (began.st_dev != now.st_dev || began.st_ino != now.st_ino);
}

HostLog& HostLog::instance() {
  // The runtime folder's log; a process that moves to another folder (a test), or whose folder was
  // made again, logs there. The logs of earlier folders stay, as lines may still be written to them.
  static std::mutex mu;
  static std::vector<std::unique_ptr<HostLog>> logs;
  const std::string path = hostlink::logPath();
  std::lock_guard g(mu);
  // One that keeps to its first folder keeps to it also while the folder is gone (the path is then
  // empty) and after one is made again under its name.
  if (g_keepToFirstFolder && !logs.empty() && !logs.back()->path_.empty()) return *logs.back();
  if (logs.empty() || logs.back()->path_ != path || (!g_keepToFirstFolder && logs.back()->folderReplaced())) {
    std::lock_guard l(g_logLimitsMu);
    logs.push_back(std::make_unique<HostLog>(path, g_logLimits));
  }
  return *logs.back();
}

void HostLog::write(std::string_view line) {
  // "device F1 (toy) present": the kind "device", the key "device F1".
  std::size_t end = line.find(' ');
  if (end != std::string_view::npos) end = line.find(' ', end + 1);
  limited(line.substr(0, end), line);
}

void HostLog::top(std::string_view line) {
  std::lock_guard g(mu_);
  const std::string stamped = append(line);
  if (top_.size() < limits_.topLines)
    top_.emplace_back(stamped.substr(0, stamped.size() - 1), lineText(line));
}

void HostLog::renew(Clock::time_point now) {
  for (auto it = keys_.begin(); it != keys_.end();)
    it = now - it->second.start >= window_ ? keys_.erase(it) : std::next(it);
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    Kind& k = it->second;
    if (now - k.burst.start < window_) {
      ++it;
      continue;
    }
    if (k.held) {
      append(std::to_string(k.held) + " more " + it->first + " lines not logged within " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window_).count()) +
             " s; the last: " + k.lastHeld);
    }
    it = kinds_.erase(it);
  }
  if (now - all_.start >= window_) all_ = Burst{now};
}

void HostLog::tick() {
  std::lock_guard g(mu_);
  renew(now_ ? now_() : Clock::now());
}

void HostLog::limited(std::string_view key, std::string_view line) {
  key = key.substr(0, limits_.keyBytes);  // (a device's serial may be long)
  std::lock_guard g(mu_);
  const Clock::time_point now = now_ ? now_() : Clock::now();
  renew(now);
  std::string_view kindName = key.substr(0, key.find(' '));
  auto kind = kinds_.find(kindName);
  if (kind == kinds_.end()) {
    if (kinds_.size() >= limits_.maxKinds) kindName = "other";
    kind = kinds_.try_emplace(std::string(kindName), Kind{Burst{now}}).first;
  }
  auto it = keys_.find(key);
  if (it == keys_.end() && keys_.size() < limits_.maxKeys) it = keys_.emplace(std::string(key), Burst{now}).first;
  Burst* b = it == keys_.end() ? nullptr : &it->second;  // past the table's bound: the kind alone
  Kind& k = kind->second;
  // Its bytes as written (escaped, bounded): the kind's first line of a window always fits.
  const auto controls = static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  }));
  const std::size_t bytes = std::min(line.size() + 3 * controls, kMaxLine) + 32;  // and its stamp
  const bool pass = (!b || b->lines < limits_.burst) && k.burst.lines < limits_.kindBurst &&
                    (k.burst.lines == 0 || k.burst.bytes + bytes <= limits_.kindBytes) &&
                    ((all_.lines < limits_.totalBurst && all_.bytes + bytes <= limits_.totalBytes) ||
                     k.burst.lines < limits_.kindFloor);
  if (!pass) {
    ++k.held;
    k.lastHeld = ks::boundText(line, kMaxLine);
    return;
  }
  if (b) ++b->lines;
  ++k.burst.lines;
  k.burst.bytes += bytes;
  ++all_.lines;
  all_.bytes += bytes;
  append(line);
}

std::string HostLog::append(std::string_view text) {
  const std::string stamped = stamp();
  std::string line = stamped + lineText(text);
  line.push_back('\n');
  if (path_.empty()) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return stamped;
  }
  // The file kept open is the one at the path, unless it was moved aside (by this log at its
  // bound, or by the user): then the one at the path is opened in its place. Only once that is open
  // is the old one let go, so that a host out of descriptors still writes its lines somewhere.
  // The path is taken in the folder the log began in: a folder removed and made again under its
  // name (a session manager cleaning the runtime folders) is another host's, whose log this one
  // neither writes nor moves aside; its lines go on to the file it holds.
  if (folder_ < 0) folder_ = ::open(path_.substr(0, path_.find_last_of('/') + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string name = path_.substr(path_.find_last_of('/') + 1);
  struct stat named {}, held {};
  bool current = folder_ >= 0 && ::fstatat(folder_, name.c_str(), &named, 0) == 0;
  if (current && static_cast<std::size_t>(named.st_size) + line.size() > limits_.maxBytes) {
    ::renameat(folder_, name.c_str(), folder_, (name + ".old").c_str());
    current = false;
  }
  current = current && fd_ >= 0 && ::fstat(fd_, &held) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev;
  if (!current && folder_ >= 0) {
    const int fd = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = fd;
      // A log begun again begins with the lines kept at its top.
      struct stat begun {};
      if (::fstat(fd_, &begun) == 0 && begun.st_size == 0)
        for (const auto& [when, what] : top_) {
          const std::string kept = stamped + "kept from " + when + ": " + what + "\n";
          const ssize_t n = ::write(fd_, kept.data(), kept.size());
          (void)n;
        }
    }
  }
  if (fd_ < 0) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return stamped;
  }
  const ssize_t n = ::write(fd_, line.data(), line.size());
  (void)n;
  return stamped;
}

}  // namespace devices
