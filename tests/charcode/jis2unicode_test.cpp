// JIS to UCS-2: the conversion through the plain-string decoder, and the table checked against
// glibc's converters and every line of the ARIB additions file.
#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libs/charcode/jis2unicode.h"
#include "libs/charcode/jis_table.h"

namespace {

using namespace charcode;

// Each test gets its own decoder, but the rows of a table inside one test share it. The tables
// therefore also check that a conversion starts from the initial character sets: a row that ends
// with 0x0E in force is followed by one that reads 0x24 0x22 as a two-byte code again.
class Conversion : public ::testing::Test {
 protected:
  // If this assertion fails, gtest skips the test body but still runs TearDown.
  void SetUp() override { ASSERT_EQ(CreateConversionDecoder(&decoder_), 1u); }
  void TearDown() override { AribCharCodeAPI_DestroyDecoder(&decoder_); }

  // Runs one conversion and checks what holds for every input: the call returns 1, the size is in
  // range and the unused tail is zero. It returns a copy of the text, so the buffer can be
  // released here. The size handed out through countOut is in bytes, not units.
  std::u16string convert(const std::vector<BYTE>& input, DWORD* countOut = nullptr) {
    WCHAR* buffer = nullptr;
    // A start value far above the limit checked below, so a call that never writes the size fails.
    DWORD count = 0xFFFF;
    EXPECT_EQ(ConvertStringJIS2UnicodeWithDecoder(decoder_, input.data(), static_cast<DWORD>(input.size()),
                                                  &buffer, &count),
              1u);
    EXPECT_NE(buffer, nullptr);
    // The size is in bytes and the output holds at most one two-byte unit per input byte, hence
    // twice the input length.
    EXPECT_LE(count, 2 * input.size());
    std::u16string out(buffer, count / 2);
    // The buffer has room for one unit per input byte, and the units after the text must read as
    // zero. For 0x30 0x21 the text is unit 0 and unit 1 is checked here.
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
  // Two-byte codes are 0x20 plus row and cell, so 0x30 0x21 is row 16, cell 1. An unassigned cell
  // such as 0x2A 0x21 gives "?", while 0x74 0x27 and 0x77 0x21 give nothing, and so does a code or
  // escape cut off by the end of the input. 0x98 0x43 repeats the next character 0x43 - 0x40 = 3
  // times. In the last two rows the macro codes 0x60 and 0x61 print nothing but change the sets
  // used by the codes after them.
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
    // The input is listed in decimal, such as "48 33 ", because the failure message would
    // otherwise not tell which row of the table broke.
    std::string bytes;
    for (BYTE b : c.input) bytes += std::to_string(b) + " ";
    EXPECT_EQ(convert(c.input), c.expected) << "input " << bytes;
  }
}

TEST_F(Conversion, OutputStopsAtOneUnitPerInputByte) {
  DWORD count = 0;
  // 0x98 0x7F asks for 0x7F - 0x40 = 63 copies, but four input bytes leave room for four units, so
  // the repeat is cut there and the size is 8 bytes.
  EXPECT_EQ(convert({0x98, 0x7F, 0x30, 0x21}, &count), u"\u4E9C\u4E9C\u4E9C\u4E9C");
  EXPECT_EQ(count, 8u);
}

// Zero length is a success and not a refusal: the call returns 1 with a buffer that is not null,
// which still has to be released, and a size of 0.
TEST_F(Conversion, EmptyInputGivesAnEmptyBuffer) {
  DWORD count = 1;
  EXPECT_EQ(convert({}, &count), u"");
  EXPECT_EQ(count, 0u);
}

// Each call leaves out one required pointer and must return 0. The third one has a valid buffer
// argument, which must still be null afterwards, so nothing is handed out that the caller would
// have to release.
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
  // Codes 0xA1 to 0xA5 move to the halfwidth forms by adding 0xFEC0, so 0xA1 becomes 0xFF61. The
  // neighbour 0xA6, as well as 0x80 and 0x41, come back unchanged.
  const DWORD expected[] = {0x41, 0xFF61, 0xFF65, 0xA6, 0x80};
  for (size_t i = 0; i < sizeof(codes); ++i) {
    CharacterRecord record{};
    record.Code = &codes[i];
    record.CodeLength = 1;
    EXPECT_EQ(JIS2UnicodeCharacterCallback(0, &record), expected[i]);
  }
}

// ARIB rows through the whole conversion: additional kanji, symbols with their Unicode code point
// or, outside the BMP, their Private Use Area code, and the cells whose unit is not known.
TEST_F(Conversion, AribAdditionsConvertThroughTheDecoder) {
  const ConversionCase cases[] = {
      {{0x75, 0x21}, u"\u3402"},  // 85-1
      {{0x76, 0x22}, u"\u79DA"},  // 86-2
      {{0x75, 0x45}, u"\u5FB7"},  // 85-37
      {{0x7A, 0x30}, u"\uE0D8"},  // 90-16: outside the BMP, its PUA code
      {{0x7C, 0x3A}, u"\uE290"},  // 92-26: no Unicode character, its PUA code
      {{0x75, 0x2F}, u"?"},        // 85-15: outside the BMP and no PUA code known
      {{0x7A, 0x27}, u"?"},        // 90-7: no mapping known
      {{0x76, 0x4B}, u"\u9EB5"},  // 86-43, the last additional kanji; 86-44 on is not a character
      {{0x30, 0x21, 0x75, 0x21, 0x7A, 0x30, 0x0E, 0x41}, u"\u4E9C\u3402\uE0D8A"},
  };
  for (const ConversionCase& c : cases) {
    std::string bytes;
    for (BYTE b : c.input) bytes += std::to_string(b) + " ";
    EXPECT_EQ(convert(c.input), c.expected) << "input " << bytes;
  }
}

// One line of the additions file: the cell and the unit it says the conversion gives.
struct AdditionLine {
  unsigned row;
  unsigned cell;
  WORD code;
  WORD unit;  // '?' where the file gives none
};

// Reads tab-separated lines of five fields, skipping empty lines and those starting with '#'. A
// missing file is reported and yields an empty list, and a field that is not a number makes
// std::stoul throw.
std::vector<AdditionLine> readAdditions(const char* path) {
  std::vector<AdditionLine> lines;
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << "cannot read " << path;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string row, cell, code, unicode, unit;
    std::getline(fields, row, '\t');
    std::getline(fields, cell, '\t');
    std::getline(fields, code, '\t');
    // Read only to step over the fourth field; the expected value comes from the fifth.
    std::getline(fields, unicode, '\t');
    std::getline(fields, unit, '\t');
    // The two characters before the hex digits are dropped, and "?" becomes 0x003F, the value the
    // lookup returns for a code without a mapping.
    const WORD value = unit == "?" ? 0x003F : static_cast<WORD>(std::stoul(unit.substr(2), nullptr, 16));
    lines.push_back({static_cast<unsigned>(std::stoul(row)), static_cast<unsigned>(std::stoul(cell)),
                     static_cast<WORD>(std::stoul(code, nullptr, 16)), value});
  }
  return lines;
}

// Every line of the additions file against the table, and every ARIB cell it does not list is "?".
TEST(JisTable, AribRowsFollowTheAdditionsFileLineByLine) {
  const std::vector<AdditionLine> lines = readAdditions(ARIB_ADDITIONS_FILE);
  // This has to stop the test: with an empty or shortened list the loop below would check little
  // or nothing.
  ASSERT_EQ(lines.size(), 531u);  // rows 85-86: 137 cells, rows 90-94: 394 cells
  bool listed[kJisRows][kJisCells] = {};
  unsigned unknown = 0;
  for (const AdditionLine& l : lines) {
    // Fatal because the row and cell index the array on the next lines.
    ASSERT_TRUE(l.row >= 85 && l.row <= 94 && l.cell >= 1 && l.cell <= 94) << l.row << "-" << l.cell;
    EXPECT_FALSE(listed[l.row - 1][l.cell - 1]) << l.row << "-" << l.cell << " listed twice";
    listed[l.row - 1][l.cell - 1] = true;
    EXPECT_EQ(LookupJISX0208Unicode(l.code), l.unit) << l.row << "-" << l.cell;
    unknown += l.unit == 0x003F ? 1 : 0;
  }
  EXPECT_EQ(unknown, 8u);
  unsigned mapped = 0;
  for (unsigned row = 85; row <= 94; ++row) {
    for (unsigned cell = 1; cell <= 94; ++cell) {
      // The raw table marks an empty cell with 0, where LookupJISX0208Unicode returns "?". The 8
      // listed cells without a unit therefore do not count as mapped, which gives 531 - 8 = 523.
      const WORD unit = JisTableCell(row - 1, cell - 1);
      mapped += unit != 0 ? 1 : 0;
      if (!listed[row - 1][cell - 1]) {
        EXPECT_EQ(unit, 0) << row << "-" << cell << " is not in the file";
      }
    }
  }
  EXPECT_EQ(mapped, kAribAdditionCellsMapped);
  EXPECT_EQ(mapped, 523u);

  // Codes outside the table.
  for (WORD code : {0x2020, 0x217F, 0x7F21, 0x0000, 0x2F21}) EXPECT_EQ(LookupJISX0208Unicode(code), 0x003F) << code;
}

// glibc's EUC-JP converter as the reference for rows 1 to 84 (row 13 from EUC-JP-MS).
WORD glibcUnit(iconv_t converter, unsigned row, unsigned cell) {
  // A call with null buffers puts the converter back in its initial state, so a cell that failed
  // before cannot affect this one.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  // EUC-JP adds 0xA0 to row and cell, so row 16, cell 1 is 0xB0 0xA1.
  char in[2] = {static_cast<char>(row + 0xA0), static_cast<char>(cell + 0xA0)};
  char out[8] = {};
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = 2;
  size_t outLeft = sizeof(out);
  // One UTF-32 character uses 4 of the 8 output bytes. An error or any other length is reported as
  // 0, the same mark the table uses for an empty cell.
  if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || outLeft != 4) return 0;
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended and setting the
  // higher bits.
  const unsigned value = static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8 |
                         static_cast<unsigned char>(out[2]) << 16 | static_cast<unsigned>(static_cast<unsigned char>(out[3])) << 24;
  return value <= 0xFFFF ? static_cast<WORD>(value) : 0;
}

TEST(JisTable, RowsOneToEightyFourFollowGlibc) {
  // With the byte order named in the encoding, no byte order mark is written ahead of the
  // character, so the length check in glibcUnit holds.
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
  // These rows must be empty whatever glibc says; 87 to 89 lie beyond the loop above.
  for (unsigned row : {9u, 10u, 11u, 12u, 14u, 15u, 87u, 88u, 89u}) {
    for (unsigned cell = 1; cell <= 94; ++cell) EXPECT_EQ(JisTableCell(row - 1, cell - 1), 0) << row;
  }
}

}  // namespace
