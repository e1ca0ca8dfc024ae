/*
 * Covers the bounded UTF-16 string calls, the UTF-8 conversions and the debug trace. Many
 * destinations sit inside a `Guarded` block, so a write outside the buffer shows as a changed
 * guard unit even when the resulting text is right.
 */
#include "platform/win32/wstring.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/win32/trace.h"

namespace {

// A destination with guard units on both sides: a bounded call must leave them alone.
template <std::size_t N>
struct Guarded {
  std::array<WCHAR, N + 8> all;
  // The destination is filled as well, so it holds no terminator until a call writes one.
  Guarded() { all.fill(u'#'); }
  WCHAR* data() { return all.data() + 4; }
  bool guardsIntact() const {
    for (std::size_t i = 0; i < 4; ++i) {
      if (all[i] != u'#' || all[N + 4 + i] != u'#') return false;
    }
    return true;
  }
};

TEST(BoundedString, CopyNeverOverflowsAndAlwaysTerminates) {
  struct Case {
    std::size_t cap;
    const char16_t* src;
    HRESULT hr;
    std::u16string result;
  };
  // The capacity includes the terminator: 6 units just hold the five letters, while 5 leave room
  // for four and report the cut.
  const Case cases[] = {
      {8, u"short", S_OK, u"short"},
      {6, u"short", S_OK, u"short"},
      {5, u"short", STRSAFE_E_INSUFFICIENT_BUFFER, u"shor"},
      {1, u"short", STRSAFE_E_INSUFFICIENT_BUFFER, u""},
  };
  for (const auto& c : cases) {
    Guarded<8> dst;
    EXPECT_EQ(StringCchCopyW(dst.data(), c.cap, c.src), c.hr) << c.cap;
    EXPECT_EQ(std::u16string(dst.data()), c.result);
    EXPECT_TRUE(dst.guardsIntact());
  }
  Guarded<8> dst;
  EXPECT_EQ(StringCchCopyW(dst.data(), 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_TRUE(dst.guardsIntact());
  // With capacity 0 there is no room even for a terminator, so nothing may be written.
  EXPECT_EQ(dst.data()[0], u'#');
}

TEST(BoundedString, CatAppendsWithinTheCapacity) {
  Guarded<8> dst;
  ASSERT_EQ(StringCchCopyW(dst.data(), 8, u"CH "), S_OK);
  EXPECT_EQ(StringCchCatW(dst.data(), 8, u"12"), S_OK);
  // Five units are in use, which leaves two before the terminator: "34" is appended and the cut is
  // reported.
  EXPECT_EQ(StringCchCatW(dst.data(), 8, u"3456"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(dst.data()), u"CH 1234");
  EXPECT_TRUE(dst.guardsIntact());
  std::array<WCHAR, 4> full{u'a', u'b', u'c', u'd'};  // no terminator within the capacity
  EXPECT_EQ(StringCchCatW(full.data(), full.size(), u"x"), STRSAFE_E_INVALID_PARAMETER);
  std::size_t len = 99;
  EXPECT_EQ(StringCchLengthW(full.data(), full.size(), &len), STRSAFE_E_INVALID_PARAMETER);
  // The limit counts the terminator, the returned length does not.
  EXPECT_EQ(StringCchLengthW(u"abc", 4, &len), S_OK);
  EXPECT_EQ(len, 3u);
}

TEST(BoundedString, LstrcpynAndLengthAndCaseBlindCompare) {
  Guarded<4> dst;
  EXPECT_EQ(lstrcpynW(dst.data(), u"abcdef", 4), dst.data());
  EXPECT_EQ(std::u16string(dst.data()), u"abc");
  EXPECT_TRUE(dst.guardsIntact());
  EXPECT_EQ(lstrcpynW(dst.data(), u"abc", 0), nullptr);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenW(u"TForm1"), 6);
  EXPECT_EQ(_wcsicmp(u"TForm1", u"tform1"), 0);
  EXPECT_LT(_wcsicmp(u"abc", u"ABD"), 0);
  EXPECT_GT(_wcsicmp(u"abcd", u"ABC"), 0);
  EXPECT_NE(_wcsicmp(u"\u00C4", u"\u00E4"), 0) << "only ASCII letters fold, as in the C locale";
  // The first five units match apart from case; the names differ only from the sixth.
  EXPECT_EQ(_wcsnicmp(u"Menu_ENG", u"MENU_G", 5), 0);
}

TEST(BoundedString, Utf8ConversionsReplaceWhatIsIllFormed) {
  EXPECT_EQ(win32::toUtf8(u"日本 𝄞"), "日本 𝄞");
  EXPECT_EQ(win32::fromUtf8("日本 𝄞"), u"日本 𝄞");
  // A low surrogate without its high half becomes U+FFFD, these three bytes in UTF-8.
  EXPECT_EQ(win32::toUtf8(std::u16string(1, static_cast<char16_t>(0xDC00))), "\xEF\xBF\xBD");
  // A four-byte sequence cut after three bytes gives one replacement, not three.
  EXPECT_EQ(win32::fromUtf8("\xF0\x9D\x84"), u"\uFFFD");
  EXPECT_EQ(win32::fromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD") << "overlong forms are refused byte by byte";
}

TEST(Trace, SilentUnlessCapturedOrSwitchedOn) {
  std::string seen;
  {
    win32::ScopedTraceSink capture([&](std::string_view text) { seen += text; });
    OutputDebugStringA("scan start\n");
    OutputDebugStringW(u"チャンネル 13\n");
    OutputDebugStringA(nullptr);
  }
  EXPECT_EQ(seen, "scan start\nチャンネル 13\n");
  OutputDebugStringA("after the capture\n");
  // The sink ended with its block, so later output no longer reaches `seen`.
  EXPECT_EQ(seen, "scan start\nチャンネル 13\n");
}

}  // namespace
