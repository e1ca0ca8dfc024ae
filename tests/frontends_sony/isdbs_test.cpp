/*
 * Tests the satellite side of the demodulator driver: tuning to a stream id, stopping, lock
 * reporting and carrier-to-noise measurement. Small builder functions compose the expected
 * register writes, so a whole start or stop sequence is compared in order. A tune handles the
 * demodulator alone; the tests then set the simulated tuner's frequency and issue a soft reset
 * before they expect lock or a measurement.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "drivers/frontends/sony/sony_dmd_isdbs.h"
#include "drivers/frontends/sony/sony_dmd_isdbt.h"
#include "tests/frontends_sony/sony_on_bridge.h"

namespace sony_test {
namespace {

// The id goes out high byte first, followed by its type: 0x4010 becomes 0x40, 0x10, 0x00. The
// three bytes travel in one block write after the bank select, which is why a successful call
// costs two transfers.
Writes tsid(std::uint16_t id, BYTE type) {
  return Writes().put(D, 0xC0, 0xE9, {BYTE(id >> 8), BYTE(id), type});
}

// The output interface as the board configures it (table row 0, ISDB-S column 3), on a chip fresh
// from power-on.
Writes tsOutputForIsdbs() {
  return Writes()
      .put(D, 0x00, 0xD3, {0x01})
      .put(D, 0x00, 0xDE, {0x00})
      .put(D, 0x00, 0xDA, {0x00})
      .put(D, 0x00, 0xC4, {0x80})
      .put(D, 0x00, 0xD1, {0x02})
      .put(D, 0x00, 0xD9, {0x10})
      .put(D, 0x00, 0x32, {0x00})
      .put(D, 0x00, 0x33, {0x00})
      .put(D, 0x00, 0x32, {0x01})
      .put(D, 0x10, 0x66, {0x01})
      .put(D, 0x40, 0x66, {0x01});
}

Writes firstStart(std::uint16_t id) {
  return Writes()
      .add(tsid(id, 0))
      .add(tsOutputForIsdbs())
      .put(C, 0x00, 0x17, {0x0C})
      .put(D, 0x00, 0x2D, {0x00})
      .put(D, 0x00, 0xA9, {0x00})
      .put(D, 0x00, 0x2C, {0x01})
      .put(C, 0x00, 0x28, {0x31})
      .put(D, 0x00, 0x4B, {0x31})
      .put(D, 0x00, 0x6A, {0x00})
      .put(C, 0x00, 0x18, {0x00})
      .put(D, 0x00, 0x20, {0x01})
      .put(D, 0x00, 0xCE, {0x00, 0x00})
      .put(D, 0xAE, 0x20, {0x07, 0x37, 0x0A})
      .put(D, 0xA0, 0xD7, {0x00})
      .put(D, 0x00, 0x80, {0x10})
      .put(D, 0x00, 0x81, {0xFE});
}

// The way back to idle. The output is switched off and its pins floated first, then the registers
// of the start sequence are restored roughly in reverse, ending with control register 0x17 going
// from 0x0C back to 0x01.
Writes isdbsStopToIdle() {
  return Writes()
      .put(D, 0x00, 0xC3, {0x01})
      .put(D, 0x00, 0x80, {0x1F})
      .put(D, 0x00, 0x81, {0xFF})
      .put(C, 0x00, 0x18, {0x01})
      .put(D, 0x00, 0x6A, {0x11})
      .put(D, 0x00, 0x4B, {0x21})
      .put(C, 0x00, 0x28, {0x13})
      .put(D, 0x00, 0xFE, {0x01})
      .put(D, 0x00, 0x2C, {0x00})
      .put(D, 0x00, 0xA9, {0x00})
      .put(D, 0x00, 0x2D, {0x00})
      .put(C, 0x00, 0x17, {0x01})
      .put(D, 0xA0, 0xD7, {0x00});
}

class SonyIsdbs : public SonyOnBridge {
 protected:
  // The type defaults to 0, which takes the number as a full transport stream id; type 1 takes it
  // as a relative number.
  ULONG tune(std::uint16_t id, ULONG type = 0) {
    const ISDBSTuneParameter param{kBs1KHz, id, type};
    return sony_dmd_isdbs_Tune(&dmd_, &param);
  }
  // The integration layer's part after the demodulator's half: the tuner and the soft reset.
  void tunerAndReset() {
    chip_.setTunerFrequency(kBs1KHz);
    ASSERT_EQ(sony_dmd_SoftReset(&dmd_), kSonyResultOk);
  }
};

// Three steps on one record: a full start from idle, a change of stream while active, and a stop.
// The second tune sends just the new id and sets 0xC3 to 1, and does not restart the chip. The
// output then stays off until a soft reset clears 0xC3.
TEST_F(SonyIsdbs, TheFirstTuneStartsATsidChangeWritesOnlyTheTsidAndTheOutputOffAndIdleStops) {
  configureLikeTheBoard();
  ASSERT_EQ(tune(0x4010), kSonyResultOk);
  EXPECT_EQ(dmd_.state, kSonyStateActive);
  EXPECT_EQ(dmd_.system, kSonySystemIsdbS);
  EXPECT_EQ(registerWrites(), firstStart(0x4010).list());

  forget();
  ASSERT_EQ(tune(0x4011), kSonyResultOk);
  EXPECT_EQ(registerWrites(), Writes().add(tsid(0x4011, 0)).put(D, 0x00, 0xC3, {0x01}).list());
  EXPECT_EQ(reads(), 0);

  forget();
  ASSERT_EQ(sony_dmd_Idle(&dmd_), kSonyResultOk);
  EXPECT_EQ(dmd_.state, kSonyStateIdle);
  EXPECT_EQ(dmd_.system, kSonySystemNone);
  EXPECT_EQ(registerWrites(), isdbsStopToIdle().list());
}

// Value 5 is stored as a plain flag, so the start sequence writes 0x01 to 0xA0/0xD7, where the
// default start writes 0x00.
TEST_F(SonyIsdbs, TheStartFlagReachesBankA0) {
  configureLikeTheBoard();
  ASSERT_EQ(sony_dmd_SetConfig(&dmd_, 44, 5), kSonyResultOk);
  ASSERT_EQ(tune(0x4010), kSonyResultOk);
  EXPECT_EQ(chip_.reg(D, 0xA0, 0xD7), 0x01);
}

struct TsidCase {
  const char* what;
  std::uint16_t tsid;
  ULONG type;
  ULONG result;
  std::size_t transfers;
};

// State and system are set by hand so that the id can be sent without a tune. Relative numbers run
// from 0 to 7, while a full id is not range checked. The transfer counts pin down where each
// refusal happens: number 8 is refused before any traffic, an unknown type after the bank select.
TEST_F(SonyIsdbs, TsidTypesAndRelativeNumbersAreChecked) {
  configureLikeTheBoard();
  dmd_.state = kSonyStateActive;
  dmd_.system = kSonySystemIsdbS;
  const TsidCase cases[] = {
      {"transport stream id", 0xFFFF, 0, kSonyResultOk, 2},
      {"relative number 7", 7, 1, kSonyResultOk, 2},
      {"relative number 8", 8, 1, kSonyResultBadArgument, 0},
      {"type 2, after the bank select", 1, 2, kSonyResultBadArgument, 1},
  };
  for (const TsidCase& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    EXPECT_EQ(sony_dmd_isdbs_SetTSID(&dmd_, c.tsid, c.type), c.result);
    EXPECT_EQ(i2c_.log().size(), c.transfers);
  }
  EXPECT_EQ(sony_dmd_isdbs_SetTSID(nullptr, 1, 0), kSonyResultBadArgument);

  // Through a tune: the refusal comes before the output is switched off.
  forget();
  EXPECT_EQ(tune(8, 1), kSonyResultBadArgument);
  EXPECT_TRUE(i2c_.log().empty());
  i2c_.nakNext(1, kBus, kDemod);
  EXPECT_EQ(tune(0x4010), kSonyResultI2cError);
}

// The fixture's record has not been initialised here, so the first tune meets the created state.
// The null parameter is reported as a bad argument even in the invalid state, which shows that
// arguments are checked before the state.
TEST_F(SonyIsdbs, TunesAreRefusedOutsideIdleAndActive) {
  EXPECT_EQ(tune(0x4010), kSonyResultWrongState);
  dmd_.state = kSonyStateInvalid;
  EXPECT_EQ(tune(0x4010), kSonyResultWrongState);
  EXPECT_TRUE(i2c_.log().empty());
  EXPECT_EQ(sony_dmd_isdbs_Tune(&dmd_, nullptr), kSonyResultBadArgument);
}

// Looks for one typical write of each sequence, 0x14 to 0x10/0x9D for the terrestrial stop and
// 0x0C to control register 0x17 for the satellite mode, and compares their positions. The rest of
// both sequences is left open.
TEST_F(SonyIsdbs, ATuneFromIsdbtStopsTerrestrialFirst) {
  configureLikeTheBoard();
  const ISDBTTuneParameter terrestrial{kCh27KHz, 6};
  ASSERT_EQ(sony_dmd_isdbt_Tune(&dmd_, &terrestrial), kSonyResultOk);
  forget();
  ASSERT_EQ(tune(0x4010), kSonyResultOk);
  const std::vector<Write> writes = registerWrites();
  const auto terrestrialStop = std::find(writes.begin(), writes.end(), Write{D, 0x10, 0x9D, 0x14});
  const auto satelliteMode = std::find(writes.begin(), writes.end(), Write{C, 0x00, 0x17, 0x0C});
  ASSERT_NE(terrestrialStop, writes.end());
  ASSERT_NE(satelliteMode, writes.end());
  EXPECT_LT(terrestrialStop - writes.begin(), satelliteMode - writes.begin());
}

// The two lock functions report differently. IsISDBSDmdLocked puts the answer in its result code,
// while the check function returns OK and delivers the answer through its pointer. Stream 0x4011
// is on the simulated carrier and 0x4012 is not, so the second tune has the right frequency but
// gets no lock.
TEST_F(SonyIsdbs, LockNeedsTheWantedStreamOnTheCarrier) {
  configureLikeTheBoard();
  EXPECT_EQ(IsISDBSDmdLocked(&dmd_), kSonyResultWrongState) << "idle";
  ULONG lock = 99;
  EXPECT_EQ(sony_dmd_isdbs_CheckTuneLock(&dmd_, &lock), kSonyResultWrongState);

  ASSERT_EQ(tune(0x4011), kSonyResultOk);
  tunerAndReset();
  EXPECT_EQ(IsISDBSDmdLocked(&dmd_), kSonyResultOk);
  ASSERT_EQ(sony_dmd_isdbs_CheckTuneLock(&dmd_, &lock), kSonyResultOk);
  EXPECT_EQ(lock, kSonyLockLocked);
  BYTE bit5 = 0, tuneLock = 0, dmdLock = 0;
  ASSERT_EQ(sony_dmd_isdbs_MonitorSyncStat(&dmd_, &bit5, &tuneLock, &dmdLock), kSonyResultOk);
  EXPECT_EQ(bit5, 1);

  ASSERT_EQ(tune(0x4012), kSonyResultOk);  // not on this carrier
  // Needed again after each tune, since a retune leaves the output switched off.
  tunerAndReset();
  EXPECT_EQ(IsISDBSDmdLocked(&dmd_), kSonyResultNotReported);
  ASSERT_EQ(sony_dmd_isdbs_CheckTuneLock(&dmd_, &lock), kSonyResultOk);
  EXPECT_EQ(lock, kSonyLockNotYet);

  // Even a chip stuck in acquisition never says it cannot lock on satellite.
  chip_.setScenario({.lock = sim::SonyScenario::Lock::kCannotLock});
  ASSERT_EQ(sony_dmd_isdbs_CheckTuneLock(&dmd_, &lock), kSonyResultOk);
  EXPECT_EQ(lock, kSonyLockNotYet);
}

struct IsdbsCnCase {
  std::uint16_t m;
  ULONG cnr;
};

// The measurement runs against the result: the larger the raw value, the lower the C/N. Both ends
// are clamped, with 0 from 1456 upwards and 20000 from 20 downwards. The rows on either side of
// these limits catch an error of one step in the table.
TEST_F(SonyIsdbs, CarrierToNoiseFollowsTheCalibrationTable) {
  configureLikeTheBoard();
  ASSERT_EQ(tune(0x4010), kSonyResultOk);
  tunerAndReset();
  const IsdbsCnCase cases[] = {
      {8191, 0},     {1456, 0},     {1455, 0},     {1431, 100},   {1000, 2100},  {221, 9500},  {35, 17600},
      {34, 17800},   {31, 18200},   {21, 19900},   {20, 20000},   {19, 20000},   {0, 20000},
  };
  for (const IsdbsCnCase& c : cases) {
    SCOPED_TRACE(c.m);
    chip_.setScenario({.isdbsCn = c.m});
    ULONG cnr = 1;
    ASSERT_EQ(sony_dmd_isdbs_MonitorCNR(&dmd_, &cnr), kSonyResultOk);
    EXPECT_EQ(cnr, c.cnr);
  }

  // Over every value, a larger measurement never gives a higher C/N.
  ULONG previous = 20000;
  // Starting from 20000 makes the first pass check the upper limit as well. The loop runs to 1460
  // so that it also crosses the lower limit at 1456.
  for (std::uint16_t m = 0; m <= 1460; ++m) {
    chip_.setScenario({.isdbsCn = m});
    ULONG cnr = 0;
    ASSERT_EQ(sony_dmd_isdbs_MonitorCNR(&dmd_, &cnr), kSonyResultOk);
    ASSERT_LE(cnr, previous) << m;
    previous = cnr;
  }
}

// A raw value is present in the scenario, but without a tuned carrier it is not valid, so the call
// reports that and leaves the caller's variable at 7. A failed transfer gives the I2C error
// instead, so callers can tell the two apart.
TEST_F(SonyIsdbs, CarrierToNoiseWithoutAValidMeasurementIsNotReported) {
  configureLikeTheBoard();
  ULONG cnr = 7;
  EXPECT_EQ(sony_dmd_isdbs_MonitorCNR(&dmd_, &cnr), kSonyResultWrongState);
  ASSERT_EQ(tune(0x4010), kSonyResultOk);  // no tuner yet: no measurement
  chip_.setScenario({.isdbsCn = 221});
  forget();
  EXPECT_EQ(sony_dmd_isdbs_MonitorCNR(&dmd_, &cnr), kSonyResultNotReported);
  EXPECT_EQ(cnr, 7u);
  EXPECT_TRUE(registerWrites().empty()) << "no hold register on satellite";
  i2c_.nakNext(1, kBus, kDemod);
  EXPECT_EQ(sony_dmd_isdbs_MonitorCNR(&dmd_, &cnr), kSonyResultI2cError);
}

}  // namespace
}  // namespace sony_test
