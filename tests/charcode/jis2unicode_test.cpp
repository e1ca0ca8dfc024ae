// JIS to UCS-2: the conversion through the plain-string decoder, and the table checked against
// glibc's converters and the ARIB additions.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "libs/charcode/jis2unicode.h"
#include "libs/charcode/jis_table.h"

namespace {

using namespace charcode;

class Conversion : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateConversionDecoder(&decoder_), 1u); }
  void TearDown() override { AribCharCodeAPI_DestroyDecoder(&decoder_); }

  std::u16string convert(const std::vector<BYTE>& input, DWORD* countOut = nullptr) {
    WCHAR* buffer = nullptr;
    DWORD count = 0xFFFF;
    EXPECT_EQ(ConvertStringJIS2UnicodeWithDecoder(decoder_, input.data(), static_cast<DWORD>(input.size()),
                                                  &buffer, &count),
              1u);
    EXPECT_NE(buffer, nullptr);
    EXPECT_LE(count, 2 * input.size());
    std::u16string out(buffer, count / 2);
    for (DWORD i = count / 2; i < input.size(); ++i) EXPECT_EQ(buffer[i], 0) << "unit " << i << " not zero";
    if (countOut != nullptr) *countOut = count;
    ReleaseConvertedStringBuffer(buffer);
    return out;
  }

  DecoderInfo* decoder_ = nullptr;
};

struct ConversionCase {
  std::vector<BYTE> input;
  std::u16string expected;
};

TEST_F(Conversion, BroadcastStringsBecomeUcs2) {
  const ConversionCase cases[] = {
      {{0x30, 0x21}, u"\u4E9C"},
      {{0x30, 0x21, 0x30, 0x22}, u"\u4E9C\u5516"},
      {{0x41, 0x42, 0x43}, u"\u758E"},
      {{0x0E, 0x41, 0x42, 0x43}, u"ABC"},
      {{0x24, 0x22}, u"\u3042"},
      {{0x1B, 0x6E, 0x24}, u"\u3044"},
      {{0x19, 0x22, 0x30, 0x21}, u"\u3042\u4E9C"},
      {{0x1B, 0x29, 0x31, 0x0E, 0x21}, u"\u30A1"},
      {{0xFA}, u"\uFF61"},
      {{0xFA, 0xFB, 0xFC, 0xFD, 0xFE}, u"\uFF61\uFF62\uFF63\uFF64\uFF65"},
      {{0x1B, 0x6E, 0x77, 0x78, 0x79}, u"\u309D\u309E\u30FC"},
      {{0x98, 0x43, 0x30, 0x21}, u"\u4E9C\u4E9C\u4E9C"},
      {{0x74, 0x26}, u"\u7199"},
      {{0x74, 0x27}, u""},
      {{0x76, 0x4C}, u""},
      {{0x77, 0x21}, u""},
      {{0x2A, 0x21}, u"?"},
      {{0x21, 0x41, 0x21, 0x3D, 0x21, 0x5D}, u"\u301C\u2015\u2212"},
      {{0x23, 0x30, 0x23, 0x41, 0x23, 0x7A}, u"\uFF10\uFF21\uFF5A"},
      {{0x2D, 0x21, 0x2D, 0x62}, u"\u2460\u2116"},
      {{0x30, 0x21, 0x87, 0x9B, 0x31, 0x3B, 0x32, 0x20, 0x53, 0x30, 0x22}, u"\u4E9C\u5516"},
      {{0x30}, u""},
      {{0x30, 0x21, 0x1B}, u"\u4E9C"},
      {{0x0E, 0x20, 0x7E}, u" ~"},
      {{0x1B, 0x28, 0x20, 0x70, 0x0F, 0x60, 0x30, 0x21}, u"\u4E9C"},
      {{0x1B, 0x28, 0x70, 0x0F, 0x60, 0x1D, 0x61, 0x0E, 0x21}, u"\u30A1"},
  };
  for (const ConversionCase& c : cases) {
    std::string bytes;
    for (BYTE b : c.input) bytes += std::to_string(b) + " ";
    EXPECT_EQ(convert(c.input), c.expected) << "input " << bytes;
  }
}

TEST_F(Conversion, OutputStopsAtOneUnitPerInputByte) {
  DWORD count = 0;
  EXPECT_EQ(convert({0x98, 0x7F, 0x30, 0x21}, &count), u"\u4E9C\u4E9C\u4E9C\u4E9C");
  EXPECT_EQ(count, 8u);
}

TEST_F(Conversion, EmptyInputGivesAnEmptyBuffer) {
  DWORD count = 1;
  EXPECT_EQ(convert({}, &count), u"");
  EXPECT_EQ(count, 0u);
}

TEST_F(Conversion, RefusesWithoutDecoderOrOutputs) {
  const BYTE bytes[2] = {0x30, 0x21};
  WCHAR* buffer = nullptr;
  DWORD count = 0;
  EXPECT_EQ(ConvertStringJIS2UnicodeWithDecoder(nullptr, bytes, 2, &buffer, &count), 0u);
  EXPECT_EQ(ConvertStringJIS2UnicodeWithDecoder(decoder_, bytes, 2, nullptr, &count), 0u);
  EXPECT_EQ(ConvertStringJIS2UnicodeWithDecoder(decoder_, bytes, 2, &buffer, nullptr), 0u);
  EXPECT_EQ(buffer, nullptr);
  ReleaseConvertedStringBuffer(nullptr);
}

TEST_F(Conversion, CallbackReturnsTheUnitForOneByteCodes) {
  const BYTE codes[] = {0x41, 0xA1, 0xA5, 0xA6, 0x80};
  const DWORD expected[] = {0x41, 0xFF61, 0xFF65, 0xA6, 0x80};
  for (size_t i = 0; i < sizeof(codes); ++i) {
    CharacterRecord record{};
    record.Code = &codes[i];
    record.CodeLength = 1;
    EXPECT_EQ(JIS2UnicodeCharacterCallback(0, &record), expected[i]);
  }
}

// ARIB rows: cells the additions file maps, and cells it lacks or cannot give in UCS-2.
TEST(JisTable, AribAdditionRows) {
  struct Cell {
    WORD code;
    WORD unit;
  };
  const Cell cells[] = {
      {0x7547, 0xFA6B}, {0x754F, 0x9FC4}, {0x7563, 0xFA6C}, {0x757D, 0x9FC6},  // row 85
      {0x7621, 0x9FC5}, {0x762B, 0xFA6D},                                      // row 86
      {0x7A21, 0x26CC}, {0x7A23, 0x2757},                                      // row 90
      {0x7521, 0x003F}, {0x7622, 0x003F},  // not in the additions file
      {0x7A27, 0x003F},                    // row 90 cell 7: no mapping known
      {0x7721, 0x003F}, {0x7921, 0x003F},  // rows 87-89 are empty
      {0x2F21, 0x003F},                    // row 15 is empty
      {0x2020, 0x003F}, {0x217F, 0x003F}, {0x7F21, 0x003F}, {0x0000, 0x003F},
  };
  for (const Cell& c : cells) EXPECT_EQ(LookupJISX0208Unicode(c.code), c.unit) << std::hex << c.code;

  unsigned mapped = 0;
  for (unsigned row : {85u, 86u, 90u, 91u, 92u, 93u, 94u}) {
    for (unsigned cell = 1; cell <= 94; ++cell) mapped += JisTableCell(row - 1, cell - 1) != 0 ? 1 : 0;
  }
  EXPECT_EQ(mapped, kAribAdditionCellsMapped);
  EXPECT_EQ(mapped, 257u);
}

// glibc's EUC-JP converter as the reference for rows 1 to 84 (row 13 from EUC-JP-MS).
WORD glibcUnit(iconv_t converter, unsigned row, unsigned cell) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char in[2] = {static_cast<char>(row + 0xA0), static_cast<char>(cell + 0xA0)};
  char out[8] = {};
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = 2;
  size_t outLeft = sizeof(out);
  if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || outLeft != 4) return 0;
  const unsigned value = static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8 |
                         static_cast<unsigned char>(out[2]) << 16 | static_cast<unsigned>(static_cast<unsigned char>(out[3])) << 24;
  return value <= 0xFFFF ? static_cast<WORD>(value) : 0;
}

TEST(JisTable, RowsOneToEightyFourFollowGlibc) {
  iconv_t eucJp = iconv_open("UTF-32LE", "EUC-JP");
  iconv_t eucJpMs = iconv_open("UTF-32LE", "EUC-JP-MS");
  ASSERT_NE(eucJp, reinterpret_cast<iconv_t>(-1));
  ASSERT_NE(eucJpMs, reinterpret_cast<iconv_t>(-1));
  unsigned filled = 0;
  for (unsigned row = 1; row <= 84; ++row) {
    for (unsigned cell = 1; cell <= 94; ++cell) {
      const WORD reference = glibcUnit(row == 13 ? eucJpMs : eucJp, row, cell);
      const WORD table = JisTableCell(row - 1, cell - 1);
      EXPECT_EQ(table, reference) << "row " << row << " cell " << cell;
      filled += table != 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(filled, 6879u + 83u);  // JIS X 0208 and the 83 special characters of row 13
  iconv_close(eucJp);
  iconv_close(eucJpMs);
  for (unsigned row : {9u, 10u, 11u, 12u, 14u, 15u, 87u, 88u, 89u}) {
    for (unsigned cell = 1; cell <= 94; ++cell) EXPECT_EQ(JisTableCell(row - 1, cell - 1), 0) << row;
  }
}

}  // namespace
