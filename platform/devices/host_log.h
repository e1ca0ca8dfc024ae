// The per-user driver host's log, `driver-host.log` in the runtime folder: one time-stamped line
// per event (a program connecting, leaving or killed; a device arriving, failing or leaving; a
// refused peer or message; a limit reached; the host ending and why).
//
// Any part of the host logs through it:
//   devices::hostLog("device F1 (five_tuner) failed to start: status 0xc0000001");
//   devices::hostLogLimited("fault F1", "device F1: bulk transfer failed mid-stream");
// hostLogLimited keeps a line that can come in floods (one a bad message, one a stream fault) to a
// few per key and window, and all such lines together to a few more; the lines it held back are
// counted on the next one of their key it lets through. Its table of keys is bounded: past it, new
// keys share one entry, so that a flood of keys floods the log no more than one key.
// The file stays small: past its size bound it is moved to `driver-host.log.old` and begun again.
// It is kept open, so that the host can still say it has run out of descriptors. Without a
// runtime folder the lines go to stderr.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace devices {

class HostLog {
 public:
  static constexpr std::size_t kMaxBytes = 1u << 20;
  static constexpr int kBurst = 10;        // lines per key and window
  static constexpr int kTotalBurst = 100;  // limited lines of all keys together per window
  static constexpr std::size_t kMaxKeys = 256;
  static constexpr std::chrono::seconds kWindow{10};

  // A log in the file `path` (stderr when empty).
  explicit HostLog(std::string path, std::size_t maxBytes = kMaxBytes,
                   std::chrono::steady_clock::duration window = kWindow);
  ~HostLog();
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;
  // The host's log: driver-host.log of the user's runtime folder.
  static HostLog& instance();

  void write(std::string_view line);
  void limited(std::string_view key, std::string_view line);

 private:
  void append(std::string_view line);  // under mu_

  const std::string path_;
  const std::size_t maxBytes_;
  const std::chrono::steady_clock::duration window_;
  std::mutex mu_;
  int fd_ = -1;  // the file at path_ when it was opened
  struct Burst {
    std::chrono::steady_clock::time_point start;
    int lines = 0;
    long held = 0;
  };
  std::map<std::string, Burst, std::less<>> bursts_;  // at most kMaxKeys, and `others`
  Burst others_;                                      // the keys past the table's bound
  Burst all_;                                         // every key together (its `held` unused)
};

inline void hostLog(std::string_view line) { HostLog::instance().write(line); }
inline void hostLogLimited(std::string_view key, std::string_view line) { HostLog::instance().limited(key, line); }

}  // namespace devices
