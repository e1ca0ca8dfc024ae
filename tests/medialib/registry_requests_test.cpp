// The registry request record on a registry of this program's own, with no graph manager: the
// key operations, strings cut and terminated, values of the wrong type refused with the caller's
// buffer untouched, binary values against the caller's buffer size, and null fields.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "platform/win32/registry.h"

namespace {

// Points the process at a configuration and runtime folder of its own, so the tests below never
// read or change the user's registry. GoogleTest runs SetUp before the first test and TearDown
// after the last, so all tests share one folder.
class PrivateRegistry : public ::testing::Environment {
 public:
  void SetUp() override {
    // The process id in the name keeps two runs at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() / ("medialib-registry-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_ / "config");
    std::filesystem::create_directories(folder_ / "runtime");
    // The XDG rules want the runtime folder open to its owner alone. The default mode of this call
    // replaces the permissions, so group and other bits from the umask are dropped as well.
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
    // Must come after both variables are set: the reload is what makes the registry look at the
    // new folders.
    win32::registryReload();
  }
  void TearDown() override {
    // With an error code the removal reports trouble instead of throwing, so a leftover file
    // cannot turn passed tests into a crash at exit.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path folder_;
};

// Registered while statics are initialised, before the tests are run. GoogleTest owns the object
// and deletes it; the variable is just there to hold the call at namespace scope.
const auto* const kRegistry = ::testing::AddGlobalTestEnvironment(new PrivateRegistry);

// The braces zero the whole record, so a field that a test does not set is null or 0. The tests of
// missing fields depend on that.
RegistryOperationRequest request(DWORD operation, HKEY key) {
  RegistryOperationRequest r{};
  r.Operation = operation;
  r.Key = key;
  return r;
}

// Takes the record by value, so a test can run the same one twice and start from the same fields.
// Results still reach the test, because they go out through the pointers in the record.
BOOL run(RegistryOperationRequest r) { return QLN_RegistryOperation(&r); }

// Gives each test an empty key, made through the request record itself and removed with the plain
// registry calls, so that cleaning up does not depend on the operations under test.
class RegistryRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything here works without the library being initialised.
    ASSERT_EQ(medialib::graphManager(), nullptr);
    RegistryOperationRequest r = request(kRegistryCreateKey, HKEY_CURRENT_USER);
    r.SubKey = u"Software\\MedialibRegistryTest";
    r.KeyOut = &key_;
    ASSERT_EQ(run(r), TRUE);
  }
  void TearDown() override {
    // The handle is closed first, then the key goes with its values and any subkeys a failed test
    // left behind. The next SetUp then really creates the key again.
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\MedialibRegistryTest");
  }

  // No length goes with the text, so its end is known by the terminator that c_str() provides.
  BOOL setString(LPCWSTR name, const std::u16string& text) {
    RegistryOperationRequest r = request(kRegistrySetString, key_);
    r.ValueName = name;
    // StringData is a writable pointer because the same field is the output buffer when a string
    // is read, hence the cast for a text that is just read here.
    r.StringData = const_cast<LPWSTR>(text.c_str());
    return run(r);
  }
  // Reads into a buffer of `units` filled with 'x'; `sized` passes the buffer size.
  BOOL getString(LPCWSTR name, std::vector<WCHAR>* buffer, bool sized, DWORD* sizeOut = nullptr) {
    RegistryOperationRequest r = request(kRegistryGetString, key_);
    r.ValueName = name;
    r.StringData = buffer->data();
    // The size counts bytes, not units: a buffer of 300 units is announced as 600.
    DWORD bytes = static_cast<DWORD>(buffer->size() * sizeof(WCHAR));
    // Left out, BinarySizeInOut stays null and the operation cannot know how large the buffer is.
    // The tests show that it then falls back to 255 units and a terminator.
    if (sized) r.BinarySizeInOut = &bytes;
    const BOOL result = run(r);
    if (sizeOut != nullptr) *sizeOut = bytes;
    return result;
  }
  // Goes past the request record to store types and lengths that its set operations do not
  // produce, such as a string without terminator or a DWORD of three bytes.
  void setRaw(LPCWSTR name, DWORD type, const void* data, DWORD bytes) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
};

// Repeats A to Z, so every shorter text is the start of a longer one: text(255) is exactly what
// text(300) must look like after the cut.
std::u16string text(std::size_t units) {
  std::u16string s;
  for (std::size_t i = 0; i < units; ++i) s.push_back(static_cast<char16_t>(u'A' + i % 26));
  return s;
}

// Takes one subkey through its whole life. The disposition tells the two create calls apart: the
// same record first makes the key and then finds it.
TEST_F(RegistryRequests, KeysAreCreatedOpenedClosedAndDeleted) {
  HKEY child = nullptr;
  DWORD disposition = 0;
  RegistryOperationRequest create = request(kRegistryCreateKey, key_);
  create.SubKey = u"Child";
  create.KeyOut = &child;
  create.DispositionOut = &disposition;
  // A volatile key still has to outlive the handle that made it, since the second create below
  // must report an existing key.
  create.CreateOptions = REG_OPTION_VOLATILE;
  ASSERT_EQ(run(create), TRUE);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(run(request(kRegistryCloseKey, child)), TRUE);
  ASSERT_EQ(run(create), TRUE);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(run(request(kRegistryCloseKey, child)), TRUE);

  RegistryOperationRequest open = request(kRegistryOpenKey, key_);
  open.SubKey = u"Child";
  open.KeyOut = &child;
  ASSERT_EQ(run(open), TRUE);
  EXPECT_EQ(run(request(kRegistryCloseKey, child)), TRUE);

  RegistryOperationRequest del = request(kRegistryDeleteKey, key_);
  del.SubKey = u"Child";
  EXPECT_EQ(run(del), TRUE);
  // The same delete fails the second time, and so does the open after it, which shows that the
  // first delete took the key away and did not merely return TRUE.
  EXPECT_EQ(run(del), FALSE);
  EXPECT_EQ(run(open), FALSE);
  // Closing nothing is fine.
  EXPECT_EQ(run(request(kRegistryCloseKey, nullptr)), TRUE);
}

// Collects requests that each lack something, runs them all, and then checks that none of them
// wrote an output or left a value behind.
TEST_F(RegistryRequests, NullFieldsAndUnknownOperationsFail) {
  EXPECT_EQ(QLN_RegistryOperation(nullptr), FALSE);
  HKEY out = nullptr;
  DWORD dword = 0;
  BYTE bytes[4] = {};
  DWORD size = 4;
  WCHAR buffer[8] = {};
  std::vector<RegistryOperationRequest> refused;
  for (DWORD op = 0; op <= 11; ++op) {
    // Closing is left out because it accepts a null key, as the test above shows; its entry would
    // not be refused.
    if (op == kRegistryCloseKey) continue;
    RegistryOperationRequest full = request(op, key_);
    full.SubKey = u"Sub";
    full.ValueName = u"Value";
    full.StringData = buffer;
    full.KeyOut = &out;
    full.DwordOut = &dword;
    full.BinaryData = bytes;
    // Reading a string takes the same field as its buffer size, so it is filled for the binary
    // read alone and stays null for the others.
    if (op == kRegistryGetBinary) full.BinarySizeInOut = &size;
    // Without a key every operation fails.
    RegistryOperationRequest noKey = full;
    noKey.Key = nullptr;
    refused.push_back(noKey);
    // Without the name it needs.
    RegistryOperationRequest noName = full;
    if (op == kRegistryOpenKey || op == kRegistryCreateKey || op == kRegistryDeleteKey) noName.SubKey = nullptr;
    // Deleting a value takes the name from StringData, so clearing ValueName would not leave it
    // nameless.
    if (op == kRegistryDeleteValue) noName.StringData = nullptr;
    // Relies on the numbering: operation codes from kRegistrySetString upwards are treated as the
    // ones that work on a value.
    if (op >= kRegistrySetString) noName.ValueName = nullptr;
    refused.push_back(noName);
  }
  // Missing outputs.
  RegistryOperationRequest r = request(kRegistryOpenKey, HKEY_CURRENT_USER);
  r.SubKey = u"Software\\MedialibRegistryTest";
  refused.push_back(r);
  r = request(kRegistryGetDword, key_);
  r.ValueName = u"Value";
  refused.push_back(r);
  r = request(kRegistrySetString, key_);
  r.ValueName = u"Value";
  refused.push_back(r);
  // Four bytes announced with no data behind them. The size matters here: null data with size 0 is
  // accepted as an empty value, as the binary test shows.
  r = request(kRegistrySetBinary, key_);
  r.ValueName = u"Value";
  r.BinarySize = 4;
  refused.push_back(r);
  for (std::size_t i = 0; i < refused.size(); ++i) {
    // The list holds a pair for each operation, first without key and then without name, followed
    // by the four requests that lack an output or data. An even index within the pairs therefore
    // means a missing key.
    SCOPED_TRACE(::testing::Message() << "case " << i << " operation " << refused[i].Operation);
    EXPECT_EQ(run(refused[i]), FALSE);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(dword, 0u);
  DWORD type = 0;
  // Several of the refused requests were sets of the name "Value"; had one stored anything before
  // failing, the query would find it.
  EXPECT_EQ(RegQueryValueExW(key_, u"Value", nullptr, &type, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

// Each length is written once and read twice, without and with the buffer size, and both reads
// must give the same text.
TEST_F(RegistryRequests, StringsRoundTripCutAtTwoHundredFiftyFiveUnitsAndTerminated) {
  struct Case {
    std::size_t units;
    std::size_t back;
  };
  // The cases sit on both sides of the limit: 255 units come back whole, 256 lose their last unit,
  // 300 lose 45. Length 0 shows that an empty text is stored and not refused.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{255, 255}, Case{256, 255}, Case{300, 255}}) {
    SCOPED_TRACE(c.units);
    ASSERT_EQ(setString(u"Text", text(c.units)), TRUE);
    DWORD type = 0;
    DWORD stored = 0;
    ASSERT_EQ(RegQueryValueExW(key_, u"Text", nullptr, &type, nullptr, &stored), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // The stored size is the same for every length, even for the empty text, so the set operation
    // writes a block of fixed size and not just the text.
    EXPECT_EQ(stored, kRegistryStringBytes);
    for (bool sized : {false, true}) {
      std::vector<WCHAR> buffer(300, u'x');
      DWORD size = 0;
      ASSERT_EQ(getString(u"Text", &buffer, sized, &size), TRUE);
      EXPECT_EQ(std::u16string(buffer.data()), text(c.back));
      if (sized) {
        // The size handed back follows the text and its terminator, not the stored block: 255
        // units give 512 bytes, an empty text gives 2.
        EXPECT_EQ(size, (c.back + 1) * sizeof(WCHAR));
      }
      // Nothing written behind the terminator.
      EXPECT_EQ(buffer[c.back + 1], u'x');
    }
  }
}

// The 255-unit limit belongs to reads without a size. When the caller gives one, the buffer alone
// decides, and a text that does not fit is refused instead of cut.
TEST_F(RegistryRequests, StoredStringsAreBoundedByTheCallersBuffer) {
  // A value of 300 units and no terminator, stored by someone else.
  const std::u16string long300 = text(300);
  // 600 bytes are the 300 units exactly, so the stored value ends without a terminator and the
  // read has to supply it.
  setRaw(u"Long", REG_SZ, long300.data(), 600);
  std::vector<WCHAR> unsized(600, u'x');
  ASSERT_EQ(getString(u"Long", &unsized, false), TRUE);
  EXPECT_EQ(std::u16string(unsized.data()), text(255));
  EXPECT_EQ(unsized[256], u'x');

  // One unit more than the text, which is the smallest buffer that can hold it with the added
  // terminator.
  std::vector<WCHAR> big(301, u'x');
  ASSERT_EQ(getString(u"Long", &big, true), TRUE);
  // The explicit length of 301 brings the terminator into the comparison; built from the pointer
  // alone, the string would stop before it.
  EXPECT_EQ(std::u16string(big.data(), 301), long300 + u'\0');

  // No room for the terminator: refused, the buffer untouched.
  std::vector<WCHAR> small(300, u'x');
  EXPECT_EQ(getString(u"Long", &small, true), FALSE);
  EXPECT_EQ(small, std::vector<WCHAR>(300, u'x'));

  // An odd size is not a string.
  const char odd[5] = {'a', 0, 'b', 0, 'c'};
  // Five bytes are two and a half units, which cannot be split into characters.
  setRaw(u"Odd", REG_SZ, odd, 5);
  EXPECT_EQ(getString(u"Odd", &big, false), FALSE);

  // An empty value reads back as an empty string.
  setRaw(u"Empty", REG_SZ, nullptr, 0);
  ASSERT_EQ(getString(u"Empty", &big, false), TRUE);
  // The last successful read filled this buffer with the long text, so a zero in front shows that
  // the empty value was really written to it.
  EXPECT_EQ(big[0], u'\0');
}

// Stores a number, a blob, a text and a damaged number, then reads them through the operations for
// other types. Every output is filled with a pattern first, so a write before the refusal would
// show.
TEST_F(RegistryRequests, ValuesOfTheWrongTypeFailAndLeaveTheBufferUntouched) {
  RegistryOperationRequest setDword = request(kRegistrySetDword, key_);
  setDword.ValueName = u"Number";
  setDword.DwordValue = 0x12345678;
  ASSERT_EQ(run(setDword), TRUE);
  const BYTE blob[3] = {1, 2, 3};
  setRaw(u"Blob", REG_BINARY, blob, 3);
  ASSERT_EQ(setString(u"Text", u"hello"), TRUE);
  // The type is right but the length is not: three bytes marked as a DWORD must be refused like a
  // foreign type.
  setRaw(u"ShortDword", REG_DWORD, blob, 3);

  DWORD value = 0;
  RegistryOperationRequest getDword = request(kRegistryGetDword, key_);
  getDword.DwordOut = &value;
  getDword.ValueName = u"Number";
  ASSERT_EQ(run(getDword), TRUE);
  EXPECT_EQ(value, 0x12345678u);

  for (LPCWSTR name : {u"Blob", u"Text", u"ShortDword", u"Missing"}) {
    // Set again on each pass, so every name is checked against a fresh marker and not against what
    // the previous pass left.
    value = 0xCAFEF00D;
    getDword.ValueName = name;
    EXPECT_EQ(run(getDword), FALSE);
    EXPECT_EQ(value, 0xCAFEF00Du);
  }
  for (LPCWSTR name : {u"Number", u"Blob", u"Missing"}) {
    std::vector<WCHAR> buffer(300, u'x');
    EXPECT_EQ(getString(name, &buffer, false), FALSE);
    EXPECT_EQ(getString(name, &buffer, true), FALSE);
    // Both reads above used this buffer, so one comparison covers the sized and the unsized
    // refusal.
    EXPECT_EQ(buffer, std::vector<WCHAR>(300, u'x'));
  }
  for (LPCWSTR name : {u"Number", u"Text", u"Missing"}) {
    std::array<BYTE, 1024> buffer;
    buffer.fill(0xEE);
    DWORD size = 1024;
    RegistryOperationRequest getBinary = request(kRegistryGetBinary, key_);
    getBinary.ValueName = name;
    getBinary.BinaryData = buffer.data();
    getBinary.BinarySizeInOut = &size;
    EXPECT_EQ(run(getBinary), FALSE);
    // A wrong type or a missing value leaves the size alone. That differs from a buffer that is
    // too small, where the size is changed to the one needed.
    EXPECT_EQ(size, 1024u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xEE; }));
  }
}

TEST_F(RegistryRequests, BinaryValuesAreReadOnlyWhenTheyFitTheBuffer) {
  std::array<BYTE, 16> source{};
  // The bytes run from 1 to 16, so none equals the 0xEE filling and copied bytes can be told from
  // untouched ones.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<BYTE>(i + 1);
  RegistryOperationRequest set = request(kRegistrySetBinary, key_);
  set.ValueName = u"Blob";
  set.BinaryData = source.data();
  set.BinarySize = 16;
  ASSERT_EQ(run(set), TRUE);

  struct Case {
    DWORD bufferSize;
    BOOL result;
    DWORD sizeAfter;
  };
  // A buffer of 15 for a value of 16 fails, yet the size comes back as 16, so the caller learns
  // what to allocate. With 32 the call succeeds and the size shrinks to the 16 bytes written.
  for (const Case c : {Case{32, TRUE, 16}, Case{16, TRUE, 16}, Case{15, FALSE, 16}, Case{0, FALSE, 16}}) {
    SCOPED_TRACE(c.bufferSize);
    std::array<BYTE, 32> buffer;
    buffer.fill(0xEE);
    DWORD size = c.bufferSize;
    RegistryOperationRequest get = request(kRegistryGetBinary, key_);
    get.ValueName = u"Blob";
    get.BinaryData = buffer.data();
    get.BinarySizeInOut = &size;
    EXPECT_EQ(run(get), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    if (c.result) {
      EXPECT_EQ(std::memcmp(buffer.data(), source.data(), 16), 0);
      // The first byte behind the value keeps its filling, so the read copies the value's length
      // and not the buffer's.
      EXPECT_EQ(buffer[16], 0xEE);
    } else {
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xEE; }));
    }
  }
  // An empty binary value.
  set.BinaryData = nullptr;
  // Null data is allowed when the size is 0. The record still carries the name "Blob", so this
  // replaces the 16 bytes stored above.
  set.BinarySize = 0;
  ASSERT_EQ(run(set), TRUE);
  DWORD size = 8;
  RegistryOperationRequest get = request(kRegistryGetBinary, key_);
  get.ValueName = u"Blob";
  get.BinaryData = source.data();
  get.BinarySizeInOut = &size;
  EXPECT_EQ(run(get), TRUE);
  // TRUE with size 0 is how an empty value differs from a missing one, which fails and keeps the
  // size.
  EXPECT_EQ(size, 0u);
}

// The two name fields point at different values on purpose: if the operation took ValueName,
// "Keep" would vanish and "Drop" would stay.
TEST_F(RegistryRequests, DeleteValueUsesTheNameInStringData) {
  ASSERT_EQ(setString(u"Keep", u"a"), TRUE);
  ASSERT_EQ(setString(u"Drop", u"b"), TRUE);
  // An array, because StringData needs writable characters and a literal is constant.
  WCHAR drop[] = u"Drop";
  RegistryOperationRequest del = request(kRegistryDeleteValue, key_);
  del.ValueName = u"Keep";
  del.StringData = drop;
  EXPECT_EQ(run(del), TRUE);
  EXPECT_EQ(run(del), FALSE);
  std::vector<WCHAR> buffer(8, u'x');
  EXPECT_EQ(getString(u"Keep", &buffer, false), TRUE);
  EXPECT_EQ(getString(u"Drop", &buffer, false), FALSE);
}

TEST_F(RegistryRequests, LongNamesAreCutAtFiveHundredTwelveUnits) {
  const std::u16string longName = text(600);
  ASSERT_EQ(setString(longName.c_str(), u"v"), TRUE);
  std::vector<WCHAR> buffer(8, u'x');
  // Looking the value up by the shortened name shows where the set operation cut: stored under all
  // 600 units, it would not be found here.
  const std::u16string cut = longName.substr(0, kRegistryNameUnits);
  EXPECT_EQ(getString(cut.c_str(), &buffer, false), TRUE);
  EXPECT_EQ(std::u16string(buffer.data()), u"v");
}

}  // namespace
