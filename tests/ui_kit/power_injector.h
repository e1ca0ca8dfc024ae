// Suspend and resume for tests: a private dbus-daemon with a stand-in logind on it, which hands
// out inhibitor locks (pipes whose far end it watches) and emits PrepareForSleep on request; or
// with python3-dbusmock's logind template in its place.
// Point the platform at it with ui::startPowerEvents(injector.address()), and let the signals
// arrive with uikit::runLoopUntil (virtual_time.h).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace uikit {

class PowerInjector {
 public:
  // Which logind answers on the bus: the stand-in here (its answers can be held back, its locks
  // counted), or python3-dbusmock's logind template (as the system bus: it logs the Inhibit calls).
  enum class Logind { StandIn, Dbusmock };
  explicit PowerInjector(Logind logind = Logind::StandIn);
  ~PowerInjector();
  PowerInjector(const PowerInjector&) = delete;
  PowerInjector& operator=(const PowerInjector&) = delete;

  // False when the private bus could not be started (no dbus-daemon): the reason is in error().
  bool ready() const;
  const std::string& error() const;
  const std::string& address() const;

  // logind's PrepareForSleep(true) / (false).
  void suspend();
  void resume();
  // Inhibitor locks handed out and still held by the process, by mode ("delay", "block").
  int heldInhibitors(const std::string& mode) const;
  int inhibitorsTaken(const std::string& mode) const;
  // A desktop screen saver (org.freedesktop.ScreenSaver) on the same bus, from the first call on,
  // answering whether it runs and signalling ActiveChanged when that changes. Returns once the
  // platform (pointed here with ui::useScreenSaverBus) answers the new state, running the loop for
  // the signal to arrive; false if it did not within the bound.
  bool setScreenSaverRunning(bool running);
  // GetActive calls the screen saver has answered.
  int screenSaverQueries() const;
  // Holds on the screen saver (Inhibit cookies not yet given back with UnInhibit).
  int screenSaverHolds() const;
  // Adds the screen saver (answering `running`) if there is none, and holds its answers to
  // GetActive back while `held` (a saver that owns its name but does not answer, or is too slow
  // to); the calls held are answered when the hold ends. False without a bus.
  bool holdScreenSaverAnswers(bool held, bool running = false);
  // Holds logind's answers to Inhibit back while `held`; the calls held are answered (their locks
  // handed out) when the hold ends.
  void holdLogindAnswers(bool held);
  // Refuses block locks while `refused` (access denied, as logind answers a caller it does not let
  // block sleep); delay locks are handed out as ever.
  void refuseBlockLocks(bool refused);
  // Inhibit calls that reached logind, answered or not.
  int inhibitRequests() const;
  // With dbusmock's logind: the Inhibit calls it has had, as (what, mode), in order.
  std::vector<std::pair<std::string, std::string>> inhibitCalls() const;

  struct Impl;

 private:
  // Adds the screen saver, answering `running`; false when there is one already.
  bool addScreenSaver(bool running);
  void startMock();
  void mockPrepareForSleep(bool suspending);

  std::unique_ptr<Impl> impl_;
};

}  // namespace uikit
