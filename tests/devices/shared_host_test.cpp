// The per-user driver host, in real time: programs (this test program run again as a client, the
// graph path of a viewer: antenna, tuner, sink) share the devices of one host that the first of
// them started; a program killed has its tuner freed and the others stream on; a host killed is an
// unplug for every program, and the next program starts a fresh host; bad messages are refused.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/com/com.h"
#include "platform/devices/host_server.h"
#include "platform/devices/host_socket.h"
#include "platform/win32/cfgmgr.h"
#include "platform/win32/module.h"
#include "platform/win32/wstring.h"
#include "sim/boards/five_tuner/five_tuner_board.h"
#include "sim/irreceiver/ir_receiver_model.h"
#include "supportlib/schedule_monitor.h"
#include "tests/common/built_path.h"
#include "tests/devices/host_wire_kit.h"
#include "tests/devices/startup_kit.h"

extern char** environ;

namespace {

using namespace devicestest;
using Clock = std::chrono::steady_clock;

constexpr char kRoleVariable[] = "DTV_SHARED_HOST_CLIENT";
// Set: this program serves as the user's driver host (DTV_DRIVER_HOST_PROGRAM names it).
constexpr char kHostRoleVariable[] = "DTV_SHARED_HOST_SERVE";
constexpr char kBoard[] = "simulated five_tuner serial=F1";
constexpr ULONG kUhf26KHz = 551143;
constexpr std::uint16_t kUhf26Tsid = 0x7FE1;

void say(const std::string& line) {
  std::printf("@%s\n", line.c_str());
  std::fflush(stdout);
}

std::string hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

bool stdinClosed() {
  pollfd p{0, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::read(0, &c, 1) <= 0;
}

// A client stays connected until the test closes its stdin.
void waitUntilTold() {
  while (!stdinClosed()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The device support library loaded as a monitor loads it; unloaded when it goes.
class SupportLibrary {
 public:
  SupportLibrary() : module_(LoadLibraryW(win32::fromUtf8(testkit::builtPath(SUPPORT_LIBRARY)).c_str())) {}
  ~SupportLibrary() {
    if (module_) FreeLibrary(module_);
  }
  SupportLibrary(const SupportLibrary&) = delete;
  SupportLibrary& operator=(const SupportLibrary&) = delete;

  bool loaded() const { return module_ != nullptr; }
  // The export `name` as its declaration's type: get<decltype(&Name)>("Name").
  template <typename Function>
  Function get(const char* name) const {
    return module_ ? reinterpret_cast<Function>(GetProcAddress(module_, name)) : nullptr;
  }

 private:
  HMODULE module_;
};

// A client's closing "gaps <n> packets <m>" line says its stream ran whole. Under ThreadSanitizer
// the host and its programs run many times slower than the broadcast's real time, so there only a
// stream that ran at all is asked for: the gaps are what the other builds check.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DTV_SLOW_REAL_TIME 1
#endif
#endif
bool streamRanWhole(const std::string& line) {
#ifdef DTV_SLOW_REAL_TIME
  return line.rfind("gaps ", 0) == 0 && line.find(" packets 0") == std::string::npos;
#else
  return line.rfind("gaps 0 ", 0) == 0;
#endif
}

// ---- the client: this program run again with kRoleVariable set

class Client : public ::testing::Test, public GraphRig {
 protected:
  void SetUp() override {
    if (!std::getenv(kRoleVariable)) GTEST_SKIP() << "run by the shared-host tests as a client";
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override {
    if (!std::getenv(kRoleVariable)) return;
    releaseGraph();
    devices::stop();
    CoUninitialize();
  }
};

// "list": the tuners and the attached devices.
TEST_F(Client, List) {
  const std::vector<Listed> tuners = listTuners();
  say("tuners " + std::to_string(tuners.size()));
  for (const Listed& t : tuners) say("tuner " + narrow(t.name) + " " + narrow(t.path));
  const std::vector<devices::AttachedDevice> attached = devices::attachedDevices();
  say("devices " + std::to_string(attached.size()));
  for (const devices::AttachedDevice& d : attached)
    say("firmware " + d.serial + " " + std::to_string(d.firmwareDownloads));
  for (const devices::AttachedDevice& d : attached)
    if (d.starting) say("still starting " + d.serial);
  // Connected until told to finish: programs that start at once are all connected together,
  // however slowly some of them start.
  waitUntilTold();
}

// "list-now": as a viewer's device window lists while the boards start: the tuners up now, without
// waiting for the starts under way, then whether a start is still under way.
TEST_F(Client, ListNow) {
  win32::setDeviceListingsWaitForStarts(false);
  const std::vector<Listed> tuners = listTuners();
  say("tuners " + std::to_string(tuners.size()));
  for (const Listed& t : tuners) say("tuner " + narrow(t.name) + " " + narrow(t.path));
  say(std::string("starting ") + (CM_WaitNoPendingInstallEvents(0) == WAIT_TIMEOUT ? "yes" : "no"));
  waitUntilTold();
}

// "support": the tuners as the device support library in a monitor counts and names them.
TEST_F(Client, Support) {
  const SupportLibrary library;
  ASSERT_TRUE(library.loaded());
  auto count = library.get<decltype(&CountingAvailableDigitalTVComponent)>("CountingAvailableDigitalTVComponent");
  auto name = library.get<decltype(&GetDigitalTVComponentFriendlyNameAndDisplayName)>(
      "GetDigitalTVComponentFriendlyNameAndDisplayName");
  ASSERT_TRUE(count && name);
  WORD n = 0;
  ASSERT_TRUE(count(&n));
  say("tuners " + std::to_string(n));
  for (DWORD i = 1; i <= n; ++i) {
    char16_t friendly[256] = {}, path[256] = {};
    ASSERT_TRUE(name(i, friendly, path));
    say("tuner " + narrow(friendly) + " " + narrow(path));
  }
}

// "remote": the device support library builds its remote-control graph on the first tuner it
// supports and reads a key from the infrared receiver, as a monitor does; the receiver is a device
// of the driver host, whose key the test sends once the graph is built.
TEST_F(Client, Remote) {
  const std::string provider = testkit::builtPath(ORRELNETWORKPROVIDER_PLUGIN);
  ASSERT_EQ(win32::registerServer(provider), S_OK);
  const SupportLibrary library;
  ASSERT_TRUE(library.loaded());
  auto construct = library.get<decltype(&ConstructRemoteControlFilterGraph)>("ConstructRemoteControlFilterGraph");
  auto destruct = library.get<decltype(&DestructRemoteControlFilterGraph)>("DestructRemoteControlFilterGraph");
  auto remote = library.get<decltype(&GetRemoteControl)>("GetRemoteControl");
  ASSERT_TRUE(construct && destruct && remote);
  // A monitor's thread is a single-threaded apartment; this program's main thread is not.
  std::thread monitor([&] {
    if (FAILED(CoInitialize(nullptr))) return;
    say("built " + std::to_string(construct()));
    waitUntilTold();
    WORD code = 0;
    BYTE key = 0;
    const BOOL read = remote(&code, &key);
    say("key " + std::to_string(read) + " " + hex((unsigned{code} << 16) | key));
    say("destructed " + std::to_string(destruct()));
    CoUninitialize();
  });
  monitor.join();
  win32::unregisterServer(provider);
}

// "play N" (or "N:kHz"): tuner N on UHF 27 (or the channel at kHz) until stdin closes; says when
// the stream came, when the device went and how many packets were lost. "N+": once the device has
// gone, also the tuners listed while the graph still holds its filters, and after it let them go.
TEST_F(Client, Play) {
  const std::vector<Listed> tuners = listTuners();
  char* rest = nullptr;
  const std::size_t n = std::strtoul(std::getenv(kRoleVariable), &rest, 10);
  const ULONG kHz = *rest == ':' ? static_cast<ULONG>(std::strtoul(rest + 1, nullptr, 10)) : kUhf27KHz;
  const bool listAfterGone = *rest == '+';
  ASSERT_LT(n, tuners.size());
  runGraph(tuners[n]);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(tune(kHz), S_OK);
  say("running");
  ContinuityCheck stream;
  bool playing = false;
  auto events = query<IMediaEvent>(graph_.get(), IID_IMediaEvent);
  while (!stdinClosed()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<dshowkit::RecordedSample> samples = sink_->takeSamples();
    if (!playing && patTsid(samples, 0) != 0) {
      playing = true;
      say("playing " + hex(patTsid(samples, 0)));
    }
    if (playing) stream.add(samples);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    bool gone = false;
    while (events && events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      if (code == EC_ERRORABORT) say("gone " + hex(static_cast<unsigned>(p1)));
      gone = gone || code == EC_ERRORABORT;
      events->FreeEventParams(code, p1, p2);
    }
    if (gone && listAfterGone) {
      say("tuners while held " + std::to_string(listTuners().size()));
      events.reset();
      releaseGraph();
      say("tuners after release " + std::to_string(listTuners().size()));
      break;
    }
  }
  say("gaps " + std::to_string(stream.gaps) + " packets " + std::to_string(stream.packets));
}

// ---- the host: this program run as the driver host, with the board model whose start takes about
// a minute and the one that holds a tuner's power-down among its models (GTEST_FILTER picks this
// test: the host is started without arguments)

// While this file of the runtime folder exists, the driver's power-down of a five-tuner board's
// first tuner is held; the held one writes kParkHeld.
constexpr char kHoldPark[] = "hold-park";
constexpr char kParkHeld[] = "park-held";

std::filesystem::path runtimeFile(const char* name) {
  return std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / name;
}

// The first tuner's chip of a five-tuner board, on the bus in its place: when the driver parks the
// tuner (its tune to 55,143 kHz as it powers the tuner down, once the tuner's filter or pins
// close), the chip holds that tune's last write while the test asks it to (a minute at most).
class ParkHoldingChip final : public sim::I2cDevice {
 public:
  static constexpr std::uint32_t kParkKHz = 55143;
  explicit ParkHoldingChip(sim::It9133Model& chip) : chip_(chip) {}
  bool i2cWrite(std::span<const BYTE> data) override {
    const std::size_t before = chip_.acquisitions().size();
    const bool ok = chip_.i2cWrite(data);
    const std::vector<std::uint32_t> after = chip_.acquisitions();
    // The chip tunes to its own steps near the frequency asked for.
    const bool parked = after.size() > before && after.back() > kParkKHz - 1000 && after.back() < kParkKHz + 1000;
    if (parked && std::filesystem::exists(runtimeFile(kHoldPark))) {
      std::ofstream(runtimeFile(kParkHeld)) << "held\n";
      const auto bound = Clock::now() + std::chrono::minutes(1);
      while (std::filesystem::exists(runtimeFile(kHoldPark)) && Clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ok;
  }
  bool i2cRead(std::span<BYTE> data) override { return chip_.i2cRead(data); }

 private:
  sim::It9133Model& chip_;
};

class ParkHoldingBoard {
 public:
  ParkHoldingBoard() : chip_(board_.chip(0)) {
    const sim::FiveTunerBoard::Slot& slot = board_.slot(0);
    board_.i2c().detach(slot.bus, slot.address);
    board_.i2c().attach(slot.bus, slot.address, &chip_);
  }
  sim::BridgeUsbDevice& device() { return board_.device(); }
  sim::BridgeModel& bridge() { return board_.bridge(); }
  int firmwareDownloads() const { return board_.firmwareDownloads(); }
  void detach() { board_.detach(); }

 private:
  sim::FiveTunerBoard board_;
  ParkHoldingChip chip_;
};

TEST(HostRole, Serve) {
  if (!std::getenv(kHostRoleVariable)) GTEST_SKIP() << "run by the shared-host tests as the driver host";
  registerSlowStartingBoard();
  static const sim::BoardModelRegistration parkHolding({"park_holding_five_tuner", sim::FiveTunerBoard::kVendorId,
                                                        sim::FiveTunerBoard::kProductId, "PARK-1", {},
                                                        sim::pluggedBoard<ParkHoldingBoard>});
  std::exit(devices::runDriverHost());
}

// ---- the tests

// A client process with its stdin and stdout on pipes.
class ClientProcess {
 public:
  explicit ClientProcess(const std::string& role) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const std::string filter =
        std::string("--gtest_filter=Client.") +
        (role == "list" ? "List" : role == "list-now" ? "ListNow" : role == "support" ? "Support" : role == "remote" ? "Remote" : "Play");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kRoleVariable) + "=" + role);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", brief = "--gtest_brief=1";
    char* argv[] = {exe.data(), const_cast<char*>(filter.c_str()), brief.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~ClientProcess() {
    finish();
    if (stdout_ >= 0) ::close(stdout_);
  }
  // The next "@" line's text, waiting at most `seconds`; "" when none came.
  std::string line(double seconds = 60) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string l = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!l.empty() && l[0] == '@') return l.substr(1);
        // What else the client says (a failure of its own) shows in this test's output.
        std::fprintf(stderr, "client: %s\n", l.c_str());
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return {};
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
      char b[4096];
      const ssize_t n = ::read(stdout_, b, sizeof b);
      if (n <= 0) return {};
      buffer_.append(b, static_cast<std::size_t>(n));
    }
  }
  // The first line that starts with `prefix`.
  std::string lineStarting(const std::string& prefix, double seconds = 60) {
    for (;;) {
      std::string l = line(seconds);
      if (l.empty() || l.rfind(prefix, 0) == 0) return l;
    }
  }
  void closeInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void kill() { ::kill(pid_, SIGKILL); }
  int finish() {
    closeInput();
    if (pid_ <= 0) return status_;
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int status_ = 0;
  std::string buffer_;
};

pid_t hostPid() {
  std::ifstream in(devices::hostlink::pidPath());
  int pid = 0;
  in >> pid;
  return pid;
}

bool processGone(pid_t pid) { return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH); }

// Whether the process has gone within a minute (a bound, not a pace).
bool goneWithinAMinute(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::minutes(1);
  while (!processGone(pid) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return processGone(pid);
}

class SharedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kRoleVariable)) GTEST_SKIP() << "a client runs only its own role";
    char runtime[] = "/tmp/dtv-shared-host-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    runtime_ = runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    ::setenv(devices::hostlink::kModeVariable, "shared", 1);
    ::setenv(devices::hostlink::kIdleVariable, "500", 1);
    ::setenv(devices::kDevicesVariable, kBoard, 1);
  }
  void TearDown() override {
    if (std::getenv(kRoleVariable)) return;
    ::unsetenv(devices::kDriversVariable);
    // The host goes once idle; a test that left it running ends it (a minute bounds a host that
    // never ends).
    const pid_t host = hostPid();
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (!processGone(host) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!processGone(host)) {
      ADD_FAILURE() << "the driver host outlived its last program";
      ::kill(host, SIGKILL);
    }
    std::filesystem::remove_all(runtime_);
  }
  std::string hostLog() {
    std::ifstream in(devices::hostlink::logPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Whether the host's log has `line` within 3 minutes.
  bool waitForHostLog(const std::string& line) {
    const auto bound = Clock::now() + std::chrono::minutes(3);
    while (!contains(hostLog(), line) && Clock::now() < bound) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return contains(hostLog(), line);
  }
  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  std::string runtime_;
};

// The two programs play two services: UHF 27's and UHF 26's, each a multiplex of its own.
TEST_F(SharedHost, TwoProgramsPlayTwoTunersOfOneBoardInOneHostAndAThirdListsTheSameTuners) {
  ClientProcess first("0");
  ClientProcess second("1:" + std::to_string(kUhf26KHz));
  EXPECT_EQ(first.lineStarting("playing"), "playing " + hex(kUhf27Tsid));
  EXPECT_EQ(second.lineStarting("playing"), "playing " + hex(kUhf26Tsid));
  ClientProcess third("list");
  EXPECT_EQ(third.line(), "tuners 5");
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) names.insert(third.line());
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(third.line(), "devices 1");
  // One board model served both programs, and its firmware went down once for each tuner in use:
  // the bridge boots from its own memory, a demodulator takes its image when its tuner first
  // powers up, and the second program's start did not send the first one's chip back to its ROM.
  // (Both streams play, so each of the two chips started an image: two downloads are one each.)
  EXPECT_EQ(third.line(), "firmware F1 2");
  EXPECT_EQ(third.finish(), 0);
  // The support library of a monitor counts and names the same tuners.
  ClientProcess monitor("support");
  EXPECT_EQ(monitor.line(), "tuners 5");
  std::set<std::string> supportNames;
  for (int i = 0; i < 5; ++i) supportNames.insert(monitor.line());
  EXPECT_EQ(supportNames, names);
  EXPECT_EQ(monitor.finish(), 0);
  // Both streams ran whole in real time beside each other, from one host with one board.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  first.closeInput();
  second.closeInput();
  EXPECT_TRUE(streamRanWhole(first.lineStarting("gaps")));
  EXPECT_TRUE(streamRanWhole(second.lineStarting("gaps")));
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(second.finish(), 0);
  EXPECT_EQ(count(hostLog(), "serving "), 1) << hostLog();
}

// Variables set for a scope, and unset after it.
class ScopedVariables {
 public:
  explicit ScopedVariables(std::vector<std::pair<std::string, std::string>> variables) : variables_(std::move(variables)) {
    for (const auto& [name, value] : variables_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedVariables() {
    for (const auto& [name, value] : variables_) ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
};

// This program as the driver host (HostRole.Serve), with `more` variables set for it.
ScopedVariables serveFromThisProgram(std::vector<std::pair<std::string, std::string>> more = {}) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  more.insert(more.end(), {{devices::hostlink::kProgramVariable, self},
                           {"GTEST_FILTER", "HostRole.Serve"},
                           {kHostRoleVariable, "1"}});
  return ScopedVariables(std::move(more));
}

#if defined(DTV_THREAD_SANITIZER) || defined(DTV_ADDRESS_SANITIZER)
// The sanitizers slow the driver's close of a killed program's pins (its tuner's power-down) several
// times over: the second is held on the normal build.
constexpr auto kKilledTunerFreeWithin = std::chrono::seconds(10);
#else
constexpr auto kKilledTunerFreeWithin = std::chrono::seconds(1);
#endif

// The status question counts a killed program's filter and pins until the driver has closed them:
// asked while the driver's power-down of the killed program's tuner is held, it still counts them,
// so a program that takes the tuner once the status says it is free finds it free.
TEST_F(SharedHost, AKilledProgramsTunerIsFreeWithinASecondAndTheOtherStreamGoesOnWithoutAGap) {
  ::setenv(devices::kDevicesVariable, "simulated park_holding_five_tuner serial=F1", 1);
  const ScopedVariables host = serveFromThisProgram();
  ClientProcess killed("0");
  ClientProcess other("1");
  ASSERT_EQ(killed.lineStarting("playing"), "playing " + hex(kUhf27Tsid));
  ASSERT_EQ(other.lineStarting("playing"), "playing " + hex(kUhf27Tsid));
  const HostStatus before = hostStatus();
  // Each player holds its tuner filter and the filter's two pins (the question's own connection
  // is a program too).
  EXPECT_EQ(before.programs, 3u);
  EXPECT_EQ(before.filters, 2u);
  EXPECT_EQ(before.pins, 4u);
  struct Hold {
    Hold() { std::ofstream(runtimeFile(kHoldPark)) << "hold\n"; }
    ~Hold() { release(); }
    void release() { std::filesystem::remove(runtimeFile(kHoldPark)); }
  } hold;
  killed.kill();
  killed.finish();
  // The driver powers the killed program's tuner down, and is held there.
  const auto bound = Clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(runtimeFile(kParkHeld)) && Clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(std::filesystem::exists(runtimeFile(kParkHeld))) << hostLog();
  const HostStatus closing = hostStatus();
  EXPECT_EQ(closing.programs, 2u);
  EXPECT_EQ(closing.filters, 2u) << "the killed program's filter counts until the driver has closed it";
  EXPECT_EQ(closing.pins, 4u);
  hold.release();
  const auto releasedAt = Clock::now();
  HostStatus now = hostStatus();
  while (now.filters != 1 && Clock::now() - releasedAt < 2 * kKilledTunerFreeWithin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = hostStatus();
  }
  EXPECT_LT(Clock::now() - releasedAt, kKilledTunerFreeWithin);
  EXPECT_EQ(now.programs, 2u);
  EXPECT_EQ(now.filters, 1u);
  EXPECT_EQ(now.pins, 2u);
  // Another program takes the tuner and plays at once: the status has said it is free.
  ClientProcess next("0");
  EXPECT_EQ(next.lineStarting("playing"), "playing " + hex(kUhf27Tsid)) << hostLog();
  other.closeInput();
  EXPECT_TRUE(streamRanWhole(other.lineStarting("gaps")));
}

// One time-stamped line each: a program connecting, one killed, a device unplugged, the host's end.
TEST_F(SharedHost, TheHostsLogSaysWhoConnectedWhoWasKilledWhatWasUnpluggedAndWhyTheHostEnded) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ClientProcess killed("0");
  ASSERT_EQ(killed.lineStarting("playing"), "playing " + hex(kUhf27Tsid));
  killed.kill();
  killed.finish();
  EXPECT_EQ(listTuners().size(), 5u);  // this program reaches the host
  ASSERT_EQ(devices::unplug("F1"), STATUS_SUCCESS);
  const pid_t host = hostPid();
  devices::stop();
  CoUninitialize();
  const auto deadline = Clock::now() + std::chrono::minutes(1);
  while (!processGone(host) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::string> lines;
  std::istringstream log(hostLog());
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  auto find = [&](const std::string& part) {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return l;
    return std::string();
  };
  for (const std::string& part : {std::string(" connected"), std::string(" went without closing its devices (killed"),
                                   std::string("device F1 unplugged by program "),
                                   std::string("ending: no program for "), std::string(" ended")}) {
    const std::string line = find(part);
    EXPECT_FALSE(line.empty()) << part << "\n" << hostLog();
    // 2026-12-16T04:55:01.123Z
    EXPECT_TRUE(line.size() > 24 && line[4] == '-' && line[10] == 'T' && line[23] == 'Z') << line;
  }
}

TEST_F(SharedHost, AHostEndedByASignalSaysSoInItsLog) {
  ClientProcess lister("list");
  ASSERT_EQ(lister.line(), "tuners 5");
  const pid_t host = hostPid();
  ASSERT_GT(host, 0);
  ::kill(host, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::minutes(1);
  while (!processGone(host) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(processGone(host));
  EXPECT_NE(hostLog().find("ending: signal Terminated"), std::string::npos) << hostLog();
  lister.finish();
}

// A program that still holds the dead host's filters lists no devices (a new host would list the
// same ones under the same paths, under a graph whose filters are dead); once it lets them go, it
// lists the new host's.
TEST_F(SharedHost, AKilledHostIsTheDeviceGoneForEveryProgramAndTheNextProgramStartsAFreshHost) {
  ClientProcess a("0+");
  ClientProcess b("2");
  ASSERT_EQ(a.lineStarting("playing"), "playing " + hex(kUhf27Tsid));
  ASSERT_EQ(b.lineStarting("playing"), "playing " + hex(kUhf27Tsid));
  const pid_t first = hostPid();
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  // ERROR_DEV_NOT_EXIST, as when the device is unplugged.
  const std::string gone = "gone " + hex(static_cast<unsigned>(ksproxy::ntStatusToHresult(STATUS_DEVICE_REMOVED)));
  EXPECT_EQ(a.lineStarting("gone", 5), gone);
  EXPECT_EQ(b.lineStarting("gone", 5), gone);
  EXPECT_EQ(a.lineStarting("tuners while held"), "tuners while held 0");
  EXPECT_EQ(a.lineStarting("tuners after release"), "tuners after release 5");
  ClientProcess next("list");
  EXPECT_EQ(next.line(), "tuners 5");
  EXPECT_EQ(next.finish(), 0);
  EXPECT_NE(hostPid(), first);
  // The first program's listing after the release started the second host; on a slow machine that
  // host may have ended after its last client before the next program came, which starts a third.
  const int serving = count(hostLog(), "serving ");
  EXPECT_GE(serving, 2);
  EXPECT_LE(serving, 3);
}

TEST_F(SharedHost, ProgramsStartingAtOnceShareOneHostWhichEndsAfterTheLast) {
  std::vector<std::unique_ptr<ClientProcess>> programs;
  for (int i = 0; i < 4; ++i) programs.push_back(std::make_unique<ClientProcess>("list"));
  for (auto& p : programs) EXPECT_EQ(p->line(), "tuners 5");
  for (auto& p : programs) EXPECT_EQ(p->finish(), 0);
  EXPECT_EQ(count(hostLog(), "serving "), 1) << hostLog();
  const pid_t host = hostPid();
  const auto deadline = Clock::now() + std::chrono::minutes(1);
  while (!processGone(host) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(processGone(host));
  EXPECT_FALSE(std::filesystem::exists(devices::hostlink::socketPath()));
}

// The identity of the file at `path` (0 and 0 when there is none).
std::pair<dev_t, ino_t> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

// A host whose runtime folder was removed and made again while it served (by hand, or by a session
// manager cleaning XDG_RUNTIME_DIR) removes at its end only the files it made: the host that serves
// in the new folder keeps its socket and pid file, and a program reaches it rather than starting a
// third beside it, and the new host's log does not say the old one's end. The old host ends idle
// once its program has left, or by a signal.
TEST_F(SharedHost, AHostWhoseFolderWasMadeAgainLeavesTheNewHostsSocketAndPidFileAtItsEnd) {
  for (const bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "the old host ended by a signal" : "the old host ended idle");
    ClientProcess old("list");
    ASSERT_EQ(old.line(), "tuners 5");
    const pid_t first = hostPid();
    ASSERT_GT(first, 0);
    std::filesystem::remove_all(runtime_);
    ASSERT_TRUE(std::filesystem::create_directory(runtime_));
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    ClientProcess fresh("list");
    ASSERT_EQ(fresh.line(), "tuners 5");
    const pid_t second = hostPid();
    ASSERT_GT(second, 0);
    ASSERT_NE(second, first);
    const auto socket = fileIdentity(devices::hostlink::socketPath());
    const auto pidFile = fileIdentity(devices::hostlink::pidPath());
    if (bySignal) ::kill(first, SIGTERM);
    old.finish();
    ASSERT_TRUE(goneWithinAMinute(first));
    EXPECT_EQ(fileIdentity(devices::hostlink::socketPath()), socket);
    EXPECT_EQ(fileIdentity(devices::hostlink::pidPath()), pidFile);
    EXPECT_EQ(hostPid(), second);
    // The old host's end is written in its own log, not in the new host's, which serves on.
    for (const char* end : {"ending: ", "Z ended"}) EXPECT_EQ(hostLog().find(end), std::string::npos) << hostLog();
    ClientProcess next("list");
    EXPECT_EQ(next.line(), "tuners 5");
    EXPECT_EQ(hostPid(), second);
    EXPECT_EQ(count(hostLog(), "serving "), 1) << hostLog();
    EXPECT_EQ(next.finish(), 0);
    EXPECT_EQ(fresh.finish(), 0);
    EXPECT_TRUE(goneWithinAMinute(second));
  }
}

TEST_F(SharedHost, UnplugAndPlugInOneProgramReachEveryProgram) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ClientProcess player("3");
  ASSERT_EQ(player.lineStarting("playing"), "playing " + hex(kUhf27Tsid));
  EXPECT_EQ(listTuners().size(), 5u);
  ASSERT_EQ(devices::unplug("F1"), STATUS_SUCCESS);
  EXPECT_EQ(player.lineStarting("gone", 5).rfind("gone ", 0), 0u);
  EXPECT_EQ(listTuners().size(), 0u);
  ASSERT_EQ(devices::attachedDevices().size(), 1u);
  EXPECT_FALSE(devices::attachedDevices()[0].present);
  ASSERT_EQ(devices::plug("five_tuner", "F1"), STATUS_SUCCESS);
  ClientProcess lister("list");
  EXPECT_EQ(lister.line(), "tuners 5");
  EXPECT_EQ(lister.finish(), 0);
  EXPECT_EQ(player.finish(), 0);
  devices::stop();
  CoUninitialize();
}

// ---- bad messages on the socket

TEST_F(SharedHost, BadMessagesAreRefusedToTheirSenderAndNeverReachADriver) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ClientProcess player("0");
  ASSERT_EQ(player.lineStarting("playing"), "playing " + hex(kUhf27Tsid));

  {  // A call before the greeting.
    RawConnection c;
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.exchange(ioctlMessage(0, ks::IOCTL_KSHOST_ENUMERATE_FILTERS)), static_cast<std::uint32_t>(STATUS_NOT_SUPPORTED));
    EXPECT_TRUE(c.closedByHost());
  }
  {  // A header that is not ours, or a length past the bound: refused and let go.
    RawConnection c;
    EXPECT_EQ(c.exchange({'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1'}),
              static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER));
    EXPECT_TRUE(c.closedByHost());
    RawConnection d;
    EXPECT_EQ(d.exchange(helloMessage()), static_cast<std::uint32_t>(STATUS_SUCCESS));
    EXPECT_EQ(d.exchange(ks::wire::encodeHeader(2, ks::wire::kMaxPayload + 1)),
              static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER));
    EXPECT_TRUE(d.closedByHost());
  }
  {
    RawConnection c;
    EXPECT_EQ(c.exchange(helloMessage()), static_cast<std::uint32_t>(STATUS_SUCCESS));
    // A short call: refused, and the connection goes on.
    std::vector<BYTE> shortCall = ks::wire::encodeHeader(2, 3);
    shortCall.insert(shortCall.end(), {1, 2, 3});
    EXPECT_EQ(c.exchange(shortCall), static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER));
    // Handles this connection's program did not open (the player's among them), and codes that are
    // not the host entry's.
    for (ULONG handle : {1u, 2u, 3u, 4u, 5u, 99u, 0xFFFFFFFFu})
      EXPECT_EQ(c.exchange(ioctlMessage(handle, IOCTL_KS_PROPERTY)), static_cast<std::uint32_t>(STATUS_INVALID_HANDLE));
    EXPECT_EQ(c.exchange(ioctlMessage(0, 0x12345678)), static_cast<std::uint32_t>(STATUS_INVALID_DEVICE_REQUEST));
    EXPECT_EQ(c.exchange(ioctlMessage(0, IOCTL_KS_READ_STREAM)), static_cast<std::uint32_t>(STATUS_INVALID_DEVICE_REQUEST));
    // A well-formed call still answers.
    std::vector<BYTE> list;
    EXPECT_EQ(c.exchange(ioctlMessage(0, ks::IOCTL_KSHOST_ENUMERATE_FILTERS, 65536), &list),
              static_cast<std::uint32_t>(STATUS_SUCCESS));
    ASSERT_GE(list.size(), 4u);
    const auto filters = ks::decodeFilterList(list.data() + 4, list.size() - 4);
    ASSERT_TRUE(filters.has_value());
    EXPECT_FALSE(filters->empty());
    // Device interface calls: a path that is no present interface (a file among them) opens
    // nothing; a handle this program did not open is refused.
    ks::wire::Request open;
    open.kind = ks::wire::Kind::kDeviceOpen;
    for (const char16_t* path : {u"/etc/passwd", u"\\\\?\\usb#vid_0511&pid_0250#none#{91b0cc87-9905-4d65-a0d1-5861c6f22cbf}"}) {
      open.path = path;
      EXPECT_NE(c.exchange(ks::wire::encodeRequest(open)), static_cast<std::uint32_t>(STATUS_SUCCESS));
    }
    ks::wire::Request device;
    for (ks::wire::Kind kind : {ks::wire::Kind::kDeviceIoctl, ks::wire::Kind::kDeviceClose}) {
      device.kind = kind;
      device.handle = 1;
      EXPECT_EQ(c.exchange(ks::wire::encodeRequest(device)), static_cast<std::uint32_t>(STATUS_INVALID_HANDLE));
    }
  }
  // The player never noticed.
  player.closeInput();
  EXPECT_TRUE(streamRanWhole(player.lineStarting("gaps")));
  devices::stop();
  CoUninitialize();
}

// The board's driver installed under a manifest that names its tuners as a tuner whose remote keys
// the support library reads from the infrared receiver (no board of ours carries that name), and
// the board's receiver attached in the host beside it.
TEST_F(SharedHost, AMonitorBuildsItsRemoteControlGraphOnTheViewersTunerAndReadsAKeyOfTheHostsReceiver) {
  const std::filesystem::path drivers = std::filesystem::path(runtime_) / "drivers";
  std::filesystem::create_directory(drivers);
  std::filesystem::create_symlink(std::filesystem::absolute(testkit::builtPath(FIVE_TUNER_DRIVER)),
                                  drivers / "HMTN3385W.so");
  std::ofstream(drivers / "HMTN3385W.manifest") << "driver HMTN3385W\nusb 0511:0385 XK206 BDA Tuner Filter\n";
  ::setenv(devices::kDriversVariable, drivers.c_str(), 1);
  ::setenv(devices::kDevicesVariable, (std::string(kBoard) + ";simulated irreceiver serial=R1").c_str(), 1);

  ClientProcess viewer("0");
  EXPECT_EQ(viewer.lineStarting("playing"), "playing " + hex(kUhf27Tsid));
  const pid_t host = hostPid();
  // A greeted connection is a program of the host: it keeps the host up between the two programs.
  RawConnection keep;
  EXPECT_EQ(keep.exchange(helloMessage()), static_cast<std::uint32_t>(STATUS_SUCCESS));
  viewer.closeInput();
  EXPECT_TRUE(streamRanWhole(viewer.lineStarting("gaps")));
  EXPECT_EQ(viewer.finish(), 0);

  ClientProcess monitor("remote");
  EXPECT_EQ(monitor.line(), "built 1");
  // The graph holds the shared device's tuner filter in the host.
  EXPECT_EQ(hostStatus().filters, 1u);
  // A key pressed on the remote: the host's receiver hands it to the monitor's pending receive.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  EXPECT_EQ(devices::sendInfrared("R1", sim::necKey(0x00, 0x1D, 0x23)), STATUS_SUCCESS);
  EXPECT_EQ(devices::sendInfrared("R2", sim::necKey(0x00, 0x1D, 0x23)), STATUS_NO_SUCH_DEVICE);
  monitor.closeInput();
  EXPECT_EQ(monitor.line(), "key 1 " + hex(0x1D0023));
  EXPECT_EQ(monitor.line(), "destructed 1");
  EXPECT_EQ(monitor.finish(), 0);
  // The monitor's tuner was the viewer's: one host served both.
  EXPECT_EQ(hostPid(), host);
  EXPECT_EQ(count(hostLog(), "serving "), 1) << hostLog();
  devices::stop();
  CoUninitialize();
}

}  // namespace

namespace {

// This program as the driver host, serving a board whose start takes about a minute beside an
// SMS3230, a listing waiting `startWaitMs` milliseconds for a device still starting.
ScopedVariables serveSlowBoardBesideSms3230(const char* startWaitMs) {
  ::setenv(devices::kDevicesVariable, "simulated slow_five_stream serial=S1; simulated sms3230 serial=G1", 1);
  return serveFromThisProgram({{devices::kStartWaitVariable, startWaitMs}});
}

// A device whose start takes about a minute holds back neither the host's socket nor the other
// device: once the other is up, a program lists it (the listing's bound, set short here, has passed
// for the slow one) and plays it while the slow one still starts, which the host's messages name.
TEST_F(SharedHost, ADeviceWhoseStartHangsHoldsBackNeitherTheHostNorTheOtherDevice) {
  const ScopedVariables host = serveSlowBoardBesideSms3230("2000");
  // The first program starts the host and keeps it up; the SMS3230 comes up in its own time.
  ClientProcess first("list");
  ASSERT_TRUE(waitForHostLog("device G1 (sms3230) present")) << hostLog();
  ClientProcess player("0");
  EXPECT_EQ(player.lineStarting("playing"), "playing " + hex(kUhf27Tsid));
  ClientProcess lister("list");
  EXPECT_EQ(lister.line(), "tuners 1");
  EXPECT_EQ(lister.line().rfind("tuner " + narrow(kSms3230Tuner) + " \\\\?\\usb#vid_0511&pid_0260#g1#", 0), 0u);
  EXPECT_EQ(lister.line(), "devices 2");
  // The listing names the device it did not wait for.
  EXPECT_EQ(lister.lineStarting("still starting"), "still starting S1");
  lister.closeInput();
  EXPECT_EQ(lister.finish(), 0);
  const std::string log = hostLog();
  EXPECT_FALSE(contains(log, "device S1 (slow_five_stream) present")) << "still starting\n" << log;
  EXPECT_TRUE(contains(log, "slow_five_stream serial S1 (USB 0511:024e) is still starting after 2 s")) << log;
  player.closeInput();
  EXPECT_TRUE(streamRanWhole(player.lineStarting("gaps")));
  EXPECT_EQ(player.finish(), 0);
  EXPECT_EQ(first.finish(), 0);
}

// A program that lists without waiting (the viewer's device window while the boards start) gets
// the device that is up while another's start, well within its bound, is still under way, and is
// told that a start is under way.
TEST_F(SharedHost, AListingThatDoesNotWaitGetsTheDevicesUpWhileAnotherStillStarts) {
  const ScopedVariables host = serveSlowBoardBesideSms3230("600000");
  // The first program starts the host and keeps it up; what it lists depends on how far the starts
  // have come, so only its lines' number is read.
  ClientProcess first("list-now");
  EXPECT_EQ(first.line().rfind("tuners ", 0), 0u);
  ASSERT_TRUE(waitForHostLog("device G1 (sms3230) present")) << hostLog();
  ClientProcess lister("list-now");
  EXPECT_EQ(lister.line(), "tuners 1");
  EXPECT_EQ(lister.line().rfind("tuner " + narrow(kSms3230Tuner) + " \\\\?\\usb#vid_0511&pid_0260#g1#", 0), 0u);
  EXPECT_EQ(lister.line(), "starting yes");
  EXPECT_FALSE(contains(hostLog(), "device S1 (slow_five_stream) present")) << "still starting\n" << hostLog();
  lister.closeInput();
  EXPECT_EQ(lister.finish(), 0);
  first.closeInput();
  EXPECT_EQ(first.finish(), 0);
}

}  // namespace
