// A recording played back on a real screen (xcb under an X server of the test's own) at each scale
// factor, over the real core and the built media graph library on the simulated board: played,
// stopped and played again from the main window's play-file bar, then from the full-screen strip,
// the screen shows the recording's picture where the video lies each time; stopped, the strip leads
// back to live television, full screen; after a playback stopped on the main window, the live strip
// offers no playback button.
#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <string>

#include "platform/ui/screen_surface.h"
#include "platform/win32/wstring.h"
#include "tests/ui_kit/real_screen.h"
#include "tests/viewer_app/windows_on_board_fixture.h"

namespace {

using namespace viewer;

class PlaybackOnScreen : public viewerapptest::WindowsOnBoardFixture {
 protected:
  // What the screen shows where `control`'s window lies, once it shows the picture (the last look
  // after ten seconds without).
  static QImage screenPicture(TCustomWindow* control) {
    QWidget* widget = ui::widgetOf(control->GetHandle());
    QImage shot = uikit::grabFromScreen(widget);
    for (int i = 0; i < 100 && !showsPicture(shot); ++i) {
      live(100);
      shot = uikit::grabFromScreen(widget);
    }
    return shot;
  }
  // A click on the centre of a button's normal picture, where the user sees it.
  static void press(TForm* form, TControl* button) {
    QPoint p(button->GetLeft() + button->GetWidth() / 2, button->GetTop() + button->GetHeight() / 2);
    for (TControl* parent = button->GetParent(); parent && parent != form; parent = parent->GetParent())
      p += QPoint(parent->GetLeft(), parent->GetTop());
    vcl::Input input(form);
    input.move(p.x(), p.y());
    input.click(p.x(), p.y());
    uikit::pumpLoop();
  }
  // Full screen by a double click on the main window's picture, and the strip shown by the pointer
  // at the screen's top.
  static void fullScreenWithItsStrip() {
    TPanel* video = Form1->Panel_Video_Main_Panel;
    vcl::Input main(Form1);
    const QPoint centre(video->GetLeft() + video->GetWidth() / 2, video->GetTop() + video->GetHeight() / 2);
    main.move(centre.x(), centre.y());
    main.doubleClick(centre.x(), centre.y());
    uikit::pumpLoop();
    ASSERT_EQ(FullScreenMode, 1u);
    ASSERT_TRUE(uikit::waitUntilExposed(ui::widgetOf(Form2->GetHandle())));
    vcl::Input screen(Form2);
    screen.move(Form2->GetWidth() / 2, Form2->GetHeight() / 2);
    screen.move(Form2->GetWidth() / 2, 20);
    uikit::pumpLoop();
    ASSERT_TRUE(Form2->Panel_FullScreenLiveMenu->GetVisible()) << "the strip shows";
  }
  static std::string scaled(const std::string& name) { return name + " at " + std::to_string(uikit::screenScale()); }
};

TEST_P(PlaybackOnScreen, StopThenPlayShowsThePictureInTheMainWindowAndFullScreen) {
  recordAndPlayIt();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(uikit::waitUntilExposed(ui::widgetOf(Form1->GetHandle())));
  live(1000);
  ASSERT_EQ(CurrentQuillonSource, kSourceFile);
  TPanel* video = Form1->Panel_Video_Main_Panel;
  QImage shot = screenPicture(video);
  ASSERT_TRUE(showsPicture(shot)) << "the recording plays: " << saved(shot, scaled("playing"));

  // The main window's bar: Stop, then Play.
  press(Form1, Form1->Image_PlayFile_Stop_N);
  ASSERT_EQ(QuillonStatus, kStopped);
  ASSERT_TRUE(Form1->Image_PlayFile_Play_N->GetVisible()) << "the stopped bar offers Play";
  press(Form1, Form1->Image_PlayFile_Play_N);
  EXPECT_EQ(QuillonStatus, kRunning);
  shot = screenPicture(video);
  EXPECT_TRUE(showsPicture(shot)) << "no picture after Stop and Play: " << saved(shot, scaled("main after stop"));

  // Full screen by a double click on the picture; the strip's Stop, then its Play.
  fullScreenWithItsStrip();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Form2->Image_FullScreenPlayFileMenu_Stop_N->Showing()) << "the strip offers Stop while the recording plays";
  press(Form2, Form2->Image_FullScreenPlayFileMenu_Stop_N);
  ASSERT_EQ(QuillonStatus, kStopped);
  ASSERT_TRUE(Form2->Image_FullScreenPlayFileMenu_Play_N->GetVisible()) << "the stopped strip offers Play";
  press(Form2, Form2->Image_FullScreenPlayFileMenu_Play_N);
  EXPECT_EQ(QuillonStatus, kRunning);
  // The picture (its colour bars) just below the strip.
  QWidget* full = ui::widgetOf(Form2->GetHandle());
  const int below = static_cast<int>((Form2->Panel_FullScreenLiveMenu->GetHeight() + 20) * uikit::screenScale());
  QImage whole;
  const auto barsBelowStrip = [&] { return showsPicture(whole.copy(0, below, whole.width(), 3)); };
  for (int i = 0; i < 100; ++i) {
    whole = uikit::grabFromScreen(full);
    if (barsBelowStrip()) break;
    live(100);
  }
  EXPECT_TRUE(barsBelowStrip()) << "no picture full screen after Stop and Play: "
                                << saved(whole, scaled("full screen after stop"));

  // Stopped again, the strip leads back to live television, whose picture shows full screen.
  press(Form2, Form2->Image_FullScreenPlayFileMenu_Stop_N);
  ASSERT_TRUE(Form2->Image_FullScreenPlayFileMenu_Live_N->Showing()) << "the stopped strip offers live television";
  // The user's look at the stopped strip (kept beside the test's other pictures).
  saved(uikit::grabFromScreen(ui::widgetOf(Form2->Panel_FullScreenLiveMenu->GetHandle())), scaled("stopped strip"));
  press(Form2, Form2->Image_FullScreenPlayFileMenu_Live_N);
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_EQ(QuillonStatus, kRunning);
  EXPECT_TRUE(Form2->Label_FullScreenLiveChannel->GetVisible()) << "the strip is the live one";
  EXPECT_FALSE(Form2->Image_FullScreenPlayFileMenu_Play_N->GetVisible());
  for (int i = 0; i < 100; ++i) {
    whole = uikit::grabFromScreen(full);
    if (barsBelowStrip()) break;
    live(100);
  }
  EXPECT_TRUE(barsBelowStrip()) << "no live picture full screen: " << saved(whole, scaled("live full screen"));
  EXPECT_TRUE(shell_.boxes.empty());
}

// A recording played and stopped on the main window's bar, then live television and full screen:
// the strip is the live one alone, and a press at channel-down's place never pauses the picture
// (the playback's Pause lay there and froze live television).
TEST_P(PlaybackOnScreen, AfterAPlaybackTheLiveStripHasNoPlaybackButton) {
  recordAndPlayIt();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(uikit::waitUntilExposed(ui::widgetOf(Form1->GetHandle())));
  live(1000);
  ASSERT_EQ(CurrentQuillonSource, kSourceFile);
  press(Form1, Form1->Image_PlayFile_Stop_N);
  ASSERT_EQ(QuillonStatus, kStopped);
  ASSERT_TRUE(Form1->Image_PlayFile_Live_N->GetVisible()) << "the stopped bar leads back to live television";
  press(Form1, Form1->Image_PlayFile_Live_N);
  ASSERT_EQ(CurrentQuillonSource, kSourceLive);
  ASSERT_EQ(QuillonStatus, kRunning);
  fullScreenWithItsStrip();
  ASSERT_FALSE(HasFatalFailure());
  saved(uikit::grabFromScreen(ui::widgetOf(Form2->Panel_FullScreenLiveMenu->GetHandle())), scaled("live strip after playback"));
  for (const char16_t* name : {u"Image_FullScreenPlayFileMenu_Pause_N", u"Image_FullScreenPlayFileMenu_Pause_M",
                               u"Image_FullScreenPlayFileMenu_Play_N", u"Image_FullScreenPlayFileMenu_Play_M",
                               u"Image_FullScreenPlayFileMenu_Stop_N", u"Image_FullScreenPlayFileMenu_Live_N"})
    EXPECT_FALSE(Form2->Skin->image(name)->GetVisible()) << win32::toUtf8(name);
  ASSERT_TRUE(Form2->Image_FullScreenLiveMenu_ChDown_N->Showing());
  press(Form2, Form2->Image_FullScreenLiveMenu_ChDown_N);
  live(500);
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_EQ(QuillonStatus, kRunning) << "the press at channel-down's place paused live television";
  EXPECT_TRUE(shell_.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, PlaybackOnScreen, ::testing::ValuesIn(viewertest::firstSupportedDeliverable()),
                         boardskit::deliverableName);

}  // namespace
