// The SMS3230 fuzz targets' clock: time jumps to every deadline at once, so the driver's 10-ms
// polls and its time-outs cost nothing and every wait ends as soon as its deadline would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/win32/clock.h"

namespace fuzzsms {

class JumpClock final : public win32::Clock {
 public:
  std::int64_t monotonic() override { return now_; }
  std::int64_t systemTime() override { return win32::kUnixEpochAsFileTime + now_; }
  bool waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, std::int64_t deadline,
                 const std::function<bool()>& ready) override {
    if (ready()) return true;
    if (deadline != win32::kNoDeadline && deadline > now_) now_ = deadline;
    return ready();
  }

 private:
  std::int64_t now_ = 0;
};

}  // namespace fuzzsms
