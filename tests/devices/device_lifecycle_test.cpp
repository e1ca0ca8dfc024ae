// Devices coming and going in the host, in virtual time: every device gets device paths of its own
// whatever its serial, an unplug takes only the device that left, a device that has gone is listed
// only when the settings name it, a device its driver gives up is removed at once even while other
// devices' starts hold every starter thread, and what the host says of a device keeps to what
// happened (advice where the driver's words have none; no "pulled out" for the host's own doing).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/devices/host_log.h"
#include "platform/devices/host_socket.h"
#include "platform/win32/clock.h"
#include "sim/boards/dvb_t2/dvb_t2_board.h"
#include "tests/devices/startup_kit.h"

namespace {

using namespace devicestest;

class DeviceLifecycle : public DevicesStartup {
 protected:
  // A DVB-T/T2 device (serial T1) whose first tuner runs in a graph, with each write on the
  // bridge's bus answered 0.13 s late from now on: its front end's firmware download at the
  // tuner's first tune takes some 100 s of the clock, as on a heavily loaded machine. Null (a
  // fatal failure) when it cannot be had.
  sim::DvbT2Board* slowBusDvbT2() {
    setenv(devices::kDevicesVariable, "simulated dvb_t2 serial=T1", 1);
    std::vector<Listed> tuners = listTuners();
    EXPECT_EQ(tuners.size(), 2u);
    if (tuners.size() != 2) return nullptr;
    runGraph(tuners[0]);
    auto* plugged = dynamic_cast<sim::PluggedBoardOf<sim::DvbT2Board>*>(devices::boardOf("T1"));
    if (HasFatalFailure() || !plugged) return nullptr;
    constexpr std::uint16_t kI2cWrite = 0x002B;
    plugged->board().bridge().setReplyFaultForCode(kI2cWrite, {sim::ReplyFault::Kind::kDelay, 130});
    return &plugged->board();
  }

  static std::set<std::u16string> pathsOf(const std::vector<Listed>& tuners) {
    std::set<std::u16string> paths;
    for (const Listed& t : tuners) paths.insert(t.path);
    return paths;
  }
};

// Serials that differ only in letter case would give two devices the same paths (a path is in lower
// case): each device gets its own, both are listed and stream, and an unplug takes only its own.
TEST_F(DeviceLifecycle, TwoDevicesWhosePathsWouldMeetGetPathsOfTheirOwnAndAnUnplugTakesOnlyTheOne) {
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=ab; simulated sms3230 serial=AB", 1);
  std::vector<Listed> tuners = listTuners();
  ASSERT_EQ(tuners.size(), 2u);
  EXPECT_EQ(pathsOf(tuners).size(), 2u) << narrow(tuners[0].path);
  // A third plugged at run time gets paths of its own as well.
  ASSERT_EQ(devices::plug("sms3230", "Ab"), STATUS_SUCCESS);
  tuners = listTuners();
  ASSERT_EQ(tuners.size(), 3u);
  EXPECT_EQ(pathsOf(tuners).size(), 3u);

  ASSERT_EQ(devices::unplug("AB"), STATUS_SUCCESS);
  tuners = listTuners();
  ASSERT_EQ(tuners.size(), 2u);
  EXPECT_NE(devices::boardOf("ab"), nullptr);
  EXPECT_NE(devices::boardOf("Ab"), nullptr);
  EXPECT_EQ(devices::boardOf("AB"), nullptr);
  runGraph(tuners[0]);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();
}

// A device plugged at run time is listed while it is plugged; once unplugged it is gone from the
// list (a device the settings name stays listed, not present), and a plug brings it back.
TEST_F(DeviceLifecycle, ADevicePluggedAtRunTimeIsListedNoMoreOnceUnplugged) {
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=A1", 1);
  ASSERT_EQ(listTuners().size(), 1u);
  ASSERT_EQ(devices::plug("sms3230", "P1"), STATUS_SUCCESS);
  ASSERT_EQ(devices::attachedDevices().size(), 2u);
  ASSERT_EQ(devices::unplug("P1"), STATUS_SUCCESS);
  ASSERT_EQ(devices::unplug("A1"), STATUS_SUCCESS);
  const std::vector<devices::AttachedDevice> attached = devices::attachedDevices();
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].serial, "A1");
  EXPECT_FALSE(attached[0].present);
  ASSERT_EQ(devices::plug("sms3230", "P1"), STATUS_SUCCESS);
  EXPECT_EQ(devices::attachedDevices().size(), 2u);
  EXPECT_EQ(listTuners().size(), 1u);
}

// Four starts that take minutes hold every starter thread: a device its driver gives up meanwhile
// is still removed at once (its graph ends, it is listed no more).
TEST_F(DeviceLifecycle, ADeviceGivenUpIsRemovedAtOnceWhileSlowStartsHoldEveryStarterThread) {
  registerSlowStartingBoard();
  setenv(devices::kDevicesVariable,
         "simulated sms3230 serial=G1; simulated slow_five_stream serial=S1; simulated slow_five_stream serial=S2; "
         "simulated slow_five_stream serial=S3; simulated slow_five_stream serial=S4",
         1);
  std::vector<Listed> tuners = listTuners();
  ASSERT_EQ(tuners.size(), 1u);
  runGraph(tuners[0]);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();
  ASSERT_EQ(devices::attachedDevices(false).size(), 5u);
  for (std::size_t i = 1; i < 5; ++i) ASSERT_FALSE(devices::attachedDevices(false)[i].present) << "still starting";

  devices::boardOf("G1")->device().noteGivenUp("the device stopped answering mid-stream");
  expectErrorEvent();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(devices::attachedDevices(false)[0].present);
  EXPECT_TRUE(listTuners().empty());
}

// A start that fails on words that do not say what to do (a reply that does not parse) ends with
// the host's advice before the settings' part, never with that part alone.
TEST_F(DeviceLifecycle, AStartThatFailsOnWordsWithoutAdviceIsToldWhatToDo) {
  static const sim::BoardModelRegistration garbled(
      {"garbled_five_stream", sim::FiveStreamBoard::kVendorId,
       sim::FiveStreamBoard::productId(sim::FiveStreamBoard::Wiring::kVolqk2nb9), "GARBLED-1", {}, [] {
         auto board = sim::pluggedBoard<sim::FiveStreamBoard, sim::FiveStreamBoard::Wiring::kVolqk2nb9>();
         board->bridge()->injectReplyFault({sim::ReplyFault::Kind::kBadChecksum, 0}, 1 << 20);
         return board;
       }});
  setenv(devices::kDevicesVariable, "simulated garbled_five_stream serial=X1", 1);
  EXPECT_TRUE(listTuners().empty());
  const std::vector<std::string> said = devices::messages();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(contains(said[0], "does not parse")) << said[0];
  EXPECT_TRUE(contains(said[0], "; unplug the device and plug it in again, or remove it from DTV_DEVICES.")) << said[0];
}

// The reads a give-up ends, and those the host's own end ends, are not logged as the device pulled
// out: nobody pulled it.
TEST_F(DeviceLifecycle, NeitherAGiveUpNorTheHostsOwnEndIsLoggedAsAPull) {
  const RuntimeFolder runtime(config_ / "run");
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=A1; simulated sms3230 serial=B1", 1);
  std::vector<Listed> tuners = listTuners();
  ASSERT_EQ(tuners.size(), 2u);
  runGraph(tuners[0]);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();
  devices::boardOf("A1")->device().noteGivenUp("the device stopped answering mid-stream");
  expectErrorEvent();
  ASSERT_FALSE(HasFatalFailure());
  releaseGraph();
  EXPECT_TRUE(contains(runtime.log(), "device A1 (sms3230) given up by its driver")) << runtime.log();
  EXPECT_FALSE(contains(runtime.log(), "pulled out")) << runtime.log();
  devices::stop();
  EXPECT_FALSE(contains(runtime.log(), "pulled out")) << runtime.log();
}

// A listing waits for the starts under way when it is asked, never for one begun later: the five-
// tuner board's start (0.6 s of the clock) is under way when the listing is asked, the slow board's
// (about a minute) begins while the listing waits. The listing ends with the five-tuner board's
// start, and says the slow board is still starting.
TEST_F(DeviceLifecycle, AListingWaitsForTheStartsUnderWayWhenAskedAndNotForOnesBegunLater) {
  registerSlowStartingBoard();
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=G1", 1);
  ASSERT_EQ(listTuners().size(), 1u);

  NTSTATUS plugged = STATUS_PENDING;
  std::thread plugFive = win32::startClockThread([&] { plugged = devices::plug("five_tuner", "F1"); });
  // The clock stands still meanwhile: this thread is the clock's and does not wait on it.
  while (devices::devicesStarting() == 0) std::this_thread::yield();

  std::int64_t tookMs = -1;
  std::vector<devices::AttachedDevice> listed;
  std::thread listing = win32::startClockThread([&] {
    const std::int64_t began = virtualMs();
    listed = devices::attachedDevices();
    tookMs = virtualMs() - began;
  });
  // The clock moves only once every thread of its waits on it: the listing then waits, with the
  // starts it waits for taken.
  sleepMs(1);
  ASSERT_EQ(devices::plug("slow_five_stream", "S1"), STATUS_SUCCESS);
  listing.join();
  plugFive.join();
  EXPECT_EQ(plugged, STATUS_SUCCESS);

  EXPECT_LT(tookMs, 5000) << "the listing waited for a start begun after it was asked";
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_TRUE(listed[1].present);
  EXPECT_FALSE(listed[1].starting);
  EXPECT_EQ(listed[2].serial, "S1");
  EXPECT_FALSE(listed[2].present);
  EXPECT_TRUE(listed[2].starting) << "a device still starting is named as such";
  EXPECT_TRUE(devices::messages().empty()) << "no start ran past its bound";
}

// A device that has been up before and comes back (a device that keeps dropping off the bus, the
// settings' own device plugged again) holds no listing: the listing names it as starting and does
// not wait for it, while its first start, just after the host's, was waited for.
TEST_F(DeviceLifecycle, ADeviceThatWasUpBeforeAndComesBackHoldsNoListing) {
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=G1", 1);
  ASSERT_EQ(listTuners().size(), 1u) << "the first listing waits for the settings' device";
  ASSERT_EQ(devices::unplug("G1"), STATUS_SUCCESS);
  std::atomic<NTSTATUS> plugged{STATUS_PENDING};
  std::thread plugging = win32::startClockThread([&] { plugged = devices::plug("sms3230", "G1"); });
  // The clock stands still while this thread, the clock's, does not wait on it: the start stays under
  // way until the listing below has ended, unless the listing waits on the clock for it.
  auto starting = [] {
    const std::vector<devices::AttachedDevice> now = devices::attachedDevices(false);
    return now.size() == 1 && now[0].starting;
  };
  while (!starting()) std::this_thread::yield();
  EXPECT_EQ(devices::devicesStarting(), 0) << "a start no listing waits for";
  const std::vector<devices::AttachedDevice> listed = devices::attachedDevices();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].starting) << "the listing waited for a device that was up before";
  EXPECT_FALSE(listed[0].present);
  while (plugged == STATUS_PENDING) sleepMs(10);
  plugging.join();
  EXPECT_EQ(plugged, STATUS_SUCCESS);
  EXPECT_TRUE(devices::attachedDevices()[0].present);
}

// A program that unplugs and plugs its devices in a loop, each on a thread of its own so that one
// device's start is under way while another's ends, holds no other listing past the starts that
// were under way when that listing was asked.
TEST_F(DeviceLifecycle, DevicesThatKeepComingBackHoldNoListingPastTheStartsItFound) {
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=G1", 1);
  ASSERT_EQ(listTuners().size(), 1u);
  constexpr int kFlapping = 3;
  std::atomic<bool> done{false};
  std::atomic<int> ended{0}, cycles{0};
  std::vector<std::thread> flapping;
  for (int i = 0; i < kFlapping; ++i)
    flapping.push_back(win32::startClockThread([&, serial = "F" + std::to_string(i)] {
      while (!done) {
        if (devices::plug("five_tuner", serial) == STATUS_SUCCESS && devices::unplug(serial) == STATUS_SUCCESS) ++cycles;
        else done = true;
      }
      ++ended;
    }));
  for (int i = 0; i < 10; ++i) {
    const std::int64_t began = virtualMs();
    const std::vector<Listed> tuners = listTuners();
    EXPECT_LT(virtualMs() - began, 5000) << "listing " << i << " waited past the starts it found";
    EXPECT_GE(tuners.size(), 1u);
    sleepMs(100);
  }
  done = true;
  // Their last cycles run on the clock.
  while (ended < kFlapping) sleepMs(10);
  for (std::thread& t : flapping) t.join();
  EXPECT_GT(cycles, 10) << "the devices came and went meanwhile";
}

// A message a user needs reaches the host's log whole, however long its folder names make it.
TEST_F(DeviceLifecycle, ALongMessageReachesTheHostsLogWhole) {
  const RuntimeFolder runtime(config_ / "run");
  const std::string folder = "/home/user/" + std::string(900, 'f') + "/solvane-dtv/firmware/";
  const std::string line = "device A1 (sms3230): the start failed while downloading firmware: put the vendor's "
                           "sms3230.fw into " + folder + " and plug the device in again";
  devices::hostLog(line);
  EXPECT_TRUE(contains(runtime.log(), line + "\n")) << runtime.log().size();
}

// A front end that takes its firmware slowly at its tuner's first tune (some 100 s for the Si2168B's
// patch, each write on the bridge's bus answered 0.13 s late, as on a heavily loaded machine) is no
// fault: the tune goes through, the device is kept and nothing is said.
TEST_F(DeviceLifecycle, ATuneBehindASlowButHealthyFrontEndDownloadGoesThroughAndKeepsTheDevice) {
  sim::DvbT2Board* board = slowBusDvbT2();
  ASSERT_NE(board, nullptr);
  const std::int64_t began = win32::monotonicNow();
  EXPECT_EQ(tune(kUhf27KHz), S_OK);
  EXPECT_GT(win32::monotonicNow() - began, 60'000 * win32::kTicksPerMs) << "the download was not slow";
  board->bridge().clearFaults();
  EXPECT_GT(board->demod(0).patchLines(), 0);
  // Past the stream watch's and the unanswered commands' bounds.
  sleepMs(20'000);
  EXPECT_EQ(listTuners().size(), 2u) << "the device was given up";
  EXPECT_TRUE(devices::messages().empty()) << devices::messages().front();
}

// A tune whose front end takes its firmware slowly (each write on the bridge's bus answered 0.13 s
// late: the Si2168B's patch takes some 100 s, as on a heavily loaded machine) and whose download
// then stops is told to the programs and in the host's log: the device, the tuner, how long the
// tune took, where the download stopped and what to do. The retry, once the device behaves, tunes,
// and the words are taken back.
TEST_F(DeviceLifecycle, ATuneThatFailsAfterALongFrontEndDownloadSaysWhyHowLongItTookAndWhatToDo) {
  const RuntimeFolder runtime(config_ / "run");
  sim::DvbT2Board* board = slowBusDvbT2();
  ASSERT_NE(board, nullptr);
  board->demod(0).failPatchLine(700);
  const std::int64_t began = win32::monotonicNow();
  tune(kUhf27KHz);
  const std::int64_t tookMs = (win32::monotonicNow() - began) / win32::kTicksPerMs;
  board->bridge().clearFaults();
  board->demod(0).failPatchLine(0);
  EXPECT_GT(tookMs, 60'000) << "the download was not slow";

  // Told by a thread of the host's: waited for on the clock.
  auto told = [] {
    for (const std::string& m : devices::messages())
      if (contains(m, "the tune of tuner 1 to ")) return m;
    return std::string();
  };
  for (int i = 0; i < 100 && told().empty(); ++i) sleepMs(100);
  const std::string said = told();
  ASSERT_FALSE(said.empty()) << "no message tells of the failed tune";
  const std::string seconds = " failed after " + std::to_string(tookMs / 1000) + " s";
  for (const std::string& words :
       {std::string("dvb_t2 serial T1"), std::string("the tune of tuner 1 to 557143 kHz") + seconds,
        std::string("the download of si2168b_4_0b2.fw into the Si2168B demodulator failed at record "),
        std::string(" of 751 (image offset "),
        std::string("unplug the device and plug it in again"), std::string("put the vendor's si2168b_4_0b2.fw into")})
    EXPECT_TRUE(contains(said, words)) << words << "\n" << said;
  EXPECT_TRUE(contains(runtime.log(), "device tune: ")) << runtime.log();
  EXPECT_EQ(listTuners().size(), 2u) << "the device was given up";
  // The retry tunes now that the device behaves (its download goes in whole, some 100 s at this
  // bus's pace): what was said no longer holds, and is taken back.
  for (int i = 0; i < 600 && !told().empty(); ++i) sleepMs(1000);
  EXPECT_EQ(told(), "") << "the failed tune is still told once the tuner tunes again";
  EXPECT_TRUE(contains(runtime.log(), "the tune of tuner 1 to ... went through")) << runtime.log();
}

}  // namespace
