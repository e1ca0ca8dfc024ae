// The recorded-files page over the real viewer core while live television plays on the simulated
// board: a single click on a recording's row selects it and the main window keeps its live bar
// (channel, record and capture buttons) and the live picture; the double click plays the file and
// the play-file bar takes over, the information panel's dates standing clear of its badges.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <QRect>

#include "platform/win32/file.h"
#include "platform/win32/path.h"
#include "platform/win32/wstring.h"
#include "tests/viewer_app/windows_on_board_fixture.h"
#include "viewer/core/registry_settings.h"

namespace {

using namespace viewer;

class RecordedFilesOnBoard : public viewerapptest::WindowsOnBoardFixture {
 protected:
  static bool shown(const char16_t* name) { return Form1->Skin->get<TControl>(name)->Showing(); }
  static QRect rectOf(TControl* c) { return QRect(c->GetLeft(), c->GetTop(), c->GetWidth(), c->GetHeight()); }
  // The live bar's record button in its recording look.
  static bool recordButtonShowsRecording() { return Form1->Image_Live_Record_PN->GetVisible(); }
};

TEST_P(RecordedFilesOnBoard, ASingleClickSelectsUnderTheLiveBarAndTheDoubleClickPlays) {
  startPlaying();
  ASSERT_FALSE(HasFatalFailure());
  StartRecord();
  ASSERT_EQ(GetCurrentRecordStatus(), 1u);
  live(3000);
  StopRecord();
  ASSERT_EQ(GetRecordListCount(), 1u);

  Form1->GuideOn();
  Form11->SwitchToPage(4);
  uikit::pumpLoop();
  ASSERT_EQ(RecordFileListState.RowCount, 1);
  ASSERT_TRUE(shown(u"Panel_Live"));
  TImage* rows = Form11->Skin->image(u"Image_RecFileListView_Main_Text");
  TControl* panel = Form11->Skin->get<TControl>(u"Panel_RecFileListView");
  const int x = 6 + panel->GetLeft() + 100, y = 48 + panel->GetTop() + rows->GetTop() + 10;
  vcl::Input menu(Form11);
  menu.move(x, y);
  menu.click(x, y);
  live(1000);  // the viewer's timers tick on
  EXPECT_EQ(RecordFileListState.SelectedRow, 0);
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_EQ(QuillonStatus, kRunning);
  EXPECT_TRUE(shown(u"Panel_Live")) << "a single click leaves the live bar";
  EXPECT_FALSE(shown(u"Panel_PlayFile"));
  for (const char16_t* button :
       {u"Image_Live_Record_N", u"Image_Live_Capture_N", u"Image_Live_ChUp_N", u"Image_Live_Volume_N"})
    EXPECT_TRUE(shown(button)) << QString::fromStdU16String(button).toStdString();
  EXPECT_EQ(channelCaption(), viewerapptest::kChannel26.caption);

  menu.doubleClick(x, y);
  live(1000);
  ASSERT_EQ(CurrentQuillonSource, kSourceFile);
  EXPECT_EQ(QuillonStatus, kRunning);
  EXPECT_TRUE(shown(u"Panel_PlayFile"));
  EXPECT_FALSE(shown(u"Panel_Live"));
  EXPECT_FALSE(Form1->Label_MessageOrFileNameOrChAndServiceName->Showing()) << "the live channel's name goes";
  // The recording's dates keep off whichever badges the panel shows.
  for (TLabel* date : {static_cast<TLabel*>(Form1->Label_StartDateTime), static_cast<TLabel*>(Form1->Label_StopDateTime)}) {
    ASSERT_FALSE(date->GetCaption().empty()) << "the recording's times";
    for (TControl* badge : {static_cast<TControl*>(Form1->Image_Info_Video), static_cast<TControl*>(Form1->Image_Info_Audio),
                            static_cast<TControl*>(Form1->Image_Info_CC), static_cast<TControl*>(Form1->Image_Info_TTX)})
      if (badge->Showing())
        EXPECT_FALSE(rectOf(date).intersects(rectOf(badge)))
            << win32::toUtf8(date->Name) << " over " << win32::toUtf8(badge->Name);
  }
  EXPECT_TRUE(shell_.boxes.empty());
}

// A disk that fills while the board's programme is recorded: the writer's refused write ends the
// recording at the next check (the timer's each half second), described and listed with what was kept; the user is told,
// and live television plays on.
TEST_P(RecordedFilesOnBoard, ADiskThatFillsEndsTheRecordingToldAndLiveTelevisionGoesOn) {
  startPlaying();
  ASSERT_FALSE(HasFatalFailure());
  Form1->Image_Live_Record_MClick(nullptr);
  ASSERT_EQ(GetCurrentRecordStatus(), 1u);
  EXPECT_TRUE(recordButtonShowsRecording());
  live(1000);
  win32::failWritesAfter(0);
  // The fixture runs no 500-ms timer: each half second the test makes its check.
  for (int i = 0; i < 120 && GetCurrentRecordStatus() == 1; ++i) {
    live(500);
    CheckRecordingWrites();
  }
  win32::clearWriteFailure();
  ASSERT_EQ(GetCurrentRecordStatus(), 0u) << "the refused write ended the recording";
  EXPECT_EQ(GetRecordListCount(), 1u);
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_EQ(QuillonStatus, kRunning) << "live television goes on";
  ASSERT_EQ(shell_.boxes.size(), 1u);
  const std::string text = win32::toUtf8(shell_.boxes[0].text);
  EXPECT_NE(text.find("The recording stopped: the disk is full."), std::string::npos) << text;
  EXPECT_NE(text.find(win32::hostPath(RecordFolder)), std::string::npos) << text;
  EXPECT_FALSE(recordButtonShowsRecording()) << "the record button goes idle with the recording";
  live(1000);
  EXPECT_EQ(QuillonStatus, kRunning);
}

// Record pressed while a file stands where the record folder should be: refused in words, and the
// record button stays idle (it showed a recording that never started).
TEST_P(RecordedFilesOnBoard, ARecordRefusedForItsFolderLeavesTheRecordButtonIdle) {
  startPlaying();
  ASSERT_FALSE(HasFatalFailure());
  const std::u16string saved = RecordFolder;
  std::ofstream(win32::hostPath(saved + u"blocked")) << "x";
  const std::u16string blocked = saved + u"blocked\\";
  std::copy(blocked.c_str(), blocked.c_str() + blocked.size() + 1, RecordFolder);
  Form1->Image_Live_Record_MClick(nullptr);
  std::copy(saved.c_str(), saved.c_str() + saved.size() + 1, RecordFolder);
  EXPECT_EQ(GetCurrentRecordStatus(), 0u);
  ASSERT_EQ(shell_.boxes.size(), 1u);
  EXPECT_NE(shell_.boxes[0].text.find(u"a file stands where the folder should be"), std::u16string::npos);
  EXPECT_FALSE(recordButtonShowsRecording());
  live(1000);
  EXPECT_EQ(QuillonStatus, kRunning) << "live television goes on";
}

INSTANTIATE_TEST_SUITE_P(Boards, RecordedFilesOnBoard, ::testing::ValuesIn(viewertest::firstSupportedDeliverable()),
                         boardskit::deliverableName);

}  // namespace
