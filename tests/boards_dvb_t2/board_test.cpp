/*
 * Drives the DVB-T/T2 board layer's exported calls against a simulated board and checks both the
 * return values and what the board saw: GPIO edges stamped by the virtual clock, I2C transfers and
 * demodulator state. A normal sequence is power-on, tune, then lock, strength or PLP queries;
 * several tests break that order to show which calls are refused. GPIO events and bus logs pile up
 * between calls, so tests empty them just before the step they measure. Injected faults are lifted
 * before recovery is checked.
 */
#include <algorithm>

#include "drivers/frontends/r850/r850_instance.h"
#include "platform/kernel/pool.h"
#include "tests/boards_dvb_t2/board_on_bridge.h"

namespace dvb_t2_test {
namespace {

// Bus addresses of the two R850s with the read/write bit clear: tuner 0 answers at 0xF8, tuner 1
// at 0x38.
constexpr BYTE kR850Even = 0xF8;
constexpr BYTE kR850Odd = 0x38;

class DvbT2Board : public BoardOnBridge {
 protected:
  // Power on and the first tune of `tuner` to UHF 30.
  void tuneUhf30(BYTE tuner) {
    // A failed ASSERT returns from this helper only, so the calling test would carry on with an
    // untuned path.
    ASSERT_EQ(powerOn(tuner), 1u);
    ASSERT_EQ(tune(tuner, kUhf30Hz), 1u);
  }
  // Counts the writes logged since the last clearLog. Bit 0 of the logged address is masked off,
  // so `address` must be given with that bit clear or nothing matches.
  int writesTo(BYTE address) {
    const auto log = i2c().log();
    return static_cast<int>(std::count_if(log.begin(), log.end(),
                                          [&](const sim::I2cTransfer& t) { return !t.read && (t.address & 0xFE) == address; }));
  }
};

TEST_F(DvbT2Board, RegistersTwoDvbtSourcesPerDeviceWithTheBoardsWiring) {
  const TsSourceConfig& a = config_.tsSourceConfig[0][0];
  const TsSourceConfig& b = config_.tsSourceConfig[0][1];
  EXPECT_EQ(config_.chipCount, 1u);
  EXPECT_EQ(config_.UART_Type, 0u);
  EXPECT_EQ((std::tuple{a.existed, a.TunerDeviceID, a.Chip_Type, a.i2cAddress, a.i2cBus, a.tsPort}),
            (std::tuple{1u, BYTE{0}, ULONG{CHIP_FOR_DVBT}, BYTE{0xC8}, BYTE{3}, 4u}));
  EXPECT_EQ((std::tuple{b.existed, b.TunerDeviceID, b.Chip_Type, b.i2cAddress, b.i2cBus, b.tsPort}),
            (std::tuple{1u, BYTE{1}, ULONG{CHIP_FOR_DVBT}, BYTE{0xCE}, BYTE{3}, 0u}));
  EXPECT_EQ(config_.tsSourceConfig[0][2].existed, 0u);

  // Seven more devices: the eighth gets tuners 14 and 15, a ninth is refused.
  MultiTunerBoardConfig more[8]{};
  for (int n = 0; n < 7; ++n) ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&more[n], nullptr), 1u);
  // Tuner numbers go two to a device, and the fixture's own device holds 0 and 1. The device
  // registered n-th, counted from zero, gets 2n and 2n+1, so more[6], with n = 7, gets 14 and 15.
  EXPECT_EQ(more[6].tsSourceConfig[0][0].TunerDeviceID, 14);
  EXPECT_EQ(more[6].tsSourceConfig[0][1].TunerDeviceID, 15);
  EXPECT_EQ(MultiTuner_GetTotalTunersInfo(&more[7], nullptr), 0u);
  // Eight devices fill numbers 0 to 15, which makes 15 the last tuner accepted and 16 the first
  // refused.
  EXPECT_EQ(MultiTuner_TunerInitialization(15, d(1)), 1u);
  EXPECT_EQ(MultiTuner_TunerInitialization(16, d(0)), 0u);
}

TEST_F(DvbT2Board, UnregisteredTunerNumbersAreRefused) {
  DvbT2_reset();  // nothing registered: tuner 0 belongs to no device
  ULONG v = 7;
  BYTE b = 7;
  EXPECT_EQ(MultiTuner_TunerPowerSaving(0, 1, d(0)), 0u);
  EXPECT_EQ(MultiTuner_TunerCheckLockStatus(0, &v, d(0)), 0u);
  EXPECT_EQ(MultiTuner_TunerGetStrength(0, &b, d(0)), 0u);
  EXPECT_EQ(MultiTuner_TunerPrivateIOControl(0, 15, d(0)), 0u);
  EXPECT_EQ(MultiTuner_GetTunerPrivateIOValue(0, 146, &v, d(0)), 0u);
  EXPECT_EQ(MultiTuner_LNBPowerShortDetect(0, &v, d(0)), 0u);
  // Both outputs started at 7, so this shows that the refused calls wrote nothing.
  EXPECT_EQ((std::pair{v, b}), (std::pair{ULONG{7}, BYTE{7}}));
  EXPECT_EQ(MultiTuner_SetoneSeg(0, 1, d(0)), 1u);
}

TEST_F(DvbT2Board, InitialisationHoldsBothPathsInResetWithTheBackendOff) {
  ASSERT_EQ(powerOn(0), 1u);
  ASSERT_EQ(powerOn(1), 1u);
  // Drops the edges of the two power-ons, leaving only those of the initialisation to compare.
  takeGpio();
  ASSERT_EQ(MultiTuner_TunerInitialization(0, d(0)), 1u);
  const std::int64_t t = nowMs();
  EXPECT_EQ(takeGpio(), (std::vector<GpioEvent>{{2, false, t}, {3, false, t}, {14, true, t}}));
  EXPECT_EQ(value(0, 129), 0u);
  // The device's power starts again from off: the next power-on supplies the backend first.
  ASSERT_EQ(powerOn(0), 1u);
  const auto on = takeGpio();
  ASSERT_FALSE(on.empty());
  // A layer that still believed the backend was on would skip this edge, and the list would begin
  // with the reset line.
  EXPECT_EQ((std::pair{on[0].line, on[0].level}), (std::pair{14, false}));
}

TEST_F(DvbT2Board, PowerOnSuppliesResetsAndInitialisesOnEveryRequest) {
  const std::int64_t t0 = nowMs();
  ASSERT_EQ(powerOn(0), 1u);
  const std::int64_t t1 = nowMs();
  const auto first = takeGpio();
  // Line 2 is held low since the initialisation: its release ends the 20-ms pulse.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], (GpioEvent{14, false, t0}));
  // The release comes 120 ms after the supply: 100 ms of settling, then the 20-ms pulse. The start
  // of the pulse makes no event, as the line was already low.
  EXPECT_EQ(first[1], (GpioEvent{2, true, t0 + 120}));
  EXPECT_EQ(value(0, 129), 1u);
  EXPECT_EQ(r850::instanceOf(0)->initialised, 1);  // R850 initialised (standard 19)
  EXPECT_GT(writesTo(0xC8), 0);  // the probe reached the demodulator
  // What the power-on took: supply, reset pulse, the probe and the R850's initialisation.
  RecordProperty("power_on_ms", static_cast<int>(t1 - t0));
  std::printf("power-on: %lld ms virtual\n", static_cast<long long>(t1 - t0));
  EXPECT_GE(t1 - t0, 220);

  // Again on a powered tuner: the pulse, and the demodulator's front-end set up again; the R850
  // keeps its initialisation.
  i2c().clearLog();
  ASSERT_EQ(powerOn(0), 1u);
  const auto again = takeGpio();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ((std::pair{again[0].line, again[0].level}), (std::pair{2, false}));
  EXPECT_EQ((std::pair{again[1].line, again[1].level}), (std::pair{2, true}));
  EXPECT_EQ(again[1].ms - again[0].ms, 20);
  // No write reached the tuner since the log was cleared, so the second power-on did not repeat
  // its initialisation.
  EXPECT_EQ(writesTo(kR850Even), 0);
}

TEST_F(DvbT2Board, FirstTunePatchesLocksAndReportsStrengthFromTheCn) {
  sim::Si2168BScenario s;
  s.cnQuarterDb = 93;  // 23.25 dB
  demod(0).setScenario(s);
  ASSERT_EQ(powerOn(0), 1u);
  const std::int64_t t0 = nowMs();
  ASSERT_EQ(tune(0, kUhf30Hz), 1u);
  const std::int64_t first = nowMs() - t0;
  EXPECT_GT(demod(0).patchLines(), 0);
  EXPECT_EQ(demod(0).state(), sim::Si2168BModel::State::kRunning);
  EXPECT_EQ(bench_.board().tunerRfKHz(0), 546000u);
  EXPECT_EQ(r850::instanceOf(0)->lastStandard, 21u);
  EXPECT_EQ(locked(0), 1u);
  BYTE strength = 0, quality = 0xEE;
  EXPECT_EQ(MultiTuner_TunerGetStrength(0, &strength, d(0)), 1u);
  EXPECT_EQ(MultiTuner_TunerGetQuality(0, &quality, d(0)), 1u);
  // Strength is the C/N in whole dB: 93 quarters are 23.25 dB, reported as 23. Quality started at
  // 0xEE, so the 0 was really written.
  EXPECT_EQ((std::pair{strength, quality}), (std::pair{BYTE{23}, BYTE{0}}));
  EXPECT_TRUE(demod(0).portTuning().locked);

  const std::int64_t t1 = nowMs();
  ASSERT_EQ(tune(0, kUhf30Hz), 1u);
  const std::int64_t retune = nowMs() - t1;
  EXPECT_EQ(locked(0), 1u);
  std::printf("first tune to lock: %lld ms, retune: %lld ms virtual\n", static_cast<long long>(first),
              static_cast<long long>(retune));
  RecordProperty("first_tune_ms", static_cast<int>(first));
  RecordProperty("retune_ms", static_cast<int>(retune));
  EXPECT_GE(first, 100);  // the lock's 100-ms minimum
  // The demodulator is already patched and running from the first tune, which is why the second
  // must take less time.
  EXPECT_LT(retune, first);
}

TEST_F(DvbT2Board, R850StandardFollowsTheSelectorAndTheWidth) {
  struct Case {
    ULONG selectorCode;  // 0: none given
    USHORT bandwidthKHz;
    ULONG standard;
    ULONG reported;  // value 130
  };
  // Without a selector code the width alone picks the standard, and value 130 reads 255. Codes 15
  // and 17 report 3 and 5 and change the mapping: 7000 kHz gives 17 under code 15 but 20 under
  // code 17.
  const Case cases[] = {{0, 8000, 21, 255}, {0, 6000, 19, 255}, {0, 5000, 22, 255}, {15, 8000, 18, 3},
                        {15, 7000, 17, 3},  {15, 5000, 18, 3},  {17, 7000, 20, 5},  {17, 6000, 19, 5}};
  ASSERT_EQ(powerOn(0), 1u);
  for (const Case& c : cases) {
    control(0, 0xFF);  // no code
    if (c.selectorCode) control(0, c.selectorCode);
    ASSERT_EQ(tune(0, kUhf30Hz, c.bandwidthKHz), 1u);
    EXPECT_EQ(r850::instanceOf(0)->lastStandard, c.standard) << c.selectorCode << " " << c.bandwidthKHz;
    EXPECT_EQ(value(0, 130), c.reported);
    // Each row has to start without a selector. The initialisation also leaves the tuner
    // unpowered, hence the power-on before the next row.
    MultiTuner_TunerUnInitialization(0, d(0));  // the selector back to none
    MultiTuner_TunerInitialization(0, d(0));
    ASSERT_EQ(powerOn(0), 1u);
  }
}

TEST_F(DvbT2Board, PlpListAndChoiceByPrivateCodes) {
  sim::Si2168BScenario s;
  s.plps = {{0, 1}, {7, 1}, {3, 1}};
  demod(0).setScenario(s);
  ASSERT_EQ(powerOn(0), 1u);
  // Before the first tune the chip is not asked: no list, no choice.
  EXPECT_EQ(control(0, 32 + 7 * 256), 1u);
  struct Row {
    ULONG code;
    ULONG before;
    ULONG tuned;
  };
  // The low byte is the request and the next byte its argument: 145 + 2 * 256 asks for list entry
  // 2, which is PLP 3. Code 144 gives the number of entries, an index past the end reads 0, and
  // 146 reads 0xFF while no choice is kept.
  const Row rows[] = {{144, 0, 3}, {145, 0, 0}, {145 + 256, 0, 7}, {145 + 2 * 256, 0, 3}, {145 + 3 * 256, 0, 0},
                      {146, 0xFF, 0xFF}, {200, 0xDEAD, 0xDEAD}};
  for (const Row& r : rows) EXPECT_EQ(value(0, r.code), r.before) << r.code;
  ASSERT_EQ(tune(0, kUhf30Hz), 1u);
  for (const Row& r : rows) EXPECT_EQ(value(0, r.code), r.tuned) << r.code;

  EXPECT_EQ(control(0, 32 + 7 * 256), 1u);
  EXPECT_EQ(value(0, 146), 7u);
  EXPECT_EQ(demod(0).plpSelection().id, 7);
  EXPECT_EQ(demod(0).plpSelection().mode, 1);

  // A choice the chip refuses is not remembered.
  demod(0).setCts(sim::Si2168BModel::Cts::kWithError);
  // The result of this request is not checked; what counts is that value 146 still reads 7
  // afterwards.
  control(0, 32 + 3 * 256);
  demod(0).setCts(sim::Si2168BModel::Cts::kAtOnce);
  EXPECT_EQ(value(0, 146), 7u);

  // The choice outlives a tune: the board selects it again after the lock request's PLP 0.
  ASSERT_EQ(control(0, 32 + 3 * 256), 1u);
  ASSERT_EQ(tune(0, kUhf30Hz), 1u);
  EXPECT_EQ(value(0, 146), 3u);
  EXPECT_EQ(demod(0).plpSelection().id, 3);
  EXPECT_EQ(demod(0).plpSelection().mode, 1);

  // Refused again after a tune (the lock request's own PLP 0 taken), it is forgotten: the chip
  // stays on PLP 0.
  demod(0).refuseCommand(0x52, 1);
  // The tune sends two PLP selections. The first, for PLP 0, passes and the second, for the
  // remembered PLP 3, is refused, yet the tune itself still returns 1.
  ASSERT_EQ(tune(0, kUhf30Hz), 1u);
  demod(0).refuseCommand(std::nullopt);
  EXPECT_EQ(demod(0).plpSelection().id, 0);
  EXPECT_EQ(value(0, 146), 0xFFu);
}

TEST_F(DvbT2Board, DvbtSignalHasNoPlps) {
  sim::Si2168BScenario s;
  // 554000 kHz is the frequency of kUhf31Hz, so the tune below finds a DVB-T signal there instead
  // of an empty channel.
  s.dvbt = {{554000, 8'000'000, 0x3001}};
  demod(0).setScenario(s);
  ASSERT_EQ(powerOn(0), 1u);
  ASSERT_EQ(tune(0, kUhf31Hz), 1u);
  EXPECT_EQ(locked(0), 1u);
  EXPECT_EQ(value(0, 144), 0u);
  // A missing entry reads 0, just like a real PLP numbered 0; only the count from code 144 tells
  // them apart.
  EXPECT_EQ(value(0, 145), 0u);
}

TEST_F(DvbT2Board, BeforeTheFirstTuneStatisticsAreRefused) {
  ASSERT_EQ(powerOn(0), 1u);
  ULONG lock = 7;
  BYTE strength = 7, quality = 7;
  EXPECT_EQ(MultiTuner_TunerCheckLockStatus(0, &lock, d(0)), 0u);
  EXPECT_EQ(MultiTuner_TunerGetStrength(0, &strength, d(0)), 0u);
  EXPECT_EQ(MultiTuner_TunerGetQuality(0, &quality, d(0)), 0u);
  EXPECT_EQ((std::tuple{lock, strength, quality}), (std::tuple{ULONG{7}, BYTE{7}, BYTE{7}}));
  // Unpowered: the tune is refused too.
  powerOff(0);
  EXPECT_EQ(tune(0, kUhf30Hz), 0u);
}

TEST_F(DvbT2Board, TwoPathsTuneApartAndPowerOnOfOneLeavesTheOtherLocked) {
  tuneUhf30(0);
  ASSERT_EQ(locked(0), 1u);
  ASSERT_EQ(powerOn(1), 1u);
  EXPECT_EQ(locked(0), 1u);
  EXPECT_TRUE(demod(0).portTuning().locked);
  ASSERT_EQ(tune(1, kUhf31Hz), 1u);
  // The tune succeeded although nothing is on air at UHF 31; the missing lock shows up only in the
  // lock status.
  EXPECT_EQ(locked(1), 0u);
  EXPECT_EQ(locked(0), 1u);
  // Each R850 has its own record and its own LO.
  EXPECT_EQ(bench_.board().tunerRfKHz(0), 546000u);
  EXPECT_EQ(bench_.board().tunerRfKHz(1), 554000u);
  EXPECT_NE(r850::instanceOf(0), r850::instanceOf(1));
  // Covers the whole log, so a transfer to an address where no chip answers would fail the test
  // even if the tunes worked.
  for (const sim::I2cTransfer& t : i2c().log()) EXPECT_NE(t.result, sim::I2cResult::Nak);
}

TEST_F(DvbT2Board, BackendSupplyStaysOnUntilBothPathsAreOff) {
  ASSERT_EQ(powerOn(0), 1u);
  ASSERT_EQ(powerOn(1), 1u);
  takeGpio();
  ASSERT_EQ(powerOff(0), 1u);
  EXPECT_EQ(takeGpio(), (std::vector<GpioEvent>{{2, false, nowMs() - 10}}));
  EXPECT_EQ(value(0, 129), 0u);
  ASSERT_EQ(powerOff(1), 1u);
  const auto off = takeGpio();
  ASSERT_EQ(off.size(), 2u);
  EXPECT_EQ((std::pair{off[0].line, off[0].level}), (std::pair{3, false}));
  // The reset line must fall before the supply is cut. The call then waits 50 ms, so a power-on
  // right after it meets a backend that has been off for that long.
  EXPECT_EQ((std::pair{off[1].line, off[1].level}), (std::pair{14, true}));
  EXPECT_EQ(nowMs() - off[1].ms, 50);
}

TEST_F(DvbT2Board, PowerCyclePatchesAgainOnTheNextTune) {
  tuneUhf30(0);
  ASSERT_EQ(powerOff(0), 1u);
  EXPECT_EQ(demod(0).state(), sim::Si2168BModel::State::kReset);
  ASSERT_EQ(powerOn(0), 1u);
  // Cleared after the power-on so that the patch lines counted below belong to the tune that
  // follows.
  demod(0).clearLog();
  ASSERT_EQ(tune(0, kUhf30Hz), 1u);
  EXPECT_GT(demod(0).patchLines(), 0);
  EXPECT_EQ(locked(0), 1u);
}

TEST_F(DvbT2Board, APowerOnRequestOnAPoweredTunerResetsItsDemodulatorAndTheNextTunePatches) {
  tuneUhf30(0);
  ASSERT_EQ(locked(0), 1u);
  ASSERT_EQ(powerOn(0), 1u);  // the reset pulse: the chip boots again
  demod(0).clearLog();
  ASSERT_EQ(tune(0, kUhf30Hz), 1u);
  // The tuner was never powered off here. If the layer still took the chip as patched after the
  // reset pulse, it would skip the load and this count would be zero.
  EXPECT_GT(demod(0).patchLines(), 0);
  EXPECT_EQ(locked(0), 1u);
}

TEST_F(DvbT2Board, PartWithoutPatchImageTunesButNeverLocks) {
  demod(0).setPartInfo(sim::Si2168BModel::PartInfo::kNone);
  ASSERT_EQ(powerOn(0), 1u);
  // The tune's result says that the request was carried out, not that a signal was found, so it is
  // 1 even here.
  EXPECT_EQ(tune(0, kUhf30Hz), 1u);
  EXPECT_EQ(locked(0), 0u);
  EXPECT_FALSE(demod(0).portTuning().locked);
}

TEST_F(DvbT2Board, R850FailureRefusesTheTuneAndLeavesTheDemodulatorAlone) {
  tuneUhf30(0);
  i2c().clearLog();
  i2c().nakNext(-1, 3, kR850Even);
  EXPECT_EQ(tune(0, kUhf31Hz), 0u);
  i2c().clearFaults();
  // The R850 is set before the demodulator, so its failure ends the tune with no write to 0xC8 and
  // the old lock survives.
  EXPECT_EQ(writesTo(0xC8), 0);
  EXPECT_EQ(locked(0), 1u);  // still on UHF 30
}

TEST_F(DvbT2Board, R850InitialisationFailureRefusesTunesUntilThePowerCycle) {
  i2c().nakNext(-1, 3, kR850Even);
  ASSERT_EQ(powerOn(0), 1u);
  i2c().clearFaults();
  // The bus works again by now, but the failed initialisation is remembered. Power-on returned 1
  // in spite of it, so the refused tune is the first sign.
  EXPECT_EQ(tune(0, kUhf30Hz), 0u);
  powerOff(0);
  ASSERT_EQ(powerOn(0), 1u);
  EXPECT_EQ(tune(0, kUhf30Hz), 1u);
}

TEST_F(DvbT2Board, R850TransfersGoStraightToTheBus) {
  TunerRegisterBlock block{};
  block.RegStartAddr = 8;
  block.Len = 3;
  block.Data[0] = 0x11;
  block.Data[1] = 0x22;
  block.Data[2] = 0x33;
  i2c().clearLog();
  EXPECT_EQ(R850_I2C_Write_Len(d(1), 1, &block), 1u);
  TunerRegister reg{12, 0x44};
  EXPECT_EQ(R850_I2C_Write(d(0), 0, &reg), 1u);
  TunerRegisterBlock read{};
  read.Len = 60;  // more than the record holds: 50 are read
  EXPECT_EQ(R850_I2C_Read_Len(d(1), 1, &read), 1u);
  EXPECT_EQ(read.Data[0], sim::R850Model::kIdentification);  // register order as received
  const auto log = i2c().log();
  // Two writes and one read make four entries: the read takes two transfers, and the last one
  // carries the data.
  ASSERT_EQ(log.size(), 4u);
  // The start register goes out ahead of the data, so 0x11 lands in register 8 and 0x33 in
  // register 10.
  EXPECT_EQ((std::tuple{log[0].address, log[0].data}), (std::tuple{kR850Odd, std::vector<BYTE>{8, 0x11, 0x22, 0x33}}));
  EXPECT_EQ((std::tuple{log[1].address, log[1].data}), (std::tuple{kR850Even, std::vector<BYTE>{12, 0x44}}));
  EXPECT_EQ(log[3].data.size(), 50u);
  EXPECT_EQ(r850(1).registers()[8], 0x11);

  // Refused without a transfer: no record, an overlong block, no buffer.
  i2c().clearLog();
  // One more than a record's 50 bytes. An overlong write is refused outright, while the overlong
  // read above was cut to 50.
  block.Len = 51;
  EXPECT_EQ(R850_I2C_Write_Len(d(0), 0, &block), 0u);
  EXPECT_EQ(R850_I2C_Write_Len(d(0), 0, nullptr), 0u);
  EXPECT_EQ(R850_I2C_Read_Len(d(0), 0, nullptr), 0u);
  EXPECT_EQ(R850_I2C_Write(d(0), 0, nullptr), 0u);
  // Back to a valid length, so that the failed pool allocation is the only reason left for the
  // refusal.
  block.Len = 3;
  kernel::failAllocationsWithTag(kDvbT2PoolTag, 1);
  EXPECT_EQ(R850_I2C_Write_Len(d(0), 0, &block), 0u);
  // One check for all five refused calls: none of them put anything on the bus.
  EXPECT_TRUE(i2c().log().empty());
  EXPECT_EQ(R850_InstanceOf(15), 15u);
  // A number out of range yields a value at or above kR850Instances, which must not be used as an
  // index.
  EXPECT_GE(R850_InstanceOf(16), kR850Instances);
}

TEST_F(DvbT2Board, LnbAndTsidRequestsDoNothing) {
  ULONG good = 0;
  EXPECT_EQ(MultiTuner_LNBPowerControl(0, 1, d(0)), 1u);
  EXPECT_EQ(MultiTuner_LNBPowerShortDetect(0, &good, d(0)), 1u);
  EXPECT_EQ(good, 1u);
  EXPECT_EQ(MultiTuner_TunerSetTSID(0, 0x1234, d(0)), 1u);
  // The test leaves the tuner unpowered on purpose: a power-on would put its own edges and
  // transfers into both logs.
  EXPECT_TRUE(takeGpio().empty());
  EXPECT_TRUE(i2c().log().empty());
}

}  // namespace
}  // namespace dvb_t2_test
