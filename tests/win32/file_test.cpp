// The file layer: dispositions and their last errors, sharing within the process, reads short at
// the end, positions and sizes, deletes refused while an unshared handle is open, searches.
#include "platform/win32/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/path.h"

namespace {

// Gives one test a fresh folder and removes it with its contents when the test ends. The same file
// has two spellings: host() for the standard library calls that prepare or inspect it behind the
// layer's back, and path() for the calls under test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dtv-file-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
    // string and is the real folder name once the call returns.
    root_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string host(const std::string& name) const { return root_ + "/" + name; }
  std::u16string path(const std::string& name) const { return win32::platformPath(host(name)); }

 private:
  std::string root_;
};

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Flags of 0 stand for FILE_ATTRIBUTE_NORMAL. Any other value replaces that attribute instead of
// being added to it, as the folder tests do with FILE_FLAG_BACKUP_SEMANTICS.
HANDLE open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags ? flags : FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(CreateFileW, DispositionsCreateOpenAndTellWhetherTheFileWasThere) {
  TempDir dir;
  const auto file = dir.path("Environment.CCC");
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD lastError;
  };
  // The last error also matters when the open succeeds: OPEN_ALWAYS and CREATE_ALWAYS give a
  // handle either way, and only ERROR_ALREADY_EXISTS tells the caller that the file was there
  // before.
  const Case cases[] = {
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND}, {OPEN_ALWAYS, false, true, ERROR_SUCCESS},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS},     {CREATE_NEW, true, false, ERROR_FILE_EXISTS},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS},   {OPEN_EXISTING, true, true, ERROR_SUCCESS},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS},      {CREATE_NEW, false, true, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.exists ? " on a file" : " on nothing"));
    // Every case starts from a known state, either no file or one of five bytes, because the case
    // before may have created or emptied it.
    std::filesystem::remove(dir.host("Environment.CCC"));
    if (c.exists) std::ofstream(dir.host("Environment.CCC")) << "12345";
    HANDLE h = open(file, kReadWrite, FILE_SHARE_READ, c.disposition);
    // Read straight after the open, before another call can change it. Success has to reset it
    // too: the first case leaves ERROR_FILE_NOT_FOUND behind and the second expects ERROR_SUCCESS.
    EXPECT_EQ(GetLastError(), c.lastError);
    ASSERT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (!c.opens) continue;
    // Only OPEN_ALWAYS and OPEN_EXISTING on a file that was there keep its five bytes; a file just
    // created or truncated reports 0.
    const bool truncates = c.disposition == CREATE_ALWAYS || c.disposition == TRUNCATE_EXISTING || !c.exists;
    EXPECT_EQ(GetFileSize(h, nullptr), truncates ? 0u : 5u);
    CloseHandle(h);
  }
  // OPEN_ALWAYS creates a missing file but not a missing folder, and the error names the path, not
  // the file.
  EXPECT_EQ(open(dir.path("missing\\x.AAA"), kReadWrite, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(CreateFileW, AnOpenThatConflictsWithAHandleOfTheProcessGetsSharingViolation) {
  TempDir dir;
  const auto file = dir.path("Schedule.SSS");
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool conflicts;
  };
  // Sharing is checked both ways: the first handle's share mode must allow the second's access,
  // and the second's share mode must allow the access the first already has. In the fourth row the
  // first handle shares everything, yet the open fails because the second offers only
  // FILE_SHARE_WRITE while the first is reading.
  const Case cases[] = {
      {kReadWrite, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {kReadWrite, FILE_SHARE_READ, kReadWrite, FILE_SHARE_READ, true},    // first shares no writing
      {GENERIC_READ, FILE_SHARE_READ, kReadWrite, FILE_SHARE_READ, true},  // second writes, first shares no writing
      {GENERIC_READ, kShareAll, GENERIC_READ, FILE_SHARE_WRITE, true},     // second refuses the first's reading
      {kReadWrite, FILE_SHARE_READ | FILE_SHARE_WRITE, kReadWrite, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {GENERIC_READ, 0, GENERIC_READ, kShareAll, true},
  };
  for (const Case& c : cases) {
    // The first round creates the file and later rounds find it. Both handles are closed at the
    // end of a round, or their share modes would decide the next one.
    HANDLE first = open(file, c.firstAccess, c.firstShare, OPEN_ALWAYS);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = open(file, c.secondAccess, c.secondShare, OPEN_ALWAYS);
    EXPECT_EQ(second == INVALID_HANDLE_VALUE, c.conflicts);
    if (c.conflicts) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    CloseHandle(first);
  }
  // Once the handle is closed the file is free again; a conflicting CREATE_ALWAYS truncated nothing.
  HANDLE h = open(file, kReadWrite, 0, OPEN_ALWAYS);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "data", 4, &written, nullptr));
  // The sharing check has to come before the truncation. Were the order reversed, the open would
  // still fail but h would report 0 bytes instead of 4.
  EXPECT_EQ(open(file, kReadWrite, kShareAll, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  CloseHandle(h);
}

TEST(DeleteFileW, IsRefusedWhileAHandleWithoutDeleteSharingIsOpen) {
  TempDir dir;
  const auto file = dir.path("557143000_20230507_210309.OOO");
  HANDLE h = open(file, kReadWrite, FILE_SHARE_READ, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Deleting needs FILE_SHARE_DELETE from the open handle; sharing reads alone is not enough. The
  // refusal must also leave the file on disk, which is checked through the host path.
  EXPECT_FALSE(DeleteFileW(file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(std::filesystem::exists(dir.host("557143000_20230507_210309.OOO")));
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  EXPECT_FALSE(DeleteFileW(file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // kShareAll includes FILE_SHARE_DELETE, so this time the delete succeeds with the handle still
  // open.
  HANDLE shared = open(file, kReadWrite, kShareAll, OPEN_ALWAYS);
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  CloseHandle(shared);
  std::filesystem::create_directory(dir.host("folder"));
  // A folder is refused as ERROR_ACCESS_DENIED, not reported as missing, and DeleteFileW does not
  // remove it even when empty.
  EXPECT_FALSE(DeleteFileW(dir.path("folder").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A flush kept for later holds no handle: the file closes, opens again without sharing and is
// deleted meanwhile, and the flush is made all the same, once. A handle that cannot write, or none,
// gives no flush.
TEST(DiskFlush, HoldsNoHandleOfTheFileItFlushes) {
  TempDir dir;
  const auto file = dir.path("557143000_20230507_210309.OOO");
  HANDLE h = open(file, kReadWrite, FILE_SHARE_READ, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "description", 11, &written, nullptr));
  // Taken while h is still open, since a closed handle could no longer say which file to flush.
  win32::DiskFlush flush = win32::DiskFlush::of(h);
  ASSERT_TRUE(flush);
  CloseHandle(h);
  // A share mode of 0 conflicts with any other open handle that can read or write, so this open
  // succeeds only if the flush kept none.
  HANDLE again = open(file, kReadWrite, 0, OPEN_EXISTING);
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "no handle of the flush shares the file";
  CloseHandle(again);
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  // Moving hands over the pending flush and leaves the source empty, so one flush cannot be run
  // from two objects. Running an empty one reports ERROR_INVALID_HANDLE.
  win32::DiskFlush moved = std::move(flush);
  EXPECT_FALSE(flush);
  EXPECT_EQ(moved.run(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(moved) << "run once";
  EXPECT_EQ(moved.run(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HANDLE reading = open(dir.path("read"), GENERIC_READ, kShareAll, CREATE_NEW);
  ASSERT_NE(reading, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(win32::DiskFlush::of(reading));
  CloseHandle(reading);
  EXPECT_FALSE(win32::DiskFlush::of(INVALID_HANDLE_VALUE));
}

TEST(MoveFileExW, ReplacesOnlyWhenAskedAndNeverAFileHeldWithoutDeleteSharing) {
  TempDir dir;
  std::ofstream(dir.host("ProgramList.AAA.new")) << "new list";
  std::ofstream(dir.host("ProgramList.AAA")) << "old";
  const auto from = dir.path("ProgramList.AAA.new");
  const auto to = dir.path("ProgramList.AAA");
  // An existing target without the replace flag gives ERROR_ALREADY_EXISTS, unlike CREATE_NEW
  // above, which gives ERROR_FILE_EXISTS.
  EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Replacing the target counts as deleting it. This handle shares reading and writing but not
  // deletion, so the move is refused until it is closed.
  HANDLE held = open(to, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  EXPECT_TRUE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_FALSE(std::filesystem::exists(dir.host("ProgramList.AAA.new")));
  std::string text;
  std::getline(std::ifstream(dir.host("ProgramList.AAA")), text);
  EXPECT_EQ(text, "new list");
  // The source went away with the successful move, so repeating it fails on the missing source and
  // leaves the target alone.
  EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  std::filesystem::create_directory(dir.host("folder"));
  // The replace flag covers files only: a folder as the target is refused.
  EXPECT_FALSE(MoveFileExW(to.c_str(), dir.path("folder").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(ReadWriteFile, ReadsAreShortAtTheEndAndPositionsAndSizesFollowTheHandle) {
  TempDir dir;
  HANDLE h = open(dir.path("ProgramList.AAA"), kReadWrite, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  // From position 6 of ten bytes a request for eight gets the last four, "6789". The next read, at
  // the end, still succeeds and tells the end by a count of 0, so callers must look at the count
  // and not only at the result.
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buffer[8] = {};
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 0u);
  // Ten bytes less 3 is position 7. Moving back 20 from there would land at -13, before the start,
  // so that call fails.
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), 131u);
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  // The file is cut at the current position, which the line before set to 4, so ten bytes become
  // four.
  ASSERT_TRUE(SetEndOfFile(h));
  // Starts at a value other than 0 so that the check below proves the high half was written.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 4u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(GetCompressedFileSizeW(dir.path("ProgramList.AAA").c_str(), &high), 4u);
  EXPECT_EQ(GetCompressedFileSizeW(dir.path("none").c_str(), &high), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseHandle(h);

  // A handle opened for reading only cannot write.
  HANDLE reader = open(dir.path("ProgramList.AAA"), GENERIC_READ, kShareAll, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(reader, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(reader);
}

TEST(Folders, AreProbedWithBackupSemanticsAndCreatedOnce) {
  TempDir dir;
  // The trailing backslash is deliberate: creating, opening and probing must all accept a folder
  // name that ends in a separator.
  const auto folder = dir.path("Private") + u"\\";
  EXPECT_EQ(open(folder, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Only the last part of the path is created; the parent "a" does not exist, so the call fails
  // instead of making both.
  EXPECT_FALSE(CreateDirectoryW(dir.path("a\\b").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  HANDLE probe = open(folder, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(probe, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  char c;
  // The handle shows that the folder exists and can be opened, but it has no bytes to read.
  EXPECT_FALSE(ReadFile(probe, &c, 1, &n, nullptr));
  CloseHandle(probe);
  EXPECT_EQ(open(folder, GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);  // no backup semantics
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

TEST(FindFirstFileW, ListsOnlyTheNamesThePatternMatches) {
  TempDir dir;
  // Near misses surround the matches: text after the extension, another extension, no dot at all
  // and one letter short. The lower-case "a_2.ooo" must match, since case is ignored.
  for (const char* name : {"b_1.OOO", "a_2.ooo", "c.OOO.bak", "d.AAA", "OOO", "e.OO"})
    std::ofstream(dir.host(name)) << "x";
  std::filesystem::create_directory(dir.host("f.OOO"));
  WIN32_FIND_DATAW data{};
  HANDLE search = FindFirstFileW((dir.path("") + u"*.OOO").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // FindFirstFileW already delivers the first match, so the lists start with it and the loop adds
  // the rest. Starting them empty would lose "a_2.ooo".
  std::vector<std::u16string> names{data.cFileName};
  std::vector<bool> folders{(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
  while (FindNextFileW(search, &data)) {
    names.emplace_back(data.cFileName);
    folders.push_back((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(search));
  // The names come back sorted, although "b_1.OOO" was created before "a_2.ooo", and a folder that
  // matches is listed along with the files.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a_2.ooo", u"b_1.OOO", u"f.OOO"}));
  EXPECT_EQ(folders, (std::vector<bool>{false, false, true}));

  // A folder without a match and a folder that does not exist are told apart by the last error.
  EXPECT_EQ(FindFirstFileW((dir.path("") + u"*.SSS").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW((dir.path("none") + u"\\*.OOO").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FileNameMatches, FollowsThePlatformsWildcards) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool matches;
  };
  // A star takes any run of characters, even none, and a question mark exactly one. "*a*b" on
  // "aXbYb" needs a second try: the first b at index 2 is not the end of the name, so the star has
  // to stretch to the last one.
  const Case cases[] = {
      {u"*.OOO", u"x.ooo", true}, {u"*.OOO", u"x.OOOO", false}, {u"*", u"anything", true},
      {u"?.fre", u"a.fre", true}, {u"?.fre", u"ab.fre", false}, {u"*_*.fre", u"557_1a.fre", true},
      {u"*a*b", u"aXbYb", true},  {u"a*", u"", false},          {u"*", u"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::fileNameMatches(c.pattern, c.name), c.matches) << (void*)c.pattern;
}

// A write that runs out of room, and each reason a Linux file call fails, is told as the error the
// callers word for the user: a full disk or quota as a full disk, a failing disk as such, never as
// a refusal of access.
TEST(FileErrors, AreToldByTheirReasonNotAsARefusal) {
  // /dev/full is a Linux device on which every write fails with ENOSPC, so the full-disk path runs
  // without filling a disk.
  const HANDLE full = CreateFileW(win32::platformPath("/dev/full").c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(full, INVALID_HANDLE_VALUE);
  const char bytes[4] = {};
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(full, bytes, sizeof bytes, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  CloseHandle(full);

  // EEXIST maps to ERROR_FILE_EXISTS here, while CreateDirectoryW and MoveFileExW are expected to
  // say ERROR_ALREADY_EXISTS for a name that is taken, so changing this entry does not stand in
  // for changing theirs.
  const std::pair<int, DWORD> cases[] = {
      {ENOSPC, ERROR_DISK_FULL},       {EDQUOT, ERROR_DISK_FULL},        {EFBIG, ERROR_DISK_FULL},
      {EIO, ERROR_IO_DEVICE},          {EACCES, ERROR_ACCESS_DENIED},    {EROFS, ERROR_ACCESS_DENIED},
      {ENOENT, ERROR_FILE_NOT_FOUND},  {ENOTDIR, ERROR_PATH_NOT_FOUND},  {EEXIST, ERROR_FILE_EXISTS},
      {ENAMETOOLONG, ERROR_INVALID_NAME},
  };
  for (const auto& [e, error] : cases) EXPECT_EQ(win32::errorOfErrno(e), error) << std::strerror(e);
}

}  // namespace
