// The main window's frame: the relayout at every size, the resizing corner through the platform's
// mouse path, the packed control bars, the choice of bar set and the paint conditions.
#include <gtest/gtest.h>

#include "platform/ui/message.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"

namespace viewerforms {
namespace {

// A control's rectangle as one value: the defaulted equality compares all four fields, so a single
// EXPECT_EQ checks a whole placement.
struct Bounds {
  int left, top, width, height;
  bool operator==(const Bounds&) const = default;
};
// googletest finds this through the argument's namespace, so a failed comparison prints as 66,46
// 503x283 rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const Bounds& b) {
  return os << b.left << "," << b.top << " " << b.width << "x" << b.height;
}
Bounds boundsOf(const TControl* c) { return {c->GetLeft(), c->GetTop(), c->GetWidth(), c->GetHeight()}; }

using MainFrame = WindowsTest;

// The expected numbers follow from the window's size. At 636x444 the video may be 444 - 94 - 5 -
// 40 - 22 = 283 high, hence 283 * 16 / 9 = 503 wide, with its left at (636 - 503) / 2 = 66. At
// 636x900 the width limits it: 636 - 12 = 624 wide and 351 high, and the 739 free lines put its
// top at 46 + (739 - 351) / 2 = 240. The live bar sits at width - 320 and height - 99; the
// information panel is width - 330 wide.
TEST_F(MainFrame, ClientSizesPlaceTheVideoPanelsAndBars) {
  struct Case {
    int width, height;
    Bounds video;
    Bounds live;
    int infoWidth;
  } cases[] = {
      {636, 444, {66, 46, 503, 283}, {316, 345, 313, 94}, 306},
      // The smallest window: A = 255 - 94 - 5 - 40 - 22.
      {636, 255, {234, 46, 167, 94}, {316, 156, 313, 94}, 306},
      // Wide: limited by the height, centred across.
      {1400, 444, {448, 46, 503, 283}, {1080, 345, 313, 94}, 1070},
      // Tall: limited by the width, centred in the space above the information panel.
      {636, 900, {6, 240, 624, 351}, {316, 801, 313, 94}, 306},
  };
  for (const Case& c : cases) {
    // The position is the same in each case, so only the size varies; the pump then delivers the
    // size message that runs the relayout.
    Form1->SetBounds(100, 80, c.width, c.height);
    time.pump();
    EXPECT_EQ(boundsOf(Form1->Panel_Video_Main_Panel), c.video) << c.width << "x" << c.height;
    EXPECT_EQ(boundsOf(Form1->Panel_BigLogo), c.video) << "the logo cover follows the video";
    EXPECT_EQ(boundsOf(component<TPanel>(u"Panel_Live")), c.live) << c.width << "x" << c.height;
    EXPECT_EQ(component<TPanel>(u"Panel_PlayFile")->GetTop(), c.live.top);
    const auto* info = component<TPanel>(u"Panel_Information");
    EXPECT_EQ(info->GetTop(), c.live.top);
    EXPECT_EQ(info->GetWidth(), c.infoWidth);
    EXPECT_EQ(image(u"Image_Infor_BackGroun_Right")->GetLeft(), c.infoWidth - 3);
    EXPECT_EQ(component<TPanel>(u"Panel_Title_Control")->GetLeft(), c.width - 136);
    EXPECT_EQ(Form1->Image_MainBackGround->GetHeight(), c.height - 43);
    // The no-signal pictures sit in the middle of the cover.
    EXPECT_EQ(Form1->Image_Lose_Signal_ENG->GetLeft(), c.video.width / 2 - 106);
    // The halves are integer divisions: a 503x283 cover gives 251 - 106 = 145 and 141 - 26 = 115.
    // In the smallest window the left becomes 83 - 106 = -23, so a negative position is expected
    // there.
    EXPECT_EQ(Form1->Image_Lose_Signal_ENG->GetTop(), c.video.height / 2 - 26);
  }
}

// No resize happens here, so these are the values the fixture's set-up leaves. The other tests
// build on them, for example when they expect the live bar at 636 - 320 = 316.
TEST_F(MainFrame, TheConstructorLeavesTheDesignedWindowAt636By444) {
  EXPECT_EQ(Form1->GetWidth(), 636);
  EXPECT_EQ(Form1->GetHeight(), 444);
  EXPECT_EQ(MainWindowMode, 1u);
  EXPECT_FALSE(Form1->Panel_Subtitle_Main_Panel->GetVisible());
  EXPECT_FALSE(component<TPanel>(u"Panel_PlayFile")->GetVisible());
  EXPECT_EQ(Form1->Image_Live_VolumeBar->GetWidth(), 25) << "pad at 251 on a bar from 226";
  EXPECT_EQ(Form1->Image_VolumeBar_Pad_N->GetLeft(), 251);
  EXPECT_EQ(Form1->Image_TimeBar_M->GetWidth(), 0);
  EXPECT_TRUE(Form1->Image_Live_Record_PN->GetEnabled());
  for (TImage* level : {Form1->Image_TV_SignalLevel0, Form1->Image_TV_SignalLevel5}) EXPECT_FALSE(level->GetVisible());
  EXPECT_EQ(image(u"Image_Clock")->Picture->Bitmap->GetTransparentColor(), clRed);
}

// The new size is 636 + dx by 444 + dy, held at 636x255 from below: the second case asks for
// 336x44 and gets the minimum in both directions. The third case has negative screen coordinates,
// which the hit test must read as signed 16-bit halves of its parameter.
TEST_F(MainFrame, TheCornerResizesThroughTheDispatcherAndNothingGoesBelowTheMinimum) {
  struct Case {
    int left, top;  // where the window is, on screen (also left of and above the primary monitor)
    int dx, dy;
    int width, height;
  } cases[] = {
      {100, 80, 100, 50, 736, 494},
      {100, 80, -300, -400, 636, 255},
      {-900, -500, 64, 16, 700, 460},
  };
  for (const Case& c : cases) {
    Form1->SetBounds(c.left, c.top, 636, 444);
    time.pump();
    // The grab point lies 6 pixels inside the right and bottom edges, within the 20-pixel corner
    // square; a start outside that square would count as an ordinary client click.
    input.drag(630, 438, 630 + c.dx, 438 + c.dy);
    time.pump();
    EXPECT_EQ(Form1->GetWidth(), c.width) << c.left;
    EXPECT_EQ(Form1->GetHeight(), c.height) << c.left;
    // Dragging this corner moves the right and bottom edges only, so the left stays put even when
    // the size is held at the minimum.
    EXPECT_EQ(Form1->GetLeft(), c.left);
    EXPECT_EQ(component<TPanel>(u"Panel_Live")->GetLeft(), c.width - 320) << "relayout on WM_SIZE";
  }
}

// A window rectangle's right and bottom are one past the last pixel, so the 20-pixel square runs
// from right - 20 to right - 1, and likewise downwards. The two cases at - 21 each miss in one
// direction only, which shows that both coordinates must be inside.
TEST_F(MainFrame, OnlyTheCornerSquareResizes) {
  RECT r{};
  // WM_NCHITTEST carries screen coordinates, so the cases are built from the screen rectangle and
  // not from client positions.
  GetWindowRect(Form1->GetHandle(), &r);
  struct Case {
    int x, y;
    LRESULT hit;
  } cases[] = {
      {r.right - 20, r.bottom - 20, HTBOTTOMRIGHT},
      {r.right - 1, r.bottom - 1, HTBOTTOMRIGHT},
      {r.right - 21, r.bottom - 1, HTCLIENT},
      {r.right - 1, r.bottom - 21, HTCLIENT},
      {r.left, r.top, HTCLIENT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SendMessageW(Form1->GetHandle(), WM_NCHITTEST, 0, MAKELPARAM_POINT(c.x, c.y)), c.hit) << c.x << "," << c.y;
}

// The hit test doubles as the notice that the mouse has left. The first point is inside the window
// but outside the corner square; the second is one pixel left of the inclusive left edge.
TEST_F(MainFrame, AHitTestOutsideTheWindowHidesTheMouseOverPictures) {
  image(u"Image_Help_M")->Visible = true;
  RECT r{};
  GetWindowRect(Form1->GetHandle(), &r);
  SendMessageW(Form1->GetHandle(), WM_NCHITTEST, 0, MAKELPARAM_POINT(r.right - 30, r.bottom - 5));
  EXPECT_TRUE(image(u"Image_Help_M")->GetVisible()) << "inside: nothing changes";
  SendMessageW(Form1->GetHandle(), WM_NCHITTEST, 0, MAKELPARAM_POINT(r.left - 1, r.top));
  EXPECT_FALSE(image(u"Image_Help_M")->GetVisible());
}

TEST_F(MainFrame, AHiddenWindowDoesNotRelayoutUntilShownAndResized) {
  Form1->Hide();
  Form1->SetBounds(100, 80, 900, 600);
  time.pump();
  EXPECT_EQ(component<TPanel>(u"Panel_Live")->GetLeft(), 316) << "nothing moved while hidden";
  Form1->Show();
  // One pixel wider than the hidden size, so that this is a real change of size; the relayout
  // hangs on the size message, not on showing the window.
  Form1->SetBounds(100, 80, 901, 600);
  time.pump();
  EXPECT_EQ(component<TPanel>(u"Panel_Live")->GetLeft(), 901 - 320);
}

// The counter goes up by one per relayout; the eleventh call finds it at 10, sets it back to 0 and
// sends one setting command.
TEST_F(MainFrame, EveryEleventhRelayoutReappliesTheVideoWindow) {
  // The set-up may already have run relayouts, so the counter and the call log both start from
  // zero here.
  MainRelayoutCount = 0;
  quillon.calls.clear();
  for (int i = 0; i < 10; ++i) Form1->LayoutMainWindow(1);
  EXPECT_EQ(MainRelayoutCount, 10u);
  EXPECT_TRUE(quillon.detailsOf("QLN_MiscellaneousSetting").empty());
  Form1->LayoutMainWindow(1);
  EXPECT_EQ(MainRelayoutCount, 0u);
  EXPECT_EQ(quillon.detailsOf("QLN_MiscellaneousSetting"), (std::vector<std::string>{"cat 5 sub 2 window captions 0"}));
}

// Packing starts at 304 and leaves 3 pixels between buttons. With all four live buttons shown the
// lefts are 304 - 30 = 274, 274 - 33 = 241, 241 - 33 = 208 and 208 - 3 - 46 = 159. The pictures
// shown and the pictures measured often differ: a button's other pictures must move along with the
// visible one, or it would jump when its state changes.
TEST_F(MainFrame, OptionalButtonsPackFromTheRightEdge) {
  struct Case {
    std::vector<const char16_t*> shown;
    std::vector<std::pair<const char16_t*, int>> lefts;
  } cases[] = {
      // Capture and audio alone: 304 - 30, then 274 - 3 - 46.
      {{u"Image_Live_Capture_N", u"Image_Live_MTS_N"},
       {{u"Image_Live_Capture_N", 274}, {u"Image_Live_Capture_P", 274}, {u"Image_Live_MTS_N", 225},
        {u"Image_Live_MTS_M", 225}}},
      {{u"Image_Live_Mosaic_Off_N", u"Image_Live_Capture_N", u"Image_Live_SubTitle_On_N", u"Image_Live_MTS_N"},
       {{u"Image_Live_Mosaic_On_N", 274}, {u"Image_Live_Capture_N", 241}, {u"Image_Live_SubTitle_Off_M", 208},
        {u"Image_Live_MTS_N", 159}}},
      // The voice group takes the audio button's place when the audio button is not offered.
      {{u"Image_SelectVoiceButton_Sub_JAP_N"}, {{u"Image_SelectVoiceButton_Main_JAP_N", 258},
                                               {u"Image_SelectVoiceButton_Sub_JAP_P", 258}}},
      {{u"Image_PlayFile_CM_N", u"Image_PlayFile_Capture_N"},
       {{u"Image_PlayFile_Capture_N", 274}, {u"Image_PlayFile_CM_M", 234}}},
  };
  for (const Case& c : cases) {
    // Hides the _N pictures on the bars before each case, because a button left visible by the
    // case before would take up a place and shift the rest. Pictures lying directly on the form
    // are not part of a bar and are left alone.
    for (const forms::ComponentRow* row : Form1->Skin->rows())
      if (auto* img = Form1->Skin->get<TImage>(row->name); img && img->GetParent() != Form1 &&
                                                               std::u16string(row->name).ends_with(u"_N"))
        img->Visible = false;
    for (const char16_t* name : c.shown) image(name)->Visible = true;
    Form1->ArrangeControlBarButtons();
    for (const auto& [name, left] : c.lefts)
      EXPECT_EQ(image(name)->GetLeft(), left) << std::string(name, name + std::char_traits<char16_t>::length(name));
  }
}

// Without the guide page, only a live source with a built graph gets the live set. With it, a
// selected recording or a file with a built graph brings the play-file set, and otherwise the
// panels are reset.
TEST_F(MainFrame, TheBarSetFollowsTheSourceTheGraphAndTheMenuPage) {
  auto* epgPage = Form11->Skin->get<TPanel>(u"Panel_Page2_EPG");
  struct Case {
    bool menuOnGuide;
    DWORD source;
    bool built;
    WORD selectedRecording;
    const char* set;  // what FakeCore logs; "" for the live set (the core's own)
  } cases[] = {
      {false, viewer::kSourceLive, true, kNoRow, ""},
      {false, viewer::kSourceLive, false, kNoRow, "SetNoGraphControlPanel"},
      {false, viewer::kSourceFile, true, kNoRow, "SetNoGraphControlPanel"},
      {false, viewer::kSourceNone, false, kNoRow, "SetNoGraphControlPanel"},
      {true, viewer::kSourceFile, true, kNoRow, "SetPlayFileControlPanel"},
      {true, viewer::kSourceFile, false, kNoRow, "ResetControlPanels"},
      {true, viewer::kSourceLive, true, 3, "SetPlayFileControlPanel"},
      {true, viewer::kSourceLive, true, kNoRow, "ResetControlPanels"},
  };
  for (const Case& c : cases) {
    Form11->Visible = c.menuOnGuide;
    epgPage->Visible = c.menuOnGuide;
    core.setSource(c.source);
    core.setGraphBuilt(c.built);
    RecordFileListState.SelectedRow = c.selectedRecording;
    // Cleared after the state is set, so that the logs hold only what RefreshControlPanels itself
    // causes.
    core.clearLog();
    quillon.calls.clear();
    Form1->RefreshControlPanels();
    EXPECT_EQ(core.log, c.set[0] ? std::vector<std::string>{c.set} : std::vector<std::string>{})
        << c.menuOnGuide << " " << c.source << " " << c.built;
    // Then the texts are refreshed; with no channel selected that asks whether the device is there.
    EXPECT_EQ(quillon.callCount("QLN_CheckMediaDeviceDedicatedExist"), 1u);
  }
  // The selection is a global that outlives this test's windows, so it is put back.
  RecordFileListState.SelectedRow = kNoRow;
}

// The first row meets all the conditions. Stopping or scanning blocks the repaint outside main
// window mode 1, and the stopped row in mode 1 shows the exception. A live source also needs a
// video PID other than 0xFFFF and a lock; the last row lacks both and still repaints, because a
// file source is not asked for them.
TEST_F(MainFrame, PaintRepaintsTheVideoOnlyWhenItsConditionsHold) {
  struct Case {
    const char* what;
    bool built;
    bool pending;
    DWORD state;
    bool scanning;
    DWORD mainMode;
    DWORD source;
    WORD pid;
    DWORD lock;
    bool repaints;
  } cases[] = {
      {"live, locked", true, true, viewer::kRunning, false, 1, viewer::kSourceLive, 0x100, 1, true},
      {"no graph", false, true, viewer::kRunning, false, 1, viewer::kSourceLive, 0x100, 1, false},
      {"nothing pending for the video", true, false, viewer::kRunning, false, 1, viewer::kSourceLive, 0x100, 1, false},
      {"stopped in another mode", true, true, viewer::kStopped, false, 0, viewer::kSourceFile, 0x100, 1, false},
      {"stopped in the main window", true, true, viewer::kStopped, false, 1, viewer::kSourceFile, 0x100, 1, true},
      {"scanning in another mode", true, true, viewer::kRunning, true, 0, viewer::kSourceLive, 0x100, 1, false},
      {"live without video", true, true, viewer::kRunning, false, 1, viewer::kSourceLive, 0xFFFF, 1, false},
      {"live without lock", true, true, viewer::kRunning, false, 1, viewer::kSourceLive, 0x100, 0, false},
      {"file, no lock asked", true, true, viewer::kRunning, false, 0, viewer::kSourceFile, 0xFFFF, 0, true},
  };
  for (const Case& c : cases) {
    // Takes out a WM_USER message the case before may have left in the queue; otherwise the row
    // with nothing pending would find one.
    time.pump();
    core.setGraphBuilt(c.built);
    core.setRunState(c.state);
    core.setScanning(c.scanning);
    core.setSource(c.source);
    core.setVideoPid(c.pid);
    quillonWindows.channelStatus.DemodulatorLock = c.lock;
    MainWindowMode = c.mainMode;
    if (c.pending) PostMessageW(Form1->Panel_Video_Main_Panel->GetHandle(), WM_USER, 0, 0);
    quillon.calls.clear();
    // Called directly and with no pump after the post, so the message is still waiting when the
    // handler looks for it.
    Form1->FormPaint(Form1);
    const auto settings = quillon.detailsOf("QLN_MiscellaneousSetting");
    const bool repainted = std::find(settings.begin(), settings.end(), "cat 5 sub 8 window") != settings.end();
    EXPECT_EQ(repainted, c.repaints) << c.what;
  }
  MainWindowMode = 1;
  time.pump();
}

// The bar's width is the pad's left minus the bar's left of 226: a pad at 266 gives 40, and a pad
// on the bar's own left gives 0, which counts as mute. The mute picture is also set in the
// full-screen window, and the live pads take over the position.
TEST_F(MainFrame, ThePlayFileVolumePicturesFollowThePad) {
  core.setSource(viewer::kSourceFile);
  TImage* padM = image(u"Image_PlayFile_VolumeBar_Pad_M");
  padM->Left = Form1->Image_PlayFile_VolumeBar->GetLeft();
  Form1->SyncPlayFileVolumeBar();
  EXPECT_TRUE(Form1->Image_PlayFile_VolumeMute_N->GetVisible());
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_VolumeMute_N->GetVisible());
  EXPECT_EQ(Form1->Image_PlayFile_VolumeBar->GetWidth(), 0);
  padM->Left = 266;
  Form1->SyncPlayFileVolumeBar();
  EXPECT_FALSE(Form1->Image_PlayFile_VolumeMute_N->GetVisible());
  EXPECT_TRUE(Form1->Image_PlayFile_Volume_N->GetVisible());
  EXPECT_EQ(Form1->Image_PlayFile_VolumeBar->GetWidth(), 40);
  EXPECT_EQ(Form1->Image_VolumeBar_Pad_N->GetLeft(), 266) << "the live pad at the same offset";
  EXPECT_EQ(image(u"Image_VolumeBar_Pad_P")->GetLeft(), 266);
  // With a live source the same call hides both the volume and the mute picture of the play-file
  // bar, whatever the pad's position.
  core.setSource(viewer::kSourceLive);
  Form1->SyncPlayFileVolumeBar();
  EXPECT_FALSE(Form1->Image_PlayFile_Volume_N->GetVisible());
  EXPECT_FALSE(Form1->Image_PlayFile_VolumeMute_N->GetVisible());
}

}  // namespace
}  // namespace viewerforms
