/*
 * Checks conversion between byte code pages and UTF-16 in both directions, including the error
 * paths. Two helpers size and then fill a string for tests that compare content, while tests of
 * return values, error codes or buffer limits call the API directly. The last test changes the
 * ANSI page, which stays changed after the call, so it has to put UTF-8 back.
 */
#include "platform/win32/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/status.h"

namespace {

// The first call, with no buffer, only returns the length. A failed conversion also returns 0 and
// so gives an empty string, which is why tests of failures don't use this helper. The explicit
// length keeps a terminator out of the result.
std::u16string toWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  const int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  if (n > 0) {
    EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
  }
  return out;
}

// The pointer goes to both calls, and it must be null for UTF-8, which rejects it.
std::string toBytes(UINT cp, const std::u16string& text, DWORD flags = 0, BOOL* usedDefault = nullptr) {
  const int n =
      WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, usedDefault);
  std::string out(static_cast<std::size_t>(n), '\0');
  if (n > 0) {
    EXPECT_EQ(WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                                  usedDefault),
              n);
  }
  return out;
}

struct RoundTrip {
  UINT codePage;
  std::u16string text;
};

// A text for every page the system uses, in the characters of that page.
const RoundTrip kRoundTrips[] = {
    {932, u"日本語のテキスト ｶﾀｶﾅ ①②Ⅰ㈱㍉∵≒ ⅰⅱ髙﨑纊"},  // with NEC row 13 and IBM extensions
    {936, u"简体中文电视节目"},
    {949, u"한국어 방송 똠방각하"},
    {950, u"繁體中文節目表"},
    {1252, u"Café € “quoted” Œuvre ß"},
    {28591, u"Ça va? Øre ÿ"},
    {28592, u"Příliš žluťoučký kůň"},
    {28593, u"Ħ ĝ ŝ ŭ Ż"},
    {28594, u"Ā ĸ Ŗ ū"},
    {28595, u"Русский текст"},
    {28596, u"نص عربي"},
    {28597, u"Ελληνικά"},
    {28598, u"טקסט עברי"},
    {28599, u"Türkçe İğ ş"},
    {28603, u"Lietuvių ž ų ė"},
    {28605, u"Euro € Š Ÿ œ"},
    {65001, u"UTF-8 ✓ 𝄞 日本"},
};

TEST(CodePage, EveryPageRoundTrips) {
  for (const auto& rt : kRoundTrips) {
    // Starts as TRUE so that the check below passes only if the conversion cleared it.
    BOOL usedDefault = TRUE;
    const std::string bytes = toBytes(rt.codePage, rt.text, 0, rt.codePage == CP_UTF8 ? nullptr : &usedDefault);
    ASSERT_FALSE(bytes.empty()) << rt.codePage;
    if (rt.codePage != CP_UTF8) {
      EXPECT_FALSE(usedDefault) << rt.codePage;
    }
    // The strict flag turns an undecodable byte into a failure, hence an empty string that cannot
    // match, instead of a replacement character.
    EXPECT_EQ(toWide(rt.codePage, bytes, MB_ERR_INVALID_CHARS), rt.text) << rt.codePage;
  }
}

TEST(CodePage, ShiftJisExtensionsDecodeAndComeBackToThePreferredRow) {
  // NEC row 13 (①, Ⅰ, ㈱), IBM extensions (ⅰ, 髙) and the NEC-selected IBM row (纊 at 0xED40).
  const std::string sjis = "\x87\x40\x87\x54\x87\x8A\xFA\x40\xFB\xFC\xED\x40";
  // Six two-byte codes give six characters. The last, ED 40, shares its character with FA 5C, the
  // code expected on the way back.
  EXPECT_EQ(toWide(932, sjis, MB_ERR_INVALID_CHARS), u"①Ⅰ㈱ⅰ髙纊");
  // A character with two codes goes back to the IBM row.
  EXPECT_EQ(toBytes(932, u"①Ⅰ㈱ⅰ髙纊"), "\x87\x40\x87\x54\x87\x8A\xFA\x40\xFB\xFC\xFA\x5C");
  // Characters of JIS X 0208 that NEC row 13 repeats go back to their JIS X 0208 codes.
  EXPECT_EQ(toBytes(932, u"∵≒\uFFE2"), "\x81\xE6\x81\xE0\x81\xCA");
  // Decoding accepts the repeated codes too, although encoding never chooses them for these
  // characters.
  EXPECT_EQ(toWide(932, "\x87\x9A\x87\x90\xFA\x54"), u"∵≒\uFFE2");
  EXPECT_EQ(toWide(932, "\x5C\x7E"), u"\\~");
  // Half-width katakana are single bytes, so neither is taken as the lead byte of a pair.
  EXPECT_EQ(toWide(932, "\xB1\xB2"), u"ｱｲ");
}

TEST(CodePage, PagesThePlatformLacksFail) {
  for (UINT cp : {28600u, 28601u, 28602u, 28604u, 28606u, 28590u, 12345u}) {
    // Eight units are ample for "abc" and its terminator, so only the page number can cause the
    // failure.
    WCHAR out[8] = {};
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(cp, 0, "abc", -1, out, 8), 0) << cp;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << cp;
    EXPECT_FALSE(IsValidCodePage(cp)) << cp;
  }
  for (UINT cp : {28591u, 28592u, 28593u, 28594u, 28595u, 28596u, 28597u, 28598u, 28599u, 28603u, 28605u}) {
    EXPECT_TRUE(IsValidCodePage(cp)) << cp;
  }
}

TEST(CodePage, LengthsBuffersAndTerminators) {
  WCHAR out[8];
  std::fill(std::begin(out), std::end(out), u'#');
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4) << "-1 counts the terminator";
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, out, 8), 4);
  EXPECT_EQ(std::u16string(out), u"abc");
  // With an explicit length no terminator is added to the count or the output.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, out, 8), 3);
  // The calls above left text in the buffer, so it is refilled before the check that a failed call
  // leaves it untouched.
  std::fill(std::begin(out), std::end(out), u'#');
  SetLastError(0);
  // Ten letters and the terminator need 11 units, and only 8 are offered.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abcdefghij", -1, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  for (WCHAR c : out) EXPECT_EQ(c, u'#') << "nothing written past or into a too-small buffer";
  // A source length of zero is an error, not an empty conversion.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 0, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  char bytes[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"abcd", -1, bytes, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(bytes, 4), "####");
  // Three letters and the terminator fill the four bytes exactly, whereas "abcd" needed five.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"abc", -1, bytes, 4, nullptr, nullptr), 4);
  EXPECT_STREQ(bytes, "abc");
}

TEST(CodePage, InvalidSequencesBecomeTheDefaultCharacterOrFail) {
  // C3 needs a continuation byte and "(" is not one, so only C3 is replaced and "(" survives. ED
  // A0 80 would encode a surrogate, and each of its three bytes is replaced separately.
  EXPECT_EQ(toWide(CP_UTF8, "a\xC3(b\xED\xA0\x80"), u"a\uFFFD(b\uFFFD\uFFFD\uFFFD");
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3(", 3, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // Page 932 substitutes U+30FB, the katakana middle dot, where UTF-8 uses U+FFFD.
  EXPECT_EQ(toWide(932, "a\x81"), u"a\u30FB") << "a lead byte at the end";
  EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "a\x81", 2, nullptr, 0), 0);
  EXPECT_EQ(toWide(1252, "\x81\x8D"), u"\u0081\u008D") << "1252's undefined bytes pass through as C1";
}

TEST(CodePage, CompositeDecomposesIntoBaseAndCombiningMarks) {
  // Three bytes become five units: two letters split into base and mark, and "n" has nothing to
  // split.
  EXPECT_EQ(toWide(1252, "\xC4\xE9n", MB_COMPOSITE), u"A\u0308e\u0301n");
  EXPECT_EQ(toWide(1252, "\xC4", MB_PRECOMPOSED), u"\u00C4");
  // The two flags ask for opposite forms, so together they are refused.
  EXPECT_EQ(MultiByteToWideChar(1252, MB_COMPOSITE | MB_PRECOMPOSED, "a", 1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // UTF-8 by number takes only MB_ERR_INVALID_CHARS, as on the platform.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_COMPOSITE, "a", 1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // The OEM page (UTF-8 here) still serves the command-line conversion with MB_COMPOSITE.
  ASSERT_EQ(GetOEMCP(), CP_UTF8);
  EXPECT_EQ(toWide(CP_OEMCP, "Schedule Monitor \xC3\xA9", MB_COMPOSITE), u"Schedule Monitor e\u0301");
  // Back: the composite check joins them again.
  EXPECT_EQ(toBytes(1252, u"A\u0308e\u0301", WC_COMPOSITECHECK), "\xC4\xE9");
}

TEST(CodePage, DefaultCharacterAndBestFit) {
  BOOL used = FALSE;
  // A best-fit letter does not count as the default character, so the flag stays FALSE.
  EXPECT_EQ(toBytes(1252, u"\u0100x", 0, &used), "Ax") << "best fit: the base letter";
  EXPECT_FALSE(used);
  EXPECT_EQ(toBytes(1252, u"\u0100x", WC_NO_BEST_FIT_CHARS, &used), "?x");
  EXPECT_TRUE(used);
  char out[8] = {};
  // The kanji is missing from this Cyrillic page and becomes "*", the second letter becomes B6,
  // and the terminator makes three bytes.
  EXPECT_EQ(WideCharToMultiByte(28595, 0, u"日Ж", -1, out, 8, "*", &used), 3);
  EXPECT_STREQ(out, "*\xB6");
  EXPECT_TRUE(used);
  // UTF-8 refuses a custom default character even when the text would not need one.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, "*", nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The unpaired surrogate is appended as a number and comes out as the three bytes of U+FFFD. The
  // strict flag below makes the same unit an error.
  EXPECT_EQ(toBytes(CP_UTF8, std::u16string(u"a") + static_cast<char16_t>(0xD800)), "a\xEF\xBF\xBD");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePage, AnsiAndOemPagesAreSettable) {
  EXPECT_EQ(GetACP(), CP_UTF8);
  ASSERT_TRUE(win32::setAnsiCodePage(932));
  // CP_ACP is resolved at each call, so these four bytes are read as two 932 characters.
  EXPECT_EQ(toWide(CP_ACP, "\x93\xFA\x96\x7B"), u"日本");
  // The viewer turns this broadcast-font name (code page 950 bytes) to UTF-16 with the ANSI page.
  ASSERT_TRUE(win32::setAnsiCodePage(950));
  EXPECT_EQ(toWide(CP_ACP, "\xB2\xD3\xA9\xFA\xC5\xE9"), u"細明體");
  EXPECT_FALSE(win32::setAnsiCodePage(28602));
  // Restores the page this test found at its start, which other code using CP_ACP would otherwise
  // see changed.
  ASSERT_TRUE(win32::setAnsiCodePage(CP_UTF8));
}

}  // namespace
