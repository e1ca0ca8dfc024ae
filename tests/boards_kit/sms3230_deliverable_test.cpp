// The SMS3230 deliverable HMTRX7350 in the driver host with its manifest, two board models
// plugged, through the kernel-streaming proxy as a network provider drives it: each device's one
// tuner filter tunes UHF 27 on its own receiver (sent 143 kHz up), locks, reports the receiver's
// levels and streams the broadcast in frames of 272 packets; the segment codes, the user's power
// switch, the parking tune, lost replies, suspend and a failed firmware download.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "drivers/it9300_lib/devproperty.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ksproxy/bdaiface.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/boards_kit/board_sim.h"
#include "tests/boards_kit/sms3230_deliverables.h"
#include "tests/boards_kit/tuner_path.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/ksproxy/antenna_source.h"

namespace sms3230_deliverable_test {
namespace {

using dshow::ComPtr;
using namespace boardskit::tuner_path;

constexpr ULONG kUhf27KHz = 557143;
constexpr ULONG kUhf27Hz = kUhf27KHz * 1000;
constexpr ULONG kOffsetHz = 143000;
constexpr std::size_t kFrameBytes = 272 * 188;  // 51,136
constexpr std::uint16_t kTuneType = 776;
constexpr std::uint16_t kDownloadChunkType = 660;

class Sms3230Deliverable : public boardskit::BoardHostTest {
 protected:
  void SetUp() override {
    BoardHostTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    second_ = boardskit::makeSms3230Board();
    ASSERT_EQ(host_->plug(second_->device(), &secondId_), STATUS_SUCCESS);
  }
  void TearDown() override {
    BoardHostTest::TearDown();
    if (second_) second_->detach();
    second_.reset();
  }
  void beforeTeardown() override { path_.stop(); }

  sim::Sms3230Model& receiver(int device) {
    return boardskit::sms3230BoardOf(device == 0 ? board_.get() : second_.get())->receiver();
  }
  std::int64_t nowMs() { return win32::currentClock().monotonic() / win32::kTicksPerMs; }
  std::vector<sim::Sms3230Model::Message> tunes(int device) {
    std::vector<sim::Sms3230Model::Message> out;
    for (const auto& m : receiver(device).requests())
      if (m.type == kTuneType) out.push_back(m);
    return out;
  }

  // Tuner filter `n` in a graph of its own: antenna, tuner, recording sink; running.
  void buildGraph(std::size_t n) {
    path_.stop();
    path_.start(bindTuner(n));
  }
  HRESULT tune(ULONG kHz) { return path_.tune(kHz); }
  HRESULT privateControl(ULONG code) { return path_.privateControl(code); }
  ULONG privateValue(ULONG code) { return path_.privateValue(code); }
  // The statistics after the driver's one-second refresh has run twice.
  Status status() {
    sleepMs(2500);
    return path_.statistics();
  }
  // Tunes UHF 27 and checks the lock, the levels and an unbroken run of its stream in frames of
  // 272 packets.
  void expectTunesAndStreams(int device) {
    ASSERT_EQ(tune(kUhf27KHz), S_OK);
    const Status s = status();
    EXPECT_EQ(s.locked, 1);
    EXPECT_EQ(s.strength, static_cast<LONG>(boardskit::kSms3230Strength));
    EXPECT_EQ(s.quality, static_cast<LONG>(boardskit::kSms3230Quality));
    const auto last = receiver(device).lastTune();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->frequencyHz, kUhf27Hz + kOffsetHz);
    const std::size_t from = path_.sink->sampleCount();
    // As many packets as three frames of the 816-packet builds, so a PAT is among them.
    path_.sink->waitForSamples(from + 9);
    const RunCheck run = checkRun(path_.sink->samples(from), kFrameBytes);
    EXPECT_GE(run.packets, 9u * 272);
    EXPECT_TRUE(run.unitFrames);
    EXPECT_TRUE(run.allSynced);
    EXPECT_EQ(run.patTsid, 0x7FE0);
    EXPECT_EQ(run.discontinuities, 0);
  }

  std::unique_ptr<boardskit::SimulatedBoard> second_;
  ULONG secondId_ = 0;
  Path path_;
};

TEST_P(Sms3230Deliverable, TwoDevicesEachTuneTheirOwnReceiverLockAndStreamInFramesOf272Packets) {
  int tuners = 0;
  for (const ks::FilterInfo& f : host_->filters())
    if (f.category == KSCATEGORY_BDA_NETWORK_TUNER) {
      EXPECT_EQ(f.friendlyName, u"HMTRX7350 ISDB-T(ISDB-Tsb) BDA Filter");
      ++tuners;
    }
  EXPECT_EQ(tuners, 2);
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    receiver(0).clearRequests();
    receiver(1).clearRequests();
    buildGraph(static_cast<std::size_t>(n));
    if (HasFatalFailure()) return;
    expectTunesAndStreams(n);
    EXPECT_TRUE(tunes(1 - n).empty() || tunes(1 - n).back().word(0) == kOffsetHz);
  }
}

TEST_P(Sms3230Deliverable, SegmentCodesRetuneWithTheirCodesAndValue130FollowsThem) {
  buildGraph(0);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  EXPECT_EQ(privateValue(130), 11u);
  ASSERT_EQ(privateControl(9), S_OK);
  EXPECT_EQ(privateValue(130), 12u);
  receiver(0).clearRequests();
  ASSERT_EQ(tune(551143), S_OK);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  auto sent = tunes(0);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().word(0), kUhf27Hz + kOffsetHz);
  EXPECT_EQ(sent.back().word(1), 4u);
  EXPECT_EQ(sent.back().word(3), 1u);
  // Code 10: the receiver is tuned again at once, at the unchanged frequency, without the offset.
  receiver(0).clearRequests();
  ASSERT_EQ(privateControl(10), S_OK);
  EXPECT_EQ(privateValue(130), 13u);
  sent = tunes(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].word(0), kUhf27Hz);
  EXPECT_EQ(sent[0].word(1), 5u);
  EXPECT_EQ(sent[0].word(3), 3u);
  EXPECT_EQ(status().locked, 1);
  ASSERT_EQ(privateControl(7), S_OK);
  EXPECT_EQ(privateValue(130), 11u);
}

TEST_P(Sms3230Deliverable, UserPowerRefusesTunesUntilOnAndThePowerOffParksOnce) {
  buildGraph(0);
  // The user switches power: the graph's start did not power the tuner, its tune is refused.
  ASSERT_EQ(privateControl(1), S_OK);
  ASSERT_EQ(privateControl(3), S_OK);
  receiver(0).clearRequests();
  tune(kUhf27KHz);
  EXPECT_TRUE(tunes(0).empty());
  EXPECT_EQ(status().locked, 0);
  EXPECT_EQ(privateValue(129), 0u);
  ASSERT_EQ(privateControl(2), S_OK);
  EXPECT_EQ(privateValue(129), 1u);
  expectTunesAndStreams(0);
  // Powered off: parked with a tune at 0 Hz (sent 143 kHz up); a second power-off sends nothing.
  receiver(0).clearRequests();
  ASSERT_EQ(privateControl(3), S_OK);
  auto sent = tunes(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].word(0), kOffsetHz);
  ASSERT_EQ(privateControl(3), S_OK);
  EXPECT_EQ(tunes(0).size(), 1u);
  // Back to the driver's switch: the graph's stop parks, its start powers again.
  ASSERT_EQ(privateControl(0), S_OK);
  buildGraph(0);
  expectTunesAndStreams(0);
  receiver(0).clearRequests();
  beforeTeardown();
  sent = tunes(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].word(0), kOffsetHz);
}

TEST_P(Sms3230Deliverable, LostRepliesFailTheTuneAfterTwoSecondsAndReportNoLock) {
  buildGraph(0);
  receiver(0).dropReplies(-1);
  const std::size_t samplesBefore = path_.sink->sampleCount();
  const std::int64_t t0 = nowMs();
  tune(kUhf27KHz);
  EXPECT_GE(nowMs() - t0, 2000);
  // A receiver that does not answer took nothing: no lock, and nothing streams.
  EXPECT_EQ(status().locked, 0);
  const auto last = receiver(0).lastTune();
  EXPECT_TRUE(!last || last->frequencyHz != kUhf27Hz + kOffsetHz);
  EXPECT_FALSE(receiver(0).locked());
  EXPECT_EQ(path_.sink->sampleCount(), samplesBefore);
  EXPECT_EQ(boardskit::sms3230BoardOf(board_.get())->bridge().streamPacketsSent(sim::Sms3230Board::kTsPort), 0u);
  // The receiver answers again: the same channel is sent again, and locks and streams.
  receiver(0).dropReplies(0);
  receiver(0).clearRequests();
  expectTunesAndStreams(0);
  EXPECT_EQ(tunes(0).size(), 1u);
}

TEST_P(Sms3230Deliverable, SuspendAndResumeKeepTheTunerTunable) {
  buildGraph(0);
  expectTunesAndStreams(0);
  beforeTeardown();
  sim::BridgeModel& bridge = boardskit::sms3230BoardOf(board_.get())->bridge();
  receiver(0).clearRequests();
  ASSERT_EQ(host_->suspend(deviceId_, PowerDeviceD3), STATUS_SUCCESS);
  // The device lost bus power: the bridge is back in ROM and the receiver's supply is off.
  EXPECT_FALSE(bridge.running(0));
  EXPECT_EQ(bridge.firmwareCommands(0), 0);
  EXPECT_FALSE(receiver(0).running());
  ASSERT_EQ(host_->resume(deviceId_), STATUS_SUCCESS);
  // Resume loaded and booted the bridge again, and started the receiver from scratch with the
  // whole image.
  EXPECT_TRUE(bridge.running(0));
  EXPECT_GT(bridge.firmwareCommands(0), 0);
  EXPECT_TRUE(receiver(0).running());
  std::size_t chunks = 0;
  for (const auto& m : receiver(0).requests())
    if (m.type == kDownloadChunkType) ++chunks;
  EXPECT_EQ(chunks, 330u);
  buildGraph(0);
  expectTunesAndStreams(0);
  // The second device was not touched.
  EXPECT_TRUE(receiver(1).running());
}

// A device powered down and then pulled out, its bridge kept suspended (the host starts it afresh
// after a sleep instead of powering it up): its new start resumes the bridge, and its tuner tunes
// and streams. Its tuner is listed after the second device's once it is back.
TEST_P(Sms3230Deliverable, ADeviceStartedAfreshWhileSuspendedStreams) {
  beforeTeardown();
  sim::BridgeModel& bridge = boardskit::sms3230BoardOf(board_.get())->bridge();
  ASSERT_EQ(host_->suspend(deviceId_, PowerDeviceD3), STATUS_SUCCESS);
  ASSERT_NE(bridge.reg(0, 0xF491) & 0x24, 0) << "the bridge is suspended";
  ASSERT_EQ(host_->remove(deviceId_), STATUS_SUCCESS);
  ASSERT_EQ(host_->plug(board_->device(), &deviceId_), STATUS_SUCCESS);
  EXPECT_EQ(bridge.reg(0, 0xF491) & 0x24, 0);
  receiver(0).clearRequests();
  buildGraph(1);
  expectTunesAndStreams(0);
}

// The receiver does not answer while the first device starts: its firmware download fails, the
// device's start fails (it is not listed, and its words name the image, where the download stopped
// and what to do), the second device runs on, and a new plug once the receiver answers starts it.
class Sms3230RefusedDownload : public Sms3230Deliverable {
 protected:
  void beforePlug() override { receiver(0).dropReplies(-1); }
  bool plugFails() const override { return true; }
  std::size_t listedTuners() {
    std::size_t n = 0;
    while (bindTuner(n)) ++n;
    return n;
  }
};

TEST_P(Sms3230RefusedDownload, TheDeviceStaysDownAndSaysWhyUntilItIsPluggedAgain) {
  EXPECT_FALSE(receiver(0).running());
  EXPECT_TRUE(receiver(1).running());
  EXPECT_EQ(listedTuners(), 1u) << "only the second device is listed";
  const std::string fault = board_->device().lastFault();
  for (const char* words : {"the start failed while downloading firmware: the download of sms3230.fw into the "
                            "SMS3230 receiver of tuner ",
                            " failed at chunk 1 of 330 (payload offset 0): the receiver did not answer it",
                            "unplug the device and plug it in again"})
    EXPECT_NE(fault.find(words), std::string::npos) << fault;

  receiver(0).dropReplies(0);
  ULONG id = 0;
  ASSERT_EQ(host_->plug(board_->device(), &id), STATUS_SUCCESS);
  EXPECT_TRUE(receiver(0).running());
  EXPECT_EQ(listedTuners(), 2u);
  EXPECT_EQ(host_->remove(id), STATUS_SUCCESS);
}

// The bridge's command pipe breaks as the first chunk of the receiver's firmware goes out: the
// start fails in the download's words (the chunk and the bridge's own fault), which the removal
// that follows, whose commands fail on the same pipe, leaves as they are.
class Sms3230BrokenPipeDownload : public Sms3230Deliverable {
 protected:
  void beforePlug() override { breakAtFirstChunk([this] { pipe().stall(0x02); }); }
  bool plugFails() const override { return true; }

  sim::FaultSwitchboard& pipe() { return boardskit::sms3230BoardOf(board_.get())->device().faults(); }
  // The first chunk's write reaches the receiver no more, and `breakPipe` runs as it is sent.
  void breakAtFirstChunk(std::function<void()> breakPipe) {
    sim::Sms3230Board& board = *boardskit::sms3230BoardOf(board_.get());
    auto isChunk = [](std::span<const BYTE> data) { return data.size() >= 2 && (data[0] | data[1] << 8) == kDownloadChunkType; };
    board.i2c().detach(sim::Sms3230Board::kBus, sim::Sms3230Board::kAddress);
    puller_ = std::make_unique<boardskit::ArmedPlugPuller>(board.receiver(), isChunk, std::move(breakPipe));
    board.i2c().attach(sim::Sms3230Board::kBus, sim::Sms3230Board::kAddress, puller_.get());
    puller_->arm();
  }
  void expectStartWords(const char* met) {
    const std::string fault = board_->device().lastFault();
    for (const char* words : {"the start failed while downloading firmware: the download of sms3230.fw into the "
                              "SMS3230 receiver of tuner ",
                              " failed at chunk 1 of 330 (payload offset 0): the bridge did not pass it on to the "
                              "receiver",
                              met, "unplug the device and plug it in again"})
      EXPECT_NE(fault.find(words), std::string::npos) << fault;
  }

  std::unique_ptr<boardskit::ArmedPlugPuller> puller_;  // outlives the board: the fixture's TearDown ends it
};

TEST_P(Sms3230BrokenPipeDownload, TheStartSaysWhereTheDownloadStoppedAndWhy) {
  expectStartWords("stalled the command pipe");

  // A pipe whose transfers end in errors from then on.
  pipe().clear();
  breakAtFirstChunk([this] { pipe().failNextTransfers(1 << 20, USBD_STATUS_DEV_NOT_RESPONDING); });
  ULONG id = 0;
  EXPECT_FALSE(NT_SUCCESS(host_->plug(board_->device(), &id)));
  expectStartWords("a USB error (USBD status 0xC0000005) ended a transfer");
}

INSTANTIATE_TEST_SUITE_P(Sms3230, Sms3230Deliverable, ::testing::ValuesIn(boardskit::sms3230Deliverables()),
                         boardskit::deliverableName);
INSTANTIATE_TEST_SUITE_P(Sms3230, Sms3230RefusedDownload, ::testing::ValuesIn(boardskit::sms3230Deliverables()),
                         boardskit::deliverableName);
INSTANTIATE_TEST_SUITE_P(Sms3230, Sms3230BrokenPipeDownload, ::testing::ValuesIn(boardskit::sms3230Deliverables()),
                         boardskit::deliverableName);

}  // namespace
}  // namespace sms3230_deliverable_test
