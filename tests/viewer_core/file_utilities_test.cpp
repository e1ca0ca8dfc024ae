// The write probe and directory path creation on real folders.
#include "viewer/core/file_utilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/win32/file.h"
#include "platform/win32/version.h"
#include "tests/viewer_core/temp_folder.h"

namespace {

bool isFolder(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(CreateDirectoryPath, CreatesEveryMissingLevelWithOrWithoutATrailingSeparator) {
  viewertest::TempFolder temp;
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
  EXPECT_EQ(viewer::CreateDirectoryPath(temp.platform("file\\sub").c_str()), 0u);
  ::mkdir(temp.host("locked").c_str(), 0555);
  DWORD result = 2;
  viewertest::runUnprivileged(
      [&] { result = viewer::CreateDirectoryPath(temp.platform("locked\\new\\deeper").c_str()); });
  EXPECT_EQ(result, 0u);
  EXPECT_FALSE(std::filesystem::exists(temp.host("locked/new")));
}

TEST(CheckDirectoryWritable, WritesReadsAndRemovesItsProbe) {
  viewertest::TempFolder temp;
  const std::u16string probe = temp.platform("Test.ZZZ");
  EXPECT_EQ(viewer::CheckDirectoryWritable(probe.c_str()), 1u);
  EXPECT_FALSE(std::filesystem::exists(temp.host("Test.ZZZ")));

  ::mkdir(temp.host("readonly").c_str(), 0555);
  const std::u16string lockedProbe = temp.platform("readonly\\Test.ZZZ");
  DWORD result = 2;
  viewertest::runUnprivileged([&] { result = viewer::CheckDirectoryWritable(lockedProbe.c_str()); });
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(viewer::CheckDirectoryWritable(temp.platform("missing\\Test.ZZZ").c_str()), 0u);
}

TEST(CheckDirectoryWritable, TakesOlderSystemsAsWritableWithoutATest) {
  viewertest::TempFolder temp;
  win32::setReportedVersion(win32::ReportedVersion{VER_PLATFORM_WIN32_NT, 5, 1, 2600});
  EXPECT_EQ(viewer::CheckDirectoryWritable(temp.platform("missing\\Test.ZZZ").c_str()), 1u);
  win32::resetReportedVersion();
  EXPECT_EQ(GetVersion() & 0xFF, 6u);
}

}  // namespace
