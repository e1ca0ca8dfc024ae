// R850 initialisation, standard set-up and tune against the model, read back through the model's
// register file and its synthesiser decode.
#include <gtest/gtest.h>

#include <iostream>
#include <vector>

#include "tests/frontends_r850/r850_fixture.h"

namespace r850_test {
namespace {

// Lies between 4 and 7 bad reads, the two counts the identification test below expects to clear
// the chip flag.
constexpr int kBadReadsForOlderChip = 5;  // the chip answers on the fifth identification read

// The mask applies after the shift, so it is written for bit 0 upwards: bits(0xC4, 6, 3) is 3.
BYTE bits(BYTE v, int shift, BYTE mask) { return static_cast<BYTE>((v >> shift) & mask); }

// Block writes of registers 8..47: the synthesiser steps and the end of a tune.
int shadowWrites(const Model& m) {
  int n = 0;
  for (const Model::Write& w : m.writes()) n += w.start == 8 && w.data.size() == 40;
  return n;
}

TEST_F(R850Test, InitRecoversThePlantedImageCrystalAndFilterAnswers) {
  ASSERT_EQ(init(), 1u);
  // A reference, so the filter checks further down see what the later tune stored.
  const r850::Instance& in = state();
  EXPECT_EQ(in.chipFlag, 1);
  EXPECT_EQ(in.imageOutOfRange, 0);
  EXPECT_EQ(in.crystalLevelFound, 1);
  EXPECT_EQ(in.crystalLevelUsed, 2);
  struct Planted {
    int point, reg20, reg21, iqcap;
  };
  for (const Planted& p : {Planted{5, 2, -1, 0}, Planted{6, 2, -2, 1}, Planted{7, 3, -2, 1}, Planted{8, -4, 3, 2},
                           Planted{9, 1, -3, 0}}) {
    SCOPED_TRACE(p.point);
    EXPECT_EQ(in.image[p.point].reg20, correction(p.reg20));
    EXPECT_EQ(in.image[p.point].reg21, correction(p.reg21));
    EXPECT_EQ(in.image[p.point].iqcap, p.iqcap);
    EXPECT_EQ(in.image[p.point].level, 5);
  }
  for (int p = 0; p < 5; ++p) EXPECT_EQ(in.image[p].level, 0) << "the other side stays uncalibrated";
  // Init leaves the chip at the initial image.
  EXPECT_EQ(chip_.registers()[36], 0xC4);

  // ISDB-T at 557143 kHz: LO 4063 kHz below, tracking E 7 and F 1, image point 7, divider 4,
  // reference 24000; the filter calibrated at first use.
  ASSERT_EQ(tune(557143), 1u);
  EXPECT_EQ(in.filter[11].calibrated, 1);
  EXPECT_EQ(in.filter[11].code, 6);
  EXPECT_EQ(in.filter[11].bandwidth, 2);
  const Model::Registers r = chip_.registers();
  EXPECT_EQ(r[23], 6 << 1 | 2 << 5);
  EXPECT_EQ(bits(r[16], 0, 7), 7);
  EXPECT_EQ(bits(r[16], 3, 3), 1);
  // The tune applies the corrections found for image point 7, planted as 3, -2 and iqcap 1.
  EXPECT_EQ(r[20] & 0x2F, correction(3));
  EXPECT_EQ(r[21] & 0x2F, correction(-2));
  EXPECT_EQ(bits(r[21], 6, 3), 1);
  EXPECT_EQ(bits(r[19], 4, 1), 1) << "LO below the RF";
  EXPECT_EQ(bits(r[47], 1, 1), 1) << "synthesiser released";
  const Model::Synthesiser s = chip_.synthesiser();
  EXPECT_EQ(s.divider, 4);
  EXPECT_EQ(s.referenceKHz, 24000);
  // The LO is 553080 kHz. With reference 24000 and divider 4 one step is 24000 / 64 / 4 = 93.75
  // kHz, which is the error decodesTo allows.
  EXPECT_TRUE(decodesTo(s, 557143 - 4063));
}

// One bad point is enough: point 8 at -7 marks the whole instance, and the tune then writes zero
// corrections even though it uses point 7, whose own answer is in range. The stored result of
// point 8 stays as measured. The filter result of 15 << 1 | 3 << 5 = 126 is kept in the first case
// and replaced by the default, 101, in the second.
TEST_F(R850Test, AnImageOutOfRangeKeepsCorrectionsAtZeroAndDistrustsAWideSlowFilter) {
  struct Case {
    const char* name;
    int point8Reg20;
    BYTE imageOutOfRange;
    BYTE reg23;  // filter: bandwidth 3 and code 15 kept, or the ISDB-T default (3, code 2, half step)
    BYTE reg20;
  };
  for (const Case& c : {Case{"in range", -4, 0, 15 << 1 | 3 << 5, correction(3)},
                        Case{"out of range", -7, 1, 2 << 1 | 1 | 3 << 5, 0}}) {
    SCOPED_TRACE(c.name);
    chip_.setImageAnswer(8, {c.point8Reg20, 3, 2});
    chip_.setFilterAnswer({.bandwidth = 1});  // no bandwidth the calibration tries cuts the tone
    // Each case needs a new init: a standard already calibrated would keep its old filter result,
    // and the new answers would not be measured.
    ASSERT_EQ(init(), 1u);
    EXPECT_EQ(state().imageOutOfRange, c.imageOutOfRange);
    EXPECT_EQ(state().image[8].reg20, correction(c.point8Reg20));
    ASSERT_EQ(tune(557143), 1u);
    const Model::Registers r = chip_.registers();
    EXPECT_EQ(r[23], c.reg23);
    EXPECT_EQ(r[20] & 0x2F, c.reg20);
  }
}

// The flag is not monotonic in the number of bad reads: 3 gives 1, 4 and 7 give 0, and 8 gives 1
// again. Both edges of that span are tested.
TEST_F(R850Test, TheIdentificationReadDecidesTheChipFlag) {
  struct Case {
    int badReads;
    BYTE chipFlag;
  };
  for (const Case& c : {Case{0, 1}, Case{3, 1}, Case{4, 0}, Case{7, 0}, Case{8, 1}, Case{20, 1}}) {
    SCOPED_TRACE(c.badReads);
    chip_.setBadIdentificationReads(c.badReads);
    ASSERT_EQ(init(), 1u);
    EXPECT_EQ(state().chipFlag, c.chipFlag);
    ASSERT_EQ(tune(557143), 1u);
    // The standard's register 47 bits and the VCO range follow the flag.
    EXPECT_EQ(bits(chip_.registers()[47], 2, 3), c.chipFlag);
    EXPECT_TRUE(decodesTo(chip_.synthesiser(), 557143 - 4063));
  }
}

// The level used is the level found plus one, limited to 3, and a crystal with no answer counts as
// 3. Below 100 MHz the drive is 3 less the level used, so 2, 1, 0, 0; at 115 MHz it is 1, 1, 0, 0.
// At 557143 it is 0 whatever the crystal.
TEST_F(R850Test, TheCrystalLevelSetsTheDriveOfTheLowestBands) {
  struct Case {
    std::optional<int> answer;
    BYTE found, used, driveBelow100MHz, driveAt115MHz;
  };
  for (const Case& c : {Case{0, 0, 1, 2, 1}, Case{1, 1, 2, 1, 1}, Case{2, 2, 3, 0, 0}, Case{3, 3, 3, 0, 0},
                        Case{std::nullopt, 3, 3, 0, 0}}) {
    SCOPED_TRACE(c.answer.value_or(-1));
    chip_.setCrystalAnswer(c.answer);
    ASSERT_EQ(init(), 1u);
    EXPECT_EQ(state().crystalLevelFound, c.found);
    EXPECT_EQ(state().crystalLevelUsed, c.used);
    ASSERT_EQ(tune(99000), 1u);  // LO 94937
    EXPECT_EQ(bits(chip_.registers()[34], 4, 3), c.driveBelow100MHz);
    ASSERT_EQ(tune(120000), 1u);  // LO 115937
    EXPECT_EQ(bits(chip_.registers()[34], 4, 3), c.driveAt115MHz);
    ASSERT_EQ(tune(557143), 1u);
    EXPECT_EQ(bits(chip_.registers()[34], 4, 3), 0);
  }
}

TEST_F(R850Test, TuneSweepsDecodeWithinOneSynthesiserStep) {
  struct Sweep {
    ULONG standard;
    ULONG ifKHz;
    int badIdentReads;
  };
  const Sweep sweeps[] = {{11, 4063, 0}, {11, 4063, kBadReadsForOlderChip}, {16, 5000, 0}, {17, 5000, 0},
                          {18, 5000, 0}, {19, 5000, 0}, {20, 5000, 0}, {21, 5000, 0}, {22, 5000, 0},
                          {22, 5000, kBadReadsForOlderChip}};
  for (const Sweep& sw : sweeps) {
    chip_.setBadIdentificationReads(sw.badIdentReads);
    ASSERT_EQ(init(), 1u);
    // Both ends of the tuning range, a point just above the older chip's limit, and the edges of
    // the 478000 to 481999 stretch where the reference changes. The loop adds 157 frequencies, the
    // last at 999308.
    std::vector<ULONG> rfs = {40000, 40500, 1002000, 478000, 480000, 481999, 482000};
    for (ULONG rf = 41000; rf < 1002000; rf += 6143) rfs.push_back(rf);
    for (ULONG rf : rfs) {
      // The unsigned subtraction cannot wrap, as rf is at least 40000 and the IF at most 5000.
      // With an IF of 5000, 40000 is skipped (LO 35000) and 40500 is tuned (LO 35500).
      if (state().chipFlag == 0 && rf - sw.ifKHz <= 35468) continue;  // below the older chip's reach
      SCOPED_TRACE(::testing::Message() << "standard " << sw.standard << " chip " << int{state().chipFlag} << " at "
                                        << rf);
      ASSERT_EQ(tune(rf, sw.standard), 1u);
      EXPECT_TRUE(decodesTo(chip_.synthesiser(), rf - sw.ifKHz));
    }
  }
}

// Settle time and reference are inversely related: 24000 x 10, 12000 x 20 and 6000 x 40 all give
// 240000. In the 6000 kHz rows the register 47 bits are 0 although the chip flag is set.
TEST_F(R850Test, TheReferenceAndItsSettleTimeFollowTheFrequency) {
  ASSERT_EQ(init(), 1u);
  // Without this first tune, the first case would include the calibration's waits and its elapsed
  // time would not match.
  ASSERT_EQ(tune(557143), 1u);  // calibrates the standard's filter
  struct Case {
    ULONG rf;
    int referenceKHz;
    std::int64_t settleMs;
    BYTE reg47Bits2to3;
  };
  const Case cases[] = {{557143, 24000, 10, 1}, {478000, 6000, 40, 0}, {481999, 6000, 40, 0},
                        {477999, 24000, 10, 1}, {482000, 24000, 10, 1}, {100000, 12000, 20, 1},
                        {112000, 24000, 10, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rf);
    const std::int64_t before = nowMs();
    ASSERT_EQ(tune(c.rf), 1u);
    // The comparison can be exact because the clock is virtual and moves through the driver's
    // waits, not with real time.
    EXPECT_EQ(nowMs() - before, c.settleMs);
    EXPECT_EQ(chip_.synthesiser().referenceKHz, c.referenceKHz);
    EXPECT_EQ(bits(chip_.registers()[47], 2, 3), c.reg47Bits2to3);
    EXPECT_TRUE(decodesTo(chip_.synthesiser(), c.rf - 4063));
  }
}

TEST_F(R850Test, FrequenciesOutsideTheRangeAreRefusedBeforeAnythingIsSent) {
  R850_Initialization(&demodulator_, 0);  // not initialised: a tune in range would initialise first
  for (ULONG rf : {39999u, 1002001u, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(rf);
    // Refused and failed transfers are counted too, so an unchanged count means that none was even
    // attempted.
    const int before = board_.transfers;
    EXPECT_EQ(tune(rf), 0u);
    EXPECT_EQ(board_.transfers, before);
  }
  // Both limits belong to the range: 39999 and 1002001 were refused, 40000 and 1002000 are tuned.
  EXPECT_EQ(tune(40000), 1u);
  EXPECT_EQ(tune(1002000), 1u);
}

TEST_F(R850Test, ATunerTheBoardGivesNoInstanceIsRefused) {
  // The instance count is itself no valid key, so all three entry points must return 0 without
  // touching the bus.
  board_.key = [](BYTE) { return kR850Instances; };
  EXPECT_EQ(R850_Initialization(&demodulator_, 0), 0u);
  EXPECT_EQ(R850_Init(&demodulator_, 0, 11), 0u);
  EXPECT_EQ(tune(557143), 0u);
  EXPECT_EQ(board_.transfers, 0);
}

TEST_F(R850Test, TheInitialImageIsRewrittenOnlyForAnotherStandard) {
  ASSERT_EQ(init(), 1u);
  ASSERT_EQ(tune(600000, 16), 1u);
  ASSERT_EQ(tune(600000, 19), 1u);  // both standards calibrated now
  struct Step {
    ULONG standard;
    int imageWrites;
  };
  // The steps depend on their order, since each starts from the standard the one before left. The
  // set-up ends on 19, so tuning 19 again writes no image, going to 16 writes one, and repeating
  // 16 writes none.
  for (const Step& s : {Step{19, 0}, Step{16, 1}, Step{16, 0}, Step{11, 3}, Step{11, 0}}) {
    SCOPED_TRACE(s.standard);
    chip_.clearLog();
    ASSERT_EQ(tune(600000, s.standard), 1u);
    // 11 is new: the initial image, the filter-calibration image, the initial image again.
    EXPECT_EQ(imageWrites(chip_), s.imageWrites);
  }
}

TEST_F(R850Test, ATunerWhoseInitialisationFailedIsNotTuned) {
  R850_Initialization(&demodulator_, 0);
  // Two failures are needed, since a single failed level reading is read again and the
  // initialisation succeeds. Read 1 is left alone for the identification.
  board_.failReads(2, 2);  // the first level reading and its retry fail; everything after works
  EXPECT_EQ(tune(557143), 0u);
  EXPECT_EQ(state().initialised, 0);
  // The return value alone would not show whether the synthesiser had been programmed after the
  // failure.
  EXPECT_FALSE(decodesTo(chip_.synthesiser(), 557143 - 4063)) << "the tune went on";
  EXPECT_EQ(tune(557143), 1u) << "the next tune initialises again";
  EXPECT_EQ(state().initialised, 1);
}

TEST_F(R850Test, AFilterCalibrationCutShortStaysToBeDone) {
  ASSERT_EQ(init(), 1u);
  // Counted from the end of init, so a change in the number of transfers before the bandwidth
  // search moves the fault to another step. It strikes once, and the second tune needs no
  // failNoMore.
  board_.failTransfer(19);  // a register write in the filter calibration's bandwidth search
  EXPECT_EQ(tune(557143), 0u);
  EXPECT_EQ(state().filter[11].calibrated, 0);
  ASSERT_EQ(tune(557143), 1u);
  EXPECT_EQ(state().filter[11].calibrated, 1);
  EXPECT_EQ(state().filter[11].code, 6);
  EXPECT_EQ(chip_.registers()[23], 6 << 1 | 2 << 5);
}

// The limit itself is refused: with the 5000 kHz IF of standard 19, 40468 gives LO 35468 and
// fails, while 40469 gives 35469 and works.
TEST_F(R850Test, TheOlderChipCannotReachAnLoAtOrBelow35468) {
  chip_.setBadIdentificationReads(kBadReadsForOlderChip);
  ASSERT_EQ(init(), 1u);
  ASSERT_EQ(state().chipFlag, 0);
  // Calibrates standard 19 at a reachable frequency first, so that the refused tunes below have no
  // calibration writes to add to the count.
  ASSERT_EQ(tune(600000, 19), 1u);
  chip_.clearLog();
  EXPECT_EQ(tune(40000, 19), 0u);  // LO 35000
  EXPECT_EQ(tune(40468, 19), 0u);  // LO 35468
  EXPECT_EQ(shadowWrites(chip_), 0) << "no divider was programmed";
  EXPECT_EQ(tune(40469, 19), 1u);
  EXPECT_TRUE(decodesTo(chip_.synthesiser(), 35469));
}

// The second chip gets other image, crystal and filter answers, so a record shared between the
// instances would show up as one chip's values in the other's state.
TEST_F(R850Test, TwoInstancesKeepTheirOwnShadowsAndCalibrations) {
  chip2_.setImageAnswer(7, {-1, 2, 0});
  chip2_.setCrystalAnswer(std::nullopt);
  chip2_.setFilterAnswer({.bandwidth = 0, .code = 9});
  ASSERT_EQ(init(11, 0), 1u);
  ASSERT_EQ(init(11, 1), 1u);
  ASSERT_EQ(tune(557143, 11, 0), 1u);
  ASSERT_EQ(tune(600000, 11, 1), 1u);
  EXPECT_EQ(state(0).image[7].reg20, correction(3));
  EXPECT_EQ(state(1).image[7].reg20, correction(-1));
  EXPECT_EQ(state(0).crystalLevelFound, 1);
  EXPECT_EQ(state(1).crystalLevelFound, 3);
  EXPECT_EQ(state(0).filter[11].code, 6);
  EXPECT_EQ(state(1).filter[11].code, 9);
  EXPECT_EQ(state(1).filter[11].bandwidth, 0);

  chip_.clearLog();
  chip2_.clearLog();
  ASSERT_EQ(tune(557143, 11, 0), 1u);
  // Tuning instance 0 sends nothing to the second chip, which keeps its LO of 595937 kHz and its
  // own filter and image registers.
  EXPECT_TRUE(chip2_.writes().empty());
  EXPECT_TRUE(decodesTo(chip_.synthesiser(), 557143 - 4063));
  EXPECT_TRUE(decodesTo(chip2_.synthesiser(), 600000 - 4063));
  EXPECT_EQ(chip2_.registers()[23], 9 << 1);
  EXPECT_EQ(chip2_.registers()[20] & 0x2F, correction(-1));
}

// Runs the searches against three kinds of level: the planted answers, a constant one where every
// trial ties with the best, and a falling one.
TEST_F(R850Test, OneInitialisationStaysWithinItsBudget) {
  // The bounds leave room over what a healthy chip takes; a search that ran away would pass them.
  constexpr int kMaxTransfers = 600;
  constexpr std::int64_t kMaxMs = 450;
  struct Case {
    const char* name;
    std::function<std::uint8_t(const Model::Registers&)> level;
  };
  const Case cases[] = {{"planted answers", nullptr},
                        {"constant level", [](const Model::Registers&) -> std::uint8_t { return 20; }},
                        {"falling level", [n = 63](const Model::Registers&) mutable -> std::uint8_t {
                           return static_cast<std::uint8_t>(n > 0 ? n-- : 0);
                         }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip_.setLevelFunction(c.level);
    // The board's counters run on across the cases, so each case is measured as a difference.
    const int transfers = board_.transfers;
    const int reads = board_.reads;
    const std::int64_t start = nowMs();
    ASSERT_EQ(init(), 1u);
    const int used = board_.transfers - transfers;
    const std::int64_t ms = nowMs() - start;
    std::cout << "[ R850 init, " << c.name << " ] " << used << " transfers (" << board_.reads - reads << " reads), " << ms << " virtual ms\n";
    EXPECT_LE(used, kMaxTransfers);
    EXPECT_LE(ms, kMaxMs);
  }
}

}  // namespace
}  // namespace r850_test
