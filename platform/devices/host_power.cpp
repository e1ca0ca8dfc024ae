#include "platform/devices/host_power.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/devices/host_log.h"
#include "platform/logind/logind.h"
#include "platform/win32/clock.h"

namespace devices {

namespace {

// A simulated device by its model, a real one by the driver that serves it.
std::string nameOf(const AttachedDevice& d) {
  return "device " + d.serial + " (" + (d.model == "usb" && !d.driver.empty() ? d.driver : d.model) + ")";
}

// The host has no Qt application of its own; the bus library needs one, made on the thread that
// starts the watch (the host's main thread, which lives as long as the process), while the event
// loops run on the watch's thread. One made here stays to the process's end (as the viewer's
// does); a process that has one already (a test's) keeps it.
void ensureCoreApplication() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "solvane-dtv-driver-host";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
  });
}

std::atomic<int> g_connections{0};

// How long the programs have to stop their graphs at a sleep notice is the host's bound
// (HostLimits::programsStopMs), not logind's property: reading that would hold the sleep on one
// more round trip to logind.
constexpr std::uint32_t kProgramsStopLookMs = 10;

}  // namespace

struct SleepWatch::Impl {
  std::string address;
  std::uint32_t programsStopMs = 0;
  QString connection;
  std::thread thread;
  mutable std::mutex mu;
  std::condition_variable changed;
  int started = 0;  // 1 following, -1 could not
  QEventLoop* loop = nullptr;
  logind::Manager* manager = nullptr;
  int received = 0;
  int handled = 0;
  // The devices powered down for the sleep under way, to be brought back at resume (the step's
  // thread alone touches it while a step runs).
  struct Down {
    ULONG id;
    std::string serial;
    std::string name;
    bool streaming;  // a program's pins still ran when it went down
  };
  std::vector<Down> down;
  // What the notices ask for and where the devices are, on the watch's thread. Notices that come
  // while a power-down or power-up runs are not queued one by one: once it ends, only the last
  // wanted state is acted on, so that quick cycles cost at most one power-down and one power-up.
  bool wantAsleep = false;
  bool devicesDown = false;
  // The power-down or power-up under way, on a thread of its own so that the watch answers logind
  // meanwhile; its end is handed back to the watch's thread.
  std::thread step;
  bool stepping = false;
  // Notices since the last step began or the last settling, to say what was skipped.
  int sleepsSince = 0;
  int wakesSince = 0;
  QObject* context = nullptr;  // the watch's thread's, for the steps' ends

  // Waits, under the watch's lock, until `ready` holds, up to `boundMs`; false past it.
  template <typename Ready>
  bool await(int boundMs, Ready ready) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::milliseconds(boundMs), ready);
  }

  void run() {
    {
      QEventLoop events;
      logind::Manager logind(
          logind::connect(address, connection),
          logind::Texts{QStringLiteral("Solvane TV driver host"), QStringLiteral("The TV tuners power down"),
                        QStringLiteral("Watching or recording"), QStringLiteral("with the TV tuners still powered")},
          [this](bool suspending) { notice(suspending); },
          [](const QString& line) { hostLog(line.trimmed().toStdString()); });
      // Who waits for the delay lock hears it taken. (The lock of this watch is taken before the
      // notice: a waiter holds it from its look at the lock until it waits.)
      logind.setLocksChanged([this] {
        { std::lock_guard g(mu); }
        changed.notify_all();
      });
      const bool following = logind.start();
      {
        std::lock_guard g(mu);
        started = following ? 1 : -1;
        loop = following ? &events : nullptr;
        manager = following ? &logind : nullptr;
      }
      changed.notify_all();
      context = &events;
      if (following) events.exec();
      if (step.joinable()) step.join();
      std::lock_guard g(mu);
      loop = nullptr;
      manager = nullptr;
    }
    QDBusConnection::disconnectFromBus(connection);
  }

  // The programs hear the notice too and stop their graphs (a recording ends with its description);
  // a device powered down first would hold each of their pins' state changes until the resume. So
  // the devices wait for their pins to stop, within a bound, and are then powered down, stopped or not.
  static void awaitProgramsStop(ks::DriverHost& host, const std::vector<AttachedDevice>& devices, std::uint32_t stopMs) {
    const auto streaming = [&] {
      int n = 0;
      for (const AttachedDevice& d : devices) n += host.pinsRunning(d.hostDeviceId) > 0;
      return n;
    };
    const int from = streaming();
    if (from == 0) return;
    hostLog("sleep: " + std::to_string(from) + " devices stream; their programs have " +
            std::to_string(stopMs / 1000) + "." + std::to_string(stopMs % 1000 / 100) +
            " s to stop them");
    const std::int64_t deadline = win32::deadlineAfterMs(stopMs);
    int left = from;
    while (left > 0 && win32::monotonicNow() < deadline) {
      win32::sleepUntil(std::min(deadline, win32::deadlineAfterMs(kProgramsStopLookMs)));
      left = streaming();
    }
    if (left == 0) hostLog("sleep: the programs stopped their streams");
    else
      for (const AttachedDevice& d : devices)
        if (host.pinsRunning(d.hostDeviceId) > 0)
          hostLog(nameOf(d) + " still streams; it is powered down under its programs");
  }

  // Runs `work` for each of `items` on a thread of its own (registered with the clock, as the
  // drivers' own threads are), side by side, and returns once each has ended.
  template <typename Item, typename Work>
  static void sideBySide(const std::vector<Item>& items, Work work) {
    std::vector<std::thread> threads;
    threads.reserve(items.size());
    for (const Item& item : items) threads.push_back(win32::startClockThread([&work, &item] { work(item); }));
    for (std::thread& t : threads) t.join();
  }

  static std::string statusText(NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
    return code;
  }

  // What became of a device powered down for the sleep, at resume.
  enum class Back { kGone, kPoweredUp, kRestarting };

  // One device powered down for the sleep, at resume.
  static Back bringBack(ks::DriverHost* host, const Down& d) {
    // One the bus dropped during the sleep has been pulled out (its programs have its end event);
    // one that came back as a new USB device arrives and starts of its own.
    if (!host || !host->devicePresent(d.id)) {
      hostLog(d.name + " left during the sleep; its programs were told it has gone");
      return Back::kGone;
    }
    // Its tuners would come back off, so graphs that still run (they ran on through the sleep, or
    // their programs stopped them only once it was down) would wait for ever for its stream. It is
    // pulled out at once, before any work on it, so that they get its end event now rather than
    // after a power-up that would only precede its restart; it then starts afresh (a real one once
    // its programs let it go).
    if (d.streaming && host->pinsRunning(d.id) > 0) {
      const NTSTATUS restarted = devices::restart(d.serial);
      if (!NT_SUCCESS(restarted)) {
        // Pulled out all the same, so that its programs hear of it.
        if (host->devicePresent(d.id)) devices::unplug(d.serial);
        hostLog(d.name + " streamed through the sleep and did not start again after it (" + statusText(restarted) +
                "); its programs were told it has gone. Unplug it and plug it in again.");
        return Back::kGone;
      }
      if (restarted == STATUS_PENDING) {
        hostLog(d.name + " streamed through the sleep: its programs were told it has gone, and it starts again "
                "once they let it go");
        return Back::kRestarting;
      }
      hostLog(d.name + " is started again after the sleep: its programs' streams ran on through it, and they "
              "were told it has gone");
      return Back::kPoweredUp;
    }
    const NTSTATUS status = host->resume(d.id);
    if (!NT_SUCCESS(status) || !host->devicePresent(d.id) || devices::givenUp(d.serial)) {
      hostLog(d.name + " did not come back from the sleep; its programs were told it has gone. Unplug it and "
              "plug it in again.");
      return Back::kGone;
    }
    hostLog(d.name + " powered up after the sleep");
    return Back::kPoweredUp;
  }

  // The devices down for the sleep: each present one through its driver, side by side, once their
  // programs have had their time to stop.
  void powerDown(ks::DriverHost* host) {
    std::vector<AttachedDevice> devices;
    for (const AttachedDevice& d : attachedDevices(false))
      if (host && d.present && d.hostDeviceId != 0) devices.push_back(d);
    if (host) awaitProgramsStop(*host, devices, programsStopMs);
    std::mutex downMu;
    int count = 0;
    sideBySide(devices, [&](const AttachedDevice& d) {
      const bool streaming = host->pinsRunning(d.hostDeviceId) > 0;
      const NTSTATUS status = host->suspend(d.hostDeviceId, PowerDeviceD3);
      if (!NT_SUCCESS(status)) {
        hostLog(nameOf(d) + " was not powered down for the sleep: its driver refused; it stays powered");
        return;
      }
      hostLog(nameOf(d) + " powered down for the sleep");
      std::lock_guard g(downMu);
      ++count;
      if (std::none_of(down.begin(), down.end(), [&](const Down& x) { return x.id == d.hostDeviceId; }))
        down.push_back(Down{d.hostDeviceId, d.serial, nameOf(d), streaming});
    });
    hostLog("sleep: " + std::to_string(count) + " devices powered down");
  }

  // The devices powered down brought back, side by side.
  void powerUp(ks::DriverHost* host) {
    std::atomic<int> up{0};
    std::atomic<int> restarting{0};
    sideBySide(std::exchange(down, {}), [&](const Down& d) {
      const Back result = bringBack(host, d);
      up += result == Back::kPoweredUp;
      restarting += result == Back::kRestarting;
    });
    hostLog("resume: " + std::to_string(up.load()) + " devices powered up" +
            (restarting > 0 ? ", " + std::to_string(restarting.load()) + " start again once their programs let them go"
                            : std::string()));
  }

  // On the watch's thread, in the order logind sent them. The lock for the next sleep is taken at
  // once at a resume, so that a sleep asked for while the devices come back waits for them.
  void notice(bool suspending) {
    {
      std::lock_guard g(mu);
      ++received;
    }
    changed.notify_all();
    wantAsleep = suspending;
    ++(suspending ? sleepsSince : wakesSince);
    if (!suspending && manager) manager->setDelayInhibitor(true);
    settle();
  }

  // On the watch's thread, at a notice and at a step's end: starts the step the last notice asks
  // for, if any; otherwise every notice so far is handled, and at a sleep the machine may go.
  void settle() {
    if (stepping) return;
    if (step.joinable()) step.join();
    // Only at a step's end can more than one notice be waiting: say what they came to.
    if (sleepsSince + wakesSince > 1) {
      const bool acted = wantAsleep != devicesDown;
      hostLog("sleep: " + std::to_string(sleepsSince) + " sleep and " + std::to_string(wakesSince) +
              " resume notices came while the devices were being powered " + (devicesDown ? "down" : "up") +
              "; only the last, a " + (wantAsleep ? "sleep" : "resume") + ", is acted on: " +
              (acted ? (wantAsleep ? "the devices are powered down once" : "the devices are powered up once")
                     : (wantAsleep ? "they stay down, no power-up between" : "they stay powered, no power-down between")));
    }
    sleepsSince = wakesSince = 0;
    if (wantAsleep != devicesDown) {
      stepping = true;
      const bool goingDown = wantAsleep;
      ks::DriverHost* host = devices::host();
      step = std::thread([this, host, goingDown] {
        if (goingDown) powerDown(host);
        else powerUp(host);
        QMetaObject::invokeMethod(
            context,
            [this, goingDown] {
              stepping = false;
              devicesDown = goingDown;
              settle();
            },
            Qt::QueuedConnection);
      });
      return;
    }
    // Every device is down: let the machine go.
    if (wantAsleep) {
      if (manager) manager->setDelayInhibitor(false);
      hostLog("sleep: the devices are down; the machine may sleep");
    }
    {
      std::lock_guard g(mu);
      handled = received;
    }
    changed.notify_all();
  }
};

SleepWatch::SleepWatch() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<SleepWatch> SleepWatch::start(const std::string& busAddress, const HostLimits& limits) {
  if (busAddress.empty() && !logind::systemBusReachable()) {
    hostLog(std::string("sleep: no system bus (") + logind::kSystemBusSocket +
            "); the devices are not powered down before the machine sleeps");
    return nullptr;
  }
  ensureCoreApplication();
  std::unique_ptr<SleepWatch> watch(new SleepWatch);
  Impl& impl = *watch->impl_;
  impl.address = busAddress;
  impl.programsStopMs = limits.programsStopMs;
  impl.connection = QStringLiteral("dtv-host-sleep-%1").arg(++g_connections);
  impl.thread = std::thread([&impl] { impl.run(); });
  std::unique_lock lock(impl.mu);
  impl.changed.wait(lock, [&] { return impl.started != 0; });
  if (impl.started < 0) {
    lock.unlock();
    impl.thread.join();
    hostLog("sleep: the " + (busAddress.empty() ? std::string("system") : busAddress) +
            " bus cannot be reached; the devices are not powered down before the machine sleeps");
    return nullptr;
  }
  return watch;
}

SleepWatch::~SleepWatch() {
  {
    std::lock_guard g(impl_->mu);
    if (impl_->loop) QMetaObject::invokeMethod(impl_->loop, "quit", Qt::QueuedConnection);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool SleepWatch::delayHeld() const {
  std::lock_guard g(impl_->mu);
  return impl_->manager && impl_->manager->delayHeld();
}

bool SleepWatch::awaitDelayHeld(int boundMs) const {
  return impl_->await(boundMs, [&] { return impl_->manager && impl_->manager->delayHeld(); });
}

int SleepWatch::noticesReceived() const {
  std::lock_guard g(impl_->mu);
  return impl_->received;
}

int SleepWatch::noticesHandled() const {
  std::lock_guard g(impl_->mu);
  return impl_->handled;
}

bool SleepWatch::awaitNoticesReceived(int count, int boundMs) const {
  return impl_->await(boundMs, [&] { return impl_->received >= count; });
}

bool SleepWatch::awaitNoticesHandled(int count, int boundMs) const {
  return impl_->await(boundMs, [&] { return impl_->handled >= count; });
}

}  // namespace devices
