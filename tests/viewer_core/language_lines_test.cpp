// Every line the viewer reads has words: each number of the one list the windows and the core read
// through is loaded from the built files of all nine languages and must not be empty.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/path.h"
#include "tests/common/built_path.h"
#include "tests/ui_kit/scripted_shell.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/registry_settings.h"

namespace {

class ReadLines : public ::testing::Test {
 protected:
  void SetUp() override {
    viewer::ReleaseLanguageResources();
    std::u16string path = win32::platformPath(testkit::builtPath(LANGUAGE_FILES_DIR));
    if (path.empty() || path.back() != u'\\') path += u'\\';
    ASSERT_LT(path.size(), viewer::kPathUnits);
    std::copy(path.begin(), path.end(), viewer::InstallPath);
    viewer::InstallPath[path.size()] = 0;
  }
  void TearDown() override { viewer::ReleaseLanguageResources(); }
  uikit::ScriptedShell shell;
};

TEST_F(ReadLines, EveryLineTheViewerReadsHasATextInEveryLanguage) {
  for (const auto& language : viewer::kLanguages) {
    viewer::LoadLanguageMenuFile(language.value);
    std::string empty;
    for (int line : viewer::kReadLines)
      if (line >= viewer::LanguageMenuHolder->Count() || viewer::LanguageMenuHolder->Strings(line).empty())
        empty += " " + std::to_string(line);
    EXPECT_EQ(empty, "") << "lines without a text in language " << language.value;
  }
  EXPECT_TRUE(shell.boxes.empty()) << "every file is there";
}

}  // namespace
