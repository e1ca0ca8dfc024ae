// The driver host through a system suspend, on real libusb on the umockdev test bed (the parent holds
// the bed and python3-dbusmock's logind on a private bus, a child under umockdev-wrapper runs the
// host): a device is powered down before the sleep and brought back at resume. One whose program
// stopped its graph is simply powered up. One whose program's graph ran on through the sleep (its
// tuners come back off), and one the bus dropped and found again as a new USB device during the
// sleep (a new address), are restarted: the program gets the device's end event, never a silent
// hang, and the device restarted streams once the program builds its graph again.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/devices/host_power.h"
#include "tests/devices/startup_kit.h"
#include "tests/ui_kit/power_injector.h"
#include "tests/usb_libusb/libusb_kit.h"
#include "tests/usb_libusb/umockdev_bed.h"

namespace {

using namespace devicestest;
using namespace usbkit;

// ---- the child: the driver host on libusb, on the real clock

// How the device goes through the sleep.
enum class Through {
  kStopped,  // its program stops its graph before the sleep, as the viewer does at the notice
  kStreamed,  // its program's graph runs on through the sleep
  kMoved,     // as kStreamed, and the bus finds it again at a new address meanwhile
  kRemoved,   // as kStreamed, and it leaves the bus meanwhile, for good
};

// A program streams from the device while the host follows logind at `address`; the parent's
// words mark the suspend sent, then the resume sent. Each step is reported.
int childThroughASleep(const std::string& address, Through through) {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) fail("CoInitializeEx");
  std::vector<Listed> tuners = listTuners();
  if (tuners.size() != 1) fail("the device through libusb shows " + std::to_string(tuners.size()) + " tuners, not 1");
  std::unique_ptr<devices::SleepWatch> watch = devices::SleepWatch::start(address);
  if (!watch) fail("the host does not follow logind on " + address);
  std::optional<Graph> g;
  g.emplace(tuners[0]);
  if (!g->streams()) fail("no stream before the sleep");
  if (!watch->awaitDelayHeld(60000)) fail("the host holds no delay lock while the device streams");
  if (through == Through::kStopped) g.reset();
  report("streaming");
  awaitWord();
  if (!watch->awaitNoticesHandled(1, 90000)) fail("the suspend was not handled");
  if (watch->delayHeld()) fail("the delay lock is still held once the devices are down");
  const std::string down = awaitLogLine({"powered down for the sleep"}, 30);
  if (down.empty()) fail("no line in the host's log says the device was powered down");
  report("down");
  awaitWord();
  // A graph that ran on through the sleep has the device's end event at the resume, and lets the
  // device go at once when the parent has looked at it.
  if (g) {
    g->expectDeviceGone(false, 60);
    report("ended");
    awaitWord();
  }
  g.reset();
  report("released");
  if (!watch->awaitNoticesHandled(2, 90000)) fail("the resume was not handled");
  report("resumed");
  tuners.clear();
  if (through == Through::kRemoved) {
    // Gone for good: the host lets it go and ends.
    if (!listTuners().empty()) fail("the device gone during the sleep is still listed");
    watch.reset();
    devices::stop();
    CoUninitialize();
    report("done");
    return 0;
  }
  // The program builds its graph again, as the viewer does at a resume: the device (restarted when
  // its graph ran on, or when it came back as a new one) streams.
  tuners = waitForTuners(1);
  if (tuners.size() != 1) fail("the device is not listed after the sleep");
  report("listed");
  g.emplace(tuners[0]);
  if (!g->streams()) fail("no stream after the sleep");
  g.reset();
  report("streams again");
  if (!watch->awaitDelayHeld(60000)) fail("no new delay lock after the resume");
  tuners.clear();
  watch.reset();
  devices::stop();
  CoUninitialize();
  report("done");
  return 0;
}

const char* const kThroughWords[] = {"stopped", "streamed", "moved", "removed"};

// ---- the parent

// `resumed` is what the host's log says of the device at resume (nothing checked when empty: a
// device found again at a new address may be heard to leave before the resume or after it).
void throughASleep(Through through, const std::string& resumed) {
  uikit::PowerInjector logind(uikit::PowerInjector::Logind::Dbusmock);
  ASSERT_TRUE(logind.ready()) << logind.error();
  PluggedReceiver r;
  ASSERT_FALSE(r.sysfs.empty());
  const bool moved = through == Through::kMoved;
  Child child("usb path=1-1", {"sleep", logind.address(), kThroughWords[static_cast<int>(through)]});
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  ASSERT_EQ(child.next(), "streaming");
  logind.suspend();
  child.go();
  ASSERT_EQ(child.next(), "down");
  // The bus lost the device during the sleep and found it again as a new one, reset as a device
  // that lost its power comes back: a board as the factory leaves it, on the same port at a new
  // address.
  std::unique_ptr<sim::PluggedBoard> found = moved ? makeBoard("sms3230") : nullptr;
  if (moved) ASSERT_TRUE(found);
  if (moved || through == Through::kRemoved) r.bed.unplug(r.sysfs);
  if (moved) ASSERT_FALSE(r.bed.plug(found->device(), 1, 3).empty());
  logind.resume();
  child.go();
  const auto hostLog = [&] {
    std::ifstream in(child.runtime / "solvane-dtv" / "driver-host.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  if (through != Through::kStopped) {
    ASSERT_EQ(child.next(120), "ended") << hostLog();
    // Its program hears of its end before any work on it at the resume (a power-up would resume
    // its bridge first): a real device starts afresh only once its program has let it go.
    if (through == Through::kStreamed) {
      const std::uint8_t suspend = r.board->bridge()->reg(0, 0xF491);
      EXPECT_NE(suspend & 0x24, 0) << "the device was powered up before its program was told\n" << hostLog();
    }
    child.go();
  }
  // Its stop ends at once, whatever became of the device (the bound is for a stop that waits for a
  // power-up that never comes).
  ASSERT_EQ(child.next(60), "released") << hostLog();
  ASSERT_EQ(child.next(120), "resumed") << hostLog();
  if (through == Through::kRemoved) {
    EXPECT_EQ(child.next(), "done") << hostLog();
    EXPECT_EQ(child.exitCode(), 0);
    // Heard to leave before the resume, or found gone by its power-up or its restart: told gone
    // whichever came first, never back. (A removal heard only after the resume leaves the device
    // pulled out to start again once its program lets it go, a start that then finds it gone.)
    const std::string log = hostLog();
    EXPECT_NE(log.find("resume: 0 devices powered up"), std::string::npos) << log;
    for (const char* back : {"powered up after the sleep", "is started again"})
      EXPECT_EQ(log.find(back), std::string::npos) << back << "\n" << log;
    return;
  }
  ASSERT_EQ(child.next(), "listed") << hostLog();
  EXPECT_EQ(child.next(150), "streams again") << hostLog();
  EXPECT_EQ(child.next(), "done");
  EXPECT_EQ(child.exitCode(), 0);
  if (!resumed.empty()) EXPECT_NE(hostLog().find(resumed), std::string::npos) << hostLog();
  // A delay lock at the start and another after the resume.
  int delays = 0;
  for (const auto& call : logind.inhibitCalls()) delays += call.first == "sleep" && call.second == "delay";
  EXPECT_EQ(delays, 2);
}

TEST(HostThroughASleep, ADeviceWhoseProgramStoppedIsPoweredDownForTheSleepAndStreamsAgainAfterIt) {
  throughASleep(Through::kStopped, "powered up after the sleep");
}

TEST(HostThroughASleep, ADeviceStreamedThroughTheSleepIsRestartedAndItsProgramToldItWent) {
  throughASleep(Through::kStreamed, "streamed through the sleep: its programs were told it has gone");
}

TEST(HostThroughASleep, ADeviceFoundAgainAsANewOneIsRestartedAndItsProgramToldItWent) {
  throughASleep(Through::kMoved, "");
}

TEST(HostThroughASleep, ADeviceGoneDuringTheSleepLetsItsProgramGoAtOnceAndTheHostEnd) {
  throughASleep(Through::kRemoved, "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 4 && std::string(argv[1]) == kChildFlag && std::string(argv[2]) == "sleep")
    for (int i = 0; i < 4; ++i)
      if (argv[4] == std::string(kThroughWords[i])) return childThroughASleep(argv[3], static_cast<Through>(i));
  return runTests(argc, argv);
}
