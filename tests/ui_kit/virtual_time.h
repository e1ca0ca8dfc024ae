// Virtual time for the user interface loop: installs a VirtualClock and moves it the way an idle
// loop would live through that time, stopping at each timer's due time to dispatch what came
// due (timers, posted messages, paints). Calls may nest: a scripted message box "open" inside a
// timer procedure runs advance() again, as the platform's modal loop would.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win32/clock.h"
#include "platform/win32/systime.h"

namespace uikit {

// A local date and time, its weekday filled in as the platform's clock gives it.
SYSTEMTIME localTime(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0);
// Sets `clock`'s wall time to what is `local` in the process's time zone (a test's chosen date).
void setLocalTime(win32::VirtualClock& clock, const SYSTEMTIME& local);

class VirtualTime {
 public:
  VirtualTime();
  ~VirtualTime();
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

  win32::VirtualClock& clock() { return clock_; }
  std::int64_t nowMs() { return clock_.monotonic() / win32::kTicksPerMs; }
  // Wall time is `local` in the process's time zone (monotonic time does not move).
  void setLocalTime(const SYSTEMTIME& local) { uikit::setLocalTime(clock_, local); }
  // Lives through `ms` of idle loop: every due time on the way is dispatched at its time.
  void advance(std::int64_t ms);
  // The loop was busy for `ms` (nothing dispatched meanwhile), then runs once.
  void stall(std::int64_t ms);
  // Runs the loop until nothing more is due now.
  void pump();

  // The installed driver (the innermost), or nullptr.
  static VirtualTime* current();

 private:
  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  VirtualTime* previous_;
};

// Runs the loop until nothing more is due now on whichever clock is installed (a fixture's
// auto-advancing one, say), without moving it.
void pumpLoop();

// Runs the loop of the user interface thread in real time until `done` holds or `seconds` pass:
// for what arrives from outside the process (the bus) or runs on the real clock. Returns done();
// the bound only ends a wait for what never comes.
bool runLoopUntil(const std::function<bool()>& done, int seconds = 60);

}  // namespace uikit
