// Real devices whose serial numbers would give them the same device paths, through the real libusb
// on the umockdev test bed: two with one serial, two that differ only in letter case, two that differ
// only in characters a path replaces, two that differ only past the 64 characters a path keeps.
// Every device comes up with paths of its own, all are listed, an unplug takes only the device that
// left, and the host's log names each by its board, as it arrives and as it leaves. A device that
// cannot be opened (gone, or refused to this user) is told what to do.
//
// This program is both sides, as libusb_test.cpp: started plainly it starts itself again under
// umockdev-wrapper and holds the bed; with the kit's child flag it is the driver host's program,
// which reports on a pipe and waits for the parent's word on another.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "platform/devices/host_socket.h"
#include "sim/boards/board_models.h"
#include "tests/devices/startup_kit.h"
#include "tests/usb_libusb/libusb_kit.h"
#include "tests/usb_libusb/umockdev_bed.h"

namespace {

using namespace devicestest;
using namespace usbkit;

const std::string kLong(70, 'S');
// Pairs of serials whose device paths would meet.
const std::vector<std::pair<std::string, std::string>> kPairs = {
    {"SER1", "SER1"}, {"A#b", "a/B"}, {kLong + "1", kLong + "2"}};
// The boards: two tuners each, and no firmware to download, so that their starts take little of the
// test's time (a receiver's download is some 7,000 transfers through the bed).
constexpr const char* kBoardModel = "dvb_t2";
constexpr const char* kBoardName = "KRNT5137 DVB-T/T2 BDA Device";
constexpr std::size_t kTunersPerBoard = 2;
// The child's devices setting, and how long it may say nothing before the parent gives it up.
constexpr char kDevices[] = "usb all";
constexpr int kQuietSeconds = 300;

// ---- the child: the driver host on libusb

// Reports the tuners' paths and the devices attached, as "<tag> <tuners> <distinct paths> <present>",
// once the tuners of `boards` are listed (or the wait's bound passed).
void reportListing(const std::string& tag, std::size_t boards) {
  const std::vector<Listed> tuners = waitForTuners(boards * kTunersPerBoard, 240);
  std::set<std::u16string> paths;
  for (const Listed& t : tuners) paths.insert(t.path);
  std::size_t present = 0;
  for (const devices::AttachedDevice& a : devices::attachedDevices()) present += a.present;
  report(tag + " " + std::to_string(tuners.size()) + " " + std::to_string(paths.size()) + " " + std::to_string(present));
}

int childMain() {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return 2;
  reportListing("up", 2 * kPairs.size());
  std::ifstream log(devices::hostlink::logPath());
  for (std::string line; std::getline(log, line);)
    if (line.find(") present") != std::string::npos) report("logged " + line);
  for (const devices::AttachedDevice& a : devices::attachedDevices()) report("attached " + a.serial);
  report("listed");
  awaitWord();  // the parent has pulled the second of each pair
  reportListing("left", kPairs.size());
  // The devices pulled out idle, as the log names them.
  std::ifstream after(devices::hostlink::logPath());
  for (std::string line; std::getline(after, line);)
    if (line.find(") unplugged") != std::string::npos) report("logged " + line);
  devices::stop();
  CoUninitialize();
  report("done");
  return 0;
}

// Devices that cannot be opened: the host's messages, one "said" line each. The child's file
// permissions bind it as a desktop user's do.
int childGone() {
  obeyFilePermissions();
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return 2;
  report("listed " + std::to_string(listTuners().size()));
  for (const std::string& m : devices::messages()) report("said " + m);
  devices::stop();
  CoUninitialize();
  report("done");
  return 0;
}

// ---- the parent: the bed

TEST(RealUsbSerials, DevicesWhosePathsWouldMeetEachGetTheirOwnAndAnUnplugTakesOnlyTheOneThatLeft) {
  std::vector<std::unique_ptr<sim::PluggedBoard>> boards;  // outlive the bed that serves them
  usbbed::Testbed bed;
  std::vector<std::string> seconds;  // the sysfs paths of the second device of each pair
  int port = 1;
  for (const auto& [first, second] : kPairs)
    for (int k = 0; k < 2; ++k) {
      boards.push_back(makeBoard(kBoardModel));
      ASSERT_TRUE(boards.back());
      const std::string sysfs = bed.plugWithSerial(boards.back()->device(), port, port + 1, k ? second : first);
      ASSERT_FALSE(sysfs.empty());
      if (k) seconds.push_back(sysfs);
      ++port;
    }
  Child child(kDevices);
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  const std::size_t all = 2 * kPairs.size();
  const std::string tuners = std::to_string(all * kTunersPerBoard);
  // Every device is listed and present, each tuner under a path of its own.
  EXPECT_EQ(child.next(kQuietSeconds), "up " + tuners + " " + tuners + " " + std::to_string(all));
  std::size_t logged = 0;
  std::string line;
  std::vector<std::string> attached;
  while ((line = child.next(kQuietSeconds)).rfind("logged ", 0) == 0 || line.rfind("attached ", 0) == 0) {
    if (line.rfind("attached ", 0) == 0) {
      attached.push_back(line.substr(9));
      continue;
    }
    ++logged;
    EXPECT_NE(line.find(std::string("(") + kBoardName + ") present"), std::string::npos) << line;
  }
  // Each is listed under its serial, a second device with one serial under a name of its own.
  std::sort(attached.begin(), attached.end());
  std::vector<std::string> serials = {"SER1", "SER1-2", "A#b", "a/B", kLong + "1", kLong + "2"};
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(attached, serials);
  EXPECT_EQ(logged, all);
  ASSERT_EQ(line, "listed");
  for (const std::string& sysfs : seconds) bed.unplug(sysfs);
  for (std::size_t i = 2; i <= boards.size(); i += 2) boards[i - 1]->pullPlug();
  child.go();
  // The first of each pair is still there, under its own path.
  const std::string half = std::to_string(kPairs.size());
  const std::string halfTuners = std::to_string(kPairs.size() * kTunersPerBoard);
  EXPECT_EQ(child.next(kQuietSeconds), "left " + halfTuners + " " + halfTuners + " " + half);
  // The log names each device that left, by the name it was listed under, and no other.
  std::vector<std::string> unplugged;
  while ((line = child.next(kQuietSeconds)).rfind("logged ", 0) == 0) {
    const std::size_t at = line.find("device ");
    const std::size_t end = line.rfind(" (");
    ASSERT_TRUE(at != std::string::npos && end != std::string::npos && end > at) << line;
    EXPECT_NE(line.find(std::string("(") + kBoardName + ") unplugged"), std::string::npos) << line;
    unplugged.push_back(line.substr(at + 7, end - at - 7));
  }
  // (Of the two SER1, the one found first is SER1, whichever port it is on.)
  std::sort(unplugged.begin(), unplugged.end());
  std::vector<std::string> left = {"SER1", "a/B", kLong + "2"}, leftOther = {"SER1-2", "a/B", kLong + "2"};
  std::sort(left.begin(), left.end());
  std::sort(leftOther.begin(), leftOther.end());
  EXPECT_TRUE(unplugged == left || unplugged == leftOther) << ::testing::PrintToString(unplugged);
  EXPECT_EQ(line, "done");
  EXPECT_EQ(child.exitCode(), 0);
}

// A device that left between its listing and its opening is told it is gone, not to install the
// udev rule; a device this user may not open is told to install it, in the README's words.
TEST(RealUsbSerials, ADeviceGoneBeforeItIsOpenedIsToldItIsGoneAndOneTheUserMayNotOpenToInstallTheUdevRule) {
  auto gone = makeBoard("sms3230"), refused = makeBoard("sms3230");
  ASSERT_TRUE(gone && refused);
  usbbed::Testbed bed;
  const std::string goneSysfs = bed.plugWithSerial(gone->device(), 1, 2, "GONE1");
  ASSERT_FALSE(goneSysfs.empty());
  bed.removeNode(goneSysfs);
  const std::string refusedSysfs = bed.plugWithSerial(refused->device(), 2, 3, "DENIED1");
  ASSERT_FALSE(refusedSysfs.empty());
  bed.refuseOpen(refusedSysfs);
  Child child(kDevices, {"gone"});
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  EXPECT_EQ(child.next(kQuietSeconds), "listed 0");
  std::vector<std::string> said;
  std::string line;
  while ((line = child.next(kQuietSeconds)).rfind("said ", 0) == 0) said.push_back(line.substr(5));
  EXPECT_EQ(line, "done");
  std::sort(said.begin(), said.end());  // "... address 2 ..." before "... address 3 ..."
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[0].find("USB device 0511:0260 on bus 1 address 2 was gone before it could be opened"),
            std::string::npos)
      << said[0];
  EXPECT_NE(said[0].find("plug it in again"), std::string::npos) << said[0];
  EXPECT_EQ(said[0].find("udev"), std::string::npos) << said[0];
  for (const char* words : {"USB device 0511:0260 on bus 1 address 3 cannot be opened: this user may not open it",
                            "install the udev rule (scripts/install-udev-rules, which needs sudo)",
                            "plug the device in again"})
    EXPECT_NE(said[1].find(words), std::string::npos) << said[1];
  EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == kChildFlag && std::string(argv[2]) == "gone") return childGone();
  if (argc > 1 && std::string(argv[1]) == kChildFlag) return childMain();
  return runTests(argc, argv);
}
