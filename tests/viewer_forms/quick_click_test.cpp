// A click that comes with the move onto a skinned button (a quick move and click, a touchpad tap):
// the press lands before the button's mouse-over picture shows, and still acts as the press of the
// mouse-over picture, in every window.
#include <gtest/gtest.h>

#include "platform/win32/wstring.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"

namespace viewerforms {
namespace {

// How the press comes: with its move in one batch of queued messages (the move's handler lets
// messages through, and the press is handled inside it), or as a tap whose press comes without a
// move onto the button.
enum class Way { MoveAndClickInOneBatch, TapWithoutAMove };

class QuickClick : public WindowsTest, public testing::WithParamInterface<Way> {
 protected:
  // The pointer comes to `at` from `from` and clicks there before the event loop turns.
  void quickClick(vcl::Input& in, TPoint from, TPoint at) {
    in.move(from.X, from.Y);
    if (GetParam() == Way::MoveAndClickInOneBatch) {
      in.queueMove(at.X, at.Y);
      in.queueClick(at.X, at.Y);
      Application->ProcessMessages();
    } else {
      in.click(at.X, at.Y);
    }
  }
  // After the click no pressed picture stays shown.
  static void expectNoPressedPicture(const forms::FormBuilder* skin) {
    for (const forms::ComponentRow* row : skin->rows())
      if (row->role == forms::kPressed) EXPECT_FALSE(skin->image(row->name)->GetVisible()) << "stuck: " << win32::toUtf8(row->name);
  }
  // Where a control lies in its form's client area.
  static TPoint inForm(TControl* c) {
    TPoint p{c->GetLeft() + c->GetWidth() / 2, c->GetTop() + c->GetHeight() / 2};
    for (TControl* parent = c->GetParent(); parent && !dynamic_cast<TForm*>(parent); parent = parent->GetParent()) {
      p.X += parent->GetLeft();
      p.Y += parent->GetTop();
    }
    return p;
  }
};

TEST_P(QuickClick, TheLiveBarsRecordButtonStartsRecording) {
  showLiveSet();
  viewer::SystemInitialised = 1;
  quickClick(input, {30, 335}, inForm(Form1->Image_Live_Record_N));
  EXPECT_TRUE(core.recording());
  EXPECT_TRUE(Form1->Image_Live_Record_PN->GetVisible()) << "the recording triplet shows";
  expectNoPressedPicture(Form1->Skin);
  viewer::SystemInitialised = 0;
}

TEST_P(QuickClick, ThePlayFileBarsBackwardButtonStepsTheSpeed) {
  core.setSource(viewer::kSourceFile);
  core.setGraphBuilt(true);
  component<TPanel>(u"Panel_Live")->Visible = false;
  component<TPanel>(u"Panel_PlayFile")->Visible = true;
  image(u"Image_PlayFile_Backward_N")->Visible = true;
  Form1->ArrangeControlBarButtons();
  time.pump();
  quickClick(input, {30, 335}, inForm(image(u"Image_PlayFile_Backward_N")));
  EXPECT_EQ(core.log, (std::vector<std::string>{"StepPlayFileSpeed 0"}));
  expectNoPressedPicture(Form1->Skin);
}

TEST_P(QuickClick, TheFullScreenStripsVolumeButtonMutes) {
  core.setSource(viewer::kSourceLive);
  core.setCursorShown(true);
  viewer::ChannelRowCount = 3;
  Form2->SetBounds(0, 0, 1920, 1080);
  Form2->Show();
  time.pump();
  Form2->Panel_FullScreenLiveMenu->Visible = true;
  time.pump();
  vcl::Input in(Form2);
  TImage* volume = Form2->Skin->image(u"Image_FullScreenLiveMenu_Volume_N");
  ASSERT_TRUE(volume->GetVisible());
  quickClick(in, {900, 20}, inForm(volume));  // from the strip's top rows, which keep it shown
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_VolumeMute_N->GetVisible()) << "muted";
  expectNoPressedPicture(Form2->Skin);
  viewer::ChannelRowCount = 0;
}

TEST_P(QuickClick, TheMenuWindowsScanModeButtonChoosesItsMode) {
  Form11->Show();
  time.pump();
  Form11->Image_Info_Main_ScanButton_MClick(nullptr);
  time.pump();
  vcl::Input in(Form11);
  TImage* manual = Form11->Skin->image(u"Image_MenulScan_Button_N");
  ASSERT_TRUE(manual->Showing());
  quickClick(in, {5, 300}, inForm(manual));
  EXPECT_TRUE(Form11->Skin->get<TControl>(u"Panel_Scan_ManualScan")->GetVisible());
  EXPECT_FALSE(Form11->Skin->get<TControl>(u"Panel_Scan_AutoScan")->GetVisible());
}

INSTANTIATE_TEST_SUITE_P(Ways, QuickClick, testing::Values(Way::MoveAndClickInOneBatch, Way::TapWithoutAMove),
                         [](const testing::TestParamInfo<Way>& info) {
                           return info.param == Way::MoveAndClickInOneBatch ? "MoveAndClickInOneBatch"
                                                                            : "TapWithoutAMove";
                         });

}  // namespace
}  // namespace viewerforms
