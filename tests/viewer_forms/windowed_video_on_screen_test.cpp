// The windowed video on a real screen (xcb, a window manager on it) at each scale factor: the video
// is as large, in the windows' own pixels, as at a scale of 1 on the same screen, and so grows on the
// screen with the scale as every other window does; its panels keep to its width.
#include <gtest/gtest.h>

#include <QScreen>
#include <QWidget>
#include <cmath>

#include "platform/ui/screen_surface.h"
#include "tests/ui_kit/real_screen.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit14.h"

namespace viewerforms {
namespace {

using WindowedVideoOnScreen = WindowsTest;

TEST_F(WindowedVideoOnScreen, TheVideoGrowsWithTheScaleAsTheOtherWindowsDo) {
  core.setSource(viewer::kSourceFile);
  core.setGraphBuilt(true);
  Form1->Show();
  Form1->EnterWindowedVideoMode();
  QWidget* video = ui::widgetOf(Form12->Panel_Video_Main_Panel->GetHandle());
  ASSERT_TRUE(uikit::waitUntilExposed(video));
  const double scale = uikit::screenScale();
  // A seventh of the screen's height in the screen's own pixels, 1.78 times as wide, at a scale of 1.
  const double deviceHeight = video->screen()->geometry().height() * scale;
  const int height = static_cast<int>(deviceHeight / 7), width = static_cast<int>(deviceHeight / 7 * 1.78);
  EXPECT_EQ(Form12->Panel_Video_Main_Panel->GetWidth(), width);
  EXPECT_EQ(Form12->Panel_Video_Main_Panel->GetHeight(), height);
  EXPECT_EQ(Form12->ClientWidth, width);
  // On the screen, in its pixels: the scale times that.
  EXPECT_TRUE(uikit::runLoopUntil([&] { return video->width() == width && video->height() == height; }));
  const QImage shown = uikit::grabFromScreen(video);
  EXPECT_NEAR(shown.width(), width * scale, 1);
  EXPECT_NEAR(shown.height(), height * scale, 1);
  // The panels above and below are as wide as the video.
  Form13->PlaceAboveVideoWindow();
  Form14->PlaceBelowVideoWindow();
  EXPECT_EQ(Form13->ClientWidth, width);
  EXPECT_EQ(Form14->ClientWidth, width);
  Form12->SwitchDisplayMode();
}

}  // namespace
}  // namespace viewerforms
