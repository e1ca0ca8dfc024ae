/*
 * Runs USB tests as two processes of one executable: the parent holds the test bed and its boards,
 * and the child, respawned through umockdev-wrapper, builds DirectShow graphs on the tuners it
 * finds. The child writes one-line reports to a pipe, which the parent takes off in order, and the
 * parent releases the child's waits with single bytes on a second pipe. The pipes' descriptor
 * numbers and the device settings travel in environment variables, so they are set before the
 * spawn. A child that meets an unexpected state prints why and exits with 2, which the parent sees
 * as an empty report and a non-zero exit code.
 */
#include "tests/usb_libusb/libusb_kit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/devices/host_socket.h"
#include "sim/bridge/bridge_model.h"
#include "sim/chips/sms3230/sms3230_model.h"

extern char** environ;

namespace usbkit {

using namespace devicestest;

namespace {

constexpr char kReportFd[] = "DTV_USBBED_REPORT_FD";
constexpr char kWordFd[] = "DTV_USBBED_WORD_FD";
// ISDB-T: the full-segment service's streams on UHF 27 and its PCR.
constexpr int kIsdbT = 13;
constexpr std::uint16_t kPcrPid = 0x01FF;
using Kind = chaintest::ElementaryPin::Kind;
const std::vector<chaintest::ElementaryPin> kStreams = {
    {u"Video", Kind::Video, 0x0100},
    {u"Audio", Kind::Audio, 0x0110},
};
// The least time expectStream lets the graph run before it looks at samples and continuity errors.
constexpr int kStreamMs = 3000;

}  // namespace

// ---- the child

void obeyFilePermissions() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) fail(std::string("capget: ") + std::strerror(errno));
  // These two capabilities let root pass over file mode bits. They leave the permitted set as well
  // as the effective one, so the process cannot raise them again later. The sets are spread over
  // 32-bit words: capability 1 is bit 1 (mask 2) of word 0.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    data[CAP_TO_INDEX(cap)].permitted &= ~CAP_TO_MASK(cap);
    data[CAP_TO_INDEX(cap)].inheritable &= ~CAP_TO_MASK(cap);
  }
  if (syscall(SYS_capset, &header, data) != 0) fail(std::string("capset: ") + std::strerror(errno));
}

// The descriptor is looked up once, at the first report; without the variable the lines go to
// standard output. Text and newline go out in one write, since the parent splits its input at
// newlines.
void report(const std::string& line) {
  static const int fd = [] {
    const char* v = std::getenv(kReportFd);
    return v ? std::atoi(v) : 1;
  }();
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) std::perror("report");
}

// Takes one byte, so each call needs its own go() from the parent. Two minutes without one, or a
// pipe the parent has closed (the read gives 0), ends the child with 2.
void awaitWord() {
  const char* v = std::getenv(kWordFd);
  pollfd p{v ? std::atoi(v) : -1, POLLIN, 0};
  char c = 0;
  if (poll(&p, 1, 120000) != 1 || read(p.fd, &c, 1) != 1) {
    std::fprintf(stderr, "child: no word from the parent\n");
    std::_Exit(2);
  }
}

// Doesn't return: _Exit skips destructors and exit handlers, so a graph or driver in a bad state
// cannot hang the child on its way out. The host's messages are printed first, as they would be
// lost with the process.
void fail(const std::string& why) {
  std::fprintf(stderr, "child: %s\n", why.c_str());
  for (const std::string& m : devices::messages()) std::fprintf(stderr, "child: host said: %s\n", m.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

// On a time-out the last list is returned whatever its size, so callers check the count
// themselves. A count of 0 waits for the devices to disappear.
std::vector<Listed> waitForTuners(std::size_t count, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    std::vector<Listed> tuners = listTuners();
    if (tuners.size() == count || std::chrono::steady_clock::now() > end) return tuners;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Finds the first line that holds all the words, in any order, or returns an empty string at the
// time-out. The log is reopened and read from its start on each pass, so lines written meanwhile
// are found.
std::string awaitLogLine(const std::vector<std::string>& words, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    std::ifstream log(devices::hostlink::logPath());
    for (std::string line; std::getline(log, line);) {
      bool all = true;
      for (const std::string& w : words) all = all && line.find(w) != std::string::npos;
      if (all) return line;
    }
    if (std::chrono::steady_clock::now() > end) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The tuners are listed before messages and log are read, so what the listing brings about can be
// reported too. The "listed" line must come last: saidUntil in the parent gathers "said" and
// "logged" lines and stops at the first other one.
void reportStart() {
  const std::size_t listed = listTuners().size();
  for (const std::string& m : devices::messages()) report("said " + m);
  std::ifstream log(devices::hostlink::logPath());
  for (std::string line; std::getline(log, line);) report("logged " + line);
  report("listed " + std::to_string(listed));
}

// Builds antenna, tuner and demultiplexer, runs the graph and tunes to UHF 27. Without `commit`
// any failure ends the child; with it, the result of the start or the tune is handed back, while
// failures in building the graph still end the child.
Graph::Graph(const Listed& listed, HRESULT* commit) {
  if (listed.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, tuner.putVoid()) != S_OK) fail("bind the tuner");
  if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()) != S_OK)
    fail("make a graph");
  graph->AddFilter(antenna.get(), u"Antenna");
  graph->AddFilter(tuner.get(), u"Tuner");
  if (graph->ConnectDirect(antenna->outputPin(), pinOf(tuner.get(), PINDIR_INPUT).get(), nullptr) != S_OK)
    fail("connect the antenna");
  if (!demux.build(graph.get(), pinOf(tuner.get(), PINDIR_OUTPUT).get(), kStreams, kIsdbT, kPcrPid))
    fail("put the demultiplexer behind the tuner");
  // The graph's start powers the tuner, which may set its chip up: with `commit`, a start that
  // fails is kept there as the tune's result.
  if (const HRESULT ran = query<IMediaControl>(graph.get(), IID_IMediaControl)->Run(); ran != S_OK) {
    if (!commit) fail("run the graph");
    *commit = ran;
    // The constructor has completed, so the destructor still stops the graph and takes the
    // demultiplexer down; no tune is attempted.
    return;
  }
  const HRESULT committed = tune(kUhf27KHz);
  if (committed == E_NOINTERFACE && !commit) fail("the tuner has no frequency control");
  if (commit) *commit = committed;
  else if (committed != S_OK) fail("tune UHF 27");
}

HRESULT Graph::tune(ULONG kHz) {
  auto topology = query<IBDA_Topology>(tuner.get(), IID_IBDA_Topology);
  ComPtr<IUnknown> node;
  if (topology) topology->GetControlNode(0, 1, kRfTunerNodeType, node.put());
  auto frequency = query<IBDA_FrequencyFilter>(node.get(), IID_IBDA_FrequencyFilter);
  auto device = query<IBDA_DeviceControl>(tuner.get(), IID_IBDA_DeviceControl);
  // A device given up while the graph started is gone with its tuner's nodes.
  if (!frequency || !device) return E_NOINTERFACE;
  device->StartChanges();
  frequency->put_Bandwidth(6);
  // The driver tunes as the frequency is put: a tune that fails says so there.
  const HRESULT put = frequency->put_Frequency(kHz);
  const HRESULT committed = device->CommitChanges();
  // The put's failure takes precedence, because CommitChanges may succeed after it and would hide
  // the failed tune.
  return FAILED(put) ? put : committed;
}

// The graph is stopped before the demultiplexer is taken out of it, so no samples are flowing
// during the teardown.
Graph::~Graph() {
  query<IMediaControl>(graph.get(), IID_IMediaControl)->Stop();
  demux.teardown(graph.get());
}

// On busy cores the first samples may take long: they are waited for, within a bound.
void Graph::expectStream() {
  std::this_thread::sleep_for(std::chrono::milliseconds(kStreamMs));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Gives the name of the first pin without a sample, or an empty string once each pin has had
  // one.
  auto starved = [&]() -> std::string {
    for (const auto& r : demux.reports())
      if (r.samples == 0) return narrow(r.name);
    return {};
  };
  std::string pin;
  while (!(pin = starved()).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!pin.empty()) fail("no samples on the demultiplexer's " + pin + " pin");
  if (demux.continuityErrors() != 0)
    fail(std::to_string(demux.continuityErrors()) + " continuity errors; the demultiplexer's trace:\n" +
         demux.traces());
}

// Reads events until EC_ERRORABORT, freeing each one's parameters and passing over other codes.
// Unless `anyError` is set, the event's first parameter must be 0x80070037, the HRESULT form of
// Win32 error 55. The deadline is checked when a 100 ms wait brings no event.
void Graph::expectDeviceGone(bool anyError, int seconds) {
  auto events = query<IMediaEventEx>(graph.get(), IID_IMediaEventEx);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    const HRESULT got = events->GetEvent(&code, &p1, &p2, 100);
    if (got != S_OK) {
      if (std::chrono::steady_clock::now() > end) fail("no error event after the device went");
      continue;
    }
    events->FreeEventParams(code, p1, p2);
    if (code != EC_ERRORABORT) continue;
    if (!anyError && static_cast<HRESULT>(p1) != HRESULT_FROM_WIN32(55)) fail("the error event is not ERROR_DEV_NOT_EXIST");
    return;
  }
}

// Unlike expectStream, this reports a time-out to the caller instead of ending the child, and it
// doesn't look at continuity.
bool Graph::streams() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (;;) {
    bool all = true;
    for (const auto& r : demux.reports()) all = all && r.samples > 0;
    if (all) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// ---- the parent

Child::Child(const std::string& devices, std::vector<std::string> scenario, const char* startWaitMs) {
  // Both pipes are close-on-exec, so the spawned process inherits just the copies that dup2 makes
  // as descriptors 3 and 4, which lose that flag.
  int fds[2], back[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  reports = fds[0];
  if (pipe2(back, O_CLOEXEC) != 0) return;
  words = back[1];
  char folder[] = "/tmp/dtv-usbbed-XXXXXX";
  if (mkdtemp(folder)) runtime = folder;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_adddup2(&actions, back[0], 4);
  // The spawn passes on this process's own environment, so the child's variables are set here and
  // the pipe, wait and runtime ones are put back after it.
  setenv(devices::kDevicesVariable, devices.c_str(), 1);
  if (startWaitMs) setenv(devices::kStartWaitVariable, startWaitMs, 1);
  setenv(kReportFd, "3", 1);
  setenv(kWordFd, "4", 1);
  const char* previousRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string keptRuntime = previousRuntime ? previousRuntime : "";
  if (!runtime.empty()) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) >= 0) {
    std::vector<char*> args{const_cast<char*>("umockdev-wrapper"), self, const_cast<char*>(kChildFlag)};
    for (std::string& s : scenario) args.push_back(s.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid, "umockdev-wrapper", &actions, nullptr, args.data(), environ) != 0) pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends: while it held the write end open, next()
  // would never see the end of file of a child that died.
  close(fds[1]);
  close(back[0]);
  if (startWaitMs) unsetenv(devices::kStartWaitVariable);
  unsetenv(kReportFd);
  unsetenv(kWordFd);
  if (previousRuntime) setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

// Kills a child that a failed assertion left running. After exitCode() has reaped it, pid is -1
// and this step is skipped.
Child::~Child() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (reports >= 0) close(reports);
  if (words >= 0) close(words);
  if (!runtime.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
  }
}

void Child::go() {
  if (write(words, "g", 1) != 1) std::perror("go");
}

// One read may bring several lines or part of one, so the rest stays in `pending`: after
// "moved\ntun" the call returns "moved" and keeps "tun" for the next. An empty result means a
// time-out, a closed pipe or a read error.
std::string Child::next(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (const std::size_t nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{reports, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[512];
    const ssize_t n = read(reports, buffer, sizeof buffer);
    if (n <= 0) return {};
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// Waits without a time limit, so it is called once the child is expected to end. A child killed by
// a signal gives 128 plus its number, for example 137 for SIGKILL (9).
int Child::exitCode() {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Messages and log lines are returned together without their first word, so "said x" becomes "x".
// The line that ended the run is left in `last`, empty if the child fell silent or died.
std::vector<std::string> saidUntil(Child& child, std::string& last) {
  std::vector<std::string> said;
  while ((last = child.next()).rfind("said ", 0) == 0 || last.rfind("logged ", 0) == 0)
    said.push_back(last.substr(last.find(' ') + 1));
  return said;
}

void writeReceiverFirmware(const it9300_test::FirmwareFolder& folder) {
  // The image follows the simulated receiver's default configuration: a header of three
  // little-endian 32-bit words (0x40 becomes 40 00 00 00), then imageLength bytes of a pattern,
  // where byte 37 is 259 cut to 3.
  const sim::Sms3230Model::Config receiver;
  std::vector<BYTE> image;
  for (std::uint32_t word : {0x40u, receiver.imageLength, receiver.loadAddress})
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<BYTE>(word >> (8 * i)));
  for (std::uint32_t i = 0; i < receiver.imageLength; ++i) image.push_back(static_cast<BYTE>(i * 7));
  folder.write("sms3230.fw", image.data(), image.size());
}

// Returns null for an unknown name. A board without a bridge is returned as made, with no EEPROM
// bytes set.
std::unique_ptr<sim::PluggedBoard> makeBoard(const char* name) {
  const std::optional<sim::BoardModel> model = sim::findBoardModel(name);
  if (!model) return nullptr;
  auto board = model->make();
  if (sim::BridgeModel* bridge = board->bridge())
    for (const sim::EepromByte& b : model->eeprom) bridge->setEeprom(0, b.address, b.value);
  return board;
}

PluggedReceiver::PluggedReceiver() {
  writeReceiverFirmware(firmware);
  // An empty `sysfs` tells the test that the board could not be made or plugged.
  if (board) sysfs = bed.plug(board->device(), 1, 2);
}

// Stops at the first board that cannot be made or plugged, so callers compare the result's size
// with kStartBoards. Board i goes to port i + 1, and the first adds "usb path=1-1;" to `settings`.
std::vector<std::string> plugStartBoards(usbbed::Testbed& bed, std::vector<std::unique_ptr<sim::PluggedBoard>>& boards,
                                         std::string& settings, usbbed::Fault fault, long vanishAfterUrbs) {
  std::vector<std::string> plugged;
  for (std::size_t i = 0; i < std::size(kStartBoards); ++i) {
    boards.push_back(makeBoard(kStartBoards[i]));
    if (!boards.back()) break;
    const int port = static_cast<int>(i) + 1;
    const std::string sysfs = bed.plug(boards.back()->device(), port, port + 1, fault, vanishAfterUrbs);
    if (sysfs.empty()) break;
    plugged.push_back(sysfs);
    settings += "usb path=1-" + std::to_string(port) + ";";
  }
  return plugged;
}

int runTests(int argc, char** argv) {
  // The variable survives the exec and marks the second pass, without which the program would
  // start itself over and over.
  if (!std::getenv("DTV_USBBED_WRAPPED")) {
    setenv("DTV_USBBED_WRAPPED", "1", 1);
    // Once more under umockdev's preload. Under the address sanitizer the preload comes before
    // the sanitizer's runtime, which it accepts only when told not to check the order.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // Options already set are kept in front: "a=1" becomes "a=1:verify_asan_link_order=0".
    setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
    std::vector<char*> args{const_cast<char*>("umockdev-wrapper")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("umockdev-wrapper", args.data());
    // execvp returns only when it fails, so this is reached when the wrapper could not be started.
    std::perror("umockdev-wrapper (Debian package umockdev)");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace usbkit
