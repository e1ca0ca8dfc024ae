// The import table over the real media graph library, loaded as the viewer loads it.
#include <gtest/gtest.h>

#include "platform/win32/wstring.h"
#include "tests/common/built_path.h"
#include "tests/ui_kit/scripted_shell.h"
#include "viewer/core/quillon_imports.h"

namespace {

TEST(QuillonLibraryImports, EveryImportIsFoundInTheBuiltLibrary) {
  uikit::ScriptedShell shell;
  HMODULE quillon = viewer::LoadQuillonImports(win32::fromUtf8(testkit::builtPath(QUILLON_PATH)).c_str());
  ASSERT_NE(quillon, nullptr);
  EXPECT_EQ(viewer::boundQuillonImportCount(), 94u);
  EXPECT_TRUE(shell.boxes.empty());
  // A gated export answers through the table before the library is initialised.
  EXPECT_EQ(viewer::QLN_CheckDigitalTVNetworkType(), kNetworkTypeNone);
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);
}

}  // namespace
