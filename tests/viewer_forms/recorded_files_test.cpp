// The menu window's recorded-files page over the core's record list and real record files in a
// folder of the test's own: rows and scroll controls, selection by press (with the rows' two
// lowest lines), the description, the double click that plays, Delete with the playing mark kept,
// and the open-file action with the scripted dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/file.h"
#include "platform/ui/screen_surface.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/language.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"

namespace viewerforms {
namespace {

// Runs the menu window's recorded-files page against real files on disk, with the core's playback
// calls checked through its log. A test first writes recordings with record(), which touches only
// the folder; rows appear once listRecordings() has rescanned it. It then acts through the form's
// handlers, or through mouse and key input, and compares RecordFileListState, the core's playing
// index and the drawn pixels. Selection, play speed and window modes are globals shared by the
// tests, so SetUp resets some and a test that switches modes puts them back itself.
class RecordedFiles : public WindowsTest {
 protected:
  // The scan in listRecordings() is given no folder, so the data folder set here is what leads it
  // to this test's files. The page is shown and pumped before `menu` is bound to its window.
  void SetUp() override {
    WindowsTest::SetUp();
    setLanguageLines();
    viewer::SetDeviceDataFolder(folder.platform() + u"\\");
    // These globals outlive a test: a play speed left at 4.0, for instance, would send the next
    // open-file action down its trick-play path.
    PlayingOpenedFile = 0;
    viewer::PlaySpeed = 1.0;
    RecordFileListState.SelectedRow = kNoRow;
    Form11->Show();
    Form11->SwitchToPage(4);
    time.pump();
    menu = vcl::Input(Form11);
  }
  void TearDown() override {
    PlayingOpenedFile = 0;
    WindowsTest::TearDown();
  }

  // A recording: its media file and its ".OOO" (with a description of `description` bytes).
  void record(const std::string& name, const std::string& description = "") {
    // The contents don't matter to these tests; the file has to exist so that it can be listed,
    // held open and deleted.
    std::ofstream(folder.host(name + ".ts")) << "media";
    std::u16string path = folder.platform(name + ".ts");
    // The stored length counts characters, not bytes, and takes in the two zeros added here: a
    // path of 20 characters is written with length 22.
    path.append(2, u'\0');
    std::string service = "Channel " + name;
    std::string event = "Programme " + name;
    viewer::RECORD_LIST_INFO r{};
    viewer::InitialRecordListInfo(&r);
    // The third SYSTEMTIME field is the day of the week, so this reads Thursday 5 March 2026,
    // 06:20, and the end is 07:20. The length has its 1 in the hour field, which agrees with the
    // two.
    r.Start = SYSTEMTIME{2026, 3, 4, 5, 6, 20, 0, 0};
    r.End = SYSTEMTIME{2026, 3, 4, 5, 7, 20, 0, 0};
    r.Length = SYSTEMTIME{0, 0, 0, 0, 1, 0, 0, 0};
    r.pMediaPath = path.data();
    r.MediaPathLength = static_cast<DWORD>(path.size());
    // The record only points into these local strings, so they must stay alive and unchanged until
    // WriteRecordInfoFile has returned. Unlike the path, the names are counted without any closing
    // zero.
    r.pServiceName = reinterpret_cast<BYTE*>(service.data());
    r.ServiceNameLength = static_cast<DWORD>(service.size());
    r.pEventName = reinterpret_cast<BYTE*>(event.data());
    r.EventNameLength = static_cast<DWORD>(event.size());
    std::string text = description;
    // An empty description is written as a null pointer with length 0, the case for which the page
    // shows its "missing" line.
    r.pEventText = text.empty() ? nullptr : reinterpret_cast<BYTE*>(text.data());
    r.EventTextLength = static_cast<DWORD>(text.size());
    const HANDLE h = viewer::OpenRecordInfoFile(folder.platform(name + ".OOO").c_str());
    // A failed ASSERT leaves record() alone; the test that called it goes on with its next
    // statement.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(viewer::WriteRecordInfoFile(h, &r), 1u);
    viewer::CloseRecordInfoFile(h);
  }
  // Empties both the core's list and the form's rows before the scan, so that a second call in one
  // test doesn't add to the first. `playing` is the media path of the recording to mark as
  // playing; null marks none.
  void listRecordings(LPCWSTR playing = nullptr) {
    viewer::ClearRecordList();
    Form11->ClearRecordFileList();
    viewer::FindAllRecordInfoFile(playing);
    time.pump();
  }
  TImage* text() const { return Form11->Skin->image(u"Image_RecFileListView_Main_Text"); }
  bool scrollShown() const {
    return Form11->Skin->image(u"Image_RecFileListView_Scroll_Pad")->GetVisible() &&
           Form11->Skin->image(u"Image_RecFileListView_Scroll_Up")->GetVisible() &&
           Form11->Skin->image(u"Image_RecFileListView_Scroll_Down")->GetVisible();
  }
  // Whether row `row`'s icon cell holds the play icon (its pixels as the source picture has them).
  bool playIconOn(int row) const {
    // The rows are painted into one bitmap, 59 pixels apart, with the icon 5 pixels in and 15
    // down: row 1's icon starts at y = 59 + 15 = 74. One differing pixel is enough for false.
    const QImage cell = text()->Picture->Bitmap->image();
    const QImage play = Form11->Skin->image(u"Image_Play")->Picture->Bitmap->image();
    for (int y = 0; y < play.height(); ++y)
      for (int x = 0; x < play.width(); ++x)
        if (cell.pixel(x + 5, 59 * row + 15 + y) != play.pixel(x, y)) return false;
    return true;
  }
  // A point of the text image at its y, in the menu window.
  TPoint at(int y) const {
    // `y` counts from the top of the whole list, not of the visible part. The text image's top is
    // added because it goes negative once the list is scrolled, so the point stays on the same
    // row.
    TControl* panel = Form11->Skin->get<TControl>(u"Panel_RecFileListView");
    return {6 + panel->GetLeft() + 100, 48 + panel->GetTop() + text()->GetTop() + y};
  }
  std::u16string label() const { return Form11->Skin->get<TLabel>(u"Label_Panel5_Info")->Caption; }

  viewertest::TempFolder folder;
  uikit::ScriptedShell shell;
  // Bound to no window until SetUp has shown Form11.
  vcl::Input menu{nullptr};
};

// The heights asserted follow 59 * rows - 6: three rows give 171 and four give 230. The view is
// 225 high, so the fourth row is the first that doesn't fit.
TEST_F(RecordedFiles, ScrollControlsShowOnceTheRowsExceedTheView) {
  listRecordings();
  EXPECT_FALSE(scrollShown());
  // An empty list takes no press and no double click.
  Form11->Image_RecFileListView_Main_TextMouseDown(mbLeft, 10, 10);
  Form11->Image_RecFileListView_Main_TextDblClick();
  EXPECT_EQ(RecordFileListState.SelectedRow, kNoRow);
  EXPECT_TRUE(core.log.empty());

  for (const char* name : {"a", "b", "c"}) record(name);
  listRecordings();
  EXPECT_EQ(RecordFileListState.RowCount, 3);
  EXPECT_EQ(RecordFileListState.ListHeight, 171);
  EXPECT_FALSE(scrollShown());
  record("d");
  listRecordings();
  EXPECT_EQ(RecordFileListState.ListHeight, 230);
  EXPECT_TRUE(scrollShown());
  // The picture saved below is for looking at; no check reads it. Selecting a row first gets the
  // selection bar into it.
  Form11->SelectRecordFileRow(1);
  time.pump();
  uikit::grabWidget(ui::widgetOf(Form11->GetHandle())).save(QString::fromStdString(::testing::TempDir() + "recorded_files.png"));
}

// A press picks row (y + 2) / 59: y = 56 gives 58 / 59 = 0, while y = 57 gives 59 / 59 = 1. The
// right button is used in the loop, so selection isn't tied to the left one.
TEST_F(RecordedFiles, APressSelectsTheRowItsLowestLinesBelongToTheNext) {
  for (const char* name : {"a", "b", "c", "d", "e"}) record(name);
  listRecordings();
  struct Case {
    int y;
    WORD row;
  } cases[] = {{0, 0}, {56, 0}, {57, 1}, {58, 1}, {59 * 2 + 10, 2}};
  for (const Case& c : cases) {
    Form11->Image_RecFileListView_Main_TextMouseDown(mbRight, 100, c.y);
    EXPECT_EQ(RecordFileListState.SelectedRow, c.row) << c.y;
    EXPECT_TRUE(Form11->Image_RecFileListView_Select->GetVisible());
  }
  // The last row scrolls the list to its end, the pad to its foot; the first back to the top.
  Form11->SelectRecordFileRow(4);
  // Five rows are 5 * 59 - 6 = 289 high, so the top goes to 225 - 289 = -64 and the selection bar
  // to -64 + 236 = 172. The last row's 53 pixels then end exactly at the view's foot.
  EXPECT_EQ(text()->GetTop(), 225 - RecordFileListState.ListHeight);
  EXPECT_EQ(Form11->Skin->image(u"Image_RecFileListView_Scroll_Pad")->GetTop(), 307);
  EXPECT_EQ(Form11->Image_RecFileListView_Select->GetTop(), text()->GetTop() + 59 * 4);
  Form11->SelectRecordFileRow(0);
  EXPECT_EQ(text()->GetTop(), 0);
  EXPECT_EQ(Form11->Skin->image(u"Image_RecFileListView_Scroll_Pad")->GetTop(), 136);
  // A press through the platform's mouse path.
  menu.move(at(59 + 57).X, at(59 + 57).Y);
  menu.press(at(59 + 57).X, at(59 + 57).Y);
  menu.release(at(59 + 57).X, at(59 + 57).Y);
  EXPECT_EQ(RecordFileListState.SelectedRow, 2);
  // A row without a recording (the list changed since) changes nothing.
  viewer::ClearRecordList();
  // Only the core's list was emptied, so the form still has its rows while the core has no
  // recording for row 1. The selection has to stay on 2.
  Form11->SelectRecordFileRow(1);
  EXPECT_EQ(RecordFileListState.SelectedRow, 2);
}

// Recording "a" has a null text and gets the language line; "b" has 2048 single-byte characters,
// all of which must reach the label uncut.
TEST_F(RecordedFiles, TheDescriptionIsShownWholeOrTheMissingLine) {
  record("a");
  record("b", std::string(2048, 'x'));
  listRecordings();
  Form11->SelectRecordFileRow(0);
  EXPECT_EQ(label(), u"L314");
  Form11->SelectRecordFileRow(1);
  EXPECT_EQ(label(), std::u16string(2048, u'x'));
}

// The press and the double click divide differently. At y = 58 the press gets (58 + 2) / 59 = 1,
// the double click 58 / 59 = 0, and the later one decides both the selection and what plays.
TEST_F(RecordedFiles, ADoubleClickPlaysTheRowUnderThePointer) {
  for (const char* name : {"a", "b", "c"}) record(name);
  listRecordings();
  // A file graph already counts as built, so playing a row has to stop it before building the new
  // one.
  core.setSource(viewer::kSourceFile);
  core.setGraphBuilt(true);
  // The lowest lines of row 0: the press selects row 1, the double click plays row 0.
  const TPoint p = at(58);
  menu.move(p.X, p.Y);
  menu.doubleClick(p.X, p.Y);
  EXPECT_EQ(RecordFileListState.SelectedRow, 0);
  EXPECT_EQ(viewer::GetPlayingRecordIndex(), 0);
  EXPECT_TRUE(playIconOn(0));
  const auto built = std::find(core.log.begin(), core.log.end(), "ConstructPlayFileDirectShowFilterGraph");
  ASSERT_NE(built, core.log.end());
  // The search ends at the build entry, so a "Stop" logged only after it doesn't count.
  EXPECT_EQ(std::find(core.log.begin(), built, "Stop") != built, true) << "stopped before the build";
  EXPECT_EQ(*(built + 1), "Play");
}

TEST_F(RecordedFiles, TheKeysMoveTheSelectionAndEnterPlaysTheRecording) {
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}) record(name);
  Form11->Show();
  Form11->SwitchToPage(4);
  listRecordings();
  ASSERT_EQ(RecordFileListState.RowCount, 10);
  core.setSource(viewer::kSourceFile);
  core.setGraphBuilt(true);
  // The helper is told there are ten rows, hence the ASSERT before it. The lambda lets it read
  // this list's selection after its keys.
  expectListKeysMoveTheSelection(MenuList::RecordFiles, 10, [] { return RecordFileListState.SelectedRow; });
  // Checked before Enter is sent, since playing the row would put "Play" in the log.
  EXPECT_EQ(std::find(core.log.begin(), core.log.end(), "Play"), core.log.end()) << "moving plays nothing";
  vcl::Input keys(Form11);
  keys.key(Qt::Key_Down);
  keys.key(Qt::Key_Return);
  EXPECT_EQ(viewer::GetPlayingRecordIndex(), 1) << "Enter plays the row as its double click";
  EXPECT_TRUE(playIconOn(1));
}

TEST_F(RecordedFiles, DeletingKeepsThePlayIconOnThePlayingRecording) {
  for (const char* name : {"a", "b", "c"}) record(name);
  // The playback graph holds the playing recording's file.
  const std::u16string playing = folder.platform("c.ts");
  // Sharing is for reading only, so while this handle is open the file can't be deleted, as with a
  // recording being played.
  const HANDLE graph =
      CreateFileW(playing.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(graph, INVALID_HANDLE_VALUE);
  listRecordings(playing.c_str());
  ASSERT_EQ(viewer::GetPlayingRecordIndex(), 2);
  EXPECT_TRUE(playIconOn(2));
  EXPECT_FALSE(playIconOn(0));
  // With "a" gone the rescan numbers "b" as 0 and "c" as 1, so the playing index must drop from 2
  // to 1 and the icon move up with it.
  Form11->DeleteRecordFile(0);
  EXPECT_FALSE(std::filesystem::exists(folder.host("a.ts")));
  EXPECT_FALSE(std::filesystem::exists(folder.host("a.OOO"))) << "the rescan drops its info file";
  EXPECT_EQ(RecordFileListState.RowCount, 2);
  EXPECT_EQ(viewer::GetPlayingRecordIndex(), 1);
  EXPECT_TRUE(playIconOn(1));
  EXPECT_FALSE(playIconOn(0));
  EXPECT_TRUE(text()->GetVisible());

  // A media file held open without delete sharing stays, and so does its row.
  const HANDLE held = CreateFileW(folder.platform("b.ts").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Form11->DeleteRecordFile(0);
  // Released only after the delete was tried, since it is this hold that makes the delete of row
  // 0, now "b", fail.
  CloseHandle(held);
  CloseHandle(graph);
  EXPECT_TRUE(std::filesystem::exists(folder.host("b.ts")));
  EXPECT_EQ(RecordFileListState.RowCount, 2);
  EXPECT_TRUE(playIconOn(1));
}

TEST_F(RecordedFiles, TheOpenFileDialogPlaysTheChosenFile) {
  viewer::IsISDBNetwork = 1;
  core.setGraphBuilt(true);
  // Cancelled: nothing changes.
  Form1->Label_MessageOrFileNameOrChAndServiceName->Caption = u"before";
  shell.queueFile(std::nullopt);
  Form11->Image_Info_Main_OpenFileButton_MClick(nullptr);
  ASSERT_EQ(shell.fileRequests.size(), 1u);
  EXPECT_EQ(shell.fileRequests[0].filter, u"Media Stream File (*.dts)|*.dts|All files (*.*)|*.*");
  EXPECT_TRUE(core.log.empty());
  EXPECT_EQ(std::u16string(Form1->Label_MessageOrFileNameOrChAndServiceName->Caption), u"before");
  EXPECT_EQ(PlayingOpenedFile, 0u);

  // During trick play the file first returns to normal speed and asks again.
  viewer::PlaySpeed = 4.0;
  shell.queueFile(u"\\videos\\first.dts");
  shell.queueFile(u"/videos/second.mpg");
  quillonWindows.fileTotalTime = 7000;
  Form11->Image_Info_Main_OpenFileButton_MClick(nullptr);
  // One request is left from the cancelled call; this call made two, as the first choice was used
  // up by the return to normal speed and only the second file plays.
  EXPECT_EQ(shell.fileRequests.size(), 3u);
  EXPECT_EQ(viewer::PlaySpeed, 1.0);
  EXPECT_EQ(quillon.callCount("QLN_SetPlayMediaFileTransmitSpeed"), 1u);
  EXPECT_EQ(PlayingOpenedFile, 1u);
  // The caption is the name after the last separator. This path has forward slashes and the later
  // "third.dts" has backslashes, so both kinds are covered.
  EXPECT_EQ(std::u16string(Form1->Label_MessageOrFileNameOrChAndServiceName->Caption), u"second.mpg");
  EXPECT_EQ(PlayFileTotalTime, 7000);
  EXPECT_EQ(core.playWindow, Form1->Panel_Video_Main_Panel->GetHandle());
  // Only the last three entries are compared; what was logged before the build is left open.
  const std::vector<std::string> tail(core.log.end() - 3, core.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"ConstructPlayFileDirectShowFilterGraph", "Play", "SetPlayFileControlPanel"}));

  // In full screen the full-screen window shows it.
  MainWindowMode = 0;
  FullScreenMode = 1;
  shell.queueFile(u"\\videos\\full.dts");
  Form11->Image_Info_Main_OpenFileButton_MClick(nullptr);
  EXPECT_EQ(core.playWindow, Form2->GetHandle());
  FullScreenMode = 0;
  MainWindowMode = 1;

  // A refused graph is torn down; the name stays.
  core.clearLog();
  core.fileGraphBuilds = false;
  shell.queueFile(u"C:\\x\\third.dts");
  Form11->Image_Info_Main_OpenFileButton_MClick(nullptr);
  // No "Play" may stand between the refused build and the panel update, so the last two entries
  // are compared as a pair.
  EXPECT_EQ(std::vector<std::string>(core.log.end() - 2, core.log.end()),
            (std::vector<std::string>{"DestructDirectShowFilterGraphic", "SetPlayFileControlPanel"}));
  EXPECT_EQ(std::u16string(Form1->Label_MessageOrFileNameOrChAndServiceName->Caption), u"third.dts");
}

TEST_F(RecordedFiles, NoToTheRecordingQuestionLeavesEverythingAsItWas) {
  core.setRecording(true);
  core.setGraphBuilt(true);
  Form1->Label_MessageOrFileNameOrChAndServiceName->Caption = u"before";
  bool answering = false;
  // The open-file action doesn't return until the question is answered, so the answer has to come
  // from inside the event loop. Each round also moves the test clock on by 10 ms.
  Application->onEachRound = [&] {
    time.clock().advanceMs(10);
    if (Form10->GetVisible() && !answering) {
      // The mouse input can itself turn the event loop and call this hook again while the box is
      // still visible; the flag keeps that inner call from clicking a second time.
      answering = true;
      vcl::Input box(Form10);
      box.move(423, 112);
      box.click(423, 112);  // No
      answering = false;
    }
  };
  shell.queueFile(u"\\videos\\a.dts");
  Form11->Image_Info_Main_OpenFileButton_MClick(nullptr);
  EXPECT_TRUE(core.recording());
  EXPECT_TRUE(core.log.empty()) << "nothing stopped, nothing played";
  EXPECT_EQ(std::u16string(Form1->Label_MessageOrFileNameOrChAndServiceName->Caption), u"before");
  EXPECT_EQ(PlayingOpenedFile, 0u);
}

}  // namespace
}  // namespace viewerforms
