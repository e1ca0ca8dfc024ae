#include "platform/logind/logind.h"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

namespace logind {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

// How long logind has to answer an inhibitor request. The request goes out without waiting: the
// answer arrives later on the event loop of the manager's thread.
constexpr int kInhibitAnswerMs = 5000;

}  // namespace

bool unanswered(const QDBusError& error) {
  const QDBusError::ErrorType type = error.type();
  return type == QDBusError::NoReply || type == QDBusError::Timeout || type == QDBusError::TimedOut;
}

bool systemBusReachable() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address && *address) return true;
  struct stat bus {};
  return ::stat(kSystemBusSocket, &bus) == 0 && S_ISSOCK(bus.st_mode);
}

QDBusConnection connect(const std::string& address, const QString& name) {
  if (address.empty()) return QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
  return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

Manager::Manager(QDBusConnection bus, Texts texts, std::function<void(bool)> notice,
                 std::function<void(const QString&)> trace)
    : bus_(std::move(bus)),
      texts_(std::move(texts)),
      notice_(std::move(notice)),
      trace_(std::move(trace)),
      delay_{QStringLiteral("sleep"), texts_.delayWhy, QStringLiteral("delay"), SLOT(delayGranted(QDBusMessage)),
             SLOT(delayRefused(QDBusError))},
      block_{QString(), texts_.blockWhy, QStringLiteral("block"), SLOT(blockGranted(QDBusMessage)),
             SLOT(blockRefused(QDBusError))} {}

bool Manager::start() {
  if (!bus_.isConnected()) return false;
  if (!bus_.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool))))
    return false;
  setDelayInhibitor(true);
  return true;
}

void Manager::prepareForSleep(bool suspending) {
  if (notice_) notice_(suspending);
}

void Manager::setDelayInhibitor(bool hold) { setLock(delay_, hold); }

void Manager::setBlockInhibitor(const QString& what) {
  if (what.isEmpty()) {
    setLock(block_, false);
    return;
  }
  {
    std::lock_guard g(mu_);
    if (what != block_.what) {
      block_.what = what;
      block_.fd = QDBusUnixFileDescriptor();  // the lock for the other what goes
    }
  }
  setLock(block_, true);
}

bool Manager::delayHeld() const {
  std::lock_guard g(mu_);
  return delay_.fd.isValid();
}

bool Manager::blockHeld() const {
  std::lock_guard g(mu_);
  return block_.fd.isValid();
}

void Manager::delayGranted(const QDBusMessage& reply) { granted(delay_, reply); }
void Manager::delayRefused(const QDBusError& error) { refused(delay_, error); }
void Manager::blockGranted(const QDBusMessage& reply) { granted(block_, reply); }
void Manager::blockRefused(const QDBusError& error) { refused(block_, error); }

void Manager::setLock(Lock& lock, bool hold) {
  if (!hold) {
    {
      std::lock_guard g(mu_);
      lock.wanted = false;
      lock.refused = false;
      lock.fd = QDBusUnixFileDescriptor();  // closing the descriptor lets logind's lock go
    }
    if (locksChanged_) locksChanged_();
    return;
  }
  {
    std::lock_guard g(mu_);
    lock.wanted = true;
    // One logind refused is asked for again only once the wanted lock changes (let go, or wanted
    // for another what): asked again for the same, it would only refuse again.
    if (lock.fd.isValid() || lock.asking || (lock.refused && lock.refusedWhat == lock.what)) return;
    lock.asking = true;
    lock.askedWhat = lock.what;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
  call << lock.askedWhat << texts_.who << lock.why << lock.mode;
  if (!bus_.callWithCallback(call, this, lock.grantedSlot, lock.refusedSlot, kInhibitAnswerMs)) {
    std::lock_guard g(mu_);
    lock.asking = false;
  }
}

void Manager::granted(Lock& lock, const QDBusMessage& reply) {
  const QDBusUnixFileDescriptor fd = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
  bool askAgain = false;
  {
    std::lock_guard g(mu_);
    lock.asking = false;
    lock.refusalTraced = false;
    lock.refused = false;
    // Let go meanwhile (or wanted for another what now): the descriptor closes here, and logind's
    // lock with it.
    if (lock.wanted && lock.askedWhat == lock.what) lock.fd = fd;
    else askAgain = lock.wanted;
  }
  if (locksChanged_) locksChanged_();
  if (askAgain) setLock(lock, true);
}

void Manager::refused(Lock& lock, const QDBusError& error) {
  bool askAgain = false;
  QString line;
  {
    std::lock_guard g(mu_);
    lock.asking = false;
    // A logind too slow to answer is asked again; a refusal holds until the wanted lock changes.
    askAgain = lock.wanted && unanswered(error);
    if (!unanswered(error)) {
      lock.refused = true;
      lock.refusedWhat = lock.askedWhat;
    }
    if (!lock.refusalTraced)
      line = QStringLiteral("Power: logind %1 the %2 inhibitor (%3); the system may sleep %4. Check that "
                            "systemd-logind runs.\n")
                 .arg(unanswered(error) ? QStringLiteral("did not answer for") : QStringLiteral("refused"), lock.mode,
                      error.message(), texts_.unheld);
    lock.refusalTraced = true;
  }
  if (!line.isEmpty() && trace_) trace_(line);
  if (askAgain) setLock(lock, true);
}

}  // namespace logind
