#include "tests/ui_kit/power_injector.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QFile>
#include <QProcessEnvironment>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/system.h"
#include "tests/ui_kit/virtual_time.h"

namespace uikit {

// Calls whose answers are held back (a desktop service that owns its name but does not answer):
// each is kept, unanswered, and answered only once the hold ends. The service's thread stays free
// meanwhile, so later calls still arrive (and are counted) while earlier ones wait.
class HeldAnswers {
 public:
  // True when the call now under way (of `context`) is to be answered later by release().
  bool holdIfHeld(QDBusContext& context) {
    std::lock_guard g(mu_);
    if (!held_) return false;
    context.setDelayedReply(true);
    calls_.push_back(Held{context.message(), context.connection().name()});
    return true;
  }

  // Holds (true) or answers what was held, each with `answer(call)`.
  void set(bool held, const std::function<QDBusMessage(const QDBusMessage&)>& answer) {
    std::vector<Held> due;
    {
      std::lock_guard g(mu_);
      held_ = held;
      if (!held) due.swap(calls_);
    }
    for (const Held& h : due) QDBusConnection(h.connection).send(answer(h.call));
  }

 private:
  struct Held {
    QDBusMessage call;
    QString connection;
  };
  std::mutex mu_;
  bool held_ = false;
  std::vector<Held> calls_;
};

// logind's manager object, as much of it as the platform uses. Runs on its own thread so that
// the platform's calls from the test's thread are answered.
class FakeLogind : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  struct Lock {
    QString mode;
    int watchFd;  // read end of the pipe whose write end was handed out
  };

  ~FakeLogind() override {
    for (const Lock& l : locks_) ::close(l.watchFd);
  }

  int held(const QString& mode) const {
    std::lock_guard g(mu_);
    int n = 0;
    for (const Lock& l : locks_) {
      if (l.mode != mode) continue;
      pollfd p{l.watchFd, POLLIN, 0};
      // The far end closed: the lock was let go.
      if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN))) continue;
      ++n;
    }
    return n;
  }

  int taken(const QString& mode) const {
    std::lock_guard g(mu_);
    int n = 0;
    for (const Lock& l : locks_) n += l.mode == mode;
    return n;
  }

  int asked() const { return asked_.load(); }
  void refuseBlocks(bool on) { refused_ = on; }

  void hold(bool on) {
    answers_.set(on, [this](const QDBusMessage& call) {
      return call.createReply(QVariant::fromValue(handOut(call.arguments().value(3).toString())));
    });
  }

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    Q_UNUSED(what);
    Q_UNUSED(who);
    Q_UNUSED(why);
    ++asked_;
    if (refused_.load() && mode == QStringLiteral("block")) {
      // As logind refuses a lock the caller may not take.
      sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                     QStringLiteral("Permission denied to block sleep"));
      return {};
    }
    if (answers_.holdIfHeld(*this)) return {};
    return handOut(mode);
  }

 private:
  QDBusUnixFileDescriptor handOut(const QString& mode) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    QDBusUnixFileDescriptor handed(fds[1]);  // keeps a copy of its own
    ::close(fds[1]);
    std::lock_guard g(mu_);
    locks_.push_back(Lock{mode, fds[0]});
    return handed;
  }

  mutable std::mutex mu_;
  std::vector<Lock> locks_;
  std::atomic<int> asked_{0};
  std::atomic<bool> refused_{false};
  HeldAnswers answers_;
};

// The desktop's screen saver, as much of it as the platform asks.
class FakeScreenSaver : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  std::atomic<bool> running{false};
  std::atomic<int> queries{0};

  // Held answers are given with the state at their release.
  void hold(bool on) {
    answers_.set(on, [this](const QDBusMessage& call) { return call.createReply(running.load()); });
  }

 public slots:
  bool GetActive() {
    ++queries;
    if (answers_.holdIfHeld(*this)) return false;
    return running.load();
  }
  uint Inhibit(const QString& application, const QString& reason) {
    Q_UNUSED(application);
    Q_UNUSED(reason);
    std::lock_guard g(mu_);
    holds_.insert(++lastCookie_);
    return lastCookie_;
  }
  void UnInhibit(uint cookie) {
    std::lock_guard g(mu_);
    holds_.erase(cookie);
  }

 public:
  int holds() const {
    std::lock_guard g(mu_);
    return static_cast<int>(holds_.size());
  }

 private:
  HeldAnswers answers_;
  mutable std::mutex mu_;
  std::set<uint> holds_;
  uint lastCookie_ = 0;
};

struct PowerInjector::Impl {
  bool ready = false;
  bool mocked = false;  // logind is python3-dbusmock's template
  QProcess mock;
  QProcess daemon;
  std::string address;
  std::string error;
  QThread thread;
  FakeLogind* logind = nullptr;
  FakeScreenSaver* screenSaver = nullptr;
  QString connectionName = QStringLiteral("dtv-fake-logind");
};

PowerInjector::PowerInjector(Logind logind) : impl_(std::make_unique<Impl>()) {
  impl_->mocked = logind == Logind::Dbusmock;
  ui::ensureApplication();
  impl_->daemon.setProgram(QStringLiteral("dbus-daemon"));
  impl_->daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                              QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:tmpdir=/tmp")});
  impl_->daemon.start();
  if (!impl_->daemon.waitForStarted(10000)) {
    impl_->error = "dbus-daemon did not start (install the dbus-daemon package)";
    return;
  }
  QByteArray line;
  QDeadlineTimer deadline(10000);
  while (!line.contains('\n') && !deadline.hasExpired()) {
    impl_->daemon.waitForReadyRead(500);
    line += impl_->daemon.readAllStandardOutput();
  }
  impl_->address = line.trimmed().toStdString();
  if (impl_->address.empty()) {
    impl_->error = "dbus-daemon printed no address";
    return;
  }
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(impl_->address), impl_->connectionName);
  if (impl_->mocked) {
    startMock();
    return;
  }
  if (!bus.isConnected() || !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
    impl_->error = "the private bus refused the stand-in logind";
    return;
  }
  impl_->logind = new FakeLogind();
  impl_->logind->moveToThread(&impl_->thread);
  impl_->thread.start();
  bus.registerObject(QStringLiteral("/org/freedesktop/login1"), impl_->logind, QDBusConnection::ExportAllSlots);
  impl_->ready = true;
}

// python3-dbusmock's logind template on the private bus, as the system bus: its object answers
// Inhibit with a descriptor and logs every call, and emits PrepareForSleep when told to.
void PowerInjector::startMock() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromStdString(impl_->address));
  impl_->mock.setProcessEnvironment(environment);
  impl_->mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The Debian package installs the module for the system's interpreter.
  impl_->mock.setProgram(QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                           : QStringLiteral("python3"));
  impl_->mock.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                            QStringLiteral("--template"), QStringLiteral("logind")});
  impl_->mock.start();
  if (!impl_->mock.waitForStarted(10000)) {
    impl_->error = "python3 did not start (install python3-dbusmock; scripts/setup does)";
    return;
  }
  QDBusConnection bus(impl_->connectionName);
  // The template's name on the bus is the sign that it serves (or its exit, that it cannot).
  QDeadlineTimer deadline(60000);
  while (!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value()) {
    if (impl_->mock.state() == QProcess::NotRunning || deadline.hasExpired()) {
      impl_->error = "python3-dbusmock's logind template did not start (install python3-dbusmock; scripts/setup does)";
      return;
    }
    impl_->mock.waitForFinished(20);
  }
  impl_->ready = true;
}

std::vector<std::pair<std::string, std::string>> PowerInjector::inhibitCalls() const {
  std::vector<std::pair<std::string, std::string>> calls;
  if (!impl_->mocked || !impl_->ready) return calls;
  QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                    QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls"));
  const QDBusMessage reply = QDBusConnection(impl_->connectionName).call(ask, QDBus::Block, 10000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return calls;
  const QDBusArgument log = reply.arguments().at(0).value<QDBusArgument>();
  const auto text = [](const QVariant& v) {
    return (v.canConvert<QDBusVariant>() ? v.value<QDBusVariant>().variant() : v).toString().toStdString();
  };
  log.beginArray();
  while (!log.atEnd()) {
    quint64 when = 0;
    QString method;
    QVariantList args;
    log.beginStructure();
    log >> when >> method >> args;
    log.endStructure();
    if (method == QStringLiteral("Inhibit") && args.size() == 4) calls.emplace_back(text(args[0]), text(args[3]));
  }
  log.endArray();
  return calls;
}

// The stand-ins go before their connection does: the connection closes on the bus library's own
// thread after disconnectFromBus returns, and that close still reaches the objects exported on it,
// so deleting them after it (as this did) let that thread work on freed objects now and then. They
// are taken off the connection first, then deleted on the thread they live on, while it still runs.
PowerInjector::~PowerInjector() {
  QDBusConnection bus(impl_->connectionName);
  bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
  bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
  for (QObject* exported : {static_cast<QObject*>(impl_->logind), static_cast<QObject*>(impl_->screenSaver)}) {
    if (!exported) continue;
    if (impl_->thread.isRunning())
      QMetaObject::invokeMethod(exported, [exported] { delete exported; }, Qt::BlockingQueuedConnection);
    else
      delete exported;
  }
  impl_->logind = nullptr;
  impl_->screenSaver = nullptr;
  QDBusConnection::disconnectFromBus(impl_->connectionName);
  impl_->thread.quit();
  impl_->thread.wait();
  if (impl_->mock.state() != QProcess::NotRunning) {
    impl_->mock.terminate();
    if (!impl_->mock.waitForFinished(5000)) {
      impl_->mock.kill();
      impl_->mock.waitForFinished(5000);
    }
  }
  if (impl_->daemon.state() != QProcess::NotRunning) {
    impl_->daemon.terminate();
    if (!impl_->daemon.waitForFinished(5000)) {
      impl_->daemon.kill();
      impl_->daemon.waitForFinished(5000);
    }
  }
}

bool PowerInjector::ready() const { return impl_->ready; }
const std::string& PowerInjector::error() const { return impl_->error; }
const std::string& PowerInjector::address() const { return impl_->address; }

static void prepareForSleep(const QString& connection, bool suspending) {
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("PrepareForSleep"));
  signal << suspending;
  QDBusConnection(connection).send(signal);
}

void PowerInjector::suspend() { impl_->mocked ? mockPrepareForSleep(true) : prepareForSleep(impl_->connectionName, true); }
void PowerInjector::resume() { impl_->mocked ? mockPrepareForSleep(false) : prepareForSleep(impl_->connectionName, false); }

// The template's object emits the signal when asked through its mock interface.
void PowerInjector::mockPrepareForSleep(bool suspending) {
  QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                     QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
  request << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep") << QStringLiteral("b")
       << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(suspending))});
  QDBusConnection(impl_->connectionName).call(request, QDBus::Block, 10000);
}

int PowerInjector::heldInhibitors(const std::string& mode) const {
  return impl_->logind ? impl_->logind->held(QString::fromStdString(mode)) : 0;
}
int PowerInjector::inhibitorsTaken(const std::string& mode) const {
  return impl_->logind ? impl_->logind->taken(QString::fromStdString(mode)) : 0;
}

void PowerInjector::holdLogindAnswers(bool held) {
  if (impl_->logind) impl_->logind->hold(held);
}

void PowerInjector::refuseBlockLocks(bool refused) {
  if (impl_->logind) impl_->logind->refuseBlocks(refused);
}

int PowerInjector::inhibitRequests() const { return impl_->logind ? impl_->logind->asked() : 0; }

bool PowerInjector::addScreenSaver(bool running) {
  if (impl_->screenSaver) return false;
  QDBusConnection bus(impl_->connectionName);
  impl_->screenSaver = new FakeScreenSaver();
  impl_->screenSaver->running = running;
  impl_->screenSaver->moveToThread(&impl_->thread);
  bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), impl_->screenSaver, QDBusConnection::ExportAllSlots);
  bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
  return true;
}

bool PowerInjector::holdScreenSaverAnswers(bool held, bool running) {
  if (!impl_->ready) return false;
  addScreenSaver(running);
  impl_->screenSaver->hold(held);
  return true;
}

bool PowerInjector::setScreenSaverRunning(bool running) {
  if (!impl_->ready) return false;
  QDBusConnection bus(impl_->connectionName);
  // A saver there already signals a change of its state.
  if (!addScreenSaver(running) && impl_->screenSaver->running.exchange(running) != running) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                     QStringLiteral("org.freedesktop.ScreenSaver"),
                                                     QStringLiteral("ActiveChanged"));
    signal << running;
    bus.send(signal);
  }
  return runLoopUntil([running] {
    BOOL now = !running;
    return SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &now, 0) && (now != FALSE) == running;
  });
}

int PowerInjector::screenSaverQueries() const { return impl_->screenSaver ? impl_->screenSaver->queries.load() : 0; }
int PowerInjector::screenSaverHolds() const { return impl_->screenSaver ? impl_->screenSaver->holds() : 0; }

}  // namespace uikit

#include "power_injector.moc"
