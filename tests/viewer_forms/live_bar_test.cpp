// The live control bar through the platform's mouse path against FakeCore: channel steps with
// question 2 answered by clicking the box inside the bar's own wait, recording, captions on both
// bars and the full-screen menu, the guide, and the signal level as a drag surface.
#include <gtest/gtest.h>

#include "platform/ui/timer.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/data_store.h"
#include "viewer/core/lists.h"
#include "viewer/core/program_store.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"

namespace viewerforms {
namespace {

// Clicks on the live bar are sent as real pointer input at fixed window points, and the outcome is
// read back from three places: the picture of each pair that is visible, the calls logged by the
// fake core, and the calls logged by the fake engine. The fixture sets up channel tab 0, and a
// test that steps channels fills it first. Where a click will raise a question, the answer has to
// be arranged before that click. Logs and several globals outlive a single step, so tests clear
// them between steps.
constexpr TPoint kChannelUp{346, 406}, kChannelDown{395, 406}, kRecord{444, 406}, kYes{337, 112}, kNo{423, 112};

class LiveBar : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    showLiveSet();
    viewer::SystemInitialised = 1;
    // Tab 0 is both the selected and the displayed one, so the buttons step through the list that
    // channels() fills.
    ChannelTabs[0].Kind = 0;
    SelectedChannelTabKind = DisplayedChannelTabKind = 0;
  }
  // Gives each channel one row, in the order listed. The current channel is a channel number, not
  // a row index.
  void channels(std::initializer_list<WORD> list, WORD current) {
    WORD n = 0;
    for (WORD c : list) ChannelTabs[0].Channels[n++] = c;
    ChannelTabs[0].ChannelCount = n;
    ChannelTabs[0].RowCount = n;
    viewer::dataStore().programListHead.CurrentChannel = current;
  }
  void click(TPoint p) {
    // The move comes first so that the mouse-over picture, which carries the click handler, is up
    // when the press arrives.
    input.move(p.X, p.Y);
    input.click(p.X, p.Y);
  }
  std::vector<std::string> tunes() const {
    std::vector<std::string> t;
    // Other core calls share this log, so only the tuning ones are kept.
    for (const std::string& call : core.log)
      if (call.starts_with("SetChannelWithCheck")) t.push_back(call);
    return t;
  }
};

TEST_F(LiveBar, OneChannelDoesNothingAndAsksNothing) {
  channels({5}, 5);
  // Recording is on so that a step wrongly taken would also raise the question.
  core.setRecording(true);
  click(kChannelUp);
  click(kChannelDown);
  EXPECT_TRUE(tunes().empty());
  EXPECT_FALSE(Form10->GetVisible());
}

TEST_F(LiveBar, ChannelStepsWrapAndAskWhileRecording) {
  channels({5, 6, 7}, 7);
  click(kChannelDown);
  EXPECT_EQ(tunes(), (std::vector<std::string>{"SetChannelWithCheck 5"})) << "down after the last row: the first";
  core.clearLog();
  // The test sets the current channel itself. It stays 5 for the steps below, which is why the
  // last one, down, tunes 6.
  viewer::dataStore().programListHead.CurrentChannel = 5;
  click(kChannelUp);
  EXPECT_EQ(tunes(), (std::vector<std::string>{"SetChannelWithCheck 7"})) << "up before the first row: the last";

  core.setRecording(true);
  core.clearLog();
  // Arranged before the click, which does not return until the box is answered.
  answerWith(kNo);
  click(kChannelDown);
  EXPECT_TRUE(tunes().empty()) << "no keeps the channel and the recording";
  EXPECT_TRUE(core.recording());
  EXPECT_EQ(QuestionBoxShowing, 0u);
  answerWith(kYes);
  click(kChannelDown);
  EXPECT_EQ(tunes(), (std::vector<std::string>{"SetChannelWithCheck 6"}));
}

TEST_F(LiveBar, RecordSwapsTheTripletsAndStopsWhatRuns) {
  click(kRecord);
  EXPECT_TRUE(Form1->Image_Live_Record_PN->GetVisible());
  EXPECT_TRUE(core.recording());
  click(kRecord);  // now over the recording triplet
  EXPECT_FALSE(Form1->Image_Live_Record_PN->GetVisible());
  EXPECT_TRUE(Form1->Image_Live_Record_N->GetVisible());
  EXPECT_FALSE(core.recording());
  // The whole log is compared, so the order counts too: the schedule is finished after the stop,
  // even with no booking made.
  EXPECT_EQ(core.log, (std::vector<std::string>{"StartRecord", "StopRecord", "FinishActiveSchedule"}));
}

// Stopping a booked recording ends its booking: the box asks first, and no records on.
TEST_F(LiveBar, StoppingABookedRecordingAsksFirst) {
  viewer::SCHEDULE_LIST_INFO entry;
  viewer::InitialScheduleListInfo(&entry);
  viewer::AddScheduleListItem(&entry);
  viewer::MarkScheduleActive(0);
  click(kRecord);
  core.clearLog();
  // 7 is neither answer, so finding 0 afterwards proves that the question was asked and answered
  // no.
  Question5Answer = 7;
  answerWith(kNo);
  click(kRecord);
  EXPECT_EQ(Question5Answer, 0u) << "the booked recording's question was asked";
  EXPECT_TRUE(core.log.empty()) << "no: the recording and its booking go on";
  EXPECT_TRUE(core.recording());
  EXPECT_TRUE(Form1->Image_Live_Record_PN->GetVisible());
  answerWith(kYes);
  click(kRecord);
  EXPECT_EQ(Question5Answer, 1u);
  EXPECT_EQ(core.log, (std::vector<std::string>{"StopRecord", "FinishActiveSchedule"}));
  EXPECT_TRUE(Form1->Image_Live_Record_N->GetVisible());
  // The schedule list is global, so the entry would otherwise reach later tests.
  viewer::ClearScheduleList();
}

TEST_F(LiveBar, CaptionsSwitchedOnThePlayFileBarShowEverywhere) {
  quillon.calls.clear();
  Form1->Skin->image(u"Image_PlayFile_SubTitle_Off_M")->OnClick(nullptr);
  EXPECT_EQ(CaptionsOn, 1u);
  EXPECT_TRUE(Form1->Image_Live_SubTitle_On_N->GetVisible());
  EXPECT_FALSE(Form1->Image_Live_SubTitle_Off_N->GetVisible());
  EXPECT_TRUE(Form2->Skin->image(u"Image_FullScreenLiveMenu_CC_On_N")->GetVisible());
  EXPECT_FALSE(Form2->Image_FullScreenLiveMenu_CC_Off_N->GetVisible());
  EXPECT_EQ(quillon.detailsOf("QLN_SetTextStreamDisplayMode"), (std::vector<std::string>{"0"}));
  // And off again from the live bar, through the mouse.
  Form1->ArrangeControlBarButtons();
  // Read after the arranging, which may move the button. 316 and 345 turn the panel's coordinates
  // into the window's, while 10 and 20 reach inside the picture.
  const int left = Form1->Image_Live_SubTitle_On_N->GetLeft() + 316 + 10;
  quillon.calls.clear();
  click({left, 345 + 20});
  EXPECT_EQ(CaptionsOn, 0u);
  EXPECT_EQ(quillon.detailsOf("QLN_SetTextStreamDisplayMode"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(quillon.detailsOf("QLN_MiscellaneousSetting"), (std::vector<std::string>{"cat 5 sub 2 window captions 0"}))
      << "the video window re-applied";
  EXPECT_TRUE(Form1->Image_Live_SubTitle_Off_N->GetVisible());
  CaptionsOn = 0;
}

TEST_F(LiveBar, TheGuideShowsTheMenuOrOnlySwapsItsPictures) {
  constexpr TPoint kGuide{316 + 284, 345 + 54};
  click(kGuide);
  EXPECT_TRUE(Form11->GetVisible());
  EXPECT_TRUE(Form1->Image_Live_Guid_On_N->GetVisible());
  EXPECT_TRUE(Form1->Image_Play_Guid_On_N->GetVisible());
  click(kGuide);
  EXPECT_FALSE(Form11->GetVisible());
  EXPECT_TRUE(Form1->Image_Live_Guid_Off_N->GetVisible());
  // With the menu already shown, guide-off only swaps the pictures.
  Form11->Show();
  // Showing the window directly left the off picture up, so this click ends with the on picture
  // and must not hide the menu.
  click(kGuide);
  EXPECT_TRUE(Form11->GetVisible());
  EXPECT_TRUE(Form1->Image_Live_Guid_On_N->GetVisible());
  EXPECT_FALSE(Form1->Image_Live_Guid_Off_N->GetVisible());
  Form11->Hide();
}

TEST_F(LiveBar, ASignalLevelDragsWithAnyButton) {
  Form1->Image_TV_SignalLevel3->Visible = true;
  Form1->SetBounds(100, 80, 636, 444);
  time.pump();
  // The pointer goes from (30, 20) to (70, 50), which is 40 right and 30 down, so the window moves
  // from (100, 80) to (140, 110).
  input.rightPress(30, 20);
  input.move(70, 50);
  input.rightRelease(70, 50);
  time.pump();
  EXPECT_EQ(Form1->GetLeft(), 140);
  EXPECT_EQ(Form1->GetTop(), 110);
}

}  // namespace
}  // namespace viewerforms
