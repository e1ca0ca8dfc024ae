// The registry calls: keys, values, enumeration, deletion and access, on a temporary store.
#include <gtest/gtest.h>

#include <vector>

#include "tests/registry/registry_helpers.h"
#include "tests/registry/temp_store.h"

namespace {

// Exercises the registry calls through their return codes, sizes and dispositions rather than
// through the files. A typical test makes a key under a predefined root, acts on it through one
// handle and checks the result through another, which shows that state belongs to the key and not
// to the handle. gtest builds the fixture anew for each test, so the store member gives every test
// its own keys, and it must exist before the first registry call. Expected errors pass through
// code(), which turns the unsigned constants into the signed type the calls return.
class RegistryTest : public ::testing::Test {
 protected:
  TempRegistryStore store_;
};

TEST_F(RegistryTest, CreateReportsNewOrExistingKey) {
  DWORD disposition = 0;
  HKEY a = createKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application", 0, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY b = createKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application", 0, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // The missing keys on the way were created too.
  HKEY mid = createKey(HKEY_CURRENT_USER, u"Software\\Solvane", 0, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // Relative to an open key, with an empty sub-key (the key itself) and a trailing separator.
  HKEY c = createKey(mid, u"Application\\", 0, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  HKEY d = createKey(a, u"", 0, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // Written through d, which came from an empty sub-key of a, and read through b, which was opened
  // by full path: the handles share one key.
  ASSERT_EQ(setDword(d, u"Application Status", 7), kOk);
  EXPECT_EQ(getDword(b, u"Application Status"), 7u);
  for (HKEY h : {a, b, mid, c, d}) EXPECT_EQ(RegCloseKey(h), kOk);
  // The handle was closed in the loop above, so a second close is refused as an unknown handle.
  EXPECT_EQ(RegCloseKey(a), code(ERROR_INVALID_HANDLE));

  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &h), code(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(h, nullptr);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirCase) {
  HKEY a = createKey(HKEY_CURRENT_USER, u"Software\\Solvane\\DeviceIdentifierInformation");
  ASSERT_EQ(setDword(a, u"DeviceIdentifierIndex", 3), kOk);
  HKEY b = openKey(HKEY_CURRENT_USER, u"SOFTWARE\\solvane\\deviceidentifierinformation");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(getDword(b, u"DEVICEIDENTIFIERINDEX"), 3u);
  ASSERT_EQ(setDword(b, u"deviceidentifierindex", 4), kOk);  // the same value, not a second one
  WCHAR name[64];
  // The count goes in as the room in the buffer and comes out as the name's length without its
  // terminator. It has to be set back to 64 before each call, or the next one would see only the
  // last name's length as room.
  DWORD cch = 64;
  // The value was set again under a lower-case name, but the spelling of the first write stays.
  // Index 1 then gives no more items, which proves that no second value was added.
  ASSERT_EQ(RegEnumValueW(a, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), kOk);
  EXPECT_EQ(std::u16string_view(name, cch), u"DeviceIdentifierIndex");
  cch = 64;
  EXPECT_EQ(RegEnumValueW(a, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), code(ERROR_NO_MORE_ITEMS));
  HKEY sw = openKey(HKEY_CURRENT_USER, u"software");
  cch = 64;
  DWORD index = 0;
  std::vector<std::u16string> names;
  while (RegEnumKeyExW(sw, index++, name, &cch, nullptr, nullptr, nullptr, nullptr) == kOk) {
    names.emplace_back(name, cch);
    cch = 64;
  }
  // "Classes" is listed although this test does not make it: the store provides that key itself. A
  // test that lists Software has to expect it.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Classes", u"Solvane"}));
  // Beyond ASCII too.
  HKEY u1 = createKey(HKEY_CURRENT_USER, u"Software\\Ünïcode Кей");
  HKEY u2 = openKey(HKEY_CURRENT_USER, u"Software\\üNÏCODE кЕЙ");
  EXPECT_NE(u2, nullptr);
  for (HKEY h : {a, b, sw, u1, u2}) RegCloseKey(h);
}

TEST_F(RegistryTest, ClassesRootIsTheCurrentUsersClassesKey) {
  HKEY a = createKey(HKEY_CLASSES_ROOT, u"CLSID\\{5E0A7C31-6B2D-4F8E-9A41-2C7D0B93E611}");
  // A null name addresses the default value, the same one that the empty name reads below.
  ASSERT_EQ(setString(a, nullptr, u"Test Widget"), kOk);
  HKEY b = openKey(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{5E0A7C31-6B2D-4F8E-9A41-2C7D0B93E611}");
  ASSERT_NE(b, nullptr);
  // "Test Widget" is 11 characters; the twelfth unit is the terminator, which setString stores
  // along with the text.
  EXPECT_EQ(getUnits(b, nullptr), std::u16string(u"Test Widget", 12));
  EXPECT_EQ(getUnits(b, u""), std::u16string(u"Test Widget", 12));  // empty name: the default value too
  RegCloseKey(a);
  RegCloseKey(b);
}

TEST_F(RegistryTest, QueryGivesTypeAndSizeThenData) {
  HKEY k = createKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application");
  ASSERT_EQ(setString(k, u"Install Path", u"C:\\Program Files\\Solvane\\"), kOk);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(k, u"Install Path", nullptr, &type, nullptr, &size), kOk);
  EXPECT_EQ(type, REG_SZ);
  // The path has 25 characters and a terminator, so 26 units of 2 bytes, 52 in all. Sizes are in
  // bytes, not characters.
  EXPECT_EQ(size, 2u * 26);
  std::vector<BYTE> small(10, 0xEE);
  DWORD smallSize = 10;
  // Ten bytes cannot hold the 52, so the call fails but still writes the needed size, which lets a
  // caller allocate and try again.
  EXPECT_EQ(RegQueryValueExW(k, u"Install Path", nullptr, &type, small.data(), &smallSize), code(ERROR_MORE_DATA));
  EXPECT_EQ(smallSize, size);
  // A data buffer without a size is refused, since the call could not know how much room there is.
  EXPECT_EQ(RegQueryValueExW(k, u"Install Path", nullptr, &type, small.data(), nullptr),
            code(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegQueryValueExW(k, u"Missing", nullptr, &type, nullptr, &size), code(ERROR_FILE_NOT_FOUND));

  // Data is kept exactly: a string written without terminator, or padded with zeros, stays so.
  const char16_t padded[8] = u"ab";
  // All 16 bytes of the array are stored: a, b and six zero units. Trimming at the first zero
  // would break the comparison below.
  ASSERT_EQ(RegSetValueExW(k, u"Padded", 0, REG_SZ, reinterpret_cast<const BYTE*>(padded), sizeof padded), kOk);
  EXPECT_EQ(getUnits(k, u"Padded"), std::u16string(padded, 8));
  // Six bytes are exactly x, y and z, and no terminator is added on writing or reading, so code
  // that reads a string must not count on finding one.
  ASSERT_EQ(RegSetValueExW(k, u"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"xyz"), 6), kOk);
  EXPECT_EQ(getUnits(k, u"Bare"), u"xyz");
  // Null data is accepted with length 0 and makes an empty value. With length 4, as in the "Bad"
  // call, there is nothing to copy from and the call is refused.
  ASSERT_EQ(RegSetValueExW(k, u"Empty", 0, REG_BINARY, nullptr, 0), kOk);
  ASSERT_EQ(RegQueryValueExW(k, u"Empty", nullptr, &type, nullptr, &size), kOk);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(RegSetValueExW(k, u"Bad", 0, REG_BINARY, nullptr, 4), code(ERROR_INVALID_PARAMETER));

  // Deleting ignores case as well. The second delete uses the original spelling and finds nothing,
  // so the value is really gone.
  EXPECT_EQ(RegDeleteValueW(k, u"install path"), kOk);
  EXPECT_EQ(RegDeleteValueW(k, u"Install Path"), code(ERROR_FILE_NOT_FOUND));
  RegCloseKey(k);
}

TEST_F(RegistryTest, EnumerationOrderAndBufferSizes) {
  HKEY root = createKey(HKEY_CURRENT_USER, u"Software\\Enum");
  for (const char16_t* n : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(createKey(root, n));
  WCHAR name[8];
  std::vector<std::u16string> keys;
  // Stops only at the "no more items" code, so another error fails the test instead of ending the
  // list early. The count is declared inside the loop and so starts at 8 each time.
  for (DWORD i = 0;; ++i) {
    DWORD cch = 8;
    LONG r = RegEnumKeyExW(root, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == code(ERROR_NO_MORE_ITEMS)) break;
    ASSERT_EQ(r, kOk);
    keys.emplace_back(name, cch);
  }
  // Sub-keys come sorted by name: "beta" was made first but is listed after "Alpha".
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  DWORD cch = 5;  // "Alpha" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyExW(root, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), code(ERROR_MORE_DATA));

  // Values in the order first set; replacing keeps the place.
  ASSERT_EQ(setDword(root, u"z", 1), kOk);
  ASSERT_EQ(setDword(root, u"a", 2), kOk);
  ASSERT_EQ(setDword(root, u"z", 3), kOk);
  DWORD type = 0, value = 0, size = sizeof value;
  cch = 8;
  // "z" was set first and again last, so index 0 must give "z" with the newer value 3. Appending
  // on each write would have put "a" here.
  ASSERT_EQ(RegEnumValueW(root, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), kOk);
  EXPECT_EQ(std::u16string_view(name, cch), u"z");
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(type, REG_DWORD);
  BYTE tiny[2];
  size = 2;
  cch = 8;
  // The name fits but the four-byte number does not fit into two bytes. The call reports more data
  // and sets the size to 4.
  EXPECT_EQ(RegEnumValueW(root, 1, name, &cch, nullptr, &type, tiny, &size), code(ERROR_MORE_DATA));
  EXPECT_EQ(size, 4u);
  RegCloseKey(root);
}

TEST_F(RegistryTest, DeletingKeys) {
  HKEY root = createKey(HKEY_CURRENT_USER, u"Software\\Del");
  HKEY child = createKey(root, u"Child\\Grandchild");
  ASSERT_EQ(setDword(child, u"v", 1), kOk);
  // A plain delete does not remove a key that has sub-keys, so the grandchild has to go first or
  // the tree call has to be used.
  EXPECT_EQ(RegDeleteKeyW(root, u"Child"), code(ERROR_ACCESS_DENIED));  // it has a sub-key
  EXPECT_EQ(RegDeleteKeyW(root, u"Missing"), code(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegDeleteKeyW(root, u"Child\\Grandchild"), kOk);
  // The handle outlives its key.
  EXPECT_EQ(setDword(child, u"v", 2), code(ERROR_KEY_DELETED));
  EXPECT_EQ(getDword(child, u"v"), std::nullopt);
  RegCloseKey(child);

  HKEY deep = createKey(root, u"Tree\\A\\B");
  ASSERT_EQ(setDword(root, u"keep", 1), kOk);
  RegCloseKey(deep);
  EXPECT_EQ(RegDeleteTreeW(root, u"Tree"), kOk);
  EXPECT_EQ(openKey(root, u"Tree"), nullptr);
  EXPECT_EQ(getDword(root, u"keep"), 1u);
  // "Child" is still there at this point, since only its grandchild was deleted, so the checks
  // below show that both the value and the remaining sub-key go.
  EXPECT_EQ(RegDeleteTreeW(root, nullptr), kOk);  // everything below, the key itself stays
  EXPECT_EQ(getDword(root, u"keep"), std::nullopt);
  EXPECT_EQ(openKey(root, u"Child"), nullptr);
  HKEY again = openKey(HKEY_CURRENT_USER, u"Software\\Del");
  EXPECT_NE(again, nullptr);
  RegCloseKey(again);
  RegCloseKey(root);
  // An empty path names the key of the handle itself, here the root of the user's hive, which
  // cannot be deleted.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), code(ERROR_ACCESS_DENIED));  // a hive root
}

TEST_F(RegistryTest, HandleAllowsOnlyWhatItWasOpenedFor) {
  RegCloseKey(createKey(HKEY_CURRENT_USER, u"Software\\Access"));
  HKEY ro = openKey(HKEY_CURRENT_USER, u"Software\\Access", KEY_READ);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(setDword(ro, u"v", 1), code(ERROR_ACCESS_DENIED));
  HKEY sub = nullptr;
  // The right to create comes from the parent handle, which is read-only. Asking for full access
  // to the new key does not help.
  EXPECT_EQ(RegCreateKeyExW(ro, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            code(ERROR_ACCESS_DENIED));
  // Rights belong to the handle: this one can write the key that the read-only one cannot, and the
  // read-only one then sees the value.
  HKEY wo = openKey(HKEY_CURRENT_USER, u"Software\\Access", KEY_SET_VALUE);
  EXPECT_EQ(setDword(wo, u"v", 1), kOk);
  EXPECT_EQ(getDword(wo, u"v"), std::nullopt);  // no query right
  EXPECT_EQ(getDword(ro, u"v"), 1u);
  RegCloseKey(ro);
  RegCloseKey(wo);
  // A number that no open call returned is refused with an error code instead of being used as a
  // pointer.
  EXPECT_EQ(setDword(reinterpret_cast<HKEY>(0x12345), u"v", 1), code(ERROR_INVALID_HANDLE));
}

TEST_F(RegistryTest, VolatileKeysHoldOnlyVolatileChildren) {
  DWORD disposition = 0;
  HKEY vol = createKey(HKEY_CURRENT_USER, u"Software\\Solvane\\DeviceIdentifierInformation", REG_OPTION_VOLATILE,
                       &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY h = nullptr;
  // The child asks to be saved while its parent is not, and a saved key below a vanishing one
  // would lose its place, so the call is refused.
  EXPECT_EQ(RegCreateKeyExW(vol, u"Child", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            code(ERROR_CHILD_MUST_BE_VOLATILE));
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(openKey(vol, u"Child"), nullptr);  // nothing was made
  HKEY child = createKey(vol, u"DeviceIdentifier", REG_OPTION_VOLATILE);
  EXPECT_NE(child, nullptr);
  RegCloseKey(child);
  RegCloseKey(vol);
}

TEST_F(RegistryTest, AbsoluteMachinePathsReachTheMachineHive) {
  // Written with "SERVICES" here and queried with "Services" below, so absolute paths ignore case
  // too.
  HKEY k = createKey(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\SERVICES\\VU35ROD\\Parameters");
  ASSERT_EQ(setDword(k, u"DebugMsg", 1), kOk);
  ASSERT_EQ(setString(k, u"EnFreqOfsChk", u"1"), kOk);
  RegCloseKey(k);
  const char16_t* path = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\VU35ROD\\Parameters";
  DWORD v = 0;
  // Takes the whole path as one string and needs no open handle. The part after \Registry picks
  // the hive.
  EXPECT_EQ(win32::registryQueryAbsoluteDword(path, u"DebugMsg", &v), kOk);
  EXPECT_EQ(v, 1u);
  // The value exists but is the string "1", and it is not converted to a number. A wrong type has
  // its own code, so a caller can tell it from a missing value.
  EXPECT_EQ(win32::registryQueryAbsoluteDword(path, u"EnFreqOfsChk", &v), code(ERROR_BAD_FORMAT));
  EXPECT_EQ(win32::registryQueryAbsoluteDword(path, u"Absent", &v), code(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(win32::registryQueryAbsoluteDword(u"\\Registry\\Machine\\System\\Nowhere", u"DebugMsg", &v),
            code(ERROR_FILE_NOT_FOUND));
  // An unknown name after \Registry fails as a path that was not found, while a missing key inside
  // the machine hive, as in the call above, gives "file not found".
  EXPECT_EQ(win32::registryQueryAbsoluteDword(u"\\Registry\\Other\\System", u"DebugMsg", &v),
            code(ERROR_PATH_NOT_FOUND));
  // The machine hive is its own: the user's hive does not see it.
  EXPECT_EQ(openKey(HKEY_CURRENT_USER, u"System"), nullptr);
}

}  // namespace
