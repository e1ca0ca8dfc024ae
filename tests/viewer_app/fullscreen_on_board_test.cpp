// The full-screen window over the viewer core and the built media graph library on the simulated
// board, as the user meets it: a double click on the main window's picture takes the live graph full
// screen, where the renderer draws the running broadcast over the whole monitor; the pointer at the
// top shows the strip, whose channel-list button opens the overlay; a click on the other channel's
// row there tunes it (the core, both windows' names and the picture follow); a double click on the
// picture returns to the main window.
#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <string>

#include "platform/ui/screen_surface.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_app/windows_on_board_fixture.h"

namespace {

using namespace viewer;
using viewerapptest::kChannel26;
using viewerapptest::kChannel27;

class FullScreenOnBoard : public viewerapptest::WindowsOnBoardFixture {
 protected:
  // The point `(dx, dy)` of a control in its form's client area.
  static QPoint inForm(TControl* c, int dx, int dy) {
    QPoint p(c->GetLeft() + dx, c->GetTop() + dy);
    for (TControl* parent = c->GetParent(); parent && !dynamic_cast<TForm*>(parent); parent = parent->GetParent())
      p += QPoint(parent->GetLeft(), parent->GetTop());
    return p;
  }

  // The live picture in `window`, and that it goes on moving in each quarter of the window (a
  // picture laid out for another window leaves a part of this one standing still).
  static void expectMovingPicture(HWND window, const std::string& name) {
    const QImage first = pictureIn(window);
    const auto movedEverywhere = [&first](const QImage& later) {
      if (later.size() != first.size()) return false;
      const int w = first.width() / 2, h = first.height() / 2;
      for (const QRect quarter : {QRect(0, 0, w, h), QRect(w, 0, w, h), QRect(0, h, w, h), QRect(w, h, w, h)})
        if (later.copy(quarter) == first.copy(quarter)) return false;
      return true;
    };
    QImage later = first;
    for (int i = 0; i < 100 && !movedEverywhere(later); ++i) {
      live(100);
      later = ui::clientImage(window);
    }
    EXPECT_TRUE(showsPicture(first)) << "no picture in the window: " << saved(first, name);
    EXPECT_TRUE(showsPicture(later)) << saved(later, name);
    EXPECT_TRUE(movedEverywhere(later)) << "the picture stands still in a part of the window: " << saved(later, name);
  }
};

TEST_P(FullScreenOnBoard, TheLivePictureShowsFullScreenAndTheOverlayTunesAChannel) {
  startPlaying();
  ASSERT_FALSE(HasFatalFailure());
  const HWND mainVideo = Form1->Panel_Video_Main_Panel->GetHandle();
  const HWND fullScreen = Form2->GetHandle();

  // A double click on the main window's picture.
  vcl::Input main(Form1);
  const QPoint onPicture = inForm(Form1->Panel_Video_Main_Panel, Form1->Panel_Video_Main_Panel->GetWidth() / 2,
                                  Form1->Panel_Video_Main_Panel->GetHeight() / 2);
  main.move(onPicture.x(), onPicture.y());
  main.doubleClick(onPicture.x(), onPicture.y());
  uikit::pumpLoop();
  ASSERT_EQ(FullScreenMode, 1u);
  EXPECT_EQ(MainWindowMode, 0u);
  EXPECT_TRUE(Form2->GetVisible());
  EXPECT_FALSE(Form1->GetVisible());
  EXPECT_EQ(QuillonStatus, kRunning);
  HWND video = nullptr;
  GetVideoWindowHandle(&video);
  EXPECT_EQ(video, fullScreen) << "the renderer draws into the full-screen window";
  // The whole monitor (the fixture's 1024 x 768), the running broadcast over it.
  RECT shown{};
  ASSERT_TRUE(ui::screenRect(fullScreen, &shown));
  EXPECT_EQ(shown.right - shown.left, 1024);
  EXPECT_EQ(shown.bottom - shown.top, 768);
  expectMovingPicture(fullScreen, "full screen");
  EXPECT_FALSE(Form2->Panel_FullScreenLiveMenu->GetVisible()) << "the strip waits for the pointer";

  // The pointer at the top shows the strip; its channel-list button opens the overlay with the
  // menu window's rows.
  vcl::Input screen(Form2);
  screen.move(400, 300);
  screen.move(400, 20);
  uikit::pumpLoop();
  ASSERT_TRUE(Form2->Panel_FullScreenLiveMenu->GetVisible());
  EXPECT_EQ(Form2->Panel_FullScreenLiveMenu->GetWidth(), 1024) << "the strip spans the maximised window";
  EXPECT_EQ(Form2->Label_FullScreenLiveMenu_ChAndServiceName->GetCaption(), kChannel26.caption);
  const QPoint button = inForm(Form2->Label_FullScreenLiveChannel, Form2->Label_FullScreenLiveChannel->GetWidth() / 2,
                               Form2->Label_FullScreenLiveChannel->GetHeight() / 2);
  screen.move(button.x(), button.y());
  screen.click(button.x(), button.y());
  uikit::pumpLoop();
  ASSERT_TRUE(Form2->Panel_FullScreenChList->GetVisible()) << "the channel-list button opens the overlay";
  int tab = -1, row = -1;
  ASSERT_TRUE(forms::tabs::FindChannel(logical27_, &tab, &row)) << "channel 27 has a row";
  EXPECT_EQ(ChannelTabs[tab].OverlayRowCount, 2) << "the overlay lists both channels";
  ASSERT_EQ(tab, Form2->ShownChannelTab()) << "their tab is the one on show";
  TImage* rows = Form2->ChannelTabText(tab);
  EXPECT_TRUE(rows->GetVisible());

  // A click on channel 27's row tunes it.
  const QPoint onRow = inForm(rows, 100, row * 27 + 13);
  screen.move(onRow.x(), onRow.y());
  screen.click(onRow.x(), onRow.y());
  uikit::pumpLoop();
  EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), logical27_);
  EXPECT_EQ(tunedKHz(), kChannel27.tunedKHz);
  EXPECT_EQ(QuillonStatus, kRunning);
  EXPECT_EQ(ChannelTabs[tab].SelectedRow, row);
  EXPECT_EQ(channelCaption(), kChannel27.caption);
  EXPECT_EQ(Form2->Label_FullScreenLiveMenu_ChAndServiceName->GetCaption(), kChannel27.caption);
  EXPECT_TRUE(Form2->Image_FullScreen_ChListView_Select->GetVisible()) << "the overlay's bar on the tuned row";
  EXPECT_EQ(Form2->Image_FullScreen_ChListView_Select->GetTop(), row * 27 + rows->GetTop());
  EXPECT_TRUE(Form2->GetVisible()) << "tuning stays full screen";
  GetVideoWindowHandle(&video);
  EXPECT_EQ(video, fullScreen);
  expectMovingPicture(fullScreen, "full screen after the tune");
  // The user's look after the tune: the running picture, the strip naming the tuned service and
  // the overlay with its bar on that service's row (kept beside the test's other pictures).
  const QImage withOverlay = uikit::grabWidget(ui::widgetOf(fullScreen));
  const std::string shot = saved(withOverlay, "full screen with the overlay");
  EXPECT_EQ(withOverlay.size(), QSize(1024, 768)) << shot;

  // The overlay's close box, then a double click on the picture: back to the main window, the
  // picture with it.
  Form2->Image_FullScreen_ChlList_Close_MClick(nullptr);
  EXPECT_FALSE(Form2->Panel_FullScreenChList->GetVisible());
  screen.move(400, 500);
  screen.doubleClick(400, 500);
  uikit::pumpLoop();
  EXPECT_EQ(FullScreenMode, 0u);
  EXPECT_EQ(MainWindowMode, 1u);
  EXPECT_FALSE(Form2->GetVisible());
  EXPECT_TRUE(Form1->GetVisible());
  GetVideoWindowHandle(&video);
  EXPECT_EQ(video, mainVideo);
  EXPECT_EQ(QuillonStatus, kRunning);
  EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), logical27_);
  expectMovingPicture(mainVideo, "back from full screen");
  EXPECT_TRUE(shell_.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, FullScreenOnBoard, ::testing::ValuesIn(viewertest::firstSupportedDeliverable()),
                         boardskit::deliverableName);

}  // namespace
