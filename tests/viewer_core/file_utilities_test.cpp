// The write probe, directory path creation and the whole-file replace on real folders, and the
// words for file errors.
#include "viewer/core/file_utilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win32/file.h"
#include "platform/win32/status.h"
#include "platform/win32/version.h"
#include "tests/viewer_core/temp_folder.h"

namespace {

// Tests the file helpers on real temporary folders, checking both the returned result and what is
// left on disk. Paths go to the helpers in platform form and are checked in host form, both made
// by the same temporary folder object. Cases that depend on folder permissions run through a
// helper without privileges, because a privileged user is not held back by the mode bits. The
// reported system version and the simulated write failure reach beyond a single call, so the tests
// that set them also undo them.
bool isFolder(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(CreateDirectoryPath, CreatesEveryMissingLevelWithOrWithoutATrailingSeparator) {
  viewertest::TempFolder temp;
  // Three levels are missing at once, and the path ends in a separator; the next call ends without
  // one.
  EXPECT_EQ(viewer::CreateDirectoryPath((temp.platform("a\\b\\c") + u"\\").c_str()), 1u);
  EXPECT_TRUE(isFolder(temp.host("a/b/c")));
  EXPECT_EQ(viewer::CreateDirectoryPath(temp.platform("x\\y").c_str()), 1u);
  EXPECT_TRUE(isFolder(temp.host("x/y")));
  // A path that exists as a whole is left alone; one more level below it is added.
  std::ofstream(temp.host("a/b/c/keep.txt")) << "kept";
  EXPECT_EQ(viewer::CreateDirectoryPath(temp.platform("a\\b\\c").c_str()), 1u);
  EXPECT_TRUE(std::filesystem::exists(temp.host("a/b/c/keep.txt")));
  EXPECT_EQ(viewer::CreateDirectoryPath(temp.platform("a\\b\\c\\d").c_str()), 1u);
  EXPECT_TRUE(isFolder(temp.host("a/b/c/d")));
}

TEST(CreateDirectoryPath, FailsForAnEmptyPathAFileInTheWayAndAnUnwritableParent) {
  viewertest::TempFolder temp;
  EXPECT_EQ(viewer::CreateDirectoryPath(u""), 0u);
  EXPECT_EQ(viewer::CreateDirectoryPath(nullptr), 0u);
  std::ofstream(temp.host("file")) << "x";
  // A plain file stands where the parent folder should be, so no folder can be made below it.
  EXPECT_EQ(viewer::CreateDirectoryPath(temp.platform("file\\sub").c_str()), 0u);
  ::mkdir(temp.host("locked").c_str(), 0555);
  // Starts at 2, which is neither success nor failure, so the check below would notice if the call
  // had never run.
  DWORD result = 2;
  viewertest::runUnprivileged(
      [&] { result = viewer::CreateDirectoryPath(temp.platform("locked\\new\\deeper").c_str()); });
  EXPECT_EQ(result, 0u);
  // The refusal comes at the first missing level, so no part of the path is left behind.
  EXPECT_FALSE(std::filesystem::exists(temp.host("locked/new")));
}

TEST(CheckDirectoryWritable, WritesReadsAndRemovesItsProbe) {
  viewertest::TempFolder temp;
  const std::u16string probe = temp.platform("Test.ZZZ");
  // The caller passes the full path of the probe file, not just the folder.
  EXPECT_EQ(viewer::CheckDirectoryWritable(probe.c_str()), 1u);
  EXPECT_FALSE(std::filesystem::exists(temp.host("Test.ZZZ")));

  ::mkdir(temp.host("readonly").c_str(), 0555);
  const std::u16string lockedProbe = temp.platform("readonly\\Test.ZZZ");
  DWORD result = 2;
  viewertest::runUnprivileged([&] { result = viewer::CheckDirectoryWritable(lockedProbe.c_str()); });
  EXPECT_EQ(result, 0u);
  // A missing folder counts as not writable; the check does not create it.
  EXPECT_EQ(viewer::CheckDirectoryWritable(temp.platform("missing\\Test.ZZZ").c_str()), 0u);
}

TEST(CheckDirectoryWritable, TakesOlderSystemsAsWritableWithoutATest) {
  viewertest::TempFolder temp;
  win32::setReportedVersion(win32::ReportedVersion{VER_PLATFORM_WIN32_NT, 5, 1, 2600});
  // The folder does not exist, so a result of 1 can only come from the reported version 5.1, not
  // from a write.
  EXPECT_EQ(viewer::CheckDirectoryWritable(temp.platform("missing\\Test.ZZZ").c_str()), 1u);
  // The reported version would otherwise stay in force for later tests. The low byte of GetVersion
  // is the major version, 6 once reset.
  win32::resetReportedVersion();
  EXPECT_EQ(GetVersion() & 0xFF, 6u);
}

std::string contents(const std::string& host) {
  std::ostringstream text;
  text << std::ifstream(host).rdbuf();
  return text.str();
}

// Follows the convention of the fill step: an empty string means success, and other text is the
// reason for failing. A write that puts down fewer bytes than asked is not taken as success.
std::u16string writeText(HANDLE out, const std::string& text) {
  DWORD put = 0;
  return WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size()
             ? std::u16string()
             : viewer::DescribeFileError(GetLastError());
}

TEST(WriteWholeThenRename, ReplacesTheFileWholeOrLeavesItAsItWas) {
  viewertest::TempFolder temp;
  // Longer than the new text on purpose: overwriting in place would leave the old tail behind
  // "new".
  std::ofstream(temp.host("list")) << "the old, longer bytes";
  EXPECT_EQ(viewer::WriteWholeThenRename(temp.platform("list"), [](HANDLE out) { return writeText(out, "new"); }), u"");
  EXPECT_EQ(contents(temp.host("list")), "new");
  // The new bytes are collected in a neighbour file named "list.new", which must be gone after a
  // success as well as after a failure.
  EXPECT_FALSE(std::filesystem::exists(temp.host("list.new")));

  // A fill that fails half-way: the file keeps its bytes, its passing copy goes, and the fill's words come back.
  EXPECT_EQ(viewer::WriteWholeThenRename(temp.platform("list"),
                                         [](HANDLE out) {
                                           // Four bytes do reach the passing copy before the error
                                           // is returned, so this shows that a partly filled copy
                                           // never replaces the file.
                                           writeText(out, "half");
                                           return std::u16string(u"the source went");
                                         }),
            u"the source went");
  EXPECT_EQ(contents(temp.host("list")), "new");
  EXPECT_FALSE(std::filesystem::exists(temp.host("list.new")));

  // A folder that may not be written: nothing is filled, the reason is the platform's.
  ::mkdir(temp.host("locked").c_str(), 0555);
  bool filled = false;
  std::u16string why;
  viewertest::runUnprivileged([&] {
    why = viewer::WriteWholeThenRename(temp.platform("locked\\list"), [&](HANDLE) {
      filled = true;
      return std::u16string();
    });
  });
  EXPECT_EQ(why, u"writing there is not allowed: no permission, or the disk is read-only");
  // The file could not be opened for writing, so the fill was never called and the reason comes
  // from the helper itself.
  EXPECT_FALSE(filled);
  EXPECT_FALSE(std::filesystem::exists(temp.host("locked/list")));
}

TEST(DescribeFileError, NamesTheCommonFaultsInWordsWithoutNumbers) {
  // Codes without words of their own, including 0, fall back to one general sentence.
  const struct {
    DWORD error;
    std::u16string words;
  } cases[] = {
      {ERROR_ACCESS_DENIED, u"writing there is not allowed: no permission, or the disk is read-only"},
      {ERROR_DISK_FULL, u"the disk is full"},
      {ERROR_IO_DEVICE, u"the disk failed to read or write: it may be failing or have been removed"},
      {ERROR_SHARING_VIOLATION, u"another program holds the file"},
      {ERROR_PATH_NOT_FOUND, u"the folder does not exist"},
      {ERROR_FILE_NOT_FOUND, u"the file does not exist"},
      {viewer::kErrorNotAFolder, u"a file stands where the folder should be"},
      {ERROR_INVALID_PARAMETER, u"the system refused the file"},
      {0, u"the system refused the file"},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer::DescribeFileError(c.error), c.words) << c.error;
}

// Why a folder cannot take a file: missing, a file standing in its place, a full disk, no
// permission; a folder that can is left as it was.
TEST(FolderWriteError, TellsWhyAFolderCannotTakeAFileAndLeavesNoProbe) {
  viewertest::TempFolder temp;
  std::filesystem::create_directories(temp.host("ok"));
  std::ofstream(temp.host("a-file")) << "x";
  ::mkdir(temp.host("locked").c_str(), 0555);
  EXPECT_EQ(viewer::FolderWriteError(temp.platform("ok") + u"\\"), 0u);
  EXPECT_EQ(viewer::FolderWriteError(temp.platform("ok")), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(temp.host("ok")));
  EXPECT_EQ(viewer::FolderWriteError(temp.platform("none\\deeper") + u"\\"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // Here the file is itself the folder asked for, which has its own error; in the next line it is
  // only the parent, and that counts as a path not found.
  EXPECT_EQ(viewer::FolderWriteError(temp.platform("a-file") + u"\\"), viewer::kErrorNotAFolder);
  EXPECT_EQ(viewer::FolderWriteError(temp.platform("a-file\\videos")), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(viewer::FolderWriteError(u""), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // Makes writes fail from the first byte on, like a full disk. It must be cleared again, or the
  // writes that follow would fail too.
  win32::failWritesAfter(0);
  EXPECT_EQ(viewer::FolderWriteError(temp.platform("ok")), static_cast<DWORD>(ERROR_DISK_FULL));
  win32::clearWriteFailure();
  // The probe is removed even when writing it failed.
  EXPECT_TRUE(std::filesystem::is_empty(temp.host("ok")));
  // Starts at 0, the value for success, so the check fails if the call never runs.
  DWORD locked = 0;
  viewertest::runUnprivileged([&] { locked = viewer::FolderWriteError(temp.platform("locked")); });
  EXPECT_EQ(locked, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
