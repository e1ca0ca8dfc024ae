// The two-terrestrial two-satellite board layer on its board model: numbering, the power
// sequences on the GPIO lines in virtual time, tunes that lock on both standards, the readiness
// gate, the shared LNB supply, private codes and values, and chip faults.
#include <gtest/gtest.h>

#include "drivers/frontends/tc90522/tc90522.h"
#include "tests/boards_two_plus_two/board_on_bridge.h"

namespace two_plus_two_test {
namespace {

using Board = BoardOnBridge;

TEST_F(Board, DevicesAreNumberedByFourWithSatelliteSourcesFirstAndANinthIsRefused) {
  const auto& s = config_.tsSourceConfig[0];
  // Rows follow the slot order of the config, not the tuner ids: slot 0 holds tuner 1 and slot 2
  // holds tuner 0. Odd ids are satellite and even ids terrestrial, which the loops over {0, 2} and
  // {1, 3} further down depend on.
  const struct {
    BYTE tuner;
    ULONG chip;
    BYTE address;
    ULONG port;
  } expected[] = {{1, CHIP_FOR_ISDBS, 0x22, 1}, {3, CHIP_FOR_ISDBS, 0x26, 2}, {0, CHIP_FOR_ISDBT, 0x20, 3},
                  {2, CHIP_FOR_ISDBT, 0x24, 4}};
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(s[n].existed, 1);
    EXPECT_EQ(s[n].TunerDeviceID, expected[n].tuner);
    EXPECT_EQ(s[n].Chip_Type, expected[n].chip);
    EXPECT_EQ(s[n].i2cAddress, expected[n].address);
    EXPECT_EQ(s[n].i2cBus, 2);
    EXPECT_EQ(s[n].tsPort, expected[n].port);
  }
  EXPECT_EQ(s[4].existed, 0);

  MultiTunerBoardConfig others[8]{};
  // The fixture has already registered device 0, so these seven calls fill devices 1 to 7 and
  // others[n - 1] belongs to device n. Ids are four times the device plus the id within it: device
  // 1 starts with 4 + 1 = 5, and slot 2 of device 7 is 28 + 0 = 28.
  for (int n = 1; n < 8; ++n) ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&others[n - 1], nullptr), 1u) << n;
  EXPECT_EQ(others[0].tsSourceConfig[0][0].TunerDeviceID, 5);
  EXPECT_EQ(others[0].tsSourceConfig[0][1].TunerDeviceID, 7);
  EXPECT_EQ(others[0].tsSourceConfig[0][2].TunerDeviceID, 4);
  EXPECT_EQ(others[0].tsSourceConfig[0][3].TunerDeviceID, 6);
  EXPECT_EQ(others[6].tsSourceConfig[0][2].TunerDeviceID, 28);
  EXPECT_EQ(MultiTuner_GetTotalTunersInfo(&others[7], nullptr), 0u);
  // Eight devices of four tuners use ids 0 to 31, so 32 is the first id out of range.
  EXPECT_EQ(MultiTuner_TunerInitialization(32, d()), 0u);
}

TEST_F(Board, PowerOnPulsesTheResetAfterHalfASecondAndTheLastPowerOffForgetsEveryChip) {
  const std::int64_t t0 = nowMs();
  ASSERT_EQ(powerOn(0), 1u);
  EXPECT_EQ(takeGpio(), (std::vector<GpioEvent>{{7, false, t0}, {2, false, t0 + 500}, {2, true, t0 + 510}}));
  EXPECT_TRUE(TwoPlusTwo_stage2(0));
  EXPECT_TRUE(TwoPlusTwo_tables().tunerInitialized(0));
  ASSERT_EQ(powerOn(1), 1u);
  // The backend is shared, so a second tuner's power-on finds it running and moves no line. It
  // still has to set up its own tuner chip, which the next check shows.
  EXPECT_TRUE(takeGpio().empty());
  EXPECT_TRUE(TwoPlusTwo_tables().tunerInitialized(1));

  ASSERT_EQ(powerOff(0), 1u);
  EXPECT_TRUE(takeGpio().empty());  // S0 still powered
  const std::int64_t t1 = nowMs();
  ASSERT_EQ(powerOff(1), 1u);
  EXPECT_EQ(takeGpio(), (std::vector<GpioEvent>{{7, true, t1}}));
  EXPECT_EQ(nowMs() - t1, 250);
  EXPECT_FALSE(TwoPlusTwo_stage2(0));
  for (BYTE n = 0; n < 4; ++n) {
    EXPECT_FALSE(TwoPlusTwo_tables().demodInitialized(n));
    EXPECT_FALSE(TwoPlusTwo_tables().tunerInitialized(n));
  }

  // The user's switch (codes 1 and 2): 100 ms after the supply comes on; the chips are set up again.
  ASSERT_EQ(control(0, TunerPrivate_UserPowerControl), 1u);
  ULONG value = 9;
  ASSERT_EQ(MultiTuner_GetTunerPrivateIOValue(0, 128, &value, d()), 1u);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(powerOn(0), 1u);  // ignored while the user switches
  EXPECT_TRUE(takeGpio().empty());
  const std::int64_t t2 = nowMs();
  ASSERT_EQ(control(0, TunerPrivate_UserPowerOn), 1u);
  // The same sequence as the driver's own power-on, with 100 ms before the reset pulse in place of
  // 500 ms.
  EXPECT_EQ(takeGpio(), (std::vector<GpioEvent>{{7, false, t2}, {2, false, t2 + 100}, {2, true, t2 + 110}}));
  EXPECT_TRUE(TwoPlusTwo_stage2(0));
  ASSERT_EQ(MultiTuner_GetTunerPrivateIOValue(0, 129, &value, d()), 1u);
  EXPECT_EQ(value, 1u);
  value = 77;
  ASSERT_EQ(MultiTuner_GetTunerPrivateIOValue(0, 130, &value, d()), 1u);
  // The request is answered with 1 although nothing is written, so a caller cannot take the return
  // value as proof that the value was filled in.
  EXPECT_EQ(value, 77u);  // no standard switch on this board
  EXPECT_EQ(control(40, TunerPrivate_UserPowerOn), 0u);
}

TEST_F(Board, EveryTunerLocksOnItsStandardAndReportsTheCnAsStrengthAndQuality) {
  // The first power-on: the backend, then the half's and the tuner chip's set-up.
  std::int64_t t = nowMs();
  ASSERT_EQ(powerOn(0), 1u);
  RecordProperty("first_power_on_t0_ms", std::to_string(nowMs() - t));
  t = nowMs();
  ASSERT_EQ(powerOn(1), 1u);
  RecordProperty("power_on_s0_ms", std::to_string(nowMs() - t));
  for (BYTE n = 2; n < 4; ++n) ASSERT_EQ(powerOn(n), 1u);
  for (BYTE n : {0, 2}) {
    SCOPED_TRACE(n);
    BYTE quality = 9;
    ASSERT_EQ(MultiTuner_TunerGetQuality(n, &quality, d()), 1u);
    EXPECT_EQ(quality, 0);  // nothing kept yet
    const std::int64_t t = nowMs();
    ASSERT_EQ(tune(n, kUhf27Hz), 1u);
    const std::int64_t tuneMs = nowMs() - t;
    // The bounds for the two standards do not overlap: a terrestrial tune takes at least 600 ms of
    // virtual time, a satellite tune 260 ms or more but less than 600 ms.
    EXPECT_GE(tuneMs, 600);
    RecordProperty("isdbt_tune_to_lock_ms_" + std::to_string(n), std::to_string(tuneMs));
    EXPECT_EQ(locked(n), 1u);
    BYTE strength = 0;
    ASSERT_EQ(MultiTuner_TunerGetStrength(n, &strength, d()), 1u);
    ASSERT_EQ(MultiTuner_TunerGetQuality(n, &quality, d()), 1u);
    // Strength is the C/N in whole decibels, the fraction dropped: 16.49 dB gives 16 here, and
    // 15.47 dB gives 15 on the satellite tuners.
    EXPECT_EQ(strength, 16);
    EXPECT_EQ(quality, 49);
    EXPECT_EQ(board().demod().portTuning(n).tsid, kUhf27Tsid);
  }
  EXPECT_EQ(board().r850RfKHz(0), kUhf27Hz / 1000);
  for (BYTE n : {1, 3}) {
    SCOPED_TRACE(n);
    const std::int64_t t = nowMs();
    ASSERT_EQ(tune(n, kBs1Hz), 1u);
    const std::int64_t tuneMs = nowMs() - t;
    EXPECT_GE(tuneMs, 260);
    EXPECT_LT(tuneMs, 600);
    RecordProperty("isdbs_tune_to_lock_ms_" + std::to_string(n), std::to_string(tuneMs));
    // Both streams are on one carrier, so frequency alone does not choose between them. Giving the
    // two satellite tuners different TSIDs on the same frequency shows that each demodulator half
    // keeps its own selection.
    const USHORT tsid = n == 1 ? 0x4010 : 0x4011;
    ASSERT_EQ(MultiTuner_TunerSetTSID(n, tsid, d()), 1u);
    EXPECT_EQ(locked(n), 1u);
    BYTE strength = 0, quality = 0;
    ASSERT_EQ(MultiTuner_TunerGetStrength(n, &strength, d()), 1u);
    ASSERT_EQ(MultiTuner_TunerGetQuality(n, &quality, d()), 1u);
    EXPECT_EQ(strength, 15);
    EXPECT_EQ(quality, 47);
    const sim::PortTuning port = board().demod().portTuning(n);
    EXPECT_TRUE(port.locked);
    EXPECT_EQ(port.tsid, tsid);
  }
  EXPECT_NEAR(board().rt710(0).synthesiser().kHz, kBs1Hz / 1000, 1);
  // Off air never locks; one-segment only on terrestrial tuners, TSIDs only on satellite ones.
  ASSERT_EQ(tune(2, kUhf28Hz), 1u);
  // The tune itself returned 1, so its result says only that the request was carried out, and the
  // lock flag has to be asked for reception. Tuner 2 was locked on UHF 27 before, so the 0 also
  // shows that the earlier lock is not carried over.
  EXPECT_EQ(locked(2), 0u);
  EXPECT_EQ(MultiTuner_TunerSetTSID(0, 0x4010, d()), 0u);
  EXPECT_EQ(MultiTuner_SetoneSeg(1, 1, d()), 0u);
  EXPECT_EQ(MultiTuner_SetoneSeg(0, 1, d()), 1u);
  EXPECT_TRUE(board().i2c().collisions().empty());
}

TEST_F(Board, WithTheBackendOffEveryTuneAndQueryIsRefusedWithoutABusTransfer) {
  // Transfers made while the fixture set the board up must not count against the empty log
  // expected at the end.
  board().i2c().clearLog();
  ULONG lock = 5;
  BYTE byte = 5;
  for (BYTE n = 0; n < 4; ++n) {
    EXPECT_EQ(tune(n, kUhf27Hz), 0u);
    // Called directly because the fixture's locked() turns a refusal into 7 and would hide the
    // return value. The single-tuner board differs here: when not ready it answers 1 and writes
    // zero.
    EXPECT_EQ(MultiTuner_TunerCheckLockStatus(n, &lock, d()), 0u);
    EXPECT_EQ(MultiTuner_TunerGetStrength(n, &byte, d()), 0u);
    EXPECT_EQ(MultiTuner_TunerGetQuality(n, &byte, d()), 0u);
    // Tuners 0 and 2 refuse a TSID at any time, and tuners 1 and 3 refuse one-segment, so the
    // power gate is what tuners 1 and 3 show here and tuners 0 and 2 show on the next line.
    EXPECT_EQ(MultiTuner_TunerSetTSID(n, 0x4010, d()), 0u);
    EXPECT_EQ(MultiTuner_SetoneSeg(n, 1, d()), 0u);
  }
  EXPECT_EQ(lock, 5u);
  EXPECT_TRUE(board().i2c().log().empty());
}

TEST_F(Board, TheLnbSupplyStaysOnWhileEitherSatelliteTunerAsksAndReportsAShort) {
  ULONG good = 9;
  ASSERT_EQ(MultiTuner_LNBPowerShortDetect(1, &good, d()), 1u);
  EXPECT_EQ(good, 1u);  // supply off: good without reading
  // A terrestrial tuner's request is answered with success but has no effect on the supply, hence
  // no GPIO event.
  EXPECT_EQ(lnb(0, true), 1u);
  EXPECT_TRUE(takeGpio().empty());
  ASSERT_EQ(lnb(1, true), 1u);
  ASSERT_EQ(lnb(3, true), 1u);
  ASSERT_EQ(lnb(1, false), 1u);
  EXPECT_EQ(line(11), std::optional<bool>(true));
  ASSERT_EQ(MultiTuner_LNBPowerShortDetect(1, &good, d()), 1u);
  EXPECT_EQ(good, 1u);
  board().setLnbShort(true);
  ASSERT_EQ(MultiTuner_LNBPowerShortDetect(3, &good, d()), 1u);
  EXPECT_EQ(good, 0u);
  board().setLnbShort(false);
  // A line the bridge does not let the driver read is no answer, not a short.
  good = 9;
  // Only the status of the reply is made to fail. The call must then return 0 and leave the 9 in
  // place, so that callers can tell a failed read from a detected short, which returns 1 and
  // writes 0.
  board().bridge().setReplyFaultForCode(0x0000, {sim::ReplyFault::Kind::kStatus, 1});
  EXPECT_EQ(MultiTuner_LNBPowerShortDetect(1, &good, d()), 0u);
  board().bridge().clearFaults();
  EXPECT_EQ(good, 9u);
  // S1 powered off drops the last request: the supply goes off.
  ASSERT_EQ(powerOn(3), 1u);
  ASSERT_EQ(powerOff(3), 1u);
  EXPECT_EQ(line(11), std::optional<bool>(false));
  EXPECT_EQ(lnb(40, true), 0u);
}

TEST_F(Board, ReinitialisingSlotZeroAtFullPowerLeavesEveryTunerTunableAgain) {
  ASSERT_EQ(powerOn(0), 1u);
  ASSERT_EQ(powerOn(1), 1u);
  ASSERT_EQ(lnb(1, true), 1u);
  ASSERT_EQ(tune(0, kUhf27Hz), 1u);
  // The core's return to full power: the bridge restarts and the tuners are initialised again,
  // with the backend and LNB supply switched off by slot 0.
  for (BYTE n = 0; n < 4; ++n) ASSERT_EQ(MultiTuner_TunerInitialization(n, d()), 1u);
  EXPECT_EQ(line(7), std::optional<bool>(true));
  EXPECT_EQ(line(11), std::optional<bool>(false));
  EXPECT_FALSE(TwoPlusTwo_tables().globalPower(0));
  EXPECT_FALSE(TwoPlusTwo_tables().lnbPowerState(1));
  EXPECT_FALSE(TwoPlusTwo_stage2(0));
  ASSERT_EQ(powerOn(0), 1u);
  ASSERT_EQ(powerOn(1), 1u);
  EXPECT_EQ(line(7), std::optional<bool>(false));
  ASSERT_EQ(tune(0, kUhf27Hz), 1u);
  EXPECT_EQ(locked(0), 1u);
  ASSERT_EQ(tune(1, kBs1Hz), 1u);
  ASSERT_EQ(MultiTuner_TunerSetTSID(1, 0x4010, d()), 1u);
  EXPECT_EQ(locked(1), 1u);
}

TEST_F(Board, AFailedR850SetUpOrAnRt710NakRefusesTunesUntilThingsRecover) {
  // Chips are indexed by tuner pair: R850 number 1 serves tuner 2, and RT710 number 1 serves tuner
  // 3.
  board().setR850Answers(1, false);
  // Power-on reports success even though the tuner chip stays silent. The failure shows only in
  // tunerInitialized, which is kept apart from the demodulator's flag and makes later tunes fail.
  ASSERT_EQ(powerOn(2), 1u);
  EXPECT_FALSE(TwoPlusTwo_tables().tunerInitialized(2));
  EXPECT_TRUE(TwoPlusTwo_tables().demodInitialized(2));
  EXPECT_EQ(tune(2, kUhf27Hz), 0u);
  board().setR850Answers(1, true);
  EXPECT_EQ(tune(2, kUhf27Hz), 0u);  // still refused: the chip is set up at the next power-on
  // Tuner 2 is the only one powered, so this is the last power-off: it forgets the chips, and the
  // next power-on sets them up afresh.
  ASSERT_EQ(powerOff(2), 1u);
  ASSERT_EQ(powerOn(2), 1u);
  ASSERT_EQ(tune(2, kUhf27Hz), 1u);
  EXPECT_EQ(locked(2), 1u);

  ASSERT_EQ(powerOn(3), 1u);
  board().rt710(1).setNak(true);
  EXPECT_EQ(tune(3, kBs1Hz), 0u);
  board().rt710(1).setNak(false);
  // Here the chip was set up before it began to NAK, so the failed tune does not cost it its
  // set-up, and the next tune works without a power cycle.
  ASSERT_EQ(tune(3, kBs1Hz), 1u);
  ASSERT_EQ(MultiTuner_TunerSetTSID(3, 0x4011, d()), 1u);
  EXPECT_EQ(locked(3), 1u);
}

TEST_F(Board, UnInitialisingTheLastTunerResetsTheDevice) {
  ASSERT_EQ(powerOn(1), 1u);
  ASSERT_EQ(lnb(1, true), 1u);
  // The fixture initialised four tuners, so the counter reaches zero with the fourth call. Tuner 1
  // is still powered and still asking for the LNB supply, so the cleared states below come from
  // un-initialisation alone.
  for (BYTE n = 0; n < 4; ++n) ASSERT_EQ(MultiTuner_TunerUnInitialization(n, d()), 1u);
  EXPECT_EQ(TwoPlusTwo_tables().initializationCounter(), 0);
  EXPECT_FALSE(TwoPlusTwo_tables().globalPower(1));
  EXPECT_FALSE(TwoPlusTwo_tables().lnbPowerState(1));
  EXPECT_FALSE(TwoPlusTwo_stage2(0));
  EXPECT_TRUE(TwoPlusTwo_tables().powerSavingEnabled(1));
  EXPECT_EQ(MultiTuner_TunerUnInitialization(32, d()), 0u);
}

}  // namespace
}  // namespace two_plus_two_test
