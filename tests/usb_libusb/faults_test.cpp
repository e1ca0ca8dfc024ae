// Real USB devices that misbehave later than their plug, through the real libusb on the umockdev test
// bed (the parent holds the bed, a child under umockdev-wrapper runs the driver host): replies that
// go wrong part of the way through a start (short, over-long, garbage, stalls) leave each board
// unlisted with a message naming it, the step that failed and what to do; a stream endpoint that
// falls silent under a locked tuner while the commands still answer has the device given up within
// the driver's bound, its graph ended with an error and a line in the host's log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/devices/host_socket.h"
#include "sim/boards/board_models.h"
#include "sim/bridge/bridge_model.h"
#include "sim/chips/sms3230/sms3230_model.h"
#include "tests/devices/startup_kit.h"
#include "tests/it9300_lib/firmware_folder.h"
#include "tests/sim_continuity/chain_demux.h"
#include "tests/usb_libusb/umockdev_bed.h"

extern char** environ;

namespace {

using namespace devicestest;

constexpr char kChildFlag[] = "--libusb-child";
constexpr char kReportFd[] = "DTV_USBBED_REPORT_FD";
constexpr char kWordFd[] = "DTV_USBBED_WORD_FD";
constexpr int kResponseEndpoint = 0x81;
constexpr int kStreamEndpoint = 0x84;

// ---- the child: the driver host on libusb, on the real clock

void report(const std::string& line) {
  static const int fd = [] {
    const char* v = std::getenv(kReportFd);
    return v ? std::atoi(v) : 1;
  }();
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) std::perror("report");
}

void awaitWord() {
  const char* v = std::getenv(kWordFd);
  pollfd p{v ? std::atoi(v) : -1, POLLIN, 0};
  char c = 0;
  if (poll(&p, 1, 120000) != 1 || read(p.fd, &c, 1) != 1) {
    std::fprintf(stderr, "child: no word from the parent\n");
    std::_Exit(2);
  }
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "child: %s\n", why.c_str());
  for (const std::string& m : devices::messages()) std::fprintf(stderr, "child: host said: %s\n", m.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

// The host log's first line that holds every one of `words`, "" if none does within `seconds`.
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

int endChild() {
  devices::stop();
  CoUninitialize();
  report("done");
  return 0;
}

// Devices that fail later in their start: each of the host's messages ("said ...") and log lines
// ("logged ..."), then the tuners listed.
int childStart() {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) fail("CoInitializeEx");
  const std::size_t listed = listTuners().size();
  for (const std::string& m : devices::messages()) report("said " + m);
  std::ifstream log(devices::hostlink::logPath());
  for (std::string line; std::getline(log, line);) report("logged " + line);
  report("listed " + std::to_string(listed));
  return endChild();
}

// ISDB-T: the full-segment service's streams on UHF 27 and its PCR.
constexpr int kIsdbT = 13;
constexpr std::uint16_t kPcrPid = 0x01FF;
using Kind = chaintest::ElementaryPin::Kind;
const std::vector<chaintest::ElementaryPin> kStreams = {
    {u"Video", Kind::Video, 0x0100},
    {u"Audio", Kind::Audio, 0x0110},
};

// A graph on the tuner: antenna, tuner, the demultiplexer's pins; tuned to UHF 27 and running.
struct Graph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> tuner;
  dshowkit::Ref<ksproxytest::AntennaSource> antenna = ksproxytest::AntennaSource::create();
  chaintest::DemuxSide demux;

  explicit Graph(const Listed& listed) {
    if (listed.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, tuner.putVoid()) != S_OK) fail("bind the tuner");
    if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()) != S_OK)
      fail("make a graph");
    graph->AddFilter(antenna.get(), u"Antenna");
    graph->AddFilter(tuner.get(), u"Tuner");
    if (graph->ConnectDirect(antenna->outputPin(), pinOf(tuner.get(), PINDIR_INPUT).get(), nullptr) != S_OK)
      fail("connect the antenna");
    if (!demux.build(graph.get(), pinOf(tuner.get(), PINDIR_OUTPUT).get(), kStreams, kIsdbT, kPcrPid))
      fail("put the demultiplexer behind the tuner");
    if (query<IMediaControl>(graph.get(), IID_IMediaControl)->Run() != S_OK) fail("run the graph");
    auto topology = query<IBDA_Topology>(tuner.get(), IID_IBDA_Topology);
    ComPtr<IUnknown> node;
    if (topology) topology->GetControlNode(0, 1, kRfTunerNodeType, node.put());
    auto frequency = query<IBDA_FrequencyFilter>(node.get(), IID_IBDA_FrequencyFilter);
    auto device = query<IBDA_DeviceControl>(tuner.get(), IID_IBDA_DeviceControl);
    if (!frequency || !device) fail("the tuner has no frequency control");
    device->StartChanges();
    frequency->put_Bandwidth(6);
    frequency->put_Frequency(kUhf27KHz);
    if (device->CommitChanges() != S_OK) fail("tune UHF 27");
  }
  ~Graph() {
    query<IMediaControl>(graph.get(), IID_IMediaControl)->Stop();
    demux.teardown(graph.get());
  }
  // Samples reached every pin of the demultiplexer (waited for within a bound).
  bool streams() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
      bool all = true;
      for (const auto& r : demux.reports()) all = all && r.samples > 0;
      if (all) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

// A locked tuner whose stream falls silent from the parent's word on: the graph's error event, the
// device no longer listed, and the host's log line that says why.
int childSilentStream() {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) fail("CoInitializeEx");
  std::vector<Listed> tuners = listTuners();
  if (tuners.size() != 1) fail("the device through libusb shows " + std::to_string(tuners.size()) + " tuners, not 1");
  {
    Graph g(tuners[0]);
    if (!g.streams()) fail("no stream before the fault");
    report("streaming");
    awaitWord();
    const auto silentFrom = std::chrono::steady_clock::now();
    auto events = query<IMediaEventEx>(g.graph.get(), IID_IMediaEventEx);
    const auto end = silentFrom + std::chrono::seconds(60);
    for (bool ended = false; !ended;) {
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) {
        if (std::chrono::steady_clock::now() > end) fail("no error event after the stream fell silent");
        continue;
      }
      events->FreeEventParams(code, p1, p2);
      ended = code == EC_ERRORABORT;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - silentFrom);
    report("ended after " + std::to_string(seconds.count()));
    const auto unlisted = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!listTuners().empty() && std::chrono::steady_clock::now() < unlisted)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!listTuners().empty()) fail("the device given up is still listed");
    const std::string line = awaitLogLine({"brought nothing for 15 s while the tuner was locked"}, 30);
    if (line.empty()) fail("no line in the host's log says the stream brought nothing");
    report("logged " + line);
  }
  tuners.clear();
  return endChild();
}

// ---- the parent: the test bed and the boards

struct Child {
  pid_t pid = -1;
  int reports = -1;
  int words = -1;
  std::string pending;
  std::filesystem::path runtime;

  Child(const std::string& devicesSetting, const std::string& scenario) {
    int fds[2], back[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    reports = fds[0];
    if (pipe2(back, O_CLOEXEC) != 0) return;
    words = back[1];
    char folder[] = "/tmp/dtv-usbfaults-XXXXXX";
    if (mkdtemp(folder)) runtime = folder;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_adddup2(&actions, back[0], 4);
    setenv(devices::kDevicesVariable, devicesSetting.c_str(), 1);
    setenv(kReportFd, "3", 1);
    setenv(kWordFd, "4", 1);
    const char* previousRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keptRuntime = previousRuntime ? previousRuntime : "";
    if (!runtime.empty()) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) >= 0) {
      std::string s = scenario;
      std::vector<char*> args{const_cast<char*>("umockdev-wrapper"), self, const_cast<char*>(kChildFlag), s.data(),
                              nullptr};
      if (posix_spawnp(&pid, "umockdev-wrapper", &actions, nullptr, args.data(), environ) != 0) pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    close(back[0]);
    unsetenv(kReportFd);
    unsetenv(kWordFd);
    if (previousRuntime) setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  ~Child() {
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
  void go() {
    if (write(words, "g", 1) != 1) std::perror("go");
  }
  std::string next(int seconds = 150) {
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
      char buffer[256];
      const ssize_t n = read(reports, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int exitCode() {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

void writeReceiverFirmware(const it9300_test::FirmwareFolder& folder) {
  const sim::Sms3230Model::Config receiver;
  std::vector<BYTE> image;
  for (std::uint32_t word : {0x40u, receiver.imageLength, receiver.loadAddress})
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<BYTE>(word >> (8 * i)));
  for (std::uint32_t i = 0; i < receiver.imageLength; ++i) image.push_back(static_cast<BYTE>(i * 7));
  folder.write("sms3230.fw", image.data(), image.size());
}

std::unique_ptr<sim::PluggedBoard> makeBoard(const char* name) {
  const std::optional<sim::BoardModel> model = sim::findBoardModel(name);
  if (!model) return nullptr;
  auto board = model->make();
  if (sim::BridgeModel* bridge = board->bridge())
    for (const sim::EepromByte& b : model->eeprom) bridge->setEeprom(0, b.address, b.value);
  return board;
}

constexpr const char* kStartBoards[] = {"sms3230", "five_stream:2nb9", "dvb_t2", "five_tuner"};

// The replies of each board's whole start (a clean one, through the bed): the fault runs below meet
// their fault half-way through the start after the bridge's first commands, where the bridge and
// its tuners are being set up.
std::map<std::string, long> g_replies;

bool cleanStartsMeasured() {
  if (!g_replies.empty()) return true;
  std::vector<std::unique_ptr<sim::PluggedBoard>> boards;
  it9300_test::FirmwareFolder firmware;
  writeReceiverFirmware(firmware);
  usbbed::Testbed bed;
  std::string settings;
  for (std::size_t i = 0; i < std::size(kStartBoards); ++i) {
    boards.push_back(makeBoard(kStartBoards[i]));
    if (!boards.back()) return false;
    const int port = static_cast<int>(i) + 1;
    if (bed.plug(boards.back()->device(), port, port + 1).empty()) return false;
    settings += "usb path=1-" + std::to_string(port) + ";";
  }
  Child child(settings, "start");
  std::string line;
  while ((line = child.next()).rfind("said ", 0) == 0 || line.rfind("logged ", 0) == 0) {
  }
  if (line.rfind("listed ", 0) != 0) return false;
  while (!(line = child.next()).empty() && line != "done") {
  }
  child.exitCode();
  for (std::size_t i = 0; i < boards.size(); ++i) {
    sim::BridgeModel* bridge = boards[i]->bridge();
    if (!bridge) return false;
    g_replies[kStartBoards[i]] = static_cast<long>(bridge->commands().size());
  }
  return true;
}

struct StartFault {
  usbbed::Fault fault;
  const char* name;
};

class MisbehavingLaterInTheStart : public ::testing::TestWithParam<StartFault> {};

TEST_P(MisbehavingLaterInTheStart, EachBoardIsLeftOutWithItsStepAndWhatToDo) {
  ASSERT_TRUE(cleanStartsMeasured());
  const StartFault& c = GetParam();
  std::vector<std::unique_ptr<sim::PluggedBoard>> boards;
  it9300_test::FirmwareFolder firmware;
  writeReceiverFirmware(firmware);
  usbbed::Testbed bed;
  std::string settings;
  for (std::size_t i = 0; i < std::size(kStartBoards); ++i) {
    boards.push_back(makeBoard(kStartBoards[i]));
    ASSERT_TRUE(boards.back()) << kStartBoards[i];
    const int port = static_cast<int>(i) + 1;
    const std::string sysfs = bed.plug(boards.back()->device(), port, port + 1);
    ASSERT_FALSE(sysfs.empty());
    const long replies = g_replies[kStartBoards[i]];
    ASSERT_GT(replies, 20) << kStartBoards[i];
    bed.setFaultFrom(sysfs, c.fault, replies / 2, kResponseEndpoint);
    settings += "usb path=1-" + std::to_string(port) + ";";
  }
  Child child(settings, "start");
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  std::vector<std::string> said;
  std::string line;
  while ((line = child.next()).rfind("said ", 0) == 0 || line.rfind("logged ", 0) == 0)
    said.push_back(line.substr(line.find(' ') + 1));
  std::string all;
  for (const std::string& m : said) all += m + "\n";
  EXPECT_EQ(line, "listed 0") << all;
  while (!(line = child.next()).empty() && line != "done") ADD_FAILURE() << line;
  EXPECT_EQ(line, "done") << "the child hung or failed";
  // Each device's message names it, says its start failed and what to do; the boards whose tuners
  // start without a download of their own name the step, the start of the bridge and its tuners.
  // (The receiver's board meets the fault in its receiver's download; the host's message then holds
  // an earlier note of the driver's, not yet the download's words.)
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const std::string instance = "port-1-" + std::to_string(i + 1) + " ";
    const bool receiver = std::string(kStartBoards[i]) == "sms3230";
    const bool told = std::any_of(said.begin(), said.end(), [&](const std::string& m) {
      return m.find(instance) != std::string::npos && m.find("failed to start") != std::string::npos &&
             m.find("plug it in again") != std::string::npos &&
             (receiver || m.find("the start failed while starting the bridge and its tuners") != std::string::npos);
    });
    EXPECT_TRUE(told) << "nothing the host said names " << kStartBoards[i] << " (" << instance
                      << "), its failed start and what to do:\n" << all;
  }
  EXPECT_EQ(child.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(FaultyUsbDevice, MisbehavingLaterInTheStart,
                         ::testing::Values(StartFault{usbbed::Fault::kShort, "short"},
                                           StartFault{usbbed::Fault::kLong, "long"},
                                           StartFault{usbbed::Fault::kGarbage, "garbage"},
                                           StartFault{usbbed::Fault::kStall, "stall"}),
                         [](const ::testing::TestParamInfo<StartFault>& info) { return std::string(info.param.name); });

TEST(SilentStream, ALockedTunersSilentStreamEndpointGivesTheDeviceUpWithinItsBound) {
  auto board = makeBoard("sms3230");
  ASSERT_TRUE(board);
  it9300_test::FirmwareFolder firmware;
  writeReceiverFirmware(firmware);
  usbbed::Testbed bed;
  const std::string sysfs = bed.plug(board->device(), 1, 2);
  ASSERT_FALSE(sysfs.empty());
  Child child("usb path=1-1", "silent");
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  ASSERT_EQ(child.next(), "streaming");
  bed.setFaultFrom(sysfs, usbbed::Fault::kSilence, 0, kStreamEndpoint);
  child.go();
  const std::string ended = child.next(90);
  ASSERT_EQ(ended.rfind("ended after ", 0), 0u) << "the child hung or failed: " << ended;
  // The driver's bound, 15 s, plus the reads on their way and the host's removal; not a minute.
  EXPECT_LE(std::stol(ended.substr(12)), 40) << ended;
  const std::string logged = child.next();
  EXPECT_EQ(logged.rfind("logged ", 0), 0u) << logged;
  EXPECT_NE(logged.find("device "), std::string::npos) << logged;
  ASSERT_EQ(child.next(), "done");
  EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kChildFlag) {
    const std::string scenario = argc > 2 ? argv[2] : "";
    if (scenario == "silent") return childSilentStream();
    return childStart();
  }
  if (!std::getenv("DTV_USBBED_WRAPPED")) {
    setenv("DTV_USBBED_WRAPPED", "1", 1);
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
    std::vector<char*> args{const_cast<char*>("umockdev-wrapper")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("umockdev-wrapper", args.data());
    std::perror("umockdev-wrapper (Debian package umockdev)");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
