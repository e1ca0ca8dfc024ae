// A click that comes with the move onto a skinned button (a quick move and click, a touchpad tap):
// the press lands before the button's mouse-over picture shows, and still acts as the press of the
// mouse-over picture, in every window.
#include <gtest/gtest.h>

#include "platform/win32/wstring.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit14.h"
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

TEST_P(QuickClick, TheMenuWindowsBottomBarButtonsAct) {
  Form11->Show();
  Form11->SwitchToPage(0);
  time.pump();
  vcl::Input in(Form11);
  TImage* scan = Form11->Skin->image(u"Image_Info_Main_ScanButton_N");
  ASSERT_TRUE(scan->Showing());
  quickClick(in, {5, 300}, inForm(scan));
  EXPECT_TRUE(Form11->Panel_Page1_CHList_SubScanPanel->GetVisible()) << "Scan opens the scan page";
  expectNoPressedPicture(Form11->Skin);
  for (const char16_t* name : {u"Image_Info_Main_ScanButton_P", u"Image_Info_Main_Ch_List_Button_P"})
    EXPECT_FALSE(Form11->Skin->image(name)->GetVisible()) << "stuck: " << win32::toUtf8(name);

  uikit::ScriptedShell shell;
  shell.queueFile(std::nullopt);
  Form11->SwitchToPage(4);
  time.pump();
  TImage* open = Form11->Skin->image(u"Image_Info_Main_OpenFileButton_N");
  ASSERT_TRUE(open->Showing());
  quickClick(in, {5, 300}, inForm(open));
  EXPECT_EQ(shell.fileRequests.size(), 1u) << "Open file asks for a file";
  EXPECT_FALSE(Form11->Skin->image(u"Image_Info_Main_OpenFileButton_P")->GetVisible());
}

TEST_P(QuickClick, TheWindowedVideoPanelsButtonsAct) {
  core.setSource(viewer::kSourceFile);
  component<TPanel>(u"Panel_Live")->Visible = false;
  component<TPanel>(u"Panel_PlayFile")->Visible = true;
  Form1->EnterWindowedVideoMode();
  time.pump();
  vcl::Input video(Form12);
  video.move(100, 80);
  ASSERT_TRUE(Form13->GetVisible() && Form14->GetVisible());
  // The minimum panel's stop button.
  TImage* stop = Form14->Image_Minimum_PlayFile_Stop_N;
  stop->Visible = true;
  vcl::Input minimum(Form14);
  quickClick(minimum, {2, 10}, inForm(stop));
  EXPECT_NE(std::find(core.log.begin(), core.log.end(), "Stop"), core.log.end());
  // The mini panel's restore button.
  vcl::Input mini(Form13);
  quickClick(mini, {2, 8}, inForm(Form13->Skin->image(u"Image_MiniPanel_ModeChange_N")));
  time.pump();
  EXPECT_EQ(WindowedVideoMode, 0u);
  EXPECT_EQ(MainWindowMode, 1u);
  EXPECT_FALSE(Form12->GetVisible());
  EXPECT_TRUE(Form1->GetVisible());
}

INSTANTIATE_TEST_SUITE_P(Ways, QuickClick, testing::Values(Way::MoveAndClickInOneBatch, Way::TapWithoutAMove),
                         [](const testing::TestParamInfo<Way>& info) {
                           return info.param == Way::MoveAndClickInOneBatch ? "MoveAndClickInOneBatch"
                                                                            : "TapWithoutAMove";
                         });

}  // namespace
}  // namespace viewerforms
