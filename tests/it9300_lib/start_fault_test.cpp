// A device whose bridge or tuners fail to start while its replies go wrong (silence, garbage, short
// or over-long replies, error statuses, from some command on) fails its start, with the step and
// what to do; a real bridge's firmware file that cannot be used fails the start with the file's own
// fault, its whole path, and is looked for once per start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/driver.h"
#include "drivers/it9300_lib/firmware.h"
#include "platform/kernel/sync.h"
#include "platform/ks/text_bound.h"
#include "platform/usb/firmware.h"
#include "sim/testchip/test_frontend_chip.h"
#include "tests/drivers_testboard/testboard.h"
#include "tests/it9300_lib/bridge_bench.h"
#include "tests/it9300_lib/firmware_folder.h"

namespace {

using Kind = sim::ReplyFault::Kind;

struct ChipPlace {
  UCHAR bus;
  UCHAR address;
};
constexpr ChipPlace kChips[] = {{1, 0x20}, {1, 0x22}, {3, 0x24}, {3, 0x26}, {3, 0x28}};

sim::BridgeModel::Config romBridge() {
  sim::BridgeModel::Config c;
  c.startRunning = false;
  c.firmwareImage = {IT9300_firmwareImage, IT9300_firmwareImage + IT9300_FIRMWARE_LENGTH};
  c.runningVersion = IT9300_FIRMWARE_VERSION;
  return c;
}

// A bench with the test board's five front-end chips on the bridge's I2C buses.
class StartBench {
 public:
  StartBench() : bench_(romBridge(), {}, false) {
    TestBoard_reset();
    for (std::size_t i = 0; i < chips_.size(); ++i) i2c_.attach(kChips[i].bus, kChips[i].address, &chips_[i]);
    bench_.model().setI2cBus(&i2c_);
    KeInitializeMutex(&bench_.pdc()->DeviceMutex, 0);
  }
  ~StartBench() {
    DL_TunerUninitialize(bench_.pdc());
    bench_.model().setI2cBus(nullptr);
    TestBoard_reset();
  }
  it9300_test::BridgeBench& bench() { return bench_; }

 private:
  it9300_test::BridgeBench bench_;
  sim::I2cBus i2c_;
  std::array<sim::TestFrontendChip, 5> chips_;
};

bool endsWithWhatToDo(const std::string& words) {
  for (const char* advice : {"plug it in again to use it", "unplug the device and plug it in again",
                             "then plug the device in again"})
    if (words.size() >= std::string(advice).size() && words.ends_with(advice)) return true;
  return false;
}

// The commands of a whole start, and where the bridge's initialisation after the download begins.
struct StartShape {
  int total = 0;
  int afterDownload = 0;
};

StartShape cleanStart() {
  StartBench b;
  EXPECT_EQ(DeviceInit(b.bench().pdc(), 1), STATUS_SUCCESS);
  StartShape shape;
  const auto commands = b.bench().model().commands();
  shape.total = static_cast<int>(commands.size());
  for (int i = 0; i < shape.total; ++i)
    if (commands[i].code == 0x0023) shape.afterDownload = i + 1;  // the boot
  return shape;
}

// The ways a bridge's replies go wrong from some command on.
struct Fault {
  const char* what;
  sim::ReplyFault fault;
};
const Fault kFaults[] = {
    {"silence", {Kind::kLose, 0}},        {"garbage", {Kind::kBadChecksum, 0}},
    {"short replies", {Kind::kShort, 2}}, {"over-long replies", {Kind::kLong, 3}},
    {"error status", {Kind::kStatus, 2}},
};

TEST(StartFault, ABridgeOrTunerThatFailsToStartFailsTheStartWithItsStepAndWhatToDo) {
  const StartShape shape = cleanStart();
  ASSERT_GT(shape.afterDownload, 0);
  ASSERT_GT(shape.total, shape.afterDownload + 10);
  // From the bridge's initialisation after its boot, half-way to the end, and from the last
  // tuner's port on.
  const int froms[] = {shape.afterDownload + 1, (shape.afterDownload + shape.total) / 2, shape.total - 2};
  for (const Fault& f : kFaults) {
    for (int from : froms) {
      SCOPED_TRACE(std::string(f.what) + " from command " + std::to_string(from));
      StartBench b;
      b.bench().model().injectReplyFault({}, from);
      b.bench().model().setReplyFaultForAll(f.fault);
      EXPECT_FALSE(NT_SUCCESS(DeviceInit(b.bench().pdc(), 1)));
      const std::string words = b.bench().device().lastFault();
      EXPECT_TRUE(words.starts_with("the start failed while starting the bridge and its tuners: ")) << words;
      EXPECT_TRUE(endsWithWhatToDo(words)) << words;
    }
  }
}

// The restart after a power-up: a bridge that then answers with errors or garbage (or not at all),
// from the restart's first command, half-way or its last on, gives the started device up once, in
// words that name the restart and say what to do, instead of leaving it listed as working.
TEST(StartFault, ARestartAfterAPowerUpThatFailsGivesTheDeviceUpWithWords) {
  int total = 0;
  {
    StartBench b;
    ASSERT_EQ(DeviceInit(b.bench().pdc(), 1), STATUS_SUCCESS);
    const std::size_t before = b.bench().model().commands().size();
    ASSERT_EQ(DeviceInit(b.bench().pdc(), 0), STATUS_SUCCESS) << b.bench().device().lastFault();
    total = static_cast<int>(b.bench().model().commands().size() - before);
  }
  ASSERT_GT(total, 4);
  for (const Fault& f : kFaults) {
    for (int from : {0, total / 2, total - 1}) {
      SCOPED_TRACE(std::string(f.what) + " from command " + std::to_string(from) + " of " + std::to_string(total));
      StartBench b;
      DeviceContext* pdc = b.bench().pdc();
      ASSERT_EQ(DeviceInit(pdc, 1), STATUS_SUCCESS);
      pdc->started = 1;
      std::vector<std::string> heard;
      b.bench().device().setGivenUpListener([&heard](const std::string& what) { heard.push_back(what); });
      b.bench().model().injectReplyFault({}, from);
      b.bench().model().setReplyFaultForAll(f.fault);
      EXPECT_FALSE(NT_SUCCESS(DeviceInit(pdc, 0)));
      b.bench().device().setGivenUpListener(nullptr);
      EXPECT_TRUE(pdc->givenUp);
      EXPECT_EQ(heard.size(), 1u);
      if (heard.empty()) continue;
      if (f.fault.kind != Kind::kLose)
        EXPECT_TRUE(heard[0].starts_with("the restart after a power-up failed while starting the bridge and its "
                                         "tuners: ")) << heard[0];
      EXPECT_TRUE(endsWithWhatToDo(heard[0])) << heard[0];
    }
  }
}

TEST(StartFault, ATunerItsBoardRefusesKeepsTheStartGoing) {
  StartBench b;
  TestBoard_control()->refuse[TB_TunerInitialization] = 2;
  EXPECT_EQ(DeviceInit(b.bench().pdc(), 1), STATUS_SUCCESS) << b.bench().device().lastFault();
}

// ---- the bridge's firmware file on a real device

std::string firmwareSaid() {
  std::string text;
  for (const std::string& m : usb::takeFirmwareMessages()) text += m + "\n";
  return text;
}

// XDG_DATA_HOME in a folder whose path is far longer than any fixed room for words.
class LongFirmwareFolder {
 public:
  LongFirmwareFolder() {
    if (const char* v = std::getenv("XDG_DATA_HOME")) previous_ = v;
    std::filesystem::path p = root_;
    for (char c : {'a', 'b', 'c', 'd'}) p /= std::string(200, c);
    data_ = p;
    std::filesystem::create_directories(folder());
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
  }
  ~LongFirmwareFolder() {
    if (!previous_.empty()) setenv("XDG_DATA_HOME", previous_.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path folder() const { return data_ / "solvane-dtv" / "firmware"; }

 private:
  std::filesystem::path root_ = std::filesystem::temp_directory_path() / ("dtv-long-" + std::to_string(getpid()));
  std::filesystem::path data_;
  std::string previous_;
};

TEST(StartFault, AFirmwareFileThatCannotBeUsedFailsTheStartWithItsFaultItsWholePathOnce) {
  LongFirmwareFolder folder;
  const std::string path = (folder.folder() / IT9300_FIRMWARE_FILE).string();
  ASSERT_GT(path.size(), 800u);
  struct Case {
    const char* what;
    std::size_t bytes;  // 0: no file
    std::string fault;
  };
  const Case cases[] = {
      {"missing", 0, "is missing; the device is left unstarted. Put the vendor's file into " + folder.folder().string()},
      {"wrong size", 5, path + " for the IT9300 bridge of USB device 1209:0001 has 5 bytes, not the 7013"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    if (c.bytes != 0) {
      const std::vector<BYTE> bytes(c.bytes, 0x5A);
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    StartBench b;
    b.bench().device().setRealHardware(true);
    std::vector<std::string> notes;
    b.bench().device().setFaultListener([&notes](const std::string& what) { notes.push_back(what); });
    firmwareSaid();
    EXPECT_FALSE(NT_SUCCESS(DeviceInit(b.bench().pdc(), 1)));
    const std::string words = b.bench().device().lastFault();
    EXPECT_TRUE(words.starts_with("the start failed while downloading firmware: ")) << words;
    EXPECT_NE(words.find(c.fault), std::string::npos) << words;
    EXPECT_TRUE(endsWithWhatToDo(words)) << words;
    const std::string said = firmwareSaid();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // The file's words, then the start's: each once.
    const auto ofTheFile = std::count_if(notes.begin(), notes.end(),
                                         [](const std::string& n) { return n.find(IT9300_FIRMWARE_FILE) != std::string::npos; });
    EXPECT_EQ(ofTheFile, 2) << words;
    b.bench().device().setFaultListener(nullptr);
  }
}

// The stderr copy of a firmware file's words is one line of bounded length whose control
// characters show escaped, however long the user's data folder and whatever it holds.
TEST(StartFault, AFirmwareFilesWordsOnStderrAreOneEscapedLineOfBoundedLength) {
  std::string previous;
  if (const char* v = std::getenv("XDG_DATA_HOME")) previous = v;
  std::string data = "/nonexistent-dtv-data";
  for (int i = 0; i < 100; ++i) data += "/\x1b[31m" + std::string(190, 'x') + "\r";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  StartBench b;
  b.bench().device().setRealHardware(true);
  firmwareSaid();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(NT_SUCCESS(DeviceInit(b.bench().pdc(), 1)));
  const std::string err = testing::internal::GetCapturedStderr();
  if (!previous.empty()) setenv("XDG_DATA_HOME", previous.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
  EXPECT_NE(firmwareSaid().find(data), std::string::npos) << "the words kept are whole";
  std::string line;
  for (std::size_t at = 0, end; at < err.size(); at = end + 1) {
    end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string l = err.substr(at, end - at);
    EXPECT_LE(l.size(), ks::kMaxLineBytes + 32) << l.substr(0, 200);
    if (l.find("the firmware file ") != std::string::npos) line = l;
  }
  ASSERT_FALSE(line.empty()) << err.substr(0, 400);
  EXPECT_EQ(err.find_first_of("\x1b\r"), std::string::npos);
  EXPECT_NE(line.find("\\x1b[31m"), std::string::npos) << line.substr(0, 200);
  EXPECT_NE(line.find("then plug the device in again."), std::string::npos) << line.substr(line.size() - 200);
}

// A download's words quote what the command that stopped it met: the advice that quote may end
// with is said once, after it, and words past the room the device keeps for them lose the middle of
// their longest path, with a mark, never the step they begin with or the advice they end with.
TEST(StartFault, ADownloadsWordsSayTheirAdviceOnceAndKeepItHoweverLongTheirQuote) {
  const std::string advice = "; unplug the device and plug it in again; if the download fails again, put the vendor's "
                             "it9300.fw into " + usb::firmwareFolders().front() + "/";
  const std::string stopped = "the device stopped answering: 3 bridge commands in a row got no reply";
  const std::string longPath = "/" + std::string(20000, 'x') + "/it9300.fw";
  struct Case {
    const char* what;
    std::string met;
    std::string begins;  // the words' first characters
  };
  const Case cases[] = {
      {"advice in the quote", stopped + "; unplug the device and plug it in again",
       "the download of it9300.fw into the IT9300 bridge failed at chunk 3 (" + stopped + ")" + advice},
      {"a path past the room", "the firmware file " + longPath + " could not be read",
       "the download of it9300.fw into the IT9300 bridge failed at chunk 3 (the firmware file /xxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartBench b;
    Endeavour* e = &b.bench().pdc()->endeavour;
    e->downloadFailed = 0;
    IT9300_downloadStopped(e, IT9300_faultMark(e), "it9300.fw", "the IT9300 bridge", "chunk 3", c.met);
    const std::string words = e->downloadFault;
    EXPECT_TRUE(words.starts_with(c.begins)) << words.substr(0, 400);
    EXPECT_TRUE(words.ends_with(advice)) << words.substr(words.size() > 400 ? words.size() - 400 : 0);
    std::size_t plugAgain = 0;
    for (std::size_t at = words.find("plug it in again"); at != std::string::npos; at = words.find("plug it in again", at + 1))
      ++plugAgain;
    EXPECT_EQ(plugAgain, 1u);
    if (c.met.size() > sizeof e->downloadFault) {
      EXPECT_EQ(words.size(), sizeof e->downloadFault - 1);
      EXPECT_NE(words.find("x" + std::string(ks::kLeftOutMark) + "x"), std::string::npos);
      EXPECT_NE(words.find("x/it9300.fw could not be read)"), std::string::npos);
    }
  }
}

}  // namespace
