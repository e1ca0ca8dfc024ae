/*
 * Runs the HELENE tuner driver against a simulated tuner and checks results, records and the exact
 * register writes. The fixture creates the driver's records; the tests then open the demodulator's
 * repeater and, in most cases, initialise the tuner, which leaves it asleep. From there, tunes and
 * sleeps move one chip state between asleep, terrestrial and satellite, while each band's
 * interface keeps its own record of its last tune. Clearing the logs before a step keeps earlier
 * traffic out of the comparison. The simulated tuner also decodes the frequency blocks, which
 * checks the frequency apart from the expected bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "drivers/frontends/helene/helene.h"
#include "tests/frontends_helene/helene_on_bridge.h"

namespace helene_test {
namespace {

// ---- creation

struct CreateCase {
  const char* what;
  ULONG xtal;
  ULONG flags;
  ULONG result;
};

// The first checks look at what the fixture's SetUp created with crystal 0, address 0xC0 and flags
// 0. The table then varies crystal and flags, and the last calls pass one null pointer at a time.
TEST_F(HeleneOnBridge, CreationFillsBothInterfacesAndRefusesWhatIsNotSupported) {
  EXPECT_EQ(helene_.state, kHeleneStateCreated);
  EXPECT_EQ(helene_.i2cAddress, 0xC0);
  EXPECT_EQ(helene_.settingBytes[0], 0x04);
  EXPECT_EQ(helene_.settingBytes[1], 0x33);
  EXPECT_EQ(terr_.i2c, &record_);
  EXPECT_EQ(terr_.helene, &helene_);
  EXPECT_EQ(sat_.helene, &helene_);
  EXPECT_EQ(sat_.symbolRateLimitKsps, 45000u);
  EXPECT_NE(terr_.Tune, nullptr);
  EXPECT_NE(sat_.Tune, nullptr);
  // Sleep and Shutdown are one function under two names, so the tests below may use either.
  EXPECT_EQ(terr_.Sleep, terr_.Shutdown);
  EXPECT_EQ(sat_.Sleep, sat_.Shutdown);
  // These two entries stay null after a successful creation, so a caller has to test them before
  // calling.
  EXPECT_EQ(terr_.ReadRfLevel, nullptr);
  EXPECT_EQ(sat_.AgcToRfLevel, nullptr);

  const CreateCase cases[] = {
      {"crystal 3", 3, 0, kSonyResultNotSupported},
      {"crystal 4", 4, 0, kSonyResultNotSupported},
      {"flag bits 31 and 30", 0, 0xC0000000, kSonyResultNotSupported},
      {"crystal 1: its settings are not known", 1, 0, kSonyResultNotSupported},
      {"flag bit 31: no setting bytes", 0, 0x80000000, kSonyResultNotSupported},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh zeroed records for each row: a Tune pointer that is still null afterwards shows that
    // the refused creation did not fill the interface.
    TerrestrialTunerInterface terr{};
    SatelliteTunerInterface sat{};
    SonyHelene helene{};
    EXPECT_EQ(sony_tuner_helene_Create(&terr, &sat, c.xtal, 0xC0, &record_, c.flags, &helene), c.result);
    EXPECT_EQ(terr.Tune, nullptr) << "the interfaces stay empty";
  }
  EXPECT_EQ(sony_tuner_helene_Create(nullptr, &sat_, 0, 0xC0, &record_, 0, &helene_), kSonyResultBadArgument);
  EXPECT_EQ(sony_tuner_helene_Create(&terr_, nullptr, 0, 0xC0, &record_, 0, &helene_), kSonyResultBadArgument);
  EXPECT_EQ(sony_tuner_helene_Create(&terr_, &sat_, 0, 0xC0, nullptr, 0, &helene_), kSonyResultBadArgument);
  EXPECT_EQ(sony_tuner_helene_Create(&terr_, &sat_, 0, 0xC0, &record_, 0, nullptr), kSonyResultBadArgument);
  EXPECT_EQ(sony_tuner_helene_terr_Initialize(nullptr), kSonyResultBadArgument);
  EXPECT_EQ(sony_tuner_helene_sat_Tune(nullptr, kBs1KHz, 9, 28860), kSonyResultBadArgument);
}

// ---- initialisation

TEST_F(HeleneOnBridge, InitialisationChecksTheChipAndLeavesItAsleep) {
  openRepeater();
  // A value that no tune set, so that the zero expected after initialisation proves the record was
  // cleared.
  terr_.frequencyKHz = 1;
  const std::int64_t startMs = bench_.nowMs();
  ASSERT_EQ(sony_tuner_helene_terr_Initialize(&terr_), kSonyResultOk);
  EXPECT_EQ(helene_.state, kHeleneStateSleep);
  EXPECT_EQ(terr_.frequencyKHz, 0u);
  EXPECT_GE(bench_.nowMs() - startMs, 11) << "10 ms after the wake-up, 1 ms for the calibration";
  const HeleneWrites expected = {
      {0x01, {0x00}},
      {0x67, {0x00}},
      {0x43, {0x07}},
      {0x5E, {0x15, 0x00, 0x00}},
      {0x0C, {0x14}},
      {0x99, {0x7A, 0x01}},
      {0x81, {0x10, 0x84, 0xB3, 0x00, 0x00, 0x00, 0xC4, 0x40, 0x10, 0x00,
              0x45, 0x75, 0x07, 0x1C, 0x3F, 0x02, 0x10, 0x20, 0x0A, 0x00}},
      {0x9B, {0x00}},
      {0x17, {0x90, 0x06}},
      {0x95, {0x05}},  // the upper four bits of 0x19
      {0x74, {0x02}},
      {0x88, {0x00}},
      {0x87, {0xC0}},
      {0x80, {0x01}},
      {0x41, {0x07, 0x00}},
  };
  // The comparison covers order, register and data, so an extra, missing or swapped write fails
  // it. Reads do not appear here, since tunerWrites drops the bare register-number writes.
  EXPECT_EQ(tunerWrites(), expected);

  // The satellite side only clears its own record.
  forgetTuner();
  sat_.frequencyKHz = 1;
  ASSERT_EQ(sony_tuner_helene_sat_Initialize(&sat_), kSonyResultOk);
  EXPECT_EQ(sat_.frequencyKHz, 0u);
  // This counts reads as well, so the satellite call may not even query the chip.
  EXPECT_EQ(tunerTransfers(), 0u);
}

// The write count tells how far initialisation got. 15 is the complete list of the test above; 8
// means it ended after the write to 0x9B, before the one to 0x17; 0 means the identity was refused
// before any register was written.
struct IdentityCase {
  BYTE identity;
  BYTE initStatus;
  ULONG result;
  std::size_t writes;  // register writes before it stopped
};

TEST_F(HeleneOnBridge, AnUnknownChipOrAFailedStartStopsInitialisation) {
  openRepeater();
  const IdentityCase cases[] = {
      {0x10, 0, kSonyResultOk, 15},
      {0x8F, 0, kSonyResultOk, 15},
      {0x20, 0, kSonyResultNotSupported, 0},
      {0x00, 0, kSonyResultNotSupported, 0},
      {0x10, 0x01, kSonyResultNotReported, 8},
  };
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.identity} << "/" << int{c.initStatus});
    // A row that succeeds leaves the state at asleep. Putting it back lets each row start as after
    // creation and makes the state check below meaningful.
    helene_.state = kHeleneStateCreated;
    tuner_.setIdentity(c.identity);
    tuner_.setInitStatus(c.initStatus);
    forgetTuner();
    EXPECT_EQ(sony_tuner_helene_terr_Initialize(&terr_), c.result);
    EXPECT_EQ(helene_.state, c.result == kSonyResultOk ? kHeleneStateSleep : kHeleneStateCreated);
    EXPECT_EQ(tunerWrites().size(), c.writes);
  }
  // A tuner that does not answer.
  helene_.state = kHeleneStateCreated;
  // Closing the repeater cuts the tuner off the bus, so its address is no longer acknowledged and
  // the driver's first transfer fails.
  ASSERT_EQ(sony_dmd_I2cRepeaterEnable(&dmd_, 0), kSonyResultOk);
  EXPECT_EQ(sony_tuner_helene_terr_Initialize(&terr_), kSonyResultI2cError);
  EXPECT_EQ(helene_.state, kHeleneStateCreated);
}

// ---- terrestrial

struct ModeCase {
  ULONG system;
  ULONG bandwidth;
  ULONG result;
  ULONG mode;
};

// Each row is system, bandwidth, expected result and expected mode. System 1 with bandwidth 6
// gives mode 15, and with bandwidth 1 it is refused. System 8 gives mode 23 for bandwidths 0 and
// 99 alike, so it ignores the bandwidth, while system 3 shares mode 24 between 7 and 8. System 11
// takes the codes 50 and 51 and refuses a plain 6.
TEST_F(HeleneOnBridge, SystemAndBandwidthChooseTheTerrestrialMode) {
  const ModeCase cases[] = {
      {1, 5, 0, 14},  {1, 6, 0, 15},  {1, 7, 0, 16},  {1, 8, 0, 17},  {1, 1, 1, 0},   {2, 1, 0, 18},
      {2, 5, 0, 19},  {2, 6, 0, 20},  {2, 7, 0, 21},  {2, 8, 0, 22},  {2, 2, 1, 0},   {3, 6, 0, 23},
      {3, 7, 0, 24},  {3, 8, 0, 24},  {3, 5, 1, 0},   {4, 6, 0, 25},  {4, 8, 0, 26},  {4, 7, 1, 0},
      {7, 6, 0, 11},  {7, 7, 0, 12},  {7, 8, 0, 13},  {7, 5, 1, 0},   {8, 0, 0, 23},  {8, 99, 0, 23},
      {11, 50, 0, 23}, {11, 51, 0, 27}, {11, 6, 1, 0}, {5, 6, 1, 0},   {9, 6, 1, 0},   {0, 6, 1, 0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.system << "/" << c.bandwidth);
    ULONG mode = 0;
    EXPECT_EQ(sony_tuner_helene_TerrestrialMode(c.system, c.bandwidth, &mode), c.result);
    // The mode is compared for accepted rows only; the 0 in a refused row is a filler and says
    // nothing about the output.
    if (c.result == kSonyResultOk) {
      EXPECT_EQ(mode, c.mode);
    }
  }
  // The satellite mode depends on the system alone; systems 9 and 10 share mode 29.
  struct SatelliteModeCase {
    ULONG system;
    ULONG result;
    ULONG mode;
  };
  for (const SatelliteModeCase& c : {SatelliteModeCase{5, 0, 30}, SatelliteModeCase{6, 0, 31},
                                     SatelliteModeCase{9, 0, 29}, SatelliteModeCase{10, 0, 29},
                                     SatelliteModeCase{7, 1, 0}}) {
    ULONG mode = 0;
    EXPECT_EQ(sony_tuner_helene_SatelliteMode(c.system, &mode), c.result) << c.system;
    if (c.result == kSonyResultOk) {
      EXPECT_EQ(mode, c.mode);
    }
  }
}

TEST_F(HeleneOnBridge, AnIsdbtTuneWritesTheModeBlockAndEndsTheTune) {
  initialiseTuner();
  const std::int64_t startMs = bench_.nowMs();
  ASSERT_EQ(terr_.Tune(&terr_, kCh27KHz, kSonySystemIsdbT, 6), kSonyResultOk);
  // The tune has to let at least 50 ms pass on the bench's clock before it returns.
  EXPECT_GE(bench_.nowMs() - startMs, 50);
  EXPECT_EQ(helene_.state, kHeleneStateTerrestrial);
  EXPECT_EQ(helene_.mode, kHeleneModeIsdbt6);
  EXPECT_EQ(helene_.frequencyKHz, kCh27KHz);
  EXPECT_EQ(terr_.frequencyKHz, kCh27KHz);
  EXPECT_EQ(terr_.system, kSonySystemIsdbT);
  EXPECT_EQ(terr_.bandwidth, 6u);
  // 557,143 kHz = 0x88057.
  const HeleneWrites expected = {
      {0x01, {0x00}},
      {0x74, {0x02}},
      {0x87, {0xC4, 0x40}},
      {0x91, {0x10, 0x20}},
      {0x9C, {0x00, 0x00}},
      {0x5E, {0xEE, 0x02, 0x1E, 0x67, 0x02, 0xB4, 0x78, 0x08, 0x30}},
      {0x67, {0x00}},
      {0x68, {0x00, 0x88, 0x00, 0x0B, 0x22, 0x00, 0x17, 0x1B, 0x57, 0x80, 0x08, 0xFF, 0x01, 0x99, 0x00, 0x24,
              0x87}},
      {0x88, {0x00}},
      {0x87, {0xC0}},
  };
  // The frequency 0x88057 appears in the 0x68 block as 57 80 08, low byte first. The last two
  // writes, 0x88 and 0x87, end the tune; the lower-level TerrestrialTune used in the next test
  // stops before them.
  EXPECT_EQ(tunerWrites(), expected);
  EXPECT_EQ(tuner_.tunedKHz(), kCh27KHz);
  EXPECT_EQ(tuner_.band(), sim::HeleneModel::Band::kTerrestrial);
}

// The three vectors are the data bytes of one write each, without the register number. The mode
// selects the filter bytes; the other two blocks also depend on the frequency band.
struct BlockCase {
  const char* what;
  ULONG mode;
  ULONG kHz;
  std::vector<BYTE> filter;  // 0x91
  std::vector<BYTE> rf;      // 0x5E
  std::vector<BYTE> tune;    // 0x68
};

// Calls TerrestrialTune directly with a mode number, which reaches modes that no system and
// bandwidth pair above selects, such as 1 and 8.
TEST_F(HeleneOnBridge, TheTerrestrialBlocksFollowTheModeRowAndTheBand) {
  initialiseTuner();
  const BlockCase cases[] = {
      {"analogue mode 1 in band 1 (100,000 kHz = 0x186A0)", 1, 100000, {0x10, 0x20},
       {0xEE, 0x02, 0x1E, 0x67, 0x20, 0x38, 0x78, 0x08, 0x1C},
       {0x00, 0x85, 0x00, 0x03, 0x21, 0x00, 0x00, 0x01, 0xA0, 0x86, 0x81, 0xFF, 0x01, 0xD9, 0x0F, 0x24, 0x87}},
      {"analogue mode 1 at the top of band 2 (464,000 kHz = 0x71480)", 1, 464000, {0x10, 0x20},
       {0xEE, 0x02, 0x1E, 0x67, 0x20, 0x38, 0x78, 0x08, 0x1C},
       {0x00, 0x85, 0x00, 0x06, 0x21, 0x00, 0x00, 0x01, 0x80, 0x14, 0x87, 0xFF, 0x01, 0xD9, 0x0F, 0x24, 0x87}},
      {"mode 8 in band 3 (500,000 kHz = 0x7A120)", 8, 500000, {0x10, 0x20},
       {0xEE, 0x02, 0x1E, 0x67, 0x08, 0xB4, 0x78, 0x08, 0x3C},
       {0x00, 0x83, 0x00, 0x04, 0x24, 0x02, 0x1F, 0x04, 0x20, 0xA1, 0xC7, 0xFF, 0x01, 0xD9, 0x0F, 0x24, 0x87}},
      {"narrow mode 23 in band 2 (300,000 kHz = 0x493E0)", 23, 300000, {0x16, 0x26},
       {0xEE, 0x02, 0x1E, 0x67, 0x10, 0x1C, 0x78, 0x08, 0x1C},
       {0x00, 0x84, 0x00, 0x02, 0x21, 0x00, 0x1A, 0x1C, 0xE0, 0x93, 0x04, 0xFF, 0x01, 0xD9, 0x0F, 0x24, 0x87}},
      {"mode 18 at the top of band 1 (172,000 kHz = 0x29FE0)", 18, 172000, {0x10, 0x20},
       {0xEE, 0x02, 0x1E, 0x67, 0x02, 0xB4, 0x78, 0x08, 0x30},
       {0x00, 0x88, 0x00, 0x0B, 0x22, 0x03, 0x16, 0x16, 0xE0, 0x9F, 0x02, 0xFF, 0x01, 0x99, 0x00, 0x24, 0x87}},
      {"the highest frequency the field holds (0xFFFFF kHz)", 13, 0xFFFFF, {0x10, 0x20},
       {0xEE, 0x02, 0x1E, 0x67, 0x02, 0xB4, 0x78, 0x08, 0x30},
       {0x00, 0x88, 0x00, 0x0B, 0x22, 0x02, 0x1B, 0x19, 0xFF, 0xFF, 0x0F, 0xFF, 0x01, 0x99, 0x00, 0x24, 0x87}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    forgetTuner();
    ASSERT_EQ(sony_tuner_helene_TerrestrialTune(&helene_, c.kHz, c.mode), kSonyResultOk);
    const HeleneWrites writes = tunerWrites();
    // Eight writes, not the ten of a tune through the interface, because the two that end the tune
    // are not part of this call. The indexes below rely on this fixed order.
    ASSERT_EQ(writes.size(), 8u);
    EXPECT_EQ(writes[3], (HeleneWrite{0x91, c.filter}));
    EXPECT_EQ(writes[5], (HeleneWrite{0x5E, c.rf}));
    EXPECT_EQ(writes[7], (HeleneWrite{0x68, c.tune}));
    // For 100,000 kHz = 0x186A0 the block holds A0 86 81. The upper four bits of the last byte are
    // flags, so the model takes 0x01 from it and arrives at 0x186A0 again.
    EXPECT_EQ(tuner_.tunedKHz(), c.kHz) << "the model reads the frequency back from the block";
  }
}

struct RangeCase {
  const char* what;
  ULONG mode;
  ULONG kHz;
  ULONG result;
};

// The accepted range runs from 1,000 kHz to 0xFFFFF = 1,048,575 kHz, the largest value 20 bits
// hold. One more would need bit 20, which the frequency block has no room for, so the driver must
// refuse it and not send a truncated frequency.
TEST_F(HeleneOnBridge, TerrestrialModesAndFrequenciesOutOfRangeAreRefusedWithoutTraffic) {
  initialiseTuner();
  const RangeCase cases[] = {
      {"mode 0", 0, 557143, kSonyResultBadArgument},
      {"satellite mode 29", 29, 557143, kSonyResultBadArgument},
      {"999 kHz", 11, 999, kSonyResultOutOfRange},
      {"1,048,576 kHz: beyond the 20-bit field", 11, 1048576, kSonyResultOutOfRange},
      {"1,200,000 kHz", 11, 1200000, kSonyResultOutOfRange},
      {"1,200,001 kHz", 11, 1200001, kSonyResultOutOfRange},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    forgetTuner();
    EXPECT_EQ(sony_tuner_helene_TerrestrialTune(&helene_, c.kHz, c.mode), c.result);
    // The checks come before the first transfer, so a refused tune leaves the chip and its
    // recorded state as they were.
    EXPECT_EQ(tunerTransfers(), 0u);
    EXPECT_EQ(helene_.state, kHeleneStateSleep);
  }
  // The lowest accepted frequency. It comes after the loop because a successful tune ends the
  // sleep state that each row expects.
  ASSERT_EQ(sony_tuner_helene_TerrestrialTune(&helene_, 1000, 11), kSonyResultOk);

  // Through the interface a refusal clears what it records.
  terr_.frequencyKHz = kCh27KHz;
  terr_.system = kSonySystemIsdbT;
  terr_.bandwidth = 6;
  forgetTuner();
  // ISDB-T has no mode for bandwidth 5, so the call fails while choosing the mode. The values
  // planted above must still be cleared, or the interface would go on reporting a tune that was
  // not made.
  EXPECT_EQ(terr_.Tune(&terr_, kCh27KHz, kSonySystemIsdbT, 5), kSonyResultBadArgument);
  EXPECT_EQ(tunerTransfers(), 0u);
  EXPECT_EQ(terr_.frequencyKHz, 0u);
  EXPECT_EQ(terr_.system, 0u);
  EXPECT_EQ(terr_.bandwidth, 0u);
}

TEST_F(HeleneOnBridge, AFailedTerrestrialTuneKeepsTheStateAndClearsTheInterface) {
  initialiseTuner();
  ASSERT_EQ(terr_.Tune(&terr_, kCh27KHz, kSonySystemIsdbT, 6), kSonyResultOk);
  // Makes the simulated bus refuse one transfer to the tuner, so the second tune fails at its
  // first access.
  i2c_.nakNext(1, kBus, kHeleneI2cAddress);
  EXPECT_EQ(terr_.Tune(&terr_, 563143, kSonySystemIsdbT, 6), kSonyResultI2cError);
  EXPECT_EQ(helene_.state, kHeleneStateTerrestrial);
  // After the failure the two records differ on purpose: the chip's record keeps the last tune
  // that succeeded, while the interface's is cleared to 0.
  EXPECT_EQ(helene_.frequencyKHz, kCh27KHz);
  EXPECT_EQ(terr_.frequencyKHz, 0u);

  // Tunes and the tune end need an initialised chip.
  SonyHelene fresh{};
  // CreateCore fills only the chip's record and leaves it in the created state, without
  // initialisation. The four calls below must notice that before they touch the bus.
  ASSERT_EQ(sony_tuner_helene_CreateCore(&fresh, 0, 0xC0, &record_, 0), kSonyResultOk);
  forgetTuner();
  EXPECT_EQ(sony_tuner_helene_TerrestrialTune(&fresh, kCh27KHz, 11), kSonyResultWrongState);
  EXPECT_EQ(sony_tuner_helene_SatelliteTune(&fresh, kBs1KHz, 29, 0), kSonyResultWrongState);
  EXPECT_EQ(sony_tuner_helene_TerrestrialTuneEnd(&fresh), kSonyResultWrongState);
  EXPECT_EQ(sony_tuner_helene_ChipSleep(&fresh), kSonyResultWrongState);
  EXPECT_EQ(tunerTransfers(), 0u);
}

// ---- satellite

TEST_F(HeleneOnBridge, AnIsdbsTuneToBs1ProgramsItsStepsAndTheModelDecodesThem) {
  initialiseTuner();
  ASSERT_EQ(sat_.Tune(&sat_, kBs1KHz, kSonySystemIsdbS, 28860), kSonyResultOk);
  EXPECT_EQ(helene_.state, kHeleneStateSatellite);
  EXPECT_EQ(helene_.mode, kHeleneModeIsdbs);
  EXPECT_EQ(helene_.symbolRateKsps, 28860u);
  EXPECT_EQ(sat_.frequencyKHz, kBs1KHz);
  EXPECT_EQ(sat_.system, kSonySystemIsdbS);
  // (1,049,480 + 2) / 4 = 262,370 = 0x400E2 steps of 4 kHz.
  const HeleneWrites expected = {
      {0x15, {0x02}},
      {0x43, {0x06}},
      {0x6A, {0x00, 0x00}},
      {0x75, {0x99}},
      {0x9D, {0x00}},
      {0x61, {0x07}},
      {0x01, {0x01}},
      {0x04, {0xC4, 0x40, 0x02, 0x00, 0xB4, 0x78, 0x08, 0x30, 0xFF, 0x02, 0x1E, 0x16, 0xE2, 0x00, 0x04, 0xFF, 0x00,
              0x01}},
      {0x05, {0x00}},
      {0x04, {0xC0}},
  };
  // 1,049,482 / 4 drops its remainder and gives 262,370 = 0x400E2, sent low byte first as E2 00 04
  // within the 0x04 block. The last two writes end the tune, as in the terrestrial case.
  EXPECT_EQ(tunerWrites(), expected);
  EXPECT_EQ(tuner_.tunedKHz(), 1049480u);
  EXPECT_EQ(tuner_.band(), sim::HeleneModel::Band::kSatellite);
}

// storedKHz is the frequency after rounding to a 4 kHz step, which is what the driver records. For
// refused rows it and rateByte are fillers.
struct SatelliteCase {
  const char* what;
  ULONG kHz;
  ULONG mode;
  ULONG symbolRate;
  ULONG result;
  ULONG storedKHz;
  BYTE rateByte;
};

// Rounding adds 2 and divides by 4: 1,049,998 gives 262,500 steps or 1,050,000 kHz, while
// 1,049,997 gives 262,499 steps or 1,049,996 kHz. The rate byte grows with the symbol rate in
// modes 30 and 31 up to a cap of 0x24. The rate 0xFFFFFFFF checks that the calculation does not
// wrap around to a small byte.
TEST_F(HeleneOnBridge, SatelliteFrequenciesRoundToFourKilohertzAndTheRateByteFollowsTheMode) {
  initialiseTuner();
  const SatelliteCase cases[] = {
      {"rounds up", 1049998, 29, 28860, kSonyResultOk, 1050000, 0x16},
      {"rounds down", 1049997, 29, 28860, kSonyResultOk, 1049996, 0x16},
      {"ISDB-S ignores the rate passed", 1049480, 29, 1000, kSonyResultOk, 1049480, 0x16},
      {"lowest", 500000, 30, 4000, kSonyResultOk, 500000, 5},
      {"mode 30 up to 10,000", 1000000, 30, 10000, kSonyResultOk, 1000000, 12},
      {"mode 30 above", 1000000, 30, 20000, kSonyResultOk, 1000000, 19},
      {"mode 30 capped", 1000000, 30, 100000, kSonyResultOk, 1000000, 0x24},
      {"mode 31 up to 10,000", 1000000, 31, 10000, kSonyResultOk, 1000000, 11},
      {"mode 31 at the limit", 1000000, 31, 45000, kSonyResultOk, 1000000, 32},
      {"mode 31 with a huge rate", 2500000, 31, 0xFFFFFFFF, kSonyResultOk, 2500000, 0x24},
      {"499,999 kHz", 499999, 29, 28860, kSonyResultOutOfRange, 0, 0},
      {"2,500,001 kHz", 2500001, 29, 28860, kSonyResultOutOfRange, 0, 0},
      {"terrestrial mode", 1049480, 28, 28860, kSonyResultBadArgument, 0, 0},
      {"mode 32", 1049480, 32, 28860, kSonyResultBadArgument, 0, 0},
  };
  for (const SatelliteCase& c : cases) {
    SCOPED_TRACE(c.what);
    forgetTuner();
    EXPECT_EQ(sony_tuner_helene_SatelliteTune(&helene_, c.kHz, c.mode, c.symbolRate), c.result);
    // A refused row must cause no traffic at all. The remaining checks are skipped, as the driver
    // and the model still hold the values of an earlier row.
    if (c.result != kSonyResultOk) {
      EXPECT_EQ(tunerTransfers(), 0u);
      continue;
    }
    EXPECT_EQ(helene_.frequencyKHz, c.storedKHz);
    EXPECT_EQ(tuner_.tunedKHz(), c.storedKHz);
    // The block starts at register 0x04, so its twelfth data byte lands in 0x04 + 11 = 0x0F. In
    // the ISDB-S block above that byte is 0x16.
    EXPECT_EQ(tuner_.reg(0x04 + 11), c.rateByte);
  }
}

// ---- band switches and sleep

TEST_F(HeleneOnBridge, ATuneInTheOtherBandPutsTheCurrentBandToSleepFirst) {
  initialiseTuner();
  ASSERT_EQ(terr_.Tune(&terr_, kCh27KHz, kSonySystemIsdbT, 6), kSonyResultOk);
  forgetTuner();
  ASSERT_EQ(sat_.Tune(&sat_, kBs1KHz, kSonySystemIsdbS, 28860), kSonyResultOk);
  HeleneWrites writes = tunerWrites();
  // Must be an ASSERT: with fewer writes, the iterator range below would run past the end of the
  // vector.
  ASSERT_GT(writes.size(), kTerrestrialToSleep.size());
  EXPECT_EQ(HeleneWrites(writes.begin(), writes.begin() + kTerrestrialToSleep.size()), kTerrestrialToSleep);
  // The first write after the sleep sequence already belongs to the satellite tune, so nothing
  // comes between the two.
  EXPECT_EQ(writes[kTerrestrialToSleep.size()], (HeleneWrite{0x15, {0x02}}));

  forgetTuner();
  ASSERT_EQ(terr_.Tune(&terr_, kCh27KHz, kSonySystemIsdbT, 6), kSonyResultOk);
  writes = tunerWrites();
  ASSERT_GT(writes.size(), kSatelliteToSleep.size());
  EXPECT_EQ(HeleneWrites(writes.begin(), writes.begin() + kSatelliteToSleep.size()), kSatelliteToSleep);
  EXPECT_EQ(writes[kSatelliteToSleep.size()], (HeleneWrite{0x01, {0x00}}));
  EXPECT_EQ(tuner_.tunedKHz(), kCh27KHz);

  // A retune in the same band goes straight to the tune.
  forgetTuner();
  ASSERT_EQ(terr_.Tune(&terr_, 563143, kSonySystemIsdbT, 6), kSonyResultOk);
  // A terrestrial sleep would begin with 0x74. Seeing 0x01 first shows that the retune did not put
  // the band to sleep.
  EXPECT_EQ(tunerWrites().front(), (HeleneWrite{0x01, {0x00}}));
}

TEST_F(HeleneOnBridge, SleepSendsTheActiveBandsSequenceAndClearsBothRecords) {
  initialiseTuner();
  ASSERT_EQ(sony_tuner_helene_Sleep(&terr_), kSonyResultOk);
  // Sleeping twice is allowed: the second call succeeds from the recorded state alone, without
  // using the bus.
  EXPECT_EQ(tunerTransfers(), 0u) << "already asleep";

  ASSERT_EQ(terr_.Tune(&terr_, kCh27KHz, kSonySystemIsdbT, 6), kSonyResultOk);
  forgetTuner();
  ASSERT_EQ(terr_.Sleep(&terr_), kSonyResultOk);
  EXPECT_EQ(tunerWrites(), kTerrestrialToSleep);
  EXPECT_EQ(helene_.state, kHeleneStateSleep);
  EXPECT_EQ(helene_.frequencyKHz, 0u);
  EXPECT_EQ(helene_.mode, 0u);
  EXPECT_EQ(terr_.frequencyKHz, 0u);
  // The 0x5E block in the sleep sequence is what ends terrestrial reception in the model.
  EXPECT_EQ(tuner_.tunedKHz(), 0u) << "the model receives nothing once asleep";

  ASSERT_EQ(sat_.Tune(&sat_, kBs1KHz, kSonySystemIsdbS, 28860), kSonyResultOk);
  forgetTuner();
  // Goes through the satellite interface and the other name of the same function; the active band
  // selects the sequence.
  ASSERT_EQ(sat_.Shutdown(&sat_), kSonyResultOk);
  EXPECT_EQ(tunerWrites(), kSatelliteToSleep);
  EXPECT_EQ(sat_.frequencyKHz, 0u);
  EXPECT_EQ(sat_.symbolRateKsps, 0u);
  EXPECT_EQ(helene_.symbolRateKsps, 0u);

  // A failed sleep leaves the chip's state as it was.
  ASSERT_EQ(terr_.Tune(&terr_, kCh27KHz, kSonySystemIsdbT, 6), kSonyResultOk);
  i2c_.nakNext(1, kBus, kHeleneI2cAddress);
  EXPECT_EQ(terr_.Sleep(&terr_), kSonyResultI2cError);
  // The state must stay terrestrial here. If it said asleep, the next Sleep would send nothing and
  // the chip would stay on.
  EXPECT_EQ(helene_.state, kHeleneStateTerrestrial);
}

}  // namespace
}  // namespace helene_test
