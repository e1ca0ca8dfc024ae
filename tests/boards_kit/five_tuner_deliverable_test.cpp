// The five-tuner deliverable HMTN3385W in the driver host with its manifest, against its board
// model, through the kernel-streaming proxy as a network provider drives it: five named tuner
// filters; every tuner's first tune downloads the firmware into its own chip and writes the
// scripts, coefficient and channel blocks; each tuner tunes UHF 27 and 26, locks, reports the
// chip's strength and quality 0 and delivers an unbroken run of its stream; failed set-ups are
// retried, off air never locks, power-off parks the chip, and power and suspend cycles download
// the firmware again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>

#include "drivers/frontends/it9133/it9133.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ksproxy/bdaiface.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/boards_kit/five_tuner_deliverables.h"
#include "tests/boards_kit/tuner_path.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/ksproxy/antenna_source.h"

namespace five_tuner_test {
namespace {

using dshow::ComPtr;
using namespace boardskit::tuner_path;
using Model = sim::It9133Model;

constexpr ULONG kUhf27KHz = 557143;
constexpr ULONG kUhf26KHz = 551143;
constexpr ULONG kUhf28KHz = 563143;  // nothing on air
constexpr std::uint32_t kToleranceKHz = 1000;

class FiveTunerDeliverable : public boardskit::BoardHostTest {
 protected:
  void beforeTeardown() override { path_.stop(); }

  sim::FiveTunerBoard& board() { return *boardskit::fiveTunerBoardOf(board_.get()); }
  Model& chip(int slot) { return board().chip(slot); }
  bool backendOff() {
    return board().bridge().gpioDriven(0, sim::FiveTunerBoard::kSupplyLine) == std::optional<bool>(true);
  }
  std::size_t scatterWrites(int slot) {
    std::size_t n = 0;
    for (const auto& c : chip(slot).commands()) n += c.code == IT9133_CMD_SCATTER_WRITE;
    return n;
  }
  bool wrote(int slot, std::uint8_t processor, std::uint32_t address) {
    for (const auto& w : chip(slot).writes())
      if (w.processor == processor && w.address == address) return true;
    return false;
  }

  // Tuner `n` in a graph of its own: antenna, tuner, recording sink; running.
  void buildGraph(std::size_t n) {
    path_.stop();
    path_.start(bindTuner(n));
  }
  HRESULT tune(ULONG kHz) { return path_.tune(kHz); }
  // The statistics after the driver's one-second refresh has run twice.
  Status status() {
    sleepMs(2500);
    return path_.statistics();
  }
  // Checks that what arrived since sample `from` is an unbroken run of the stream `tsid`.
  void expectStream(std::size_t from, std::uint16_t expectedTsid) { path_.expectStream(from, expectedTsid); }
  void expectLockedOn(std::uint16_t tsid) {
    const Status s = status();
    EXPECT_EQ(s.locked, 1);
    EXPECT_EQ(s.strength, static_cast<LONG>(boardskit::kFiveTunerStrength));
    EXPECT_EQ(s.quality, static_cast<LONG>(boardskit::kFiveTunerQuality));
    expectStream(path_.sink->sampleCount(), tsid);
  }

  Path path_;
};

TEST_P(FiveTunerDeliverable, LoadsWithItsManifestAndPublishesFiveNamedTunerFilters) {
  std::set<std::u16string> names;
  for (const ks::FilterInfo& f : host_->filters())
    if (f.category == KSCATEGORY_BDA_NETWORK_TUNER) names.insert(f.friendlyName);
  std::set<std::u16string> expected;
  for (int n = 0; n < 5; ++n)
    expected.insert(u"HMTN3385W Multi Tuner ISDB-T BDA Filter #" + std::u16string(1, static_cast<char16_t>(u'0' + n)));
  EXPECT_EQ(names, expected);
  // The backend stays off until a tuner is powered; no chip has firmware yet.
  EXPECT_TRUE(backendOff());
  for (int slot = 0; slot < 5; ++slot) EXPECT_FALSE(chip(slot).booted()) << slot;
}

TEST_P(FiveTunerDeliverable, EveryTunerSetsUpItsOwnChipTunesBothChannelsLocksAndStreams) {
  // The driver's demodulator script: its first entry reaches each chip set up.
  void* module = dlopen(GetParam().driverModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto* script = static_cast<const IT9133ScriptEntry* const*>(dlsym(module, "IT9133RegisterScript"));
  dlclose(module);
  ASSERT_NE(script, nullptr);
  const IT9133ScriptEntry first = (*script)[0];

  // Filter n streams TS source n, which the wiring puts on slot n's chip.
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    for (int slot = 0; slot < 5; ++slot) chip(slot).clearLog();
    buildGraph(n);
    if (HasFatalFailure()) return;
    ASSERT_EQ(tune(kUhf27KHz), S_OK);
    EXPECT_EQ(scatterWrites(n), std::size_t{kIT9133FirmwareSegments});
    EXPECT_TRUE(chip(n).booted());
    EXPECT_EQ(chip(n).reg(IT9133_PROCESSOR_OFDM, static_cast<std::uint16_t>(first.address)), first.value);
    for (std::uint32_t block : {0x011Bu, 0x0001u, 0xFB25u, 0xFBB8u}) EXPECT_TRUE(wrote(n, 8, block)) << block;
    EXPECT_NEAR(chip(n).tunedKHz(), kUhf27KHz, kToleranceKHz);
    for (int other = 0; other < 5; ++other) {
      if (other != n) {
        EXPECT_EQ(scatterWrites(other), 0u) << other;
      }
    }
    expectLockedOn(0x7FE0);

    // The next channel only acquires.
    chip(n).clearLog();
    ASSERT_EQ(tune(kUhf26KHz), S_OK);
    EXPECT_EQ(scatterWrites(n), 0u);
    EXPECT_NEAR(chip(n).tunedKHz(), kUhf26KHz, kToleranceKHz);
    expectLockedOn(0x7FE1);
  }
}

TEST_P(FiveTunerDeliverable, AnOffAirChannelNeverLocksOrStreams) {
  buildGraph(2);
  tune(kUhf28KHz);
  EXPECT_EQ(status().locked, 0);
  const std::size_t samples = path_.sink->sampleCount();
  sleepMs(1000);
  EXPECT_EQ(path_.sink->sampleCount(), samples);
  EXPECT_FALSE(chip(2).locked());
}

TEST_P(FiveTunerDeliverable, AFailedSetUpFailsTheTuneAndTheNextTuneSetsUpAgain) {
  // Slot 1's chip stops answering in the middle of its firmware download (and every later set-up,
  // the one of the graph's start too).
  chip(1).setReplyFault(Model::ReplyFault::kStatus, -1, 0x05, 40);
  buildGraph(1);
  tune(kUhf27KHz);
  EXPECT_FALSE(chip(1).booted());
  EXPECT_EQ(status().locked, 0);
  EXPECT_EQ(path_.sink->sampleCount(), 0u);
  chip(1).setReplyFault(Model::ReplyFault::kNone, 0);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  EXPECT_TRUE(chip(1).booted());
  expectLockedOn(0x7FE0);

  // Slot 3's chip reports a crystal the driver does not know: nothing is set up, the tune fails.
  chip(3).setPreset(IT9133_PROCESSOR_LINK, 0xD800, 2);
  buildGraph(3);
  tune(kUhf27KHz);
  EXPECT_EQ(scatterWrites(3), 0u);
  EXPECT_FALSE(chip(3).booted());
  EXPECT_EQ(status().locked, 0);
  chip(3).setPreset(IT9133_PROCESSOR_LINK, 0xD800, 1);
  ASSERT_EQ(tune(kUhf26KHz), S_OK);
  EXPECT_TRUE(chip(3).booted());
  expectLockedOn(0x7FE1);
}

// An image of the right size that the chip will not boot (it reports version 0 after the download)
// is refused the same way at every try: the device is given up in the download's words and the
// tune that met it fails, where it used to be committed as if the chip had been set up.
TEST_P(FiveTunerDeliverable, AnImageTheChipRefusesGivesTheDeviceUpAndFailsTheTune) {
  std::vector<std::string> heard;
  board_->device().setGivenUpListener([&heard](const std::string& what) { heard.push_back(what); });
  chip(2).setExpectedImage({});
  chip(2).setExpectedImageLength(kIT9133FirmwareLength + 1);
  buildGraph(2);
  if (HasFatalFailure()) return;
  EXPECT_NE(tune(kUhf27KHz), S_OK);
  EXPECT_EQ(scatterWrites(2), std::size_t{kIT9133FirmwareSegments});
  EXPECT_FALSE(chip(2).booted());
  ASSERT_EQ(heard.size(), 1u);
  for (const char* words : {"the download of it9133.fw into the IT9133 demodulator at 0x3C on I2C bus 3 failed at "
                            "the boot: the demodulator refused the image (it reports version 0)",
                            "the device is given up: put the vendor's it9133.fw into", "plug the device in again"})
    EXPECT_NE(heard[0].find(words), std::string::npos) << heard[0];
  // Nothing more reaches the device, and a second tune fails as well without a second word.
  EXPECT_NE(tune(kUhf26KHz), S_OK);
  EXPECT_EQ(heard.size(), 1u);
  board_->device().setGivenUpListener(nullptr);
}

TEST_P(FiveTunerDeliverable, PowerOffParksTheChipAndPowerAndSuspendCyclesDownloadAgain) {
  buildGraph(0);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  EXPECT_EQ(status().locked, 1);
  // The graph stops: the tuner is parked, switched off, and with it the backend.
  beforeTeardown();
  ASSERT_FALSE(chip(0).acquisitions().empty());
  EXPECT_NEAR(chip(0).acquisitions().back(), 55143, kToleranceKHz);
  EXPECT_TRUE(backendOff());
  EXPECT_FALSE(chip(0).booted());

  chip(0).clearLog();
  buildGraph(0);
  ASSERT_EQ(tune(kUhf26KHz), S_OK);
  EXPECT_EQ(scatterWrites(0), std::size_t{kIT9133FirmwareSegments});
  expectLockedOn(0x7FE1);

  // Suspended while the tuner runs: the device comes back with every tuner off and every chip
  // without firmware; the graph's next start powers it again and the tune downloads once more.
  ASSERT_EQ(host_->suspend(deviceId_, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_TRUE(backendOff());
  ASSERT_EQ(host_->resume(deviceId_), STATUS_SUCCESS);
  chip(0).clearLog();
  buildGraph(0);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  EXPECT_EQ(scatterWrites(0), std::size_t{kIT9133FirmwareSegments});
  expectLockedOn(0x7FE0);
  buildGraph(4);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  expectLockedOn(0x7FE0);
}

INSTANTIATE_TEST_SUITE_P(FiveTuner, FiveTunerDeliverable, ::testing::ValuesIn(boardskit::fiveTunerDeliverables()),
                         boardskit::deliverableName);

}  // namespace
}  // namespace five_tuner_test
