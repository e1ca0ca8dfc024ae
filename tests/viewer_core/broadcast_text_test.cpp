// Broadcast text into UTF-16: DVB texts with and without a character-table selector, ARIB 8-unit
// code through Shift_JIS, JIS pairs to Shift_JIS, and the date and time digits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/codepage.h"
#include "viewer/core/broadcast_text.h"
#include "viewer/core/language.h"

namespace {

constexpr UINT kUnchanged = 4242;  // the code page before a conversion that must not set one

struct Case {
  const char* name;
  DWORD location;
  std::vector<BYTE> input;
  std::u16string text;
  // Value expected in BroadcastCodePage after the conversion. It is kUnchanged where the
  // conversion must return without setting a page, and 0 for plain UCS-2 or the system page.
  UINT codePage;
};

// Converts with exactly the sizes the caller must give; checks the terminator, that nothing past
// it was written and that the caller's bytes came back as they were.
std::u16string convert(DWORD location, const std::vector<BYTE>& input) {
  // The location is a global that outlives the call, so it is set again for each conversion. In
  // these tests 1 takes the ARIB path, and 0 and 3 take the DVB path.
  viewer::IsdbtLocation = location;
  const std::vector<BYTE> before = input;
  std::vector<BYTE> bytes = input;
  const WORD length = static_cast<WORD>(bytes.size());
  std::vector<BYTE> scratch(length + 2u, 0xCC);
  // The filler is nonzero, so a unit the conversion never touched shows up in the zero check
  // below.
  std::vector<WCHAR> output(length + 2u, 0xCCCC);
  viewer::ConvertString(bytes.data(), length, scratch.data(), output.data());
  EXPECT_EQ(bytes, before) << "the input bytes changed";
  const std::u16string text(output.data());
  EXPECT_LE(text.size(), length + 1u);
  // From the terminator to the end of the buffer each unit must be 0, not the filler, so the
  // conversion has to clear all length + 2 units. For {0x0E, 0x41, 0x42} that means five units:
  // "AB" and three zeros.
  for (std::size_t i = text.size(); i < output.size(); ++i) EXPECT_EQ(output[i], 0) << i;
  return text;
}

TEST(BroadcastText, DvbAndAribVectorsGiveTheirTextAndCodePage) {
  // Two rows traced: {0x10, 0x00, 0x02, 'A', 0xB1} spends three bytes on the selector, whose
  // number 2 gives page 28592, where 0xB1 is U+0105. With location 1, {0x30, 0x21} is a kanji pair
  // that becomes Shift_JIS 0x88 0x9F, which page 932 turns into U+4E9C.
  const Case cases[] = {
      // DVB: selectors of the character tables.
      {"ISO 8859-9", 0, {0x05, 'a', 'b', 'c'}, u"abc", 28599},
      {"ISO 8859 by number", 0, {0x10, 0x00, 0x02, 'A', 0xB1}, u"A\u0105", 28592},
      {"UCS-2", 0, {0x11, 0x00, 0x41, 0x00, 0x42}, u"AB", 0},
      {"UCS-2, odd length", 0, {0x11, 0x00, 0x41, 0x00}, u"A", 0},
      {"UCS-2, control unit", 0, {0x11, 0x00, 0x41, 0x00, 0x8A, 0x00, 0x42}, u"A B", 0},
      {"Big5 table as UCS-2", 0, {0x14, 0x4E, 0x2D}, u"\u4E2D", 950},
      {"UTF-8", 0, {0x15, 0xC3, 0xA9}, u"\u00E9", 65001},
      {"UTF-8 keeps letters ending in 0x89 and 0x8A", 0, {0x15, 0xC3, 0x89, 0xC3, 0x8A}, u"\u00C9\u00CA", 65001},
      {"UTF-8 controls become spaces", 0, {0x15, 'a', 0xC2, 0x8A, 'b', 0x0E, 'c'}, u"a b c", 65001},
      {"UCS-2 letters ending in 0x89 stay", 0, {0x14, 0x4E, 0x89, 0xE0, 0x8A, 0x4E, 0x8A}, u"\u4E89 \u4E8A", 950},
      {"controls become spaces", 0, {0x05, 'a', 0x8A, 'b', 0x0E, 'c'}, u"a b c", 28599},
      {"unlisted selector", 0, {0x1F, 'A'}, u"A", 0},
      {"a page the platform lacks", 0, {0x06, 'A'}, u"", 28600},
      {"0x10 cut short", 0, {0x10, 0x00}, u"", kUnchanged},
      {"0x10 selector alone", 0, {0x10, 0x00, 0x01}, u"", 28591},
      // DVB without a selector.
      {"location 3 is code page 1252", 3, {'A', 0x89, 'B', 0x8A, 'C', 0xE9}, u"ABC\u00E9", 1252},
      {"location 0 is the system page", 0, {'A', 0x89, 'B', 0x0F}, u"AB", 0},
      {"a zero byte ends it in the system page", 3, {'A', 0x00, 0xE9}, u"A", 0},
      // ARIB 8-unit code.
      {"locking shift to alphanumeric", 1, {0x0E, 0x41, 0x42}, u"AB", 932},
      {"hiragana in GR, space dropped", 1, {0xA2, 0x20, 0xA2}, u"\u3042\u3042", 932},
      {"kanji pair", 1, {0x30, 0x21}, u"\u4E9C", 932},
      {"kanji row 84 kept", 1, {0x74, 0x21}, u"\u582F", 932},
      {"kanji beyond row 84 dropped", 1, {0x74, 0x27, 0x75, 0x21, 0x76, 0x22, 0x7A, 0x30, 0x0E, 0x41}, u"A", 932},
      {"kanji on the last byte ends the text", 1, {0x0E, 0x41, 0x0F, 0x30}, u"A", 932},
      {"designation then invocation", 1, {0x1B, 0x28, 0x4A, 0x0F, 0x41}, u"A", 932},
      {"katakana into GR", 1, {0x1B, 0x7C, 0xA1, 0xF7}, u"\u30A1\u30FD", 932},
      {"single shift for one hiragana", 1, {0x0E, 0x41, 0x19, 0x22, 0x41}, u"A\u3042A", 932},
      {"single shift into alphanumeric lasts until the next invocation",
       1,
       {0x1B, 0x2B, 0x4A, 0x1D, 0x41, 0x42, 0x0F, 0x30, 0x21},
       u"AB\u4E9C",
       932},
      {"single shift across a space", 1, {0x0E, 0x19, 0x20, 0x22, 0x41}, u"\u3042A", 932},
      {"kanji in GR dropped",
       1,
       {0x1B, 0x29, 0x42, 0x1B, 0x7E, 0xB0, 0xA1, 0x1B, 0x28, 0x4A, 0x0F, 0x41},
       u"A",
       932},
      {"half-width punctuation", 1, {0x1B, 0x6E, 0x7A}, u"\uFF61", 932},
      {"DRCS and mosaic dropped", 1, {0x1B, 0x29, 0x20, 0x41, 0x0E, 0x41, 0x1B, 0x29, 0x32, 0x41}, u"", 932},
      {"unlisted escape moves on", 1, {0x0E, 0x1B, 0x40, 0x41}, u"A", 932},
      {"unlisted ESC $ moves on", 1, {0x0E, 0x1B, 0x24, 0x5A, 0x41}, u"A", 932},
      {"escape cut short ends the text", 1, {0x0E, 0x41, 0x1B}, u"A", 932},
      {"parameter cut short ends the text", 1, {0x0E, 0x41, 0x16}, u"A", 932},
      {"time control up to its end", 1, {0x0E, 0x41, 0x9D, 0x10, 0x40, 0x42}, u"AB", 932},
      {"time control with space", 1, {0x0E, 0x41, 0x9D, 0x20, 0x55, 0x42}, u"AB", 932},
      {"CSI alternate state skips",
       1,
       {0x0E, 0x41, 0x9B, 0x30, 0x20, 0x69, 0x42, 0x9B, 0x30, 0x20, 0x69, 0x43, 0x9B, 0x31, 0x20, 0x69, 0x44},
       u"ABD",
       932},
      {"CSI 2 switches to alphanumeric and katakana", 1, {0x9B, 0x32, 0x20, 0x69, 0x41, 0xA1}, u"A\u30A1", 932},
      // GL and GR refer to the designation buffers: a later designation takes effect at once.
      {"G2 := katakana while GR holds G2", 1, {0xA2, 0x1B, 0x2A, 0x31, 0xA2, 0xA4}, u"\u3042\u30A2\u30A4", 932},
      {"G0 := alphanumeric while GL holds G0", 1, {0x30, 0x21, 0x1B, 0x28, 0x4A, 0x41, 0x42}, u"\u4E9CAB", 932},
      {"G1 := hiragana after LS1", 1, {0x0E, 0x41, 0x1B, 0x29, 0x30, 0x22}, u"A\u3042", 932},
      {"G3 := Kanji while GL holds G3",
       1,
       {0x1B, 0x6F, 0x21, 0x1B, 0x24, 0x2B, 0x42, 0x30, 0x21},
       u"\u30A1\u4E9C",
       932},
      {"single shift to G2 after G2 := alphanumeric", 1, {0x1B, 0x2A, 0x4A, 0x19, 0x41, 0x42}, u"AB", 932},
      {"the alternate sets stay while G0 changes",
       1,
       {0x9B, 0x32, 0x20, 0x69, 0x1B, 0x28, 0x30, 0x41, 0xA1},
       u"A\u30A1",
       932},
      // A control sequence closes at any final byte: the text after it is kept.
      {"CSI SCR",
       1,
       {0x30, 0x21, 0x9B, 0x31, 0x3B, 0x35, 0x20, 0x67, 0x30, 0x22, 0x30, 0x23, 0xA2, 0xA4, 0xA6},
       u"\u4E9C\u5516\u5A03\u3042\u3044\u3046",
       932},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row: a page left by the row before could otherwise pass for one set by this
    // conversion, and the kUnchanged rows could not show that none was set.
    viewer::BroadcastCodePage = kUnchanged;
    // This has to run before the next check, because the conversion inside convert() is what sets
    // the code page.
    EXPECT_EQ(convert(c.location, c.input), c.text);
    EXPECT_EQ(viewer::BroadcastCodePage, c.codePage);
  }
}

// Parameter and intermediate bytes keep a control sequence open; every byte 0x40 to 0x7E ends it.
TEST(BroadcastText, EveryFinalByteClosesAControlSequence) {
  for (unsigned final = 0x40; final <= 0x7E; ++final) {
    SCOPED_TRACE(final);
    // 0x0E 0x41 gives "A", 0x9B opens the sequence and the bytes up to 0x20 keep it open. If the
    // byte under test failed to close it, the following 0x42 would be taken as the final byte and
    // "B" would be lost. Final byte 0x69 must not suppress the text either, since the parameters
    // here are not those that switch states in the table above.
    EXPECT_EQ(convert(1, {0x0E, 0x41, 0x9B, 0x37, 0x3B, 0x38, 0x20, static_cast<BYTE>(final), 0x42}), u"AB");
  }
}

TEST(BroadcastText, EveryByteOfASingleBytePageConvertsAsThePageConvertsTheWholeText) {
  struct Case {
    DWORD location;
    std::vector<BYTE> selector;
    UINT codePage;
  };
  // The pages differ from case to case, so a value left in BroadcastCodePage by the preceding case
  // cannot satisfy the check at the end of the loop.
  const Case cases[] = {{3, {}, 1252}, {0, {0x0B}, 28605}, {0, {0x10, 0x00, 0x01}, 28591}, {0, {0x12}, 949}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    std::vector<BYTE> input = c.selector;
    std::string expectedBytes;
    // Starts at 0x20 because a lower first byte would be read as a table selector in the case that
    // has none.
    for (int b = 0x20; b < 256; ++b) {
      input.push_back(static_cast<BYTE>(b));
      const bool control = b == 0x89 || b == 0x8A;
      // The byte is already in the input at this point, so skipping here expects the conversion to
      // drop it. After a selector the same two bytes are expected as spaces instead. That leaves
      // 222 expected bytes without a selector and 224 with one.
      if (control && c.selector.empty()) continue;  // left out without a selector
      expectedBytes += static_cast<char>(control ? 0x20 : b);
    }
    std::u16string expected(expectedBytes.size() + 1, u'\0');
    // The whole text goes through in one call because page 949 has lead bytes that combine with
    // the byte after them. The length -1 makes the call read up to the terminator and count it in
    // n, hence the resize to n - 1.
    const int n = MultiByteToWideChar(c.codePage, 0, expectedBytes.c_str(), -1, expected.data(),
                                      static_cast<int>(expected.size()));
    // Must stop the test on failure: with n at 0, n - 1 would become a huge size in the resize.
    ASSERT_GT(n, 0);
    expected.resize(static_cast<std::size_t>(n - 1));
    EXPECT_EQ(convert(c.location, input), expected);
    EXPECT_EQ(viewer::BroadcastCodePage, c.codePage);
  }
}

TEST(BroadcastText, NullPointersAndZeroLengthLeaveAnEmptyOutputAndTheCodePage) {
  viewer::IsdbtLocation = 1;
  viewer::BroadcastCodePage = kUnchanged;
  BYTE input[] = {0x0E, 0x41};
  BYTE scratch[4];
  // Nonzero to begin with, so the zero-length call has to write the terminator itself.
  WCHAR output[4] = {1, 1, 1, 1};
  viewer::ConvertString(input, 0, scratch, output);
  EXPECT_EQ(output[0], 0);
  viewer::ConvertString(nullptr, 2, scratch, output);
  viewer::ConvertString(input, 2, nullptr, output);
  // The output was already empty, so this shows that the calls with a null input or null scratch
  // buffer left no text in it.
  EXPECT_EQ(std::u16string(output), u"");
  // With no output there is nothing to inspect but the code page, which must still be kUnchanged
  // after all four calls.
  viewer::ConvertString(input, 2, scratch, nullptr);
  EXPECT_EQ(viewer::BroadcastCodePage, kUnchanged);
}

TEST(BroadcastText, EveryByteValueAfterEachAribPrefixEndsWithinTheBuffers) {
  // Each control, escape and shift followed by every byte: the decoder moves on and stays inside.
  const std::vector<std::vector<BYTE>> prefixes = {
      {}, {0x1B}, {0x1B, 0x24}, {0x1B, 0x24, 0x29}, {0x1B, 0x28}, {0x9B}, {0x9D}, {0x19}, {0x0E}, {0x90}};
  for (const auto& prefix : prefixes) {
    for (int b = 0; b < 256; ++b) {
      std::vector<BYTE> input = prefix;
      input.push_back(static_cast<BYTE>(b));
      // One more byte follows the value under test, so a decoder that takes it for the start of a
      // longer code still has something to read before the input ends.
      input.push_back(0xA2);
      // The text is not compared. The checks are those inside convert(): input bytes unchanged,
      // text within its bound and zeros up to the end of the output.
      convert(1, input);
    }
  }
}

TEST(BroadcastText, JisPairsBecomeShiftJisAndAnOddCountWritesNothing) {
  struct Case {
    std::vector<BYTE> jis;
    std::vector<BYTE> sjis;
  };
  // The rows cover the branches of the mapping. An even first byte adds 0x7E to the second (0x30
  // 0x21 gives 0x9F), while an odd one adds 0x1F (0x21 0x21 gives 0x40), or 0x20 from 0x60 on to
  // step over 0x7F (0x23 0x60 gives 0x80). Lead bytes past 0x9F continue at 0xE0, as 0x5F 0x60
  // shows.
  const Case cases[] = {{{0x30, 0x21}, {0x88, 0x9F}}, {{0x21, 0x21}, {0x81, 0x40}}, {{0x7E, 0x7E}, {0xEF, 0xFC}},
                        {{0x5F, 0x60}, {0xE0, 0x80}}, {{0x23, 0x60}, {0x82, 0x80}}, {{0x30, 0x21, 0x24, 0x22}, {0x88, 0x9F, 0x82, 0xA0}}};
  for (const auto& c : cases) {
    std::vector<BYTE> out(3 + c.sjis.size(), 0);
    // The last argument is the offset in the output where writing starts, here 3. The result is 1
    // for success and not a count of pairs: the four-byte row returns 1 as well.
    EXPECT_EQ(viewer::ConvertJisToSjis(c.jis.data(), static_cast<DWORD>(c.jis.size()), out.data(), 3), 1u);
    EXPECT_EQ(std::vector<BYTE>(out.begin() + 3, out.end()), c.sjis);
  }
  const BYTE odd[] = {0x30, 0x21, 0x30};
  BYTE out[4] = {0x55, 0x55, 0x55, 0x55};
  // The first pair is complete, yet nothing of it may be written: the odd count is refused before
  // any output.
  EXPECT_EQ(viewer::ConvertJisToSjis(odd, 3, out, 0), 0u);
  EXPECT_EQ(out[0], 0x55);
}

TEST(BroadcastText, DateAndTimeDigitsNeedTheirFullSize) {
  WCHAR out[16];
  const BYTE time[] = {9, 5, 7};
  // "09:05:07" and its terminator take 9 units, but the function asks for 10. Given 9, it clears
  // those 9 and writes no digits, as the next call shows.
  viewer::FormatTimeDigits(time, 10, out, u':');
  EXPECT_EQ(std::u16string(out), u"09:05:07");
  std::fill(std::begin(out), std::end(out), u'x');
  viewer::FormatTimeDigits(time, 9, out, u':');
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], 0) << i;
  // The unit just past the stated size keeps its filler, so the clearing stops at that size.
  EXPECT_EQ(out[9], u'x');

  // The members 2023, 5, 7 come out in the order second, third, first, padded to two digits. The
  // text and terminator take 11 units, but 12 are required.
  const viewer::BroadcastDate date{2023, 5, 7};
  viewer::FormatDateDigits(&date, 12, out, u'/');
  EXPECT_EQ(std::u16string(out), u"05/07/2023");
  std::fill(std::begin(out), std::end(out), u'x');
  viewer::FormatDateDigits(&date, 11, out, u'/');
  for (int i = 0; i < 11; ++i) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[11], u'x');
}

}  // namespace
