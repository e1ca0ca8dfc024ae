// logind (org.freedesktop.login1 on the system bus): its PrepareForSleep notices and the inhibitor
// locks a process holds, a delay lock for sleep and a block lock for what the caller names.
//
// Nothing here waits for logind: a lock is asked for and held from when logind's answer comes (on
// the event loop of the thread the object lives on), so a logind that hangs holds nobody up. A
// lock asked for while one request is in flight waits for that request's answer; a logind too slow
// to answer is asked again, one that refuses is told once and asked again only once the wanted lock
// changes (let go, or another what).
#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <functional>
#include <mutex>
#include <string>

namespace logind {

// Where the bus library finds the system bus when no address is given.
inline constexpr char kSystemBusSocket[] = "/run/dbus/system_bus_socket";
// The system bus as the bus library finds it: the address in the environment, or the system's
// socket. Without one (a container, a minimal system) nothing sends sleep notices, and asking the
// bus library would start its connection thread only to fail.
bool systemBusReachable();
// A connection of its own named `name` (so that its owner can close it), to the system bus or to
// the bus at `address` (a test's private bus).
QDBusConnection connect(const std::string& address, const QString& name);

// A bus error that means no answer came in time (the service hangs, or the bus is busy): asked
// again, not taken as a refusal.
bool unanswered(const QDBusError& error);

// What the process tells logind about its locks, and the words for one it refuses.
struct Texts {
  QString who;       // the process, as logind lists the locks' owners
  QString delayWhy;  // what the delay lock gives time for
  QString blockWhy;  // what the block lock keeps going
  QString unheld;    // what a refused or unanswered lock means for the user, after "the system may sleep "
};

class Manager : public QObject {
  Q_OBJECT

 public:
  // `notice` runs on this object's thread at each PrepareForSleep (true: the machine is about to
  // sleep; false: it has woken); `trace` gets a line for a lock logind refuses or does not answer.
  Manager(QDBusConnection bus, Texts texts, std::function<void(bool suspending)> notice,
          std::function<void(const QString&)> trace);

  // Follows PrepareForSleep and asks for the delay lock; false when the bus cannot be reached.
  bool start();
  // Holds the delay lock for sleep (asked for, kept once logind answers) or lets it go, letting
  // the machine sleep.
  void setDelayInhibitor(bool hold);
  // The block lock for `what` ("sleep:idle", "idle"), or none when empty. A change of what lets the
  // lock held go and asks for the new one.
  void setBlockInhibitor(const QString& what);
  // Called on this object's thread each time a lock is taken (logind answered) or let go, with no
  // lock of this object's held: who waits for a lock waits for this. Set before start().
  void setLocksChanged(std::function<void()> changed) { locksChanged_ = std::move(changed); }
  // Held now (logind has answered)?
  bool delayHeld() const;
  bool blockHeld() const;
  QDBusConnection& bus() { return bus_; }

 public slots:
  void prepareForSleep(bool suspending);
  void delayGranted(const QDBusMessage& reply);
  void delayRefused(const QDBusError& error);
  void blockGranted(const QDBusMessage& reply);
  void blockRefused(const QDBusError& error);

 private:
  // One inhibitor: wanted or not, held (the descriptor logind handed out) or asked for.
  struct Lock {
    QString what;
    QString why;
    QString mode;
    const char* grantedSlot;
    const char* refusedSlot;
    QString askedWhat;  // the what of the request in flight
    bool wanted = false;
    bool asking = false;
    bool refusalTraced = false;
    bool refused = false;  // logind refused the lock for refusedWhat: not asked again for it
    QString refusedWhat;
    QDBusUnixFileDescriptor fd;
  };

  void setLock(Lock& lock, bool hold);
  void granted(Lock& lock, const QDBusMessage& reply);
  void refused(Lock& lock, const QDBusError& error);

  QDBusConnection bus_;
  Texts texts_;
  std::function<void(bool)> notice_;
  std::function<void(const QString&)> trace_;
  std::function<void()> locksChanged_;
  // Guards the two locks: they are asked for from any thread and answered on this object's.
  mutable std::mutex mu_;
  Lock delay_;
  Lock block_;
};

}  // namespace logind
