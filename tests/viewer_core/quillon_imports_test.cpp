// The import table: its rows against the library's export table, binding the stand-in and a
// library that lacks an ordinal, and calls by the exports' names through the bound table.
#include <gtest/gtest.h>

#include "medialib/export_table.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "viewer/core/quillon_imports.h"

namespace {

// Evaluated by the compiler, so a mismatch stops the build before a test can run. The counts are
// compared first because the walk relies on it: with equal counts, the index into the viewer's
// table cannot run past its end.
consteval bool importsMatchTheLibrarysTable() {
  std::size_t imported = 0;
  for (const auto& row : medialib::kQuillonExports) imported += row.imported ? 1 : 0;
  if (imported != viewer::kQuillonImports.size()) return false;
  // Both tables stand in ordinal order: walk the library's imported rows beside the viewer's.
  std::size_t i = 0;
  for (std::size_t r = 0; r < medialib::kQuillonExports.size(); ++r) {
    if (!medialib::kQuillonExports[r].imported) continue;
    if (viewer::kQuillonImports[i].ordinal != medialib::kQuillonExports[r].entry.ordinal) return false;
    // The string_view makes this a comparison of the text, not of two pointers.
    if (viewer::kQuillonImports[i].name != std::string_view(medialib::kQuillonExports[r].entry.name)) return false;
    ++i;
  }
  return true;
}
static_assert(importsMatchTheLibrarysTable(), "the viewer imports exactly the exports marked as imported");

// Calls go through the bound table to the fake, which logs them by name, including the one told to
// fail. The allocation was given no result and answers null.
TEST(QuillonImports, BindTheStandInAndCallItByTheExportsNames) {
  uikit::ScriptedShell shell;
  viewerkit::FakeQuillon quillon;
  ASSERT_TRUE(viewer::BindQuillonImports(quillon.table(), u"Quillon"));
  EXPECT_EQ(viewer::boundQuillonImportCount(), 94u);

  quillon.setResult("QLN_CheckDigitalTVNetworkType", 13);
  EXPECT_EQ(viewer::QLN_CheckDigitalTVNetworkType(), 13u);
  EXPECT_EQ(viewer::QLN_RunFilterGraph(), TRUE);
  quillon.fail("QLN_RunFilterGraph");
  EXPECT_EQ(viewer::QLN_RunFilterGraph(), FALSE);
  EXPECT_EQ(viewer::QLN_AllocateMemoryAndInitialForDesiredEPGInfo(1), nullptr);
  viewer::QLN_TearFilterGraph(1);
  EXPECT_EQ(quillon.callNames(),
            (std::vector<std::string>{"QLN_CheckDigitalTVNetworkType", "QLN_RunFilterGraph", "QLN_RunFilterGraph",
                                      "QLN_AllocateMemoryAndInitialForDesiredEPGInfo", "QLN_TearFilterGraph"}));
  EXPECT_TRUE(shell.boxes.empty());

  // The binding outlasts a test, so it is dropped here. The next call then answers FALSE, and the
  // fake's log stays at five entries.
  viewer::UnbindQuillonImports();
  EXPECT_EQ(viewer::QLN_RunFilterGraph(), FALSE);  // nothing bound: nothing is called
  EXPECT_EQ(quillon.calls.size(), 5u);
}

// A complete table is bound first, so the count of 0 shows that a refused library also drops the
// earlier binding and does not leave its 94 entries in use. The single box must name the missing
// ordinal, its export and the library.
TEST(QuillonImports, ALibraryWithoutOneOrdinalIsRefusedAsAWholeAndTheUserIsTold) {
  uikit::ScriptedShell shell;
  viewerkit::FakeQuillon quillon;
  ASSERT_TRUE(viewer::BindQuillonImports(quillon.table(), u"Quillon"));
  EXPECT_FALSE(viewer::BindQuillonImports(quillon.tableWithout(102), u"Quillon"));
  EXPECT_EQ(viewer::boundQuillonImportCount(), 0u);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_NE(shell.boxes[0].text.find(u"ordinal 102 (QLN_RegistryOperation)"), std::u16string::npos);
  EXPECT_NE(shell.boxes[0].text.find(u"Quillon"), std::u16string::npos);
}

// No fake is needed, as the load fails before there is a table to bind. The whole text is
// compared, so the path and the reason must both reach the user.
TEST(QuillonImports, ALibraryThatCannotBeLoadedEndsStartUpWithABox) {
  uikit::ScriptedShell shell;
  EXPECT_EQ(viewer::LoadQuillonImports(u"/nonexistent/Quillon.so"), nullptr);
  EXPECT_EQ(viewer::boundQuillonImportCount(), 0u);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].text,
            u"The library /nonexistent/Quillon.so could not be loaded (the file does not exist). Reinstall the "
            u"application.");
}

}  // namespace
