// The registry's files: values persist across a reopen, volatile keys vanish with the runtime
// folder, changes by others are seen, and a damaged store is reported and kept aside.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/registry/registry_helpers.h"
#include "tests/registry/temp_store.h"

namespace {

namespace fs = std::filesystem;

// Drives the registry calls against a temporary store and then looks at the files behind them, so
// both sides of each promise are checked. A test writes through a handle or plants file text
// itself, calls reopen() so that the next call reads from disk, and compares values, stderr and
// the files left under the root. Planted text has to be in place before reopen(), and stderr
// capture has to start before the first call that loads the store, because loading is what prints
// a report. The last test needs no store: it passes text straight to the checker and compares the
// canonical form it returns.
class RegistryStoreTest : public ::testing::Test {
 protected:
  // Drops what this process holds in memory, as a new process would start.
  static void reopen() { win32::registryReload(); }
  // Walks everything under the store's root, so a file set aside is found whichever folder it lies
  // in. Directory iteration gives no fixed order, so callers compare the count or use the sole
  // entry.
  std::vector<std::string> damagedFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(store_.root()))
      if (e.path().filename().string().find(".damaged-") != std::string::npos) out.push_back(e.path().string());
    return out;
  }
  // gtest builds a new fixture object for each test, so no keys or set-aside files carry over from
  // one test to the next.
  TempRegistryStore store_;
};

// Holds a value as raw bytes rather than as a number or string, which lets the table include data
// that does not fit its type.
struct StoredValue {
  const char16_t* name;
  DWORD type;
  std::vector<BYTE> data;
};

// Splits each unit low byte first, the layout registry strings have in memory: U+6587 becomes 87
// 65. No terminator is added, so a caller that wants one must have it inside the view.
std::vector<BYTE> unitsBytes(std::u16string_view s) {
  std::vector<BYTE> b;
  for (char16_t c : s) {
    b.push_back(static_cast<BYTE>(c));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  return b;
}

TEST_F(RegistryStoreTest, EveryKindOfValuePersistsAcrossAReopen) {
  // The explicit lengths keep embedded zeros that a view made from a plain literal would stop at.
  // "Install Path" is 27 visible units plus its terminator, 28 in all, and "Devices" is a, 0, b,
  // 0, 0, which makes 5. The entry with the empty name is the key's default value.
  const std::vector<StoredValue> values = {
      {u"Install Path", REG_SZ, unitsBytes(std::u16string_view(u"C:\\Program Files\\\"Solvane\"\\\0", 28))},
      {u"Language", REG_DWORD, {0x11, 0x04, 0x00, 0x00}},
      {u"", REG_SZ, unitsBytes(u"default")},
      {u"Personal", REG_EXPAND_SZ, unitsBytes(std::u16string_view(u"%HOME%\\文書\0", 11))},
      {u"Devices", REG_MULTI_SZ, unitsBytes(std::u16string_view(u"a\0b\0\0", 5))},
      {u"Blob", REG_BINARY, {0x00, 0xFF, 0x0A, 0x0D, 0x5B}},
      {u"Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"Odd string", REG_SZ, {0x41, 0x00, 0x42}},           // odd byte count
      {u"Short dword", REG_DWORD, {0x01, 0x02}},              // wrong size for its type
      {u"Lone surrogate \xD800 \t\n", REG_SZ, unitsBytes(std::u16string_view(u"\xDC00\x7F\r", 3))},
      {u"Private type", 0x12345678, {0xAB}},
      {u"Emoji 😀", REG_SZ, unitsBytes(u"😀")},
  };
  HKEY k = createKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application");
  for (const StoredValue& v : values)
    ASSERT_EQ(RegSetValueExW(k, v.name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())), kOk);
  // The name contains the bracket that ends a key line in the file, so it reads back only if the
  // writer escapes it and the reader undoes that.
  HKEY odd = createKey(HKEY_CURRENT_USER, u"Software\\Key ] with % and [brackets]");
  RegCloseKey(odd);
  RegCloseKey(k);

  // Reads the file while the process still has the store loaded, so the calls themselves must have
  // written it; nothing here asks for a flush. The bytes 11 04 00 00 appear as the number
  // 00000411, high digit first.
  const std::string text = TempRegistryStore::readText(store_.currentUserFile());
  EXPECT_NE(text.find("version=1\n"), std::string::npos);
  EXPECT_NE(text.find("[Software\\Solvane\\Application]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Language\"=dword:00000411\n"), std::string::npos) << text;

  reopen();
  k = openKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application");
  ASSERT_NE(k, nullptr);
  for (const StoredValue& v : values) {
    // 64 bytes is enough for every entry: the longest is 28 units, or 56 bytes. The call replaces
    // size with the stored length, and shrinking the buffer to it makes the comparison exact, so
    // the two-byte "Short dword" must come back as two bytes, not padded to four.
    DWORD type = 0, size = 64;
    std::vector<BYTE> data(64);
    ASSERT_EQ(RegQueryValueExW(k, v.name, nullptr, &type, data.data(), &size), kOk);
    data.resize(size);
    EXPECT_EQ(type, v.type);
    EXPECT_EQ(data, v.data);
  }
  RegCloseKey(k);
  EXPECT_NE(openKey(HKEY_CURRENT_USER, u"Software\\Key ] with % and [brackets]"), nullptr);
  EXPECT_TRUE(damagedFiles().empty());
}

TEST_F(RegistryStoreTest, VolatileKeysVanishWhenTheRuntimeFolderIsEmptied) {
  HKEY app = createKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application");
  ASSERT_EQ(setDword(app, u"Language", 1), kOk);
  HKEY vol = createKey(app, u"DeviceIdentifierInformation", REG_OPTION_VOLATILE);
  ASSERT_EQ(setDword(vol, u"DeviceIdentifierIndex", 2), kOk);
  HKEY inner = createKey(vol, u"DeviceIdentifier", REG_OPTION_VOLATILE);
  ASSERT_EQ(setDword(inner, u"n", 3), kOk);
  // Opening it again with the other option changes nothing.
  DWORD disposition = 0;
  // The option counts only when a key is made. The key stays volatile here, which the search of
  // the main file below confirms: both volatile key names and the index value's name contain
  // "DeviceIdentifier".
  RegCloseKey(createKey(app, u"DeviceIdentifierInformation", REG_OPTION_NON_VOLATILE, &disposition));
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  for (HKEY h : {app, vol, inner}) RegCloseKey(h);
  EXPECT_EQ(TempRegistryStore::readText(store_.currentUserFile()).find("DeviceIdentifier"), std::string::npos);

  reopen();  // a new process of the same session still sees them
  vol = openKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application\\DeviceIdentifierInformation");
  ASSERT_NE(vol, nullptr);
  EXPECT_EQ(getDword(vol, u"DeviceIdentifierIndex"), 2u);
  RegCloseKey(vol);

  // A restart takes both steps: emptying the folder removes the volatile files, and reopen() drops
  // the copy in memory that could otherwise still answer.
  store_.emptyRuntimeFolder();  // restart
  reopen();
  EXPECT_EQ(openKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application\\DeviceIdentifierInformation"), nullptr);
  app = openKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application");
  // The ordinary parent keeps its value, so losing a volatile child does not touch the key above
  // it.
  EXPECT_EQ(getDword(app, u"Language"), 1u);
  // After the restart the key can be made again, and it is new.
  RegCloseKey(createKey(app, u"DeviceIdentifierInformation", REG_OPTION_VOLATILE, &disposition));
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(app);
}

TEST_F(RegistryStoreTest, ChangesOfAnotherWriterAreSeenWithoutReopening) {
  HKEY k = createKey(HKEY_CURRENT_USER, u"Software\\Shared");
  ASSERT_EQ(setDword(k, u"a", 1), kOk);
  // Another program replaces the file (as the store itself does: a new file renamed into place).
  std::string text = TempRegistryStore::readText(store_.currentUserFile());
  // Adds to the text already saved, so "a" is still in the new file and the check on it below
  // shows that the re-read kept it.
  text += "\n[Software\\Shared\\Other]\n\"b\"=dword:00000002\n";
  // The temporary name is in the same folder, so the rename stays on one file system and swaps the
  // file in one step; a reader finds the old text or the new, not half of either.
  std::string temp = store_.currentUserFile() + ".other";
  TempRegistryStore::writeText(temp, text);
  fs::rename(temp, store_.currentUserFile());
  // Goes through the handle opened before the swap and without reopen(), so the open call has to
  // notice the new file itself, and the old handle has to survive the re-read.
  HKEY other = openKey(k, u"Other");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(getDword(other, u"b"), 2u);
  EXPECT_EQ(getDword(k, u"a"), 1u);
  RegCloseKey(other);
  RegCloseKey(k);
}

TEST_F(RegistryStoreTest, DamagedStoreIsReportedOnceKeepsEveryReadableValueAndIsKeptAside) {
  HKEY k = createKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application");
  ASSERT_EQ(setDword(k, u"Language", 1), kOk);
  RegCloseKey(k);
  const std::string damaged =
      "version=1\n"
      "[Software\\Solvane\\Application]\n"
      "\"Language\"=dword:00000001\n"
      "\"Broken\"=dword:0000zz01\n"        // bad data
      "\"Install Path\"=sz:\"C:\\\\x\\0\"\n"
      "garbage line\n"                      // not a line of the format
      "[Software\\Unclosed\n"               // bad key line: its values have no key
      "\"Lost\"=dword:00000001\n"
      "[Software\\Solvane\\Other]\n"
      "\"Status\"=dword:00000005\n"
      "\"Trunc";                            // cut off
  TempRegistryStore::writeText(store_.currentUserFile(), damaged);

  reopen();
  ::testing::internal::CaptureStderr();
  // This first call after the reload is the one that reads the file, so the report falls inside
  // the capture.
  k = openKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application");
  std::string report = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(getDword(k, u"Language"), 1u);
  // In the file's text a doubled backslash stands for one and \0 for a zero unit, so the data is
  // C, :, \, x and the terminator: 5 units.
  EXPECT_EQ(getUnits(k, u"Install Path"), std::u16string(u"C:\\x\0", 5));
  EXPECT_EQ(getDword(k, u"Broken"), std::nullopt);
  HKEY other = openKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Other");
  EXPECT_EQ(getDword(other, u"Status"), 5u);
  RegCloseKey(other);
  RegCloseKey(k);

  // The report says which file, which lines, and what became of it.
  EXPECT_NE(report.find(store_.currentUserFile()), std::string::npos) << report;
  for (const char* line : {"line 4:", "line 6:", "line 7:", "line 8:", "line 11:"})
    EXPECT_NE(report.find(line), std::string::npos) << line << " in " << report;
  const std::vector<std::string> aside = damagedFiles();
  ASSERT_EQ(aside.size(), 1u);
  // The file set aside holds the damaged text byte for byte, including the lines that could not be
  // read, so nothing is lost by the rewrite of the store.
  EXPECT_EQ(TempRegistryStore::readText(aside[0]), damaged);
  EXPECT_NE(report.find(aside[0]), std::string::npos);

  // The store is clean again: no second report, here or in a new process.
  const std::string clean = TempRegistryStore::readText(store_.currentUserFile());
  // The test only read keys, yet the store's own file now parses without errors: loading a damaged
  // file also replaces it with what could be read.
  EXPECT_TRUE(win32::checkRegistryStore(clean).errors.empty()) << clean;
  reopen();
  ::testing::internal::CaptureStderr();
  k = openKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application");
  EXPECT_EQ(getDword(k, u"Language"), 1u);
  RegCloseKey(k);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(damagedFiles().size(), 1u);
}

TEST_F(RegistryStoreTest, StoreOfAnotherVersionIsKeptAsideUntouched) {
  // The key line would be valid in version 1. Unlike a damaged file, where the good lines are
  // kept, an unknown version rejects the whole text, so the key must not open.
  const std::string future = "version=7\n[Software\\Future]\n\"x\"=future:1\n";
  fs::create_directories(fs::path(store_.currentUserFile()).parent_path());
  TempRegistryStore::writeText(store_.currentUserFile(), future);
  reopen();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(openKey(HKEY_CURRENT_USER, u"Software\\Future"), nullptr);
  std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("version"), std::string::npos) << report;
  const std::vector<std::string> aside = damagedFiles();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(TempRegistryStore::readText(aside[0]), future);
}

TEST_F(RegistryStoreTest, UnreadableStoreIsReportedOnceAndNeverWrittenOver) {
  // Something that cannot be read as a file stands where the store should be.
  fs::create_directories(store_.currentUserFile());
  reopen();
  ::testing::internal::CaptureStderr();
  HKEY h = nullptr;
  // The create fails because saving it would replace contents that were never read. The handle
  // stays null.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            code(ERROR_CANTWRITE));
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(openKey(HKEY_CURRENT_USER, u"Software\\New"), nullptr);  // the failed change is not kept
  // The machine hive is a file of its own and still works.
  HKEY m = createKey(HKEY_LOCAL_MACHINE, u"System\\Kept");
  EXPECT_EQ(setDword(m, u"v", 1), kOk);
  RegCloseKey(m);
  std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("cannot read " + store_.currentUserFile()), std::string::npos) << report;
  // The first and last match are the same, so the message was printed once although several calls
  // ran during the capture. The check above rules out the case where both searches find nothing.
  EXPECT_EQ(report.find("cannot read"), report.rfind("cannot read")) << report;
  // The directory is still in place, neither replaced by a new store nor renamed.
  EXPECT_TRUE(fs::is_directory(store_.currentUserFile()));
}

TEST(RegistryStoreText, CanonicalFormReadsBackToItself) {
  // Mixes forms the reader accepts but the writer does not use: CRLF line ends, a comment, hex(3)
  // for binary and upper-case hex digits. %005D stands for "]" inside a key name, [] is the hive's
  // root and @ the default value.
  const auto check = win32::checkRegistryStore(
      "; comment\r\nversion=1\r\n[A\\b%005D]\r\n@=sz:\"\\u0001x\"\r\n\"n\"=hex(3):0A\r\n[]\r\n\"root\"=qword:"
      "0000000100000002\r\n");
  EXPECT_TRUE(check.errors.empty());
  EXPECT_EQ(check.values, 3u);
  EXPECT_EQ(check.keys, 2u);
  // Feeding the canonical text back must give the same text, so a file that is loaded and saved
  // again does not drift.
  const auto again = win32::checkRegistryStore(check.canonical);
  EXPECT_TRUE(again.errors.empty());
  EXPECT_EQ(again.canonical, check.canonical);
  EXPECT_NE(check.canonical.find("\"n\"=binary:0a"), std::string::npos) << check.canonical;
}

}  // namespace
