// Every text of the windows as a user reads it, at the density the test runs on (this file is
// built twice: at 1x and on a screen of two device pixels per pixel): each window and menu page
// in the states a user meets, lists filled, a scan running, in the shipped languages' own lines
// and faces. See text_check.h.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include "platform/ui/monitor.h"
#include "platform/win32/codepage.h"
#include "platform/win32/wstring.h"
#include "tests/ui_kit/wake_alarm_right.h"
#include "tests/ui_kit/text_legibility.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "tests/viewer_forms/text_check.h"
#include "viewer/core/control_state.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/lists.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit14.h"
#include "viewer/forms/Unit3.h"
#include "viewer/forms/Unit4.h"
#include "viewer/forms/Unit6.h"
#include "viewer/forms/Unit7.h"
#include "viewer/forms/Unit8.h"

namespace viewerforms {
namespace {

class Texts : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    setLanguageLines();
    remakeWindows();
    showMainWindow();
  }
  void showMainWindow() {
    Form1->SetBounds(100, 80, Form1->GetWidth(), Form1->GetHeight());
    Form1->Show();
    time.pump();
    input = vcl::Input(Form1);
  }
  void TearDown() override {
    ui::useScreenDisplays();
    WindowsTest::TearDown();
  }
  void menuPage(int page) {
    Form11->Show();
    Form11->SwitchToPage(page);
    time.pump();
  }
  // A device plays a channel live, as the device's start leaves the windows: its name on the title
  // bars, the channel selected in the list and named on the information bar.
  void playLiveChannel() {
    for (TLabel* title : {static_cast<TLabel*>(Form1->Label_Main_Title_Bar),
                          static_cast<TLabel*>(Form11->Label_Menu_Title_Bar),
                          static_cast<TLabel*>(Form13->Label_MiniPanel_Title_Bar)})
      title->Caption = u"Tuner 1 (0)";
    quillon.setResult("QLN_CheckDigitalTVNetworkType", 13);
    Form11->SetupChannelListTabs();
    listChannel(1, 0x0102, 0, "Alpha TV");
    listChannel(2, 0x0103, 0, "Beta News", false);
    DisplayedChannelTabKind = SelectedChannelTabKind = 0;
    Form11->SelectChannelRow(0);
    core.setSource(viewer::kSourceLive);
    showLiveSet();
    Form1->ShowChannelInformation();
    time.pump();
  }
};

// The windows in each language the viewer ships: its own lines, from its file, in its own face.
class TextsIn : public Texts, public testing::WithParamInterface<DWORD> {
 protected:
  TextsIn() { shippedLanguage_ = GetParam(); }
  void SetUp() override {
    WindowsTest::SetUp();
    showMainWindow();
  }
};

std::string languageName(const testing::TestParamInfo<DWORD>& info) {
  for (const viewer::LanguageRow& row : viewer::kLanguages)
    if (row.value == info.param) {
      const std::string file = win32::toUtf8(row.fileName);  // "Menu_ENG.txt"
      return file.substr(5, file.size() - 9);
    }
  return std::to_string(info.param);
}

// Every language at 1x; on the screen of two device pixels per pixel, English and Japanese (a
// Latin face and a CJK one), which keeps that run as short as the other.
std::vector<DWORD> languagesRead() {
  const bool doubled = qEnvironmentVariable("QT_SCALE_FACTOR") == QStringLiteral("2");
  std::vector<DWORD> read;
  for (const viewer::LanguageRow& row : viewer::kLanguages)
    if (!doubled || row.value == 1 || row.value == 4) read.push_back(row.value);
  return read;
}

INSTANTIATE_TEST_SUITE_P(Languages, TextsIn, testing::ValuesIn(languagesRead()), languageName);

// The check never passes having read nothing: a window that is not showing, or one that shows no
// text at all (the mini panel under the small video window), is a fault of its own.
TEST_F(Texts, TheCheckFailsAWindowItCouldNotRead) {
  Form4->Hide();
  time.pump();
  const std::vector<std::string> hidden = unreadableTexts(Form4, "hidden");
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_NE(hidden[0].find("not showing"), std::string::npos) << hidden[0];
  Form14->Show();
  time.pump();
  const std::vector<std::string> none = unreadableTexts(Form14, "no text");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_NE(none[0].find("none was read"), std::string::npos) << none[0];
  Form14->Hide();
}

// A line of small letters alone ("errore", "cours": no capital, ascender or descender) stands
// only as tall as their x-height; its ink and strokes are judged in a box as tall as its font's
// capitals, as the same letters are in a line that has some. Letters smeared into one another
// still fail.
TEST_F(Texts, SmallLettersAreJudgedAsTheirFontsCapitals) {
  QFont font(QString::fromLatin1(viewer::kArial));
  font.setPixelSize(12);
  font.setBold(true);
  const QString words = QStringLiteral("errore corso cours");
  const auto sample = [&](int smear) {
    uikit::TextSample s;
    s.name = "small letters";
    s.without = QImage(240, 30, QImage::Format_RGB32);
    s.without.fill(QColor(30, 32, 38));
    s.with = s.without;
    QPainter painter(&s.with);
    painter.setFont(font);
    painter.setPen(QColor(255, 110, 110));
    for (int dx = 0; dx <= smear; ++dx) painter.drawText(QPointF(10 + dx, 20), words);
    painter.end();
    s.area = s.with.rect();
    s.fontPixels = QFontMetrics(font).ascent();
    s.capPixels = QFontMetricsF(font).capHeight();
    return s;
  };
  const std::vector<std::string> plain = uikit::textFaults(sample(0));
  EXPECT_TRUE(plain.empty()) << plain.front();
  uikit::TextSample byItsOwnHeight = sample(0);
  byItsOwnHeight.capPixels = 0;
  const std::vector<std::string> own = uikit::textFaults(byItsOwnHeight);
  ASSERT_FALSE(own.empty());
  EXPECT_NE(own.front().find("glyphs"), std::string::npos) << own.front();
  const std::vector<std::string> smeared = uikit::textFaults(sample(1));
  ASSERT_FALSE(smeared.empty());
  EXPECT_NE(smeared.front().find("glyphs"), std::string::npos) << smeared.front();
}

TEST_P(TextsIn, TheMainWindowsTextsRead) {
  playLiveChannel();
  expectTextsRead(Form1, "live");
}

// While a recording plays, the badges the live picture showed stay on their line: the recording's
// dates and title read beside them.
TEST_P(TextsIn, TheMainWindowsInformationReadsWhileARecordingPlays) {
  std::string service = "Alpha TV", title = "Evening News";
  viewer::RECORD_LIST_INFO record;
  viewer::InitialRecordListInfo(&record);
  record.LogicalChannel = 1;
  record.VirtualChannel = 0x0102;
  record.Start = SYSTEMTIME{2026, 12, 3, 16, 17, 27, 16, 0};
  record.End = SYSTEMTIME{2026, 12, 3, 16, 18, 27, 16, 0};
  record.ServiceNameLength = static_cast<DWORD>(service.size());
  record.pServiceName = reinterpret_cast<BYTE*>(service.data());
  record.EventNameLength = static_cast<DWORD>(title.size());
  record.pEventName = reinterpret_cast<BYTE*>(title.data());
  viewer::AddRecordListItem(&record);
  showLiveSet();
  for (TControl* c : {static_cast<TControl*>(Form1->Image_Info_Video), static_cast<TControl*>(Form1->Image_Info_Audio),
                      static_cast<TControl*>(Form1->Image_Info_CC), static_cast<TControl*>(Form1->Image_Info_TTX),
                      static_cast<TControl*>(Form1->Label_VideoCountNumber),
                      static_cast<TControl*>(Form1->Label_AudioCountNumber),
                      static_cast<TControl*>(Form1->Label_CCCountNumber),
                      static_cast<TControl*>(Form1->Label_TTXCountNumber)})
    c->Visible = true;
  RecordFileListState.RowCount = 1;
  RecordFileListState.SelectedRow = 0;
  core.setSource(viewer::kSourceFile);
  core.setRunState(viewer::kRunning);
  core.setGraphBuilt(true);
  Form1->ShowChannelInformation();
  time.pump();
  EXPECT_EQ(Form1->Label_StartDateTime->GetCaption(), u"12/16/2026 17:27:16");
  expectTextsRead(Form1, "playing a recording");
  RecordFileListState.RowCount = 0;
  RecordFileListState.SelectedRow = kNoRow;
  viewer::ClearRecordList();
}

// The rows with Japan's broadcast face (a CJK face) chosen: the selected row's name, and a name a
// broadcast renames in that face, stand as tall as the others, and the present event line reads.
TEST_P(TextsIn, TheChannelListsRowsAndTabsRead) {
  viewer::SelectLocationFont(1);
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 13);
  Form11->SetupChannelListTabs();
  // Names in Japan are broadcast text: "東京テレビ" as its bytes come (plain letters read as rare
  // characters of many strokes).
  listChannel(1, 0x0102, 0, "El5~%F%l%S");
  listChannel(2, 0x0103, 0, "Beta News");
  listChannel(3, 0x0104, 0, "Gamma", false);
  menuPage(0);
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  Form11->SelectChannelRow(1);
  Form11->ShowPresentEventOnChannelRow(u"Evening News", viewer::LanguageFontName);
  // A broadcast renames the third channel: its row is drawn again in the broadcast face (the
  // names come in CJK characters, as the others' do here).
  Form11->DrawChannelRowText(2, u"CH 1.4 東京放送", viewer::BroadcastTextFontName);
  time.pump();
  expectTextsRead(Form11, "channel list");
  // A programme title in CJK characters, in the broadcast face and in the language face: on a dense
  // screen its glyphs are drawn at the screen's pixels, not doubled from 8-pixel ones.
  for (const std::u16string& face : {viewer::BroadcastTextFontName, viewer::LanguageFontName}) {
    Form11->ShowChannelRowText(Form11->ChannelTabText(0), 0, 1, clWhite);
    Form11->ShowPresentEventOnChannelRow(u"映画「春の海」", face);
    time.pump();
    expectTextsRead(Form11, "channel list, a CJK programme title");
  }
  viewer::SelectLocationFont(0);
}

TEST_P(TextsIn, TheRecordedFilesAndScheduleRowsRead) {
  menuPage(4);
  Form11->ClearRecordFileList();
  Form11->AppendRecordFileRow(0, u"(7.241M)", u"2026/12/16 10:16-12/16 11:16", u"CH 1.2 Alpha TV", u"Evening News",
                              viewer::LanguageFontName);
  Form11->AppendRecordFileRow(1, u"(1536KB)", u"2026/3/5 06:20-03/05 07:20", u"CH 1.3 Beta News", u"Weather",
                              viewer::LanguageFontName);
  time.pump();
  expectTextsRead(Form11, "recorded files");
  Form11->SelectRecordFileRow(0);
  time.pump();
  expectTextsRead(Form11, "recorded files, a row selected");

  menuPage(3);
  Form11->ClearScheduleList();
  Form11->AppendScheduleRow(u"CH 1.2 Alpha TV", u"2026/12/16 10:16-11:16", viewer::LanguageFontName);
  Form11->AppendScheduleRow(u"CH 1.3 Beta News", u"2026/12/17 20:00-21:00", viewer::LanguageFontName);
  time.pump();
  expectTextsRead(Form11, "schedule list");
  // The first row selected: its text white on the bar.
  Form11->HighlightScheduleRow(0, 1);
  TImage* bar = Form11->Skin->image(u"Image_SchRecListView_Select");
  bar->Top = Form11->Skin->image(u"Image_SchRecListView_Main_Text")->GetTop() + 2;
  bar->Visible = true;
  time.pump();
  expectTextsRead(Form11, "schedule list, a row selected");
}

// The guide's rows, a CJK title among them, at rest and with the first row selected.
TEST_P(TextsIn, TheGuideRowsRead) {
  menuPage(1);
  Form11->ClearEPGList();
  Form11->AppendEPGRow(u"20:00", u"21:00", viewer::LanguageFontName, u"Evening News");
  Form11->AppendEPGRow(u"21:00", u"21:30", viewer::BroadcastTextFontName, u"映画「春の海」");
  time.pump();
  expectTextsRead(Form11, "guide");
  Form11->HighlightEPGRow(0, 1);
  TImage* bar = Form11->Skin->image(u"Image_EPGListView_Select");
  bar->Top = Form11->Skin->image(u"Image_EPGListView_Main_Text")->GetTop() + 2;
  bar->Visible = true;
  time.pump();
  expectTextsRead(Form11, "guide, a row selected");
}

// The size ends the time line inside the row, set off from the date by more than the date's own
// spaces, in the language faces the rows are drawn in.
TEST_F(Texts, ARecordingsSizeStandsApartFromItsDateInsideTheRow) {
  constexpr int kLineTop = kRecordRowTimeTop, kLineHeight = kRecordRowTimeHeight;
  menuPage(4);
  TImage* text = Form11->Skin->image(u"Image_RecFileListView_Main_Text");
  for (const char16_t* face : {u"Arial", u"FZGothic_JIS&ARIB STD-B24"}) {
    SCOPED_TRACE(QString::fromStdU16String(face).toStdString());
    Form11->ClearRecordFileList();
    Form11->AppendRecordFileRow(0, u"(7.241M)", u"2026/12/16 10:16-12/16 11:16", u"CH 1", u"News", face);
    const QImage image = text->Picture->Bitmap->image();
    std::vector<bool> inked(static_cast<std::size_t>(image.width()), false);
    for (int y = kLineTop; y < kLineTop + kLineHeight; ++y)
      for (int x = 0; x < image.width(); ++x) inked[x] = inked[x] || (image.pixel(x, y) & 0xFFFFFF) != 0xFEFEFE;
    int left = -1, right = -1, widestGap = 0, gap = 0;
    for (int x = 0; x < image.width(); ++x) {
      if (!inked[x]) {
        ++gap;
        continue;
      }
      if (left >= 0) widestGap = std::max(widestGap, gap);
      if (left < 0) left = x;
      right = x;
      gap = 0;
    }
    EXPECT_GE(widestGap, 5) << "a gap wider than a space between the date and the size";
    EXPECT_LE(right, image.width() - 4) << "the size ends inside the row";
  }
}

TEST_P(TextsIn, TheToolsPageReads) {
  menuPage(2);
  expectTextsRead(Form11, "tools");
}

// Start and Stop stand side by side, Start pressed while a scan runs: their captions stand level in
// every state. Words differ in their letters' tops (an "I" and its dotted "i"s stand above a "P")
// and CJK characters in their feet: level captions share their first row of ink or their baseline.
TEST_P(TextsIn, StartAndStopCaptionsStandLevel) {
  // A caption's first row of ink, and its baseline: the lowest row holding a third as much ink as
  // its fullest row (descenders hold less).
  const auto rows = [](const char16_t* name) {
    const QImage with = Form11->Skin->image(name)->Picture->Bitmap->image().convertToFormat(QImage::Format_RGB32);
    const QRect inside = with.rect().adjusted(6, 2, -6, -2);
    const QImage face = uikit::withoutBakedCaption(with, inside);
    std::vector<int> ink(static_cast<std::size_t>(with.height()), 0);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
      for (int x = inside.left(); x <= inside.right(); ++x) ink[y] += with.pixel(x, y) != face.pixel(x, y);
    const int fullest = *std::max_element(ink.begin(), ink.end());
    std::pair<int, int> topAndBase{-1, -1};
    for (int y = inside.top(); y <= inside.bottom(); ++y)
      if (ink[y] > 0) {
        if (topAndBase.first < 0) topAndBase.first = y;
        if (3 * ink[y] >= fullest) topAndBase.second = y;
      }
    return topAndBase;
  };
  const std::pair<int, int> startPressed = rows(u"Image_Scan_StartScan_P");
  ASSERT_GE(startPressed.first, 0);
  for (const char16_t* name : {u"Image_Scan_StartScan_N", u"Image_Scan_StartScan_M", u"Image_Scan_StopScan_N",
                               u"Image_Scan_StopScan_M", u"Image_Scan_StopScan_P"}) {
    const std::pair<int, int> other = rows(name);
    EXPECT_TRUE(other.first == startPressed.first || other.second == startPressed.second)
        << QString::fromStdU16String(name).toStdString() << ": rows " << other.first << " to " << other.second
        << ", Start pressed " << startPressed.first << " to " << startPressed.second;
  }
}

TEST_P(TextsIn, TheScanPageReadsAtRestAndWhileScanning) {
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 13);
  Form11->SetupChannelListTabs();
  menuPage(0);
  Form11->Image_Info_Main_ScanButton_MClick(nullptr);
  time.pump();
  expectTextsRead(Form11, "scan page");
  core.scanSteps = {{{1, 0x0101, 0, "Alpha"}}, {}, {{2, 0x0102, 0, "Beta"}}, {}};
  bool read = false;
  core.duringScanStep = [&](int step) {
    if (step != 1) return;
    time.pump();
    expectTextsRead(Form11, "scanning");
    read = true;
  };
  Form11->Image_Scan_StartScan_MClick(nullptr);
  EXPECT_TRUE(read);
}

TEST_P(TextsIn, TheDialogsRead) {
  Form4->Show();
  time.pump();
  expectTextsRead(Form4, "about");
  Form4->Hide();
  Form6->Show();
  time.pump();
  expectTextsRead(Form6, "add a link");
  Form6->Hide();
  {
    // The line said without the right to wake the computer is read too.
    uikit::WithoutWakeAlarms without;
    Form7->ShowToAdd();
  }
  time.pump();
  expectTextsRead(Form7, "schedule editor");
  Form7->Hide();
  Form10->ShowScheduleTimeOverlap();
  time.pump();
  expectTextsRead(Form10, "message");
  Form10->Hide();
  Form10->AskRecordingSwitchChannel();
  time.pump();
  expectTextsRead(Form10, "question");
  Form10->Hide();
  Form8->ShowAntennaPowerFault(0xE209);
  time.pump();
  expectTextsRead(Form8, "fault");
  Form8->Hide();
}

TEST_P(TextsIn, TheWindowedVideoWindowsRead) {
  FullScreenMode = CaptionsOn = 0;
  MainWindowMode = 1;
  WindowedVideoMode = 0;
  core.setSource(viewer::kSourceFile);
  component<TPanel>(u"Panel_Live")->Visible = false;
  component<TPanel>(u"Panel_PlayFile")->Visible = true;
  Form13->Label_MiniPanel_Title_Bar->Caption = u"Tuner 1 (0)";
  RememberedCursorPos = POINT{-1, -1};
  Form1->EnterWindowedVideoMode();
  time.pump();
  // The pointer over the picture brings the mini panels above and below it; the panel above
  // carries the words (the picture and the buttons below have none).
  vcl::Input(Form12).move(Form12->ClientWidth / 2, Form12->ClientHeight / 2);
  time.pump();
  EXPECT_TRUE(Form12->GetVisible());
  EXPECT_TRUE(Form14->GetVisible());
  expectTextsRead(Form13, "windowed video");
}

TEST_P(TextsIn, TheFullScreenWindowsTextsRead) {
  playLiveChannel();
  // Over the whole of a screen of 1920 x 1080, as full screen shows it: the strip's texts are
  // placed on the screen's middle.
  ui::setDisplays({ui::Display{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1080}, true}});
  Form2->SetBounds(0, 0, 1920, 1080);
  Form2->LayoutFullScreenMenus();
  Form2->Show();
  Form2->ShowLiveMenu();
  // The pointer at the top edge brings the strip.
  vcl::Input(Form2).move(Form2->ClientWidth / 2, 10);
  time.pump();
  EXPECT_TRUE(Form2->Panel_FullScreenLiveMenu->GetVisible());
  expectTextsRead(Form2, "full screen, live");
  Form2->Panel_FullScreenLiveMenu->Visible = false;
  // The list over the picture, its first row selected as in the menu window.
  Form2->MirrorMenuChannelList();
  Form2->PlaceChannelListOverlay();
  Form2->Panel_FullScreenChList->Visible = true;
  Form2->ShowSelectedChannelRow();
  time.pump();
  EXPECT_TRUE(Form2->Image_FullScreen_ChListView_Select->GetVisible());
  expectTextsRead(Form2, "full screen, channel list");
}

TEST_P(TextsIn, TheDeviceWindowReads) {
  Form3->Show();
  time.pump();
  expectTextsRead(Form3, "devices");
}

}  // namespace
}  // namespace viewerforms
