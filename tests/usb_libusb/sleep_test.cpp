// The driver host through a system suspend, on real libusb on the umockdev test bed (the parent holds
// the bed and python3-dbusmock's logind on a private bus, a child under umockdev-wrapper runs the
// host): the device a program streams from is powered down before the sleep and brought back at
// resume, and one the bus dropped and found again as a new USB device during the sleep (a new
// address) is restarted: its program gets the device's end event, never a silent hang, and the
// device restarted streams.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/devices/host_power.h"
#include "tests/devices/startup_kit.h"
#include "tests/ui_kit/power_injector.h"
#include "tests/usb_libusb/libusb_kit.h"
#include "tests/usb_libusb/umockdev_bed.h"

namespace {

using namespace devicestest;
using namespace usbkit;

// ---- the child: the driver host on libusb, on the real clock

// A program streams from the device while the host follows logind at `address`; the parent's
// words mark the suspend sent, then the resume sent (with the device found again at a new address
// meanwhile when `moved`). Each step is reported.
int childThroughASleep(const std::string& address, bool moved) {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) fail("CoInitializeEx");
  std::vector<Listed> tuners = listTuners();
  if (tuners.size() != 1) fail("the device through libusb shows " + std::to_string(tuners.size()) + " tuners, not 1");
  std::unique_ptr<devices::SleepWatch> watch = devices::SleepWatch::start(address);
  if (!watch) fail("the host does not follow logind on " + address);
  {
    Graph g(tuners[0]);
    if (!g.streams()) fail("no stream before the sleep");
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!watch->delayHeld()) {
      if (std::chrono::steady_clock::now() > bound) fail("the host holds no delay lock while the device streams");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    report("streaming");
    awaitWord();
    if (!watch->awaitNoticesHandled(1, 90000)) fail("the suspend was not handled");
    if (watch->delayHeld()) fail("the delay lock is still held once the devices are down");
    const std::string down = awaitLogLine({"powered down for the sleep"}, 30);
    if (down.empty()) fail("no line in the host's log says the device was powered down");
    report("down");
    awaitWord();
    if (!watch->awaitNoticesHandled(2, 90000)) fail("the resume was not handled");
    report("resumed");
    // The device that came back as a new one: its program has its end event.
    if (moved) {
      g.expectDeviceGone(false, 60);
      report("ended");
    }
  }
  report("released");
  tuners.clear();
  // The program builds its graph again, as the viewer does at a resume: the device (restarted when
  // it came back as a new one) streams.
  tuners = waitForTuners(1);
  if (tuners.size() != 1) fail("the device is not listed after the sleep");
  report("listed");
  {
    Graph g(tuners[0]);
    if (!g.streams()) fail("no stream after the sleep");
  }
  report("streams again");
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!watch->delayHeld()) {
    if (std::chrono::steady_clock::now() > bound) fail("no new delay lock after the resume");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  tuners.clear();
  watch.reset();
  devices::stop();
  CoUninitialize();
  report("done");
  return 0;
}

// ---- the parent

void throughASleep(bool moved) {
  uikit::PowerInjector logind(uikit::PowerInjector::Logind::Dbusmock);
  ASSERT_TRUE(logind.ready()) << logind.error();
  PluggedReceiver r;
  ASSERT_FALSE(r.sysfs.empty());
  Child child("usb path=1-1", {"sleep", logind.address(), moved ? "moved" : "kept"});
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  ASSERT_EQ(child.next(), "streaming");
  logind.suspend();
  child.go();
  ASSERT_EQ(child.next(), "down");
  // The bus lost the device during the sleep and found it again as a new one, reset as a device
  // that lost its power comes back: a board as the factory leaves it, on the same port at a new
  // address.
  std::unique_ptr<sim::PluggedBoard> found = moved ? makeBoard("sms3230") : nullptr;
  if (moved) {
    ASSERT_TRUE(found);
    r.bed.unplug(r.sysfs);
    ASSERT_FALSE(r.bed.plug(found->device(), 1, 3).empty());
  }
  logind.resume();
  child.go();
  ASSERT_EQ(child.next(120), "resumed");
  if (moved) ASSERT_EQ(child.next(), "ended");
  const auto hostLog = [&] {
    std::ifstream in(child.runtime / "solvane-dtv" / "driver-host.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_EQ(child.next(), "released") << hostLog();
  ASSERT_EQ(child.next(), "listed") << hostLog();
  EXPECT_EQ(child.next(150), "streams again") << hostLog();
  EXPECT_EQ(child.next(), "done");
  EXPECT_EQ(child.exitCode(), 0);
  // A delay lock at the start and another after the resume.
  int delays = 0;
  for (const auto& call : logind.inhibitCalls()) delays += call.first == "sleep" && call.second == "delay";
  EXPECT_EQ(delays, 2);
}

TEST(HostThroughASleep, TheDevicePoweredDownForTheSleepStreamsAgainAfterIt) { throughASleep(false); }

TEST(HostThroughASleep, ADeviceFoundAgainAsANewOneIsRestartedAndItsProgramToldItWent) { throughASleep(true); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == kChildFlag && std::string(argv[2]) == "sleep")
    return childThroughASleep(argv[3], argc > 4 && std::string(argv[4]) == "moved");
  return runTests(argc, argv);
}
