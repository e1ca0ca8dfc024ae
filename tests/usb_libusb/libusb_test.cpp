// Real USB devices through the real libusb, without hardware: this program holds a umockdev test bed
// whose devices answer usbdevfs requests from a simulated board, and runs the driver host with its
// libusb backend in a child under umockdev-wrapper. There the driver starts the device (the bridge's
// and the receiver's firmware downloads included), tunes it and streams a transport stream that the
// demultiplexer reads without a continuity error; the device pulled out mid-stream is a surprise
// removal that ends the graph with the device-gone error and leaves the device unlisted (the log
// saying so once); plugged in again on its port it comes back under the same device path (after a
// start that failed there meanwhile, whose message it takes back) and streams again, and a pipe
// reset and a port reset then reach the board through libusb.
//
// Devices that misbehave (they stall, answer garbage, fall silent or vanish; from the plug or in the
// middle of a stream) neither crash nor hang the host: one that fails at its start is left out with
// a message that names it and the step that failed, and one that fails mid-stream is handled as its
// fault asks (the stream pipe reset, the fault logged, the device given up) with a line in the
// host's log.
//
// The program is both sides: started plainly it starts itself again under umockdev-wrapper (the
// test bed's uevents reach the child's hot-plug only from inside the mock environment); started
// with --libusb-child it is the child. The child reports each step on a pipe and, where the parent
// must look at the bed first, waits for its word on another; the parent plugs and pulls the board
// and switches its faults as the steps come.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <libusb.h>

#include "platform/devices/host_socket.h"
#include "platform/kernel/thread.h"
#include "platform/usb/bus.h"
#include "platform/usb/libusb_backend.h"
#include "platform/usb/firmware.h"
#include "sim/boards/board_models.h"
#include "sim/bridge/bridge_model.h"
#include "sim/bridge/bridge_usb_device.h"
#include "sim/usb/sim_usb_device.h"
#include "tests/common/program.h"
#include "tests/devices/startup_kit.h"
#include "tests/it9300_lib/firmware_folder.h"
#include "tests/sim_continuity/chain_demux.h"
#include "tests/usb_libusb/libusb_kit.h"
#include "tests/usb_libusb/umockdev_bed.h"

namespace {

using namespace devicestest;
using namespace usbkit;

constexpr const char* kBoard = "sms3230";

// ---- the child: the driver host on libusb, on the real clock

// A child's first and last steps: COM up and the threads noted; then the host stopped, no thread
// of it left behind, COM down and "done" reported.
using Threads = std::map<std::string, std::string>;  // thread id: name
Threads threadsNow() {
  Threads out;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm("/proc/self/task/" + std::string(e->d_name) + "/comm");
      std::string name;
      std::getline(comm, name);
      // A kernel worker waiting for its next item belongs to no component and ends by itself.
      if (name != kernel::kIdleWorkerName) out.emplace(e->d_name, name);
    }
    closedir(d);
  }
  return out;
}
// The threads of `now` that were not there at the start, by name and id.
std::string threadsAdded(const Threads& atStart, const Threads& now) {
  std::string names;
  for (const auto& [id, name] : now)
    if (!atStart.count(id)) names += " " + name + " (" + id + ")";
  return names;
}
Threads beginChild() {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) fail("CoInitializeEx");
  return threadsNow();
}
// `stopped` runs once the host has stopped (its log complete).
int endChild(const Threads& atStart, const std::function<void()>& stopped = {}) {
  devices::stop();
  if (stopped) stopped();
  // Every thread the host's kernel layer started has finished once the host has stopped. The bound
  // is well past what a loaded machine takes to let them finish, and short of a control transfer's
  // 5-s time-out: a thread still blocked in a transfer is one left behind.
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> kernelThreadsDone = finished->get_future();
  std::thread([finished] {
    kernel::waitForKernelThreads();
    finished->set_value();
  }).detach();
  if (kernelThreadsDone.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
    fail(std::to_string(kernel::liveKernelThreads()) + " of the host's threads still run after it stopped:" +
         threadsAdded(atStart, threadsNow()));
  // A thread that has finished may still be on its way out of the system for a moment (the waiter
  // above among them).
  std::string left = threadsAdded(atStart, threadsNow());
  for (int look = 0; look < 100 && !left.empty(); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = threadsAdded(atStart, threadsNow());
  }
  if (!left.empty()) fail("threads left behind:" + left);
  CoUninitialize();
  report("done");
  return 0;
}

// Devices that misbehave from their plug: the host starts them (a listing waits for the starts
// under way). Reports each of the host's messages ("said ...") and log lines ("logged ..."), the
// tuners listed and the devices attached.
int childStartFaults() {
  const Threads threadsAtStart = beginChild();
  reportStart();
  for (const devices::AttachedDevice& a : devices::attachedDevices())
    if (a.present) report("present " + a.serial);
  return endChild(threadsAtStart);
}

// A device that misbehaves mid-stream from the parent's word on: what the host does with it, and
// the line of the host's log that names the device and holds `logged`.
int childStreamFault(const std::string& fault, const std::string& logged) {
  const Threads threadsAtStart = beginChild();
  std::vector<Listed> tuners = listTuners();
  if (tuners.size() != 1) fail("the device through libusb shows " + std::to_string(tuners.size()) + " tuners, not 1");
  const std::vector<devices::AttachedDevice> attached = devices::attachedDevices();
  if (attached.size() != 1) fail("the host does not list the real device");
  const std::string device = "device " + attached[0].serial + " ";
  {
    Graph g(tuners[0]);
    g.expectStream();
    report("streaming");
    if (fault == "stall" || fault == "garbage") {
      // The stream goes on failing; the parent looks at the bed, then the graph stops.
      report("running");
    } else {
      // Given up: the graph ends with an error and the device is no longer listed.
      g.expectDeviceGone(fault != "vanish", 60);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!listTuners().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!listTuners().empty()) fail("the device given up is still listed");
      report("gone");
    }
    const std::string line = awaitLogLine({device, logged}, 60);
    if (line.empty()) fail("no line in the host's log names the device and says \"" + logged + "\"");
    report("logged " + line);
    if (fault == "stall" || fault == "garbage") awaitWord();
  }
  tuners.clear();
  return endChild(threadsAtStart);
}

// Whether one of the host's messages holds `words`, within `seconds`.
bool awaitMessage(const std::string& words, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    for (const std::string& m : devices::messages())
      if (m.find(words) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int childMain() {
  const Threads threadsAtStart = beginChild();
  std::vector<Listed> tuners = listTuners();
  if (tuners.size() != 1) fail("the device through libusb shows " + std::to_string(tuners.size()) + " tuners, not 1");
  const std::vector<devices::AttachedDevice> attached = devices::attachedDevices();
  if (attached.size() != 1 || !attached[0].present || attached[0].model != "usb")
    fail("the host does not list the real device");
  const std::u16string path = tuners[0].path;
  const std::string device = "device " + attached[0].serial + " (";
  report("path " + narrow(path));
  {
    Graph g(tuners[0]);
    g.expectStream();
    report("streaming");
    g.expectDeviceGone();
    if (!listTuners().empty()) fail("the device pulled out is still listed");
  }
  // The host has let the device go once its log says it was unplugged: a device plugged in on its
  // port after that is the same device again, not a second one beside it.
  if (awaitLogLine({device, ") unplugged"}, 60).empty()) fail("the host's log does not say the device was unplugged");
  report("gone");
  // Plugged in again, it stalls: its start fails with a message (its record let go as it is said).
  if (!awaitMessage("failed to start ", 60)) fail("the start of the stalling device failed without a message");
  report("failed");
  tuners = waitForTuners(1);
  if (tuners.size() != 1) fail("the device plugged in again does not show");
  if (tuners[0].path != path) fail("the device came back under " + narrow(tuners[0].path));
  // Up now: the message of its failed start no longer holds.
  for (const std::string& m : devices::messages())
    if (m.find("failed to start ") != std::string::npos) fail("the device is up, and the host still says: " + m);
  report("back");
  {
    Graph g(tuners[0]);
    g.expectStream();
  }
  // A pipe reset and a port reset of the idle device reach it through libusb (the bed sees a clear
  // halt and a reset) and succeed.
  sim::PluggedBoard* board = devices::boardOf(attached[0].serial);
  if (!board) fail("the device plugged in again has no board");
  if (board->device().resetEndpoint(sim::BridgeUsbDevice::kStreamEndpoint) != USBD_STATUS_SUCCESS)
    fail("the stream pipe's reset failed");
  if (board->device().resetPort() != STATUS_SUCCESS) fail("the port reset failed");
  tuners.clear();
  // Each of the reads the pull ended told the driver so: the log says it once.
  return endChild(threadsAtStart, [&] {
    std::ifstream log(devices::hostlink::logPath());
    int pulled = 0;
    for (std::string line; std::getline(log, line);)
      pulled += line.find(device) != std::string::npos && line.find("pulled out while streaming") != std::string::npos;
    if (pulled != 1)
      fail("the host's log says " + std::to_string(pulled) + " times that the device was pulled out while streaming");
  });
}

// ---- the parent: the test bed and the board

sim::BridgeUsbDevice& bridgeOf(sim::PluggedBoard& board) { return dynamic_cast<sim::BridgeUsbDevice&>(board.device()); }

TEST(RealUsbDevice, StartsStreamsIsRemovedByAnUnplugAndComesBackUnderItsPathThroughTheRealLibusb) {
  auto failing = makeBoard(kBoard), again = makeBoard(kBoard);  // outlive the bed that serves them
  ASSERT_TRUE(failing && again);
  PluggedReceiver r;  // the child inherits its firmware
  ASSERT_FALSE(r.sysfs.empty());

  Child child("usb path=1-1", {}, kStartWaitMs);
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  const std::string path = child.next();
  ASSERT_EQ(path.rfind("path ", 0), 0u) << "the child did not bring the device up";
  EXPECT_NE(path.find("vid_0511&pid_0260#port-1-1#"), std::string::npos) << path;
  ASSERT_EQ(child.next(), "streaming");

  // Pulled out mid-stream: the node goes (its URBs end with ENODEV), then the board stops.
  r.bed.unplug(r.sysfs);
  r.board->pullPlug();
  ASSERT_EQ(child.next(), "gone");

  // Fresh boards on the same port, each at the next address, as the kernel numbers a device again:
  // first one that stalls (its start fails), pulled out again, then one that answers.
  const std::string stalling = r.bed.plug(failing->device(), 1, 3, usbbed::Fault::kStall);
  ASSERT_FALSE(stalling.empty());
  ASSERT_EQ(child.next(), "failed");
  r.bed.unplug(stalling);
  failing->pullPlug();
  ASSERT_FALSE(r.bed.plug(again->device(), 1, 4).empty());
  ASSERT_EQ(child.next(), "back");
  const long pipeResets = bridgeOf(*again).streamPipeResets();
  const std::string last = child.next();
  if (last != "done") {
    const int code = child.exitCode();
    FAIL() << "the child ended with " << code << " before it was done (" << last << ")";
  }
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_GT(r.bed.requestsServed(), 0);
  EXPECT_GT(r.bed.requestsServed(USBDEVFS_CLEAR_HALT), 0);
  EXPECT_GT(r.bed.requestsServed(USBDEVFS_RESET), 0);
  EXPECT_GT(bridgeOf(*again).streamPipeResets(), pipeResets) << "the clear halt reached the board";
}

// ---- devices that misbehave

struct FaultCase {
  usbbed::Fault fault;
  const char* name;
  // What the host says of the failed step, in a message or its log, when the device fails to
  // start (one of them).
  std::vector<std::string> startStep;
  // What the host's log says of the device's fault mid-stream.
  const char* logged;
};
const FaultCase kStall{usbbed::Fault::kStall, "stall", {"stalled the command pipe"}, "stall"};
const FaultCase kGarbage{usbbed::Fault::kGarbage, "garbage", {"does not parse"}, "no packet start"};
const FaultCase kSilence{usbbed::Fault::kSilence, "silence", {"stopped answering"}, "given up"};
// A vanishing board is named by its driver's note of the step it was pulled out in or, when the
// host hears of its leaving first (its start abandoned, which a listing does not wait for), by the
// host's line at its leaving.
const FaultCase kVanish{usbbed::Fault::kVanish, "vanish", {"pulled out", "unplugged while it started"}, "pulled out"};
// A vanishing device serves this many of its driver's transfers first: at start, its first few commands.
constexpr long kVanishAfterUrbs = 6;
std::string nameOf(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class MisbehavingFromThePlug : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MisbehavingFromThePlug, EachBoardIsLeftOutWithAMessageNamingItAndTheFailedStep) {
  const FaultCase& c = GetParam();
  std::vector<std::unique_ptr<sim::PluggedBoard>> boards;  // outlive the bed that serves them
  it9300_test::FirmwareFolder firmware;
  writeReceiverFirmware(firmware);
  usbbed::Testbed bed;
  std::string settings;
  ASSERT_EQ(plugStartBoards(bed, boards, settings, c.fault, kVanishAfterUrbs).size(), std::size(kStartBoards))
      << "a board cannot be made or plugged";
  Child child(settings, {"start"}, kStartWaitMs);
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  std::string line;
  const std::vector<std::string> said = saidUntil(child, line);  // messages and log lines
  std::string all;
  for (const std::string& m : said) all += m + "\n";
  EXPECT_EQ(line, "listed 0") << all;
  while (!(line = child.next()).empty() && line != "done") ADD_FAILURE() << "still attached: " << line;
  EXPECT_EQ(line, "done") << "the child hung or failed";
  // Each device is named, in a message by its ids and instance, in the log by its instance, with
  // the step that failed.
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const std::string instance = "port-1-" + std::to_string(i + 1) + " ";
    const bool stepSaid = std::any_of(said.begin(), said.end(), [&](const std::string& m) {
      return m.find(instance) != std::string::npos &&
             std::any_of(c.startStep.begin(), c.startStep.end(), [&](const std::string& w) { return m.find(w) != std::string::npos; });
    });
    EXPECT_TRUE(stepSaid) << "nothing the host said names " << kStartBoards[i] << " (" << instance
                          << ") and its failed step:\n" << all;
    // A device pulled out while it started has a line in the log, whoever hears of its leaving
    // first, the driver or the host; no message that its start failed.
    if (c.fault == usbbed::Fault::kVanish) {
      const bool failureSaid = std::any_of(said.begin(), said.end(), [&](const std::string& m) {
        return m.find(instance) != std::string::npos && m.find("failed to start") != std::string::npos;
      });
      EXPECT_FALSE(failureSaid) << kStartBoards[i] << " pulled out while it started:\n" << all;
    }
  }
  EXPECT_EQ(child.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(FaultyUsbDevice, MisbehavingFromThePlug, ::testing::Values(kStall, kGarbage, kSilence, kVanish), nameOf);

class MisbehavingMidStream : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MisbehavingMidStream, IsHandledAsItsFaultAsksWithoutACrashOrAHang) {
  const FaultCase& c = GetParam();
  PluggedReceiver r;
  ASSERT_FALSE(r.sysfs.empty());
  Child child("usb path=1-1", {"stream", c.name, c.logged}, kStartWaitMs);
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  ASSERT_EQ(child.next(), "streaming");
  const long clearHalts = r.bed.requestsServed(USBDEVFS_CLEAR_HALT);
  r.bed.setFault(r.sysfs, c.fault, kVanishAfterUrbs);
  const bool ends = c.fault == usbbed::Fault::kSilence || c.fault == usbbed::Fault::kVanish;
  ASSERT_EQ(child.next(), ends ? "gone" : "running");
  const std::string logged = child.next();
  ASSERT_EQ(logged.rfind("logged ", 0), 0u) << "the child hung or failed";
  if (c.fault == usbbed::Fault::kStall) {
    // The stream pipe is reset: its halt is cleared.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (r.bed.requestsServed(USBDEVFS_CLEAR_HALT) == clearHalts && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(r.bed.requestsServed(USBDEVFS_CLEAR_HALT), clearHalts) << "no clear halt reached the device";
    // And the pipes that keep stalling are tried again at a bounded rate, not as fast as the stalls
    // come back (a stall answers at once: unbounded, that is hundreds of URBs a second). A busy
    // machine only makes the count smaller.
    const long urbs = r.bed.requestsServed(USBDEVFS_SUBMITURB);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(r.bed.requestsServed(USBDEVFS_SUBMITURB) - urbs, 60) << "the stalled device is polled without a bound";
  }
  if (c.fault == usbbed::Fault::kVanish) {
    // The child may hear of it from the failed URBs before the bed's uevent has gone out.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!r.bed.vanished(r.sysfs) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(r.bed.vanished(r.sysfs));
  }
  if (!ends) child.go();
  ASSERT_EQ(child.next(), "done");
  EXPECT_EQ(child.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(FaultyUsbDevice, MisbehavingMidStream, ::testing::Values(kStall, kGarbage, kSilence, kVanish), nameOf);

// A device that answers every read of its stream endpoint at once with a packet, and a vendor
// request for its name with kName.
class StreamingToy final : public sim::SimUsbDevice {
 public:
  static constexpr UCHAR kStreamIn = 0x81;
  static constexpr UCHAR kNameRequest = 0x01;
  static constexpr BYTE kName[4] = {'t', 'o', 'y', '!'};
  StreamingToy() : SimUsbDevice(spec()) {}

 private:
  static sim::DeviceSpec spec() {
    sim::DeviceSpec s;
    s.vendorId = 0x1D19;
    s.productId = 0x0101;
    s.endpoints = {{kStreamIn, USB_ENDPOINT_TYPE_BULK, 512, 0}};
    return s;
  }
  void onInRequested(UCHAR endpoint) override { queueIn(endpoint, std::vector<BYTE>(188, 0x47)); }
  usb::ControlResult onControl(const usb::ControlSetup& setup, std::span<BYTE> data) override {
    if (setup.bmRequestType != 0xC0 || setup.bRequest != kNameRequest) return SimUsbDevice::onControl(setup, data);
    const std::size_t n = std::min(data.size(), sizeof kName);
    std::copy(kName, kName + n, data.begin());
    return {USBD_STATUS_SUCCESS, static_cast<ULONG>(n)};
  }
};

// A synchronous control request (USBDEVFS_CONTROL, which libusb itself does not use) meets the
// bed's faults as a device would answer it: the board's answer, a stall, bytes that are not the
// answer, or nothing until the request's own timeout has passed, without holding up the bed.
TEST(UsbTestbed, ASynchronousControlRequestMeetsEachFaultAsTheDeviceWouldAnswerIt) {
  constexpr unsigned kTimeoutMs = 300;
  struct Case {
    usbbed::Fault fault;
    int error;  // errno, 0: answered
    bool answer;  // the board's own bytes
  };
  const Case cases[] = {{usbbed::Fault::kNone, 0, true},
                        {usbbed::Fault::kStall, EPIPE, false},
                        {usbbed::Fault::kGarbage, 0, false},
                        {usbbed::Fault::kSilence, ETIMEDOUT, false}};
  std::vector<std::unique_ptr<StreamingToy>> toys;  // outlive the bed that serves them
  usbbed::Testbed bed;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    toys.push_back(std::make_unique<StreamingToy>());
    const int address = 40 + static_cast<int>(i);
    ASSERT_FALSE(bed.plug(*toys.back(), 5 + static_cast<int>(i), address, c.fault).empty());
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address);
    const int fd = open(node, O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << node;
    BYTE name[sizeof StreamingToy::kName] = {};
    usbdevfs_ctrltransfer request{0xC0, StreamingToy::kNameRequest, 0, 0, sizeof name, kTimeoutMs, name};
    const auto began = std::chrono::steady_clock::now();
    const int r = ioctl(fd, USBDEVFS_CONTROL, &request);
    const int error = r < 0 ? errno : 0;
    const auto took = std::chrono::steady_clock::now() - began;
    close(fd);
    EXPECT_EQ(error, c.error);
    if (error == 0) {
      EXPECT_EQ(r, static_cast<int>(sizeof name));
      EXPECT_EQ(std::equal(name, name + sizeof name, StreamingToy::kName), c.answer);
    }
    if (c.fault == usbbed::Fault::kSilence) EXPECT_GE(took, std::chrono::milliseconds(kTimeoutMs));
  }

  // Without a timeout, a silent device's request waits until the device leaves.
  toys.push_back(std::make_unique<StreamingToy>());
  const std::string sysfs = bed.plug(*toys.back(), 9, 49, usbbed::Fault::kSilence);
  ASSERT_FALSE(sysfs.empty());
  const int fd = open("/dev/bus/usb/001/049", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<int> error{-1};
  std::thread waiting([&] {
    BYTE name[4] = {};
    usbdevfs_ctrltransfer request{0xC0, StreamingToy::kNameRequest, 0, 0, sizeof name, 0, name};
    error = ioctl(fd, USBDEVFS_CONTROL, &request) < 0 ? errno : 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(error, -1) << "the request was answered";
  bed.unplug(sysfs);
  waiting.join();
  close(fd);
  EXPECT_EQ(error, ENODEV);
}

// The libusb device of the bed's device at `address`, referenced; null if it does not show.
libusb_device* listedAt(usb::LibusbHost& host, int address) {
  libusb_device* found = nullptr;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!found && std::chrono::steady_clock::now() < end) {
    for (libusb_device* d : host.presentDevices()) {
      if (!found && libusb_get_device_address(d) == address) found = libusb_ref_device(d);
      libusb_unref_device(d);
    }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return found;
}

// Pulled out while reads complete one after another on libusb's event thread (each completion
// submits the next), the device is torn down at once from another thread. The teardown returns
// only after the last completion has left the device: that completion lingers a while and
// looks whether the device has been destroyed meanwhile.
TEST(RealUsbDevice, ATeardownDuringAStreamOfCompletionsWaitsForTheLastCompletionToLeave) {
  constexpr int kRounds = 12;
  constexpr int kReadsInFlight = 2;
  std::vector<std::unique_ptr<StreamingToy>> toys;  // outlive the bed that serves them
  usbbed::Testbed bed;
  std::string error;
  std::unique_ptr<usb::LibusbHost> host = usb::LibusbHost::start({}, &error);
  ASSERT_TRUE(host) << error;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    toys.push_back(std::make_unique<StreamingToy>());
    const int address = 20 + round;
    const std::string sysfs = bed.plug(*toys.back(), 4, address);
    ASSERT_FALSE(sysfs.empty());
    libusb_device* listed = listedAt(*host, address);
    ASSERT_TRUE(listed) << "the device at address " << address << " does not show";
    std::unique_ptr<usb::LibusbDevice> device = usb::LibusbDevice::open(listed, &error);
    libusb_unref_device(listed);
    ASSERT_TRUE(device) << error;
    device->configurationSelected(1);

    struct Stream {
      usb::LibusbDevice* device;
      std::atomic<int> completed{0}, outstanding{0};
      std::atomic<bool> lastEnded{false}, destroyed{false}, destroyedUnderCompletion{false};
      void submit() {
        ++outstanding;
        device->submitTransfer(usb::UsbTransfer::make(
            StreamingToy::kStreamIn, 188, true, {}, [this](USBD_STATUS status, std::span<const BYTE>, ULONG) {
              const int left = --outstanding;
              if (USBD_SUCCESS(status)) {
                ++completed;
                submit();
                return;
              }
              if (left != 0) return;
              lastEnded = true;
              const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
              while (!destroyed && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              if (destroyed) destroyedUnderCompletion = true;
            }));
      }
    } stream;
    stream.device = device.get();
    for (int i = 0; i < kReadsInFlight; ++i) stream.submit();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stream.completed < 20 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(stream.completed, 20) << "the reads do not complete";

    bed.unplug(sysfs);
    while (!stream.lastEnded && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(stream.lastEnded) << "the reads did not end with the unplug";
    EXPECT_TRUE(device->isGone());
    device.reset();
    stream.destroyed = true;
    EXPECT_FALSE(stream.destroyedUnderCompletion) << "the device was destroyed while a completion still ran in it";
  }
}

// A device the bus serves, real or simulated, that answers nothing else.
class BareDevice final : public usb::UsbDeviceBackend {
 public:
  explicit BareDevice(bool real) : real_(real) {}
  std::vector<BYTE> deviceDescriptor() override { return {}; }
  std::vector<BYTE> configurationDescriptor(UCHAR) override { return {}; }
  usb::ControlResult controlTransfer(const usb::ControlSetup&, std::span<BYTE>) override { return {}; }
  void submitTransfer(std::shared_ptr<usb::UsbTransfer> t) override { t->fail(USBD_STATUS_STALL_PID); }
  void cancelTransfer(const std::shared_ptr<usb::UsbTransfer>&) override {}
  bool realHardware() const override { return real_; }

 private:
  bool real_;
};

std::string allSaid() {
  std::string text;
  for (const std::string& m : usb::takeFirmwareMessages()) text += m + "\n";
  return text;
}

TEST(FirmwareFiles, ARealDeviceTakesTheUsersFileOfTheRightSizeAndASimulatedOneTheStandIn) {
  it9300_test::FirmwareFolder folder;
  BareDevice real(true), simulated(false);
  usb::UsbBusDevice realBus(real), simulatedBus(simulated);
  static const BYTE kStandIn[4] = {1, 2, 3, 4};
  allSaid();
  EXPECT_EQ(usb::deviceFirmware(simulatedBus.physicalDeviceObject(), "bridge.fw", 4, kStandIn), kStandIn);
  EXPECT_EQ(usb::deviceFirmware(nullptr, "bridge.fw", 4, kStandIn), kStandIn) << "not a device of this bus";
  EXPECT_EQ(allSaid(), "");

  // Missing: the message names the file, its size and where it goes.
  EXPECT_EQ(usb::deviceFirmware(realBus.physicalDeviceObject(), "bridge.fw", 4, kStandIn), nullptr);
  std::string said = allSaid();
  for (const std::string& part : {std::string("bridge.fw (4 bytes)"), folder.folder().string() + "/",
                                  std::string("/lib/firmware/solvane-dtv/"), std::string("left unstarted")})
    EXPECT_NE(said.find(part), std::string::npos) << said;

  // Of another size: refused, saying both sizes.
  auto write = [&](std::vector<BYTE> bytes) { folder.write("bridge.fw", bytes.data(), bytes.size()); };
  write({9, 8, 7, 6, 5});
  EXPECT_EQ(usb::deviceFirmware(realBus.physicalDeviceObject(), "bridge.fw", 4, kStandIn), nullptr);
  said = allSaid();
  EXPECT_NE(said.find("has 5 bytes, not the 4"), std::string::npos) << said;

  write({9, 8, 7, 6});
  const BYTE* image = usb::deviceFirmware(realBus.physicalDeviceObject(), "bridge.fw", 4, kStandIn);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::vector<BYTE>(image, image + 4), (std::vector<BYTE>{9, 8, 7, 6}));
  EXPECT_EQ(allSaid(), "");
}

// What the udev rules script prints for the manifests of `folder`, on stdout and stderr together.
std::string udevRules(const std::string& source, const std::string& folder) {
  return testkit::runProgram({"bash", source + "/scripts/udev-rules", folder}, testkit::Errors::kWithOutput).output;
}

TEST(UdevRules, EachUsbIdOfTheManifestsGetsOneUaccessRuleAndMalformedIdsAreLeftOut) {
  const char* source = std::getenv("DTV_SOURCE_DIR");
  ASSERT_TRUE(source) << "run through ctest (DTV_SOURCE_DIR)";
  it9300_test::FirmwareFolder scratch;  // a folder of its own for the manifest
  std::FILE* f = std::fopen((scratch.folder() / "TUNER.manifest").c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("# a tuner\ndriver TUNER\nusb 0511:ABCD Tuner\nusb 0511:abcd Tuner again\n"
             "usb 05g1:0260 Bad\nusb 0511:02600\nusb 1209:0001\n",
             f);
  std::fclose(f);
  const std::string rules = udevRules(source, scratch.folder().string());
  const std::string rule = "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0511\", "
                           "ATTR{idProduct}==\"abcd\", TAG+=\"uaccess\"\n";
  EXPECT_NE(rules.find(rule), std::string::npos) << rules;
  EXPECT_EQ(rules.find(rule), rules.rfind(rule)) << "one rule per device";
  EXPECT_NE(rules.find("ATTR{idVendor}==\"1209\", ATTR{idProduct}==\"0001\""), std::string::npos) << rules;
  for (const char* bad : {"05g1:0260", "0511:02600"}) {
    const std::string said = std::string("the USB ids \"") + bad + "\" are not <vid>:<pid> in hexadecimal; left out";
    EXPECT_NE(rules.find(said), std::string::npos) << rules;
  }
  EXPECT_EQ(rules.find("05g1"), rules.rfind("05g1")) << "only the message names the bad ids";
  EXPECT_EQ(rules.find("02600"), rules.rfind("02600"));

  // The installed drivers: the tuner tested here is among them.
  const char* binary = std::getenv("DTV_BINARY_DIR");
  ASSERT_TRUE(binary);
  const std::string installed =
      udevRules(source, std::string(binary) + "/lib/solvane-dtv/drivers");
  EXPECT_NE(installed.find("ATTR{idVendor}==\"0511\", ATTR{idProduct}==\"0260\", TAG+=\"uaccess\""),
            std::string::npos)
      << installed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kChildFlag) {
    const std::string scenario = argc > 2 ? argv[2] : "";
    if (scenario == "start") return childStartFaults();
    if (scenario == "stream" && argc > 4) return childStreamFault(argv[3], argv[4]);
    return childMain();
  }
  return runTests(argc, argv);
}
