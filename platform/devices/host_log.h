// The per-user driver host's log, `driver-host.log` in the runtime folder: one time-stamped line
// per event (a program connecting, leaving or killed; a device arriving, failing or leaving; a
// refused peer or message; a limit reached; the host ending and why).
//
// Any part of the host logs through it:
//   devices::hostLog("device F1 (five_tuner) failed to start: status 0xc0000001");
//   devices::hostLogLimited("fault F1", "device F1: bulk transfer failed mid-stream");
// Every line is limited, so that no flood of one kind (a program's bad messages, its plug loop, a
// flapping device) floods the log: a line's key is "<kind> <whom>" (hostLog's: its first two
// words), and each key lets a few lines through per window, each kind a few more, and all kinds
// together a few more again, each kind keeping a few of its own past that; a kind's lines and all
// lines together are bounded in bytes per window as well, so that long lines (a program's serials
// of control characters, each written four times as long) never turn the log over in moments and
// take everyone's lines with them. What a kind held back is said on a line of its own at its
// window's end (the host's loop looks every moment: tick), with the last line held. The table of keys is
// bounded and forgets keys whose window has passed; a key past its bound counts on its kind alone.
// The bounds are the host's (HostLogLimits, host_limits.h).
// Text from outside (a device's serial, a program's words) is escaped where the line is written:
// control characters (an end of line, ESC, TAB, BEL, NUL) show as \xNN, so a line is one line and
// says only what the host wrote; a line, escaped, keeps to its bound (loggedText: the host's other
// copies of its words, on stderr, are written so too). The file stays small: past its size bound it is moved to
// `driver-host.log.old` and begun again with the first lines of the host (who serves, since when).
// It is kept open, so that the host can still say it has run out of descriptors. Without a
// runtime folder the lines go to stderr.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/devices/host_limits.h"

namespace devices {

// `text` with its control characters as \xNN: outside text as it may be written in a line.
std::string escapedText(std::string_view text);
// `text` as a line of the log writes it: escaped, and bounded (escaped too).
std::string loggedText(std::string_view text);

class HostLog {
 public:
  using Clock = std::chrono::steady_clock;

  // A log in the file `path` (stderr when empty) within `limits`; `now` is its clock (a test's own).
  explicit HostLog(std::string path, const HostLogLimits& limits = {}, std::function<Clock::time_point()> now = {});
  ~HostLog();
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;
  // The host's log: driver-host.log of the user's runtime folder. A process that moves to another
  // runtime folder (a test), or whose folder was removed and made again, logs in the folder of now,
  // unless it keeps to its first folder.
  static HostLog& instance();
  // The per-user host program's log stays in the folder the host serves: one made again under its
  // name is another host's, whose log this one leaves alone (its last lines go to the file it holds).
  static void keepToFirstFolder();
  // The bounds of the logs instance() makes from now on (the host's, as it begins to serve).
  static void useLimits(const HostLogLimits& limits);

  // A line keyed by its first two words.
  void write(std::string_view line);
  // A line that begins the log again each time it is rotated (who serves, since when); the first
  // few such lines are kept.
  void top(std::string_view line);
  void limited(std::string_view key, std::string_view line);
  // Says what the kinds whose window has passed held back, with no line to come.
  void tick();

 private:
  struct Burst {
    Clock::time_point start;
    int lines = 0;
    std::size_t bytes = 0;
  };
  struct Kind {
    Burst burst;
    long held = 0;
    std::string lastHeld;
  };
  // Kinds whose window has passed say what they held; keys whose window has passed are forgotten.
  void renew(Clock::time_point now);  // under mu_
  // Writes the line, its outside text escaped; the stamp it was written with.
  std::string append(std::string_view line);  // under mu_

  const std::string path_;
  const HostLogLimits limits_;
  const Clock::duration window_;
  const std::function<Clock::time_point()> now_;
  std::mutex mu_;
  int fd_ = -1;      // the file at path_ when it was opened
  int folder_ = -1;  // path_'s folder, as it was at the first line
  // Whether path_'s folder is now another than the one the log began in.
  bool folderReplaced();
  std::map<std::string, Burst, std::less<>> keys_;  // at most limits_.maxKeys
  std::map<std::string, Kind, std::less<>> kinds_;  // at most limits_.maxKinds, and `other`
  Burst all_;
  std::vector<std::pair<std::string, std::string>> top_;  // each line kept at the top: its stamp, its text
};

inline void hostLog(std::string_view line) { HostLog::instance().write(line); }
inline void hostLogTop(std::string_view line) { HostLog::instance().top(line); }
inline void hostLogLimited(std::string_view key, std::string_view line) { HostLog::instance().limited(key, line); }
inline void hostLogTick() { HostLog::instance().tick(); }

}  // namespace devices
