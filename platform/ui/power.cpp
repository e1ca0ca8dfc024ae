#include "platform/ui/power.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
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

#include "platform/ui/application.h"
#include "platform/ui/held_call.h"
#include "platform/ui/message.h"
#include "platform/win32/trace.h"

namespace ui {
namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kWho = QStringLiteral("Solvane TV");

void trace(const QString& text) { OutputDebugStringA(text.toUtf8().constData()); }

QDBusConnection busFor(const std::string& address, const QString& name) {
  if (address.empty()) return QDBusConnection::systemBus();
  return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

// An inhibitor lock of logind: held while the descriptor it handed out stays open.
QDBusUnixFileDescriptor inhibit(QDBusConnection& bus, const QString& what, const QString& why, const QString& mode) {
  QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, QStringLiteral("Inhibit"));
  call << what << kWho << why << mode;
  const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
  if (!reply.isValid()) {
    trace(QStringLiteral("Power: logind refused the %1 inhibitor (%2); the system may sleep without notice to the "
                         "windows. Check that systemd-logind runs.\n")
              .arg(mode, reply.error().message()));
    return {};
  }
  return reply.value();
}

}  // namespace

// Receives logind's PrepareForSleep on the user interface thread.
class PowerEvents : public QObject {
  Q_OBJECT

 public:
  explicit PowerEvents(QDBusConnection bus) : bus_(std::move(bus)) {}

  bool start() {
    if (!bus_.isConnected()) return false;
    if (!bus_.connect(kLogindService, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), this,
                      SLOT(prepareForSleep(bool))))
      return false;
    delay_ = inhibit(bus_, QStringLiteral("sleep"), QStringLiteral("Recordings and the guide save their state"),
                     QStringLiteral("delay"));
    return delay_.isValid();
  }

  void setIdleInhibitor(bool hold) {
    if (!hold) {
      idle_ = QDBusUnixFileDescriptor();
      return;
    }
    if (!idle_.isValid())
      idle_ = inhibit(bus_, QStringLiteral("idle:sleep"), QStringLiteral("Watching or recording"),
                      QStringLiteral("block"));
  }

  bool delayHeld() const { return delay_.isValid(); }
  bool idleHeld() const { return idle_.isValid(); }
  QDBusConnection& bus() { return bus_; }

 public slots:
  void prepareForSleep(bool suspending) {
    // A notice that comes while a long call holds the interface thread waits for its end: the
    // windows' answer (a suspend tears the graph down) must not run under the call's work.
    detail::deliverOutsideHeldCalls([self = QPointer<PowerEvents>(this), suspending] {
      if (self) self->deliver(suspending);
    });
  }

 private:
  void deliver(bool suspending) {
    if (suspending) {
      broadcastPower(PBT_APMSUSPEND);
      // Every window has returned: let the machine go.
      delay_ = QDBusUnixFileDescriptor();
    } else {
      broadcastPower(PBT_APMRESUMEAUTOMATIC);
      broadcastPower(PBT_APMRESUMESUSPEND);
      if (!delay_.isValid())
        delay_ = inhibit(bus_, QStringLiteral("sleep"), QStringLiteral("Recordings and the guide save their state"),
                         QStringLiteral("delay"));
    }
  }

  QDBusConnection bus_;
  QDBusUnixFileDescriptor delay_;
  QDBusUnixFileDescriptor idle_;
};

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

// The desktop's screen saver, followed rather than asked: its ActiveChanged signal keeps the answer,
// and a change of the name's owner (a saver that starts, ends or is replaced) forgets it. Only an
// unknown state costs a blocking GetActive; the signals arrive on the user interface thread.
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

  // False when no screen saver answers.
  bool state(bool* running) {
    if (!bus_.isConnected()) return false;
    std::uint64_t asked = 0;
    {
      std::lock_guard g(mu_);
      if (known_ && following_) {
        if (present_ && running) *running = running_;
        return present_;
      }
      asked = generation_;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, QStringLiteral("GetActive"));
    const QDBusReply<bool> reply = bus_.call(call, QDBus::Block, 2000);
    std::lock_guard g(mu_);
    // A signal or an owner change that came meanwhile is newer than this answer: it stands. A saver
    // that did not answer in time (a loaded machine, a busy bus) is asked again next time, not
    // taken as absent until its owner changes.
    const QDBusError::ErrorType error = reply.error().type();
    const bool unanswered = error == QDBusError::NoReply || error == QDBusError::Timeout || error == QDBusError::TimedOut;
    if (generation_ == asked && !unanswered) {
      known_ = true;
      present_ = reply.isValid();
      running_ = present_ && reply.value();
    }
    if (reply.isValid() && running) *running = reply.value();
    return reply.isValid();
  }

  QDBusConnection& bus() { return bus_; }

 public slots:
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
  }

 private:
  QDBusConnection bus_;
  bool following_ = false;
  std::mutex mu_;
  std::uint64_t generation_ = 0;
  bool known_ = false;
  bool present_ = false;
  bool running_ = false;
};

namespace {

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
  auto events = std::make_unique<PowerEvents>(
      busFor(busAddress, QStringLiteral("dtv-power-%1").arg(++power().connections)));
  if (!events->start()) {
    trace(QStringLiteral("Power: logind does not answer on the %1 bus; suspend and resume will not reach the "
                         "windows.\n")
              .arg(busAddress.empty() ? QStringLiteral("system") : QString::fromStdString(busAddress)));
    return false;
  }
  // A held execution state carries over to the new connection.
  const EXECUTION_STATE held = power().executionState;
  events->setIdleInhibitor((held & ES_CONTINUOUS) && (held & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED)));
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
  std::lock_guard g(ui::power().mu);
  const EXECUTION_STATE previous = ui::power().executionState;
  // Without ES_CONTINUOUS the call only resets the idle timers: nothing is held.
  if (!(esFlags & ES_CONTINUOUS)) return previous;
  ui::power().executionState = esFlags;
  if (ui::power().events)
    ui::power().events->setIdleInhibitor((esFlags & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED)) != 0);
  return previous;
}

#include "power.moc"
