// Where characters land: active position controls, sizes, wraps, repeats, vertical writing, colours
// and the notifications that go with them.
#include <gtest/gtest.h>

#include "tests/charcode/decoder_fixture.h"

namespace charcode_test {
namespace {

// After this code a single byte such as 0x41 is a whole character. Inputs without it start in the
// two-byte set, where 0x30 0x21 is one character.
constexpr BYTE LS1 = 0x0E;

class Layout : public DecoderFixture {
 protected:
  void SetUp() override {
    DecoderFixture::SetUp();
    // With the default cell of 40 x 60 this area holds 18 cells across, with one dot left over,
    // and exactly 8 lines. Most expected positions below follow from these numbers.
    AribCharCodeAPI_SetDisplayArea(info_, 0, 721, 480);
  }
  // One pair per reported character, in the order they arrived, so a comparison with a list also
  // checks how many there were.
  std::vector<std::pair<DWORD, DWORD>> positions() const {
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const Emitted& e : rec_.characters) out.emplace_back(e.record.X, e.record.Y);
    return out;
  }
};

TEST_F(Layout, CharactersAdvanceByTheCellAndWrapAtTheAreaWidth) {
  std::vector<BYTE> input{LS1};
  // One more than the 18 cells that fit: the 19th would need the dots from 720 to 760, past the
  // width of 721, and so goes to x 0 on the next line.
  input.insert(input.end(), 19, 0x41);
  decode(input);
  ASSERT_EQ(rec_.characters.size(), 19u);
  for (DWORD i = 0; i < 18; ++i) {
    EXPECT_EQ(rec_.characters[i].record.X, 40 * i);
    EXPECT_EQ(rec_.characters[i].record.Y, 0u);
  }
  EXPECT_EQ(rec_.characters[18].record.X, 0u);
  EXPECT_EQ(rec_.characters[18].record.Y, 60u);
  const CharacterRecord& r = rec_.characters[0].record;
  EXPECT_EQ(r.CharacterWidth, 36);
  EXPECT_EQ(r.HorizontalSpacing, 4);
  EXPECT_EQ(r.CharacterHeight, 36);
  EXPECT_EQ(r.VerticalSpacing, 24);
  // The cell is the character plus its spacing: 36 + 4 across and 36 + 24 down.
  EXPECT_EQ(r.CellWidth, 40u);
  EXPECT_EQ(r.CellHeight, 60u);
  EXPECT_EQ(r.ForegroundColor, 7);
  EXPECT_EQ(r.BackgroundColor, 8);
  EXPECT_EQ(r.HalfToneForegroundColor, 15);
  EXPECT_EQ(r.HalfToneBackgroundColor, 30);
}

struct PositionCase {
  const char* name;
  std::vector<BYTE> input;  // after LS1
  std::vector<std::pair<DWORD, DWORD>> expected;
};

const PositionCase kPositionCases[] = {
    {"APR starts the next line", {0x41, 0x0D, 0x41}, {{0, 0}, {0, 60}}},
    {"APF moves one cell", {0x09, 0x41}, {{40, 0}}},
    {"APB at the line start goes to the last whole cell", {0x08, 0x41}, {{680, 0}}},
    {"APB moves back one cell", {0x41, 0x41, 0x08, 0x42}, {{0, 0}, {40, 0}, {40, 0}}},
    {"APD keeps x", {0x41, 0x0A, 0x41}, {{0, 0}, {40, 60}}},
    {"APU on the first line goes to the last line", {0x0B, 0x41}, {{0, 420}}},
    {"APD past the area returns to the first line", {0x0B, 0x0A, 0x41}, {{0, 0}}},
    {"PAPF moves P cells", {0x16, 0x45, 0x41}, {{200, 0}}},
    {"APS sets line and column", {0x41, 0x1C, 0x42, 0x43, 0x41}, {{0, 0}, {120, 120}}},
    {"APF at the line end wraps", {0x16, 0x51, 0x09, 0x41}, {{0, 60}}},
    {"SSZ halves the cell", {0x88, 0x41, 0x41}, {{0, 30}, {20, 30}}},
    {"MSZ halves the width only", {0x89, 0x41, 0x41}, {{0, 0}, {20, 0}}},
    {"NSZ restores the size", {0x89, 0x41, 0x8A, 0x41}, {{0, 0}, {20, 0}}},
    {"SZX doubles", {0x8B, 0x45, 0x41, 0x41}, {{0, 0}, {80, 0}}},
    {"ACPS sets the position in dots", {0x9B, 0x31, 0x30, 0x30, 0x3B, 0x32, 0x30, 0x30, 0x20, 0x61, 0x41}, {{100, 140}}},
    {"SHS and SVS change the cell", {0x9B, 0x31, 0x36, 0x20, 0x58, 0x41, 0x41}, {{0, 0}, {52, 0}}},
    {"RPC to the end of the line stops at the wrap",
     {0x16, 0x4F, 0x98, 0x40, 0x41, 0x42},
     {{600, 0}, {640, 0}, {680, 0}, {0, 60}}},
    {"combining accent shares the next cell", {0x0F, 0x21, 0x2D, 0x30, 0x21}, {{0, 0}, {0, 0}}},
};

class Positions : public Layout, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(Positions, ReportTheCellCorner) {
  // Every case starts in the one-byte set, so the one that needs two-byte codes first switches
  // back with 0x0F.
  std::vector<BYTE> input{LS1};
  input.insert(input.end(), GetParam().input.begin(), GetParam().input.end());
  decode(input);
  EXPECT_EQ(positions(), GetParam().expected);
}

// Test names may hold only letters, digits and underscores, so everything else is replaced. Two
// case names that differ only in such characters would collide.
INSTANTIATE_TEST_SUITE_P(HorizontalWriting, Positions, ::testing::ValuesIn(kPositionCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    // isalnum is undefined for negative values, which a plain char can hold.
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

TEST_F(Layout, CombineFlagIsSetOnAccentsOnly) {
  // Both accents, 0x21 0x2D and 0x22 0x7E, are followed by a kanji that shares their cell. The
  // four characters thus fill two cells, and the last one is at x 40 and not 120.
  decode({0x21, 0x2D, 0x30, 0x21, 0x22, 0x7E, 0x30, 0x22});
  ASSERT_EQ(rec_.characters.size(), 4u);
  EXPECT_EQ(rec_.characters[0].record.Combine, 1u);
  EXPECT_EQ(rec_.characters[1].record.Combine, 0u);
  EXPECT_EQ(rec_.characters[2].record.Combine, 1u);
  EXPECT_EQ(rec_.characters[3].record.X, 40u);
}

TEST_F(Layout, RepeatedCharactersCarryTheRepeatMarker) {
  // 0x98 0x42 asks for two copies. The marker must be gone again on the character after them,
  // while the copies advance like normal characters.
  decode({0x98, 0x42, 0x30, 0x21, 0x30, 0x22});
  ASSERT_EQ(rec_.characters.size(), 3u);
  EXPECT_EQ(rec_.characters[0].record.RepeatMarker, 1);
  EXPECT_EQ(rec_.characters[1].record.X, 40u);
  EXPECT_EQ(rec_.characters[2].record.RepeatMarker, 0);
}

TEST_F(Layout, ColourControls) {
  // 0x90 0x20 0x41 selects palette 1, which adds 16 to the colours set after it. The high half of
  // the next parameters picks the target (0x4 foreground, 0x5 background, 0x6 and 0x7 the half
  // tones) and the low half the colour, so 0x49 gives foreground 16 + 9. Parameter bytes must not
  // come out as characters, hence only two.
  decode({LS1, 0x81, 0x41, 0x90, 0x20, 0x41, 0x90, 0x49, 0x90, 0x52, 0x90, 0x63, 0x90, 0x74, 0x41});
  ASSERT_EQ(rec_.characters.size(), 2u);
  EXPECT_EQ(rec_.characters[0].record.ForegroundColor, 1);
  const CharacterRecord& r = rec_.characters[1].record;
  EXPECT_EQ(r.ForegroundColor, 16 + 9);
  EXPECT_EQ(r.BackgroundColor, 16 + 2);
  EXPECT_EQ(r.HalfToneForegroundColor, 16 + 3);
  EXPECT_EQ(r.HalfToneBackgroundColor, 16 + 4);
}

TEST_F(Layout, ClearScreenAnnouncesTheAreaBeforeTheNextCharacter) {
  decode({LS1, 0x41, 0x0C, 0x42});
  ASSERT_EQ(rec_.areas.size(), 1u);
  EXPECT_EQ(rec_.areas[0].AreaWidth, 721u);
  EXPECT_EQ(rec_.areas[0].AreaHeight, 480u);
  EXPECT_EQ(rec_.characters.size(), 2u);
}

TEST_F(Layout, AreaAndOriginSequencesAnnounceTheArea) {
  // SDF 600;300, SDP 100;50
  decode({0x9B, 0x36, 0x30, 0x30, 0x3B, 0x33, 0x30, 0x30, 0x20, 0x56, 0x9B, 0x31, 0x30, 0x30, 0x3B, 0x35, 0x30,
          0x20, 0x5F, LS1, 0x41});
  // Each sequence sends its own record, and the second still carries the 600 x 300 set by the
  // first.
  ASSERT_EQ(rec_.areas.size(), 2u);
  EXPECT_EQ(rec_.areas[1].AreaWidth, 600u);
  EXPECT_EQ(rec_.areas[1].AreaHeight, 300u);
  EXPECT_EQ(rec_.areas[1].AreaOriginX, 100u);
  EXPECT_EQ(rec_.areas[1].AreaOriginY, 50u);
  ASSERT_EQ(rec_.characters.size(), 1u);
  // Character positions include the area origin, so the first cell is at (100, 50) and not at (0,
  // 0).
  EXPECT_EQ(rec_.characters[0].record.X, 100u);
  EXPECT_EQ(rec_.characters[0].record.Y, 50u);
}

TEST_F(Layout, ScrollSequenceIsNotified) {
  decode({0x9B, 0x31, 0x3B, 0x35, 0x20, 0x67});
  // The second note marks the end of the input; it comes even though no character was decoded.
  ASSERT_EQ(rec_.notes.size(), 2u);
  EXPECT_EQ(rec_.notes[0].Kind, kNotifyScroll);
  EXPECT_EQ(rec_.notes[0].Parameter[0], 1u);
  EXPECT_EQ(rec_.notes[0].Parameter[1], 5u);
  EXPECT_EQ(rec_.notes[1].Kind, kNotifyInputDone);
}

TEST_F(Layout, VerticalWritingRunsDownColumnsFromTheRight) {
  // SWF 6 is format 7: 1920 x 1080, vertical, spacing (24, 4).
  decode({0x9B, 0x36, 0x20, 0x53, 0x30, 0x21, 0x21, 0x3C, 0x21, 0x2E, 0x30, 0x22});
  ASSERT_EQ(rec_.areas.size(), 1u);
  EXPECT_EQ(rec_.areas[0].FormatWidth, 1920u);
  EXPECT_EQ(rec_.areas[0].FormatHeight, 1080u);
  ASSERT_EQ(rec_.characters.size(), 4u);
  // In vertical writing a column is 36 + 24 = 60 wide and a character moves down by 36 + 4 = 40. X
  // is the left edge of the column, so the first one is at 1920 - 60 = 1860.
  EXPECT_EQ(rec_.characters[0].record.X, 1920u - 60u);
  EXPECT_EQ(rec_.characters[0].record.Y, 0u);
  EXPECT_EQ(rec_.characters[0].record.Rotate, 0u);
  EXPECT_EQ(rec_.characters[1].record.Y, 40u);
  EXPECT_EQ(rec_.characters[1].record.Rotate, 1u);  // prolonged sound mark turns
  EXPECT_EQ(rec_.characters[2].record.Combine, 1u);
  EXPECT_EQ(rec_.characters[3].record.Y, 80u);      // drawn in the accent's cell
}

TEST_F(Layout, VerticalColumnsWrapToTheLeft) {
  std::vector<BYTE> input{0x9B, 0x36, 0x20, 0x53, LS1};
  input.insert(input.end(), 28, 0x41);  // 27 cells of 40 fit in 1080
  decode(input);
  ASSERT_EQ(rec_.characters.size(), 28u);
  // The 27th character starts at 26 x 40 = 1040 and ends exactly at 1080, which still fits. The
  // 28th opens the next column at 1920 - 120 = 1800.
  EXPECT_EQ(rec_.characters[26].record.Y, 1040u);
  EXPECT_EQ(rec_.characters[27].record.X, 1920u - 120u);
  EXPECT_EQ(rec_.characters[27].record.Y, 0u);
}

// With an area of 0 x 0 no cell fits, yet both characters are still reported, each at the origin.
TEST_F(Layout, UnknownFormatGivesAnEmptyArea) {
  decode({0x9B, 0x31, 0x20, 0x53, LS1, 0x41, 0x41});
  ASSERT_EQ(rec_.areas.size(), 1u);
  EXPECT_EQ(rec_.areas[0].AreaWidth, 0u);
  EXPECT_EQ(positions(), (std::vector<std::pair<DWORD, DWORD>>{{0, 0}, {0, 0}}));
}

// Sizes of 0 from the broadcast, and repeats to the end of a line that never wraps, must end.
struct EndingCase {
  const char* name;
  std::vector<BYTE> input;
  // An upper limit and not an exact count; 1024 is just a generous ceiling.
  size_t maxCharacters;
};

// With wrapping off, a repeat to the line end stops after the 18 cells that fit, and in an empty
// area after one. An accent does not advance, so its repeat cannot rely on reaching the line end;
// the limit of 2 allows one record for each accent. The ten-digit numbers exceed 32 bits.
const EndingCase kEndingCases[] = {
    {"zero character size and spacing",
     {0x9B, 0x30, 0x3B, 0x30, 0x20, 0x57, 0x9B, 0x30, 0x20, 0x58, 0x9B, 0x30, 0x20, 0x59, LS1, 0x98, 0x40, 0x41,
      0x08, 0x0B, 0x09, 0x0A, 0x41},
     1024},
    {"repeat to the line end without wrapping",
     {0x9B, 0x31, 0x3B, 0x31, 0x20, 0x67, LS1, 0x98, 0x40, 0x41},
     18},
    {"repeat to the line end of an empty area", {0x9B, 0x30, 0x3B, 0x30, 0x20, 0x56, LS1, 0x98, 0x40, 0x41}, 1},
    {"repeat of a combining accent", {0x98, 0x40, 0x21, 0x2D, 0x98, 0x7F, 0x21, 0x2E}, 2},
    {"huge CSI numbers", {0x9B, 0x39, 0x39, 0x39, 0x39, 0x39, 0x39, 0x39, 0x39, 0x39, 0x39, 0x3B, 0x39, 0x39, 0x39,
                          0x39, 0x39, 0x39, 0x39, 0x39, 0x39, 0x39, 0x20, 0x57, LS1, 0x98, 0x40, 0x41, 0x0B, 0x08, 0x41},
     1024},
    {"vertical writing in an empty area", {0x9B, 0x31, 0x32, 0x20, 0x53, 0x9B, 0x30, 0x3B, 0x30, 0x20, 0x56, LS1,
                                           0x98, 0x40, 0x41, 0x08, 0x0B, 0x41},
     1024},
};

TEST_F(Layout, LineThatNeverWrapsStaysInRange) {
  // SSM 9999;9999 and scroll mode 1: each character moves about 10000 dots along one line.
  std::vector<BYTE> input{0x9B, 0x39, 0x39, 0x39, 0x39, 0x3B, 0x39, 0x39, 0x39, 0x39, 0x20, 0x57,
                          0x9B, 0x31, 0x20, 0x67, LS1};
  // Each round adds 0x7F - 0x40 = 63 characters of 9999 + 4 = 10003 dots. The 252000 characters
  // would reach about 2.5 thousand million, beyond a signed 32-bit value, so the position has to
  // stop at 0x3FFFFFFF.
  for (int i = 0; i < 4000; ++i) input.insert(input.end(), {0x98, 0x7F, 0x41});
  decode(input);
  ASSERT_EQ(rec_.characters.size(), 4000u * 63u);
  EXPECT_EQ(rec_.characters[1].record.X, 10003u);
  EXPECT_EQ(rec_.characters.back().record.X, 0x3FFFFFFFu);
}

class Termination : public Layout, public ::testing::WithParamInterface<EndingCase> {};

// A loop that never ends would hang here. The lower limit of one character keeps a decoder that
// drops all output from passing.
TEST_P(Termination, EndsWithBoundedOutput) {
  EXPECT_EQ(decode(GetParam().input), 1u);
  EXPECT_GE(rec_.characters.size(), 1u);
  EXPECT_LE(rec_.characters.size(), GetParam().maxCharacters);
}

INSTANTIATE_TEST_SUITE_P(BroadcastSizes, Termination, ::testing::ValuesIn(kEndingCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
}  // namespace charcode_test
