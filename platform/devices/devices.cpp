// The attached devices of this process in the driver host. Lock: g_mu guards the one State; it is
// taken by start (run by the enumerator's first-query hook, under the hook's own lock), stop, plug
// and unplug. stop re-arms the hook only after letting g_mu go, so the two locks are never taken
// in the other order. A device's start (the driver's add-device, start and power-up) runs without
// g_mu, on the starter's threads or a run-time plug's caller; the device marks it under way
// (Device::starting) meanwhile, and its outcome is taken under g_mu when it ends.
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

#include "platform/devices/build_tree.h"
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

#ifndef DTV_INSTALLED_LIBRARY_FROM_VIEWER
#define DTV_INSTALLED_LIBRARY_FROM_VIEWER "../lib/solvane-dtv"
#endif
#ifndef DTV_INSTALLED_DATA_FROM_VIEWER
#define DTV_INSTALLED_DATA_FROM_VIEWER "../share/solvane-dtv"
#endif

namespace devices {

namespace {

namespace fs = std::filesystem;

std::string installedBroadcastFolder();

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

// The kinds of simulated analog capture card: one whose driver tunes the channels, and one whose
// tuner has only a PLL and is tuned exactly.
struct AnalogKind {
  const char* model;
  const char16_t* name;
  ULONG strategy;
};
constexpr AnalogKind kAnalogKinds[] = {
    {"analog", u"Sim Analog Card", KS_TUNER_STRATEGY_DRIVER_TUNES},
    {"analog:pll", u"Sim Analog PLL Card", KS_TUNER_STRATEGY_PLL},
};

const AnalogKind* analogKind(const std::string& model) {
  for (const AnalogKind& k : kAnalogKinds)
    if (model == k.model) return &k;
  return nullptr;
}

// The simulated USB infrared receiver: the receiver of a tuner's remote control, a USB device of
// its own that presents the platform's infrared-receiver interface (not a BDA driver's device).
constexpr char kIrReceiverModel[] = "irreceiver";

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
  // hold no listing again, even for a device on the bus whose record went when it left. A few
  // hundred at most are kept (devices of the user's own, not a program's).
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

// Frees the boards of devices the host has let go, and of starts that failed or never ran, so
// devices unplugged and plugged again for as long as the program runs cost nothing once their
// filters are closed.
void releaseGoneBoards(State& s) {
  std::erase_if(s.boards, [&](State::MadeBoard& m) {
    if (m.pending || (m.hostId != 0 && s.host->deviceHeld(m.hostId))) return false;
    m.board->detach();
    return true;
  });
}

State::MadeBoard* madeBoard(State& s, const sim::PluggedBoard* board) {
  for (State::MadeBoard& m : s.boards)
    if (m.board.get() == board) return &m;
  return nullptr;
}

// The real devices restarted whose old boards the host has let go arrive again.
void bringBackReleased(State& s) {
  releaseGoneBoards(s);
  std::vector<std::string> back;
  std::erase_if(s.returning, [&](const State::Returning& r) {
    const bool released =
        std::none_of(s.boards.begin(), s.boards.end(), [&](const State::MadeBoard& m) { return m.number == r.board; });
    if (released) back.push_back(r.serial);
    return released;
  });
  s.returningCount = s.returning.size();
  if (s.real)
    for (const std::string& serial : back) s.real->comeBack(serial);
}

// A board plugged again while an earlier start of its device ran, and unplugged or plugged anew
// before that start ended: its own start never runs, and it goes.
void dropWaitingStart(State& s, sim::PluggedBoard* board) {
  board->pullPlug();
  if (State::MadeBoard* m = madeBoard(s, board)) m->pending = false;
  releaseGoneBoards(s);
}

std::mutex g_mu;
std::unique_ptr<State> g_state;
std::vector<std::string> g_messages;
// A device's start has ended (or the host is going): under g_mu.
std::condition_variable g_startsChanged;
std::uint64_t g_generation = 0;
// This process runs the drivers (in-process, or as the per-user host): its messages go to the
// host's log as well.
bool g_hosting = false;

// The messages kept for messages(): a device that fails the same way again and again (one on a
// bad cable) adds nothing to them, and past this many the oldest go.
constexpr std::size_t kMessagesKept = 256;

// A device's words: its own key in the host's log (so that another device's, or a program's
// plugs', hold none of them back), and a program's plug's under that program's plugs. `heading`
// heads its line in the log: what the message is about. The copy on stderr (the host's own log
// file when a program started the host) is escaped and bounded as the log's lines are.
// Keeps `message` for messages() (under g_mu).
void keep(std::string message) {
  if (std::find(g_messages.begin(), g_messages.end(), message) != g_messages.end()) return;
  g_messages.push_back(std::move(message));
  if (g_messages.size() > kMessagesKept) g_messages.erase(g_messages.begin());
}

void say(std::string message, const std::string& key = "start-up host", const char* heading = "device start-up: ") {
  std::fprintf(stderr, "solvane-dtv: %s\n", loggedText(message).c_str());
  if (g_hosting) hostLogLimited(key, heading + message);
  keep(std::move(message));
}

// A shared host this program took for gone because it stopped answering, said once a host process
// (the program's next listings reach that same host again while it keeps its socket): on stderr at
// once, and kept for messages(). A call finds it on any thread, g_mu held or not, so the words wait
// here until messages() takes them in.
std::mutex g_silentMu;
std::set<pid_t> g_silentHosts;
std::vector<std::string> g_silentWords;

void hostSilent(pid_t host, const std::string& words) {
  std::lock_guard g(g_silentMu);
  if (!g_silentHosts.insert(host).second) return;
  std::fprintf(stderr, "solvane-dtv: %s\n", loggedText(words).c_str());
  g_silentWords.push_back(words);
}

// Words of a device: keyed in the host's log by the device, or by the program whose plug added it.
void sayOf(const Device& d, std::string message, const char* heading = "device start-up: ") {
  say(std::move(message), d.addedBy.empty() ? "start-up " + d.serial : "plugs " + d.addedBy, heading);
}

// Takes back the messages that begin with `start`: what they said no longer holds.
void unsay(const std::string& start) {
  std::erase_if(g_messages, [&](const std::string& m) { return m.starts_with(start); });
}

// The devices lock as a thread of the starter's takes it: the one holding it may be waiting for
// the platform's clock (a virtual clock in tests moves only while every thread it knows waits on
// it), so the wait for the lock is made in short clock sleeps.
void relock(std::unique_lock<std::mutex>& lock) {
  while (!lock.try_lock()) win32::sleepUntil(win32::deadlineAfterMs(1));
}
std::unique_lock<std::mutex> lockFromStarter() {
  std::unique_lock<std::mutex> lock(g_mu, std::defer_lock);
  relock(lock);
  return lock;
}

// Waits on the clock (the devices lock let go meanwhile) until `ready` holds or `deadline` passes.
bool waitLocked(std::unique_lock<std::mutex>& lock, std::int64_t deadline, const std::function<bool()>& ready) {
  return win32::currentClock().waitUntil(lock, g_startsChanged, deadline, ready);
}

std::string hex4(std::uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

std::string statusText(NTSTATUS status) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(status));
  return b;
}

std::string readFile(const fs::path& path, bool* found) {
  std::ifstream in(path, std::ios::binary);
  *found = static_cast<bool>(in);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

std::string boardName(const Device& d) { return d.boardName.empty() ? d.model : d.boardName; }

std::string describe(const Device& d) {
  return boardName(d) + " serial " + d.serial + " (USB " + hex4(d.vendorId) + ":" + hex4(d.productId) + ")";
}

// Each folder's manifests in name order; a deliverable is <name>.so beside <name>.manifest.
void listDrivers(State& s, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      say("the drivers folder " + folder + " does not exist; build the drivers (cmake --build) or install them, "
          "or correct the folder in " + s.settingsSource + ".");
      continue;
    }
    std::vector<fs::path> manifests;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == ".manifest") manifests.push_back(e.path());
    std::sort(manifests.begin(), manifests.end());
    for (const fs::path& m : manifests) {
      bool found = false;
      const std::string text = readFile(m, &found);
      std::string error;
      auto manifest = ks::parseManifest(text, &error);
      if (!manifest) {
        say("the driver manifest " + m.string() + " cannot be read (" + error + "); install the driver again.");
        continue;
      }
      fs::path module = m;
      module.replace_extension(".so");
      if (!fs::exists(module, ec)) {
        say("the driver manifest " + m.string() + " has no module " + module.filename().string() +
            " beside it; install the driver again.");
        continue;
      }
      const std::string name = manifest->driverName.empty() ? m.stem().string() : manifest->driverName;
      for (const auto& id : manifest->devices)
        for (const auto& earlier : s.drivers)
          for (const auto& other : earlier->manifest.devices)
            if (other.vendorId == id.vendorId && other.productId == id.productId)
              say("the drivers " + earlier->name + " and " + name + " both name USB " + hex4(id.vendorId) + ":" +
                  hex4(id.productId) + "; " + earlier->name + " serves those devices. Remove the driver that "
                  "does not belong to them from the drivers folder.");
      auto d = std::make_unique<InstalledDriver>();
      d->name = name;
      d->module = module.string();
      d->manifest = std::move(*manifest);
      s.drivers.push_back(std::move(d));
    }
  }
}

InstalledDriver* driverFor(State& s, std::uint16_t vid, std::uint16_t pid) {
  for (auto& d : s.drivers)
    for (const auto& m : d->manifest.devices)
      if (m.vendorId == vid && m.productId == pid) return d.get();
  return nullptr;
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Finds the driver of the device's ids and loads it when it is the first of its devices.
NTSTATUS loadDriverFor(State& s, Device& d) {
  d.driver = driverFor(s, d.vendorId, d.productId);
  if (!d.driver) {
    sayOf(d, "no installed driver serves " + describe(d) + "; build and install its driver into the drivers folder, "
        "or remove the device from " + s.settingsSource + ".");
    return STATUS_NO_SUCH_DEVICE;
  }
  if (d.driver->failed) return STATUS_NO_SUCH_DEVICE;
  if (!d.driver->loaded) {
    const NTSTATUS status = s.host->loadDriver(d.driver->module, d.driver->manifest);
    if (!NT_SUCCESS(status)) {
      d.driver->failed = true;
      sayOf(d, "the driver " + d.driver->name + " (" + d.driver->module + ") failed to load, status " + statusText(status) +
          "; its devices are left out. Install the driver again.");
      return status;
    }
    d.driver->loaded = true;
  }
  return STATUS_SUCCESS;
}

// A device's board is plugged off the devices lock: queued for the starter (`inlineLock` null), or
// run on the calling thread, whose lock it lets go meanwhile (a plug at run time, whose caller
// waits for its status).
NTSTATUS plugBoard(State& s, Device& d, std::unique_ptr<sim::PluggedBoard> board,
                   std::unique_lock<std::mutex>* inlineLock);

// Makes the device's board, loads its driver when it is the first of its devices, and plugs it.
NTSTATUS attach(State& s, Device& d, const std::vector<EepromPatch>& eeprom, std::unique_lock<std::mutex>* inlineLock) {
  const std::optional<sim::BoardModel> model = sim::findBoardModel(d.model);
  if (!model) return STATUS_NO_SUCH_DEVICE;
  d.vendorId = model->vendorId;
  d.productId = model->productId;
  if (const NTSTATUS status = loadDriverFor(s, d); !NT_SUCCESS(status)) return status;
  auto board = model->make();
  if (sim::BridgeModel* bridge = board->bridge()) {
    const std::size_t size = bridge->eeprom(0).size();
    auto write = [&](std::uint32_t address, std::uint8_t value) {
      if (address < size) bridge->setEeprom(0, address, value);
    };
    for (const sim::EepromByte& b : model->eeprom) write(b.address, b.value);
    for (const EepromPatch& p : eeprom) {
      if (p.address >= size || p.bytes.size() > size - p.address)
        sayOf(d, "the EEPROM bytes for " + describe(d) + " end past its " + std::to_string(size) +
            "-byte EEPROM; the bytes that fit are written. Correct the eeprom= field in " + s.settingsSource + ".");
      for (std::size_t i = 0; i < p.bytes.size(); ++i) write(p.address + static_cast<std::uint32_t>(i), p.bytes[i]);
    }
  }
  return plugBoard(s, d, std::move(board), inlineLock);
}

std::string logName(const Device& d) { return "device " + d.serial + " (" + boardName(d) + ")"; }

NTSTATUS unplugLocked(State& s, Device& d);

// A device the settings do not name is listed while it is plugged or starting: once it has gone it
// is forgotten (a plug brings it back as a fresh device, under the same paths when nothing took
// them meanwhile). `d` is no longer valid when it was forgotten.
void forgetIfGone(State& s, Device& d) {
  if (d.named || d.present || d.starting || d.next) return;
  s.devices.remove_if([&](const Device& x) { return &x == &d; });
}

// The present device plugged as board `number`; null when that board has gone meanwhile (its
// start failed, or it was pulled out).
Device* presentDeviceOf(State& s, std::uint64_t number) {
  auto made = std::find_if(s.boards.begin(), s.boards.end(), [&](const State::MadeBoard& m) { return m.number == number; });
  if (made == s.boards.end()) return nullptr;
  sim::PluggedBoard* board = made->board.get();
  auto d = std::find_if(s.devices.begin(), s.devices.end(),
                        [&](const Device& x) { return x.present && x.board == board; });
  return d == s.devices.end() ? nullptr : &*d;
}

// The driver has given up the device plugged as board `number` (it stopped answering, or its stream
// failed for good): it goes as if pulled out, so its graphs end and it is listed no more. Nothing
// when that board has gone meanwhile (its start failed).
void givenUp(State& s, std::uint64_t number, const std::string& what) {
  Device* d = presentDeviceOf(s, number);
  if (!d) return;
  // Its failed tunes were to be tried again: no longer (only a tune's words follow its name so).
  unsay(describe(*d) + ": ");
  // The driver's note says whether its words end with what to do; said once.
  const bool advised = d->board->device().lastFaultAdvises();
  sayOf(*d, describe(*d) + " stopped working and was given up by its driver " + d->driver->name + ": " + what +
          (advised ? "." : ". Unplug it and plug it in again."),
        "device stopped: ");
  hostLog(logName(*d) + " removed: given up by its driver");
  if (d->quiet) d->quiet->store(true);
  unplugLocked(s, *d);
  // A real device given up is still on the bus under its name: it is forgotten when it leaves.
  if (!d->onBus) forgetIfGone(s, *d);
}

// A tune of the device plugged as board `number` failed for the device's faults, in the driver's
// words (the tuner, how long the tune took, the step that went wrong and what to do): the programs
// hear of it, as of a device's failed start.
void tuneFailed(State& s, std::uint64_t number, const std::string& what) {
  if (Device* d = presentDeviceOf(s, number)) sayOf(*d, describe(*d) + ": " + what + ".", "device tune: ");
}

// A tune of that device told as failed has gone through since: its words, which begin with
// `wordsBegin`, are taken back.
void tuneWentThrough(State& s, std::uint64_t number, const std::string& wordsBegin) {
  Device* d = presentDeviceOf(s, number);
  if (!d) return;
  unsay(describe(*d) + ": " + wordsBegin);
  hostLog(logName(*d) + ": " + wordsBegin + "... went through; its failure no longer holds");
}

void beginStart(State& s, Device& d, sim::PluggedBoard* board);

// The end of a device's start, under the lock: present, or left out with a message, or (unplugged
// while it started) removed again.
void finishStart(State& s, Device& d, sim::PluggedBoard* raw, NTSTATUS status, ULONG id) {
  if (State::MadeBoard* m = madeBoard(s, raw)) {
    m->pending = false;
    m->hostId = id;
  }
  const bool abandoned = d.abandoned;
  d.starting = nullptr;
  d.abandoned = false;
  // Its start has ended, up or not: that it is still starting no longer holds.
  if (std::exchange(d.saidStillStarting, false)) unsay(describe(d) + " is still starting after ");
  if (abandoned) {
    // Its log line was written when it was pulled out (pullOut).
    if (NT_SUCCESS(status)) s.host->unplug(id);
  } else if (NT_SUCCESS(status)) {
    d.board = raw;
    d.hostId = id;
    d.present = true;
    constexpr std::size_t kUpBeforeKept = 512;
    if ((d.named || d.onBus) && s.upBefore.size() < kUpBeforeKept) s.upBefore.insert(d.serial);
    hostLog(logName(d) + " present");
    // Up now: the message of an earlier start of it that failed no longer holds.
    unsay("the driver " + d.driver->name + " failed to start " + describe(d) + ",");
  } else if (!s.stopping && raw->device().left()) {
    // Pulled out while it started, and its driver heard of it before the host did: told as when the
    // host hears first (pullOut), in the log, here with the step the driver was at.
    const std::string fault = raw->device().lastFault();
    hostLog(logName(d) + " unplugged while it started" + (fault.empty() ? std::string() : ": " + fault));
  } else if (!s.stopping) {
    // The driver's word on what went wrong names the step, and says what to do when it knows; advice
    // is added where its words have none.
    const std::string fault = raw->device().lastFault();
    const bool advised = !fault.empty() && raw->device().lastFaultAdvises();
    sayOf(d, "the driver " + d.driver->name + " failed to start " + describe(d) + ", status " + statusText(status) +
        (fault.empty() ? std::string() : ": " + fault) + (advised ? "" : "; unplug the device and plug it in again") +
        ", or remove it from " + s.settingsSource + ". The driver's trace (DTV_TRACE) says more.");
  }
  g_startsChanged.notify_all();
  if (d.next && !s.stopping) beginStart(s, d, std::exchange(d.next, nullptr));
  releaseGoneBoards(s);
  forgetIfGone(s, d);
}

// Runs the device's start (add-device, start, capabilities, power-up) without the lock, which is
// held on entry and on return.
NTSTATUS runStart(State& s, Device& d, std::unique_lock<std::mutex>& lock) {
  sim::PluggedBoard* raw = d.starting;
  NTSTATUS status = STATUS_DEVICE_REMOVED;
  ULONG id = 0;
  if (!d.abandoned && !s.stopping) {
    ++s.startsRunning;
    ks::DriverHost* host = s.host.get();
    const std::u16string instance = wide(d.instance);
    lock.unlock();
    status = host->plug(raw->device(), &id, instance);
    relock(lock);
    --s.startsRunning;
  }
  finishStart(s, d, raw, status, id);
  return status;
}

// Marks `board`'s start as the device's, under way from now.
void markStarting(State& s, Device& d, sim::PluggedBoard* board) {
  d.starting = board;
  d.startNumber = ++s.startsBegun;
  d.startBegan = win32::monotonicNow();
  d.abandoned = false;
  d.saidStillStarting = false;
  d.holdsListings = !std::exchange(d.programPlug, false) && !s.upBefore.count(d.serial);
}

// Queues the start of `board` as the device's.
void beginStart(State& s, Device& d, sim::PluggedBoard* board) {
  markStarting(s, d, board);
  State* st = &s;
  Device* dev = &d;
  s.starter.post([st, dev] {
    std::unique_lock<std::mutex> lock = lockFromStarter();
    runStart(*st, *dev, lock);
  });
}

NTSTATUS plugBoard(State& s, Device& d, std::unique_ptr<sim::PluggedBoard> board,
                   std::unique_lock<std::mutex>* inlineLock) {
  sim::PluggedBoard* raw = board.get();
  // The devices of a running program keep no command logs: they run for hours.
  if (sim::BridgeModel* bridge = raw->bridge()) bridge->setLogging(false);
  const std::uint64_t number = ++s.boardsMade;
  s.boards.push_back({std::move(board), number});
  s.boards.back().driver = d.driver;
  s.boards.back().plugged = !d.named && !d.onBus;
  s.boards.back().addedBy = d.addedBy;
  // What goes wrong with the device while it runs (a stream that stalls or fails, a command pipe
  // that does) goes to the host's log with the device's name, a few lines per fault at most.
  const std::string name = logName(d);
  d.quiet = std::make_shared<std::atomic<bool>>(false);
  raw->device().setFaultListener([serial = d.serial, name, quiet = d.quiet](const std::string& what) {
    if (!quiet->load()) hostLogLimited("fault " + serial, name + ": " + what);
  });
  // A device its driver gives up is removed by a thread of the host's, one that never waits behind
  // the devices' starts: the listener runs on the driver's thread, which the removal waits for.
  State* st = &s;
  raw->device().setGivenUpListener([st, number, name, quiet = d.quiet](const std::string& what) {
    hostLog(name + " given up by its driver: " + what);
    // The reads its removal ends are no news.
    quiet->store(true);
    st->remover.post([st, number, what] {
      std::unique_lock<std::mutex> lock = lockFromStarter();
      if (!st->stopping) givenUp(*st, number, what);
    });
  });
  // A tune that fails for the device's faults is told to the programs too, by the same thread.
  raw->device().setTuneFailedListener([st, number, quiet = d.quiet](const std::string& what) {
    if (quiet->load()) return;
    st->remover.post([st, number, what] {
      std::unique_lock<std::mutex> lock = lockFromStarter();
      if (!st->stopping) tuneFailed(*st, number, what);
    });
  });
  raw->device().setTuneWentThroughListener([st, number, quiet = d.quiet](const std::string& wordsBegin) {
    if (quiet->load()) return;
    st->remover.post([st, number, wordsBegin] {
      std::unique_lock<std::mutex> lock = lockFromStarter();
      if (!st->stopping) tuneWentThrough(*st, number, wordsBegin);
    });
  });
  if (d.starting) {
    // Its earlier start, abandoned, still ends: this one follows it.
    if (d.next) dropWaitingStart(s, std::exchange(d.next, nullptr));
    d.next = raw;
    return STATUS_PENDING;
  }
  if (!inlineLock) {
    beginStart(s, d, raw);
    return STATUS_PENDING;
  }
  markStarting(s, d, raw);
  return runStart(s, d, *inlineLock);
}

// The next free default serial of a model: its default, then <default>-2, -3, ...
std::string nextSerial(const State& s, const sim::BoardModel& model, const std::set<std::string>& reserved) {
  auto used = [&](const std::string& serial) {
    if (reserved.count(serial)) return true;
    for (const Device& d : s.devices)
      if (d.model == model.name && d.serial == serial) return true;
    return false;
  };
  if (!used(model.defaultSerial)) return model.defaultSerial;
  for (int n = 2;; ++n) {
    const std::string serial = model.defaultSerial + "-" + std::to_string(n);
    if (!used(serial)) return serial;
  }
}

// The instance part of device paths as the host writes them (in lower case).
std::u16string pathFormOf(const std::string& instance) {
  std::u16string out = ks::pathInstance(wide(instance));
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// The instance of the paths of a device with these USB ids for `serial`: the serial itself, unless
// a device listed with the same ids has paths of that form already; then the serial (cut to leave
// room in the 64 characters a path keeps) with -2, -3, ... after it.
std::string uniqueInstance(const State& s, std::uint16_t vid, std::uint16_t pid, const std::string& serial) {
  auto taken = [&](const std::string& instance) {
    const std::u16string form = pathFormOf(instance);
    return std::any_of(s.devices.begin(), s.devices.end(), [&](const Device& d) {
      return d.vendorId == vid && d.productId == pid && !d.instance.empty() && pathFormOf(d.instance) == form;
    });
  };
  if (!taken(serial)) return serial;
  constexpr std::size_t kPathKeeps = 64;
  for (int n = 2;; ++n) {
    const std::string suffix = "-" + std::to_string(n);
    const std::string instance = serial.substr(0, kPathKeeps - suffix.size()) + suffix;
    if (!taken(instance)) return instance;
  }
}

void stopAtExit() { stop(); }

Device* findDevice(State& s, const std::string& serial);

// Unplugs a present device, or one still starting: that start is abandoned (its board's plug
// pulled, so the driver's start ends soon, and its outcome let go). The log names the device at
// once: a listing no longer waits for an abandoned start, and the host may end before the start
// does, so a line written at its end could come after the listing or never.
NTSTATUS pullOut(State& s, Device& d) {
  if (d.next) dropWaitingStart(s, std::exchange(d.next, nullptr));
  if (d.starting && !d.abandoned) {
    d.abandoned = true;
    if (!s.stopping) hostLog(logName(d) + " unplugged while it started");
    d.starting->pullPlug();
    g_startsChanged.notify_all();
    return STATUS_SUCCESS;
  }
  if (!d.present) return STATUS_NO_SUCH_DEVICE;
  return unplugLocked(s, d);
}

// Real USB devices: those the settings choose (every one a driver serves unless they say which;
// with DTV_DEVICES or DTV_USB=none, only those they name) come and go through libusb, each a device
// whose serial is its serial number or its port. With none chosen libusb is not opened at all.
void startRealDevices(State& s, const DeviceSettings& settings, bool fromEnvironment) {
  const char* usb = std::getenv(kUsbVariable);
  const bool noneUnlessNamed = fromEnvironment || (usb && std::string_view(usb) == "none");
  RealDevices::Choice choice;
  choice.all = settings.realChoice == RealDevicesChoice::kAll ||
               (settings.realChoice == RealDevicesChoice::kUnsaid && !noneUnlessNamed);
  if (settings.realChoice == RealDevicesChoice::kNamed) choice.named = settings.realDevices;
  State* st = &s;
  RealDevices::Hooks hooks;
  hooks.served = [st](std::uint16_t vid, std::uint16_t pid) { return driverFor(*st, vid, pid) != nullptr; };
  hooks.arrived = [st](std::unique_ptr<sim::PluggedBoard> board, const usb::LibusbDeviceInfo& info,
                       const std::string& serial) -> std::string {
    releaseGoneBoards(*st);
    // Each device that arrives is a device of its own: one whose serial another device on the bus
    // has already (two devices with one serial number) is listed as <serial>-2, -3, ... A device
    // on the bus has no record until it arrives, and none once it has left.
    std::string key = serial;
    for (int n = 2;; ++n) {
      const Device* d = findDevice(*st, key);
      if (!d || !(d->onBus || d->present || (d->starting && !d->abandoned) || d->next)) break;
      key = serial + "-" + std::to_string(n);
    }
    Device* d = findDevice(*st, key);
    if (!d) {
      Device fresh;
      fresh.model = "usb";
      fresh.serial = key;
      fresh.onBus = true;
      fresh.vendorId = info.vendorId;
      fresh.productId = info.productId;
      fresh.instance = uniqueInstance(*st, info.vendorId, info.productId, key);
      st->devices.push_back(std::move(fresh));
      d = &st->devices.back();
    }
    d->onBus = true;
    d->vendorId = info.vendorId;
    d->productId = info.productId;
    if (!NT_SUCCESS(loadDriverFor(*st, *d))) {
      d->onBus = false;
      forgetIfGone(*st, *d);
      return {};
    }
    // Its board as its driver names it, for the host's log and messages.
    for (const auto& m : d->driver->manifest.devices)
      if (m.vendorId == info.vendorId && m.productId == info.productId) d->boardName = std::string(m.name.begin(), m.name.end());
    plugBoard(*st, *d, std::move(board), nullptr);
    return key;
  };
  hooks.left = [st](const std::string& key) {
    if (Device* d = findDevice(*st, key)) {
      d->onBus = false;
      // A device still starting is named by pullOut.
      if (!d->starting || d->abandoned) hostLog(logName(*d) + " unplugged");
      pullOut(*st, *d);
      forgetIfGone(*st, *d);
    }
  };
  hooks.locked = [st](const std::function<void()>& f) {
    std::lock_guard lock(g_mu);
    if (g_state.get() == st) f();
  };
  hooks.say = [](std::string message) { say(std::move(message)); };
  s.real = RealDevices::start(std::move(choice), std::move(hooks));
}

// The settings of this moment: DTV_DEVICES, else the settings file, else one device of each model.
DeviceSettings readSettings(State& s, bool* fromDefaults) {
  std::vector<std::string> modelNames;
  for (const sim::BoardModel& m : sim::boardModels()) modelNames.push_back(m.name);
  for (const AnalogKind& k : kAnalogKinds) modelNames.push_back(k.model);
  // A receiver only when the settings name one.
  std::vector<std::string> named = modelNames;
  named.push_back(kIrReceiverModel);
  DeviceSettings settings;
  *fromDefaults = false;
  if (const char* env = std::getenv(kDevicesVariable)) {
    s.settingsSource = kDevicesVariable;
    settings = parseDeviceSettings(env, kDevicesVariable, named, true);
  } else {
    s.settingsSource = settingsFilePath();
    bool found = false;
    const std::string text = readFile(s.settingsSource, &found);
    if (found) {
      settings = parseDeviceSettings(text, s.settingsSource, named);
    } else {
      *fromDefaults = true;
      for (const std::string& m : modelNames) settings.devices.push_back({0, m, {}, {}});
    }
  }
  if (*fromDefaults)
    s.settingsSource = "the devices attached by default (write " + settingsFilePath() + " to list the ones you want)";
  return settings;
}

// The analog cards of the settings (each program publishes its own: they are not USB devices).
std::vector<simanalog::CardSettings> analogCardsOf(State& s, const DeviceSettings& settings, bool report) {
  std::vector<simanalog::CardSettings> cards;
  for (const DeviceLine& line : settings.devices) {
    const AnalogKind* kind = analogKind(line.model);
    if (!kind) continue;
    simanalog::CardSettings card;
    card.name = kind->name;
    if (!line.serial.empty()) card.name += u" " + wide(line.serial);
    card.strategy = kind->strategy;
    if (std::find(s.analogCards.begin(), s.analogCards.end(), card.name) != s.analogCards.end()) {
      if (report)
        say("the analog card " + line.model + (line.serial.empty() ? "" : " serial " + line.serial) +
            " is listed twice in " + s.settingsSource + "; the second is left out. Give each card its own serial=.");
      continue;
    }
    s.analogCards.push_back(card.name);
    cards.push_back(std::move(card));
  }
  return cards;
}

// A simulated infrared receiver under its serial (the instance part of its device path); without
// one, IR, IR-2, ... past those the settings name.
void attachReceiver(State& s, const DeviceLine& line, const std::set<std::string>& explicitSerials) {
  auto taken = [&](const std::string& serial) {
    return std::any_of(s.receivers.begin(), s.receivers.end(), [&](const Receiver& r) { return r.serial == serial; });
  };
  std::string serial = line.serial;
  if (serial.empty()) {
    auto free = [&](const std::string& c) {
      return !taken(c) && !explicitSerials.count(std::string(kIrReceiverModel) + "\n" + c);
    };
    serial = "IR";
    for (int n = 2; !free(serial); ++n) serial = "IR-" + std::to_string(n);
  }
  if (taken(serial)) {
    say("the infrared receiver serial " + serial + " is listed twice in " + s.settingsSource +
        "; the second is left out. Give each receiver its own serial=.");
    return;
  }
  s.receivers.push_back({serial, std::make_shared<sim::IrReceiverModel>(sim::kIrReceiverHardwareId, wide(serial))});
}

// The devices of this process's own driver host, from the settings (the one place devices are
// attached; a second backend attaches its devices beside the simulated ones here).
void attachSettingsDevices(State& s, const DeviceSettings& settings) {
  std::set<std::string> explicitSerials;
  for (const DeviceLine& line : settings.devices)
    if (!line.serial.empty()) explicitSerials.insert(line.model + "\n" + line.serial);
  for (const DeviceLine& line : settings.devices) {
    if (analogKind(line.model)) continue;
    if (line.model == kIrReceiverModel) {
      attachReceiver(s, line, explicitSerials);
      continue;
    }
    const std::optional<sim::BoardModel> model = sim::findBoardModel(line.model);
    if (!model) continue;  // the parser has said so
    Device d;
    d.model = line.model;
    d.named = true;
    if (line.serial.empty()) {
      std::set<std::string> reserved;
      for (const std::string& k : explicitSerials)
        if (k.compare(0, line.model.size() + 1, line.model + "\n") == 0) reserved.insert(k.substr(line.model.size() + 1));
      d.serial = nextSerial(s, *model, reserved);
    } else {
      d.serial = line.serial;
    }
    d.vendorId = model->vendorId;
    d.productId = model->productId;
    d.instance = uniqueInstance(s, d.vendorId, d.productId, d.serial);
    s.devices.push_back(std::move(d));
    attach(s, s.devices.back(), line.eeprom, nullptr);
  }
}

// The per-user host's filters as this program's devices. A host that has gone is replaced on the
// next listing by a new one (started when none runs); proxies made on the old one stay gone. While
// the program still holds filters of the host that has gone, that host answers for it (every
// listing empty, as after an unplug): a new host would list the same devices under the same
// paths at once, and a program that looks whether its device is still there would find it and go
// on with a graph whose filters are dead. Once it has let them go, the devices come back.
class SharedHostProvider final : public dshow::DeviceProvider {
 public:
  explicit SharedHostProvider(std::shared_ptr<HostClient> client) : client_(std::move(client)) {}

  std::shared_ptr<HostClient> client() {
    std::lock_guard g(mu_);
    if (!client_->alive() && !client_->filtersOpen()) {
      std::string error;
      if (auto fresh = HostClient::connect(&error, &hostSilent)) client_ = std::move(fresh);
      else std::fprintf(stderr, "solvane-dtv: %s.\n", error.c_str());
    }
    return client_;
  }
  std::vector<dshow::PublishedDevice> listDevices(REFGUID category) override {
    std::vector<dshow::PublishedDevice> out;
    for (const ks::FilterInfo& f : client()->filters(win32::deviceListingsWaitForStarts()))
      if (f.category == category) out.push_back({f.category, f.friendlyName, f.devicePath, ks::CLSID_Proxy, f.filterId});
    return out;
  }
  HRESULT createFilter(const dshow::PublishedDevice& device, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::shared_ptr<HostClient> c = client();
    for (const ks::FilterInfo& f : c->filters(win32::deviceListingsWaitForStarts()))
      if (f.filterId == device.key && f.category == device.category) return ksproxy::createProxyFilter(c, f, riid, ppv);
    return VFW_E_NOT_FOUND;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<HostClient> client_;
};

// How long a listing waits for a device still starting, in milliseconds (a test may set its own).
std::int64_t startWaitMs() {
  const char* testBound = std::getenv(kStartWaitVariable);
  return testBound && *testBound ? std::strtoll(testBound, nullptr, 10) : kDeviceStartWaitMs;
}

bool startInProgress(const Device& d) { return d.starting && !d.abandoned; }
// A start under way that listings wait for (within their bound).
bool startHoldsListings(const Device& d) { return startInProgress(d) && d.holdsListings; }

// The devices a listing would wait for now: starting, and not yet past the bound of the wait.
int devicesStartingLocked() {
  if (!g_state) return 0;
  const std::int64_t bound = startWaitMs() * win32::kTicksPerMs;
  const std::int64_t now = win32::monotonicNow();
  return static_cast<int>(std::count_if(g_state->devices.begin(), g_state->devices.end(), [&](const Device& d) {
    return startHoldsListings(d) && now - d.startBegan < bound;
  }));
}

// A device-list query waits for the starts under way when it was asked that hold listings (a first
// start of a device the settings name or the bus brought: startHoldsListings), each up to
// kDeviceStartWaitMs after it began, so that a program's first listing shows the devices present at
// start once they are up; one still starting past that is left out of the listing, with a message.
// A start begun later is not waited for (its device is listed once it is up, and attachedDevices
// says it is starting meanwhile); nor is a start of a device a program plugged, or of one that has
// been up before: a device that keeps dropping off the bus and coming back, or a program that plugs
// and unplugs in a loop, holds no one's listing.
void awaitStartsLocked(std::unique_lock<std::mutex>& lock) {
  if (!g_state) return;
  const std::uint64_t generation = g_state->generation;
  const std::int64_t waitMs = startWaitMs();
  const std::int64_t bound = waitMs * win32::kTicksPerMs;
  std::vector<std::uint64_t> awaited;
  std::int64_t deadline = 0;
  for (const Device& d : g_state->devices)
    if (startHoldsListings(d)) {
      awaited.push_back(d.startNumber);
      deadline = std::max(deadline, d.startBegan + bound);
    }
  if (awaited.empty()) return;
  auto awaitedInProgress = [&](const Device& d) {
    return startInProgress(d) && std::find(awaited.begin(), awaited.end(), d.startNumber) != awaited.end();
  };
  waitLocked(lock, deadline, [&] {
    return !g_state || g_state->generation != generation ||
           std::none_of(g_state->devices.begin(), g_state->devices.end(), awaitedInProgress);
  });
  if (!g_state || g_state->generation != generation) return;
  const std::int64_t now = win32::monotonicNow();
  for (Device& d : g_state->devices) {
    if (!startInProgress(d) || d.saidStillStarting || now - d.startBegan < bound) continue;
    d.saidStillStarting = true;
    const std::string fault = d.starting->device().lastFault();
    sayOf(d, describe(d) + " is still starting after " + std::to_string(waitMs / 1000) + " s: its driver " +
        d.driver->name + " has not finished its start (add-device, start, power-up)" +
        (fault.empty() ? std::string() : "; it last noted: " + fault) +
        ". It is left out of the device list until it is up; if it does not come up, unplug it and plug it in "
        "again, or remove it from " + g_state->settingsSource + ".");
  }
}

// The filters in the order of their devices (the settings' order, then as they were plugged), as
// the devices' starts end in any order.
void orderLocked(std::vector<ks::FilterInfo>& filters) {
  if (!g_state) return;
  std::map<std::u16string, std::size_t> rank;
  for (const Device& d : g_state->devices) rank.emplace(pathFormOf(d.instance), rank.size());
  auto rankOf = [&](const ks::FilterInfo& f) {
    // \\?\usb#vid_xxxx&pid_yyyy#<instance>#{category}\{reference}
    const std::size_t first = f.devicePath.find(u'#');
    const std::size_t second = first == std::u16string::npos ? first : f.devicePath.find(u'#', first + 1);
    const std::size_t third = second == std::u16string::npos ? second : f.devicePath.find(u'#', second + 1);
    if (third == std::u16string::npos) return rank.size();
    auto it = rank.find(f.devicePath.substr(second + 1, third - second - 1));
    return it == rank.end() ? rank.size() : it->second;
  };
  std::stable_sort(filters.begin(), filters.end(),
                   [&](const ks::FilterInfo& a, const ks::FilterInfo& b) { return rankOf(a) < rankOf(b); });
}

// This process's own host's filters as its devices; a listing waits for the devices still starting.
class InProcessProvider final : public dshow::DeviceProvider {
 public:
  InProcessProvider(ks::DriverHost& host, std::uint64_t generation)
      : transport_(ksproxy::inProcessTransport(host)), generation_(generation) {}

  std::vector<dshow::PublishedDevice> listDevices(REFGUID category) override {
    std::unique_lock<std::mutex> lock(g_mu);
    if (win32::deviceListingsWaitForStarts()) awaitStartsLocked(lock);
    std::vector<dshow::PublishedDevice> out;
    for (const ks::FilterInfo& f : filtersLocked())
      if (f.category == category) out.push_back({f.category, f.friendlyName, f.devicePath, ks::CLSID_Proxy, f.filterId});
    return out;
  }
  HRESULT createFilter(const dshow::PublishedDevice& device, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::vector<ks::FilterInfo> filters;
    {
      std::lock_guard lock(g_mu);
      filters = filtersLocked();
    }
    for (const ks::FilterInfo& f : filters)
      if (f.filterId == device.key && f.category == device.category)
        return ksproxy::createProxyFilter(transport_, f, riid, ppv);
    return VFW_E_NOT_FOUND;
  }

 private:
  // Nothing once the host it was made for has gone.
  std::vector<ks::FilterInfo> filtersLocked() const {
    if (!g_state || g_state->generation != generation_ || !g_state->host) return {};
    std::vector<ks::FilterInfo> filters = g_state->host->filters();
    orderLocked(filters);
    return filters;
  }

  std::shared_ptr<ksproxy::KsTransport> transport_;
  const std::uint64_t generation_;
};

void startLocked() {
  if (g_state) return;
  g_messages.clear();
  {
    std::lock_guard g(g_silentMu);
    g_silentHosts.clear();
    g_silentWords.clear();
  }
  auto s = std::make_unique<State>();
  s->generation = ++g_generation;
  bool fromDefaults = false;
  DeviceSettings settings = readSettings(*s, &fromDefaults);
  const bool shared = !hostlink::inProcess();
  g_hosting = !shared;
  std::vector<simanalog::CardSettings> cards;
  if (shared) {
    // The host reads the same settings and says what is wrong with them.
    cards = analogCardsOf(*s, settings, false);
    std::string error;
    s->client = HostClient::connect(&error, &hostSilent);
    if (!s->client) {
      say(error + ".");
    } else {
      for (std::string& m : s->client->messages()) say(std::move(m));
      s->provider = std::make_shared<SharedHostProvider>(s->client);
      s->cookie = dshow::registerDeviceProvider(s->provider);
      // The host's infrared receivers, reached through it as the tuners are.
      s->forwardedInterfaces = publishHostInterfaces(s->client, sim::kIrReceiverClass);
    }
  } else {
    for (std::string& e : settings.errors) say(std::move(e));
    std::vector<std::string> folders = defaultDriverFolders();
    for (std::string& f : settings.driverFolders) folders.push_back(std::move(f));
    listDrivers(*s, folders);
    s->host = std::make_unique<ks::DriverHost>();
    // A device let go may be a real one restarted, waiting for its old board to go before it comes
    // back; the callback may run under the devices lock, so the rest is a job of the remover's.
    s->host->setDeviceReleased([st = s.get()](ULONG) {
      if (st->returningCount.load() == 0) return;
      st->remover.post([st] {
        std::unique_lock<std::mutex> lock = lockFromStarter();
        if (!st->stopping) bringBackReleased(*st);
      });
    });
    cards = analogCardsOf(*s, settings, true);
    // The simulated tuners stream the broadcast this program finds (the per-user host: the one the
    // program that started it found).
    sim::broadcast::setInstalledBroadcastFolder(installedBroadcastFolder());
    const std::string broadcast = broadcastFolder();
    attachSettingsDevices(*s, settings);
    const bool simulatedTuners = std::any_of(s->devices.begin(), s->devices.end(),
                                             [](const Device& d) { return sim::findBoardModel(d.model).has_value(); });
    if (simulatedTuners)
      if (std::string missing = missingBroadcastMessage(broadcast); !missing.empty()) say(std::move(missing));
    // Real devices are attached where the boards are: in the shared host they are shared as well.
    startRealDevices(*s, settings, std::getenv(kDevicesVariable) != nullptr);
    s->cookie = dshow::registerDeviceProvider(std::make_shared<InProcessProvider>(*s->host, s->generation));
  }
  if (!cards.empty()) s->analog = std::make_unique<simanalog::AnalogDevices>(std::move(cards));
  g_state = std::move(s);
  static const bool exitHook = (std::atexit(stopAtExit), true);
  (void)exitHook;
}

// The per-user host's client of this program (null in-process or when it could not be reached).
std::shared_ptr<HostClient> sharedClient() {
  if (!g_state || !g_state->provider) return nullptr;
  return g_state->provider->client();
}

// Whether the programs' plugs may take one more of `driver`'s devices, and `program`'s one more: the
// devices the settings name (present or not) and those on the bus keep their slots, one more is
// kept for a device that arrives, and the boards plugged at run time that the driver still holds
// (starting, present, or unplugged with a filter still open) take the rest; of those one program
// takes at most its share, half of them (rounded up), so that another's plug of the model finds
// room. `*share` says that share when it is the program's own that is spent.
bool programsMayPlug(State& s, const InstalledDriver& driver, const std::string& program, int* share) {
  *share = 0;
  const int most = driver.manifest.maxDevices;
  if (most <= 0) return true;
  constexpr int kKeptForArrivals = 1;
  int kept = kKeptForArrivals;
  for (const Device& d : s.devices)
    if ((d.named || d.onBus) && driverFor(s, d.vendorId, d.productId) == &driver) ++kept;
  int plugged = 0, ofProgram = 0;
  for (const State::MadeBoard& m : s.boards)
    if (m.plugged && m.driver == &driver && (m.pending || (m.hostId != 0 && s.host->deviceHeld(m.hostId)))) {
      ++plugged;
      ofProgram += m.addedBy == program;
    }
  const int forPrograms = most - kept;
  if (ofProgram >= (forPrograms + 1) / 2) {
    *share = (forPrograms + 1) / 2;
    return false;
  }
  return plugged + kept < most;
}

Device* findDevice(State& s, const std::string& serial) {
  for (Device& d : s.devices)
    if (d.serial == serial) return &d;
  return nullptr;
}

NTSTATUS unplugLocked(State& s, Device& d) {
  // The hardware goes first, then the bus tells the host.
  d.board->pullPlug();
  const NTSTATUS status = s.host->unplug(d.hostId);
  d.present = false;
  d.board = nullptr;
  releaseGoneBoards(s);
  return status;
}

// The devices start on the first enumeration of the process (armed when the program loads).
const bool g_hookArmed = (dshow::setFirstEnumerationHook(&start), true);

// CM_WaitNoPendingInstallEvents in a program: whether the devices (the shared host's, or this
// process's own) are still starting; a time-out other than 0 waits as a listing does.
DWORD pendingStartsWait(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(g_mu);
  if (std::shared_ptr<HostClient> client = sharedClient()) {
    lock.unlock();
    if (timeoutMs != 0) client->filters(true);
    else if (client->devicesStarting() > 0) return WAIT_TIMEOUT;
    return WAIT_OBJECT_0;
  }
  if (timeoutMs != 0) awaitStartsLocked(lock);
  return devicesStartingLocked() > 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}
const bool g_pendingStartsArmed = (win32::setPendingStartsWait(&pendingStartsWait), true);

}  // namespace

std::string settingsFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (config && *config) {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home ? home : "") + "/.config";
  }
  return folder + "/solvane-dtv/devices.conf";
}

fs::path installedLibraryFolder(const fs::path& viewerFolder) {
  return (viewerFolder / DTV_INSTALLED_LIBRARY_FROM_VIEWER).lexically_normal();
}

std::vector<std::string> defaultDriverFolders() {
  if (const char* env = std::getenv(kDriversVariable); env && *env) return {env};
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = installedLibraryFolder(exe.parent_path()) / "drivers";
    if (fs::is_directory(installed, ec)) return {installed.string()};
  }
  return {buildTree().drivers};
}

fs::path installedDataFolder(const fs::path& viewerFolder) {
  return (viewerFolder / DTV_INSTALLED_DATA_FROM_VIEWER).lexically_normal();
}

namespace {

// The broadcast of the install the program is in; empty in the build tree.
std::string installedBroadcastFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path installed = installedDataFolder(exe.parent_path()) / "broadcast";
  if (fs::is_directory(installed, ec)) return installed.string();
  // An installed program whose broadcast has gone: its install's is named (and found missing),
  // never the build tree's of the machine it was built on.
  if (buildTree().folder.empty() && fs::is_directory(installedLibraryFolder(exe.parent_path()), ec))
    return installed.string();
  return {};
}

}  // namespace

std::string broadcastFolder() {
  if (const char* env = std::getenv(kBroadcastVariable); env && *env) return env;
  if (std::string installed = installedBroadcastFolder(); !installed.empty()) return installed;
  return sim::broadcast::defaultBroadcastFolder();
}

std::string missingBroadcastMessage(const std::string& folder) {
  std::error_code ec;
  const fs::path catalogue = fs::path(folder) / sim::broadcast::kCatalogueFileName;
  if (fs::is_regular_file(catalogue, ec)) return {};
  return "the simulated broadcast the simulated tuners stream is missing: " + catalogue.string() +
         " is not there, so they receive no channels and a channel scan finds none. Install the package again "
         "(it puts the broadcast in share/solvane-dtv/broadcast under its prefix), or set " +
         kBroadcastVariable + " to a folder that holds " + std::string(sim::broadcast::kCatalogueFileName) +
         " and its channel files.";
}

void start() {
  std::lock_guard lock(g_mu);
  startLocked();
}

void stop() {
  // One stop at a time: the starter is closed without the lock.
  static std::mutex stopping;
  std::lock_guard one(stopping);
  // Hot-plug ends first, without the lock: its thread takes it.
  RealDevices* real = nullptr;
  Starter* starter = nullptr;
  Starter* remover = nullptr;
  {
    std::unique_lock<std::mutex> lock(g_mu);
    if (!g_state) return;
    State& s = *g_state;
    real = s.real.get();
    starter = &s.starter;
    remover = &s.remover;
    // The starts under way end soon once their devices' plugs are pulled; those not begun are
    // dropped.
    s.stopping = true;
    for (Device& d : s.devices) {
      // What the drivers note of the reads the host's own end ends is not a fault of the devices.
      if (d.quiet) d.quiet->store(true);
      if (d.next) std::exchange(d.next, nullptr)->pullPlug();
      if (d.starting && !d.abandoned) {
        d.abandoned = true;
        d.starting->pullPlug();
      }
    }
    g_startsChanged.notify_all();
  }
  if (real) real->stopWatching();
  {
    std::unique_lock<std::mutex> lock(g_mu);
    waitLocked(lock, win32::kNoDeadline, [] { return g_state->startsRunning == 0; });
  }
  starter->close();
  remover->close();
  {
    std::lock_guard lock(g_mu);
    State& s = *g_state;
    if (s.cookie) dshow::unregisterDeviceProvider(s.cookie);
    for (std::uint64_t id : s.forwardedInterfaces) win32::removeDeviceInterface(id);
    s.receivers.clear();
    s.analog.reset();
    s.provider.reset();
    s.client.reset();  // the host closes what this program left open
    s.host.reset();    // removes every device and unloads every driver
    for (auto& b : s.boards) b.board->detach();
    s.boards.clear();
    g_state.reset();
    g_startsChanged.notify_all();
  }
  dshow::setFirstEnumerationHook(&start);
}

bool running() {
  std::lock_guard lock(g_mu);
  return g_state != nullptr;
}

void awaitStarts() {
  std::unique_lock<std::mutex> lock(g_mu);
  awaitStartsLocked(lock);
}

int devicesStarting() {
  std::lock_guard lock(g_mu);
  return devicesStartingLocked();
}

void orderByDevices(std::vector<ks::FilterInfo>& filters) {
  std::lock_guard lock(g_mu);
  orderLocked(filters);
}

void keepMessage(const std::string& words) {
  std::lock_guard g(g_silentMu);
  std::fprintf(stderr, "solvane-dtv: %s\n", loggedText(words).c_str());
  g_silentWords.push_back(words);
}

std::vector<std::string> messages() {
  std::shared_ptr<HostClient> client;
  std::vector<std::string> out;
  {
    std::lock_guard lock(g_mu);
    out = g_messages;
    client = sharedClient();
  }
  // The shared host's messages since this program's start (those of its start are here already).
  if (client) {
    std::vector<std::string> host = client->messages();
    for (std::string& m : host)
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(std::move(m));
  }
  // A host that stopped answering (perhaps to that very question): kept from now on.
  std::vector<std::string> silent;
  {
    std::lock_guard g(g_silentMu);
    silent = std::exchange(g_silentWords, {});
  }
  if (!silent.empty()) {
    std::lock_guard lock(g_mu);
    for (const std::string& m : silent) {
      keep(m);
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
  }
  return out;
}

std::vector<AttachedDevice> attachedDevices(bool waitForStarts) {
  std::unique_lock<std::mutex> lock(g_mu);
  std::vector<AttachedDevice> out;
  if (!g_state) return out;
  if (auto client = sharedClient()) {
    // The host waits for its devices' starts; this program's other calls go on meanwhile.
    lock.unlock();
    for (const ks::wire::DeviceRecord& d : client->devices(waitForStarts))
      out.push_back({d.model, d.serial, d.vendorId, d.productId, d.driver, d.hostDeviceId, d.present, d.starting,
                     d.firmwareDownloads});
    return out;
  }
  if (waitForStarts) awaitStartsLocked(lock);
  if (!g_state || !g_state->host) return out;
  for (const Device& d : g_state->devices) {
    const bool present = d.present && g_state->host->devicePresent(d.hostId);
    const std::uint32_t downloads = d.present && d.board ? static_cast<std::uint32_t>(d.board->firmwareDownloads()) : 0;
    out.push_back({d.model, d.serial, d.vendorId, d.productId, d.driver ? d.driver->name : "",
                   d.present ? d.hostId : 0, present, startInProgress(d), downloads});
  }
  return out;
}

std::vector<std::u16string> analogCards() {
  std::lock_guard lock(g_mu);
  return g_state ? g_state->analogCards : std::vector<std::u16string>{};
}

NTSTATUS unplug(const std::string& serial) {
  std::shared_ptr<HostClient> client;
  {
    std::lock_guard lock(g_mu);
    if (!g_state) return STATUS_NO_SUCH_DEVICE;
    client = sharedClient();
    if (!client) {
      if (!g_state->host) return STATUS_NO_SUCH_DEVICE;
      Device* d = findDevice(*g_state, serial);
      if (!d) return STATUS_NO_SUCH_DEVICE;
      const NTSTATUS status = pullOut(*g_state, *d);
      forgetIfGone(*g_state, *d);
      return status;
    }
  }
  return client->unplug(serial);
}

NTSTATUS restart(const std::string& serial) {
  std::string model;
  {
    std::lock_guard lock(g_mu);
    if (!g_state || !g_state->host || sharedClient()) return STATUS_NO_SUCH_DEVICE;
    State& s = *g_state;
    Device* d = findDevice(s, serial);
    if (!d || !d->present) return STATUS_NO_SUCH_DEVICE;
    if (d->onBus) {
      // A real device cannot be opened again while the host holds it for its programs: it is
      // pulled out now, and arrives again once they have let it go.
      const State::MadeBoard* m = madeBoard(s, d->board);
      if (!s.real || !m || !s.real->holdForReturn(serial)) return STATUS_NOT_SUPPORTED;
      s.returning.push_back({m->number, serial});
      s.returningCount = s.returning.size();
      d->onBus = false;
      hostLog(logName(*d) + " pulled out to start again once its programs let it go");
      const NTSTATUS status = pullOut(s, *d);
      forgetIfGone(s, *d);
      bringBackReleased(s);
      return NT_SUCCESS(status) ? STATUS_PENDING : status;
    }
    model = d->model;
    const NTSTATUS status = pullOut(s, *d);
    forgetIfGone(s, *d);
    if (!NT_SUCCESS(status)) return status;
  }
  return plug(model, serial);
}

bool givenUp(const std::string& serial) {
  std::lock_guard lock(g_mu);
  if (!g_state || sharedClient()) return false;
  const Device* d = findDevice(*g_state, serial);
  return d && d->present && d->board && d->board->device().givenUp();
}

NTSTATUS plug(const std::string& model, const std::string& serial) { return plug(model, serial, nullptr); }

NTSTATUS plug(const std::string& model, const std::string& serial, const PlugBounds* bounds, bool* limitReached,
              std::string* why) {
  if (limitReached) *limitReached = false;
  std::unique_lock<std::mutex> lock(g_mu);
  startLocked();
  if (auto client = sharedClient()) {
    lock.unlock();
    return client->plug(model, serial);
  }
  State& s = *g_state;
  if (!s.host) return STATUS_NO_SUCH_DEVICE;
  const std::optional<sim::BoardModel> m = sim::findBoardModel(model);
  if (!m) return STATUS_NO_SUCH_DEVICE;
  Device* d = serial.empty() ? nullptr : findDevice(s, serial);
  if (d && d->model != model) return STATUS_OBJECT_NAME_COLLISION;
  if (d && d->starting) {
    // A start still under way: one not abandoned is this device coming up; an abandoned one ends
    // first, so that the plugs and unplugs of the device keep their order. The device may be
    // forgotten meanwhile (it had gone): it is looked for again.
    if (!d->abandoned) return STATUS_OBJECT_NAME_COLLISION;
    const std::uint64_t generation = s.generation;
    waitLocked(lock, win32::kNoDeadline, [&] {
      if (!g_state || g_state->generation != generation || g_state->stopping) return true;
      const Device* x = findDevice(*g_state, serial);
      return !x || !x->starting;
    });
    if (!g_state || g_state->generation != generation || g_state->stopping) return STATUS_NO_SUCH_DEVICE;
    d = findDevice(s, serial);
    if (d && d->model != model) return STATUS_OBJECT_NAME_COLLISION;
    if (d && d->starting) return STATUS_OBJECT_NAME_COLLISION;
  }
  if (d && d->present) return STATUS_OBJECT_NAME_COLLISION;
  releaseGoneBoards(s);
  if (bounds && !(d && (d->named || d->onBus))) {
    int share = 0;
    if (const InstalledDriver* driver = driverFor(s, m->vendorId, m->productId);
        driver && !programsMayPlug(s, *driver, bounds->program, &share)) {
      if (limitReached) *limitReached = true;
      if (why && share > 0)
        *why = "the program holds " + std::to_string(share) + " devices of its driver " + driver->name +
               " already, its share of those programs may plug; the others are another program's to plug";
      else if (why)
        *why = "its driver " + driver->name + " runs " + std::to_string(driver->manifest.maxDevices) +
               " devices at most, and the rest are kept for the devices the settings name or the bus brings";
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  if (!d) {
    // A device more: within the program's bound and the host's, checked and taken in one hold of
    // the lock, so that plugs at once cannot pass them together.
    std::shared_ptr<void> taken;
    if (bounds) {
      if (s.devices.size() < static_cast<std::size_t>(bounds->devicesListed) && bounds->takePlug)
        taken = bounds->takePlug();
      if (!taken) {
        if (limitReached) *limitReached = true;
        return STATUS_INSUFFICIENT_RESOURCES;
      }
    }
    Device fresh;
    fresh.plugTaken = std::move(taken);
    fresh.model = model;
    fresh.serial = serial.empty() ? nextSerial(s, *m, {}) : serial;
    fresh.vendorId = m->vendorId;
    fresh.productId = m->productId;
    fresh.instance = uniqueInstance(s, fresh.vendorId, fresh.productId, fresh.serial);
    if (bounds) fresh.addedBy = bounds->program;
    s.devices.push_back(std::move(fresh));
    d = &s.devices.back();
  }
  const std::string key = d->serial;
  // A program's plug holds no other program's listing (the program waits for it itself).
  d->programPlug = bounds != nullptr;
  const NTSTATUS status = attach(s, *d, {}, &lock);
  // A device that did not come up is listed only when the settings name it.
  if (Device* left = findDevice(s, key)) forgetIfGone(s, *left);
  return status;
}

NTSTATUS sendInfrared(const std::string& serial, const std::vector<std::int32_t>& durations) {
  std::shared_ptr<sim::IrReceiverModel> receiver;
  {
    std::lock_guard lock(g_mu);
    startLocked();
    if (auto client = sharedClient()) return client->sendInfrared(serial, durations);
    for (const Receiver& r : g_state->receivers)
      if (r.serial == serial) receiver = r.model;
  }
  if (!receiver) return STATUS_NO_SUCH_DEVICE;
  // The frame goes to the handles with a receive pending: it waits for a program's receiver.
  constexpr auto kWait = std::chrono::seconds(10);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (receiver->openHandles() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::size_t handles = receiver->openHandles();
  if (handles == 0 || !receiver->waitForReceivers(handles, std::chrono::duration_cast<std::chrono::milliseconds>(kWait)))
    return STATUS_IO_TIMEOUT;
  receiver->send(durations);
  return receiver->waitUntilTaken(std::chrono::duration_cast<std::chrono::milliseconds>(kWait)) ? STATUS_SUCCESS
                                                                                              : STATUS_IO_TIMEOUT;
}

sim::PluggedBoard* boardOf(const std::string& serial) {
  std::lock_guard lock(g_mu);
  if (!g_state || !g_state->host) return nullptr;
  Device* d = findDevice(*g_state, serial);
  return d && d->present ? d->board : nullptr;
}

ks::DriverHost* host() {
  std::lock_guard lock(g_mu);
  return g_state ? g_state->host.get() : nullptr;
}

}  // namespace devices
