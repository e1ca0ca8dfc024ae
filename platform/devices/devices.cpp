// The attached devices of this process in the driver host. Lock: g_mu guards the one State; it is
// taken by start (run by the enumerator's first-query hook, under the hook's own lock), stop, plug
// and unplug. stop re-arms the hook only after letting g_mu go, so the two locks are never taken
// in the other order. A device's start (the driver's add-device, start and power-up) runs without
// g_mu, on the starter's threads or a run-time plug's caller; the device marks it under way
// (Device::starting) meanwhile, and its outcome is taken under g_mu when it ends.
#include "platform/devices/devices_internal.h"

namespace devices {

namespace detail {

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

std::mutex g_mu;
std::unique_ptr<State> g_state;
std::vector<std::string> g_messages;
// A device's start has ended (or the host is going): under g_mu.
std::condition_variable g_startsChanged;
std::uint64_t g_generation = 0;
HostLimits g_limits;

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

std::string boardName(const Device& d) { return d.boardName.empty() ? d.model : d.boardName; }

std::string describe(const Device& d) {
  return boardName(d) + " serial " + d.serial + " (USB " + hex4(d.vendorId) + ":" + hex4(d.productId) + ")";
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string logName(const Device& d) { return "device " + d.serial + " (" + boardName(d) + ")"; }

void stopAtExit() { stop(); }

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

void startLocked(const HostLimits& limits) {
  if (g_state) return;
  g_limits = limits;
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

Device* findDevice(State& s, const std::string& serial) {
  for (Device& d : s.devices)
    if (d.serial == serial) return &d;
  return nullptr;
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

}  // namespace detail

using namespace detail;

void start() { start(HostLimits{}); }

void start(const HostLimits& limits) {
  std::lock_guard lock(g_mu);
  startLocked(limits);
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
