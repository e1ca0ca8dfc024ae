// Lock, C/N, the bit-error level, strength and quality from the halves' status registers; and lock
// as the chip finds it after a channel search on a frequency that is on air.
#include "tests/frontends_tc90522/tc90522_fixture.h"

namespace tc90522_test {
namespace {

using Measurements = Tc90522Test;
using Lock = Scenario::Lock;

TEST_F(Measurements, CnInterpolatesBetweenTheTableEntries) {
  struct Case {
    BYTE id;
    std::uint32_t raw;
    ULONG cn;
  };
  const Case cases[] = {
      // OFDM
      {0, 737184, 1000},   // exactly the 10 dB entry
      {0, 800000, 969},    // between 9 and 10 dB
      {0, 9778432, 200},   // exactly the 2 dB entry
      {0, 9778433, 0},     // above it
      {0, 0xFFFFFF, 0},
      {0, 7574, 3000},     // one above the 30 dB entry, a narrow step
      {0, 7573, 3000},     // at it
      {0, 0, 3000},
      // PSK
      {1, 2999, 0},        // no reading below 3000
      {1, 3000, 3000},
      {1, 4000, 3000},
      {1, 4146, 3054},     // a step narrower than 200 runs past 99 hundredths
      {1, 20000, 1040},
      {1, 35825, 200},
      {1, 35826, 0},
      {1, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << int{c.id} << " raw " << c.raw);
    chip_.setScenario(c.id, {.lock = Lock::kLocked, .cn = c.raw});
    EXPECT_EQ(TC90522DemodulatorGetCN(&demod_, c.id), c.cn);
  }
}

TEST_F(Measurements, AnUnlockedHalfHasNoCnAndTheWorstBitErrorLevel) {
  // Initialised, the OFDM half's sync register carries 0xA0 above its state bits.
  ASSERT_EQ(TC90522_Initialization(&demod_, 2), 1u);
  // Readings that would give a C/N and the best level, were the half locked.
  const std::pair<BYTE, std::uint32_t> halves[] = {{2, 800000}, {3, 20000}};
  for (auto [id, cn] : halves) {
    chip_.setScenario(id, {.lock = Lock::kNever, .cn = cn, .errors = 0, .period = 1});
    EXPECT_EQ(TC90522DemodulatorGetCN(&demod_, id), 0u);
    EXPECT_EQ(TC90522_GetBERLevel(&demod_, id), 5u);
  }
}

TEST_F(Measurements, BitErrorLevelBands) {
  struct Case {
    BYTE id;
    std::uint32_t errors;
    std::uint16_t period;
    ULONG level;
  };
  const Case cases[] = {
      // OFDM: (61274 / period) x errors; a period of 61274 makes the value the error count.
      {0, 0, 61274, 100},
      {0, 10, 61274, 90},
      {0, 11, 61274, 80},
      {0, 1000, 61274, 70},
      {0, 1001, 61274, 60},
      {0, 50000, 61274, 50},
      {0, 250001, 61274, 20},
      {0, 1000000, 61274, 10},
      {0, 1000001, 61274, 5},
      {0, 100, 0, 5},            // no measuring period: no reading
      {0, 0xFFFFFF, 1, 5},       // far beyond 32 bits
      {0, 70095, 1, 5},          // 4,295,001,030: just past 32 bits, not 33,734
      {0, 1, 61275, 100},        // the scale divides to 0 first
      // PSK: errors x 80.
      {1, 0, 0, 100},
      {1, 1, 0, 80},
      {1, 12500, 0, 10},
      {1, 12501, 0, 5},
      {1, 0xFFFFFF, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << int{c.id} << " errors " << c.errors << " period " << c.period);
    chip_.setScenario(c.id, {.lock = Lock::kLocked, .errors = c.errors, .period = c.period});
    EXPECT_EQ(TC90522_GetBERLevel(&demod_, c.id), c.level);
  }
}

TEST_F(Measurements, LockCheckSetsTheGateRegistersOfTheState) {
  struct Case {
    const char* name;
    BYTE id;
    Scenario scenario;
    ULONG lock;
    std::vector<Write> gate;
  };
  const Case cases[] = {
      {"OFDM locked", 0, {.lock = Lock::kLocked}, 1, on(0, {{0x1D, 0x00}})},
      {"OFDM not locked", 2, {.lock = Lock::kNever}, 0, on(2, {{0x1D, 0xA8}})},
      {"PSK locked", 1, {.lock = Lock::kLocked, .errors = 12500}, 1, on(1, {{0x1C, 0x00}, {0x1F, 0x00}})},
      {"PSK locked with too many errors", 3, {.lock = Lock::kLocked, .errors = 12501}, 0,
       on(3, {{0x1C, 0x80}, {0x1F, 0x22}})},
      {"PSK not locked", 1, {.lock = Lock::kNever}, 0, on(1, {{0x1C, 0x80}, {0x1F, 0x22}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip_.setScenario(c.id, c.scenario);
    chip_.clearWrites();
    ULONG lock = 7;
    ASSERT_EQ(TC90522_CheckLock(&demod_, c.id, &lock), 1u);
    EXPECT_EQ(lock, c.lock);
    std::vector<Write> gate;
    for (const Write& w : takeWrites())
      if (w.reg != 0xBA) gate.push_back(w);  // the monitor latch of the bit-error reading aside
    EXPECT_EQ(gate, c.gate);
  }
}

TEST_F(Measurements, LockCheckFailsOnlyWhenTheStateCannotBeRead) {
  chip_.setScenario(0, {.lock = Lock::kLocked});
  chip_.setNakRegister(0, 0x1D);  // the gate write's result is not looked at
  ULONG lock = 0;
  EXPECT_EQ(TC90522_CheckLock(&demod_, 0, &lock), 1u);
  EXPECT_EQ(lock, 1u);

  i2c_.nakNext(1, 2, 0x22);
  lock = 1;
  EXPECT_EQ(TC90522_CheckLock(&demod_, 1, &lock), 0u);
  EXPECT_EQ(lock, 0u);
  EXPECT_EQ(TC90522_CheckLock(&demod_, 1, nullptr), 0u);
  EXPECT_EQ(TC90522_CheckLock(&demod_, 32, &lock), 0u);
}

TEST_F(Measurements, StrengthIsWholeDbAndQualityTheKeptHundredths) {
  chip_.setScenario(2, {.lock = Lock::kLocked, .cn = 800000});
  BYTE strength = 0;
  BYTE quality = 0;
  ASSERT_EQ(TC90522_GetStrength(&demod_, 2, &strength), 1u);
  EXPECT_EQ(strength, 9);
  EXPECT_EQ(TC90522_KeptCN(2), 969u);
  // The quality does not read the chip: it answers with what the strength kept.
  chip_.setScenario(2, {.lock = Lock::kNever});
  i2c_.clearLog();
  ASSERT_EQ(TC90522_GetQuality(&demod_, 2, &quality), 1u);
  EXPECT_EQ(quality, 69);
  EXPECT_TRUE(i2c_.log().empty());

  // A strength query on a lost signal keeps 0.
  ASSERT_EQ(TC90522_GetStrength(&demod_, 2, &strength), 1u);
  EXPECT_EQ(strength, 0);
  ASSERT_EQ(TC90522_GetQuality(&demod_, 2, &quality), 1u);
  EXPECT_EQ(quality, 0);

  EXPECT_EQ(TC90522_GetStrength(&demod_, 2, nullptr), 0u);
  EXPECT_EQ(TC90522_GetQuality(&demod_, 2, nullptr), 0u);
  EXPECT_EQ(TC90522_GetStrength(&demod_, 32, &strength), 0u);
  EXPECT_EQ(TC90522_GetQuality(&demod_, 32, &quality), 0u);
}

TEST_F(Measurements, AHalfLocksAfterItsChannelSearchOnAFrequencyOnAir) {
  struct Case {
    BYTE id;
    std::uint32_t tunedKHz;
    bool onAir;
  };
  for (const Case& c : {Case{0, kCh27KHz, true}, Case{2, kCh28KHz, false}, Case{1, kBs1KHz, true},
                        Case{3, kCh27KHz, false}}) {
    SCOPED_TRACE(int{c.id});
    chip_.setScenario(c.id, {.lock = Lock::kOnAir});
    tuners_[c.id].setTunedKHz(c.tunedKHz);
    ULONG lock = 1;
    ASSERT_EQ(TC90522_ResetInternal(&demod_, c.id), 1u);
    ASSERT_EQ(TC90522_CheckLock(&demod_, c.id, &lock), 1u);
    EXPECT_EQ(lock, 0u) << "the reset holds acquisition";
    ASSERT_EQ(TC90522_ChannelSearch(&demod_, c.id), 1u);
    ASSERT_EQ(TC90522_CheckLock(&demod_, c.id, &lock), 1u);
    EXPECT_EQ(lock, c.onAir ? 1u : 0u);
  }
  // The satellite stream is chosen by its id on the locked carrier.
  ASSERT_EQ(TC90522_SetTSID(&demod_, 1, kBs1Tsid), 1u);
  const sim::PortTuning port = chip_.portTuning(1);
  EXPECT_TRUE(port.locked);
  EXPECT_EQ(port.tsid, kBs1Tsid);
  EXPECT_EQ(port.frequencyKHz, kBs1KHz);
}

}  // namespace
}  // namespace tc90522_test
