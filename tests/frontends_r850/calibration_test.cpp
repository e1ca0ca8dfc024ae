// The calibrations' search steps, led by scripted levels, and the filter calibration's answers.
#include <gtest/gtest.h>

#include <vector>

#include "tests/frontends_r850/r850_fixture.h"

namespace r850_test {
namespace {

// The corrections each level reading was taken at (register order values).
struct Trial {
  BYTE reg20;
  BYTE reg21;
  bool operator==(const Trial&) const = default;
};
std::vector<Trial> trials(const Model& m) {
  std::vector<Trial> out;
  for (const Model::LevelRead& r : m.levelReads())
    out.push_back({static_cast<BYTE>(r.registers[20] & 0x2F), static_cast<BYTE>(r.registers[21] & 0x2F)});
  return out;
}
Trial at(int reg20, int reg21) { return {correction(reg20), correction(reg21)}; }

constexpr std::uint8_t X = 40;  // a level no search picks

// The first point (7) opens with the nine-point cross: centre, 21 +1, -1, 20 +1, -1, 21 +2, -2,
// 20 +2, -2.
const std::vector<Trial> kCross = {at(0, 0), at(0, 1), at(0, -1), at(1, 0), at(-1, 0),
                                   at(0, 2), at(0, -2), at(2, 0), at(-2, 0)};

TEST_F(R850Test, TheCrossTieGoesToTheThirdCandidateAndTheWalkStopsMoreThanTwoAboveTheBest) {
  chip_.scriptLevels({
      10, 8, X, X, X, 8, X, X, X,  // cross: 21 +1 and +2 tie at 8
      7, 9, 10,                    // walk of 21 from +2: +3 is best, +4 within 2 goes on, +5 ends
      6, 9, 9, 5, 9,               // five-point sweep of 20 around 0: 0, +1, +2, -1, -2
      X,                           // walk of 20 from -1: -2
  });
  ASSERT_EQ(init(), 1u);
  const std::vector<Trial> t = trials(chip_);
  ASSERT_GE(t.size(), 18u);
  EXPECT_EQ(std::vector<Trial>(t.begin(), t.begin() + 9), kCross);
  // Of the candidates centre, +1, +2 the minimum of three keeps the third on a tie with the
  // second: the walk starts from +2.
  EXPECT_EQ((std::vector<Trial>{t[9], t[10], t[11]}), (std::vector<Trial>{at(0, 3), at(0, 4), at(0, 5)}));
  // Register 20 swept around zero crosses it: 0, +1, +2, -1, -2, with 21 at the walk's best.
  EXPECT_EQ((std::vector<Trial>(t.begin() + 12, t.begin() + 17)),
            (std::vector<Trial>{at(0, 3), at(1, 3), at(2, 3), at(-1, 3), at(-2, 3)}));
  // The lowest (-1) lies among the last three: their minimum is -1, where the next walk starts.
  EXPECT_EQ(t[17], at(-2, 3));
}

TEST_F(R850Test, AWalkStopsWhenAMagnitudeReachesNine) {
  chip_.scriptLevels({X, X, X, X, X, 20, X, X, X,  // cross: 21 at +2 is best
                      19, 18, 17, 16, 15, 14, 13});  // the walk improves at every step
  ASSERT_EQ(init(), 1u);
  const std::vector<Trial> t = trials(chip_);
  ASSERT_GE(t.size(), 17u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(t[9 + i], at(0, 3 + i));
  EXPECT_EQ(t[16], at(0, 9)) << "no trial beyond magnitude 9: the sweep starts at the walk's end";
}

TEST_F(R850Test, TheShortSearchesRunThreeByThreeAroundTheirStartingPoint) {
  ASSERT_EQ(init(), 1u);
  // Point 6 starts from point 7's result (3, -2): rows of 20 at 2, 3, 4, each with 21 at -2, -3,
  // -1; then the iqcap at 0, 1, 2 on the winner.
  const std::vector<Model::LevelRead> reads = chip_.levelReads();
  std::vector<Trial> point6;
  for (const Model::LevelRead& r : reads)
    if ((r.registers[36] & 0x0F) == 0x5 && (r.registers[19] & 0x10)) point6.push_back({BYTE(r.registers[20] & 0x2F), BYTE(r.registers[21] & 0x2F)});
  const std::vector<Trial> expected = {at(2, -2), at(2, -3), at(2, -1), at(3, -2), at(3, -3), at(3, -1),
                                       at(4, -2), at(4, -3), at(4, -1), at(2, -2), at(2, -2), at(2, -2)};
  EXPECT_EQ(point6, expected);
}

TEST_F(R850Test, ConstantOrFailingLevelsEndEverySearch) {
  chip_.setLevelFunction([](const Model::Registers&) -> std::uint8_t { return 20; });
  ASSERT_EQ(init(), 1u);
  EXPECT_LT(chip_.levelReads().size(), 300u);
  // Every trial is as good as the best: the walks run to their limit and the result is out of
  // range, so the filter's widest-and-slowest answer gives way to the standard's default.
  EXPECT_EQ(state().imageOutOfRange, 1);
  for (int p = 5; p < 10; ++p) EXPECT_LE(state().image[p].reg20 & 0x0F, 10);
  ASSERT_EQ(tune(557143), 1u);
  EXPECT_EQ(state().filter[11].bandwidth, 3);
  EXPECT_EQ(state().filter[11].code, 2);
  EXPECT_EQ(state().filter[11].halfStep, 1);

  chip_.setLevelFunction(nullptr);
  for (int from : {2, 30, 90}) {
    SCOPED_TRACE(from);
    board_.failReadsFrom(from);
    EXPECT_EQ(init(), 0u);
    EXPECT_EQ(state().initialised, 0);
    board_.failNoMore();
  }
  // One failed reading is read again.
  board_.failReads(2);
  EXPECT_EQ(init(), 1u);
  EXPECT_EQ(state().image[7].reg20, correction(3));
}

TEST_F(R850Test, AFailedLevelReadingFailsTheFilterCalibrationInsteadOfLookingPerfect) {
  ASSERT_EQ(init(), 1u);
  board_.failReadsFrom(1);
  EXPECT_EQ(tune(557143), 0u);
  EXPECT_EQ(state().filter[11].calibrated, 0);
}

TEST_F(R850Test, TheFilterCalibrationFindsBandwidthCodeAndHalfStep) {
  struct Case {
    const char* name;
    ULONG standard;
    Model::FilterAnswer answer;
    BYTE code, halfStep, bandwidth;
  };
  const Case cases[] = {
      {"narrowest", 16, {.bandwidth = 0, .code = 9}, 9, 0, 0},
      {"middle", 11, {.bandwidth = 2, .code = 6}, 6, 0, 2},
      {"half step below", 11, {.bandwidth = 2, .code = 3, .halfStep = true}, 2, 1, 2},
      {"half step below code 1", 11, {.bandwidth = 3, .code = 1, .halfStep = true}, 0, 1, 3},
      {"widest", 21, {.bandwidth = 3, .code = 12}, 12, 0, 3},
      {"no code cuts", 19, {.bandwidth = 2, .code = 16}, 15, 0, 3},
      // Class 2 starts at bandwidth 2: a filter that only bandwidth 0 would show ends at 3.
      {"class 2 skips bandwidth 0", 22, {.bandwidth = 0, .code = 9}, 15, 0, 3},
      {"class 2", 22, {.bandwidth = 2, .code = 11, .halfStep = true}, 10, 1, 2},
      // A wide calibration IF is checked against a second tone first.
      {"wide, second tone a little higher", 7, {.bandwidth = 2, .code = 5, .wideToneExtra = 8}, 5, 0, 2},
      {"wide, second tone far higher", 7, {.bandwidth = 2, .code = 5, .wideToneExtra = 9}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip_.setFilterAnswer(c.answer);
    ASSERT_EQ(init(), 1u);
    chip_.clearLog();
    ASSERT_EQ(tune(600000, c.standard), 1u);
    const r850::FilterResult& f = state().filter[r850::standardRow(c.standard)];
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.halfStep, c.halfStep);
    EXPECT_EQ(f.bandwidth, c.bandwidth);
    EXPECT_EQ(chip_.registers()[23], c.code << 1 | c.halfStep | c.bandwidth << 5);
    // Only a wide calibration IF measures the second tone.
    bool secondTone = false;
    for (const Model::LevelRead& r : chip_.levelReads())
      secondTone |= std::abs(Model::decodeSynthesiser(r.registers).loKHz - 63500) < 50;
    EXPECT_EQ(secondTone, c.standard == 7);
  }
}

TEST_F(R850Test, TheLoAboveSideCalibratesPointsZeroToFour) {
  const Model::ImageAnswer answers[5] = {{-1, 1, 0}, {-2, 1, 1}, {-3, 2, 2}, {-3, 3, 0}, {-1, 2, 1}};
  for (int p = 0; p < 5; ++p) chip_.setImageAnswer(p, answers[p]);
  ASSERT_EQ(init(13), 1u);  // a standard with the LO above the RF
  for (int p = 0; p < 5; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(state().image[p].reg20, correction(answers[p].reg20));
    EXPECT_EQ(state().image[p].reg21, correction(answers[p].reg21));
    EXPECT_EQ(state().image[p].iqcap, answers[p].iqcap);
    EXPECT_EQ(state().image[p + 5].level, 0);
  }
  // Tuned with the LO above: point G of the tracking record (2 at 553080 + 2 x 4570 kHz).
  ASSERT_EQ(tune(557143, 13), 1u);
  EXPECT_TRUE(decodesTo(chip_.synthesiser(), 557143 + 4570));
  EXPECT_EQ(chip_.registers()[20] & 0x2F, correction(-3));
  EXPECT_EQ(chip_.registers()[19] & 0x10, 0);
}

}  // namespace
}  // namespace r850_test
