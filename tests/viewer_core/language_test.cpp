// The language files and the two fonts: the language, location and code-page tables, the
// generated files (every line of the table in all nine, each converting cleanly in its page),
// line ends, missing lines and a missing file.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/win32/codepage.h"
#include "platform/win32/path.h"
#include "tests/common/built_path.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"
#include "viewer/forms/window_language_lines.h"

namespace {

// Line n of the loaded file as the file holds it, whatever the line (the viewer itself reads only
// the lines of its list, through viewer::LanguageText).
std::u16string fileLine(int n) {
  if (!viewer::LanguageMenuHolder || n < 0 || n >= viewer::LanguageMenuHolder->Count()) return {};
  return viewer::LanguageMenuHolder->Strings(n);
}

constexpr char16_t kMingLiu[] = u"\u7D30\u660E\u9AD4";  // 細明體
constexpr char16_t kJapaneseFace[] = u"FZGothic_JIS&ARIB STD-B24";

std::u16string utf16(const char* utf8) {
  std::u16string text(std::char_traits<char>::length(utf8) + 1, u'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), static_cast<int>(text.size()));
  text.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  return text;
}

void setInstallPath(const std::u16string& folder) {
  std::u16string path = folder;
  if (path.empty() || path.back() != u'\\') path += u'\\';
  ASSERT_LT(path.size(), viewer::kPathUnits);
  std::copy(path.begin(), path.end(), viewer::InstallPath);
  viewer::InstallPath[path.size()] = 0;
}

class Languages : public ::testing::Test {
 protected:
  void SetUp() override {
    viewer::ReleaseLanguageResources();
    setInstallPath(win32::platformPath(testkit::builtPath(LANGUAGE_FILES_DIR)));
  }
  void TearDown() override { viewer::ReleaseLanguageResources(); }
  uikit::ScriptedShell shell;
};

TEST_F(Languages, EachLanguageValueLoadsItsFileWithItsFontCharacterSetAndCodePage) {
  struct Case {
    DWORD language;
    std::size_t textColumn;  // which language's texts the loaded file holds
    const char16_t* face;
    BYTE charSet;
    UINT codePage;
  };
  const Case cases[] = {
      {0, 0, u"Arial", 238, 0},   {1, 0, u"Arial", 0, 0},       {2, 1, u"Arial", 238, 65001},
      {3, 2, u"Arial", 238, 65001}, {4, 3, kJapaneseFace, 128, 932}, {5, 4, kMingLiu, 136, 950},
      {6, 5, u"Arial", 134, 936}, {7, 6, u"Arial", 238, 1252},  {8, 7, u"Arial", 238, 1252},
      {9, 8, u"Arial", 238, 1252}, {10, 0, u"Arial", 238, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    viewer::LoadLanguageMenuFile(c.language);
    EXPECT_EQ(viewer::LanguageFontName, c.face);
    EXPECT_EQ(viewer::LanguageCharset, c.charSet);
    EXPECT_EQ(viewer::LanguageCodePage, c.codePage);
    for (const auto& line : viewer::kLanguageLines)
      EXPECT_EQ(fileLine(line.line), utf16(line.texts[c.textColumn])) << line.line;
  }
  EXPECT_TRUE(shell.boxes.empty());
}

TEST_F(Languages, EveryLineOfTheTableIsInAllNineFilesAndConvertsCleanlyInItsCodePage) {
  for (std::size_t lang = 0; lang < viewer::kLanguageCount; ++lang) {
    const auto& row = viewer::kLanguages[lang];
    SCOPED_TRACE(row.value);
    std::string name;
    for (const char16_t* p = row.fileName; *p; ++p) name += static_cast<char>(*p);
    std::ifstream in(std::filesystem::path(testkit::builtPath(LANGUAGE_FILES_DIR)) / name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const UINT page = row.codePage == 0 ? CP_UTF8 : row.codePage;
    EXPECT_GT(MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0),
              0);

    viewer::LoadLanguageMenuFile(row.value);
    // The core's lines and the windows' lines make the file together.
    std::map<int, const viewer::LanguageLine*> lines;
    for (const auto& line : viewer::kLanguageLines) lines[line.line] = &line;
    for (const auto& line : viewer::kWindowLanguageLines) lines[line.line] = &line;
    ASSERT_EQ(viewer::LanguageMenuHolder->Count(), lines.rbegin()->first + 1);
    for (int n = 0; n < viewer::LanguageMenuHolder->Count(); ++n) {
      const auto it = lines.find(n);
      if (it != lines.end()) {
        EXPECT_EQ(fileLine(n), utf16(it->second->texts[lang])) << n;
        EXPECT_FALSE(fileLine(n).empty()) << n;
      } else {
        EXPECT_TRUE(fileLine(n).empty()) << n;
      }
    }
  }
  // The Japanese suffix in its own page, as the row texts use it.
  viewer::LoadLanguageMenuFile(4);
  EXPECT_EQ(viewer::LanguageLineBytes(viewer::kLineOneSegmentSuffix), "\x83\x5A\x83\x4F");
  EXPECT_TRUE(shell.boxes.empty());
}

// A box about a file the core could not use reads in the user's language, its caption too.
TEST_F(Languages, AnErrorBoxIsCaptionedInTheUsersLanguage) {
  EXPECT_EQ(viewer::ErrorCaption(), u"Error") << "no list yet";
  viewer::LoadLanguageMenuFile(4);
  EXPECT_EQ(viewer::LoadQuillonImports(u"/nonexistent/Quillon.so"), nullptr);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].caption, u"\u30A8\u30E9\u30FC");  // エラー
  EXPECT_NE(shell.boxes[0].text.find(u"/nonexistent/Quillon.so"), std::u16string::npos);
  EXPECT_EQ(shell.boxes[0].text.find(u"Error"), std::u16string::npos);
}

// Qt's own dialogs (the open-file dialog) speak the user's language: their words come from Qt's
// catalogue for it, and English again once the user's language is English.
TEST_F(Languages, QtsOwnDialogsSpeakTheUsersLanguage) {
  const auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
  const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
  struct Case {
    DWORD language;
    const char* lookIn;
  } cases[] = {{2, "Suchen in:"}, {4, nullptr}, {5, nullptr}, {1, "Look in:"}};
  for (const Case& c : cases) {
    viewer::LoadLanguageMenuFile(c.language);
    if (c.lookIn) {
      EXPECT_EQ(lookIn().toStdString(), c.lookIn) << c.language;
    } else {
      EXPECT_NE(lookIn().toStdString(), "Look in:") << c.language;
      EXPECT_NE(cancel().toStdString(), "Cancel") << c.language;
    }
  }
  EXPECT_TRUE(shell.boxes.empty());
}

TEST_F(Languages, ALineTheListDoesNotHoldIsEmpty) {
  EXPECT_TRUE(viewer::LanguageText(viewer::kLineNoProgramName).empty());  // no list yet
  viewer::LoadLanguageMenuFile(1);
  // Line 0 is no line; 1412 is past the English file's end when a shorter list is loaded.
  EXPECT_TRUE(viewer::LanguageText(viewer::TextLine(0)).empty());
  EXPECT_TRUE(viewer::LanguageLineBytes(viewer::TextLine(0)).empty());
  viewer::LanguageMenuHolder->Clear();
  viewer::LanguageMenuHolder->Add(u"only line 0");
  EXPECT_TRUE(viewer::LanguageText(viewer::TextLine(1412)).empty());
  EXPECT_TRUE(viewer::LanguageLineBytes(viewer::TextLine(1412)).empty());
}

TEST_F(Languages, LinesEndAtCrLfLfOrCrAndAMissingFileGivesOneBoxAndKeepsTheList) {
  viewertest::TempFolder folder;
  setInstallPath(folder.platform());

  viewer::LoadLanguageMenuFile(1);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].text, u"Dependent Language File Not Found !");
  EXPECT_EQ(shell.boxes[0].caption, u"Error");
  ASSERT_NE(viewer::LanguageMenuHolder, nullptr);
  EXPECT_EQ(viewer::LanguageMenuHolder->Count(), 0);

  {
    std::ofstream out(folder.host("Menu_ENG.txt"), std::ios::binary);
    out << "zero\r\none\ntwo\rthree\r\n\r\nfive";
  }
  viewer::LoadLanguageMenuFile(1);
  ASSERT_EQ(viewer::LanguageMenuHolder->Count(), 6);
  const char16_t* expected[] = {u"zero", u"one", u"two", u"three", u"", u"five"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fileLine(i), expected[i]) << i;

  // German is not there: one more box, the English lines stay.
  viewer::LoadLanguageMenuFile(2);
  EXPECT_EQ(shell.boxes.size(), 2u);
  EXPECT_EQ(viewer::LanguageMenuHolder->Count(), 6);
  EXPECT_EQ(viewer::LanguageText(viewer::TextLine(5)), u"five");
}

TEST_F(Languages, TheLocationSetsTheBroadcastCodePageFontAndCharacterSet) {
  struct Case {
    DWORD location;
    UINT codePage;
    const char16_t* face;
    BYTE charSet;
  };
  const Case cases[] = {{1, 932, kJapaneseFace, 128}, {2, 1252, u"Arial", 238}, {6, 1252, u"Arial", 238},
                        {0, 0, u"Arial", 0},          {7, 0, u"Arial", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    viewer::SelectLocationFont(c.location);
    EXPECT_EQ(viewer::IsdbtLocation, c.location);
    EXPECT_EQ(viewer::BroadcastCodePage, c.codePage);
    EXPECT_EQ(viewer::BroadcastTextFontName, c.face);
    EXPECT_EQ(viewer::BroadcastTextCharset, c.charSet);
  }
}

TEST_F(Languages, TheBroadcastFontFollowsTheCodePageAndLeavesItAlone) {
  struct Case {
    UINT codePage;
    const char16_t* face;
    BYTE charSet;
  };
  const Case cases[] = {{932, kJapaneseFace, 128}, {936, kMingLiu, 134}, {950, kMingLiu, 136},
                        {1252, u"Arial", 238},     {0, u"Arial", 238},   {28599, u"Arial", 238}};
  viewer::SelectLocationFont(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    viewer::SelectBroadcastTextFont(c.codePage);
    EXPECT_EQ(viewer::BroadcastTextFontName, c.face);
    EXPECT_EQ(viewer::BroadcastTextCharset, c.charSet);
    EXPECT_EQ(viewer::BroadcastCodePage, 1252u);
  }
}

}  // namespace
