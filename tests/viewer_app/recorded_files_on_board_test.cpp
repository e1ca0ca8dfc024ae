// The recorded-files page over the real viewer core while live television plays on the simulated
// board: a single click on a recording's row selects it and the main window keeps its live bar
// (channel, record and capture buttons) and the live picture; the double click plays the file and
// the play-file bar takes over, the information panel's dates standing clear of its badges.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <QPoint>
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
  QPoint row;
  recordAndListIt(&row);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(shown(u"Panel_Live"));
  const int x = row.x(), y = row.y();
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

// A recording played, stopped and played again from the play-file bar: the stopped bar offers Play,
// and the picture comes back.
TEST_P(RecordedFilesOnBoard, PlayAfterStopShowsThePictureAgain) {
  recordAndPlayIt();
  ASSERT_FALSE(HasFatalFailure());
  live(1000);
  ASSERT_EQ(CurrentQuillonSource, kSourceFile);
  const HWND video = Form1->Panel_Video_Main_Panel->GetHandle();
  ASSERT_TRUE(showsPicture(pictureIn(video))) << "the recording plays";

  vcl::Input main(Form1);
  const auto press = [&](const char16_t* normal) {
    TControl* button = Form1->Skin->get<TControl>(normal);
    QPoint p(button->GetLeft() + button->GetWidth() / 2, button->GetTop() + button->GetHeight() / 2);
    for (TControl* parent = button->GetParent(); parent && parent != Form1; parent = parent->GetParent())
      p += QPoint(parent->GetLeft(), parent->GetTop());
    main.move(p.x(), p.y());
    main.click(p.x(), p.y());
    uikit::pumpLoop();
  };
  press(u"Image_PlayFile_Stop_N");
  EXPECT_EQ(QuillonStatus, kStopped);
  EXPECT_TRUE(Form1->Image_PlayFile_Play_N->GetVisible()) << "the stopped recording's bar offers Play";
  EXPECT_FALSE(Form1->Image_PlayFile_Stop_N->GetVisible());

  press(u"Image_PlayFile_Play_N");
  EXPECT_EQ(QuillonStatus, kRunning);
  EXPECT_EQ(CurrentQuillonSource, kSourceFile);
  const QImage again = pictureIn(video);
  EXPECT_TRUE(showsPicture(again)) << "no picture after Stop and Play: " << saved(again, "play after stop");
  EXPECT_TRUE(shell_.boxes.empty());
}

// A stopped recording's bar leads back to live television: the live button, where Stop was, tunes
// the channel watched before the recording played and the live bar comes back; it goes again once
// the recording plays.
TEST_P(RecordedFilesOnBoard, AStoppedRecordingsBarLeadsBackToLiveTelevision) {
  recordAndPlayIt();
  ASSERT_FALSE(HasFatalFailure());
  live(1000);
  ASSERT_EQ(CurrentQuillonSource, kSourceFile);
  EXPECT_FALSE(Form1->Image_PlayFile_Live_N->GetVisible()) << "no way to live television while the recording plays";
  vcl::Input main(Form1);
  const auto press = [&](TControl* button) {
    const QPoint p(button->GetLeft() + button->GetParent()->GetLeft() + button->GetWidth() / 2,
                   button->GetTop() + button->GetParent()->GetTop() + button->GetHeight() / 2);
    main.move(p.x(), p.y());
    main.click(p.x(), p.y());
    uikit::pumpLoop();
  };
  press(Form1->Image_PlayFile_Stop_N);
  ASSERT_EQ(QuillonStatus, kStopped);
  ASSERT_TRUE(Form1->Image_PlayFile_Live_N->GetVisible()) << "the stopped bar offers live television";
  EXPECT_TRUE(Form2->Image_FullScreenPlayFileMenu_Live_N->GetVisible()) << "and so does the full-screen strip";
  EXPECT_EQ(Form1->Skin->image(u"Image_PlayFile_Live_M")->Hint, u"Back to live TV");
  press(Form1->Image_PlayFile_Live_N);
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_EQ(QuillonStatus, kRunning);
  EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), logical26_);
  EXPECT_EQ(tunedKHz(), viewerapptest::kChannel26.tunedKHz);
  EXPECT_TRUE(shown(u"Panel_Live")) << "the live bar";
  EXPECT_FALSE(shown(u"Panel_PlayFile"));
  EXPECT_EQ(GetPlayingRecordIndex(), -1) << "the recording's row is no longer playing";
  const QImage picture = pictureIn(Form1->Panel_Video_Main_Panel->GetHandle());
  EXPECT_TRUE(showsPicture(picture)) << "the live picture: " << saved(picture, "live after the recording");
  EXPECT_EQ(channelCaption(), viewerapptest::kChannel26.caption);
  EXPECT_TRUE(shell_.boxes.empty());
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
