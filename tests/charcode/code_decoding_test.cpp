// Code extension and character output of plain strings: which code bytes come out of which input.
#include <gtest/gtest.h>

#include "libs/charcode/caption_store.h"
#include "tests/charcode/decoder_fixture.h"

namespace charcode_test {
namespace {

// Feeds short byte strings to the decoder through the shared fixture and checks what ends up in
// rec_, written out by codes() for ordinary characters. The table rows run as one test each with
// the fixture's default settings. The tests after the table first change info_->EntryParams or put
// glyphs into info_->DrcsStore, and must do so before decode() for it to affect the result.
// Characters with downloaded glyphs are recorded apart from the others, in rec_.drcs.
struct CodeCase {
  const char* name;
  std::vector<BYTE> input;
  const char* expected;  // code bytes of each character, as codes() writes them
};

// The rows rely on the string defaults: kanji in G0, alphanumerics in G1, hiragana in G2 and
// katakana in G3, with G0 in GL and G2 in GR. A one-byte kana gets its row byte in front and loses
// its top bit, so 0xA4 in GR becomes 2424. Bytes 0x77 to 0x7E of the kana sets map to symbols
// instead, so 0xFA, which is 0x7A in GR, gives A1. For RPC the low bits of the parameter are the
// count: 0x43 repeats three times.
const CodeCase kStringCases[] = {
    {"two kanji", {0x30, 0x21, 0x30, 0x22}, "3021 3022"},
    {"LS1 gives alphanumerics", {0x0E, 0x41}, "41"},
    {"LS0 returns to kanji", {0x0E, 0x41, 0x0F, 0x30, 0x21}, "41 3021"},
    {"LS2 gives hiragana", {0x1B, 0x6E, 0x24}, "2424"},
    {"LS3 gives katakana", {0x1B, 0x6F, 0x21}, "2521"},
    {"dangling first kanji byte dropped", {0x41, 0x42, 0x43}, "4142"},
    {"lone first byte", {0x30}, ""},
    {"trailing ESC", {0x30, 0x21, 0x1B}, "3021"},
    {"hiragana in GR: half-width symbol", {0xFA}, "A1"},
    {"hiragana in GR: letter", {0xA4, 0xA2}, "2424 2422"},
    {"hiragana iteration marks and prolonged sound", {0x1B, 0x6E, 0x77, 0x78, 0x79, 0x7E}, "2135 2136 213C A5"},
    {"katakana iteration marks", {0x1B, 0x6F, 0x77, 0x78, 0x79, 0x7A}, "2133 2134 213C A1"},
    {"SS2 covers one character", {0x19, 0x22, 0x30, 0x21}, "2422 3021"},
    {"SS3 covers one character", {0x1D, 0x22, 0x30, 0x21}, "2522 3021"},
    {"SS2 waits over controls and spaces", {0x19, 0x0A, 0x20, 0x22, 0x30, 0x21}, "20 2422 3021"},
    {"katakana designated into G1", {0x1B, 0x29, 0x31, 0x0E, 0x21}, "2521"},
    {"alphanumeric into G0 then kanji back", {0x1B, 0x28, 0x4A, 0x41, 0x1B, 0x24, 0x42, 0x30, 0x21}, "41 3021"},
    {"kanji into G1 (ESC 24 29 F)", {0x1B, 0x24, 0x29, 0x42, 0x0E, 0x30, 0x21}, "3021"},
    {"additional symbols final byte", {0x1B, 0x28, 0x4A, 0x1B, 0x24, 0x3B, 0x7A, 0x21}, "7A21"},
    {"LS1R puts alphanumerics into GR", {0x1B, 0x7E, 0xC1}, "41"},
    {"LS3R puts katakana into GR", {0x1B, 0x7C, 0xA1}, "2521"},
    {"mosaic dropped", {0x1B, 0x28, 0x32, 0x21, 0x22}, ""},
    {"JIS X 0201 katakana dropped", {0x1B, 0x28, 0x49, 0x31}, ""},
    {"last kanji of row 84", {0x74, 0x26}, "7426"},
    {"row 84 past cell 6 dropped", {0x74, 0x27}, ""},
    {"row 86 below cell 0x4C kept", {0x76, 0x4B}, "764B"},
    {"row 86 from cell 0x4C dropped", {0x76, 0x4C}, ""},
    {"rows 87-89 dropped", {0x77, 0x21, 0x78, 0x30, 0x79, 0x7E}, ""},
    {"ARIB symbol row kept", {0x7A, 0x21, 0x7E, 0x7E}, "7A21 7E7E"},
    {"spaces", {0x20, 0x7F}, "20 20"},
    {"0xFF and unused C0 bytes ignored", {0xFF, 0x00, 0x07, 0x18, 0x30, 0x21}, "3021"},
    {"C1 and CSI skipped", {0x30, 0x21, 0x87, 0x9B, 0x31, 0x3B, 0x32, 0x20, 0x53, 0x30, 0x22}, "3021 3022"},
    {"RPC repeats three times", {0x98, 0x43, 0x30, 0x21}, "3021 3021 3021"},
    {"RPC applies to the next character only", {0x98, 0x42, 0x30, 0x21, 0x30, 0x22}, "3021 3021 3022"},
    {"incomplete CSI consumes the rest", {0x30, 0x21, 0x9B, 0x31, 0x3B, 0x30, 0x21}, "3021"},
    {"macro definition skipped", {0x95, 0x40, 0x30, 0x21, 0x95, 0x4F, 0x30, 0x22}, "3022"},
    {"TIME parameters consumed", {0x9D, 0x20, 0x41, 0x30, 0x21}, "3021"},
    {"unknown ESC consumes two bytes", {0x1B, 0x21, 0x30, 0x21}, "3021"},
    {"macro set designated with ESC 28 70", {0x1B, 0x28, 0x70, 0x0F, 0x60, 0x30, 0x21, 0x0E, 0x41}, "3021 41"},
    {"macro set designated with ESC 28 20 70", {0x1B, 0x28, 0x20, 0x70, 0x60, 0x1B, 0x6F, 0x61, 0x0E, 0x21},
     "2521"},
    {"macro 0x6E: katakana, hiragana, alphanumerics", {0x1B, 0x28, 0x70, 0x6E, 0x21, 0x0E, 0x22, 0xC1}, "2521 2422 41"},
    {"macro set in GR does nothing", {0x1B, 0x7C, 0x1B, 0x2B, 0x70, 0xE0, 0x30, 0x21}, "3021"},
    {"caption-style SS3 macro in strings", {0x1B, 0x2B, 0x70, 0x1D, 0x61, 0x0E, 0x21}, "2521"},
};

class CodeDecoding : public DecoderFixture, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(CodeDecoding, EmitsTheCodeBytesOfEachCharacter) {
  // The result is 1 even for rows whose input is cut short or yields no character, such as the
  // lone 0x30; dropped bytes are not a failure.
  EXPECT_EQ(decode(GetParam().input), 1u);
  EXPECT_EQ(codes(rec_), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(StringDefaults, CodeDecoding, ::testing::ValuesIn(kStringCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs each name to be unique, so two rows must still differ after
                             // this replacement. The cast is needed because isalnum is undefined
                             // for negative char values.
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

using LatinSets = DecoderFixture;

// With this class GR bytes keep their top bit, so 0xA1 stays A1 instead of becoming hiragana 2421.
// 0x41 needs no LS1 first, and after LS3 the byte 0x4A comes out as one byte, not as katakana
// 254A.
TEST_F(LatinSets, LanguageClassOneKeepsGRBytes) {
  info_->EntryParams.LanguageClass = 1;
  decode({0x41, 0xA1, 0xE9, 0xFE, 0x1B, 0x6F, 0x4A});
  EXPECT_EQ(codes(rec_), "41 A1 E9 FE 4A");
}

// The first string ends with G1 still in GL. If that shift carried over, the second would give "41
// 42"; 4142 shows that it starts with kanji again.
TEST_F(LatinSets, StringSetsStartAfreshInEachString) {
  decode({0x0E});
  decode({0x41, 0x42});
  EXPECT_EQ(codes(rec_), "4142");
}

using Designations = DecoderFixture;

TEST_F(Designations, CaptionDefaultsPutTheMacroSetInG3) {
  info_->EntryParams.DataType = kDataCaption;
  // The single shift reaches G3 for one byte, which runs the macro. Without the new G0 the last
  // 0x21 would be an unfinished kanji and give nothing.
  decode({0x30, 0x21, 0x1D, 0x6E, 0x21});  // SS3 then macro 0x6E: G0 = katakana
  EXPECT_EQ(codes(rec_), "3021 2521");
}

TEST_F(Designations, SuperimposeDefaultsPutKanjiInGR) {
  info_->EntryParams.DataType = kDataSuperimpose;
  // These are the bytes of kanji 3021 with the top bits set. Under the string defaults GR holds
  // hiragana, and they would give 2430 2421.
  decode({0xB0, 0xA1});
  EXPECT_EQ(codes(rec_), "3021");
}

using DrcsCharacters = DecoderFixture;

TEST_F(DrcsCharacters, OneByteDrcsIsReportedWithItsGlyph) {
  const BYTE pattern[4] = {1, 2, 3, 4};
  // The key of a one-byte glyph is the final byte of its set followed by the character byte: 0x41
  // and 0x21 make 0x4121.
  ASSERT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x4121, pattern, 4, 36, 36, 0), 1u);
  decode({0x1B, 0x28, 0x20, 0x41, 0x21, 0x22});  // 0x22 has no glyph: dropped
  ASSERT_EQ(rec_.drcs.size(), 1u);
  EXPECT_TRUE(rec_.characters.empty());
  EXPECT_EQ(rec_.drcsPatterns[0], std::vector<BYTE>(pattern, pattern + 4));
  EXPECT_EQ(rec_.drcs[0].GlyphWidth, 36);
  EXPECT_EQ(rec_.drcs[0].X, 0u);
}

TEST_F(DrcsCharacters, GlyphIsLookedUpAtTheCurrentSize) {
  const BYTE pattern[2] = {9, 9};
  ASSERT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x4121, pattern, 2, 18, 18, 0), 1u);
  // The glyph exists only at 18 by 18, so the first 0x21 finds nothing at the initial size and is
  // dropped. 0x88 switches to the small size, and the second 0x21 matches.
  decode({0x1B, 0x28, 0x20, 0x41, 0x21, 0x88, 0x21});
  ASSERT_EQ(rec_.drcs.size(), 1u);
  EXPECT_EQ(rec_.drcs[0].CharacterWidth, 18);
}

TEST_F(DrcsCharacters, TwoByteDrcsIntoG0) {
  const BYTE pattern[1] = {7};
  // For the two-byte set the key is just the two character bytes, without a final byte. The 0x30
  // at the end of the input is an unpaired first byte and adds nothing.
  ASSERT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x2122, pattern, 1, 36, 36, 2), 1u);
  decode({0x1B, 0x24, 0x28, 0x20, 0x40, 0x21, 0x22, 0x30});
  ASSERT_EQ(rec_.drcs.size(), 1u);
  EXPECT_EQ(rec_.drcs[0].Depth, 2);
  EXPECT_TRUE(rec_.characters.empty());  // the final byte 0x40 is part of the designation
}

TEST_F(DrcsCharacters, StoreReplacesSameKeyAndRefusesPastCapacity) {
  const BYTE a[1] = {1};
  const BYTE b[1] = {2};
  EXPECT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x4121, a, 1, 36, 36, 0), 1u);
  // Same code and same size, so the pattern is overwritten and the count stays at 1. The 18 by 18
  // glyph below has the same code but another size and takes a second entry.
  EXPECT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x4121, b, 1, 36, 36, 0), 1u);
  EXPECT_EQ(info_->DrcsStore.Count, 1u);
  EXPECT_EQ(FindDrcsGlyph(&info_->DrcsStore, 0x4121, 36, 36)->Pattern[0], 2);
  EXPECT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x4121, a, 1, 18, 18, 0), 1u);
  EXPECT_EQ(info_->DrcsStore.Count, 2u);
  // Codes from 0x10000 up cannot match the entries already stored, so each call adds one and the
  // loop ends at capacity. The ASSERT leaves the test if a call is refused; otherwise the count
  // would stop growing and the loop would not end.
  for (DWORD code = 0; info_->DrcsStore.Count < kDrcsStoreCapacity; ++code) {
    ASSERT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x10000 + code, a, 1, 36, 36, 0), 1u);
  }
  // This must be a key not yet stored, since an existing one would test replacement rather than a
  // full store.
  EXPECT_EQ(StoreDrcsGlyph(&info_->DrcsStore, 0x4122, a, 1, 36, 36, 0), 0u);
  EXPECT_EQ(info_->DrcsStore.Count, kDrcsStoreCapacity);
}

}  // namespace
}  // namespace charcode_test
