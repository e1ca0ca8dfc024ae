// The devices' starts, off the devices lock, and the plugs that begin them: the settings' and the
// bus's devices, and a program's plug within its share of a driver's devices.
#include "platform/devices/devices_internal.h"

namespace devices {

namespace detail {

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
    if ((d.named || d.onBus) && s.upBefore.size() < g_limits.devicesRemembered) s.upBefore.insert(d.serial);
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

// Whether the programs' plugs may take one more of `driver`'s devices, and `program`'s one more: the
// devices the settings name (present or not) and those on the bus keep their slots, `keptForArrivals`
// more are kept for devices that arrive, and the boards plugged at run time that the driver still holds
// (starting, present, or unplugged with a filter still open) take the rest; of those one program
// takes at most its share, half of them (rounded up), so that another's plug of the model finds
// room. `*share` says that share when it is the program's own that is spent.
bool programsMayPlug(State& s, const InstalledDriver& driver, const std::string& program, int keptForArrivals, int* share) {
  *share = 0;
  const int most = driver.manifest.maxDevices;
  if (most <= 0) return true;
  int kept = keptForArrivals;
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

}  // namespace detail

using namespace detail;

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
        driver && !programsMayPlug(s, *driver, bounds->program, bounds->keptForArrivals, &share)) {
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

}  // namespace devices
