// The attached devices of this process, as the parts of the devices layer share them: the one State
// and its devices, and what each part offers the others (devices.cpp: the State, its lock, the
// host's start and end and the listings; devices_plugs.cpp: starts and plugs; devices_returns.cpp:
// devices that go and come back; devices_messages.cpp: messages; devices_install.cpp: the install's
// folders and drivers).
#pragma once

#include "platform/devices/devices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/devices/host_client.h"
#include "platform/devices/host_log.h"
#include "platform/devices/host_socket.h"
#include "platform/devices/real_devices.h"
#include "platform/devices/settings.h"
#include "platform/dshow/device_provider.h"
#include "platform/ks/device_provider.h"
#include "platform/ksproxy/ksproxy.h"
#include "platform/win32/cfgmgr.h"
#include "platform/win32/clock.h"
#include "platform/win32/device_interface.h"
#include "sim/boards/board_models.h"
#include "sim/analog/devices.h"
#include "sim/bridge/bridge_model.h"
#include "sim/broadcast/catalogue.h"
#include "sim/irreceiver/ir_receiver_model.h"

namespace devices::detail {

namespace fs = std::filesystem;

struct InstalledDriver {
  std::string name;
  std::string module;
  ks::DriverManifest manifest;
  bool loaded = false;
  bool failed = false;  // refused to load: its devices are left out
};

struct Device {
  std::string model;
  std::string serial;
  // The instance part of its device paths: its serial, with a suffix where another device's would
  // give the same paths (serials that differ only in letter case, in characters a path replaces or
  // past the 64 a path keeps). Kept for as long as it is listed, so it comes back under its paths.
  std::string instance;
  // The board's name in the host's log and messages: the model, or for a real device the name its
  // driver gives it.
  std::string boardName;
  // Named by the settings: listed for the host's life, present or not. Any other device (plugged at
  // run time, or a real device that arrived) is listed while it is plugged or starting.
  bool named = false;
  // The program whose plug added it ("" for the settings' and real devices), and the plug it took
  // of that program's: held for as long as it is listed, whatever the program's connections do.
  std::string addedBy;
  std::shared_ptr<void> plugTaken;
  // A real device on the bus: its name stays its own until it leaves, even once given up.
  bool onBus = false;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  InstalledDriver* driver = nullptr;
  sim::PluggedBoard* board = nullptr;  // null while unplugged
  ULONG hostId = 0;
  bool present = false;
  // Its start, queued or running off the devices lock: the board it plugs (null when none), which
  // start of the host's it is (a listing waits only for the starts under way when it was asked),
  // when it began (clock ticks), whether it was unplugged meanwhile (its result is then let go) and
  // whether a listing has said it is still starting.
  sim::PluggedBoard* starting = nullptr;
  std::uint64_t startNumber = 0;
  std::int64_t startBegan = 0;
  bool abandoned = false;
  bool saidStillStarting = false;
  // Whether listings wait for its start: only a first start of a device the settings name or the bus
  // brought (or one this process plugs for itself) does; a start of a device a program of the shared
  // host plugged, or of one that has been up before and comes back, holds no one's listing.
  bool holdsListings = false;
  // Its next start is a program's plug (set by the plug, cleared as the start is marked).
  bool programPlug = false;
  // A board that arrived again while an abandoned start still ran: started once that one has ended,
  // so that the plugs and unplugs of one device keep their order.
  sim::PluggedBoard* next = nullptr;
  // Set once the host lets the plugged board go on its own (given up, or the host ending): what its
  // driver notes of the reads then ending is not logged as faults of the device.
  std::shared_ptr<std::atomic<bool>> quiet;
};

// Threads that run jobs off the devices lock (one starter for the devices' starts, another for
// removing the devices their drivers give up, so that a removal never waits behind starts): a few
// at most, each ending once no job is left, all joined by close(). A device whose start hangs
// holds one of them (the others start the other devices), never the devices lock.
class Starter {
 public:
  static constexpr std::size_t kThreads = 4;
  ~Starter() { close(); }
  // False once closed: the job is dropped.
  bool post(std::function<void()> job) {
    std::lock_guard g(mu_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
    reapLocked();
    if (busy_ < kThreads) {
      try {
        threads_.push_back(win32::startClockThread([this] { run(); }));
        ++busy_;
      } catch (const std::system_error& e) {
        // The job waits for the next thread that a later job starts.
        hostLogLimited("threads", std::string("no thread for a device's start or removal: ") + e.what());
      }
    }
    return true;
  }
  // Drops the jobs not begun and waits for those running. The wait is the clock's: a job may be
  // waiting for the clock (a virtual clock moves only while every thread it knows waits on it).
  void close() {
    std::list<std::thread> threads;
    {
      std::unique_lock g(mu_);
      closed_ = true;
      jobs_.clear();
      win32::currentClock().waitUntil(g, ended_, win32::kNoDeadline, [&] { return busy_ == 0; });
      threads = std::move(threads_);
      threads_.clear();
      finished_.clear();
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard g(mu_);
        if (closed_ || jobs_.empty()) {
          --busy_;
          finished_.push_back(std::this_thread::get_id());
          ended_.notify_all();
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  // Joins the threads that have ended (they hold no lock on their way out).
  void reapLocked() {
    for (const std::thread::id& id : finished_)
      for (auto it = threads_.begin(); it != threads_.end(); ++it)
        if (it->get_id() == id) {
          it->join();
          threads_.erase(it);
          break;
        }
    finished_.clear();
  }

  std::mutex mu_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::size_t busy_ = 0;
  bool closed_ = false;
};

struct Receiver {
  std::string serial;
  std::shared_ptr<sim::IrReceiverModel> model;
};

class SharedHostProvider;

struct State {
  // Real USB devices (libusb); goes last, after the host and every board it made.
  std::unique_ptr<RealDevices> real;
  std::string settingsSource;
  // The analog cards attached, published while the host runs.
  std::vector<std::u16string> analogCards;
  std::unique_ptr<simanalog::AnalogDevices> analog;
  std::vector<std::unique_ptr<InstalledDriver>> drivers;
  std::unique_ptr<ks::DriverHost> host;  // in-process; else the per-user host's client
  std::shared_ptr<HostClient> client;
  std::shared_ptr<SharedHostProvider> provider;
  std::uint32_t cookie = 0;
  // Which start of the devices this is (a provider of an earlier one lists nothing).
  std::uint64_t generation = 0;
  // A list: a device stays where it is while its start runs off the lock, and one that has gone
  // is taken out without moving the others.
  std::list<Device> devices;
  // Starts running off the lock (stop waits for them), the starts begun so far (each start's
  // number), and whether the host is going.
  int startsRunning = 0;
  std::uint64_t startsBegun = 0;
  bool stopping = false;
  // The devices the settings name or the bus brought that have been up (by serial): their starts
  // hold no listing again, even for a device on the bus whose record went when it left. The host's
  // devicesRemembered at most are kept (devices of the user's own, not a program's).
  std::set<std::string> upBefore;
  // The infrared receivers: in-process (and in the shared host) the models; in a program of the
  // shared host, the host's receivers published here (their registrations).
  std::vector<Receiver> receivers;
  std::vector<std::uint64_t> forwardedInterfaces;
  // Every board made that the host may still reach: one whose start is queued, running or waiting
  // behind an earlier start of its device, and one the host holds (an unplugged device is held
  // until its last filter closes). A board lives until neither is so (or the host goes): a plug
  // whose start failed, or that was pulled out while it started, costs nothing afterwards.
  struct MadeBoard {
    std::unique_ptr<sim::PluggedBoard> board;
    // Names the board to a job that may outlive it (the removal its driver's give-up queues).
    std::uint64_t number = 0;
    bool pending = true;  // its start is still to end
    ULONG hostId = 0;     // 0: not in the host (its start failed, or never ran)
    // The driver it was made for, and whether it is a device neither the settings name nor the bus
    // brought (a plug at run time): such boards take a driver's slots only where those leave room.
    const InstalledDriver* driver = nullptr;
    bool plugged = false;
    std::string addedBy;  // the program whose plug made it ("" for none)
  };
  std::vector<MadeBoard> boards;
  std::uint64_t boardsMade = 0;
  // Real devices pulled out to start again (restart): each comes back as the bus brought it once
  // the host has let its old board (by number), and with it the USB handle, go. The count is what
  // the host's release callback reads: it may not take the devices lock.
  struct Returning {
    std::uint64_t board = 0;
    std::string serial;
  };
  std::vector<Returning> returning;
  std::atomic<std::size_t> returningCount{0};
  // Go first: their jobs reach the rest. Removals have threads of their own.
  Starter starter;
  Starter remover;
};

// Said in devices_install.cpp: the install's folders, the drivers in them.
std::string installedBroadcastFolder();
std::string readFile(const fs::path& path, bool* found);
void listDrivers(State& s, const std::vector<std::string>& folders);
InstalledDriver* driverFor(State& s, std::uint16_t vid, std::uint16_t pid);
NTSTATUS loadDriverFor(State& s, Device& d);

// Said in devices_messages.cpp: what the devices say, kept for messages().
extern std::vector<std::string> g_messages;
extern bool g_hosting;
void keep(std::string message);
void say(std::string message, const std::string& key = "start-up host", const char* heading = "device start-up: ");
extern std::mutex g_silentMu;
extern std::set<pid_t> g_silentHosts;
extern std::vector<std::string> g_silentWords;
void hostSilent(pid_t host, const std::string& words);
void sayOf(const Device& d, std::string message, const char* heading = "device start-up: ");
void unsay(const std::string& start);

// Said in devices_plugs.cpp: the devices' starts and the plugs that begin them.
// A device's board is plugged off the devices lock: queued for the starter (`inlineLock` null), or
// run on the calling thread, whose lock it lets go meanwhile (a plug at run time, whose caller
// waits for its status).
NTSTATUS plugBoard(State& s, Device& d, std::unique_ptr<sim::PluggedBoard> board,
                   std::unique_lock<std::mutex>* inlineLock);
NTSTATUS attach(State& s, Device& d, const std::vector<EepromPatch>& eeprom, std::unique_lock<std::mutex>* inlineLock);
void finishStart(State& s, Device& d, sim::PluggedBoard* raw, NTSTATUS status, ULONG id);
NTSTATUS runStart(State& s, Device& d, std::unique_lock<std::mutex>& lock);
void markStarting(State& s, Device& d, sim::PluggedBoard* board);
void beginStart(State& s, Device& d, sim::PluggedBoard* board);
std::string nextSerial(const State& s, const sim::BoardModel& model, const std::set<std::string>& reserved);
std::u16string pathFormOf(const std::string& instance);
std::string uniqueInstance(const State& s, std::uint16_t vid, std::uint16_t pid, const std::string& serial);
bool programsMayPlug(State& s, const InstalledDriver& driver, const std::string& program, int keptForArrivals, int* share);

// Said in devices_returns.cpp: devices that go (pulled out, given up, left the bus) and come back.
void releaseGoneBoards(State& s);
State::MadeBoard* madeBoard(State& s, const sim::PluggedBoard* board);
void bringBackReleased(State& s);
void dropWaitingStart(State& s, sim::PluggedBoard* board);
void forgetIfGone(State& s, Device& d);
Device* presentDeviceOf(State& s, std::uint64_t number);
void givenUp(State& s, std::uint64_t number, const std::string& what);
void tuneFailed(State& s, std::uint64_t number, const std::string& what);
void tuneWentThrough(State& s, std::uint64_t number, const std::string& wordsBegin);
NTSTATUS pullOut(State& s, Device& d);
NTSTATUS unplugLocked(State& s, Device& d);
void startRealDevices(State& s, const DeviceSettings& settings, bool fromEnvironment);

// Said in devices.cpp: the one State, its lock, and the host's start and end.
extern std::mutex g_mu;
extern std::unique_ptr<State> g_state;
extern std::condition_variable g_startsChanged;
extern std::uint64_t g_generation;
// The bounds of the host started last (under g_mu).
extern HostLimits g_limits;
void relock(std::unique_lock<std::mutex>& lock);
std::unique_lock<std::mutex> lockFromStarter();
bool waitLocked(std::unique_lock<std::mutex>& lock, std::int64_t deadline, const std::function<bool()>& ready);
std::string hex4(std::uint16_t v);
std::string statusText(NTSTATUS status);
std::string boardName(const Device& d);
std::string describe(const Device& d);
std::u16string wide(const std::string& s);
std::string logName(const Device& d);
void stopAtExit();
Device* findDevice(State& s, const std::string& serial);
// Starts the host with `limits` (kept in g_limits) unless it runs already.
void startLocked(const HostLimits& limits = HostLimits{});
std::shared_ptr<HostClient> sharedClient();

}  // namespace devices::detail
