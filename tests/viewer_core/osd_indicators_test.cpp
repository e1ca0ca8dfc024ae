// The indicators on the video in virtual time: the 1-second system timer blinks "REC" and the
// schedule-preparing text; nothing shows before the first Play readies the indicators.
#include "viewer/core/osd_indicators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "viewer/core/control_state.h"
#include "viewer/core/language.h"
#include "viewer/core/quillon_imports.h"

namespace {

using namespace viewer;

class OsdTest : public ::testing::Test {
 protected:
  // The calls are bound before the timer is started, since its procedure draws through them. The
  // destructor goes the other way: it kills the timer first, so no tick can come after the calls
  // are unbound.
  OsdTest() {
    BindQuillonImports(quillon.table(), u"Quillon");
    timer = SetTimer(nullptr, 0, 1000, SystemPollTimerProc);
  }
  ~OsdTest() override {
    KillTimer(nullptr, timer);
    UnbindQuillonImports();
  }
  // The on-screen-display requests since the last look.
  std::vector<std::string> osd() {
    std::vector<std::string> seen;
    for (const auto& d : quillon.detailsOf("QLN_MiscellaneousSetting"))
      if (d.starts_with("cat 7")) seen.push_back(d);
    // The whole log is cleared, not just the display requests, so each look returns what came
    // since the one before.
    quillon.calls.clear();
    return seen;
  }

  // Members are built before the constructor body runs, so the timer set there already counts in
  // virtual time.
  uikit::VirtualTime time;
  viewerkit::FakeQuillon quillon;
  UINT_PTR timer = 0;
};

using Seen = std::vector<std::string>;

// First in this program: the indicators are not ready until the first Play.
TEST_F(OsdTest, NothingShowsBeforeThePlay) {
  ShowRecordIndicatorOSD();
  ShowPlaySpeedOSD(1, 2);
  ShowSchedulePreparingOSD();
  time.advance(3000);
  EXPECT_TRUE(osd().empty());
}

TEST_F(OsdTest, RecordIndicatorBlinksEachSecondUntilCleared) {
  InitialOSDIndicators();
  EXPECT_EQ(osd(), (Seen{"cat 7 sub 0 0 0 0 80"}));
  ShowRecordIndicatorOSD();
  EXPECT_EQ(osd(), (Seen{"cat 7 sub 15 text REC colour 255"}));
  // Sub 15 draws the text and sub 16 removes it; each tick of the timer swaps one for the other.
  time.advance(1000);
  EXPECT_EQ(osd(), (Seen{"cat 7 sub 16"}));
  time.advance(1000);
  EXPECT_EQ(osd(), (Seen{"cat 7 sub 15 text REC colour 255"}));
  ClearRecordIndicatorOSD();
  EXPECT_EQ(osd(), (Seen{"cat 7 sub 16"}));
  time.advance(3000);
  EXPECT_TRUE(osd().empty());
}

TEST_F(OsdTest, SpeedTexts) {
  InitialOSDIndicators();
  osd();
  ShowPlaySpeedOSD(1, 4);
  ShowPlaySpeedOSD(0, 8);
  ShowPlaySpeedOSD(0, 16);
  ShowPlaySpeedOSD(1, 3);
  ClearPlaySpeedOSD();
  // 4 and 8 are shown as digits, while 16 and 3 come out as X. The first argument chooses the
  // arrows: 1 gives >> and 0 gives <<.
  EXPECT_EQ(osd(),
            (Seen{"cat 7 sub 11 text >> 4 colour 65535", "cat 7 sub 11 text << 8 colour 65535",
                  "cat 7 sub 11 text << X colour 65535", "cat 7 sub 11 text >> X colour 65535", "cat 7 sub 12"}));
}

TEST_F(OsdTest, PreparingTextByLocationKeepsBlinkingAcrossAPlay) {
  InitialOSDIndicators();
  osd();
  SelectLocationFont(2);
  ShowSchedulePreparingOSD();
  EXPECT_EQ(osd(), (Seen{"cat 7 sub 3 text Preparing Schedule Record... colour 255"}));
  // Readying the indicators again does not restart the blinking: the text was on, so the next tick
  // takes it off.
  InitialOSDIndicators();  // a channel change
  time.advance(1000);
  EXPECT_EQ(osd(), (Seen{"cat 7 sub 0 0 0 0 80", "cat 7 sub 4"}));
  // The text is chosen each time it is drawn, so a new location shows at the next blink.
  SelectLocationFont(1);
  time.advance(1000);
  EXPECT_EQ(osd(), (Seen{"cat 7 sub 3 text 予約錄画準備中... colour 255"}));
  ClearSchedulePreparingOSD();
  osd();
  time.advance(2000);
  EXPECT_TRUE(osd().empty());
}

TEST_F(OsdTest, AFailedVideoRefreshIsRetriedWhileRunning) {
  PlayVideoWindow = reinterpret_cast<HWND>(0x1234);
  quillon.failSetting(kSettingVideoWindow, 3);
  QuillonStatus = kRunning;
  RefreshVideoWindow(PlayVideoWindow);
  EXPECT_EQ(VideoWindowRefreshed, 0u);
  quillon.failSetting(kSettingVideoWindow, 3, false);
  // The refresh failed and the status is running, so the timer's tick asks once more; the log
  // below therefore holds two equal requests.
  time.advance(1000);
  EXPECT_EQ(VideoWindowRefreshed, 1u);
  EXPECT_EQ(quillon.detailsOf("QLN_MiscellaneousSetting"),
            (std::vector<std::string>{"cat 5 sub 3 window", "cat 5 sub 3 window"}));
  // These globals outlive the fixture and are put back for the tests that follow.
  QuillonStatus = kStopped;
  PlayVideoWindow = nullptr;
}

}  // namespace
