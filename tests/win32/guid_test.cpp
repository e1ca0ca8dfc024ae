/*
 * Checks that a GUID survives the trip between text, structure and bytes, and that status codes
 * keep the numbers and success tests callers rely on.
 */
#include "platform/win32/guid.h"
#include "platform/win32/status.h"

#include <gtest/gtest.h>

namespace {

DEFINE_GUID(kSample, 0x6B29FC40, 0xCA47, 0x1067, 0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA);

TEST(Guid, ParsesAndFormatsTheBracedForm) {
  auto g = win32::parseGuid("{6b29fc40-CA47-1067-B31D-00DD010662DA}");
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, kSample);
  EXPECT_EQ(win32::formatGuid(kSample), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  // Braces are optional and the text may be narrow or UTF-16.
  EXPECT_EQ(win32::parseGuid(u"6B29FC40-CA47-1067-B31D-00DD010662DA"), kSample);
}

TEST(Guid, RejectsMalformedText) {
  for (const char* bad : {"", "{6B29FC40-CA47-1067-B31D-00DD010662D}", "{6B29FC40-CA47-1067-B31D-00DD010662DAX",
                          "6B29FC40xCA47-1067-B31D-00DD010662DA", "{6B29FC40-CA47-1067-B31D-00DD010662DG}"})
    EXPECT_FALSE(win32::parseGuid(bad)) << bad;
}

TEST(Guid, BytesAreLittleEndianInTheFirstThreeFields) {
  auto b = win32::guidBytes(kSample);
  // 0x6B29FC40 is stored as 40 FC 29 6B; from b[8] on, the bytes keep their written order.
  EXPECT_EQ(b[0], 0x40);
  EXPECT_EQ(b[3], 0x6B);
  EXPECT_EQ(b[4], 0x47);
  EXPECT_EQ(b[8], 0xB3);
  EXPECT_EQ(win32::guidFromBytes(b.data()), kSample);
}

TEST(Guid, StringFromGuid2NeedsRoomForTheTerminator) {
  // The text takes 38 characters and its terminator one more; the returned count includes it.
  WCHAR buf[39];
  EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0);
  EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
  EXPECT_EQ(std::u16string(buf), u"{6B29FC40-CA47-1067-B31D-00DD010662DA}");
}

TEST(Status, CodesKeepThePlatformValues) {
  EXPECT_EQ(static_cast<std::uint32_t>(E_FAIL), 0x80004005u);
  EXPECT_EQ(static_cast<std::uint32_t>(VFW_E_NOT_COMMITTED), 0x80040211u);
  EXPECT_EQ(static_cast<std::uint32_t>(STATUS_UNSUCCESSFUL), 0xC0000001u);
  EXPECT_EQ(STATUS_TIMEOUT, 0x102);
  EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)), 0x80070032u);
  // A time-out counts as success for NT_SUCCESS, so callers must compare with STATUS_TIMEOUT
  // itself.
  EXPECT_TRUE(NT_SUCCESS(STATUS_TIMEOUT));
  EXPECT_FALSE(SUCCEEDED(E_PROP_ID_UNSUPPORTED));
}

}  // namespace
