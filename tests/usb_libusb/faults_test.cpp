// Real USB devices that misbehave later than their plug, through the real libusb on the umockdev test
// bed (the parent holds the bed, a child under umockdev-wrapper runs the driver host): replies that
// go wrong part of the way through a start (short, over-long, garbage, stalls) leave each board
// unlisted with a message naming it, the step that failed and what to do; a stream endpoint that
// falls silent under a locked tuner while the commands still answer, or a device that stalls every
// transfer, has the device given up within the driver's bound, its graph ended with an error and a
// line in the host's log; a front end's image that its chip refuses fails the tune and gives the
// device up in the download's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "drivers/frontends/it9133/it9133.h"
#include "drivers/frontends/sms3230/sms3230.h"
#include "platform/devices/host_socket.h"
#include "sim/boards/board_models.h"
#include "sim/boards/five_tuner/five_tuner_board.h"
#include "sim/bridge/bridge_model.h"
#include "sim/bridge/long_transfer.h"
#include "tests/devices/startup_kit.h"
#include "tests/it9300_lib/firmware_folder.h"
#include "tests/sim_continuity/chain_demux.h"
#include "tests/usb_libusb/libusb_kit.h"
#include "tests/usb_libusb/umockdev_bed.h"

namespace {

using namespace devicestest;
using namespace usbkit;

constexpr int kResponseEndpoint = 0x81;
constexpr int kCommandEndpoint = 0x02;
constexpr int kStreamEndpoint = 0x84;

// ---- the child: the driver host on libusb, on the real clock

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
  reportStart();
  return endChild();
}

// A locked tuner whose device goes wrong from the parent's word on (with `retune`, just as the
// program tunes again, whose result is reported): the graph's error event, the device no longer
// listed, and the host's log line that says why.
int childFaultFromTheWord(bool retune) {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) fail("CoInitializeEx");
  std::vector<Listed> tuners = listTuners();
  if (tuners.size() != 1) fail("the device through libusb shows " + std::to_string(tuners.size()) + " tuners, not 1");
  {
    Graph g(tuners[0]);
    if (!g.streams()) fail("no stream before the fault");
    report("streaming");
    awaitWord();
    const auto faultFrom = std::chrono::steady_clock::now();
    if (retune) {
      // The next channel: a tune to the frequency the tuner already has is no tune.
      const HRESULT tuned = g.tune(kUhf27KHz + 6000);
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(tuned));
      report(tuned == S_OK ? std::string("tuned") : std::string("tune failed ") + code);
    }
    auto events = query<IMediaEventEx>(g.graph.get(), IID_IMediaEventEx);
    const auto end = faultFrom + std::chrono::seconds(90);
    for (bool ended = false; !ended;) {
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) {
        if (std::chrono::steady_clock::now() > end) fail("no error event after the fault");
        continue;
      }
      events->FreeEventParams(code, p1, p2);
      ended = code == EC_ERRORABORT;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - faultFrom);
    report("ended after " + std::to_string(seconds.count()));
    if (!waitForTuners(0, 30).empty()) fail("the device given up is still listed");
    for (const std::string& m : devices::messages())
      if (m.find("tried again") != std::string::npos) fail("a message of the device given up still says: " + m);
    const std::string line = awaitLogLine({"given up by its driver: "}, 30);
    if (line.empty()) fail("no line in the host's log says the device was given up");
    report("logged " + line);
  }
  tuners.clear();
  return endChild();
}

// A device that stalls every transfer as the program changes channel, for a while shorter than the
// driver's bound (the parent's second word ends it): the tune fails, and once the device answers
// again the driver's retry has the tuner on the channel asked for, streaming, the device kept.
int childStallThatRecovers() {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) fail("CoInitializeEx");
  std::vector<Listed> tuners = listTuners();
  if (tuners.size() != 1) fail("the device through libusb shows " + std::to_string(tuners.size()) + " tuners, not 1");
  {
    Graph g(tuners[0]);
    if (!g.streams()) fail("no stream before the fault");
    // Away to a channel with nothing on it, so that the way back is a tune.
    if (g.tune(kUhf27KHz + 6000) != S_OK) fail("tune UHF 28");
    report("moved");
    awaitWord();
    report(g.tune(kUhf27KHz) == S_OK ? "tuned" : "tune failed");
    awaitWord();
    auto samples = [&] {
      std::vector<long> counts;
      for (const auto& r : g.demux.reports()) counts.push_back(static_cast<long>(r.samples));
      return counts;
    };
    const std::vector<long> before = samples();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool grew = false; !grew;) {
      const std::vector<long> now = samples();
      grew = now.size() == before.size();
      for (std::size_t i = 0; grew && i < now.size(); ++i) grew = now[i] > before[i];
      if (!grew && std::chrono::steady_clock::now() > end) fail("no stream on the channel asked for after the device recovered");
      if (!grew) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    report("streams again");
    auto events = query<IMediaEventEx>(g.graph.get(), IID_IMediaEventEx);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (code == EC_ERRORABORT) fail("the graph ended with an error");
    }
    if (listTuners().size() != 1) fail("the device that recovered is no longer listed");
  }
  tuners.clear();
  return endChild();
}

// The five-tuner board with a user's it9133.fw its chips refuse: the graph's start (whose tuner
// power-up sets the chip up) or its first tune fails, the device is no longer listed and the host's
// message says why.
int childRefusedImage() {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) fail("CoInitializeEx");
  std::vector<Listed> tuners = waitForTuners(5);
  if (tuners.size() != 5) fail("the device through libusb shows " + std::to_string(tuners.size()) + " tuners, not 5");
  {
    HRESULT commit = S_OK;
    Graph g(tuners[0], &commit);
    if (commit == S_OK) fail("the graph started and tuned although the chip refused its image");
    report("tune failed");
    if (!waitForTuners(0, 30).empty()) fail("the device given up is still listed");
    for (const std::string& m : devices::messages())
      if (m.find("refused the image") != std::string::npos) report("said " + m);
  }
  tuners.clear();
  return endChild();
}

// ---- the parent: the test bed and the boards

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
  if (plugStartBoards(bed, boards, settings).size() != std::size(kStartBoards)) return false;
  Child child(settings, {"start"});
  std::string line;
  saidUntil(child, line);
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
  const std::vector<std::string> plugged = plugStartBoards(bed, boards, settings);
  ASSERT_EQ(plugged.size(), std::size(kStartBoards)) << "a board cannot be made or plugged";
  for (std::size_t i = 0; i < plugged.size(); ++i) {
    const long replies = g_replies[kStartBoards[i]];
    ASSERT_GT(replies, 20) << kStartBoards[i];
    bed.setFaultFrom(plugged[i], c.fault, replies / 2, kResponseEndpoint);
  }
  Child child(settings, {"start"});
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  std::string line;
  const std::vector<std::string> said = saidUntil(child, line);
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

// A locked tuner's device that misbehaves from the parent's word on (each of `faults` on its
// endpoint, -1: every bulk transfer; with `retune`, as the program tunes again) is given up within
// the driver's bound: the graph's error, the device no longer listed, the host's log line that says
// why (`why`). A tune made as the fault begins fails.
struct EndpointFault {
  usbbed::Fault fault;
  int endpoint;
};

void expectGivenUpWithinTheBound(std::vector<EndpointFault> faults, bool retune, const char* why) {
  PluggedReceiver r;
  ASSERT_FALSE(r.sysfs.empty());
  Child child("usb path=1-1", {retune ? "retune" : "silent"});
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  ASSERT_EQ(child.next(), "streaming");
  for (const EndpointFault& f : faults) r.bed.setFaultFrom(r.sysfs, f.fault, 0, f.endpoint);
  child.go();
  if (retune) {
    const std::string tuned = child.next(90);
    EXPECT_EQ(tuned.rfind("tune failed 0x", 0), 0u) << "a tune whose commands went wrong reported: " << tuned;
  }
  const std::string ended = child.next(120);
  ASSERT_EQ(ended.rfind("ended after ", 0), 0u) << "the child hung or failed: " << ended;
  // The driver's bound, 15 s, plus the reads and commands on their way and the host's removal; not a
  // minute.
  EXPECT_LE(std::stol(ended.substr(12)), 40) << ended;
  const std::string logged = child.next();
  EXPECT_EQ(logged.rfind("logged ", 0), 0u) << logged;
  EXPECT_NE(logged.find("device "), std::string::npos) << logged;
  EXPECT_NE(logged.find(why), std::string::npos) << logged;
  ASSERT_EQ(child.next(), "done");
  EXPECT_EQ(child.exitCode(), 0);
}

constexpr char kStreamSilentWhileLocked[] = "brought nothing for 15 s while the tuner was locked";

TEST(SilentStream, ALockedTunersSilentStreamEndpointGivesTheDeviceUpWithinItsBound) {
  expectGivenUpWithinTheBound({{usbbed::Fault::kSilence, kStreamEndpoint}}, false, kStreamSilentWhileLocked);
}

// Every transfer stalls, commands and stream alike: the statistics cannot read the lock, and each
// stall is an answer, yet the tuner that was locked is watched on.
TEST(StallingDevice, ALockedTunersDeviceThatStallsEveryTransferIsGivenUpWithinTheBound) {
  expectGivenUpWithinTheBound({{usbbed::Fault::kStall, -1}}, false, kStreamSilentWhileLocked);
}

// The device goes wrong just as the program tunes again (a channel change): the tune's own lock
// reading, or the tune itself, meets the fault; the tune fails and the device is given up within
// the bound all the same.
TEST(FaultAtTheTune, ADeviceThatStallsEveryTransferAsTheProgramTunesIsGivenUpWithinTheBound) {
  expectGivenUpWithinTheBound({{usbbed::Fault::kStall, -1}}, true, "given up by its driver: ");
}

TEST(FaultAtTheTune, ADeviceThatAnswersGarbageAsTheProgramTunesIsGivenUpWithinTheBound) {
  expectGivenUpWithinTheBound({{usbbed::Fault::kGarbage, -1}}, true, "given up by its driver: ");
}

// The command pipe falls silent while the stream endpoint brings garbage: garbage is no stream, so
// the device that stopped answering is given up within the bound of its commands' time-outs, while
// watched and locked, and when the program tunes again (whose tune fails).
TEST(SilentCommandsGarbageStream, TheDeviceIsGivenUpWithinTheBoundWhileWatched) {
  expectGivenUpWithinTheBound({{usbbed::Fault::kSilence, kResponseEndpoint}, {usbbed::Fault::kGarbage, kStreamEndpoint}},
                              false, "given up by its driver: ");
}

TEST(SilentCommandsGarbageStream, ATuneWhoseCommandsGoUnansweredFailsAndTheDeviceIsGivenUpWithinTheBound) {
  expectGivenUpWithinTheBound({{usbbed::Fault::kSilence, kResponseEndpoint}, {usbbed::Fault::kGarbage, kStreamEndpoint}},
                              true, "given up by its driver: ");
}

// The receiver takes the program's tune, then the tune's own lock reading gets no reply (the bridge
// answers nothing from the statistics request that follows the tune request on): the tune fails,
// and the device that stopped answering is given up within the bound.
TEST(SilentAfterTheTune, ATuneTheBoardTookWhoseLockReadingGoesUnansweredFailsAndTheDeviceIsGivenUp) {
  PluggedReceiver r;
  ASSERT_FALSE(r.sysfs.empty());
  sim::BridgeModel* bridge = r.board->bridge();
  ASSERT_NE(bridge, nullptr);
  Child child("usb path=1-1", {"retune"});
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  ASSERT_EQ(child.next(), "streaming");
  // The type that opens a receiver request: written in one generic I2C write {length, bus, address,
  // data}, or a long one's first piece into the bridge's long-transfer buffer {count, address length,
  // address, data}.
  auto requestType = [](const sim::BridgeModel::CommandRecord& c) -> int {
    constexpr std::uint16_t kWriteRegisters = 0x0001, kI2cWrite = 0x002B;
    if (c.code == kI2cWrite && c.payload.size() >= 5) return c.payload[3] | c.payload[4] << 8;
    if (c.code != kWriteRegisters || c.payload.size() < 8) return -1;
    const std::uint32_t address = std::uint32_t{c.payload[2]} << 24 | std::uint32_t{c.payload[3]} << 16 |
                                  std::uint32_t{c.payload[4]} << 8 | c.payload[5];
    if (address != sim::LongTransferEngine::kRegWriteBuffer) return -1;
    return c.payload[6] | c.payload[7] << 8;
  };
  bool tuneSent = false;
  bridge->setReplyFaultFrom(
      [&](const sim::BridgeModel::CommandRecord& c) {
        const int type = requestType(c);
        if (type == kSms3230Tune) tuneSent = true;
        return tuneSent && type == kSms3230GetStatistics;
      },
      {sim::ReplyFault::Kind::kLose});
  child.go();
  const std::string tuned = child.next(90);
  EXPECT_EQ(tuned.rfind("tune failed 0x", 0), 0u) << "a tune whose lock reading went unanswered reported: " << tuned;
  const std::string ended = child.next(120);
  ASSERT_EQ(ended.rfind("ended after ", 0), 0u) << "the child hung or failed: " << ended;
  EXPECT_LE(std::stol(ended.substr(12)), 40) << ended;
  const std::string logged = child.next();
  EXPECT_NE(logged.find("given up by its driver: "), std::string::npos) << logged;
  ASSERT_EQ(child.next(), "done");
  EXPECT_EQ(child.exitCode(), 0);
  bridge->clearFaults();
  EXPECT_TRUE(tuneSent);
}

TEST(FaultAtTheTune, AStallShorterThanTheBoundFailsTheTuneAndTheRetryBringsTheChannelAskedFor) {
  PluggedReceiver r;
  ASSERT_FALSE(r.sysfs.empty());
  Child child("usb path=1-1", {"recovers"});
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  ASSERT_EQ(child.next(), "moved");
  r.bed.setFaultFrom(r.sysfs, usbbed::Fault::kStall, 0, -1);
  child.go();
  EXPECT_EQ(child.next(60), "tune failed");
  // The stall lasts until the driver's commands after the failed tune (its retries, the
  // statistics) have met it twice more, well within the driver's 15-s bound.
  const long cleared = r.bed.haltsCleared(kCommandEndpoint);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (r.bed.haltsCleared(kCommandEndpoint) < cleared + 2 && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(r.bed.haltsCleared(kCommandEndpoint), cleared + 2) << "no command met the stall after the tune";
  r.bed.setFaultFrom(r.sysfs, usbbed::Fault::kNone, 0, -1);
  child.go();
  EXPECT_EQ(child.next(90), "streams again");
  ASSERT_EQ(child.next(), "done");
  EXPECT_EQ(child.exitCode(), 0);
}

TEST(RefusedImage, AFrontEndImageTheChipRefusesFailsTheTuneAndGivesTheDeviceUpInItsWords) {
  std::unique_ptr<sim::PluggedBoard> board = makeBoard("five_tuner");
  auto* fiveTuner = dynamic_cast<sim::PluggedBoardOf<sim::FiveTunerBoard>*>(board.get());
  ASSERT_NE(fiveTuner, nullptr);
  // The chips boot the vendor's image only; the user's file is of its size, with other bytes.
  std::vector<BYTE> vendor(kIT9133FirmwareLength), image(kIT9133FirmwareLength);
  for (std::size_t i = 0; i < image.size(); ++i) {
    vendor[i] = static_cast<BYTE>(i * 29 + 3);
    image[i] = static_cast<BYTE>(i * 131 + 7);
  }
  for (int slot = 0; slot < sim::FiveTunerBoard::kSlots; ++slot) fiveTuner->board().chip(slot).setExpectedImage(vendor);
  it9300_test::FirmwareFolder firmware;
  firmware.write(kIT9133FirmwareFile, image.data(), image.size());
  usbbed::Testbed bed;
  ASSERT_FALSE(bed.plug(board->device(), 1, 2).empty());
  Child child("usb path=1-1", {"refused"});
  ASSERT_GT(child.pid, 0) << "umockdev-wrapper cannot be started";
  const std::string tuned = child.next();
  ASSERT_EQ(tuned, "tune failed") << "the child hung or failed";
  const std::string said = child.next();
  for (const char* words : {"said ", "the download of it9133.fw into the IT9133 demodulator at 0x",
                            "failed at the boot: the demodulator refused the image (it reports version 0)",
                            "the device is given up: put the vendor's it9133.fw into"})
    EXPECT_NE(said.find(words), std::string::npos) << said;
  while (child.next().rfind("said ", 0) == 0) {
  }
  EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kChildFlag) {
    const std::string scenario = argc > 2 ? argv[2] : "";
    if (scenario == "silent") return childFaultFromTheWord(false);
    if (scenario == "retune") return childFaultFromTheWord(true);
    if (scenario == "recovers") return childStallThatRecovers();
    if (scenario == "refused") return childRefusedImage();
    return childStart();
  }
  return runTests(argc, argv);
}
