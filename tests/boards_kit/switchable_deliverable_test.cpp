// HMTR7341 in the driver host with its manifest, against the switchable board model, through the
// kernel-streaming proxy: one named filter per device; the tuner tunes UHF 27, locks, reports the
// model's C/N and streams; code 8 with BS1 and TSID 0x4011 moves it to the satellite stream and
// code 7 back, value 130 following; device code 19 switches partial reception; a second device on
// its own chips; faults, LNB requests, power and suspend cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "drivers/it9300_lib/devproperty.h"
#include "platform/ksproxy/bdaiface.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/boards_kit/switchable_deliverables.h"
#include "tests/boards_kit/tuner_path.h"

namespace switchable_test {
namespace {

using dshow::ComPtr;
using namespace boardskit::tuner_path;

constexpr ULONG kUhf27KHz = 557143;
constexpr ULONG kUhf28KHz = 563143;  // nothing on air
constexpr ULONG kBs1KHz = 1049480;
constexpr ULONG kSwitchToIsdbT = 7;
constexpr ULONG kSwitchToIsdbS = 8;
constexpr ULONG kOneSegCode = 19;  // device tunnel: one-segment switch, the byte at 268
constexpr std::size_t kAtOneSeg = 268;
constexpr int kOfdm = sim::SwitchableBoard::kOfdmHalf;

class SwitchableDeliverable : public PathsTest<2> {
 protected:

  sim::SwitchableBoard& board() { return *boardskit::switchableBoardOf(board_.get()); }
  std::optional<bool> line(int n) { return board().bridge().gpioDriven(0, n); }

  void start(std::size_t slot, std::size_t position = 0) {
    paths_[slot].stop();
    paths_[slot].start(bindTuner(position));
  }
  HRESULT tune(ULONG kHz, std::size_t slot = 0) { return paths_[slot].tune(kHz); }
  ComPtr<IKsPropertySet> props(std::size_t slot = 0) {
    return query<IKsPropertySet>(paths_[slot].tuner.get(), IID_IKsPropertySet);
  }
  HRESULT privateControl(ULONG code, std::size_t slot = 0) { return paths_[slot].privateControl(code); }
  ULONG privateValue(ULONG code, std::size_t slot = 0) { return paths_[slot].privateValue(code); }
  HRESULT tsid(USHORT id, std::size_t slot = 0) { return paths_[slot].tsid(id); }
  // Device code 19 through the device tunnel: the record, then the get that answers it.
  HRESULT oneSeg(bool on) {
    BYTE record[kDevIoctlDataSize] = {};
    const ULONG code = kOneSegCode;
    std::memcpy(record, &code, 4);
    record[kAtOneSeg] = on ? 1 : 0;
    auto p = props();
    if (!p) return E_NOINTERFACE;
    const HRESULT set = p->Set(KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, nullptr, 0, record, sizeof record);
    if (FAILED(set)) return set;
    DWORD returned = 0;
    return p->Get(KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, nullptr, 0, record, sizeof record, &returned);
  }
  Status status(std::size_t slot = 0) {
    sleepMs(2500);
    return paths_[slot].statistics();
  }
  void expectLocked(bool satellite, std::size_t slot = 0) {
    const Status s = status(slot);
    EXPECT_EQ(s.locked, 1);
    EXPECT_EQ(s.strength, static_cast<LONG>(satellite ? boardskit::kSwitchableIsdbsStrength
                                                      : boardskit::kSwitchableIsdbtStrength));
    EXPECT_EQ(s.quality, static_cast<LONG>(satellite ? boardskit::kSwitchableIsdbsQuality
                                                     : boardskit::kSwitchableIsdbtQuality));
  }
  void expectStream(std::uint16_t expectedTsid, std::size_t slot = 0) {
    paths_[slot].expectStream(samples(slot), expectedTsid);
  }

};

TEST_P(SwitchableDeliverable, LoadsWithItsManifestAndPublishesOneNamedFilter) {
  std::vector<std::u16string> names;
  for (const ks::FilterInfo& f : host_->filters())
    if (f.category == KSCATEGORY_BDA_NETWORK_TUNER) names.push_back(f.friendlyName);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"HMTR7341 Dual Mode ISDB BDA Filter"}));
  EXPECT_EQ(line(sim::SwitchableBoard::kSupplyLine), std::optional<bool>(true));
}

TEST_P(SwitchableDeliverable, TunesUhf27ThenSwitchesToBs1AndBackWithTheStandardFollowing) {
  start(0);
  if (HasFatalFailure()) return;
  EXPECT_EQ(privateValue(130), 11u);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  expectLocked(false);
  expectStream(0x7FE0);

  // Device code 19: the OFDM half's layer set-up for one segment, and back.
  board().demod().clearWrites();
  ASSERT_EQ(oneSeg(true), S_OK);
  EXPECT_EQ(board().demod().reg(kOfdm, 0x71), 0x03);
  EXPECT_EQ(board().demod().reg(kOfdm, 0x72), 0x6C);
  EXPECT_EQ(board().demod().reg(kOfdm, 0x75), 0x01);
  ASSERT_EQ(oneSeg(false), S_OK);
  EXPECT_EQ(board().demod().reg(kOfdm, 0x71), 0x01);
  EXPECT_EQ(board().demod().reg(kOfdm, 0x75), 0x00);

  // Code 8: ISDB-S (its retune at UHF 27's frequency is refused by the RT710); BS1 and a TSID.
  ASSERT_EQ(privateControl(kSwitchToIsdbS), S_OK);
  EXPECT_EQ(privateValue(130), 14u);
  ASSERT_EQ(tune(kBs1KHz), S_OK);
  ASSERT_EQ(tsid(0x4011), S_OK);
  expectLocked(true);
  expectStream(0x4011);
  // The switch is refused in ISDB-S but still answers 0.
  board().demod().clearWrites();
  EXPECT_EQ(oneSeg(true), S_OK);
  EXPECT_TRUE(board().demod().writes().empty());

  // Code 7: ISDB-T again; its retune at BS1's frequency is out of the R850's range; UHF 27.
  ASSERT_EQ(privateControl(kSwitchToIsdbT), S_OK);
  EXPECT_EQ(privateValue(130), 11u);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  expectLocked(false);
  expectStream(0x7FE0);
  // Code 8 now retunes at UHF 27's frequency, which the RT710 refuses: nothing locks or streams.
  ASSERT_EQ(privateControl(kSwitchToIsdbS), S_OK);
  EXPECT_EQ(status().locked, 0);
  expectNoStream();
  // And code 7 retunes at the stored frequency: UHF 27 again.
  ASSERT_EQ(privateControl(kSwitchToIsdbT), S_OK);
  expectLocked(false);
  expectStream(0x7FE0);
}

TEST_P(SwitchableDeliverable, CodeEightBeforeAnyTuneLeavesIsdbSAndTheRt710RefusingZeroKHz) {
  start(0);
  if (HasFatalFailure()) return;
  board().rt710().clearLog();
  ASSERT_EQ(privateControl(kSwitchToIsdbS), S_OK);
  EXPECT_EQ(privateValue(130), 14u);
  // The image was written, then the frequency refused: no synthesiser write.
  const auto writes = board().rt710().writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data.size(), 16u);
  EXPECT_FALSE(board().rt710().tunedKHz().has_value());
  EXPECT_EQ(status().locked, 0);
}

TEST_P(SwitchableDeliverable, FailedTunesAreFailuresAndNothingStreams) {
  start(0);
  if (HasFatalFailure()) return;
  // Off air.
  tune(kUhf28KHz);
  EXPECT_EQ(status().locked, 0);
  expectNoStream();
  // The R850 NAKs behind its gateway (its block of registers): the tune fails.
  board().demod().setTuner(kOfdm, {sim::R850Model::kAddress, nullptr, nullptr});
  tune(kUhf27KHz);
  EXPECT_EQ(status().locked, 0);
  EXPECT_EQ(samples(), 0u);
  // An LNB request is only logged; the power-good query reads 0.
  const ULONG words[4] = {1, 0, 0, 0};
  EXPECT_EQ(props()->Set(KSPROPSETID_LnbControl, 0, nullptr, 0, const_cast<ULONG*>(words), sizeof words), S_OK);
  ULONG good = 9;
  DWORD returned = 0;
  ASSERT_EQ(props()->Get(KSPROPSETID_LnbControl, 0, nullptr, 0, &good, sizeof good, &returned), S_OK);
  EXPECT_EQ(good, 0u);
}

TEST_P(SwitchableDeliverable, TwoDevicesHaveOneTunerEachWithTheirOwnChips) {
  second_ = boardskit::makeSwitchableBoard();
  auto* other = boardskit::switchableBoardOf(second_.get());
  ASSERT_NE(other, nullptr);
  ULONG secondId = 0;
  ASSERT_EQ(host_->plug(second_->device(), &secondId), STATUS_SUCCESS);
  dshow::unregisterDeviceProvider(cookie_);
  cookie_ = ksproxy::publishHostFilters(*host_);
  start(0, 0);
  start(1, 1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(kUhf27KHz, 0), S_OK);
  ASSERT_EQ(privateControl(kSwitchToIsdbS, 1), S_OK);
  ASSERT_EQ(tune(kBs1KHz, 1), S_OK);
  ASSERT_EQ(tsid(0x4010, 1), S_OK);
  expectLocked(false, 0);
  expectLocked(true, 1);
  expectStream(0x7FE0, 0);
  expectStream(0x4010, 1);
  // Each device's own R850 and RT710 records: the first device's RT710 was never programmed.
  EXPECT_FALSE(board().rt710().tunedKHz().has_value());
  ASSERT_TRUE(other->rt710().tunedKHz().has_value());
  EXPECT_NEAR(*other->rt710().tunedKHz(), kBs1KHz, 1);
  EXPECT_EQ(privateValue(130, 0), 11u);
  EXPECT_EQ(privateValue(130, 1), 14u);
}

TEST_P(SwitchableDeliverable, PowerOffOnAndSuspendResumeKeepTheTunerTunable) {
  start(0);
  if (HasFatalFailure()) return;
  EXPECT_EQ(privateValue(129), 1u);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  expectLocked(false);
  beforeTeardown();
  EXPECT_EQ(line(sim::SwitchableBoard::kSupplyLine), std::optional<bool>(true));
  start(0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  expectLocked(false);
  ASSERT_EQ(host_->suspend(deviceId_, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(line(sim::SwitchableBoard::kSupplyLine), std::optional<bool>(true));
  ASSERT_EQ(host_->resume(deviceId_), STATUS_SUCCESS);
  start(0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  expectLocked(false);
  expectStream(0x7FE0);
}

INSTANTIATE_TEST_SUITE_P(Switchable, SwitchableDeliverable, ::testing::ValuesIn(boardskit::switchableDeliverables()),
                         boardskit::deliverableName);

}  // namespace
}  // namespace switchable_test
