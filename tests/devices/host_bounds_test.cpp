// The per-user host's bounds on what programs add, and its start beside a host that serves: this
// program serves its own devices (none attached) on a private runtime folder, and programs (its own
// connections, or processes forked from it) plug simulated devices through the socket as a hostile
// program would; a second host program started meanwhile must leave it alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/devices/devices.h"
#include "platform/devices/host_log.h"
#include "platform/devices/host_server.h"
#include "tests/common/built_path.h"
#include "tests/common/program.h"
#include "tests/devices/host_wire_kit.h"
#include "tests/devices/slow_board.h"

namespace {

using namespace devicestest;
namespace wire = ks::wire;

constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kRefused = static_cast<std::uint32_t>(STATUS_INSUFFICIENT_RESOURCES);

class HostBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    char runtime[] = "/tmp/dtv-bounds-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    runtime_ = runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    // The host's devices are this process's: none from the settings.
    ::setenv(devices::hostlink::kModeVariable, "inprocess", 1);
    ::setenv(devices::kDevicesVariable, "", 1);
  }
  void TearDown() override {
    end_ = true;  // the host ends once the test's programs have gone
    if (server_.joinable()) server_.join();
    devices::stop();
    std::filesystem::remove_all(runtime_);
  }
  // Serves until the test is done with the host (not until it has been idle, however slowly the
  // test runs); up once it has said in its log that it serves.
  void serve(devices::HostLimits limits) {
    devices::start();
    ASSERT_NE(devices::host(), nullptr);
    end_ = false;
    served_ = false;
    limits.endWhen = &end_;
    const int before = servingLines();
    server_ = std::thread([this, limits] {
      devices::serveDriverHost(*devices::host(), limits);
      served_ = true;
    });
    while (servingLines() == before && !served_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(served_) << log();
  }
  std::string log() { return hostLogText(); }
  // Serves with no driver installed: every device's start fails with words of its own.
  void serveWithoutDrivers() {
    const std::string noDrivers = runtime_ + "/no-drivers";
    std::filesystem::create_directory(noDrivers);
    ::setenv(devices::kDriversVariable, noDrivers.c_str(), 1);
    serve({});
    ::unsetenv(devices::kDriversVariable);
  }
  static std::vector<BYTE> plugMessage(const std::string& serial) {
    wire::Request plug;
    plug.kind = wire::Kind::kPlug;
    plug.model = "sms3230";
    plug.serial = serial;
    return wire::encodeRequest(plug);
  }

  // The host's devices, as a listing that waits (or not) for the starts under way gives them.
  static std::vector<wire::DeviceRecord> devicesOf(RawConnection& c, bool wait) {
    wire::Request r;
    r.kind = wire::Kind::kDevices;
    r.flags = wait ? 0 : ks::kEnumerateWithoutWaitingForStarts;
    std::vector<BYTE> payload;
    if (c.exchange(wire::encodeRequest(r), &payload) != kOk) return {};
    return wire::decodeDevices(payload.data(), payload.size()).value_or(std::vector<wire::DeviceRecord>{});
  }
  static const wire::DeviceRecord* find(const std::vector<wire::DeviceRecord>& list, const std::string& serial) {
    for (const wire::DeviceRecord& d : list)
      if (d.serial == serial) return &d;
    return nullptr;
  }

  std::string runtime_;
  std::thread server_;
  std::atomic<bool> end_{false}, served_{false};
};

// A second host started while one serves claims nothing, so it starts no device: its settings'
// devices reach neither the log nor the bus, and it ends with a message.
TEST_F(HostBounds, ASecondHostStartedWhileOneServesStartsNoDevice) {
  serve({});
  RawConnection keep;
  ASSERT_EQ(keep.exchange(helloMessage()), kOk);
  const testkit::ProgramResult second = testkit::runProgram(
      {testkit::builtPath(DRIVER_HOST)}, testkit::Errors::kDropped,
      {"DTV_DEVICES=simulated no_such_board serial=Q1; simulated sms3230 serial=Q2", "DTV_DRIVER_HOST=",
       "DTV_USB=none"});
  EXPECT_EQ(second.status, 1);
  const std::string text = log();
  EXPECT_NE(text.find("another driver host"), std::string::npos) << text;
  EXPECT_EQ(text.find("no_such_board"), std::string::npos) << text;
  EXPECT_EQ(text.find("Q2"), std::string::npos) << text;
  EXPECT_TRUE(devices::attachedDevices().empty());
}

// A program's fresh devices stay counted when its connections close and it connects again.
TEST_F(HostBounds, AProgramsFreshDevicesStayCountedAcrossItsReconnects) {
  devices::HostLimits limits;
  limits.plugsPerProgram = 2;
  serve(limits);
  {
    RawConnection c;
    ASSERT_EQ(c.exchange(helloMessage()), kOk);
    EXPECT_EQ(c.exchange(plugMessage("P1")), kOk);
    EXPECT_EQ(c.exchange(plugMessage("P2")), kOk);
  }
  // The host has seen the program leave (the question's own connection is all it holds).
  ASSERT_EQ(settledStatus([](const HostStatus& s) { return s.connections == 1; }).connections, 1u);
  RawConnection again;
  ASSERT_EQ(again.exchange(helloMessage()), kOk);
  EXPECT_EQ(again.exchange(plugMessage("P3")), kRefused);
  EXPECT_EQ(devices::attachedDevices().size(), 2u);
}

// The serial a program gives (an end of line, ESC, TAB, BEL in it) is escaped in the host's log
// and in the devices' words the host passes on to programs (here: no driver serves the device).
TEST_F(HostBounds, TheSerialAProgramGivesIsEscapedInTheLogAndInTheWordsProgramsRead) {
  serveWithoutDrivers();
  RawConnection c;
  ASSERT_EQ(c.exchange(helloMessage()), kOk);
  for (const char* model : {"no_such_board", "sms3230"}) {
    wire::Request plug;
    plug.kind = wire::Kind::kPlug;
    plug.model = model;
    plug.serial = std::string("E\x1b[31m\t\a\nZ forged ") + model;
    c.exchange(wire::encodeRequest(plug));
  }
  wire::Request messages;
  messages.kind = wire::Kind::kMessages;
  std::vector<BYTE> words;
  ASSERT_EQ(c.exchange(wire::encodeRequest(messages), &words), kOk);
  const std::string said(words.begin(), words.end());
  const std::string text = log();
  EXPECT_NE(text.find("device E\\x1b[31m\\x09\\x07\\x0aZ forged no_such_board (no_such_board) plugged by"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("E\\x1b[31m\\x09\\x07\\x0aZ forged sms3230"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nZ forged"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_NE(said.find("E\\x1b[31m\\x09\\x07\\x0aZ forged sms3230"), std::string::npos) << said;
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
}

// Many programs plugging at once never list more devices than the bound: each program is a process
// of its own, each plug a connection of its own, all sent together.
TEST_F(HostBounds, PlugsOfManyProgramsAtOnceNeverListPastTheBound) {
  constexpr int kPrograms = 12;
  constexpr int kPlugs = 8;
  devices::HostLimits limits;
  limits.plugsPerProgram = kPlugs;
  // Below the eight devices the SMS3230 driver numbers tuners for: past those its starts fail.
  limits.attachedDevices = 6;
  serve(limits);
  std::vector<std::vector<BYTE>> messages;
  for (int p = 0; p < kPrograms; ++p)
    for (int i = 0; i < kPlugs; ++i) messages.push_back(plugMessage("C" + std::to_string(p) + "-" + std::to_string(i)));
  const std::vector<BYTE> hello = helloMessage();
  int ready[2], go[2], results[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(results), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kPrograms; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child speaks on raw sockets only: greeted connections, then every plug sent at once.
      ::close(go[1]);
      std::vector<std::unique_ptr<RawConnection>> connections;
      for (int i = 0; i < kPlugs; ++i) {
        connections.push_back(std::make_unique<RawConnection>());
        if (connections.back()->exchange(hello) != kOk) ::_exit(3);
      }
      char c = 0;
      if (::write(ready[1], "r", 1) != 1 || ::read(go[0], &c, 1) < 0) ::_exit(3);
      for (int i = 0; i < kPlugs; ++i)
        if (!connections[i]->send(messages[static_cast<std::size_t>(p * kPlugs + i)])) ::_exit(3);
      for (int i = 0; i < kPlugs; ++i) {
        const char answer = connections[i]->reply() == kOk ? 'y' : 'n';
        if (::write(results[1], &answer, 1) != 1) ::_exit(3);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (int p = 0; p < kPrograms; ++p) {
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
  }
  ::close(go[1]);  // every child reads the end at once
  int accepted = 0;
  for (int i = 0; i < kPrograms * kPlugs; ++i) {
    char answer = 0;
    ASSERT_EQ(::read(results[0], &answer, 1), 1);
    accepted += answer == 'y';
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int fd : {ready[0], ready[1], go[0], results[0], results[1]}) ::close(fd);
  EXPECT_EQ(accepted, limits.attachedDevices);
  EXPECT_EQ(devices::attachedDevices().size(), static_cast<std::size_t>(limits.attachedDevices));
}

// A runaway program that keeps a start of its own under way (a board whose start takes a minute)
// and re-plugs another device in a loop holds no other program's listing: the filter listing and
// the device list come back while its start still runs, and name the settings' device that was up
// when the host started (the first listing waited for it).
TEST_F(HostBounds, ARunawaysPlugsHoldNoOtherProgramsListing) {
  registerSlowStartingBoard();
  // A listing that waited for a start would wait until it ended.
  ::setenv(devices::kStartWaitVariable, "600000", 1);
  ::setenv(devices::kDevicesVariable, "simulated sms3230 serial=G1", 1);
  serve({});
  ::setenv(devices::kDevicesVariable, "", 1);
  RawConnection lister;
  ASSERT_EQ(lister.exchange(helloMessage(1)), kOk);
  auto filterCount = [&] {
    std::vector<BYTE> out;
    if (lister.exchange(ioctlMessage(0, ks::IOCTL_KSHOST_ENUMERATE_FILTERS, 64 * 1024, {0, 0, 0, 0}), &out) != kOk ||
        out.size() < 4)
      return std::size_t{0};
    const auto list = ks::decodeFilterList(out.data() + 4, out.size() - 4);
    return list ? list->size() : 0;
  };
  // Just after the host's start, a listing names the settings' device.
  const std::size_t filtersOfG1 = filterCount();
  ASSERT_GT(filtersOfG1, 0u) << log();

  const pid_t runaway = ::fork();
  ASSERT_GE(runaway, 0);
  if (runaway == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // it loops until killed: with the test, if not before
    RawConnection slow, loop;
    if (slow.exchange(helloMessage(2)) != kOk || loop.exchange(helloMessage(2)) != kOk) ::_exit(3);
    wire::Request plug;
    plug.kind = wire::Kind::kPlug;
    plug.model = "slow_five_stream";
    plug.serial = "S1";
    if (!slow.send(wire::encodeRequest(plug))) ::_exit(3);  // its answer comes once the start ends
    wire::Request unplug;
    unplug.kind = wire::Kind::kUnplug;
    unplug.serial = "R1";
    for (;;) {
      loop.exchange(plugMessage("R1"));
      loop.exchange(wire::encodeRequest(unplug));
    }
  }
  // However the test ends, the loop ends with it (the host ends once its programs have gone).
  struct Ends {
    pid_t pid;
    ~Ends() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } loopEnds{runaway};
  // The host has the slow start under way, and the loop has come round.
  ASSERT_TRUE(comesToHold([&] {
    const std::vector<wire::DeviceRecord> up = devicesOf(lister, false);
    const wire::DeviceRecord* s1 = find(up, "S1");
    return s1 && s1->starting;
  })) << "the slow device's start is not under way\n" << log();
  ASSERT_TRUE(comesToHold([&] { return log().find("device R1 unplugged by") != std::string::npos; }))
      << "the loop did not come round\n" << log();

  EXPECT_GE(filterCount(), filtersOfG1) << "the settings' device is listed";
  const std::vector<wire::DeviceRecord> listed = devicesOf(lister, true);
  const wire::DeviceRecord* g1 = find(listed, "G1");
  ASSERT_NE(g1, nullptr);
  EXPECT_TRUE(g1->present);
  const wire::DeviceRecord* s1 = find(listed, "S1");
  ASSERT_NE(s1, nullptr);
  EXPECT_TRUE(s1->starting) << "a listing waited for the start of a device a program plugged";
  wire::Request starting;
  starting.kind = wire::Kind::kStarting;
  std::vector<BYTE> count;
  ASSERT_EQ(lister.exchange(wire::encodeRequest(starting), &count), kOk);
  ASSERT_EQ(count.size(), 4u);
  EXPECT_EQ(count[0], 0) << "a program's plug is a start no listing waits for";
  EXPECT_EQ(log().find("device S1 (slow_five_stream) present"), std::string::npos) << log();

  ::kill(runaway, SIGKILL);
  int status = 0;
  loopEnds.pid = 0;
  ASSERT_EQ(::waitpid(runaway, &status, 0), runaway);
  // The slow start ends at its unplug, not a minute later.
  EXPECT_EQ(devices::unplug("S1"), STATUS_SUCCESS);
  ::unsetenv(devices::kStartWaitVariable);
}

// The plugs of `serials` made at once, each on a connection of its own, by another program (a
// process of its own): how many the host accepted, or -1 when it could not be asked.
int plugsOfAnotherProgram(const std::vector<std::string>& serials) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (std::size_t i = 0; i < serials.size(); ++i) {
      connections.push_back(std::make_unique<RawConnection>());
      if (connections.back()->exchange(helloMessage()) != kOk) ::_exit(100);
    }
    wire::Request plug;
    plug.kind = wire::Kind::kPlug;
    plug.model = "sms3230";
    for (std::size_t i = 0; i < serials.size(); ++i) {
      plug.serial = serials[i];
      if (!connections[i]->send(wire::encodeRequest(plug))) ::_exit(100);
    }
    int accepted = 0;
    for (auto& c : connections) accepted += c->reply() == kOk;
    ::_exit(accepted);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 100) return -1;
  return WEXITSTATUS(status);
}

// Programs' plugs, however many they may add, leave a driver the devices the settings name and one
// for a device that arrives, and one program takes at most half of the rest: the SMS3230 driver
// runs eight devices, the settings name one, so programs get six, three each, and the program that
// has its three leaves the other's plugs room. The settings' device unplugged keeps its slot from a
// program's next plug, and starts again.
TEST_F(HostBounds, AProgramsPlugsLeaveADriverTheDevicesTheSettingsNameOneThatArrivesAndAnothersShare) {
  ::setenv(devices::kDevicesVariable, "simulated sms3230 serial=G1", 1);
  serve({});
  ::setenv(devices::kDevicesVariable, "", 1);
  constexpr int kPlugs = 5;
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (int i = 0; i < kPlugs; ++i) {
    connections.push_back(std::make_unique<RawConnection>());
    ASSERT_EQ(connections.back()->exchange(helloMessage()), kOk);
  }
  // All at once: the starts run together, and the bounds hold however they interleave.
  for (int i = 0; i < kPlugs; ++i) ASSERT_TRUE(connections[i]->send(plugMessage("P" + std::to_string(i))));
  int accepted = 0, refused = 0;
  for (auto& c : connections) {
    const std::uint32_t status = c->reply();
    accepted += status == kOk;
    refused += status == kRefused;
  }
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(refused, kPlugs - 3);
  EXPECT_NE(log().find("not plugged: the program holds 3 devices of its driver HMTRX7350 already, its share"),
            std::string::npos)
      << log();
  EXPECT_EQ(plugsOfAnotherProgram({"Q0", "Q1", "Q2", "Q3", "Q4"}), 3);

  ASSERT_EQ(devices::unplug("G1"), STATUS_SUCCESS);
  EXPECT_EQ(plugsOfAnotherProgram({"P9"}), 0) << "a program's plug took the settings' slot";
  EXPECT_NE(log().find("not plugged: its driver HMTRX7350 runs 8 devices at most"), std::string::npos) << log();
  EXPECT_EQ(devices::plug("sms3230", "G1"), STATUS_SUCCESS) << log();
  const std::vector<devices::AttachedDevice> listed = devices::attachedDevices(false);
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                          [](const devices::AttachedDevice& d) { return d.serial == "G1" && d.present; }));
}

// A program's failing plugs are logged under its plugs, not under a key every device shares: a
// flood of them holds back no other device's start-up line. The host's copy of such words on
// stderr (its log file when a program started it) is escaped like the log's lines.
TEST_F(HostBounds, AProgramsFailingPlugsHoldBackNoOtherDevicesStartUpLine) {
  serveWithoutDrivers();
  RawConnection c;
  ASSERT_EQ(c.exchange(helloMessage()), kOk);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) c.exchange(plugMessage("RUNAWAY" + std::to_string(i) + "\x1b[2J"));
  EXPECT_NE(devices::plug("sms3230", "OTHER"), STATUS_SUCCESS);
  const std::string errors = testing::internal::GetCapturedStderr();
  const std::string text = log();
  EXPECT_NE(text.find("device start-up: no installed driver serves sms3230 serial OTHER"), std::string::npos) << text;
  EXPECT_EQ(errors.find('\x1b'), std::string::npos) << errors;
  EXPECT_NE(errors.find("serial RUNAWAY0\\x1b[2J"), std::string::npos) << errors;
}

}  // namespace
