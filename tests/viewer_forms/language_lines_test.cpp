// The language lines the windows show: numbered fixture lines land on their components, a hint
// is cut to its buffer, a Shift-JIS file reads as Japanese, missing and empty lines give empty
// texts, and the shipped files hold every line the windows use, each in its own language (the
// device window's texts too; text_legibility_test.cpp reads every window in each), and small bold
// Chinese text keeps its characters apart.
#include <gtest/gtest.h>

#include <QImage>
#include <vector>
#include <QPainter>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <fstream>
#include <set>

#include "platform/win32/codepage.h"
#include "platform/win32/wstring.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "tests/viewer_forms/text_check.h"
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
#include "viewer/forms/tabs/ChannelTabs.h"
#include "viewer/forms/window_language_lines.h"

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
      // The stream badges' values are figures in the Latin face, as the badges' words are, and so
      // are the commercial-skip scale's and a recording's dates; the about window's name, version
      // and address are Latin letters in it too.
      const std::u16string_view name(row->name);
      const bool badgeValue = name.ends_with(u"CountNumber") || name.starts_with(u"Label_CMSkip_") ||
                              name.ends_with(u"DateTime") || name.starts_with(u"Label_Company") ||
                              name == u"Label_SoftwareVersion";
      const bool takes = !w.none && !badgeValue && (cls == u"TTntPanel" || cls == u"TTntLabel" || cls == u"TTntRadioButton" ||
                                     cls == u"TTntEdit" || cls == u"TTntComboBox" || (cls == u"TPanel" && w.panels) ||
                                     (cls == u"TTntGroupBox" && w.groupBoxes));
      if (takes) {
        ++taken;
        classes.insert(cls);
      }
      if (takes || w.none || badgeValue)
        EXPECT_EQ(font->GetName() == face, takes) << w.name << " " << win32::toUtf8(row->name);
    }
  }
  EXPECT_GT(taken, 100);
  EXPECT_EQ(classes, (std::set<std::u16string>{u"TPanel", u"TTntComboBox", u"TTntEdit", u"TTntGroupBox",
                                               u"TTntLabel", u"TTntRadioButton"}))
      << "every class the windows hold is covered";
}

// The channel tabs say the segments in the language's own words where its file has them (a
// one-segment tab was "1" and the mark of a one-segment name: "1 セグ", not ワンセグ).
TEST_F(LanguageLines, TheChannelTabsAreCaptionedInTheLanguagesOwnWords) {
  struct Case {
    DWORD language;
    std::u16string full, one, three;
  } cases[] = {{1, u"Full Seg", u"1Seg", u"3Seg"},
               {4, u"フルセグ", u"ワンセグ", u"3セグ"},
               {5, u"Full Seg", u"1Seg", u"3Seg"}};
  for (const Case& c : cases) {
    loadShippedLanguage(c.language);
    EXPECT_EQ(forms::tabs::Caption(0), c.full) << "language " << c.language;
    EXPECT_EQ(forms::tabs::Caption(1), c.one) << "language " << c.language;
    EXPECT_EQ(forms::tabs::Caption(2), c.three) << "language " << c.language;
    EXPECT_EQ(forms::tabs::Caption(3), u"BS");
  }
}

TEST_F(LanguageLines, TheShippedFilesHoldEveryLineTheMainWindowShows) {
  for (DWORD language : {1u, 4u}) {
    useShippedLanguage(language);
    int hints = 0;
    for (const forms::ComponentRow* row : Form1->Skin->rows()) {
      auto* c = Form1->Skin->get<TControl>(row->name);
      if (!c || !c->ShowHint) continue;
      ++hints;
      EXPECT_FALSE(c->GetHint().empty()) << win32::toUtf8(row->name) << " in language " << language;
    }
    EXPECT_EQ(hints, 40);
  }
}

// Small bold text in the Traditional Chinese face: 育 and 商 differ in their top halves, which a
// heavy weight fills alike (育 read as 商 at 12 pixels). Both ways a window draws text: a label's
// font and a canvas's (the lists' rows).
// The stream badges whose words the language file has (video, audio) read in the user's language;
// the others, and the count's place right of the word, stay the design's.
TEST_F(LanguageLines, TheStreamBadgesTakeTheLanguagesWordsWhereItsFileHasThem) {
  const auto pictures = [] {
    std::vector<QImage> out;
    for (const char16_t* name : {u"Image_Info_Video", u"Image_Info_Audio", u"Image_Info_CC", u"Image_Info_TTX"})
      out.push_back(Form1->Skin->image(name)->Picture->Bitmap->image().copy());
    return out;
  };
  useShippedLanguage(1);
  const std::vector<QImage> english = pictures();
  struct Case {
    DWORD language;
    bool videoChanged, audioChanged;
  } cases[] = {{2, false, true}, {4, true, true}, {1, false, false}};
  for (const Case& c : cases) {
    useShippedLanguage(c.language);
    const std::vector<QImage> now = pictures();
    EXPECT_EQ(now[0] != english[0], c.videoChanged) << c.language;
    EXPECT_EQ(now[1] != english[1], c.audioChanged) << c.language;
    EXPECT_EQ(now[2], english[2]) << c.language;
    EXPECT_EQ(now[3], english[3]) << c.language;
    // The count's place is untouched.
    EXPECT_EQ(now[0].copy(46, 0, now[0].width() - 46, now[0].height()),
              english[0].copy(46, 0, english[0].width() - 46, english[0].height()))
        << c.language;
  }
}

TEST_F(LanguageLines, SmallBoldChineseKeepsItsCharactersApart) {
  const viewer::LanguageRow& chinese = viewer::kLanguages[4];
  std::u16string face(64, u'\0');
  face.resize(static_cast<std::size_t>(MultiByteToWideChar(chinese.faceCodePage, 0, chinese.faceBytes, -1, face.data(),
                                                           static_cast<int>(face.size())) -
                                       1));
  // The share of a character's ink that the other character does not have.
  const auto apart = [](const QImage& a, const QImage& b, const QImage& ground) {
    int ink = 0, differ = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        ink += std::abs(qGray(a.pixel(x, y)) - qGray(ground.pixel(x, y))) > 128;
        differ += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 128;
      }
    return ink == 0 ? 0.0 : static_cast<double>(differ) / ink;
  };
  for (int pixels : {11, 12, 13}) {
    SCOPED_TRACE(pixels);
    TLabel label(nullptr);
    label.Font->Name = face;
    label.Font->Height = -pixels;
    label.Font->Style = TFontStyles() << fsBold;
    label.Font->Color = clWhite;
    label.Transparent = true;
    const auto drawLabel = [&](const char16_t* text) {
      QImage picture(32, 24, QImage::Format_RGB32);
      picture.fill(Qt::black);
      QPainter painter(&picture);
      label.Caption = text;
      label.paint(painter, picture.rect());
      return picture;
    };
    EXPECT_GE(apart(drawLabel(u"育"), drawLabel(u"商"), drawLabel(u"")), 0.2) << "a label";

    TBitmap bitmap;
    bitmap.SetSize(32, 24);
    TCanvas* canvas = bitmap.Canvas;
    canvas->Font->Name = face;
    canvas->Font->Height = -pixels;
    canvas->Font->Style = TFontStyles() << fsBold;
    canvas->Font->Color = clWhite;
    const auto drawCanvas = [&](const char16_t* text) {
      canvas->Brush->Color = clBlack;
      canvas->FillRect(Rect(0, 0, 32, 24));
      if (*text) canvas->TextOut(2, 2, text);
      return bitmap.image().copy();
    };
    EXPECT_GE(apart(drawCanvas(u"育"), drawCanvas(u"商"), drawCanvas(u"")), 0.2) << "a canvas";
  }
}

// Every line the windows show is worded in each language: a text equal to the English one is a
// fault unless the word is the same there (a name, a mark, "OK", a word both languages share).
TEST(LanguageTable, EveryLineIsWordedInEachLanguage) {
  enum : unsigned {
    German = 1u << 1,
    French = 1u << 2,
    Japanese = 1u << 3,
    TChinese = 1u << 4,
    SChinese = 1u << 5,
    Portuguese = 1u << 6,
    Spanish = 1u << 7,
    Italian = 1u << 8,
  };
  constexpr unsigned kLatin = German | French | Portuguese | Spanish | Italian;
  constexpr unsigned kAll = kLatin | Japanese | TChinese | SChinese;
  std::map<int, unsigned> sameAsEnglish = {
      {39, German | French | Spanish},  // Balance
      {87, kLatin},                     // Auto
      {85, German},                     // Start
      {88, Portuguese | Spanish},       // Manual
      {100, kLatin | Japanese},         // OK
      {240, German},                    // Japan
      {316, French},                    // Saturation
      {321, Italian},                   // Area
      {325, Spanish | Italian},         // Audio
      {1434, French},                   // Message
      {1437, Spanish},                  // Error
      {1438, French},                   // Question
      {1439, French | Portuguese | Italian},  // Menu
      {1440, German | Italian},               // Video
      {1592, French | Portuguese | Spanish | Italian},  // min
      {1593, kLatin},                                   // s
      // The segment marks and the satellite networks' names.
      {753, kAll & ~Japanese}, {754, kAll & ~Japanese}, {946, kAll & ~Japanese}, {947, kAll & ~Japanese},
      {948, kAll}, {949, kAll}};
  for (int area = 366; area <= 412; ++area) sameAsEnglish[area] = kLatin;  // the areas' names in Latin letters
  std::vector<const viewer::LanguageLine*> lines;
  for (const auto& line : viewer::kLanguageLines) lines.push_back(&line);
  for (const auto& line : viewer::kWindowLanguageLines) lines.push_back(&line);
  int worded = 0;
  for (const viewer::LanguageLine* line : lines) {
    const std::string english = line->texts[0];
    const auto same = sameAsEnglish.find(line->line);
    const unsigned allowed = same == sameAsEnglish.end() ? 0u : same->second;
    for (std::size_t lang = 1; lang < viewer::kLanguageCount; ++lang) {
      if (english != line->texts[lang]) {
        ++worded;
        continue;
      }
      EXPECT_NE(allowed & (1u << lang), 0u)
          << "not worded: line " << line->line << " (" << line->meaning << ") in "
          << win32::toUtf8(viewer::kLanguages[lang].fileName) << ": \"" << line->texts[lang] << "\"";
    }
  }
  EXPECT_GT(worded, 1000);
}

// The device window is the first a user meets: its title, request, columns and button in the
// chosen language, also after it has said it is looking for devices.
TEST_F(LanguageLines, TheDeviceWindowSpeaksTheChosenLanguage) {
  struct Case {
    DWORD language;
    const char16_t *title, *request, *number, *name, *looking;
  } cases[] = {
      {1, u"Devices", u"Choose a TV device", u"No.", u"Device name", u"Looking for TV devices..."},
      {2, u"Geräte", u"Wählen Sie ein TV-Gerät", u"Nr.", u"Gerätename", u"TV-Geräte werden gesucht..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    useShippedLanguage(c.language);
    EXPECT_EQ(Form3->Label_SelectDevice_Title->GetCaption(), c.title);
    EXPECT_EQ(Form3->Label_SelectDevice->GetCaption(), c.request);
    QTreeWidgetItem* header = Form3->ListView_SelectDevice->tree()->headerItem();
    ASSERT_EQ(Form3->ListView_SelectDevice->Columns->Count(), 2);
    EXPECT_EQ(header->text(0).toStdU16String(), c.number);
    EXPECT_EQ(header->text(1).toStdU16String(), c.name);
    EXPECT_EQ(Form3->Image_SelectDevice_Select_M->GetHint(), u"OK");
    Form3->ShowLookingForDevices(true);
    EXPECT_EQ(Form3->Label_SelectDevice->GetCaption(), c.looking);
    Form3->ShowLookingForDevices(false);
    EXPECT_EQ(Form3->Label_SelectDevice->GetCaption(), c.request);
  }
}

}  // namespace
}  // namespace viewerforms
