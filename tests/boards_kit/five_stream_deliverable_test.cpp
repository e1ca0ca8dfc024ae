// Each five-stream deliverable in the driver host with its manifest, against its board model,
// through the kernel-streaming proxy as a network provider drives it: five named tuner filters;
// every tuner tunes UHF 27 and 26 and, switched to ISDB-S with LNB power and a TSID, both streams
// of BS1; each locks, reports the model's C/N as strength and quality and delivers an unbroken run
// of its stream.
#include <gtest/gtest.h>

#include <set>

#include "drivers/it9300_lib/devproperty.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ksproxy/bdaiface.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/boards_kit/five_stream_deliverables.h"
#include "tests/boards_kit/tuner_path.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/ksproxy/antenna_source.h"

namespace five_stream_test {
namespace {

using dshow::ComPtr;
using namespace boardskit::tuner_path;

constexpr ULONG kUhf27KHz = 557143;
constexpr ULONG kUhf26KHz = 551143;
constexpr ULONG kBs1KHz = 1049480;  // after the dish's converter
constexpr ULONG kSwitchToIsdbS = 8;
constexpr ULONG kSwitchToIsdbT = 7;

class FiveStreamDeliverable : public boardskit::BoardHostTest {
 protected:
  void beforeTeardown() override { path_.stop(); }

  sim::FiveStreamBoard& board() { return *boardskit::fiveStreamBoardOf(board_.get()); }

  // Tuner `n` in a graph of its own: antenna, tuner, recording sink; running.
  void buildGraph(std::size_t n) {
    path_.stop();
    path_.start(bindTuner(n));
  }
  HRESULT tune(ULONG kHz) { return path_.tune(kHz); }
  HRESULT privateControl(ULONG code) { return path_.privateControl(code); }
  HRESULT lnbPower(bool on) { return path_.lnbPower(on); }
  HRESULT tsid(USHORT id) { return path_.tsid(id); }
  // The statistics after the driver's one-second refresh has run twice.
  Status status() {
    sleepMs(2500);
    return path_.statistics();
  }
  // Checks that what arrived since sample `from` is an unbroken run of the stream `tsid`.
  void expectStream(std::size_t from, std::uint16_t expectedTsid) { path_.expectStream(from, expectedTsid); }

  Path path_;
};

TEST_P(FiveStreamDeliverable, LoadsWithItsManifestAndPublishesFiveNamedTunerFilters) {
  const std::string& name = GetParam().name;
  std::set<std::u16string> names;
  for (const ks::FilterInfo& f : host_->filters())
    if (f.category == KSCATEGORY_BDA_NETWORK_TUNER) names.insert(f.friendlyName);
  std::set<std::u16string> expected;
  for (int n = 0; n < 5; ++n)
    expected.insert(std::u16string(name.begin(), name.end()) + u" Multi Tuner Dual Mode ISDB BDA Filter #" +
                    static_cast<char16_t>(u'0' + n));
  EXPECT_EQ(names, expected);
  // The backend stays off until a tuner is powered.
  EXPECT_EQ(board().bridge().gpioDriven(0, sim::FiveStreamBoard::kSupplyLine), std::optional<bool>(true));
}

TEST_P(FiveStreamDeliverable, EveryTunerTunesBothChannelsAndBothStreamsOfBs1) {
  for (std::size_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    buildGraph(n);
    if (HasFatalFailure()) return;
    // Terrestrial: channel 27, then channel 26.
    for (const auto& [kHz, tsidOnAir] : {std::pair<ULONG, std::uint16_t>{kUhf27KHz, 0x7FE0}, {kUhf26KHz, 0x7FE1}}) {
      ASSERT_EQ(tune(kHz), S_OK) << kHz;
      const Status s = status();
      EXPECT_EQ(s.locked, 1);
      EXPECT_EQ(s.strength, static_cast<LONG>(boardskit::kFiveStreamStrength));
      EXPECT_EQ(s.quality, static_cast<LONG>(boardskit::kFiveStreamQuality));
      expectStream(path_.sink->sampleCount(), tsidOnAir);
    }
    // Satellite: the switch, LNB power, the carrier's frequency and each stream's TSID.
    ASSERT_EQ(privateControl(kSwitchToIsdbS), S_OK);
    ASSERT_EQ(lnbPower(true), S_OK);
    EXPECT_EQ(board().bridge().gpioDriven(0, sim::FiveStreamBoard::kLnbLine), std::optional<bool>(true));
    ASSERT_EQ(tune(kBs1KHz), S_OK);
    for (std::uint16_t id : {0x4010, 0x4011}) {
      ASSERT_EQ(tsid(id), S_OK) << id;
      const Status s = status();
      EXPECT_EQ(s.locked, 1);
      EXPECT_GT(s.strength, 0);
      expectStream(path_.sink->sampleCount(), id);
    }
    ASSERT_EQ(lnbPower(false), S_OK);
    ASSERT_EQ(privateControl(kSwitchToIsdbT), S_OK);
  }
  EXPECT_TRUE(board().i2c().collisions().empty());
}

TEST_P(FiveStreamDeliverable, AnOffAirChannelTunesWithoutLockOrStreamAndLeavesNoGateOpen) {
  buildGraph(2);
  ASSERT_EQ(tune(563143), S_OK);  // channel 28: nothing on air
  const Status s = status();
  EXPECT_EQ(s.locked, 0);
  const std::size_t samples = path_.sink->sampleCount();
  sleepMs(1000);
  EXPECT_EQ(path_.sink->sampleCount(), samples);
  for (int slot = 0; slot < 5; ++slot)
    EXPECT_FALSE(board().demod(slot).reg(sim::SonyDemodModel::Space::kControl, 0, 0x08) & 1) << slot;
  EXPECT_TRUE(board().i2c().collisions().empty());
}

TEST_P(FiveStreamDeliverable, AnUnknownChipIdOrATunerNakFailsTheTuneUntilTheChipAnswers) {
  auto noGateOpen = [this] {
    for (int slot = 0; slot < 5; ++slot)
      if (board().demod(slot).reg(sim::SonyDemodModel::Space::kControl, 0, 0x08) & 1) return false;
    return true;
  };
  // Chip id 0x92 on slot 1: the build fails, nothing locks or streams.
  board().demod(1).setChipId(0x92);
  buildGraph(1);
  tune(kUhf27KHz);
  EXPECT_EQ(status().locked, 0);
  EXPECT_EQ(path_.sink->sampleCount(), 0u);
  EXPECT_TRUE(noGateOpen());
  // The chip answers as it should: the next tune builds the context and locks.
  board().demod(1).setChipId(0x90);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  EXPECT_EQ(status().locked, 1);
  expectStream(path_.sink->sampleCount(), 0x7FE0);

  // Slot 3's HELENE does not answer: its tunes fail with the repeater closed, the other tuners at
  // 0xC0 on its bus are untouched.
  const sim::FiveStreamBoard::Slot slot3 = board().slot(3);
  board().i2c().nakNext(-1, slot3.bus, sim::HeleneModel::kAddress);
  buildGraph(3);
  tune(kUhf27KHz);
  EXPECT_EQ(status().locked, 0);
  EXPECT_EQ(path_.sink->sampleCount(), 0u);
  EXPECT_TRUE(noGateOpen());
  board().i2c().clearFaults();
  ASSERT_EQ(tune(kUhf26KHz), S_OK);
  EXPECT_EQ(status().locked, 1);
  expectStream(path_.sink->sampleCount(), 0x7FE1);
  EXPECT_TRUE(board().i2c().collisions().empty());
}

TEST_P(FiveStreamDeliverable, PowerOffOnAndSuspendResumeKeepEveryTunerTunable) {
  buildGraph(0);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  EXPECT_EQ(status().locked, 1);
  beforeTeardown();  // the graph stops: the tuner is switched off, and with it the backend
  EXPECT_EQ(board().bridge().gpioDriven(0, sim::FiveStreamBoard::kSupplyLine), std::optional<bool>(true));
  buildGraph(0);
  ASSERT_EQ(tune(kUhf26KHz), S_OK);
  EXPECT_EQ(status().locked, 1);
  // Suspended while the tuner runs: the driver switches it off and the device comes back with
  // every tuner off; the graph's next start powers it again.
  ASSERT_EQ(host_->suspend(deviceId_, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(board().bridge().gpioDriven(0, sim::FiveStreamBoard::kSupplyLine), std::optional<bool>(true));
  ASSERT_EQ(host_->resume(deviceId_), STATUS_SUCCESS);
  buildGraph(0);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  EXPECT_EQ(status().locked, 1);
  expectStream(path_.sink->sampleCount(), 0x7FE0);
  for (std::size_t n : {1u, 4u}) {
    SCOPED_TRACE(n);
    buildGraph(n);
    ASSERT_EQ(tune(kUhf27KHz), S_OK);
    EXPECT_EQ(status().locked, 1);
    expectStream(path_.sink->sampleCount(), 0x7FE0);
  }
  EXPECT_TRUE(board().i2c().collisions().empty());
}

INSTANTIATE_TEST_SUITE_P(FiveStream, FiveStreamDeliverable, ::testing::ValuesIn(boardskit::fiveStreamDeliverables()),
                         boardskit::deliverableName);

}  // namespace
}  // namespace five_stream_test
