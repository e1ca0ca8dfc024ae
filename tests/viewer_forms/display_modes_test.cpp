// The display modes against FakeQuillon: the four transitions with each video-window request
// refused in turn, the one-flag rule over runs of transitions, the caption window's hand-over,
// the full-screen monitor choice and the menu window's return.
#include <gtest/gtest.h>

#include "platform/ui/monitor.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit14.h"
#include "viewer/forms/Unit2.h"

namespace viewerforms {
namespace {

// Gathers the three mode globals into one value, in the order main, full, windowed, so a single
// expectation checks them together: {0, 1, 0} is full screen with the other two off.
struct Flags {
  DWORD main, full, windowed;
  bool operator==(const Flags&) const = default;
};
// GoogleTest finds this operator through the namespace of Flags and prints a failed comparison as
// (1, 0, 0) instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Flags& f) {
  return os << "(" << f.main << ", " << f.full << ", " << f.windowed << ")";
}

class DisplayModes : public WindowsTest {
 public:
  // Puts the tests at a common start: main mode, captions off, one 1920x1080 display and a live
  // source. The display is set before the base set-up so that it already holds while that runs.
  // The source matters too, because with kSourceNone a refused request no longer stops a switch.
  void SetUp() override {
    ui::setDisplays({ui::Display{RECT{0, 0, 1920, 1080}, {}, true}});
    WindowsTest::SetUp();
    FullScreenMode = WindowedVideoMode = CaptionsOn = 0;
    MainWindowMode = 1;
    core.setSource(viewer::kSourceLive);
    // The maximise button and the pointer drag sleep on the UI thread.
    time.clock().setAutoAdvance(true);
  }
  // Restores the real displays after the base has finished, so tests of this fixture that install
  // two monitors need no clean-up of their own.
  void TearDown() override {
    WindowsTest::TearDown();
    ui::useScreenDisplays();
  }
  static Flags flags() { return {MainWindowMode, FullScreenMode, WindowedVideoMode}; }
  std::vector<std::string> requests() const { return quillon.detailsOf("QLN_MiscellaneousSetting"); }
  // The refusal stays in force until failSetting is called with false for the same sub-operation,
  // so loops must lift it before they go on to the next one.
  void refuse(DWORD subOperation) { quillon.failSetting(kSettingVideoWindow, subOperation); }
  // The handle starts as null, so if the callback writes nothing the comparison with a real window
  // fails instead of reading garbage.
  static HWND modeWindow() {
    HWND window = nullptr;
    viewer::GetVideoWindowHandle(&window);
    return window;
  }
  // Goes through the form's own double-click handler, then pumps so the caller sees the settled
  // state. The four transition helpers share the signature void(), which lets the step table below
  // hold them as member pointers.
  void enterFullScreen() {
    Form1->Panel_Video_Main_PanelDblClick(nullptr);
    time.pump();
  }
  void leaveFullScreen() {
    Form2->FormDblClick(nullptr);
    time.pump();
  }
  void enterWindowed() {
    Form1->EnterWindowedVideoMode();
    time.pump();
  }
  // Starts from Form12, the window shown in windowed mode, while entering is asked of Form1.
  void leaveWindowed() {
    Form12->SwitchDisplayMode();
    time.pump();
  }
};

TEST_F(DisplayModes, EnteringFullScreenStopsWhereTheLibraryRefuses) {
  const HWND fullScreen = Form2->GetHandle();
  // Refuses the three requests one after another, and a failed entry must look the same whichever
  // of them was refused.
  for (DWORD refused : {0u, 1u, 2u}) {
    SCOPED_TRACE(refused);
    quillon.calls.clear();
    refuse(refused);
    enterFullScreen();
    // The refused request is still recorded and nothing follows it: refusing sub-operation 1
    // leaves two calls, 0 and 1.
    EXPECT_EQ(requests().size(), refused + 1);
    EXPECT_EQ(flags(), (Flags{1, 0, 0})) << "the flags still say main";
    EXPECT_TRUE(Form2->GetVisible()) << "the full-screen window stays in front";
    EXPECT_TRUE(Form1->GetVisible());
    // After a failed entry this global already names the full-screen window although the flags say
    // main, so the two can disagree.
    EXPECT_EQ(CurrentVideoWindow, fullScreen);
    quillon.failSetting(kSettingVideoWindow, refused, false);
    // The failed entry leaves this window visible. Hiding it makes the visibility check of the
    // next pass mean something.
    Form2->Hide();
  }
  quillon.calls.clear();
  // Shown beforehand, otherwise the later check that it is hidden would prove nothing.
  Form11->Show();
  enterFullScreen();
  EXPECT_EQ(requests(), (std::vector<std::string>{"cat 5 sub 0 window", "cat 5 sub 1 window maximize 1",
                                                  "cat 5 sub 2 window captions 0"}));
  EXPECT_EQ(flags(), (Flags{0, 1, 0}));
  EXPECT_FALSE(Form1->GetVisible());
  EXPECT_FALSE(Form11->GetVisible()) << "the menu window follows the main window";
  EXPECT_EQ(modeWindow(), fullScreen);
}

TEST_F(DisplayModes, LeavingFullScreenKeepsTheModeUntilTheRefreshIsDone) {
  // Entered once for the whole loop: a refused leave keeps full-screen mode, so the next pass
  // starts from the same state.
  enterFullScreen();
  for (DWORD refused : {0u, 1u, 2u}) {
    SCOPED_TRACE(refused);
    refuse(refused);
    leaveFullScreen();
    EXPECT_EQ(flags(), (Flags{0, 1, 0}));
    EXPECT_TRUE(Form2->GetVisible());
    EXPECT_FALSE(Form1->GetVisible()) << "with captions off nothing was shown yet";
    quillon.failSetting(kSettingVideoWindow, refused, false);
  }
  leaveFullScreen();
  EXPECT_EQ(flags(), (Flags{1, 0, 0}));
  EXPECT_FALSE(Form2->GetVisible());
  EXPECT_TRUE(Form1->GetVisible());
  EXPECT_EQ(CurrentVideoWindow, Form1->Panel_Video_Main_Panel->GetHandle());
}

TEST_F(DisplayModes, WithNoMediaSourceTheWindowsSwitchEvenWhenTheLibraryRefuses) {
  enterFullScreen();
  // The source is removed after entering, so the entry itself still ran with a live one. From here
  // on a refusal must not hold the windows back.
  core.setSource(viewer::kSourceNone);
  refuse(0);
  leaveFullScreen();
  EXPECT_EQ(flags(), (Flags{1, 0, 0}));
  EXPECT_FALSE(Form2->GetVisible());
  EXPECT_TRUE(Form1->GetVisible());

  // Lifted so that the entry into windowed mode meets no refusal; the leave is then tested with a
  // different request refused.
  quillon.failSetting(kSettingVideoWindow, 0, false);
  enterWindowed();
  refuse(1);
  leaveWindowed();
  EXPECT_EQ(flags(), (Flags{1, 0, 0}));
  EXPECT_FALSE(Form12->GetVisible());
  EXPECT_FALSE(Form12->GetEnabled());
  EXPECT_TRUE(Form1->GetVisible());
}

TEST_F(DisplayModes, WindowedVideoIsEnteredBeforeTheLibraryAnswers) {
  // The first request is refused, as in the first pass of the full-screen test, but here the mode
  // changes all the same: {0, 0, 1} instead of {1, 0, 0}.
  refuse(0);
  enterWindowed();
  EXPECT_EQ(flags(), (Flags{0, 0, 1})) << "the flag is set before the requests";
  EXPECT_FALSE(Form1->GetVisible());
  EXPECT_TRUE(Form12->GetVisible());
  quillon.failSetting(kSettingVideoWindow, 0, false);

  // Leaving with captions on and the refresh refused: the main window shows, the flags stay.
  CaptionsOn = 1;
  refuse(2);
  leaveWindowed();
  EXPECT_EQ(flags(), (Flags{0, 0, 1}));
  EXPECT_TRUE(Form1->GetVisible());
  EXPECT_FALSE(Form12->GetVisible());
  quillon.failSetting(kSettingVideoWindow, 2, false);
  // A second attempt starts from the half-finished state, main window visible but flags still
  // windowed, and must complete the switch.
  leaveWindowed();
  EXPECT_EQ(flags(), (Flags{1, 0, 0}));
}

TEST_F(DisplayModes, EveryRunOfTransitionsLeavesOneFlagAndItsWindow) {
  const HWND mainVideo = Form1->Panel_Video_Main_Panel->GetHandle();
  const HWND fullScreen = Form2->GetHandle();
  const HWND windowed = Form12->Panel_Video_Main_Panel->GetHandle();
  struct Step {
    void (DisplayModes::*transition)();
    Flags after;
    HWND window;
  };
  // The order matters, since a step starts in the mode the one before it left. Windowed mode is
  // entered twice in a row and full screen again afterwards, to catch state left over from an
  // earlier visit.
  const Step run[] = {
      {&DisplayModes::enterFullScreen, {0, 1, 0}, fullScreen}, {&DisplayModes::leaveFullScreen, {1, 0, 0}, mainVideo},
      {&DisplayModes::enterWindowed, {0, 0, 1}, windowed},     {&DisplayModes::leaveWindowed, {1, 0, 0}, mainVideo},
      {&DisplayModes::enterWindowed, {0, 0, 1}, windowed},     {&DisplayModes::leaveWindowed, {1, 0, 0}, mainVideo},
      {&DisplayModes::enterFullScreen, {0, 1, 0}, fullScreen}, {&DisplayModes::leaveFullScreen, {1, 0, 0}, mainVideo},
  };
  for (const Step& step : run) {
    (this->*step.transition)();
    EXPECT_EQ(flags(), step.after);
    // Checks the one-flag rule without relying on the table, so a row mistyped with two flags
    // could not hide a broken rule.
    EXPECT_EQ(MainWindowMode + FullScreenMode + WindowedVideoMode, 1u);
    EXPECT_EQ(modeWindow(), step.window);
    EXPECT_EQ(CurrentVideoWindow, step.window);
  }
}

TEST_F(DisplayModes, CaptionsMoveToEachModesPanel) {
  Form2->SetBounds(0, 0, 1920, 1080);
  CaptionsOn = 1;
  enterFullScreen();
  // The panel sits flush with the bottom edge: 945 + 135 = 1080, across the full width of 1920.
  EXPECT_EQ(Form2->Panel_Subtitle->GetTop(), 945);
  EXPECT_EQ(Form2->Panel_Subtitle->GetHeight(), 135);
  EXPECT_EQ(Form2->Panel_Subtitle->GetWidth(), 1920);
  EXPECT_EQ(quillon.detailsOf("QLN_SetCloseCaptionAutoLineFeed"), (std::vector<std::string>{"0, 1"}));
  leaveFullScreen();
  // The calls were not cleared in between, so the list holds the entry's "0, 1" followed by the
  // leave's "1, 2".
  EXPECT_EQ(quillon.detailsOf("QLN_SetCloseCaptionAutoLineFeed"), (std::vector<std::string>{"0, 1", "1, 2"}));
  EXPECT_EQ(quillon.callCount("QLN_SetCloseCaptionHandle"), 2u);

  // Captions off: no hand-over at all.
  quillon.calls.clear();
  CaptionsOn = 0;
  enterWindowed();
  leaveWindowed();
  EXPECT_EQ(quillon.callCount("QLN_SetCloseCaptionAutoLineFeed"), 0u);
}

TEST_F(DisplayModes, TheMenuWindowComesBackWhenTheGuideWasOn) {
  // Both passes use the same windows, so the second also shows that a guide switched off is not
  // brought back by the first pass.
  for (bool guideOn : {true, false}) {
    SCOPED_TRACE(guideOn);
    if (guideOn)
      Form1->GuideOn();
    else
      Form1->GuideOff();
    time.pump();
    enterFullScreen();
    EXPECT_FALSE(Form11->GetVisible());
    leaveFullScreen();
    EXPECT_EQ(Form11->GetVisible(), guideOn);
    enterWindowed();
    EXPECT_FALSE(Form11->GetVisible());
    leaveWindowed();
    EXPECT_EQ(Form11->GetVisible(), guideOn);
  }
}

TEST_F(DisplayModes, ReapplyingUsesTheCurrentModesSurface) {
  enterWindowed();
  quillon.calls.clear();
  // Changed after entering, so the "captions 1" expected below can come from the re-apply alone.
  // Sub-operations 0 and 1 are not sent again.
  CaptionsOn = 1;
  Form1->UpdateVideoWindowPosition();
  EXPECT_EQ(requests(), (std::vector<std::string>{"cat 5 sub 2 window captions 1"}));
  EXPECT_EQ(modeWindow(), Form12->Panel_Video_Main_Panel->GetHandle());
  EXPECT_EQ(CurrentVideoWindow, Form12->Panel_Video_Main_Panel->GetHandle()) << "not changed by a re-apply";
}

TEST(FullScreenMonitor, TheMonitorHoldingTheCentreIsTaken) {
  // Two monitors side by side that share the edge 1920. That column belongs to the right one,
  // because a monitor's right bound is exclusive.
  ui::setDisplays({ui::Display{RECT{0, 0, 1920, 1080}, {}, true}, ui::Display{RECT{1920, 0, 3840, 1080}, {}, false}});
  // The second argument is the present Left, returned when no monitor matches; 7 is no monitor's
  // edge, so it cannot be confused with a found one.
  EXPECT_EQ(FullScreenMonitorLeft(2500, 7), 1920) << "the right monitor, not the first one left of the centre";
  EXPECT_EQ(FullScreenMonitorLeft(150, 7), 0);
  EXPECT_EQ(FullScreenMonitorLeft(1920, 7), 1920);
  EXPECT_EQ(FullScreenMonitorLeft(-100, 7), 7) << "no monitor holds it: Left stays";
  // A plain TEST has no fixture to undo the displays, so it is done here, or later tests would
  // inherit two monitors.
  ui::useScreenDisplays();
}

TEST_F(DisplayModes, TheMainWindowsCentreChoosesTheMonitor) {
  ui::setDisplays({ui::Display{RECT{0, 0, 1920, 1080}, {}, true}, ui::Display{RECT{1920, 0, 3840, 1080}, {}, false}});
  struct Case {
    int left, width, expected;
  // 1601 + 637 / 2 is 1919 (the half rounds toward zero): still the left monitor.
  } cases[] = {{2200, 636, 1920}, {1601, 637, 0}, {1602, 636, 1920}, {-700, 636, 55}};
  // The centre is left + width / 2: 2200 + 318 = 2518 and 1602 + 318 = 1920 fall on the right
  // monitor, while -700 + 318 = -382 falls on none and Left keeps 55.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    // Put back on each pass, since the entry before may have moved the window; the last case needs
    // 55 as its starting Left.
    Form2->SetBounds(55, 0, 1024, 768);
    Form1->SetBounds(c.left, 80, c.width, 444);
    enterFullScreen();
    EXPECT_EQ(Form2->GetLeft(), c.expected);
    EXPECT_EQ(Form2->GetTop(), 0);
    leaveFullScreen();
  }
  // One monitor: Left is not touched.
  ui::setDisplays({ui::Display{RECT{0, 0, 1920, 1080}, {}, true}});
  Form2->SetBounds(55, 0, 1024, 768);
  // The centre is 2518 again, now beyond the single monitor.
  Form1->SetBounds(2200, 80, 636, 444);
  enterFullScreen();
  EXPECT_EQ(Form2->GetLeft(), 55);
}

TEST_F(DisplayModes, TheMaximiseButtonWaitsThenEntersFullScreen) {
  const std::int64_t before = time.nowMs();
  Form1->Image_MaxFrame_MClick(nullptr);
  // The wait runs on the test clock, which advances by itself during a sleep, so no real time is
  // needed. No pump follows: the mode must have changed by the time the handler returns.
  EXPECT_GE(time.nowMs() - before, 50);
  EXPECT_EQ(flags(), (Flags{0, 1, 0}));
}

}  // namespace
}  // namespace viewerforms
