// The attached devices of this process in the driver host. Lock: g_mu guards the one State; it is
// taken by start (run by the enumerator's first-query hook, under the hook's own lock), stop, plug
// and unplug. stop re-arms the hook only after letting g_mu go, so the two locks are never taken
// in the other order.
#include "platform/devices/devices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/devices/host_client.h"
#include "platform/devices/host_log.h"
#include "platform/devices/host_socket.h"
#include "platform/devices/real_devices.h"
#include "platform/devices/settings.h"
#include "platform/dshow/device_provider.h"
#include "platform/ksproxy/ksproxy.h"
#include "platform/win32/device_interface.h"
#include "sim/boards/board_models.h"
#include "sim/analog/devices.h"
#include "sim/bridge/bridge_model.h"
#include "sim/irreceiver/ir_receiver_model.h"

#ifndef DTV_DRIVERS_DIR_DEFAULT
#define DTV_DRIVERS_DIR_DEFAULT ""
#endif

namespace devices {

namespace {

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
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  InstalledDriver* driver = nullptr;
  sim::PluggedBoard* board = nullptr;  // null while unplugged
  ULONG hostId = 0;
  bool present = false;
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
  std::vector<Device> devices;
  // The infrared receivers: in-process (and in the shared host) the models; in a program of the
  // shared host, the host's receivers published here (their registrations).
  std::vector<Receiver> receivers;
  std::vector<std::uint64_t> forwardedInterfaces;
  // Every board made that the host may still reach: an unplugged device is held until its last
  // filter closes, so its board lives until the host lets the device go (or the host goes).
  struct MadeBoard {
    std::unique_ptr<sim::PluggedBoard> board;
    ULONG hostId = 0;  // 0: never plugged
  };
  std::vector<MadeBoard> boards;
};

// Frees the boards of devices the host has let go, so devices unplugged and plugged again for as
// long as the program runs cost nothing once their filters are closed.
void releaseGoneBoards(State& s) {
  std::erase_if(s.boards, [&](State::MadeBoard& m) {
    if (m.hostId == 0 || s.host->deviceHeld(m.hostId)) return false;
    m.board->detach();
    return true;
  });
}

std::mutex g_mu;
std::unique_ptr<State> g_state;
std::vector<std::string> g_messages;

void say(std::string message) {
  std::fprintf(stderr, "solvane-dtv: %s\n", message.c_str());
  g_messages.push_back(std::move(message));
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

std::string describe(const Device& d) {
  return d.model + " serial " + d.serial + " (USB " + hex4(d.vendorId) + ":" + hex4(d.productId) + ")";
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
    say("no installed driver serves " + describe(d) + "; build and install its driver into the drivers folder, "
        "or remove the device from " + s.settingsSource + ".");
    return STATUS_NO_SUCH_DEVICE;
  }
  if (d.driver->failed) return STATUS_NO_SUCH_DEVICE;
  if (!d.driver->loaded) {
    const NTSTATUS status = s.host->loadDriver(d.driver->module, d.driver->manifest);
    if (!NT_SUCCESS(status)) {
      d.driver->failed = true;
      say("the driver " + d.driver->name + " (" + d.driver->module + ") failed to load, status " + statusText(status) +
          "; its devices are left out. Install the driver again.");
      return status;
    }
    d.driver->loaded = true;
  }
  return STATUS_SUCCESS;
}

NTSTATUS plugBoard(State& s, Device& d, std::unique_ptr<sim::PluggedBoard> board);

// Makes the device's board, loads its driver when it is the first of its devices, and plugs it.
NTSTATUS attach(State& s, Device& d, const std::vector<EepromPatch>& eeprom) {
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
        say("the EEPROM bytes for " + describe(d) + " end past its " + std::to_string(size) +
            "-byte EEPROM; the bytes that fit are written. Correct the eeprom= field in " + s.settingsSource + ".");
      for (std::size_t i = 0; i < p.bytes.size(); ++i) write(p.address + static_cast<std::uint32_t>(i), p.bytes[i]);
    }
  }
  return plugBoard(s, d, std::move(board));
}

// Plugs a board made for the device into the host.
NTSTATUS plugBoard(State& s, Device& d, std::unique_ptr<sim::PluggedBoard> board) {
  sim::PluggedBoard* raw = board.get();
  // The devices of a running program keep no command logs: they run for hours.
  if (sim::BridgeModel* bridge = raw->bridge()) bridge->setLogging(false);
  s.boards.push_back({std::move(board), 0});
  // What goes wrong with the device while it runs (a stream that stalls or fails, a command pipe
  // that does) goes to the host's log with the device's name, a few lines per fault at most.
  raw->device().setFaultListener([serial = d.serial, model = d.model](const std::string& what) {
    hostLogLimited("fault " + serial, "device " + serial + " (" + model + "): " + what);
  });
  ULONG id = 0;
  const NTSTATUS status = s.host->plug(raw->device(), &id, wide(d.serial));
  s.boards.back().hostId = id;
  if (!NT_SUCCESS(status)) {
    // The driver's word on what went wrong names the step and what to do; without it, the status.
    const std::string fault = raw->device().lastFault();
    say("the driver " + d.driver->name + " failed to start " + describe(d) + ", status " + statusText(status) +
        (fault.empty() ? std::string("; unplug the device and plug it in again") : ": " + fault) +
        ", or remove it from " + s.settingsSource + ". The driver's trace (DTV_TRACE) says more.");
    return status;
  }
  d.board = raw;
  d.hostId = id;
  d.present = true;
  return STATUS_SUCCESS;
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

void stopAtExit() { stop(); }

Device* findDevice(State& s, const std::string& serial);
NTSTATUS unplugLocked(State& s, Device& d);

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
                       const std::string& instance) {
    releaseGoneBoards(*st);
    Device* d = findDevice(*st, instance);
    if (d && d->present) return;
    if (!d) {
      st->devices.push_back({"usb", instance});
      d = &st->devices.back();
    }
    d->vendorId = info.vendorId;
    d->productId = info.productId;
    if (NT_SUCCESS(loadDriverFor(*st, *d))) plugBoard(*st, *d, std::move(board));
  };
  hooks.left = [st](const std::string& instance) {
    if (Device* d = findDevice(*st, instance); d && d->present) unplugLocked(*st, *d);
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
    if (line.serial.empty()) {
      std::set<std::string> reserved;
      for (const std::string& k : explicitSerials)
        if (k.compare(0, line.model.size() + 1, line.model + "\n") == 0) reserved.insert(k.substr(line.model.size() + 1));
      d.serial = nextSerial(s, *model, reserved);
    } else {
      d.serial = line.serial;
    }
    attach(s, d, line.eeprom);
    s.devices.push_back(std::move(d));
  }
}

// The per-user host's filters as this program's devices. A host that has gone is replaced on the
// next listing by a new one (started when none runs); proxies made on the old one stay gone.
class SharedHostProvider final : public dshow::DeviceProvider {
 public:
  explicit SharedHostProvider(std::shared_ptr<HostClient> client) : client_(std::move(client)) {}

  std::shared_ptr<HostClient> client() {
    std::lock_guard g(mu_);
    if (!client_->alive()) {
      std::string error;
      if (auto fresh = HostClient::connect(&error)) client_ = std::move(fresh);
      else std::fprintf(stderr, "solvane-dtv: %s.\n", error.c_str());
    }
    return client_;
  }
  std::vector<dshow::PublishedDevice> listDevices(REFGUID category) override {
    std::vector<dshow::PublishedDevice> out;
    for (const ks::FilterInfo& f : client()->filters())
      if (f.category == category) out.push_back({f.category, f.friendlyName, f.devicePath, ks::CLSID_Proxy, f.filterId});
    return out;
  }
  HRESULT createFilter(const dshow::PublishedDevice& device, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::shared_ptr<HostClient> c = client();
    for (const ks::FilterInfo& f : c->filters())
      if (f.filterId == device.key && f.category == device.category) return ksproxy::createProxyFilter(c, f, riid, ppv);
    return VFW_E_NOT_FOUND;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<HostClient> client_;
};

void startLocked() {
  if (g_state) return;
  g_messages.clear();
  auto s = std::make_unique<State>();
  bool fromDefaults = false;
  DeviceSettings settings = readSettings(*s, &fromDefaults);
  const bool shared = !hostlink::inProcess();
  std::vector<simanalog::CardSettings> cards;
  if (shared) {
    // The host reads the same settings and says what is wrong with them.
    cards = analogCardsOf(*s, settings, false);
    std::string error;
    s->client = HostClient::connect(&error);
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
    cards = analogCardsOf(*s, settings, true);
    attachSettingsDevices(*s, settings);
    // Real devices are attached where the boards are: in the shared host they are shared as well.
    startRealDevices(*s, settings, std::getenv(kDevicesVariable) != nullptr);
    s->cookie = ksproxy::publishHostFilters(*s->host);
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

std::vector<std::string> defaultDriverFolders() {
  if (const char* env = std::getenv(kDriversVariable); env && *env) return {env};
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / "lib" / "solvane-dtv" / "drivers";
    if (fs::is_directory(installed, ec)) return {installed.string()};
  }
  return {DTV_DRIVERS_DIR_DEFAULT};
}

void start() {
  std::lock_guard lock(g_mu);
  startLocked();
}

void stop() {
  // Hot-plug ends first, without the lock: its thread takes it.
  RealDevices* real = nullptr;
  {
    std::lock_guard lock(g_mu);
    if (g_state) real = g_state->real.get();
  }
  if (real) real->stopWatching();
  {
    std::lock_guard lock(g_mu);
    if (!g_state) return;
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
  }
  dshow::setFirstEnumerationHook(&start);
}

bool running() {
  std::lock_guard lock(g_mu);
  return g_state != nullptr;
}

std::vector<std::string> messages() {
  std::lock_guard lock(g_mu);
  std::vector<std::string> out = g_messages;
  // The shared host's messages since this program's start (those of its start are here already).
  if (auto client = sharedClient()) {
    std::vector<std::string> host = client->messages();
    for (std::string& m : host)
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(std::move(m));
  }
  return out;
}

std::vector<AttachedDevice> attachedDevices() {
  std::lock_guard lock(g_mu);
  std::vector<AttachedDevice> out;
  if (!g_state) return out;
  if (auto client = sharedClient()) {
    for (const ks::wire::DeviceRecord& d : client->devices())
      out.push_back({d.model, d.serial, d.vendorId, d.productId, d.driver, d.hostDeviceId, d.present,
                     d.firmwareDownloads});
    return out;
  }
  if (!g_state->host) return out;
  for (const Device& d : g_state->devices) {
    const bool present = d.present && g_state->host->devicePresent(d.hostId);
    const std::uint32_t downloads = d.present && d.board ? static_cast<std::uint32_t>(d.board->firmwareDownloads()) : 0;
    out.push_back({d.model, d.serial, d.vendorId, d.productId, d.driver ? d.driver->name : "",
                   d.present ? d.hostId : 0, present, downloads});
  }
  return out;
}

std::vector<std::u16string> analogCards() {
  std::lock_guard lock(g_mu);
  return g_state ? g_state->analogCards : std::vector<std::u16string>{};
}

NTSTATUS unplug(const std::string& serial) {
  std::lock_guard lock(g_mu);
  if (!g_state) return STATUS_NO_SUCH_DEVICE;
  if (auto client = sharedClient()) return client->unplug(serial);
  if (!g_state->host) return STATUS_NO_SUCH_DEVICE;
  Device* d = findDevice(*g_state, serial);
  if (!d || !d->present) return STATUS_NO_SUCH_DEVICE;
  return unplugLocked(*g_state, *d);
}

NTSTATUS plug(const std::string& model, const std::string& serial) {
  std::lock_guard lock(g_mu);
  startLocked();
  if (auto client = sharedClient()) return client->plug(model, serial);
  State& s = *g_state;
  if (!s.host) return STATUS_NO_SUCH_DEVICE;
  const std::optional<sim::BoardModel> m = sim::findBoardModel(model);
  if (!m) return STATUS_NO_SUCH_DEVICE;
  Device* d = serial.empty() ? nullptr : findDevice(s, serial);
  if (d && d->present) return STATUS_OBJECT_NAME_COLLISION;
  if (d && d->model != model) return STATUS_OBJECT_NAME_COLLISION;
  releaseGoneBoards(s);
  if (!d) {
    Device fresh;
    fresh.model = model;
    fresh.serial = serial.empty() ? nextSerial(s, *m, {}) : serial;
    s.devices.push_back(std::move(fresh));
    d = &s.devices.back();
  }
  return attach(s, *d, {});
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
