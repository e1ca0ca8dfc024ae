// The language lines the windows show: numbered fixture lines land on their components, a hint
// is cut to its buffer, a Shift-JIS file reads as Japanese, missing and empty lines give empty
// texts, and the shipped files hold every line the windows use.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <set>

#include "platform/win32/codepage.h"
#include "platform/win32/wstring.h"
#include "tests/common/built_path.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/language.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit14.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit3.h"
#include "viewer/forms/Unit4.h"
#include "viewer/forms/Unit5.h"
#include "viewer/forms/Unit6.h"
#include "viewer/forms/Unit7.h"
#include "viewer/forms/Unit8.h"

namespace viewerforms {
namespace {

// A language file in the install folder: line n reads "L<n>" unless `lines` says otherwise; a
// line number at or past `count` is missing.
class LanguageFixture {
 public:
  void write(const char* fileName, int count, const std::map<int, std::string>& lines = {}) {
    std::string text;
    for (int n = 0; n < count; ++n) {
      const auto it = lines.find(n);
      text += (it != lines.end() ? it->second : "L" + std::to_string(n)) + "\r\n";
    }
    std::ofstream(dir_.path().toStdString() + "/" + fileName, std::ios::binary) << text;
    const std::u16string folder = win32::fromUtf8(dir_.path().toStdString() + "/");
    std::copy(folder.begin(), folder.end(), viewer::InstallPath);
    viewer::InstallPath[folder.size()] = 0;
  }

 private:
  QTemporaryDir dir_;
};

class LanguageLines : public WindowsTest {
 protected:
  // Loads a language, then makes the windows again, as the viewer does at start-up.
  void remakeWith(DWORD language) {
    viewer::LanguageCode = language;
    viewer::LoadLanguageMenuFile(language);
    forms::DestroyViewerForms();
    forms::CreateViewerForms();
  }
  void TearDown() override {
    WindowsTest::TearDown();
    viewer::LanguageCode = 0;
  }
  UnicodeString hint(const char16_t* name) const { return Form1->Skin->get<TControl>(name)->GetHint(); }
  LanguageFixture files;
};

TEST_F(LanguageLines, NumberedLinesLandOnTheirComponents) {
  files.write("Menu_ENG.txt", 1500, {{344, std::string(70, 'x')}});
  remakeWith(1);
  EXPECT_EQ(hint(u"Image_Help_M"), u"L750");
  EXPECT_EQ(hint(u"Image_Live_ChUp_M"), u"L22");
  EXPECT_EQ(hint(u"Image_Live_SubTitle_Off_M"), u"L966");
  EXPECT_EQ(hint(u"Image_PlayFile_SubTitle_Off_M"), u"L966");
  EXPECT_EQ(hint(u"Label_LiveSelect"), u"L342");
  EXPECT_EQ(hint(u"Image_SelectVoiceButton_Sub_JAP_M"), u"L325 : L327");
  EXPECT_EQ(hint(u"Image_MaxFrame_M"), std::u16string(49, u'x')) << "a hint keeps 49 characters";
  // Not Japanese: the voice buttons show the English pictures.
  EXPECT_EQ(Form1->Image_SelectVoiceButton_Main_JAP_N->Picture->Bitmap->image(),
            Form1->Skin->image(u"Image_SelectVoiceButton_Main_ENG_N")->Picture->Bitmap->image());
  EXPECT_EQ(Form1->Image_PlayFile_SelectVoiceButton_M_S_JAP_N->Picture->Bitmap->image(),
            Form1->Skin->image(u"Image_SelectVoiceButton_M_S_ENG_N")->Picture->Bitmap->image());
}

TEST_F(LanguageLines, AShiftJisFileReadsAsJapaneseAndKeepsTheJapaneseVoicePictures) {
  std::u16string help = u"ヘルプ";
  std::string bytes(16, '\0');
  bytes.resize(static_cast<std::size_t>(WideCharToMultiByte(932, 0, help.data(), static_cast<int>(help.size()),
                                                            bytes.data(), 16, nullptr, nullptr)));
  files.write("Menu_J.txt", 1000, {{750, bytes}});
  remakeWith(4);
  EXPECT_EQ(hint(u"Image_Help_M"), u"ヘルプ");
  EXPECT_NE(Form1->Image_SelectVoiceButton_Main_JAP_N->Picture->Bitmap->image(),
            Form1->Skin->image(u"Image_SelectVoiceButton_Main_ENG_N")->Picture->Bitmap->image());
}

TEST_F(LanguageLines, EmptyAndMissingLinesGiveEmptyTexts) {
  files.write("Menu_ENG.txt", 400, {{33, ""}, {325, ""}});
  remakeWith(1);
  EXPECT_EQ(hint(u"Image_MinFrame_M"), u"") << "an empty line";
  EXPECT_EQ(hint(u"Image_Help_M"), u"") << "line 750 is past the file's end";
  EXPECT_EQ(hint(u"Image_SelectVoiceButton_Main_JAP_M"), u" : L326");
  EXPECT_EQ(hint(u"Image_Close_M"), u"L175");
}

// Every window but the windowed-video one gives its Tnt panels, labels, radio buttons, edits and
// combo boxes the language font; the main, full-screen and menu windows their plain panels too,
// the menu window its group boxes as well.
TEST_F(LanguageLines, EveryWindowsTextControlsTakeTheLanguageFont) {
  files.write("Menu_J.txt", 1000);
  remakeWith(4);
  const std::u16string face = viewer::LanguageFontName;
  ASSERT_FALSE(face.empty());
  ASSERT_NE(face, TFont().GetName());
  struct Window {
    const char* name;
    forms::FormBuilder* skin;
    bool panels, groupBoxes, none;
  } windows[] = {{"TForm1", Form1->Skin, true, false, false},   {"TForm2", Form2->Skin, true, false, false},
                 {"TForm3", Form3->Skin, false, false, false},  {"TForm4", Form4->Skin, false, false, false},
                 {"TForm5", Form5->Skin, false, false, false},  {"TForm6", Form6->Skin, false, false, false},
                 {"TForm7", Form7->Skin, false, false, false},  {"TForm8", Form8->Skin, false, false, false},
                 {"TForm10", Form10->Skin, false, false, false}, {"TForm11", Form11->Skin, true, true, false},
                 {"TForm12", Form12->Skin, false, false, true}, {"TForm13", Form13->Skin, false, false, false},
                 {"TForm14", Form14->Skin, false, false, false}};
  int taken = 0;
  std::set<std::u16string> classes;
  for (const Window& w : windows) {
    for (const forms::ComponentRow* row : w.skin->rows()) {
      TComponent* c = w.skin->find(row->name);
      TFont* font = forms::fontOf(c);
      if (font == nullptr) continue;
      const UnicodeString cls = c->ClassName();
      const bool takes = !w.none && (cls == u"TTntPanel" || cls == u"TTntLabel" || cls == u"TTntRadioButton" ||
                                     cls == u"TTntEdit" || cls == u"TTntComboBox" || (cls == u"TPanel" && w.panels) ||
                                     (cls == u"TTntGroupBox" && w.groupBoxes));
      if (takes) {
        ++taken;
        classes.insert(cls);
      }
      if (takes || w.none)
        EXPECT_EQ(font->GetName() == face, takes) << w.name << " " << win32::toUtf8(row->name);
    }
  }
  EXPECT_GT(taken, 100);
  EXPECT_EQ(classes, (std::set<std::u16string>{u"TPanel", u"TTntComboBox", u"TTntEdit", u"TTntGroupBox",
                                               u"TTntLabel", u"TTntRadioButton"}))
      << "every class the windows hold is covered";
}

TEST_F(LanguageLines, TheShippedFilesHoldEveryLineTheMainWindowShows) {
  const std::string folder = testkit::builtPath(LANGUAGE_FILES_DIR "/");
  const std::u16string path = win32::fromUtf8(folder);
  std::copy(path.begin(), path.end(), viewer::InstallPath);
  viewer::InstallPath[path.size()] = 0;
  for (DWORD language : {1u, 4u}) {
    remakeWith(language);
    int hints = 0;
    for (const forms::ComponentRow* row : Form1->Skin->rows()) {
      auto* c = Form1->Skin->get<TControl>(row->name);
      if (!c || !c->ShowHint) continue;
      ++hints;
      EXPECT_FALSE(c->GetHint().empty()) << win32::toUtf8(row->name) << " in language " << language;
    }
    EXPECT_EQ(hints, 39);
  }
}

}  // namespace
}  // namespace viewerforms
