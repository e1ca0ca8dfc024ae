/*
 * Tests the terrestrial half of the Sony demodulator driver against a simulated chip: tuning,
 * retuning, stopping, lock status and carrier to noise. The functions at the top spell the
 * register writes expected of each step as ordered lists built from shared pieces, and the tests
 * compare them with what the chip model recorded. The usual path is to configure the driver to
 * idle, tune, and, where lock matters, set the model's tuner and soft reset. The recording
 * accumulates, so forget() has to run between steps whose traffic is checked separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "drivers/frontends/sony/sony_dmd_isdbs.h"
#include "drivers/frontends/sony/sony_dmd_isdbt.h"
#include "tests/frontends_sony/sony_on_bridge.h"

namespace sony_test {
namespace {

// The output interface as the board configures it (table row 0, ISDB-T column 5), on a chip fresh
// from power-on: masked writes carry the bits they keep.
Writes tsOutputForIsdbt() {
  // Register 0x32 appears twice on purpose: 0x00 before 0x33 is written and 0x01 after it. The
  // lists are compared in order with duplicates kept, so neither entry can be merged away.
  return Writes()
      .put(D, 0x00, 0xD3, {0x01})
      .put(D, 0x00, 0xDE, {0x00})
      .put(D, 0x00, 0xDA, {0x00})
      .put(D, 0x00, 0xC4, {0x80})
      .put(D, 0x00, 0xD1, {0x02})
      .put(D, 0x00, 0xD9, {0x10})
      .put(D, 0x00, 0x32, {0x00})
      .put(D, 0x00, 0x33, {0x02})
      .put(D, 0x00, 0x32, {0x01})
      .put(D, 0x10, 0x66, {0x01})
      .put(D, 0x40, 0x66, {0x01});
}

// The part of a start that a retune does not repeat. A block counts registers upwards from its
// first, so the three bytes at 0x11/0x33 stand for 0x33, 0x34 and 0x35. 0xA5 is 0x01 because the
// bandwidth tables are enabled; without them it is 0x00.
Writes commonStart() {
  return Writes()
      .put(D, 0x11, 0x6A, {0x50})
      .put(D, 0x10, 0xA5, {0x01})
      .put(D, 0x00, 0xCE, {0x00, 0x00})
      .put(D, 0x10, 0x69, {0x04})
      .put(D, 0x10, 0x6B, {0x03})
      .put(D, 0x10, 0x9D, {0x50})
      .put(D, 0x10, 0xD3, {0x06})
      .put(D, 0x10, 0xED, {0x00})
      .put(D, 0x10, 0xE2, {0xCE})
      .put(D, 0x10, 0xF2, {0x13})
      .put(D, 0x10, 0xDE, {0x2E})
      .put(D, 0x15, 0xDE, {0x02})
      .put(D, 0x17, 0x38, {0x00, 0x03})
      .put(D, 0x1E, 0x73, {0x68})
      .put(D, 0x63, 0x81, {0x00})
      .put(D, 0x11, 0x33, {0x00, 0x03, 0x3B})
      .put(D, 0x60, 0xA8, {0xB7, 0x1B});
}

// The 14 bytes starting at 0xA6 reach up to 0xB3, which is the range that must be missing when the
// tables are disabled.
Writes bandwidth6() {
  return Writes()
      .put(D, 0x10, 0x9F, {0x17, 0xA0, 0x80, 0x00, 0x00})
      .put(D, 0x10, 0xA6, {0x31, 0xA8, 0x29, 0x9B, 0x27, 0x9C, 0x28, 0x9E, 0x29, 0xA4, 0x29, 0xA2, 0x29, 0xA8})
      .put(D, 0x10, 0xB6, {0x12, 0xEE, 0xEF})
      .put(D, 0x10, 0xD7, {0x04})
      .put(D, 0x10, 0xD9, {0x1F, 0x79})
      .put(D, 0x12, 0x71, {0x07})
      .put(D, 0x15, 0xBE, {0x02});
}

// Covers the same registers in the same order as the 6 MHz list, so a retune leaves no value of
// the previous bandwidth behind.
Writes bandwidth8() {
  return Writes()
      .put(D, 0x10, 0x9F, {0x11, 0xB8, 0x00, 0x00, 0x00})
      .put(D, 0x10, 0xA6, {0x2F, 0xBA, 0x28, 0x9B, 0x28, 0x9D, 0x28, 0xA1, 0x29, 0xA5, 0x2A, 0xAC, 0x29, 0xB5})
      .put(D, 0x10, 0xB6, {0x19, 0x55, 0x55})
      .put(D, 0x10, 0xD7, {0x00})
      .put(D, 0x10, 0xD9, {0x13, 0xFC})
      .put(D, 0x12, 0x71, {0x03})
      .put(D, 0x15, 0xBE, {0x03});
}

// Order matters here: output interface, mode on the control address, common block, bandwidth, and
// the writes to 0x80 and 0x81 last, once the rest is set up.
Writes firstStartAt6MHz() {
  return Writes()
      .add(tsOutputForIsdbt())
      .put(C, 0x00, 0x17, {0x06})
      .put(D, 0x00, 0xA9, {0x00})
      .put(D, 0x00, 0x2C, {0x01})
      .put(D, 0x00, 0x4B, {0x74})
      .put(D, 0x00, 0x49, {0x00})
      .put(C, 0x00, 0x18, {0x00})
      .add(commonStart())
      .add(bandwidth6())
      .put(D, 0x00, 0x80, {0x08})  // low five bits of a register at 0
      .put(D, 0x00, 0x81, {0xFE});  // line 0 driven, the others left floating
}

// Roughly the start run backwards: 0x80 and 0x81 go first, and the mode register 0x17 on the
// control address goes last. The registers from 0x10/0x69 to 0x63/0x81 get their idle values in
// the same order as in the common block, but some of that block, such as 0x10/0xA5, is not written
// back.
Writes stopToIdle() {
  return Writes()
      .put(D, 0x00, 0xC3, {0x01})
      .put(D, 0x00, 0x80, {0x1F})
      .put(D, 0x00, 0x81, {0xFF})
      .put(D, 0x10, 0x69, {0x05})
      .put(D, 0x10, 0x6B, {0x07})
      .put(D, 0x10, 0x9D, {0x14})
      .put(D, 0x10, 0xD3, {0x00})
      .put(D, 0x10, 0xED, {0x01})
      .put(D, 0x10, 0xE2, {0x4E})
      .put(D, 0x10, 0xF2, {0x03})
      .put(D, 0x10, 0xDE, {0x32})
      .put(D, 0x15, 0xDE, {0x03})
      .put(D, 0x17, 0x38, {0x01, 0x02})
      .put(D, 0x1E, 0x73, {0x00})
      .put(D, 0x63, 0x81, {0x01})
      .put(C, 0x00, 0x18, {0x01})
      .put(D, 0x00, 0x49, {0x33})
      .put(D, 0x00, 0x4B, {0x21})
      .put(D, 0x00, 0xFE, {0x01})
      .put(D, 0x00, 0x2C, {0x00})
      .put(D, 0x00, 0xA9, {0x00})
      .put(C, 0x00, 0x17, {0x01});
}

class SonyIsdbt : public SonyOnBridge {
 protected:
  // Runs the demodulator's half only. The model's tuner stays unset, so a test using just this
  // sees a successful tune without lock.
  ULONG tune(ULONG bandwidth) {
    const ISDBTTuneParameter param{kCh27KHz, bandwidth};
    return sony_dmd_isdbt_Tune(&dmd_, &param);
  }
  // What the integration layer adds after the demodulator's half: the tuner and the soft reset.
  void tuneAndLock() {
    // ASSERT macros need a void function, and a failure here returns from this helper only, not
    // from the calling test.
    ASSERT_EQ(tune(6), kSonyResultOk);
    chip_.setTunerFrequency(kCh27KHz);
    ASSERT_EQ(sony_dmd_SoftReset(&dmd_), kSonyResultOk);
    forget();
  }
};

TEST_F(SonyIsdbt, TheFirstTuneStartsRetunesChangeOnlyTheBandwidthAndIdleStops) {
  configureLikeTheBoard();
  ASSERT_EQ(tune(6), kSonyResultOk);
  EXPECT_EQ(dmd_.state, kSonyStateActive);
  EXPECT_EQ(dmd_.system, kSonySystemIsdbT);
  // Compares the whole list, so an extra, missing or reordered write fails. Bank selects are
  // filtered out beforehand.
  EXPECT_EQ(registerWrites(), firstStartAt6MHz().list());
  EXPECT_EQ(chip_.activeSystem(), sim::SonyDemodModel::System::kIsdbT);

  forget();
  ASSERT_EQ(tune(8), kSonyResultOk);
  EXPECT_EQ(dmd_.bandwidth, 8u);
  EXPECT_EQ(registerWrites(), Writes().put(D, 0x00, 0xC3, {0x01}).add(bandwidth8()).list());
  EXPECT_EQ(reads(), 0) << "a retune reads nothing back";

  forget();
  ASSERT_EQ(sony_dmd_Idle(&dmd_), kSonyResultOk);
  EXPECT_EQ(dmd_.state, kSonyStateIdle);
  EXPECT_EQ(dmd_.system, kSonySystemNone);
  EXPECT_EQ(registerWrites(), stopToIdle().list());
  EXPECT_EQ(chip_.activeSystem(), sim::SonyDemodModel::System::kNone);

  // Back at idle, the next tune is a full start again.
  forget();
  ASSERT_EQ(tune(6), kSonyResultOk);
  const std::vector<Write> again = registerWrites();
  // Kept in a named variable because list() returns a reference into the object; iterators taken
  // from temporaries would dangle.
  const Writes common = commonStart();
  // Looks only for the common block as one unbroken run, since the full first-start list assumes a
  // chip fresh from power-on.
  EXPECT_TRUE(std::search(again.begin(), again.end(), common.list().begin(), common.list().end()) != again.end());
}

TEST_F(SonyIsdbt, WithoutTheBandwidthTablesTheBlockAt0xA6IsLeftOutAnd0xA5IsZero) {
  // The board's calls do not set item 21, so the other tests run with its default, which has the
  // tables on. Both 0 and 2 must turn them off.
  for (LONG tableEnable : {0, 2}) {
    SCOPED_TRACE(tableEnable);
    configureLikeTheBoard();
    ASSERT_EQ(sony_dmd_SetConfig(&dmd_, 21, tableEnable), kSonyResultOk);
    forget();
    ASSERT_EQ(tune(6), kSonyResultOk);
    const std::vector<Write> writes = registerWrites();
    EXPECT_FALSE(std::any_of(writes.begin(), writes.end(), [](const Write& w) {
      return w.space == D && w.bank == 0x10 && w.reg >= 0xA6 && w.reg <= 0xB3;
    }));
    EXPECT_TRUE(std::find(writes.begin(), writes.end(), Write{D, 0x10, 0xA5, 0x00}) != writes.end());
    EXPECT_EQ(chip_.reg(D, 0x10, 0xB6), 0x12) << "the bandwidth word is still written";
    ASSERT_EQ(sony_dmd_Idle(&dmd_), kSonyResultOk);
  }
}

TEST_F(SonyIsdbt, TunesAreRefusedOutsideIdleAndActiveAndForUnknownBandwidths) {
  ASSERT_EQ(tune(6), kSonyResultWrongState) << "not initialised";
  configureLikeTheBoard();
  for (ULONG bandwidth : {0u, 5u, 9u}) EXPECT_EQ(tune(bandwidth), kSonyResultNotSupported) << bandwidth;
  EXPECT_EQ(dmd_.state, kSonyStateIdle);
  EXPECT_EQ(dmd_.system, kSonySystemNone);
  // Checked before the null calls below, so it proves that the refused bandwidths caused no bus
  // traffic at all.
  EXPECT_TRUE(i2c_.log().empty());
  EXPECT_EQ(sony_dmd_isdbt_Tune(&dmd_, nullptr), kSonyResultBadArgument);
  EXPECT_EQ(sony_dmd_isdbt_Tune(nullptr, nullptr), kSonyResultBadArgument);
}

TEST_F(SonyIsdbt, AFailedStartStaysIdleAndAFailedRetuneStaysActive) {
  configureLikeTheBoard();
  // Just one transfer is refused, so the tune repeated below can succeed from idle without
  // initialising again.
  i2c_.nakNext(1, kBus, kControl);  // the ISDB-T mode write
  EXPECT_EQ(tune(6), kSonyResultI2cError);
  EXPECT_EQ(dmd_.state, kSonyStateIdle);
  ASSERT_EQ(tune(6), kSonyResultOk);
  i2c_.nakNext(1, kBus, kDemod);
  EXPECT_EQ(tune(6), kSonyResultI2cError);
  EXPECT_EQ(dmd_.state, kSonyStateActive);
}

TEST_F(SonyIsdbt, ATuneFromIsdbsStopsSatelliteFirst) {
  configureLikeTheBoard();
  const ISDBSTuneParameter satellite{kBs1KHz, 0x4010, 0};
  ASSERT_EQ(sony_dmd_isdbs_Tune(&dmd_, &satellite), kSonyResultOk);
  forget();
  ASSERT_EQ(tune(6), kSonyResultOk);
  const std::vector<Write> writes = registerWrites();
  const auto satelliteStop = std::find(writes.begin(), writes.end(), Write{D, 0x00, 0x6A, 0x11});
  const auto terrestrialMode = std::find(writes.begin(), writes.end(), Write{C, 0x00, 0x17, 0x06});
  ASSERT_NE(satelliteStop, writes.end());
  ASSERT_NE(terrestrialMode, writes.end());
  // Both writes were found above, so the difference of positions is meaningful: the satellite stop
  // must come before the terrestrial mode write.
  EXPECT_LT(satelliteStop - writes.begin(), terrestrialMode - writes.begin());
  EXPECT_EQ(dmd_.system, kSonySystemIsdbT);
  EXPECT_EQ(chip_.reg(D, 0xA0, 0xD7), 0x00);
}

TEST_F(SonyIsdbt, LockStatusFollowsTheStatusRegister) {
  configureLikeTheBoard();
  EXPECT_EQ(IsISDBTDmdLocked(&dmd_), kSonyResultWrongState) << "idle";
  ULONG lock = 99;
  EXPECT_EQ(sony_dmd_isdbt_CheckTuneLock(&dmd_, &lock), kSonyResultWrongState);
  EXPECT_TRUE(i2c_.log().empty());

  ASSERT_EQ(tune(6), kSonyResultOk);
  // The two queries report the same condition differently: this one folds a missing lock into its
  // result code, while CheckTuneLock succeeds and hands back kSonyLockNotYet.
  EXPECT_EQ(IsISDBTDmdLocked(&dmd_), kSonyResultNotReported) << "before the tuner and the soft reset";
  ASSERT_EQ(sony_dmd_isdbt_CheckTuneLock(&dmd_, &lock), kSonyResultOk);
  EXPECT_EQ(lock, kSonyLockNotYet);

  chip_.setTunerFrequency(kCh27KHz);
  ASSERT_EQ(sony_dmd_SoftReset(&dmd_), kSonyResultOk);
  EXPECT_EQ(IsISDBTDmdLocked(&dmd_), kSonyResultOk);
  ASSERT_EQ(sony_dmd_isdbt_CheckTuneLock(&dmd_, &lock), kSonyResultOk);
  EXPECT_EQ(lock, kSonyLockLocked);

  // The scenario changes without a new tune, so the answer has to come from a fresh read and not
  // from a remembered lock.
  chip_.setScenario({.lock = sim::SonyScenario::Lock::kCannotLock});
  ASSERT_EQ(sony_dmd_isdbt_CheckTuneLock(&dmd_, &lock), kSonyResultOk);
  EXPECT_EQ(lock, kSonyLockCannot);

  i2c_.nakNext(1, kBus, kDemod);
  EXPECT_EQ(IsISDBTDmdLocked(&dmd_), kSonyResultI2cError);
}

// One word planted in the model and the expected outcome; cnr is compared only when the result is
// kSonyResultOk.
struct CnCase {
  std::uint16_t v;
  ULONG result;
  LONG cnr;
};

TEST_F(SonyIsdbt, CarrierToNoiseIsTenLog10OfAnEighthOfTheWord) {
  configureLikeTheBoard();
  tuneAndLock();
  // Values are thousandths of a decibel. Each expected value plus 9031 is a multiple of 100: 8
  // gives 9000 - 9031 = -31 and 9 gives 9500 - 9031 = 469, where the exact logarithm would give
  // about 512. Zero has no logarithm and is refused.
  const CnCase cases[] = {
      {8, kSonyResultOk, -31},    {9, kSonyResultOk, 469},        {1, kSonyResultOk, -9031},
      {0, kSonyResultNotReported, 0}, {0x0200, kSonyResultOk, 18069}, {0xFFFF, kSonyResultOk, 39069},
  };
  for (const CnCase& c : cases) {
    SCOPED_TRACE(c.v);
    chip_.setScenario({.isdbtCn = c.v});
    forget();
    // A value no row expects, so a successful call that leaves the output untouched is caught.
    LONG cnr = 12345;
    EXPECT_EQ(sony_dmd_isdbt_MonitorCNR(&dmd_, &cnr), c.result);
    if (c.result == kSonyResultOk) {
      EXPECT_EQ(cnr, c.cnr);
    }
    // The measurement is held while it is read and released after, also when it is refused.
    const std::vector<Write> writes = registerWrites();
    // Must stop the test here, because front() and back() on an empty vector are undefined.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes.front().reg, 0x01);
    EXPECT_EQ(writes.front().value, 0x01);
    EXPECT_EQ(writes.back(), (Write{D, 0x60, 0x01, 0x00}));
  }
}

TEST_F(SonyIsdbt, CarrierToNoiseWithoutLockIsNotReportedAndStillReleasesTheHold) {
  configureLikeTheBoard();
  LONG cnr = 0;
  EXPECT_EQ(sony_dmd_isdbt_MonitorCNR(&dmd_, &cnr), kSonyResultWrongState);
  EXPECT_TRUE(i2c_.log().empty());
  ASSERT_EQ(tune(6), kSonyResultOk);  // no tuner: no lock
  forget();
  EXPECT_EQ(sony_dmd_isdbt_MonitorCNR(&dmd_, &cnr), kSonyResultNotReported);
  // The hold is recorded in bank 0x00 and the release in bank 0x60, both at register 0x01. The
  // extra parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(registerWrites(), (std::vector<Write>{{D, 0x00, 0x01, 0x01}, {D, 0x60, 0x01, 0x00}}));

  // A failed hold ends the monitor at once.
  forget();
  i2c_.nakNext(1, kBus, kDemod);
  EXPECT_EQ(sony_dmd_isdbt_MonitorCNR(&dmd_, &cnr), kSonyResultI2cError);
  // One logged transfer means that no release follows a hold that was never taken.
  EXPECT_EQ(i2c_.log().size(), 1u);
}

TEST_F(SonyIsdbt, StopIsOnlyForAnActiveTerrestrialDemodulator) {
  EXPECT_EQ(sony_dmd_isdbt_Stop(&dmd_), kSonyResultWrongState);
  configureLikeTheBoard();
  // From idle a stop succeeds without touching the bus, unlike before initialisation, where it is
  // refused.
  EXPECT_EQ(sony_dmd_isdbt_Stop(&dmd_), kSonyResultOk);
  EXPECT_TRUE(i2c_.log().empty());
  ASSERT_EQ(tune(6), kSonyResultOk);
  forget();
  i2c_.nakNext(1, kBus, kControl);  // 0x18 after the common block
  EXPECT_EQ(sony_dmd_Idle(&dmd_), kSonyResultI2cError);
  // A stop that breaks off midway leaves neither idle nor active as a true description, so the
  // state becomes invalid, unlike a failed start or retune, which keeps the earlier state.
  EXPECT_EQ(dmd_.state, kSonyStateInvalid);
}

}  // namespace
}  // namespace sony_test
