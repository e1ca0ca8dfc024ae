// The play-file control bar against FakeCore and FakeQuillon: play ending trick play, question 3,
// the opened file in every display mode, stop, the speed steps, the commercial skip and the time
// bar's pointer dragged through the platform's mouse path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/screen_surface.h"
#include "platform/win32/status.h"
#include "platform/win32/wstring.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/devices.h"
#include "viewer/core/file_utilities.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit14.h"
#include "viewer/forms/Unit2.h"

namespace viewerforms {
namespace {

// Drives the play-file bar of the main window and checks what its handlers leave behind. SetUp
// puts the shared viewer globals and the fakes into one known state: main window mode, file
// source, normal speed, no row selected. A test then changes what its case needs and either calls
// a click handler directly or sends pointer input at positions reckoned from bar(). The outcome is
// read from three places: the core's log, whose order counts, the library calls recorded by
// quillon, and the pictures and globals the handler changed. Tests clear the core's log between
// steps so that the next comparison sees the new calls alone.
class PlayFileBar : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    FullScreenMode = WindowedVideoMode = CaptionsOn = 0;
    MainWindowMode = 1;
    PlayingOpenedFile = 0;
    PlayFileTotalTime = 0;
    PlayFileDurationSeconds = 0;
    // The commercial-skip test counts on this length: 17 s of a 3600 s recording that is 36000000
    // units long is 170000 units.
    CMSkipSeconds = 17;
    // With no row selected and PlayingOpenedFile at 0, Play finds nothing to start; a test has to
    // set one of the two before it expects playback.
    RecordFileListState.SelectedRow = kNoRow;
    // The speed and its index describe one setting and have to be set together, as the
    // fast-forward test does with 4.0 and 5.
    viewer::PlaySpeed = 1.0;
    viewer::PlaySpeedIndex = viewer::kNormalPlaySpeedIndex;
    viewer::PlayFileKeptPosition = 0;
    core.setSource(viewer::kSourceFile);
    core.setGraphBuilt(true);
    // The maximise button and the pointer drag sleep on the UI thread.
    time.clock().setAutoAdvance(true);
    // The play-file panel has to be on show for the tests that send pointer input to places inside
    // it.
    component<TPanel>(u"Panel_Live")->Visible = false;
    component<TPanel>(u"Panel_PlayFile")->Visible = true;
    for (const char16_t* name : {u"Image_PlayFile_Play_N", u"Image_PlayFile_Stop_N", u"Image_PlayFile_Backward_N",
                                 u"Image_PlayFile_Forward_N", u"Image_PlayFile_CM_N", u"Image_Play_Guid_Off_N"})
      image(name)->Visible = true;
    // This follows the loop above because the layout depends on which buttons are visible; a test
    // that shows more of them has to arrange the bar again.
    Form1->ArrangeControlBarButtons();
    time.pump();
  }
  // The flag is a global that outlives the fixture, so it is cleared before the base class takes
  // its part down.
  void TearDown() override {
    PlayingOpenedFile = 0;
    WindowsTest::TearDown();
  }
  // Every seek so far, in call order: back() is the latest one, and the size tells whether a step
  // sought at all.
  std::vector<std::string> seeks() const { return quillon.detailsOf("QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition"); }
  // Gives the text the fake records for a seek, so 490 becomes "position 490".
  static std::string seekOf(LONGLONG position) { return "position " + std::to_string(position); }
  // The bar's origin in the main window.
  bool answering_ = false;
  // Added to a position inside the panel, this gives the main window coordinates that `input`
  // takes. It is read afresh at each call, so it follows the panel if the layout moves it.
  TPoint bar() const {
    TPanel* panel = component<TPanel>(u"Panel_PlayFile");
    return {panel->GetLeft(), panel->GetTop()};
  }
};

// Play at 4x must not open the file again: the log holds Stop and the cleared speed display but
// neither a build nor "Play", and the library gets one speed change and one run.
TEST_F(PlayFileBar, PlayDuringFastForwardReturnsToNormalSpeedWithoutARebuild) {
  viewer::PlaySpeed = 4.0;
  viewer::PlaySpeedIndex = 5;
  core.setRunState(viewer::kRunning);
  Form1->Image_PlayFile_Play_MClick(nullptr);
  EXPECT_EQ(core.log, (std::vector<std::string>{"Stop", "ClearPlaySpeedOSD"}));
  EXPECT_EQ(quillon.detailsOf("QLN_SetPlayMediaFileTransmitSpeed").size(), 1u);
  EXPECT_EQ(quillon.callCount("QLN_RunFilterGraph"), 1u);
  EXPECT_EQ(viewer::PlaySpeed, 1.0);
  EXPECT_EQ(viewer::PlaySpeedIndex, viewer::kNormalPlaySpeedIndex);
  EXPECT_EQ(viewer::QuillonStatus, viewer::kRunning) << "the graph runs again";
  EXPECT_TRUE(Form1->Image_PlayFile_Pause_N->GetVisible());
}

// The handler swaps the pictures even when it starts nothing, and it does so on the bars of the
// other windows too, so that they agree with the main one.
TEST_F(PlayFileBar, PlayWithNothingToPlayOnlyShowsThePause) {
  Form1->Image_PlayFile_Play_MClick(nullptr);
  EXPECT_TRUE(core.log.empty());
  EXPECT_TRUE(Form1->Image_PlayFile_Pause_N->GetVisible());
  EXPECT_TRUE(Form1->Image_PlayFile_Pause_M->GetVisible());
  EXPECT_TRUE(Form14->Image_Minimum_PlayFile_Pause_N->GetVisible());
  EXPECT_TRUE(Form2->Image_FullScreenPlayFileMenu_Pause_N->GetVisible());
}

TEST_F(PlayFileBar, NoToQuestionThreeKeepsTheRecording) {
  core.setRecording(true);
  // The click handler waits for the answer before it returns, so the test cannot click afterwards.
  // The answer has to come from inside that wait, through the hook run on each round.
  Application->onEachRound = [this] {
    // The clock is virtual, so the wait sees time pass only when something moves it.
    time.clock().advanceMs(10);
    if (Form10->GetVisible() && !answering_) {
      // The flag stays set while the click is sent, so a round run from within the click does not
      // answer a second time.
      answering_ = true;
      // An Input made for Form10 takes positions in the box's own coordinates, not the main
      // window's.
      vcl::Input box(Form10);
      box.move(423, 112);
      box.click(423, 112);  // No
      answering_ = false;
    }
  };
  // An opened file gives Play something to start, so the empty log below is due to the answer and
  // not to a lack of media.
  PlayingOpenedFile = 1;
  Form1->Image_PlayFile_Play_MClick(nullptr);
  EXPECT_TRUE(core.recording());
  EXPECT_TRUE(core.log.empty()) << "nothing played, nothing stopped";
  EXPECT_FALSE(Form1->Image_PlayFile_Pause_N->GetVisible());
}

TEST_F(PlayFileBar, AnOpenedFilePlaysOnTheCurrentModesSurface) {
  PlayingOpenedFile = 1;
  // Both fakes report the same length, so the check on PlayFileTotalTime holds whichever of them
  // the handler asks.
  quillon.fileGraph.duration = 5000;
  quillonWindows.fileTotalTime = 5000;
  // One row for each display mode: exactly one of the three flags is 1, and the surface is the
  // window expected to receive the picture in that mode.
  struct Mode {
    DWORD main, full, windowed;
    HWND surface;
  } modes[] = {{1, 0, 0, Form1->Panel_Video_Main_Panel->GetHandle()},
               {0, 1, 0, Form2->GetHandle()},
               {0, 0, 1, Form12->Panel_Video_Main_Panel->GetHandle()}};
  for (const Mode& m : modes) {
    MainWindowMode = m.main;
    FullScreenMode = m.full;
    WindowedVideoMode = m.windowed;
    // The log and the window of the previous pass are wiped and the state is stopped again, so a
    // pass cannot succeed on what the one before it left.
    core.clearLog();
    core.playWindow = nullptr;
    core.setRunState(viewer::kStopped);
    Form1->Image_PlayFile_Play_MClick(nullptr);
    EXPECT_EQ(core.log, (std::vector<std::string>{"Play", "SetPlayFileControlPanel"}));
    EXPECT_EQ(core.playWindow, m.surface);
    EXPECT_EQ(PlayFileTotalTime, 5000);
  }
}

TEST_F(PlayFileBar, StoppingAnOpenedFileHidesTheTimeBarAndEmptiesItsTexts) {
  PlayingOpenedFile = 1;
  core.setRunState(viewer::kRunning);
  // The bar gets a width and the pause picture is shown first; otherwise the checks for 0 and for
  // hidden could hold without Stop doing anything.
  Form1->Image_TimeBar_M->Width = 60;
  Form1->Image_PlayFile_Pause_N->Visible = true;
  Form1->Image_PlayFile_Stop_MClick(nullptr);
  EXPECT_EQ(core.log, (std::vector<std::string>{"ResetControlPanels", "ResetControlPanels", "ClearPlayingFileDisplay", "Stop"}));
  EXPECT_EQ(PlayingOpenedFile, 0u);
  EXPECT_FALSE(Form1->Image_TimeBar_M->GetVisible());
  EXPECT_FALSE(Form1->Image_PlayFile_TimeBar_Pointer_N->GetVisible());
  EXPECT_FALSE(Form1->Label_Video_Time->GetVisible());
  EXPECT_EQ(Form1->Image_TimeBar_M->GetWidth(), 0);
  EXPECT_FALSE(Form1->Image_PlayFile_Pause_N->GetVisible());
  // Stopping also rewinds: one seek, to position 0.
  EXPECT_EQ(seeks(), (std::vector<std::string>{seekOf(0)}));
}

TEST_F(PlayFileBar, BackwardAndForwardOnlyStepTheSpeed) {
  // A row is selected beforehand to show that the speed buttons leave the selection alone.
  RecordFileListState.SelectedRow = 2;
  // Each click lands 20 pixels in from a button's corner in the panel: x 27 for backward and 174
  // for forward, both at y 58. The log tells them apart by the step's argument, 0 and 1.
  input.move(bar().X + 7 + 20, bar().Y + 38 + 20);
  input.click(bar().X + 7 + 20, bar().Y + 38 + 20);
  input.move(bar().X + 154 + 20, bar().Y + 38 + 20);
  input.click(bar().X + 154 + 20, bar().Y + 38 + 20);
  EXPECT_EQ(core.log, (std::vector<std::string>{"StepPlayFileSpeed 0", "StepPlayFileSpeed 1"}));
  EXPECT_EQ(RecordFileListState.SelectedRow, 2) << "the recorded-files selection stays";
}

TEST_F(PlayFileBar, CommercialSkipMovesAheadOfTheTimerAndStopsAtTheEnd) {
  EXPECT_EQ(CommercialSkipTarget(1000, 36000000, 17, 3600), 1000 + 170000);
  EXPECT_EQ(CommercialSkipTarget(35900000, 36000000, 17, 3600), 36000000);

  PlayFileTotalTime = 36000000;
  PlayFileDurationSeconds = 3600;
  // The seek goes to 500000 + 170000 = 670000, while the kept position must stay put: were the
  // handler to move it as well, the jump would be counted twice.
  viewer::PlayFileKeptPosition = 500000;
  Form1->Image_PlayFile_CM_MClick(nullptr);
  EXPECT_EQ(seeks(), (std::vector<std::string>{seekOf(670000)}));
  EXPECT_EQ(viewer::PlayFileKeptPosition, 500000) << "the timer adds the jump itself";

  // Without a length in seconds there is no rate of units per second to work out, so the click
  // must add no seek and the count stays at 1.
  PlayFileDurationSeconds = 0;
  Form1->Image_PlayFile_CM_MClick(nullptr);
  EXPECT_EQ(seeks().size(), 1u) << "no recorded length: nothing";
}

TEST_F(PlayFileBar, DraggingThePointerSeeksByWholeUnitsPerPixel) {
  // The division comes first and drops its remainder: 1000 / 139 is 7 units a pixel, and 70 pixels
  // give 490. Multiplying first would give 503.
  EXPECT_EQ(TimeBarSeekTarget(1000, 70), 490);
  EXPECT_EQ(TimeBarSeekTarget(1000, 0), 0);
  EXPECT_EQ(TimeBarSeekTarget(139000, kTimeBarWidth), 139000);

  PlayFileTotalTime = 1000;
  // An arbitrary value other than 0, so that the check after the drag shows the position was
  // reset.
  viewer::PlayFileKeptPosition = 77;
  TImage* pointerM = Form1->Image_PlayFile_TimeBar_Pointer_M;
  pointerM->Visible = true;
  // The press lands 5 pixels inside the pointer. The drag is measured from this spot, so moving to
  // x0 + 70 makes the bar 70 wide wherever on the pointer it was taken.
  const int x0 = bar().X + pointerM->GetLeft() + 5, y = bar().Y + pointerM->GetTop() + 5;
  // This reads the virtual clock, which SetUp lets advance by itself, so the handler's 100 ms
  // sleep passes without real waiting.
  const std::int64_t before = time.nowMs();
  input.move(x0, y);
  input.press(x0, y);
  EXPECT_EQ(PointerDragging, 1u);
  EXPECT_FALSE(Form1->Image_PlayFile_TimeBar_Pointer_N->GetVisible());
  input.move(x0 + 70, y);
  EXPECT_EQ(Form1->Image_TimeBar_M->GetWidth(), 70);
  EXPECT_EQ(seeks().back(), seekOf(490));
  EXPECT_GE(time.nowMs() - before, 100) << "each seek waits 100 ms";
  EXPECT_EQ(viewer::PlayFileKeptPosition, 0) << "the timer takes the library's position afresh";
  input.move(x0 - 200, y);
  EXPECT_EQ(Form1->Image_TimeBar_M->GetWidth(), 0);
  EXPECT_EQ(seeks().back(), seekOf(0)) << "left of the bar: the start";
  input.move(x0 + 400, y);
  EXPECT_EQ(Form1->Image_TimeBar_M->GetWidth(), kTimeBarWidth);
  // At the full width of 139 the same whole units apply: 7 * 139 = 973 of the 1000, which is the
  // furthest a drag can seek here.
  EXPECT_EQ(seeks().back(), seekOf(1000 / 139 * 139)) << "past the bar: the end";
  EXPECT_EQ(pointerM->GetLeft(), Form1->Image_TimeBar_M->GetLeft() + kTimeBarWidth);
  input.release(x0 + 400, y);
  EXPECT_EQ(PointerDragging, 0u);
  EXPECT_TRUE(Form1->Image_PlayFile_TimeBar_Pointer_N->GetVisible());
  EXPECT_FALSE(pointerM->GetVisible());
  // The normal pointer takes over at the place where the dragged one was let go, so the picture
  // does not jump on release.
  EXPECT_EQ(Form1->Image_PlayFile_TimeBar_Pointer_N->GetLeft(), pointerM->GetLeft());
}

TEST_F(PlayFileBar, TheSelectedRecordingIsMarkedBuiltAndPlayedOrUndone) {
  viewer::InitialInMemoryLists();
  viewertest::TempFolder folder;
  // The file has to exist, since Play checks that a recording can be reached before it builds. The
  // unnamed stream closes at the end of the statement, which writes the contents out.
  std::ofstream(folder.host("a.dts")) << "media";
  std::u16string path = folder.platform("a.dts");
  path.append(2, u'\0');  // the stored length counts two zero units
  viewer::RECORD_LIST_INFO record;
  viewer::InitialRecordListInfo(&record);
  // The fields run year, month, day of week, day, hour, minute, second: 1 h 0 min 5 s, which must
  // come out as 3605 seconds below.
  record.Length = SYSTEMTIME{0, 0, 0, 0, 1, 0, 5, 0};
  record.MediaPathLength = static_cast<DWORD>(path.size());
  // The record points into the string's own buffer. The two zeros are appended before the address
  // is taken, because growing the string may move the buffer.
  record.pMediaPath = reinterpret_cast<WCHAR*>(path.data());
  viewer::AddRecordListItem(&record);
  RecordFileListState.RowCount = 1;
  RecordFileListState.SelectedRow = 0;
  quillonWindows.fileTotalTime = 9000;
  core.setRunState(viewer::kStopped);
  Form1->Image_TimeBar_M->Width = 50;

  Form1->Image_PlayFile_Play_MClick(nullptr);
  EXPECT_EQ(core.log, (std::vector<std::string>{"ConstructPlayFileDirectShowFilterGraph", "Play", "SetPlayFileControlPanel"}));
  EXPECT_EQ(viewer::GetPlayingRecordIndex(), 0);
  EXPECT_EQ(PlayFileDurationSeconds, 3605);
  EXPECT_EQ(PlayFileTotalTime, 9000);
  EXPECT_EQ(Form1->Image_TimeBar_M->GetWidth(), 0) << "a stopped file starts from the beginning";
  EXPECT_EQ(seeks(), (std::vector<std::string>{seekOf(0)}));

  // Stop unmarks the row; the bar is set again for the stopped recording (Play on it).
  core.clearLog();
  Form1->Image_PlayFile_Stop_MClick(nullptr);
  // A listed recording differs from an opened file here: ClearPlayingFileDisplay is not called,
  // and the panel is set once more after Stop.
  EXPECT_EQ(core.log, (std::vector<std::string>{"ResetControlPanels", "Stop", "SetPlayFileControlPanel"}));
  EXPECT_EQ(viewer::GetPlayingRecordIndex(), -1);

  // A refused build is undone; the rest still runs on what is there.
  core.clearLog();
  core.fileGraphBuilds = false;
  Form1->Image_PlayFile_Play_MClick(nullptr);
  EXPECT_EQ(core.log, (std::vector<std::string>{"ConstructPlayFileDirectShowFilterGraph", "DestructDirectShowFilterGraphic",
                                                "Play", "SetPlayFileControlPanel"}));
  EXPECT_EQ(viewer::GetPlayingRecordIndex(), -1);
  viewer::UnInitialInMemoryLists();
}

// A recording whose disk or folder is gone is told with the reason and the path before anything is
// torn down; the bar stays as it was, with its way back to television. A file the library refuses
// leaves no graph, and the bar offers television again.
TEST_F(PlayFileBar, ARecordingThatCannotBeReachedIsToldAndTheWayBackToTelevisionStays) {
  viewer::InitialInMemoryLists();
  viewer::CurrentDevice.InUse = 1;
  viewertest::TempFolder folder;
  std::filesystem::create_directory(folder.host("disk"));
  std::ofstream(folder.host("disk/a.dts")) << "media";
  std::u16string path = folder.platform("disk/a.dts");
  path.append(2, u'\0');
  viewer::RECORD_LIST_INFO record;
  viewer::InitialRecordListInfo(&record);
  record.MediaPathLength = static_cast<DWORD>(path.size());
  record.pMediaPath = reinterpret_cast<WCHAR*>(path.data());
  viewer::AddRecordListItem(&record);
  RecordFileListState.RowCount = 1;
  RecordFileListState.SelectedRow = 0;
  core.setRunState(viewer::kStopped);
  // The offer is made by hand and asserted first, since the later check that it stays would mean
  // nothing if it had not been there.
  Form1->OfferLiveTelevision();
  ASSERT_TRUE(Form1->Image_PlayFile_Live_N->GetVisible()) << "a stopped recording offers television";

  // The whole folder goes and not just the file, which makes the reason ERROR_PATH_NOT_FOUND, as
  // looked for in the message below.
  std::filesystem::remove_all(folder.host("disk"));  // the disk unplugged
  core.clearLog();
  Form1->Image_PlayFile_Play_MClick(nullptr);
  EXPECT_TRUE(core.log.empty()) << "nothing torn down or built";
  EXPECT_EQ(viewer::GetPlayingRecordIndex(), -1);
  ASSERT_TRUE(Form10->GetVisible());
  const std::u16string told = Form10->Skin->get<TLabel>(u"Label_Message_Menu_OpenFileFailed")->GetCaption();
  // The record holds the platform's form of the path, but the message is searched for the host's
  // form, the one the user knows from the disk.
  EXPECT_NE(told.find(win32::fromUtf8(folder.host("disk/a.dts"))), std::u16string::npos) << win32::toUtf8(told);
  EXPECT_NE(told.find(viewer::DescribeFileError(ERROR_PATH_NOT_FOUND)), std::u16string::npos) << win32::toUtf8(told);
  EXPECT_TRUE(Form1->Image_PlayFile_Live_N->GetVisible()) << "the way back to television stays";
  EXPECT_TRUE(Form2->Image_FullScreenPlayFileMenu_Live_N->GetVisible());
  EXPECT_FALSE(Form1->Image_PlayFile_Pause_N->GetVisible()) << "nothing plays: Play stays offered";
  Form10->Close();

  // Back on its disk, but the library refuses it: no graph is left, television is offered.
  std::filesystem::create_directory(folder.host("disk"));
  // The same path exists again, so Play gets past the check for a reachable file and the failure
  // comes from the build.
  std::ofstream(folder.host("disk/a.dts")) << "media";
  core.fileGraphBuilds = false;
  core.setGraphBuilt(false);  // as the failed build leaves it
  Form1->Image_PlayFile_Play_MClick(nullptr);
  EXPECT_EQ(core.log.front(), "ConstructPlayFileDirectShowFilterGraph");
  EXPECT_TRUE(Form1->Image_PlayFile_Live_N->GetVisible());
  EXPECT_TRUE(Form2->Image_FullScreenPlayFileMenu_Live_N->GetVisible());
  // The device and the lists are globals, so they are emptied for the tests that follow.
  viewer::CurrentDevice = {};
  viewer::UnInitialInMemoryLists();
}

TEST_F(PlayFileBar, PauseSwapsThePicturesOnBothBars) {
  // Play first puts the pause picture on both bars; its log is then cleared so that "Pause" stands
  // alone.
  Form1->Image_PlayFile_Play_MClick(nullptr);
  core.clearLog();
  Form1->Image_PlayFile_Pause_MClick(nullptr);
  EXPECT_EQ(core.log, (std::vector<std::string>{"Pause"}));
  EXPECT_FALSE(Form1->Image_PlayFile_Pause_N->GetVisible());
  EXPECT_TRUE(Form1->Image_PlayFile_Play_N->GetVisible());
  EXPECT_FALSE(Form2->Image_FullScreenPlayFileMenu_Pause_N->GetVisible());
  EXPECT_TRUE(Form2->Image_FullScreenPlayFileMenu_Play_N->GetVisible());
}

// The play time reads whole: none of its digits lies under the commercial-skip button beside it.
TEST_F(PlayFileBar, ThePlayTimeIsNotCoveredByTheButtonBesideIt) {
  QWidget* window = ui::widgetOf(Form1->GetHandle());
  // The messages are pumped between setting the caption and taking the picture, so the grab shows
  // the new text.
  const auto shotWith = [&](const char16_t* caption) {
    Form1->Label_Video_Time->Caption = caption;
    time.pump();
    return uikit::grabWidget(window);
  };
  // Counts the pixels that differ between an empty caption and eight characters of time.
  // Everything else in the window is the same in both pictures and cancels out, so the count is
  // the part of the text that can be seen.
  const auto inkOf = [&] {
    const QImage blank = shotWith(u""), text = shotWith(u"00:00:00");
    int n = 0;
    for (int y = 0; y < text.height(); ++y)
      for (int x = 0; x < text.width(); ++x) n += text.pixel(x, y) != blank.pixel(x, y);
    return n;
  };
  // The buttons of a recording with two voices: the commercial skip packs to its designed place.
  for (const char16_t* name : {u"Image_PlayFile_Capture_N", u"Image_PlayFile_SubTitle_Off_N",
                               u"Image_PlayFile_SelectVoiceButton_M_S_JAP_N"})
    image(name)->Visible = true;
  Form1->ArrangeControlBarButtons();
  // Asserted because the comparison is worth something only with the button packed close to the
  // time.
  ASSERT_EQ(image(u"Image_PlayFile_CM_N")->GetLeft(), 152);
  ASSERT_TRUE(Form1->Label_Video_Time->GetVisible());
  const int besideTheButton = inkOf();
  // The button is hidden without arranging the bar again, so nothing else moves and the two counts
  // differ only by what the button covered.
  image(u"Image_PlayFile_CM_N")->Visible = false;
  const int alone = inkOf();
  // Two counts of 0 would be equal as well, so the text must first be shown to have drawn
  // something.
  EXPECT_GT(alone, 0);
  EXPECT_EQ(besideTheButton, alone) << "the button covers part of the time";
}

TEST_F(PlayFileBar, ThePlayFileBarMatchesItsGolden) {
  Form1->Image_TimeBar_M->Width = 70;
  // The pointer is placed by the rule a drag follows, the bar's left plus its width, so the golden
  // shows a state the bar can really be in.
  Form1->Image_PlayFile_TimeBar_Pointer_N->Left = Form1->Image_TimeBar_M->GetLeft() + 70;
  Form1->Label_Video_Time->Caption = u"00:12:34";
  Form1->Image_PlayFile_Pause_N->Visible = true;
  time.pump();
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form1->GetHandle()));
  // Saved before the comparison, so the picture is there to look at when the match fails.
  shot.save(QString::fromStdString(::testing::TempDir() + "play_file_bar.png"));
  // The first two masks are fixed in the window; the third, over the play time, is reckoned from
  // bar() and moves with the panel.
  uikit::CompareOptions options;
  // The texts, which follow the installed fonts.
  options.masks = {QRect(60, 10, 429, 23), QRect(5, 300, 330, 150), QRect(bar().X + 100, bar().Y + 20, 80, 20)};
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("main_window_play_file.png"), options));
}

}  // namespace
}  // namespace viewerforms
