// Devices that go and come back: pulled out, given up by their drivers, gone from the bus and
// arrived again, restarted; the boards the host has let go, freed.
#include "platform/devices/devices_internal.h"

namespace devices {

namespace detail {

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

NTSTATUS unplugLocked(State& s, Device& d) {
  // The hardware goes first, then the bus tells the host.
  d.board->pullPlug();
  const NTSTATUS status = s.host->unplug(d.hostId);
  d.present = false;
  d.board = nullptr;
  releaseGoneBoards(s);
  return status;
}

}  // namespace detail

using namespace detail;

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

}  // namespace devices
