// FakeQuillon's working exports: the registry operation with the library's rules and volatile
// keys, and the JIS conversion over the character decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "libs/charcode/jis2unicode.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"

namespace {

// Checks the fake library's own registry and text conversion through the imports and registry
// helpers that the viewer calls. The fixture binds the fake before a test and unbinds it
// afterwards. The registry tests seed a key directly in the fake, work on it through viewer
// handles and then look into the fake again to see what was stored. The conversion test follows a
// handed-out buffer from its creation to its release.
class FakeQuillonTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(viewer::BindQuillonImports(quillon.table(), u"Quillon")); }
  void TearDown() override { viewer::UnbindQuillonImports(); }
  viewerkit::FakeQuillon quillon;
};

TEST_F(FakeQuillonTest, VolatileKeysVanishAtRebootAndKeepTheirDisposition) {
  // Setting a value here creates the ordinary parent key, which has to survive the reboot below
  // while the volatile key under it goes.
  quillon.registry().setString(u"HKCU\\Software\\Solvane\\Application", u"Install Path", u"\\opt\\");
  HKEY info = nullptr;
  DWORD disposition = 0;
  const auto* subKey = u"Software\\Solvane\\Application\\DeviceIdentifierInformation";
  // The registry helpers return 1 for success and 0 for failure, unlike the Windows calls, where 0
  // means success.
  ASSERT_EQ(viewer::RegistryCreateKey(HKEY_CURRENT_USER, subKey, REG_OPTION_VOLATILE, &info, &disposition), 1u);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(viewer::RegistryWriteDword(info, u"DeviceIdentifierIndex", 3), 1u);
  HKEY again = nullptr;
  ASSERT_EQ(viewer::RegistryCreateKey(HKEY_CURRENT_USER, subKey, REG_OPTION_VOLATILE, &again, &disposition), 1u);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // Below a volatile key only volatile keys may be made.
  HKEY child = nullptr;
  // Option 0 asks for an ordinary key, so the request is refused under the volatile parent.
  EXPECT_EQ(viewer::RegistryCreateKey(info, u"Device1", 0, &child, &disposition), 0u);
  viewer::RegistryCloseKey(info);
  viewer::RegistryCloseKey(again);

  quillon.registry().reboot();
  EXPECT_FALSE(quillon.registry().keyExists(u"HKCU\\Software\\Solvane\\Application\\DeviceIdentifierInformation"));
  EXPECT_TRUE(quillon.registry().keyExists(u"HKCU\\Software\\Solvane\\Application"));
  EXPECT_EQ(viewer::RegistryOpenKey(HKEY_CURRENT_USER, subKey, &info), 0u);
}

TEST_F(FakeQuillonTest, StringsAreStoredAs256UnitsAndReadOnlyAsStrings) {
  quillon.registry().setString(u"HKCU\\Software\\Test", u"Seed", u"");
  HKEY key = nullptr;
  // The key must already exist for an open, which is why a value was seeded; the trailing
  // backslash in the path is accepted.
  ASSERT_EQ(viewer::RegistryOpenKey(HKEY_CURRENT_USER, u"Software\\Test\\", &key), 1u);
  const std::u16string text300(300, u'x');
  ASSERT_EQ(viewer::RegistryWriteString(key, u"Long", text300.c_str()), 1u);
  ASSERT_EQ(viewer::RegistryWriteString(key, u"Short", u"abc"), 1u);
  // Of the 300 units written, 256 are kept, at two bytes each: 512 bytes.
  EXPECT_EQ(quillon.registry().bytes(u"HKCU\\Software\\Test", u"Long")->size(), 512u);
  EXPECT_EQ(quillon.registry().string(u"HKCU\\Software\\Test", u"Long"), text300.substr(0, 256));

  // Without a size the read copies exactly the stored bytes: no terminator for a full value.
  std::u16string raw(300, u'#');
  // The request is filled in by hand to leave out the buffer's size and so reach the unbounded
  // read. The caller must then supply a buffer large enough for the stored value.
  RegistryOperationRequest request{};
  request.Operation = kRegistryGetString;
  request.Key = key;
  request.ValueName = u"Long";
  request.StringData = raw.data();
  ASSERT_TRUE(viewer::QLN_RegistryOperation(&request));
  EXPECT_EQ(raw.substr(0, 256), text300.substr(0, 256));
  // The unit after the 256 copied ones still holds its filler, so a caller that needs a terminated
  // string has to add the zero itself.
  EXPECT_EQ(raw[256], u'#');

  // A DWORD is no string: the read fails and leaves the buffer alone; and the reverse.
  ASSERT_EQ(viewer::RegistryWriteDword(key, u"Number", 7), 1u);
  request.ValueName = u"Number";
  raw.assign(8, u'#');
  request.StringData = raw.data();
  EXPECT_FALSE(viewer::QLN_RegistryOperation(&request));
  EXPECT_EQ(raw, std::u16string(8, u'#'));
  DWORD value = 0;
  EXPECT_EQ(viewer::RegistryReadDword(key, u"Short", &value), 0u);
  EXPECT_EQ(viewer::RegistryReadDword(key, u"Number", &value), 1u);
  EXPECT_EQ(value, 7u);

  // Deleting a value takes its name from StringData.
  RegistryOperationRequest del{};
  del.Operation = kRegistryDeleteValue;
  del.Key = key;
  // ValueName and StringData name different values on purpose: "Number" goes and "Short" stays,
  // which shows which field the delete reads.
  del.ValueName = u"Short";
  del.StringData = const_cast<LPWSTR>(u"Number");
  EXPECT_TRUE(viewer::QLN_RegistryOperation(&del));
  EXPECT_FALSE(quillon.registry().dword(u"HKCU\\Software\\Test", u"Number"));
  EXPECT_TRUE(quillon.registry().string(u"HKCU\\Software\\Test", u"Short"));
  viewer::RegistryCloseKey(key);
  // Counts the handles still open, so a close missed in this test would show here.
  EXPECT_EQ(quillon.registry().openKeyCount(), 0u);
}

TEST_F(FakeQuillonTest, ConvertsJisTextAndCountsTheBuffersItHandsOut) {
  // Two characters of two bytes, high byte first: 0x3021 and 0x3022.
  const BYTE text[] = {0x30, 0x21, 0x30, 0x22};
  WCHAR* buffer = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(viewer::QLN_ConvertStringJIS2Unicode(text, sizeof text, &buffer, &bytes));
  ASSERT_NE(buffer, nullptr);
  // The size is in bytes, not characters: two characters of two bytes give 4.
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(buffer[0], charcode::LookupJISX0208Unicode(0x3021));
  EXPECT_EQ(buffer[1], charcode::LookupJISX0208Unicode(0x3022));
  EXPECT_EQ(quillon.liveConvertedBuffers(), 1u);
  // The release takes the pointer's address and sets the pointer to null, so the caller is not
  // left holding a freed buffer.
  viewer::QLN_ReleaseConvertedStringBuffer(&buffer);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(quillon.liveConvertedBuffers(), 0u);
  EXPECT_FALSE(viewer::QLN_ConvertStringJIS2Unicode(text, 0, &buffer, &bytes));
  quillon.fail("QLN_ConvertStringJIS2Unicode");
  EXPECT_FALSE(viewer::QLN_ConvertStringJIS2Unicode(text, sizeof text, &buffer, &bytes));
  // Refused calls are counted too: one success, one with no input and one forced failure make 3.
  EXPECT_EQ(quillon.callCount("QLN_ConvertStringJIS2Unicode"), 3u);
}

}  // namespace
