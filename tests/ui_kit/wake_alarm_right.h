// The right to wake the machine (CAP_WAKE_ALARM) taken from this process's effective set for as
// long as the object lives, and given back after: a test sees the viewer as a user runs it without
// scripts/install-wake-alarm, whoever runs the test. held() says whether the process had it.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace uikit {

class WithoutWakeAlarms {
 public:
  WithoutWakeAlarms() {
    if (!read(data_)) return;
    held_ = (data_[kWord].effective & kBit) != 0;
    if (!held_) return;
    __user_cap_data_struct less[2] = {data_[0], data_[1]};
    less[kWord].effective &= ~kBit;
    write(less);
  }
  ~WithoutWakeAlarms() {
    if (held_) write(data_);
  }
  WithoutWakeAlarms(const WithoutWakeAlarms&) = delete;
  WithoutWakeAlarms& operator=(const WithoutWakeAlarms&) = delete;

  bool held() const { return held_; }

 private:
  static constexpr int kWord = CAP_WAKE_ALARM / 32;
  static constexpr unsigned kBit = 1u << (CAP_WAKE_ALARM % 32);

  static bool read(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
  }
  static void write(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    ::syscall(SYS_capset, &header, data);
  }

  __user_cap_data_struct data_[2] = {};
  bool held_ = false;
};

}  // namespace uikit
