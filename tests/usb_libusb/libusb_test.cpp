// Real USB devices through the real libusb, without hardware: this program holds a umockdev test bed
// whose devices answer usbdevfs requests from a simulated board, and runs the driver host with its
// libusb backend in a child under umockdev-wrapper. There the driver starts the device (the bridge's
// and the receiver's firmware downloads included), tunes it and streams a transport stream that the
// demultiplexer reads without a continuity error; the device pulled out mid-stream is a surprise
// removal that ends the graph with the device-gone error and leaves the device unlisted; plugged in
// again on its port it comes back under the same device path.
//
// The program is both sides: started plainly it starts itself again under umockdev-wrapper (the
// test bed's uevents reach the child's hot-plug only from inside the mock environment); started
// with --libusb-child it is the child. The child reports each step on a pipe; the parent plugs and
// pulls the board as the steps come.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "sim/boards/board_models.h"
#include "sim/bridge/bridge_model.h"
#include "tests/devices/startup_kit.h"
#include "tests/sim_continuity/chain_demux.h"
#include "tests/usb_libusb/umockdev_bed.h"

extern char** environ;

namespace {

using namespace devicestest;

constexpr char kChildFlag[] = "--libusb-child";
constexpr char kReportFd[] = "DTV_USBBED_REPORT_FD";
constexpr const char* kBoard = "sms3230";
// ISDB-T: the full-segment service's streams on UHF 27 and its PCR.
constexpr int kIsdbT = 13;
constexpr std::uint16_t kPcrPid = 0x01FF;
using Kind = chaintest::ElementaryPin::Kind;
const std::vector<chaintest::ElementaryPin> kStreams = {
    {u"Video", Kind::Video, 0x0100},
    {u"Audio", Kind::Audio, 0x0110},
};
constexpr int kStreamMs = 3000;

// ---- the child: the driver host on libusb, on the real clock

void report(const std::string& line) {
  static const int fd = [] {
    const char* v = std::getenv(kReportFd);
    return v ? std::atoi(v) : 1;
  }();
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) std::perror("report");
}

// Fails the child with a reason (the parent shows its stderr).
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "child: %s\n", why.c_str());
  for (const std::string& m : devices::messages()) std::fprintf(stderr, "child: host said: %s\n", m.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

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

  // The stream reaches the demultiplexer's pins for a while without a continuity error.
  void expectStream() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kStreamMs));
    const auto reports = demux.reports();
    for (const auto& r : reports)
      if (r.samples == 0) fail("no samples on the demultiplexer's " + narrow(r.name) + " pin");
    if (demux.continuityErrors() != 0)
      fail(std::to_string(demux.continuityErrors()) + " continuity errors; the demultiplexer's trace:\n" +
           demux.traces());
  }

  // Waits for the graph's error event of a device gone.
  void expectDeviceGone() {
    auto events = query<IMediaEventEx>(graph.get(), IID_IMediaEventEx);
    for (;;) {
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      if (events->GetEvent(&code, &p1, &p2, 15000) != S_OK) fail("no error event after the unplug");
      events->FreeEventParams(code, p1, p2);
      if (code != EC_ERRORABORT) continue;
      if (static_cast<HRESULT>(p1) != HRESULT_FROM_WIN32(55)) fail("the error event is not ERROR_DEV_NOT_EXIST");
      return;
    }
  }
};

std::vector<Listed> waitForTuners(std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::vector<Listed> tuners = listTuners();
    if (tuners.size() == count || std::chrono::steady_clock::now() > end) return tuners;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int childMain() {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) fail("CoInitializeEx");
  const std::size_t threadsAtStart = threadCount();
  std::vector<Listed> tuners = listTuners();
  if (tuners.size() != 1) fail("the device through libusb shows " + std::to_string(tuners.size()) + " tuners, not 1");
  const std::vector<devices::AttachedDevice> attached = devices::attachedDevices();
  if (attached.size() != 1 || !attached[0].present || attached[0].model != "usb")
    fail("the host does not list the real device");
  const std::u16string path = tuners[0].path;
  report("path " + narrow(path));
  {
    Graph g(tuners[0]);
    g.expectStream();
    report("streaming");
    g.expectDeviceGone();
    if (!listTuners().empty()) fail("the device pulled out is still listed");
  }
  report("gone");
  tuners = waitForTuners(1);
  if (tuners.size() != 1) fail("the device plugged in again does not show");
  if (tuners[0].path != path) fail("the device came back under " + narrow(tuners[0].path));
  report("back");
  {
    Graph g(tuners[0]);
    g.expectStream();
  }
  tuners.clear();
  devices::stop();
  if (threadCount() != threadsAtStart) fail("threads left behind");
  CoUninitialize();
  report("done");
  return 0;
}

// ---- the parent: the test bed and the board

struct Child {
  pid_t pid = -1;
  int reports = -1;
  std::string pending;

  // Starts this program as the child under umockdev-wrapper with `devices` as its settings.
  explicit Child(const std::string& devices) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    reports = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    setenv(devices::kDevicesVariable, devices.c_str(), 1);
    setenv(kReportFd, "3", 1);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return;
    char* args[] = {const_cast<char*>("umockdev-wrapper"), self, const_cast<char*>(kChildFlag), nullptr};
    if (posix_spawnp(&pid, "umockdev-wrapper", &actions, nullptr, args, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    unsetenv(kReportFd);
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (reports >= 0) close(reports);
  }

  // The child's next report, "" when it ends or says nothing for `seconds`.
  std::string next(int seconds = 60) {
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

// A board of the model as the factory leaves it.
std::unique_ptr<sim::PluggedBoard> makeBoard(const char* name) {
  const std::optional<sim::BoardModel> model = sim::findBoardModel(name);
  if (!model) return nullptr;
  auto board = model->make();
  if (sim::BridgeModel* bridge = board->bridge())
    for (const sim::EepromByte& b : model->eeprom) bridge->setEeprom(0, b.address, b.value);
  return board;
}

TEST(RealUsbDevice, StartsStreamsIsRemovedByAnUnplugAndComesBackUnderItsPathThroughTheRealLibusb) {
  auto board = makeBoard(kBoard);
  ASSERT_TRUE(board);
  std::unique_ptr<sim::PluggedBoard> again;  // outlives the bed that serves it
  usbbed::Testbed bed;
  const std::string sysfs = bed.plug(board->device(), 1, 2);
  ASSERT_FALSE(sysfs.empty());

  Child child("usb path=1-1");
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  const std::string path = child.next();
  ASSERT_EQ(path.rfind("path ", 0), 0u) << "the child did not bring the device up";
  EXPECT_NE(path.find("vid_0511&pid_0260#port-1-1#"), std::string::npos) << path;
  ASSERT_EQ(child.next(), "streaming");

  // Pulled out mid-stream: the node goes (its URBs end with ENODEV), then the board stops.
  bed.unplug(sysfs);
  board->pullPlug();
  ASSERT_EQ(child.next(), "gone");

  // A fresh board on the same port, at the next address, as the kernel numbers a device again.
  again = makeBoard(kBoard);
  ASSERT_FALSE(bed.plug(again->device(), 1, 3).empty());
  ASSERT_EQ(child.next(), "back");
  ASSERT_EQ(child.next(), "done");
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_GT(bed.requestsServed(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kChildFlag) return childMain();
  if (!std::getenv("DTV_USBBED_WRAPPED")) {
    setenv("DTV_USBBED_WRAPPED", "1", 1);
    // Once more under umockdev's preload. Under the address sanitizer the preload comes before
    // the sanitizer's runtime, which it accepts only when told not to check the order.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":") .append("verify_asan_link_order=0").c_str(), 1);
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
