#include "platform/ui/power.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/logind/logind.h"
#include "platform/ui/application.h"
#include "platform/ui/held_call.h"
#include "platform/ui/message.h"
#include "platform/win32/trace.h"

namespace ui {
namespace {

void trace(const QString& text) { OutputDebugStringA(text.toUtf8().constData()); }

// How long the screen saver has to answer a state query; one not answered in time is asked again.
constexpr int kScreenSaverAnswerMs = 2000;

using logind::unanswered;

}  // namespace

// logind's sleep notices for the windows, on the user interface thread, and the process's locks:
// the delay lock for sleep while power events run, the block lock an execution state asks for.
class PowerEvents {
 public:
  explicit PowerEvents(QDBusConnection bus)
      : logind_(std::move(bus),
                logind::Texts{QStringLiteral("Solvane TV"), QStringLiteral("Recordings and the guide save their state"),
                              QStringLiteral("Watching or recording"), QStringLiteral("without notice to the windows")},
                [this](bool suspending) { notice(suspending); }, [](const QString& line) { trace(line); }) {}

  // False when the bus cannot be reached; logind's answer to the delay inhibitor comes later.
  bool start() { return logind_.start(); }
  // The block inhibitor for `what` ("sleep:idle" while recording, "idle" while watching), or none
  // when empty.
  void setIdleInhibitor(const QString& what) { logind_.setBlockInhibitor(what); }
  bool delayHeld() const { return logind_.delayHeld(); }
  bool idleHeld() const { return logind_.blockHeld(); }
  QDBusConnection& bus() { return logind_.bus(); }

 private:
  void notice(bool suspending) {
    // A notice that comes while a long call holds the interface thread waits for its end: the
    // windows' answer (a suspend tears the graph down) must not run under the call's work.
    detail::deliverOutsideHeldCalls([self = QPointer<logind::Manager>(&logind_), suspending] {
      if (self) deliver(*self, suspending);
    });
  }

  static void deliver(logind::Manager& logind, bool suspending) {
    if (suspending) {
      broadcastPower(PBT_APMSUSPEND);
      // Every window has returned: let the machine go.
      logind.setDelayInhibitor(false);
    } else {
      broadcastPower(PBT_APMRESUMEAUTOMATIC);
      broadcastPower(PBT_APMRESUMESUSPEND);
      logind.setDelayInhibitor(true);
    }
  }

  logind::Manager logind_;
};

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

// The desktop's screen saver, followed rather than asked: its ActiveChanged signal keeps the answer,
// and a change of the name's owner (a saver that starts, ends or is replaced) forgets it. An unknown
// state is asked for with a GetActive that nobody waits for: the query answers "cannot tell" until
// the saver's answer has come (on the user interface thread's event loop), so a saver that owns
// its name but never answers cannot hold the windows up. One GetActive is in flight at a time; one
// not answered within its bound is asked again at the next query.
class ScreenSaverWatch : public QObject {
  Q_OBJECT

 public:
  explicit ScreenSaverWatch(QDBusConnection bus) : bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    auto* owner = new QDBusServiceWatcher(kScreenSaverService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, &ScreenSaverWatch::ownerChanged);
    following_ = bus_.connect(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
                              QStringLiteral("ActiveChanged"), this, SLOT(activeChanged(bool)));
  }

  // False when no screen saver answers, or none has answered yet.
  bool state(bool* running) {
    if (!bus_.isConnected()) return false;
    bool ask = false;
    bool present = false;
    {
      std::lock_guard g(mu_);
      // Without its signal the saver is asked at every query; the last answer stands meanwhile.
      if ((!known_ || !following_) && !asking_) {
        asking_ = true;
        asked_ = generation_;
        ask = true;
      }
      present = known_ && present_;
      if (present && running) *running = running_;
    }
    if (ask) {
      QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
                                                         QStringLiteral("GetActive"));
      if (!bus_.callWithCallback(call, this, SLOT(answered(bool)), SLOT(notAnswered(QDBusError)),
                                 kScreenSaverAnswerMs)) {
        std::lock_guard g(mu_);
        asking_ = false;
      }
    }
    return present;
  }

  QDBusConnection& bus() { return bus_; }

  // Holds the saver off while `held` (its Inhibit, the cookie it answers kept), and lets it go
  // (UnInhibit) after. Nothing waits for the saver: a hold is asked for and kept when its answer
  // comes; one refused is asked for again once the saver's name changes owner.
  void hold(bool held) {
    if (!bus_.isConnected()) return;
    std::uint32_t release = 0;
    {
      std::lock_guard g(mu_);
      holdWanted_ = held;
      if (held) {
        if (cookie_ != 0 || holding_ || refusedAt_ == generation_ + 1) return;
        holding_ = true;
      } else {
        if (cookie_ == 0) return;
        release = std::exchange(cookie_, 0);
      }
    }
    if (!held) {
      letGo(release);
      return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("Solvane TV") << QStringLiteral("Watching television");
    if (!bus_.callWithCallback(call, this, SLOT(holdGranted(uint)), SLOT(holdRefused(QDBusError)), kScreenSaverAnswerMs)) {
      std::lock_guard g(mu_);
      holding_ = false;
    }
  }

 public slots:
  void holdGranted(uint cookie) {
    bool giveBack = false;
    {
      std::lock_guard g(mu_);
      holding_ = false;
      if (holdWanted_) cookie_ = cookie;
      else giveBack = true;
    }
    if (giveBack) letGo(cookie);
  }
  void holdRefused(const QDBusError& error) {
    std::lock_guard g(mu_);
    holding_ = false;
    // No saver, or one that refuses: asked again once the name changes owner. One too slow to
    // answer is asked again at the next hold.
    if (!unanswered(error)) refusedAt_ = generation_ + 1;
  }

  void activeChanged(bool active) {
    std::lock_guard g(mu_);
    ++generation_;
    known_ = present_ = true;
    running_ = active;
  }

  void ownerChanged(const QString&, const QString&, const QString&) {
    std::lock_guard g(mu_);
    ++generation_;
    known_ = false;
    cookie_ = 0;  // a hold ends with the saver that gave it
  }

  // A signal or an owner change that came while the question was out is newer than its answer:
  // it stands.
  void answered(bool active) {
    std::lock_guard g(mu_);
    asking_ = false;
    if (generation_ != asked_) return;
    known_ = present_ = true;
    running_ = active;
  }

  // No saver owns the name (or it does not know the call): there is none. A saver that did not
  // answer in time (a loaded machine, a busy bus, a hung desktop) is asked again next time, not
  // taken as absent until its owner changes.
  void notAnswered(const QDBusError& error) {
    std::lock_guard g(mu_);
    asking_ = false;
    if (generation_ != asked_ || unanswered(error)) return;
    known_ = true;
    present_ = running_ = false;
  }

 private:
  void letGo(std::uint32_t cookie) {
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
                                                       QStringLiteral("UnInhibit"));
    call << cookie;
    bus_.send(call);
  }

  QDBusConnection bus_;
  bool following_ = false;
  bool holdWanted_ = false;
  bool holding_ = false;              // an Inhibit in flight
  std::uint32_t cookie_ = 0;          // the saver's cookie for the hold kept
  std::uint64_t refusedAt_ = 0;       // 1 + the generation a hold was refused at
  std::mutex mu_;
  std::uint64_t generation_ = 0;
  bool asking_ = false;
  std::uint64_t asked_ = 0;  // the generation the question in flight was asked at
  bool known_ = false;
  bool present_ = false;
  bool running_ = false;
};

namespace {

// The block inhibitor an execution state asks of logind: a recording (ES_SYSTEM_REQUIRED) keeps
// the machine from sleeping at all, by the desktop's idle time or by a suspend the user asks for;
// watching (ES_DISPLAY_REQUIRED) keeps the desktop's idle action (and its sleep) off. None without
// ES_CONTINUOUS.
QString blockedFor(EXECUTION_STATE state) {
  if (!(state & ES_CONTINUOUS)) return {};
  if (state & ES_SYSTEM_REQUIRED) return QStringLiteral("sleep:idle");
  if (state & ES_DISPLAY_REQUIRED) return QStringLiteral("idle");
  return {};
}

struct PowerState {
  std::mutex mu;
  std::unique_ptr<PowerEvents> events;
  EXECUTION_STATE executionState = ES_CONTINUOUS;
  std::string screenSaverBus;
  // Made on first use, dropped when the bus changes; kept to the end of the process otherwise
  // (the bus connections it hangs on are Qt's and go with the application).
  ScreenSaverWatch* screenSaver = nullptr;
  int connections = 0;
};

PowerState& power() {
  static PowerState p;
  return p;
}

// Where the bus library looks for the session bus: the address in the environment, the user's bus
// socket in the runtime folder, or one started for the display.
bool sessionBusReachable() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  if (set("DBUS_SESSION_BUS_ADDRESS") || set("DISPLAY")) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat bus {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode);
}

}  // namespace

bool startPowerEvents(const std::string& busAddress) {
  ensureApplication();
  std::lock_guard g(power().mu);
  power().events.reset();
  // Without a system bus (a container, a minimal system) nothing can send suspend notices: asked,
  // the bus library would start its connection thread only to fail.
  if (busAddress.empty() && !logind::systemBusReachable()) {
    trace(QStringLiteral("Power: no system bus (%1); suspend and resume will not reach the windows, and nothing "
                         "keeps the machine awake while watching or recording.\n")
              .arg(QString::fromUtf8(logind::kSystemBusSocket)));
    return false;
  }
  auto events = std::make_unique<PowerEvents>(
      logind::connect(busAddress, QStringLiteral("dtv-power-%1").arg(++power().connections)));
  if (!events->start()) {
    trace(QStringLiteral("Power: the %1 bus cannot be reached; suspend and resume will not reach the windows.\n")
              .arg(busAddress.empty() ? QStringLiteral("system") : QString::fromStdString(busAddress)));
    return false;
  }
  // A held execution state carries over to the new connection.
  events->setIdleInhibitor(blockedFor(power().executionState));
  power().events = std::move(events);
  return true;
}

void stopPowerEvents() {
  std::unique_ptr<PowerEvents> events;
  {
    std::lock_guard g(power().mu);
    events = std::move(power().events);
  }
  if (events) {
    const QString name = events->bus().name();
    events.reset();
    if (name.startsWith(QStringLiteral("dtv-power-"))) QDBusConnection::disconnectFromBus(name);
  }
}

void broadcastPower(WPARAM event) {
  for (HWND h : topLevelWindows()) SendMessageW(h, WM_POWERBROADCAST, event, 0);
}

bool sleepDelayInhibitorHeld() {
  std::lock_guard g(power().mu);
  return power().events && power().events->delayHeld();
}

bool idleInhibitorHeld() {
  std::lock_guard g(power().mu);
  return power().events && power().events->idleHeld();
}

void useScreenSaverBus(const std::string& busAddress) {
  ScreenSaverWatch* dropped = nullptr;
  {
    std::lock_guard g(power().mu);
    if (power().screenSaverBus == busAddress) return;
    power().screenSaverBus = busAddress;
    dropped = std::exchange(power().screenSaver, nullptr);
  }
  if (!dropped) return;
  const QString name = dropped->bus().name();
  if (dropped->thread() == QThread::currentThread())
    delete dropped;
  else
    dropped->deleteLater();
  // The connection is kept by name: one to an earlier bus would answer for the new one.
  if (name == QStringLiteral("dtv-screensaver")) QDBusConnection::disconnectFromBus(name);
}

bool queryScreenSaver(bool* running) {
  ensureApplication();
  ScreenSaverWatch* watch = nullptr;
  {
    std::lock_guard g(power().mu);
    if (!power().screenSaver) {
      const std::string& address = power().screenSaverBus;
      // Without a session bus no screen saver can answer: asked, the bus library would start its
      // connection thread only to fail (and it stays to the process's end).
      if (address.empty() && !sessionBusReachable()) return false;
      QDBusConnection bus = address.empty() ? QDBusConnection::sessionBus()
                                            : QDBusConnection::connectToBus(QString::fromStdString(address),
                                                                            QStringLiteral("dtv-screensaver"));
      power().screenSaver = new ScreenSaverWatch(std::move(bus));
      // Its signals are delivered where the windows live.
      power().screenSaver->moveToThread(QCoreApplication::instance()->thread());
    }
    watch = power().screenSaver;
  }
  return watch->state(running);
}

}  // namespace ui

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE esFlags) {
  ui::ScreenSaverWatch* saver = nullptr;
  EXECUTION_STATE previous = 0;
  {
    std::lock_guard g(ui::power().mu);
    previous = ui::power().executionState;
    // Without ES_CONTINUOUS the call only resets the idle timers: nothing is held.
    if (!(esFlags & ES_CONTINUOUS)) return previous;
    ui::power().executionState = esFlags;
    if (ui::power().events) ui::power().events->setIdleInhibitor(ui::blockedFor(esFlags));
    saver = ui::power().screenSaver;
  }
  // The display kept on holds the desktop's screen saver off (the saver followed once the
  // process has asked about it).
  if (saver) saver->hold((esFlags & ES_DISPLAY_REQUIRED) != 0);
  return previous;
}

#include "power.moc"
