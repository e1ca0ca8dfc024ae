// Real devices whose serial numbers would give them the same device paths, through the real libusb
// on the umockdev test bed: two with one serial, two that differ only in letter case, two that differ
// only in characters a path replaces, two that differ only past the 64 characters a path keeps.
// Every device comes up with paths of its own, all are listed, an unplug takes only the device that
// left, and the host's log names each by its board.
//
// This program is both sides, as libusb_test.cpp: started plainly it starts itself again under
// umockdev-wrapper and holds the bed; with --serial-child it is the driver host's program, which
// reports on its standard output and waits for the parent's word on its standard input.
#include <gtest/gtest.h>
#include <fcntl.h>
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
#include <set>
#include <string>
#include <thread>

#include "platform/devices/host_socket.h"
#include "sim/boards/board_models.h"
#include "sim/bridge/bridge_model.h"
#include "sim/chips/sms3230/sms3230_model.h"
#include "tests/devices/startup_kit.h"
#include "tests/it9300_lib/firmware_folder.h"
#include "tests/usb_libusb/umockdev_bed.h"

extern char** environ;

namespace {

using namespace devicestest;

constexpr char kChildFlag[] = "--serial-child";
const std::string kLong(70, 'S');
// Pairs of serials whose device paths would meet.
const std::vector<std::pair<std::string, std::string>> kPairs = {
    {"SER1", "SER1"}, {"A#b", "a/B"}, {kLong + "1", kLong + "2"}};
constexpr const char* kBoardName = "HMTRX7350 ISDB-T(ISDB-Tsb) BDA Device";

// ---- the child: the driver host on libusb

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::vector<Listed> waitForTuners(std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  for (;;) {
    std::vector<Listed> tuners = listTuners();
    if (tuners.size() == count || std::chrono::steady_clock::now() > end) return tuners;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Reports the tuners' paths and the devices attached, as "<tag> <count> <distinct paths> <present>".
void reportListing(const std::string& tag, std::size_t expected) {
  const std::vector<Listed> tuners = waitForTuners(expected);
  std::set<std::u16string> paths;
  for (const Listed& t : tuners) paths.insert(t.path);
  std::size_t present = 0;
  for (const devices::AttachedDevice& a : devices::attachedDevices()) present += a.present;
  say(tag + " " + std::to_string(tuners.size()) + " " + std::to_string(paths.size()) + " " + std::to_string(present));
}

int childMain() {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return 2;
  reportListing("up", 2 * kPairs.size());
  std::ifstream log(devices::hostlink::logPath());
  for (std::string line; std::getline(log, line);)
    if (line.find(") present") != std::string::npos) say("logged " + line);
  for (const devices::AttachedDevice& a : devices::attachedDevices()) say("attached " + a.serial);
  say("listed");
  char c = 0;
  if (std::fread(&c, 1, 1, stdin) != 1) return 2;  // the parent has pulled the second of each pair
  reportListing("left", kPairs.size());
  devices::stop();
  CoUninitialize();
  say("done");
  return 0;
}

// A device gone before it is opened: the host's messages, one "said" line each.
int childGone() {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return 2;
  say("listed " + std::to_string(listTuners().size()));
  for (const std::string& m : devices::messages()) say("said " + m);
  devices::stop();
  CoUninitialize();
  say("done");
  return 0;
}

// ---- the parent: the bed

std::unique_ptr<sim::PluggedBoard> makeReceiverBoard() {
  const std::optional<sim::BoardModel> model = sim::findBoardModel("sms3230");
  if (!model) return nullptr;
  auto board = model->make();
  if (sim::BridgeModel* bridge = board->bridge())
    for (const sim::EepromByte& b : model->eeprom) bridge->setEeprom(0, b.address, b.value);
  return board;
}

// The receiver's firmware as the user puts it in place.
void writeReceiverFirmware(const it9300_test::FirmwareFolder& folder) {
  const sim::Sms3230Model::Config receiver;
  std::vector<BYTE> image;
  for (std::uint32_t word : {0x40u, receiver.imageLength, receiver.loadAddress})
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<BYTE>(word >> (8 * i)));
  for (std::uint32_t i = 0; i < receiver.imageLength; ++i) image.push_back(static_cast<BYTE>(i * 7));
  folder.write("sms3230.fw", image.data(), image.size());
}

// This program as the child under umockdev-wrapper, its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int out = -1, in = -1;
  std::string pending;
  std::filesystem::path runtime;

  explicit Child(const char* scenario = "") {
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) return;
    char folder[] = "/tmp/dtv-usbserial-XXXXXX";
    if (mkdtemp(folder)) runtime = folder;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, down[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, up[1], STDOUT_FILENO);
    std::vector<std::string> env = {"DTV_DEVICES=usb all", "XDG_RUNTIME_DIR=" + runtime.string()};
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("DTV_DEVICES=", 0) != 0 && std::string_view(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0)
        env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) >= 0) {
      std::vector<char*> args{const_cast<char*>("umockdev-wrapper"), self, const_cast<char*>(kChildFlag),
                              const_cast<char*>(scenario), nullptr};
      if (posix_spawnp(&pid, "umockdev-wrapper", &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(down[0]);
    close(up[1]);
    in = down[1];
    out = up[0];
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    std::error_code ec;
    if (!runtime.empty()) std::filesystem::remove_all(runtime, ec);
  }
  // The child's next line, "" when it ends or says nothing for five minutes.
  std::string next() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
      if (const std::size_t nl = pending.find('\n'); nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{out, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char buffer[512];
      const ssize_t n = read(out, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void go() {
    if (write(in, "g", 1) != 1) std::perror("go");
  }
  int exitCode() {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST(RealUsbSerials, DevicesWhosePathsWouldMeetEachGetTheirOwnAndAnUnplugTakesOnlyTheOneThatLeft) {
  std::vector<std::unique_ptr<sim::PluggedBoard>> boards;  // outlive the bed that serves them
  it9300_test::FirmwareFolder firmware;
  writeReceiverFirmware(firmware);
  usbbed::Testbed bed;
  std::vector<std::string> seconds;  // the sysfs paths of the second device of each pair
  int port = 1;
  for (const auto& [first, second] : kPairs)
    for (int k = 0; k < 2; ++k) {
      boards.push_back(makeReceiverBoard());
      ASSERT_TRUE(boards.back());
      const std::string sysfs = bed.plugWithSerial(boards.back()->device(), port, port + 1, k ? second : first);
      ASSERT_FALSE(sysfs.empty());
      if (k) seconds.push_back(sysfs);
      ++port;
    }
  Child child;
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  const std::size_t all = 2 * kPairs.size();
  // Every device is listed and present, each tuner under a path of its own.
  EXPECT_EQ(child.next(), "up " + std::to_string(all) + " " + std::to_string(all) + " " + std::to_string(all));
  std::size_t logged = 0;
  std::string line;
  std::vector<std::string> attached;
  while ((line = child.next()).rfind("logged ", 0) == 0 || line.rfind("attached ", 0) == 0) {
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
  EXPECT_EQ(child.next(), "left " + half + " " + half + " " + half);
  EXPECT_EQ(child.next(), "done");
  EXPECT_EQ(child.exitCode(), 0);
}

// A device that left between its listing and its opening is told it is gone, not to install the
// udev rule (that is for a device this user may not open).
TEST(RealUsbSerials, ADeviceGoneBeforeItIsOpenedIsToldItIsGone) {
  auto board = makeReceiverBoard();
  ASSERT_TRUE(board);
  usbbed::Testbed bed;
  const std::string sysfs = bed.plugWithSerial(board->device(), 1, 2, "GONE1");
  ASSERT_FALSE(sysfs.empty());
  bed.removeNode(sysfs);
  Child child("gone");
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  EXPECT_EQ(child.next(), "listed 0");
  std::vector<std::string> said;
  std::string line;
  while ((line = child.next()).rfind("said ", 0) == 0) said.push_back(line.substr(5));
  EXPECT_EQ(line, "done");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("USB device 0511:0260 on bus 1 address 2 was gone before it could be opened"),
            std::string::npos)
      << said[0];
  EXPECT_NE(said[0].find("plug it in again"), std::string::npos) << said[0];
  EXPECT_EQ(said[0].find("udev"), std::string::npos) << said[0];
  EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == kChildFlag && std::string(argv[2]) == "gone") return childGone();
  if (argc > 1 && std::string(argv[1]) == kChildFlag) return childMain();
  if (!std::getenv("DTV_USBBED_WRAPPED")) {
    setenv("DTV_USBBED_WRAPPED", "1", 1);
    // Once more under umockdev's preload (the address sanitizer told not to mind the order).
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
