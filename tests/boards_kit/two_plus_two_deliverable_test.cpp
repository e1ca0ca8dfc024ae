// TQZ6NB8 and TQZ6NB9 in the driver host with their manifests, against the two-terrestrial
// two-satellite board model, through the kernel-streaming proxy as a network provider drives them:
// two ISDB-S and two ISDB-T named filters; T0 and T1 on UHF 27 and 26, S0 and S1 on BS1's two
// streams with LNB power, all at once, each locked, reporting the model's C/N as strength and
// quality and streaming its stream; a second device on its own tuners; chip faults, the shared LNB
// supply, power and suspend cycles; only TQZ6NB8 prints its frontend traces.
#include <gtest/gtest.h>

#include <set>

#include "drivers/it9300_lib/devproperty.h"
#include "platform/dshow/filter_graph.h"
#include "platform/kernel/debug.h"
#include "platform/ksproxy/bdaiface.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/boards_kit/tuner_path.h"
#include "tests/boards_kit/two_plus_two_deliverables.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/ksproxy/antenna_source.h"

namespace two_plus_two_test {
namespace {

using dshow::ComPtr;
using namespace boardskit::tuner_path;

constexpr ULONG kUhf27KHz = 557143;
constexpr ULONG kUhf26KHz = 551143;
constexpr ULONG kUhf28KHz = 563143;  // nothing on air
constexpr ULONG kBs1KHz = 1049480;   // after the dish's converter

// The tuner filters of the first device by name.
enum Tuner : std::size_t { kS0, kS1, kT0, kT1 };

class TwoPlusTwoDeliverable : public PathsTest<4> {
 protected:

  sim::TwoPlusTwoBoard& board() { return *boardskit::twoPlusTwoBoardOf(board_.get()); }
  std::string name() const { return GetParam().name; }
  std::optional<bool> line(int n) { return board().bridge().gpioDriven(0, n); }

  // The filter positions (device enumerator order) that carry `friendly`, in plug order.
  std::vector<std::size_t> positionsOf(const std::u16string& friendly) {
    std::vector<std::size_t> out;
    std::size_t position = 0;
    for (const ks::FilterInfo& f : host_->filters()) {
      if (f.category != KSCATEGORY_BDA_NETWORK_TUNER) continue;
      if (f.friendlyName == friendly) out.push_back(position);
      ++position;
    }
    return out;
  }
  std::u16string filterName(Tuner t) {
    const std::string n = name();
    const char16_t* kinds[] = {u" Multi Tuner ISDB-S BDA Filter #0", u" Multi Tuner ISDB-S BDA Filter #1",
                               u" Multi Tuner ISDB-T BDA Filter #0", u" Multi Tuner ISDB-T BDA Filter #1"};
    return std::u16string(n.begin(), n.end()) + kinds[t];
  }
  // Starts the graph of tuner `t` of device `device` (0 first, 1 second) in path slot `slot`.
  void start(std::size_t slot, Tuner t, std::size_t device = 0) {
    paths_[slot].stop();
    const std::vector<std::size_t> positions = positionsOf(filterName(t));
    ASSERT_GT(positions.size(), device);
    paths_[slot].start(bindTuner(positions[device]));
  }
  HRESULT tune(std::size_t slot, ULONG kHz) { return paths_[slot].tune(kHz); }
  HRESULT lnbPower(std::size_t slot, bool on) { return paths_[slot].lnbPower(on); }
  ULONG lnbPowerGood(std::size_t slot) {
    auto props = query<IKsPropertySet>(paths_[slot].tuner.get(), IID_IKsPropertySet);
    ULONG good = 9;
    DWORD returned = 0;
    if (!props || FAILED(props->Get(KSPROPSETID_LnbControl, 0, nullptr, 0, &good, sizeof good, &returned)))
      ADD_FAILURE() << "LNB power good";
    return good;
  }
  HRESULT tsid(std::size_t slot, USHORT id) { return paths_[slot].tsid(id); }
  // The statistics after the driver's one-second refresh has run twice.
  Status status(std::size_t slot) {
    sleepMs(2500);
    return paths_[slot].statistics();
  }
  void expectStream(std::size_t slot, std::size_t from, std::uint16_t expectedTsid) {
    paths_[slot].expectStream(from, expectedTsid);
  }
  void expectLocked(std::size_t slot, bool satellite) {
    const Status s = status(slot);
    EXPECT_EQ(s.locked, 1);
    EXPECT_EQ(s.strength, static_cast<LONG>(satellite ? boardskit::kTwoPlusTwoIsdbsStrength
                                                      : boardskit::kTwoPlusTwoIsdbtStrength));
    EXPECT_EQ(s.quality, static_cast<LONG>(satellite ? boardskit::kTwoPlusTwoIsdbsQuality
                                                     : boardskit::kTwoPlusTwoIsdbtQuality));
  }

};

TEST_P(TwoPlusTwoDeliverable, LoadsWithItsManifestAndPublishesTwoSatelliteAndTwoTerrestrialFilters) {
  std::set<std::u16string> names;
  for (const ks::FilterInfo& f : host_->filters())
    if (f.category == KSCATEGORY_BDA_NETWORK_TUNER) names.insert(f.friendlyName);
  EXPECT_EQ(names, (std::set<std::u16string>{filterName(kS0), filterName(kS1), filterName(kT0), filterName(kT1)}));
  // The backend and the LNB supply stay off until a tuner asks.
  EXPECT_EQ(line(sim::TwoPlusTwoBoard::kSupplyLine), std::optional<bool>(true));
  EXPECT_EQ(line(sim::TwoPlusTwoBoard::kLnbLine), std::optional<bool>(false));
}

TEST_P(TwoPlusTwoDeliverable, AllFourTunersLockReportAndStreamAtOnceAndOnlyTqz6nb8Prints) {
  kernel::DebugCapture capture;
  start(kT0, kT0);
  start(kT1, kT1);
  start(kS0, kS0);
  start(kS1, kS1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(kT0, kUhf27KHz), S_OK);
  ASSERT_EQ(tune(kT1, kUhf26KHz), S_OK);
  ASSERT_EQ(lnbPower(kS0, true), S_OK);
  ASSERT_EQ(lnbPower(kS1, true), S_OK);
  EXPECT_EQ(line(sim::TwoPlusTwoBoard::kLnbLine), std::optional<bool>(true));
  ASSERT_EQ(tune(kS0, kBs1KHz), S_OK);
  ASSERT_EQ(tsid(kS0, 0x4010), S_OK);
  ASSERT_EQ(tune(kS1, kBs1KHz), S_OK);
  ASSERT_EQ(tsid(kS1, 0x4011), S_OK);
  for (Tuner t : {kT0, kT1, kS0, kS1}) {
    SCOPED_TRACE(t);
    expectLocked(t, t == kS0 || t == kS1);
  }
  expectStream(kT0, samples(kT0), 0x7FE0);
  expectStream(kT1, samples(kT1), 0x7FE1);
  expectStream(kS0, samples(kS0), 0x4010);
  expectStream(kS1, samples(kS1), 0x4011);
  EXPECT_TRUE(board().i2c().collisions().empty());
  // The frontend traces print in TQZ6NB8 whatever DebugMsg says, and not at all in TQZ6NB9.
  const bool printed = capture.contains("(MultiTuner_TunerSetFrequency) CP 7") &&
                       capture.contains("(RT710_Init) RT710_Set_Info.RF_KHz : 1049480") &&
                       capture.contains("(TC90522_CheckLock) Lock : 0x1");
  EXPECT_EQ(printed, name() == "TQZ6NB8");
  EXPECT_EQ(capture.contains("(TC90522_"), name() == "TQZ6NB8");
}

TEST_P(TwoPlusTwoDeliverable, ASecondDeviceTunesOnItsOwnChips) {
  second_ = boardskit::makeTwoPlusTwoBoard(GetParam());
  auto* other = boardskit::twoPlusTwoBoardOf(second_.get());
  ASSERT_NE(other, nullptr);
  for (int half = 0; half < 4; ++half) {
    sim::Tc90522Scenario s;
    s.cn = sim::Tc90522Model::isPsk(half) ? boardskit::kTwoPlusTwoPskCnRaw : boardskit::kTwoPlusTwoOfdmCnRaw;
    other->demod().setScenario(half, s);
  }
  ULONG secondId = 0;
  ASSERT_EQ(host_->plug(second_->device(), &secondId), STATUS_SUCCESS);
  ASSERT_EQ(cookie_ != 0, true);
  dshow::unregisterDeviceProvider(cookie_);
  cookie_ = ksproxy::publishHostFilters(*host_);
  start(0, kT1, 1);
  start(1, kS1, 1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(0, kUhf27KHz), S_OK);
  ASSERT_EQ(lnbPower(1, true), S_OK);
  ASSERT_EQ(tune(1, kBs1KHz), S_OK);
  ASSERT_EQ(tsid(1, 0x4011), S_OK);
  expectLocked(0, false);
  expectLocked(1, true);
  expectStream(0, samples(0), 0x7FE0);
  expectStream(1, samples(1), 0x4011);
  EXPECT_TRUE(other->demod().locked(2));
  EXPECT_TRUE(other->demod().locked(3));
  EXPECT_EQ(other->bridge().gpioDriven(0, sim::TwoPlusTwoBoard::kLnbLine), std::optional<bool>(true));
  // The first device's chips were never touched.
  for (int half = 0; half < 4; ++half) EXPECT_FALSE(board().demod().acquiring(half)) << half;
  EXPECT_EQ(line(sim::TwoPlusTwoBoard::kSupplyLine), std::optional<bool>(true));
  beforeTeardown();
  EXPECT_EQ(other->bridge().gpioDriven(0, sim::TwoPlusTwoBoard::kSupplyLine), std::optional<bool>(true));
}

TEST_P(TwoPlusTwoDeliverable, ChipFaultsAndOffAirGiveNoLockAndNoStream) {
  // T1's R850 does not answer while it is set up: every tune of T1 is refused until its next
  // power cycle, even once the chip answers again.
  board().setR850Answers(1, false);
  start(kT1, kT1);
  if (HasFatalFailure()) return;
  tune(kT1, kUhf27KHz);
  EXPECT_EQ(status(kT1).locked, 0);
  expectNoStream(kT1);
  board().setR850Answers(1, true);
  tune(kT1, kUhf27KHz);
  EXPECT_EQ(status(kT1).locked, 0);
  EXPECT_EQ(samples(kT1), 0u);
  paths_[kT1].stop();
  start(kT1, kT1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(kT1, kUhf27KHz), S_OK);
  expectLocked(kT1, false);
  expectStream(kT1, samples(kT1), 0x7FE0);

  // S0's RT710 NAKs: the tune fails, nothing locks or streams; once it answers, it tunes.
  start(kS0, kS0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(lnbPower(kS0, true), S_OK);
  board().rt710(0).setNak(true);
  tune(kS0, kBs1KHz);
  tsid(kS0, 0x4010);
  EXPECT_EQ(status(kS0).locked, 0);
  expectNoStream(kS0);
  board().rt710(0).setNak(false);
  ASSERT_EQ(tune(kS0, kBs1KHz), S_OK);
  ASSERT_EQ(tsid(kS0, 0x4010), S_OK);
  expectLocked(kS0, true);

  // T0 off air never locks.
  start(kT0, kT0);
  if (HasFatalFailure()) return;
  tune(kT0, kUhf28KHz);
  EXPECT_EQ(status(kT0).locked, 0);
  expectNoStream(kT0);
}

TEST_P(TwoPlusTwoDeliverable, TheLnbSupplyFollowsBothSatelliteTunersAndReportsAShort) {
  start(kS0, kS0);
  start(kS1, kS1);
  start(kT0, kT0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(lnbPower(kT0, true), S_OK);  // terrestrial: nothing
  EXPECT_EQ(line(sim::TwoPlusTwoBoard::kLnbLine), std::optional<bool>(false));
  ASSERT_EQ(lnbPower(kS0, true), S_OK);
  ASSERT_EQ(lnbPower(kS1, true), S_OK);
  ASSERT_EQ(lnbPower(kS0, false), S_OK);
  EXPECT_EQ(line(sim::TwoPlusTwoBoard::kLnbLine), std::optional<bool>(true));
  EXPECT_EQ(lnbPowerGood(kS1), 1u);
  board().setLnbShort(true);
  EXPECT_EQ(lnbPowerGood(kS1), 0u);
  board().setLnbShort(false);
  // S1's graph stops: its request goes with its power, and the supply with the last request.
  paths_[kS1].stop();
  EXPECT_EQ(line(sim::TwoPlusTwoBoard::kLnbLine), std::optional<bool>(false));
}

TEST_P(TwoPlusTwoDeliverable, PowerOffOnAndSuspendResumeKeepEveryTunerTunable) {
  start(kT0, kT0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(kT0, kUhf27KHz), S_OK);
  expectLocked(kT0, false);
  beforeTeardown();  // the last tuner goes off, and with it the backend
  EXPECT_EQ(line(sim::TwoPlusTwoBoard::kSupplyLine), std::optional<bool>(true));
  start(kT0, kT0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(kT0, kUhf26KHz), S_OK);
  expectLocked(kT0, false);
  ASSERT_EQ(host_->suspend(deviceId_, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(line(sim::TwoPlusTwoBoard::kSupplyLine), std::optional<bool>(true));
  ASSERT_EQ(host_->resume(deviceId_), STATUS_SUCCESS);
  for (Tuner t : {kT0, kT1, kS0, kS1}) {
    SCOPED_TRACE(t);
    start(t, t);
    if (HasFatalFailure()) return;
    const bool satellite = t == kS0 || t == kS1;
    if (satellite) {
      ASSERT_EQ(lnbPower(t, true), S_OK);
    }
    ASSERT_EQ(tune(t, satellite ? kBs1KHz : kUhf27KHz), S_OK);
    if (satellite) {
      ASSERT_EQ(tsid(t, t == kS0 ? 0x4010 : 0x4011), S_OK);
    }
    expectLocked(t, satellite);
    expectStream(t, samples(t), satellite ? (t == kS0 ? 0x4010 : 0x4011) : 0x7FE0);
  }
  EXPECT_TRUE(board().i2c().collisions().empty());
}

INSTANTIATE_TEST_SUITE_P(TwoPlusTwo, TwoPlusTwoDeliverable, ::testing::ValuesIn(boardskit::twoPlusTwoDeliverables()),
                         boardskit::deliverableName);

}  // namespace
}  // namespace two_plus_two_test
