// How a program finds the build tree it was built in: the list at the tree's top, from the program's
// folder upward; a program outside any tree (installed, or copied away) finds none.
#include "platform/devices/build_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class BuildTreeList : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/build-tree-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    top_ = name;
  }
  void TearDown() override { fs::remove_all(top_); }
  void write(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder / devices::kBuildTreeList) << text;
  }
  fs::path top_;
};

TEST_F(BuildTreeList, AProgramBelowTheListFindsTheTreeAndItsPaths) {
  write(top_ / "build", "drivers=/b/lib/drivers\nhost=/b/lib/host\nbroadcast=/b/broadcast\n");
  struct Case {
    const char* what;
    fs::path programFolder;
  };
  const Case cases[] = {{"beside the list", top_ / "build"},
                        {"three folders down", top_ / "build/tests/devices/x"},
                        {"a folder named with ..", top_ / "build/tests/../viewer"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.programFolder);
    const devices::BuildTree tree = devices::findBuildTree(c.programFolder);
    EXPECT_EQ(tree.folder, (top_ / "build").string());
    EXPECT_EQ(tree.drivers, "/b/lib/drivers");
    EXPECT_EQ(tree.host, "/b/lib/host");
    EXPECT_EQ(tree.broadcast, "/b/broadcast");
  }
}

TEST_F(BuildTreeList, TheNearestListCountsAndAFolderOfTheListsNameOrABadLineIsNone) {
  write(top_, "drivers=/outer\n");
  write(top_ / "inner", "broadcast=/inner/broadcast\nno equals sign\nhost=/with=equals\n");
  fs::create_directories(top_ / "inner/deeper" / devices::kBuildTreeList);  // a folder, not the list
  const devices::BuildTree tree = devices::findBuildTree(top_ / "inner/deeper");
  EXPECT_EQ(tree.folder, (top_ / "inner").string());
  EXPECT_EQ(tree.drivers, "");
  EXPECT_EQ(tree.host, "/with=equals");
  EXPECT_EQ(tree.broadcast, "/inner/broadcast");
}

// A list another user may change (one in a shared folder) would choose the drivers a program
// loads: it is passed by, and the next list up counts.
TEST_F(BuildTreeList, AListOthersMayChangeIsPassedBy) {
  write(top_, "drivers=/outer\n");
  write(top_ / "shared", "drivers=/theirs\n");
  fs::permissions(top_ / "shared" / devices::kBuildTreeList, fs::perms::others_write, fs::perm_options::add);
  const devices::BuildTree tree = devices::findBuildTree(top_ / "shared");
  EXPECT_EQ(tree.folder, top_.string());
  EXPECT_EQ(tree.drivers, "/outer");
}

TEST_F(BuildTreeList, AProgramOutsideAnyTreeFindsNone) {
  fs::create_directories(top_ / "usr/bin");
  const devices::BuildTree tree = devices::findBuildTree(top_ / "usr/bin");
  EXPECT_EQ(tree.folder, "");
  EXPECT_EQ(tree.drivers, "");
  EXPECT_EQ(tree.host, "");
  EXPECT_EQ(tree.broadcast, "");
}

// This test program is built in the tree: the build's list names the tree's drivers, host and
// broadcast.
TEST(BuildTreeOfThisProgram, IsTheTreeItWasBuiltIn) {
  const char* built = std::getenv("DTV_BINARY_DIR");
  if (built == nullptr) GTEST_SKIP() << "run it from ctest, which names the build tree";
  const devices::BuildTree& tree = devices::buildTree();
  EXPECT_TRUE(fs::equivalent(tree.folder, built)) << tree.folder;
  for (const std::string& path : {tree.drivers, tree.host, tree.broadcast}) {
    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
    EXPECT_TRUE(path.starts_with(std::string(built) + "/")) << path;
  }
}

}  // namespace
