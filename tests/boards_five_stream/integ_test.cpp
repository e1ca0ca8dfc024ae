// The integration layer: demodulator and HELENE brought up, tuned and put to sleep together, the
// lock wait in virtual time, and the repeater closed after a tuner failure.
#include <gtest/gtest.h>

#include "drivers/frontends/sony/sony_integ.h"
#include "tests/frontends_helene/helene_on_bridge.h"

namespace five_stream_test {
namespace {

using helene_test::kBs1KHz;
using helene_test::kCh27KHz;
using sim::SonyScenario;

// Builds on the base fixture's simulated demodulator, tuner and I2C bus. SetUp only creates the
// integration record over the inherited demodulator and tuner records, so a test can check the
// uninitialised state before it calls initialise(). Tests then choose a lock scenario or a bus
// fault, run a tune, sleep or wait, and judge it by result code, virtual time, the logged
// transfers and the repeater bit.
class Integ : public helene_test::HeleneOnBridge {
 protected:
  void SetUp() override {
    HeleneOnBridge::SetUp();
    ASSERT_EQ(sony_integ_Create(&integ_, &dmd_, &param_, &record_, &terr_, &sat_), kSonyResultOk);
  }
  // Leaves the transfer log empty, so whatever a test finds there afterwards came from its own
  // calls.
  void initialise() {
    ASSERT_EQ(sony_integ_Initialize(&integ_), kSonyResultOk);
    const std::pair<ULONG, LONG> calls[] = {{0, 0}, {1, 0}, {6, 1}, {7, 0}, {8, 3},
                                            {9, 3}, {10, 3}, {45, 1}, {20, 5}, {43, 3}};
    for (const auto& [id, value] : calls) ASSERT_EQ(sony_dmd_SetConfig(&dmd_, id, value), kSonyResultOk);
    forgetTuner();
  }
  // Looks at bit 0 in the chip model's own register, independently of what the driver's records
  // say.
  bool repeaterOpen() const { return chip_.reg(sony_test::C, 0, 0x08) & 1; }
  // Lock tests of the last wait: the demodulator's reads after the soft reset.
  int lockTests() const {
    int n = 0;
    for (const sim::I2cTransfer& t : i2c_.log()) {
      // The mask drops the read/write bit, so both directions of the demodulator's address match.
      if ((t.address & 0xFE) != kDemod) continue;
      // Each write to register 0xFE restarts the count, leaving only the reads after the last one:
      // three reads, that write, then one read gives 1.
      if (!t.read && t.data.size() >= 2 && t.data[0] == 0xFE) n = 0;
      n += t.read;
    }
    return n;
  }
  std::int64_t nowMs() { return bench_.nowMs(); }

  const SonyDemodCreateParam param_{1, kDemod, 1};
  SonyInteg integ_{};
};

TEST_F(Integ, CreateRefusesMissingRecordsAndInitialiseBringsBothUpWithTheRepeaterClosed) {
  SonyInteg other{};
  EXPECT_EQ(sony_integ_Create(nullptr, &dmd_, &param_, &record_, &terr_, &sat_), kSonyResultBadArgument);
  EXPECT_EQ(sony_integ_Create(&other, nullptr, &param_, &record_, &terr_, &sat_), kSonyResultBadArgument);
  EXPECT_EQ(sony_integ_Create(&other, &dmd_, nullptr, &record_, &terr_, &sat_), kSonyResultBadArgument);
  EXPECT_EQ(sony_integ_Create(&other, &dmd_, &param_, nullptr, &terr_, &sat_), kSonyResultBadArgument);
  EXPECT_EQ(sony_integ_CheckCancellation(nullptr), kSonyResultBadArgument);
  initialise();
  EXPECT_EQ(dmd_.state, kSonyStateIdle);
  EXPECT_EQ(helene_.state, kHeleneStateSleep);
  EXPECT_FALSE(repeaterOpen());
}

TEST_F(Integ, TunesLockAtOnceOrWaitToTheirLimit) {
  initialise();
  // Locked at once: one lock test, no sleep; the time is the HELENE's settling and bus time.
  const ISDBTTuneParameter ch27{kCh27KHz, 6};
  // The clock is virtual, so the narrow bounds below don't depend on the speed of the host.
  std::int64_t before = nowMs();
  EXPECT_EQ(sony_integ_isdbt_Tune(&integ_, &ch27), kSonyResultOk);
  EXPECT_EQ(lockTests(), 1);
  EXPECT_GE(nowMs() - before, 50);
  EXPECT_LT(nowMs() - before, 60);
  EXPECT_FALSE(repeaterOpen());

  struct Case {
    const char* what;
    SonyScenario::Lock lock;
    bool satellite;
    ULONG result;
    std::int64_t minMs, maxMs;
    int maxTests;
  };
  // The test limits fit one test every 10 ms plus the one at the start: 1500 / 10 + 1 = 151 and
  // 1000 / 10 + 1 = 101. "Cannot lock" must end at its first test, so its time is that of the tune
  // alone.
  const Case cases[] = {
      {"ISDB-T never", SonyScenario::Lock::kNever, false, kSonyResultTimeout, 1500, 1600, 151},
      {"ISDB-S never", SonyScenario::Lock::kNever, true, kSonyResultTimeout, 1000, 1100, 101},
      {"ISDB-T cannot lock", SonyScenario::Lock::kCannotLock, false, kSonyResultCannotLock, 50, 60, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SonyScenario s;
    s.lock = c.lock;
    chip_.setScenario(s);
    // Clears the previous case's transfers, so lockTests() can't count them.
    forgetTuner();
    before = nowMs();
    const ISDBSTuneParameter bs1{kBs1KHz, 0x4010, 0};
    const ULONG result = c.satellite ? sony_integ_isdbs_Tune(&integ_, &bs1) : sony_integ_isdbt_Tune(&integ_, &ch27);
    const std::int64_t waited = nowMs() - before;
    EXPECT_EQ(result, c.result);
    EXPECT_GE(waited, c.minMs);
    EXPECT_LT(waited, c.maxMs);
    EXPECT_LE(lockTests(), c.maxTests);
    EXPECT_GE(lockTests(), 1);
    EXPECT_EQ(dmd_.state, kSonyStateActive);  // the monitors still work
    EXPECT_FALSE(repeaterOpen());
  }
}

TEST_F(Integ, RefusalsComeBeforeTheChipIsTouched) {
  // Not initialised: wrong state, nothing sent.
  const ISDBTTuneParameter ch27{kCh27KHz, 6};
  forgetTuner();
  EXPECT_EQ(sony_integ_isdbt_Tune(&integ_, &ch27), kSonyResultWrongState);
  EXPECT_EQ(sony_integ_Sleep(&integ_), kSonyResultWrongState);
  EXPECT_EQ(sony_integ_isdbt_WaitLock(&integ_), kSonyResultWrongState);
  EXPECT_TRUE(i2c_.log().empty());
  initialise();
  // A non-zero count shows that even a tune refused for its bandwidth clears an old cancellation.
  integ_.cancelCount = 3;
  const ISDBTTuneParameter bw5{kCh27KHz, 5};
  EXPECT_EQ(sony_integ_isdbt_Tune(&integ_, &bw5), kSonyResultNotSupported);
  EXPECT_EQ(integ_.cancelCount, 0u);
  EXPECT_TRUE(i2c_.log().empty());
  EXPECT_EQ(sony_integ_isdbt_Tune(&integ_, nullptr), kSonyResultBadArgument);
  // A cancelled wait ends with 9 after its first lock test.
  SonyScenario never;
  never.lock = SonyScenario::Lock::kNever;
  chip_.setScenario(never);
  // The timed-out tune leaves the demodulator active, which the separate wait below needs.
  ASSERT_EQ(sony_integ_isdbt_Tune(&integ_, &ch27), kSonyResultTimeout);
  // Must be set after the tune, because a tune resets the count to 0.
  integ_.cancelCount = 1;
  EXPECT_EQ(sony_integ_isdbt_WaitLock(&integ_), kSonyResultCancelled);
}

TEST_F(Integ, ATunerWithoutATuneSlotIsSkipped) {
  initialise();
  // The integration record was created with this record's address, so clearing the slot now still
  // takes effect.
  sat_.Tune = nullptr;
  const ISDBSTuneParameter bs1{kBs1KHz, 0x4010, 0};
  SonyScenario never;
  never.lock = SonyScenario::Lock::kNever;
  chip_.setScenario(never);
  // A timeout, not an error: the demodulator is still tuned and its lock awaited without the
  // tuner.
  EXPECT_EQ(sony_integ_isdbs_Tune(&integ_, &bs1), kSonyResultTimeout);
  EXPECT_EQ(tunerTransfers(), 0u);
  EXPECT_EQ(dmd_.state, kSonyStateActive);
}

TEST_F(Integ, ATunerFailureClosesTheRepeaterAndReturnsTheFirstError) {
  // Initialisation: the HELENE reports a failed start-up.
  tuner_.setInitStatus(1);
  EXPECT_NE(sony_integ_Initialize(&integ_), kSonyResultOk);
  EXPECT_FALSE(repeaterOpen());
  tuner_.setInitStatus(0);
  // Initialises the same record again without a new create, so a failed start-up can be retried.
  initialise();
  const ISDBTTuneParameter ch27{kCh27KHz, 6};
  ASSERT_EQ(sony_integ_isdbt_Tune(&integ_, &ch27), kSonyResultOk);
  // Sleep: the HELENE NAKs its to-sleep writes.
  i2c_.nakNext(-1, kBus, kHeleneI2cAddress);
  // The fault stays until clearFaults(), so the tune below meets it too.
  EXPECT_EQ(sony_integ_Sleep(&integ_), kSonyResultI2cError);
  EXPECT_FALSE(repeaterOpen());
  // Tune likewise.
  EXPECT_EQ(sony_integ_isdbt_Tune(&integ_, &ch27), kSonyResultI2cError);
  EXPECT_FALSE(repeaterOpen());
  i2c_.clearFaults();
  // Sleep is accepted after both failures, and once the bus answers it brings both chips down.
  EXPECT_EQ(sony_integ_Sleep(&integ_), kSonyResultOk);
  EXPECT_EQ(dmd_.state, kSonyStateIdle);
  EXPECT_EQ(helene_.state, kHeleneStateSleep);
}

}  // namespace
}  // namespace five_stream_test
