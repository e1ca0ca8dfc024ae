// Registry queries, kernel file writes and DbgPrint.
#include <filesystem>
#include <fstream>

#include <stdlib.h>

#include "tests/kernel/kernel_fixture.h"

namespace {

// Drives registry queries, DOS path mapping, file calls and DbgPrint through the kernel layer,
// with host files and registry store kept under one temporary directory. Registry answers can come
// from two places: an override table filled by kernel::setMachineDword and setMachineValue, and
// the store behind the win32 registry calls. The fixture clears the first and points the second at
// empty folders before each test, so a test sees just the values it sets. Queries go through this
// path, whose letter case differs from the spellings used when values are set, so matching must
// ignore case.
constexpr const WCHAR* kKey = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\Test\\Parameters";

class KernelFiles : public kerneltest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    kernel::clearMachineValues();
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process share the name, which is why the directory is emptied first.
    root_ = std::filesystem::temp_directory_path() / ("kernel_files_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    kernel::setFileRoot(root_.string());
    // A private registry store for the test.
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "runtime");
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    // The reload has to follow the two setenv calls, so that the store is looked up in the private
    // folders.
    win32::registryReload();
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    // Override values live outside the fixture object and would otherwise carry over into the next
    // test.
    kernel::clearMachineValues();
    KernelTest::TearDown();
  }
  // Reads one value straight into *value. Only the first table entry is filled; the zeroed second
  // one ends the table. DefaultData stays null, so an absent value is reported as an error and
  // *value keeps its old content.
  NTSTATUS queryDword(const WCHAR* name, ULONG* value) {
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[0].Name = const_cast<PWSTR>(name);
    table[0].EntryContext = value;
    table[0].DefaultType = REG_DWORD;
    table[0].DefaultLength = sizeof(ULONG);
    return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey, table, nullptr, nullptr);
  }
  std::filesystem::path root_;
};

TEST_F(KernelFiles, QueriesDwordValuesByAbsolutePath) {
  // 77 is a marker: finding it again after a failed query shows that nothing was written.
  ULONG value = 77;
  EXPECT_EQ(queryDword(u"DebugMsg", &value), STATUS_OBJECT_NAME_NOT_FOUND);  // no key
  kernel::setMachineDword(u"\\Registry\\MACHINE\\system\\CurrentControlSet\\Services\\test\\Parameters", u"DebugMsg", 1);
  EXPECT_EQ(queryDword(u"debugmsg", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
  value = 77;
  EXPECT_EQ(queryDword(u"EnFreqOfsChk", &value), STATUS_OBJECT_NAME_NOT_FOUND);  // absent value
  EXPECT_EQ(value, 77u);
  // These four bytes are the UTF-16 text "a" with its terminator, the same size as a ULONG, so the
  // type alone can cause the mismatch.
  kernel::setMachineValue(kKey, u"Text", REG_SZ, {'a', 0, 0, 0});
  EXPECT_EQ(queryDword(u"Text", &value), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(value, 77u);
  // A default with data stands in for an absent value.
  ULONG fallback = 5;
  // Built by hand because queryDword never sets DefaultData. With it set, the missing value yields
  // success and the 5 is copied to value.
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = const_cast<PWSTR>(u"Missing");
  table[0].EntryContext = &value;
  table[0].DefaultType = REG_DWORD;
  table[0].DefaultData = &fallback;
  table[0].DefaultLength = sizeof fallback;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(value, 5u);
}

TEST_F(KernelFiles, ReadsMachineValuesOfTheRegistryStore) {
  HKEY key;
  // HKEY_LOCAL_MACHINE plus this subkey names the same key as kKey, whose absolute form starts at
  // \REGISTRY\Machine.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Test\\Parameters", 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD on = 1;
  ASSERT_EQ(RegSetValueExW(key, u"EnFreqOfsChk", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ULONG value = 0;
  EXPECT_EQ(queryDword(u"EnFreqOfsChk", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(queryDword(u"DebugMsg", &value), STATUS_OBJECT_NAME_NOT_FOUND);
  // The override table hides the store's key.
  kernel::setMachineDword(kKey, u"DebugMsg", 0);
  // Hiding works on the whole key, not value by value: this value read as 1 a moment ago, and the
  // override holds only DebugMsg.
  EXPECT_EQ(queryDword(u"EnFreqOfsChk", &value), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(KernelFiles, MapsDosDevicePathsUnderTheRootOnly) {
  const std::string r = root_.string();
  struct Case {
    const char16_t* path;
    std::string host;
  } cases[] = {
      {u"\\DosDevices\\c:\\rariridoz\\ts.mpg", r + "/c/rariridoz/ts.mpg"},
      {u"\\??\\D:\\dump.bin", r + "/d/dump.bin"},
      {u"\\??\\C:\\a\\.\\b", r + "/c/a/b"},
      {u"\\??\\C:\\..\\etc\\passwd", ""},
      {u"\\??\\C:\\a\\..\\..\\x", ""},
      {u"\\??\\C:\\a\\b:stream", ""},
      {u"\\??\\C:\\", ""},
      {u"C:\\plain", ""},
      {u"\\Device\\HarddiskVolume1\\x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kernel::mapKernelPath(c.path), c.host);
}

TEST_F(KernelFiles, WritesAKernelFile) {
  // Creating a file does not create its folder, as the nofolder case below shows, so the folder is
  // made first.
  std::filesystem::create_directories(root_ / "c" / "rariridoz");
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\DosDevices\\c:\\rariridoz\\ts.mpg");
  // Length counts bytes without the terminator: 31 UTF-16 units of two bytes give 62.
  EXPECT_EQ(name.Length, 31 * 2);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE file;
  ASSERT_EQ(ZwCreateFile(&file, GENERIC_WRITE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0, FILE_OVERWRITE_IF,
                         FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
            STATUS_SUCCESS);
  // FILE_OVERWRITE_IF also accepts an existing file; FILE_CREATED shows that there was none.
  EXPECT_EQ(io.Information, FILE_CREATED);
  char data[] = "0123456789";
  EXPECT_EQ(ZwWriteFile(file, nullptr, nullptr, nullptr, &io, data, 10, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 10u);
  // With a null offset on a synchronous handle, writing continues at the current position, so 10
  // and 4 bytes make the 14 characters checked below.
  EXPECT_EQ(ZwWriteFile(file, nullptr, nullptr, nullptr, &io, data, 4, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(file), STATUS_INVALID_HANDLE);
  std::ifstream in(root_ / "c" / "rariridoz" / "ts.mpg");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "01234567890123");

  // Open for reading; a missing folder and an escaping path fail.
  ASSERT_EQ(ZwCreateFile(&file, GENERIC_READ, &attributes, &io, nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                         FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
            STATUS_SUCCESS);
  char back[4];
  EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, back, 4, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(std::string(back, 4), "0123");
  // The handle was opened with GENERIC_READ alone, so the write is refused by its access rights.
  EXPECT_EQ(ZwWriteFile(file, nullptr, nullptr, nullptr, &io, data, 1, nullptr, nullptr), STATUS_ACCESS_DENIED);
  ZwClose(file);
  // The attributes hold a pointer to name, so setting name anew is enough to change the path of
  // the next open.
  RtlInitUnicodeString(&name, u"\\??\\c:\\nofolder\\x.bin");
  EXPECT_EQ(ZwCreateFile(&file, GENERIC_WRITE, &attributes, &io, nullptr, 0, 0, FILE_OVERWRITE_IF, 0, nullptr, 0),
            STATUS_OBJECT_PATH_NOT_FOUND);
  RtlInitUnicodeString(&name, u"\\??\\c:\\..\\escape.bin");
  EXPECT_EQ(ZwCreateFile(&file, GENERIC_WRITE, &attributes, &io, nullptr, 0, 0, FILE_OVERWRITE_IF, 0, nullptr, 0),
            STATUS_OBJECT_NAME_INVALID);
  // Had the ".." been followed from the c folder, the file would have landed here.
  EXPECT_FALSE(std::filesystem::exists(root_ / "escape.bin"));
}

TEST_F(KernelFiles, DbgPrintFormatsIntoTheCapture) {
  kernel::DebugCapture capture;
  DbgPrint("USBC_GetTS[%d] : xferLen = %d, default = %d", 2, 3948, 153408);
  // A long line must arrive whole, as one entry and without being cut.
  DbgPrint("%s", std::string(700, 'x').c_str());
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "USBC_GetTS[2] : xferLen = 3948, default = 153408");
  EXPECT_EQ(lines[1].size(), 700u);
}

}  // namespace
