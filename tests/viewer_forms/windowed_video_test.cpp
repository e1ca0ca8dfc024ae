// The windowed-video window and its two panels: the size from the screen's height, the panels
// coming on a real pointer movement and going after 16 quiet ticks or outside, the drag, the
// mini panel's placement and caption, the minimum panel's stop button, and the screenshot.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <set>
#include <vector>

#include "platform/ui/monitor.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/system.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/porting_callbacks.h"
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

void useScreenHeight(int height) { ui::setDisplays({ui::Display{RECT{0, 0, height * 16 / 9, height}, {}, true}}); }

class WindowedVideo : public WindowsTest {
 protected:
  void SetUp() override {
    useScreenHeight(1080);
    WindowsTest::SetUp();
    FullScreenMode = CaptionsOn = 0;
    MainWindowMode = 1;
    WindowedVideoMode = 0;
    core.setSource(viewer::kSourceFile);
    RememberedCursorPos = POINT{-1, -1};
    viewer::ChannelRowCount = 0;
    // A file plays: the main window shows its play-file bar.
    component<TPanel>(u"Panel_Live")->Visible = false;
    component<TPanel>(u"Panel_PlayFile")->Visible = true;
    Form1->EnterWindowedVideoMode();
    time.pump();
    video = vcl::Input(Form12);
  }
  void TearDown() override {
    WindowsTest::TearDown();
    ui::useScreenDisplays();
  }
  static bool panelsShown() { return Form13->GetVisible() && Form14->GetVisible(); }
  // A click on the mini panel's restore button, where the pointer is on it, brings the main window
  // back.
  void expectRestoreButtonRestores(vcl::Input& mini, TImage* mode) {
    mini.click(mode->GetLeft() + 5, 5);
    time.pump();
    EXPECT_EQ(WindowedVideoMode, 0u);
    EXPECT_EQ(MainWindowMode, 1u);
    EXPECT_FALSE(Form12->GetVisible());
    EXPECT_TRUE(Form1->GetVisible());
  }
  vcl::Input video{nullptr};
};

TEST_F(WindowedVideo, TheWindowIsSizedFromTheScreensHeight) {
  struct Case {
    int screen;
    TRect window;  // left, top, width, height
    TRect picture;
  } cases[] = {{768, {179, 48, 195, 109}, {73, 76, 48, 11}},
               {1080, {258, 67, 274, 154}, {103, 108, 68, 16}},
               {1200, {289, 75, 305, 171}, {114, 120, 76, 18}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    useScreenHeight(c.screen);
    for (TImage* img : {Form12->Image_Lose_Signal_Japanese, Form12->Image_Lose_Signal_ENG, Form12->Image_Lose_Signal_Portuguese})
      img->SetBounds(61, 70, 212, 52);  // as designed: the first layout scales them
    Form12->LayoutPanels(1);
    EXPECT_EQ((TRect{Form12->GetLeft(), Form12->GetTop(), Form12->ClientWidth, Form12->ClientHeight}), c.window);
    EXPECT_EQ(Form12->Panel_Video_Main_Panel->GetWidth(), c.window.Right);
    EXPECT_EQ(Form12->Panel_Video_Main_Panel->GetHeight(), c.window.Bottom);
    for (TImage* img : {Form12->Image_Lose_Signal_Japanese, Form12->Image_Lose_Signal_ENG, Form12->Image_Lose_Signal_Portuguese})
      EXPECT_EQ((TRect{img->GetLeft(), img->GetTop(), img->GetWidth(), img->GetHeight()}), c.picture);
    EXPECT_FALSE(Form12->Panel_Subtitle_Main_Panel->GetVisible());
  }
  // A later layout keeps the position the window was dragged to.
  Form12->SetBounds(500, 400, Form12->GetWidth(), Form12->GetHeight());
  Form12->LayoutPanels(0);
  EXPECT_EQ(Form12->GetLeft(), 500);
  EXPECT_EQ(Form12->GetTop(), 400);
}

TEST_F(WindowedVideo, PanelsComeOnARealMoveAndGoAfterSixteenQuietTicks) {
  EXPECT_FALSE(panelsShown());
  video.move(100, 80);
  EXPECT_TRUE(panelsShown());
  EXPECT_EQ(Form13->GetTop(), Form12->GetTop() - Form13->GetHeight()) << "directly above";
  EXPECT_EQ(Form14->GetTop(), Form12->GetTop() + Form12->GetHeight()) << "directly below";
  EXPECT_EQ(Form13->ClientWidth, Form12->ClientWidth);
  EXPECT_EQ(Form14->ClientWidth, Form12->ClientWidth);
  time.advance(15 * 200);
  EXPECT_TRUE(panelsShown());
  time.advance(200);
  EXPECT_FALSE(panelsShown()) << "16 ticks: 3.2 s";
  video.move(100, 80);
  EXPECT_FALSE(panelsShown()) << "a move message at the remembered place";
  video.move(101, 80);
  EXPECT_TRUE(panelsShown());
}

// A task bar names each of the viewer's windows apart, by the program's name and the window's part
// (or its caption), while the captions the viewer reads, and finds a viewer's main window by, stay
// its own; the panels above and below the video belong to it (transient for it), which a task bar
// leaves out.
TEST_F(WindowedVideo, EachWindowIsNamedApartOnTheScreenAndThePanelsBelongToTheVideo) {
  // Each window's role, after the program's name, is a line of the language.
  setLanguageLines(1500, [](int n) {
    const std::string s = "L" + std::to_string(n);
    return std::u16string(s.begin(), s.end());
  });
  remakeWindows();
  Form1->EnterWindowedVideoMode();
  time.pump();
  video = vcl::Input(Form12);
  EXPECT_EQ(ui::widgetOf(Form11->GetHandle())->windowTitle(), QString::fromUtf16(u"SolvaneTV \u2013 L1439"));
  video.move(100, 80);
  ASSERT_TRUE(panelsShown());
  EXPECT_EQ(QCoreApplication::applicationName(), "SolvaneTV");
  const UnicodeString mainCaption = Form1->Caption;
  Form1->Caption = u"";
  const std::vector<TForm*> windows{Form1, Form2,  Form3,  Form4,  Form5,  Form6, Form7,
                                    Form8, Form10, Form11, Form12, Form13, Form14};
  std::set<QString> titles;
  for (TForm* form : windows) {
    const UnicodeString className = form->ClassName();
    const std::string name(className.begin(), className.end());
    const QWidget* widget = ui::widgetOf(form->GetHandle());
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_TRUE(widget->windowTitle().contains("SolvaneTV")) << name << ": " << widget->windowTitle().toStdString();
    titles.insert(widget->windowTitle());
    if (form != Form3) EXPECT_TRUE(form->GetCaption().empty()) << name << ": the caption is the viewer's own";
  }
  EXPECT_EQ(titles.size(), windows.size()) << "each window is named apart";

  Form1->Caption = u"Tuner 1 (0)";
  EXPECT_EQ(ui::widgetOf(Form1->GetHandle())->windowTitle(), "Tuner 1 (0)");
  EXPECT_EQ(FindWindowW(u"TForm1", u"Tuner 1 (0)"), Form1->GetHandle());
  EXPECT_EQ(FindWindowW(u"TForm11", Form11->ScreenTitle().c_str()), nullptr) << "a screen title is no caption";
  Form1->Caption = mainCaption;

  QWidget* videoWidget = ui::widgetOf(Form12->GetHandle());
  for (TForm* panel : {static_cast<TForm*>(Form13), static_cast<TForm*>(Form14)}) {
    const QWidget* widget = ui::widgetOf(panel->GetHandle());
    ASSERT_NE(widget->windowHandle(), nullptr);
    EXPECT_EQ(widget->windowHandle()->transientParent(), videoWidget->windowHandle());
  }
}

TEST_F(WindowedVideo, DraggingMovesTheWindowAndHoldsTheIdleCount) {
  const int left = Form12->GetLeft(), top = Form12->GetTop();
  video.move(50, 50);
  video.press(50, 50);
  video.move(70, 40);
  EXPECT_EQ(Form12->GetLeft(), left + 20);
  EXPECT_EQ(Form12->GetTop(), top - 10);
  EXPECT_EQ(Form13->GetLeft(), Form12->GetLeft()) << "the panels follow";
  time.advance(20 * 200);
  EXPECT_EQ(MiniPanelIdleTicks, 0);
  EXPECT_TRUE(panelsShown());
  video.release(50, 50);
  time.advance(16 * 200);
  EXPECT_FALSE(panelsShown());
}

TEST_F(WindowedVideo, ThePointerOutsideTheThreeWindowsHidesThePanels) {
  video.move(100, 80);
  ASSERT_TRUE(panelsShown());
  // The mini panel's top row is still inside: its placement and the test use one height.
  Form12->HideMiniPanelsOutside(Form12->GetLeft() + 5, Form13->GetTop());
  EXPECT_TRUE(panelsShown());
  Form12->HideMiniPanelsOutside(Form12->GetLeft() + 5, Form13->GetTop() - 1);
  EXPECT_FALSE(panelsShown());
}

TEST_F(WindowedVideo, ALongCaptionShrinksToAFloor) {
  Form13->Label_MiniPanel_Title_Bar->Caption = u"A device with a very long identifier that never fits the bar at all";
  Form13->Label_MiniPanel_Title_Bar->Font->Size = 9;
  Form13->PlaceAboveVideoWindow();
  EXPECT_EQ(Form13->Label_MiniPanel_Title_Bar->Font->Size, kMiniPanelTitleMinimumSize);
  // Still too long there (the window of a screen of 540 lines, as 1080 at a scale of 2), it is
  // shortened in its middle and ends clear of the mode button, at every placement (a drag places
  // the panel again).
  useScreenHeight(540);
  Form12->LayoutPanels(0);
  Form13->PlaceAboveVideoWindow();
  for (int placement = 0; placement < 2; ++placement) {
    TTntLabel* label = Form13->Label_MiniPanel_Title_Bar;
    const int modeLeft = Form13->Skin->image(u"Image_MiniPanel_ModeChange_N")->GetLeft();
    EXPECT_LT(label->GetLeft() + label->GetWidth(), modeLeft);
    EXPECT_EQ(label->EllipsisPosition, epPathEllipsis);
    EXPECT_FALSE(label->AutoSize);
    Form13->PlaceAboveVideoWindow();
  }
  // The shortened caption still reads (a screen of 1080 lines at a scale of 2 is the narrow case).
  Form13->Show();
  time.pump();
  expectTextsRead(Form13, "the panel over the window of a screen of 540 lines");
  EXPECT_GE(Form13->Label_MiniPanel_Title_Bar->Canvas->TextHeight(u"Tuner"), 9) << "a caption's line a user reads";
  Form13->Label_MiniPanel_Title_Bar->Caption = u"Tuner 1";
  Form13->Label_MiniPanel_Title_Bar->Font->Size = 9;
  Form13->PlaceAboveVideoWindow();
  EXPECT_EQ(Form13->Label_MiniPanel_Title_Bar->Font->Size, 9) << "a short caption keeps its size";
  EXPECT_TRUE(Form13->Label_MiniPanel_Title_Bar->AutoSize) << "and shows whole";
}

TEST_F(WindowedVideo, StopFromTheMinimumPanelHidesItsStopButton) {
  video.move(100, 80);
  Form14->Image_Minimum_PlayFile_Stop_N->Visible = true;
  TImage* stop = Form14->Image_Minimum_PlayFile_Stop_N;
  vcl::Input panel(Form14);
  const int x = stop->GetLeft() + 10, y = 10;
  panel.move(x, y);
  panel.click(x, y);
  EXPECT_NE(std::find(core.log.begin(), core.log.end(), "Stop"), core.log.end());
  EXPECT_FALSE(stop->GetVisible());
  EXPECT_FALSE(Form14->Skin->image(u"Image_Minimum_PlayFile_Stop_M")->GetVisible());
}

TEST_F(WindowedVideo, TheMinimumPanelFollowsTheMainWindowsBarAndTheChannels) {
  video.move(100, 80);
  EXPECT_TRUE(Form14->Panel_MinimumPlayFilePanel->GetVisible());
  EXPECT_FALSE(Form14->Panel_MinimumLivePanel->GetVisible());
  Form12->HideMiniPanels();
  component<TPanel>(u"Panel_Live")->Visible = true;
  component<TPanel>(u"Panel_PlayFile")->Visible = false;
  video.move(101, 80);
  EXPECT_TRUE(Form14->Panel_MinimumLivePanel->GetVisible());
  EXPECT_FALSE(Form14->Panel_MinimumPlayFilePanel->GetVisible());
  for (TImage* img : {Form14->Image_Minimum_Live_ChUp_N, Form14->Image_Minimum_Live_ChDown_N,
                      Form14->Image_Minimum_Live_Record_N, Form14->Image_Minimum_Live_Record_P_N})
    EXPECT_FALSE(img->GetVisible()) << "no channels: no live buttons";

  Form12->HideMiniPanels();
  viewer::ChannelRowCount = 3;
  video.move(102, 80);
  EXPECT_TRUE(Form14->Image_Minimum_Live_ChUp_N->GetVisible());
  EXPECT_TRUE(Form14->Image_Minimum_Live_Record_N->GetVisible());
  EXPECT_FALSE(Form14->Image_Minimum_Live_Record_P_N->GetVisible());
  // Record: the stop-recording button once the main window's action returned.
  vcl::Input panel(Form14);
  const int x = Form14->Image_Minimum_Live_Record_N->GetLeft() + 10;
  panel.move(x, 10);
  panel.click(x, 10);
  EXPECT_TRUE(core.recording());
  EXPECT_TRUE(Form14->Image_Minimum_Live_Record_P_N->GetVisible());
  EXPECT_EQ(MiniPanelIdleTicks, 0);
  // The pointer stays on the button it clicked: the panels stay.
  time.advance(20 * 200);
  EXPECT_TRUE(panelsShown()) << "the pointer rests on the stop-recording button";
  panel.click(x, 10);
  EXPECT_FALSE(core.recording());
  time.advance(20 * 200);
  EXPECT_TRUE(panelsShown()) << "the pointer rests on the record button";
  viewer::ChannelRowCount = 0;
}

TEST_F(WindowedVideo, TheMiniPanelsModeButtonReturnsToTheMainWindow) {
  video.move(100, 80);
  TImage* mode = Form13->Skin->image(u"Image_MiniPanel_ModeChange_N");
  vcl::Input mini(Form13);
  mini.move(mode->GetLeft() + 5, 5);
  mini.click(mode->GetLeft() + 5, 5);
  time.pump();
  EXPECT_EQ(MainWindowMode, 1u);
  EXPECT_EQ(WindowedVideoMode, 0u);
  EXPECT_FALSE(Form12->GetVisible());
  EXPECT_FALSE(panelsShown());
}

// The window system may put the mini panel elsewhere than right above the video (a desktop's bar
// there): while the pointer is on the panel where it really is, the panel stays and its restore
// button works.
TEST_F(WindowedVideo, TheMiniPanelWhereTheWindowSystemPutItStaysUnderThePointerAndRestores) {
  video.move(100, 80);
  ASSERT_TRUE(panelsShown());
  Form13->Top = Form13->GetTop() - 40;
  TImage* mode = Form13->Skin->image(u"Image_MiniPanel_ModeChange_N");
  vcl::Input mini(Form13);
  mini.move(mode->GetLeft() + 5, 5);
  time.advance(2 * 200);
  ASSERT_TRUE(panelsShown()) << "the pointer is on the panel";
  expectRestoreButtonRestores(mini, mode);
}

// A user rests the pointer on a panel's button (reading its hint) before clicking: the panels stay
// while the pointer is on them, however long, so the click finds its button; only the picture
// going quiet hides them.
TEST_F(WindowedVideo, ThePanelsStayWhileThePointerRestsOnThemAndTheRestoreButtonWorks) {
  video.move(100, 80);
  ASSERT_TRUE(panelsShown());
  TImage* stop = Form14->Image_Minimum_PlayFile_Stop_N;
  stop->Visible = true;
  vcl::Input minimum(Form14);
  minimum.move(stop->GetLeft() + 5, stop->GetTop() + 5);
  time.advance(20 * 200);
  EXPECT_TRUE(panelsShown()) << "the pointer rests on the minimum panel";
  TImage* mode = Form13->Skin->image(u"Image_MiniPanel_ModeChange_N");
  vcl::Input mini(Form13);
  mini.move(mode->GetLeft() + 5, 5);
  time.advance(20 * 200);
  ASSERT_TRUE(panelsShown()) << "the pointer rests on the restore button";
  expectRestoreButtonRestores(mini, mode);
}

// The mini panel's pressed pictures go on a release with any button; its hover reset lets pending
// messages through.
TEST_F(WindowedVideo, TheMiniPanelsButtonsReleaseOnAnyButtonAndItsResetPumps) {
  video.move(100, 80);
  vcl::Input mini(Form13);
  for (const char16_t* stem : {u"Image_MiniPanel_ModeChange", u"Image_MiniPanel_Close"}) {
    const std::u16string base(stem);
    TImage* over = Form13->Skin->image(base + u"_M");
    TImage* pressed = Form13->Skin->image(base + u"_P");
    over->Visible = true;
    over->MouseDown(mbLeft, TShiftState(), 1, 1);
    EXPECT_TRUE(pressed->GetVisible());
    over->MouseUp(mbRight, TShiftState(), 1, 1);
    EXPECT_FALSE(pressed->GetVisible()) << "a right release takes the pressed picture away";
  }
  int rounds = 0;
  Application->onEachRound = [&] { ++rounds; };
  Form13->Skin->hoverReset(nullptr);
  Application->onEachRound = nullptr;
  EXPECT_GT(rounds, 0);
}

TEST_F(WindowedVideo, TheWindowWithBothPanelsMatchesItsGolden) {
  Form13->Label_MiniPanel_Title_Bar->Caption = u"Tuner 1";
  Form13->PlaceAboveVideoWindow();
  Form12->Panel_BigLogo->Visible = true;
  Form14->Image_Minimum_PlayFile_Play_N->Visible = true;
  Form14->Image_Minimum_PlayFile_Stop_N->Visible = true;
  Form14->Image_Minimum_PlayFile_Backward_N->Visible = true;
  Form14->Image_MiniMum_PlayFile_Forward_N->Visible = true;
  video.move(100, 80);
  time.pump();
  const QImage mini = uikit::grabWidget(ui::widgetOf(Form13->GetHandle()));
  const QImage window = uikit::grabWidget(ui::widgetOf(Form12->GetHandle()));
  const QImage minimum = uikit::grabWidget(ui::widgetOf(Form14->GetHandle()));
  QImage shot(window.width(), mini.height() + window.height() + minimum.height(), QImage::Format_RGB32);
  shot.fill(Qt::magenta);
  {
    QPainter painter(&shot);
    painter.drawImage(0, 0, mini);
    painter.drawImage(0, mini.height(), window);
    painter.drawImage(0, mini.height() + window.height(), minimum);
  }
  shot.save(QString::fromStdString(::testing::TempDir() + "windowed_video.png"));
  uikit::CompareOptions options;
  options.masks = {QRect(0, 0, 200, mini.height())};  // the caption, which follows the installed fonts
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("windowed_video.png"), options));
}

}  // namespace
}  // namespace viewerforms
