// KRNT5137 in the driver host with its manifest, against the DVB-T/T2 board model, through the
// kernel-streaming proxy as a network provider drives it: two named tuner filters; path 0 tunes
// UHF 30, locks, reports the model's C/N as strength, lists and selects PLPs by the private codes
// and values and delivers an unbroken run of the stream; path 1 off air never locks; faults of
// either chip; the backend supply across both paths, power cycles and suspend.
#include <gtest/gtest.h>

#include <set>

#include "drivers/it9300_lib/devproperty.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ksproxy/bdaiface.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/boards_kit/dvb_t2_deliverables.h"
#include "tests/boards_kit/tuner_path.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/ksproxy/antenna_source.h"

namespace dvb_t2_test {
namespace {

using dshow::ComPtr;
using namespace boardskit::tuner_path;

constexpr ULONG kUhf30KHz = 546000;
constexpr ULONG kUhf31KHz = 554000;  // nothing on air
constexpr std::uint16_t kUhf30Tsid = 0x2001;

class DvbT2Deliverable : public PathsTest<2> {
 protected:

  sim::DvbT2Board& board() { return *boardskit::dvbT2BoardOf(board_.get()); }
  std::optional<bool> supply() { return board().bridge().gpioDriven(0, sim::DvbT2Board::kSupplyLine); }

  void start(std::size_t n) {
    paths_[n].stop();
    paths_[n].start(bindTuner(n));
  }
  HRESULT tune(std::size_t n, ULONG kHz, ULONG bandwidthMHz = 8) { return paths_[n].tune(kHz, bandwidthMHz); }
  HRESULT privateControl(std::size_t n, ULONG code) { return paths_[n].privateControl(code); }
  // A private value: the code, then the value read back.
  ULONG privateValue(std::size_t n, ULONG code) { return paths_[n].privateValue(code); }
  // The statistics after the driver's one-second refresh has run twice.
  Status status(std::size_t n) {
    sleepMs(2500);
    return paths_[n].statistics();
  }
  void expectStream(std::size_t n, std::size_t from) { paths_[n].expectStream(from, kUhf30Tsid); }

};

TEST_P(DvbT2Deliverable, LoadsWithItsManifestAndPublishesTwoNamedTunerFilters) {
  std::set<std::u16string> names;
  for (const ks::FilterInfo& f : host_->filters())
    if (f.category == KSCATEGORY_BDA_NETWORK_TUNER) names.insert(f.friendlyName);
  EXPECT_EQ(names, (std::set<std::u16string>{u"KRNT5137 DVB-T/T2 BDA Filter #0", u"KRNT5137 DVB-T/T2 BDA Filter #1"}));
  // The backend stays off until a path is powered.
  EXPECT_EQ(supply(), std::optional<bool>(true));
}

TEST_P(DvbT2Deliverable, PathZeroLocksStreamsAndSelectsPlpsWhilePathOneOffAirNeverLocks) {
  sim::Si2168BScenario s = boardskit::dvbT2Scenario();
  s.plps = {{0, 1}, {4, 1}};
  board().demod(0).setScenario(s);
  start(0);
  if (HasFatalFailure()) return;
  // Before any tune the chip is not asked: the choice does nothing.
  ASSERT_EQ(privateControl(0, 32 + 4 * 256), S_OK);
  struct Row {
    ULONG code;
    ULONG before;
    ULONG tuned;
  };
  const Row rows[] = {{130, 255, 255}, {144, 0, 2}, {145, 0, 0}, {145 + 256, 0, 4}, {145 + 2 * 256, 0, 0},
                      {146, 0xFF, 0xFF}};
  for (const Row& r : rows) EXPECT_EQ(privateValue(0, r.code), r.before) << r.code;

  ASSERT_EQ(tune(0, kUhf30KHz), S_OK);
  const Status locked = status(0);
  EXPECT_EQ(locked.locked, 1);
  EXPECT_EQ(locked.strength, static_cast<LONG>(boardskit::kDvbT2Strength));
  EXPECT_EQ(locked.quality, static_cast<LONG>(boardskit::kDvbT2Quality));
  expectStream(0, samples(0));
  for (const Row& r : rows) EXPECT_EQ(privateValue(0, r.code), r.tuned) << r.code;
  ASSERT_EQ(privateControl(0, 32 + 4 * 256), S_OK);
  EXPECT_EQ(privateValue(0, 146), 4u);
  EXPECT_EQ(board().demod(0).plpSelection().id, 4);
  ASSERT_EQ(privateControl(0, 17), S_OK);
  EXPECT_EQ(privateValue(0, 130), 5u);

  // Path 1 powered and tuned off air: never locks, delivers nothing; path 0 keeps its lock and
  // stream, and each R850 stays on its own frequency.
  start(1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(1, kUhf31KHz), S_OK);
  EXPECT_EQ(status(1).locked, 0);
  expectNoStream(1);
  EXPECT_EQ(status(0).locked, 1);
  expectStream(0, samples(0));
  EXPECT_EQ(board().tunerRfKHz(0), kUhf30KHz);
  EXPECT_EQ(board().tunerRfKHz(1), kUhf31KHz);
}

TEST_P(DvbT2Deliverable, APartWithoutPatchImageOrAnR850NakLeavesNoLockAndNoStream) {
  board().demod(1).setPartInfo(sim::Si2168BModel::PartInfo::kNone);
  start(1);
  if (HasFatalFailure()) return;
  tune(1, kUhf30KHz);
  EXPECT_EQ(status(1).locked, 0);
  expectNoStream(1);

  start(0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(0, kUhf30KHz), S_OK);
  EXPECT_EQ(status(0).locked, 1);
  // Path 0's R850 does not answer: the tune is refused before the demodulator is touched.
  board().i2c().clearLog();
  board().i2c().nakNext(-1, sim::DvbT2Board::kBus, sim::DvbT2Board::kWiring[0].tunerAddress);
  tune(0, kUhf31KHz);
  board().i2c().clearFaults();
  for (const sim::I2cTransfer& t : board().i2c().log())
    EXPECT_FALSE(!t.read && (t.address & 0xFE) == sim::DvbT2Board::kWiring[0].demodAddress);
  EXPECT_EQ(board().tunerRfKHz(0), kUhf30KHz);
}

TEST_P(DvbT2Deliverable, BackendSupplyFollowsBothPathsAndSuspendResumePatchesAgain) {
  start(0);
  if (HasFatalFailure()) return;
  start(1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(0, kUhf30KHz), S_OK);
  EXPECT_EQ(status(0).locked, 1);
  EXPECT_EQ(supply(), std::optional<bool>(false));
  // LNB requests do nothing on this board.
  const ULONG words[4] = {1, 0, 0, 0};
  auto props = query<IKsPropertySet>(paths_[0].tuner.get(), IID_IKsPropertySet);
  ASSERT_TRUE(props);
  props->Set(KSPROPSETID_LnbControl, 0, nullptr, 0, const_cast<ULONG*>(words), sizeof words);
  paths_[0].stop();
  EXPECT_EQ(supply(), std::optional<bool>(false));  // path 1 still powered
  paths_[1].stop();
  EXPECT_EQ(supply(), std::optional<bool>(true));

  start(0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(0, kUhf30KHz), S_OK);
  EXPECT_EQ(status(0).locked, 1);
  ASSERT_EQ(host_->suspend(deviceId_, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(supply(), std::optional<bool>(true));
  ASSERT_EQ(host_->resume(deviceId_), STATUS_SUCCESS);
  board().demod(0).clearLog();
  start(0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(0, kUhf30KHz), S_OK);
  EXPECT_GT(board().demod(0).patchLines(), 0);
  EXPECT_EQ(status(0).locked, 1);
  expectStream(0, samples(0));
}

INSTANTIATE_TEST_SUITE_P(DvbT2, DvbT2Deliverable, ::testing::ValuesIn(boardskit::dvbT2Deliverables()),
                         boardskit::deliverableName);

}  // namespace
}  // namespace dvb_t2_test
