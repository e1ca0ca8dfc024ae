// The full-screen window over FakeCore: the strip laid out on the work area of the window's
// monitor, its visibility by the pointer and the cursor timer's state, the volume pad carried onto
// the main window's, the time-bar pointer's seeks, the voice cycle, the channel buttons; the
// channel-list overlay's rows, scrolling, pad, selection bar and forwarded clicks; the screenshot.
#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "platform/ui/monitor.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/timer.h"
#include "platform/win32/wstring.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/language.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/system_init.h"
#include "viewer/core/timers.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/tabs/ChannelTabs.h"

namespace viewerforms {
namespace {

// Points on the question box, relative to Form10, handed to answerWith to accept or refuse.
constexpr TPoint kYes{337, 112}, kNo{423, 112};

// Monitor and work area share left, top and width and differ only at the bottom: display(0, 1920,
// 1080, true, 1040) leaves 40 rows outside the work area.
ui::Display display(int left, int width, int height, bool primary, int workBottom) {
  return ui::Display{RECT{left, 0, left + width, height}, RECT{left, 0, left + width, workBottom}, primary};
}

// Adds to the common fixture a single 1920 x 1080 monitor, a live source, a shown cursor and a
// known volume. Its image() hides the base one and looks in Form2, so pictures of the main window
// have to be fetched through Form1. Pad offsets exist on two scales, 0 to 60 in full screen and 0
// to 70 on the main window.
class FullScreen : public WindowsTest {
 protected:
  void SetUp() override {
    // Replaced before the base SetUp, which creates the windows, so that they never see the real
    // screen of the test machine.
    ui::setDisplays({display(0, 1920, 1080, true, 1040)});
    WindowsTest::SetUp();
    setLanguageLines();
    core.setSource(viewer::kSourceLive);
    core.setCursorShown(true);
    core.setIsdbtLocation(2);
    viewer::SystemInitialised = 1;
    // A global that survives the windows: a value left by an earlier case would be what the next
    // unmute restores.
    SavedVolumePadOffset = 0;
    viewer::dataStore().environment.Mute = 0;
    // Full volume puts the main window's pad at offset 70, the starting point the pad cases count
    // on.
    Form1->PlaceVolumePad(100);
    time.pump();
  }
  void TearDown() override {
    core.setIsdbtLocation(0);
    viewer::ChannelRowCount = 0;
    WindowsTest::TearDown();
    // After the base TearDown, so the windows are gone before the monitor layout changes back.
    ui::useScreenDisplays();
  }
  // The window as the media library leaves it: maximised on the monitor at `left`.
  void showMaximised(int left = 0, int width = 1920, int height = 1080) {
    Form2->SetBounds(left, 0, width, height);
    // Showing the window is what chooses the strip's menu from the current source, channel count
    // and recording state, so cases set those before they call this.
    Form2->Show();
    time.pump();
  }
  TImage* image(const char16_t* name) const { return Form2->Skin->image(name); }
  void setUpTabs(DWORD networkType) {
    // Scripted before the tabs are set up, which depend on it: 13 and 14 give tabs by kind, while
    // 5 stands for a network with a single list.
    quillon.setResult("QLN_CheckDigitalTVNetworkType", networkType);
    Form11->SetupChannelListTabs();
  }
  // The core lists a channel in both lists.
  void fill(WORD logical, DWORD kind, const std::string& name, bool video = true) {
    MPEG2_PROGRAM_INFO program{};
    viewer::InitialMPEG2ProgramInfo(&program);
    // Must stay alive until FillProgramListViewer returns, as the record only points into it.
    std::vector<BYTE> bytes(name.begin(), name.end());
    program.pServiceName = bytes.empty() ? nullptr : bytes.data();
    program.ServiceNameLength = static_cast<WORD>(bytes.size());
    program.VirtualChannelNumber = static_cast<WORD>(0x0100 + logical);
    program.ProgramNumber = logical;
    program.VideoPID = video ? 0x100 : 0xFFFF;
    program.VideoStreamType = 2;
    viewer::FillProgramListViewer(logical, logical, program.VirtualChannelNumber, 500000, 1, kind, &program);
  }
  void fillRows(int count, DWORD kind = 0) {
    // Logical numbers start at 1 while rows start at 0, so "Service 3" with logical channel 3 sits
    // in row 2.
    for (int c = 1; c <= count; ++c) fill(static_cast<WORD>(c), kind, "Service " + std::to_string(c));
  }
  // Keeps the entries that change the channel: "SetChannelWithCheck n", "ChannelUp" and
  // "ChannelDown". Other logged calls, such as those for control panels, do not disturb the
  // comparisons.
  std::vector<std::string> tunes() const {
    std::vector<std::string> t;
    for (const std::string& call : core.log)
      if (call.starts_with("SetChannelWithCheck") || call.starts_with("Channel")) t.push_back(call);
    return t;
  }
  // Turns the stored volume, -3000 to 0, into a level in tens. The division comes first and drops
  // the remainder: -1500 gives 1500 / 300 * 10 = 50, and -1400 gives 50 as well.
  static int level() { return (viewer::dataStore().environment.Volume + 3000) / 300 * 10; }
  int padOffset() const { return Form2->VolumePadOffset(); }
  int mainOffset() const { return Form1->Image_VolumeBar_Pad_N->GetLeft() - Form1->Image_Live_VolumeBar->GetLeft(); }
  // Drags the full-screen pad to `to` through the mouse path (the strip shown).
  void dragPad(vcl::Input& in, int to) {
    // Takes hold of the pad 7 pixels inside its corner and moves by the difference to the wanted
    // offset: from 60 to 30 the pointer goes 30 pixels left. The release may snap, so callers
    // check the offset they expect instead of `to`.
    TImage* pad = Form2->Image_FullScreenLiveMenu_VolumeBar_Pad_P;
    const int x = pad->GetLeft() + 7, y = pad->GetTop() + 7;
    in.move(x, y);
    // The first move has to bring up the pad's picture; if it does not, the helper returns without
    // dragging.
    ASSERT_TRUE(pad->GetVisible());
    in.drag(x, y, x + to - padOffset(), y, 1);
  }
  TImage* overlayText(int tab) const { return Form2->ChannelTabText(tab); }
  int overlayTop() const { return Form2->Image_FullScreen_ChListView_Main->GetTop(); }
  int padTop() const { return Form2->Image_FullScreen_ChList_Scroll_Pad_N->GetTop(); }
  bool arrowsShown() const {
    return Form2->Image_FullScreen_ChList_Scroll_Up_N->GetVisible() &&
           Form2->Image_FullScreen_ChList_Scroll_Down_N->GetVisible() &&
           Form2->Image_FullScreen_ChList_Scroll_Pad_N->GetVisible();
  }
};

// ---- layout

TEST_F(FullScreen, TheStripAndOverlayLieOnTheWorkAreaOfTheWindowsMonitor) {
  // The expected positions are relative to the window and keep a fixed distance from its right
  // edge: 90 for capture, 130 for captions, 186 for audio, 242 for channel and 308 for the
  // overlay. So capture lies at 1830 on 1920 pixels, 1190 on 1280 and 1510 on 1600, wherever the
  // monitor starts.
  struct Case {
    const char* what;
    std::vector<ui::Display> monitors;
    int windowLeft, windowWidth;
    int cap, cc, mts, channel, overlayLeft;
  } cases[] = {
      {"primary, 1920 wide", {display(0, 1920, 1080, true, 1040)}, 0, 1920, 1830, 1790, 1734, 1678, 1612},
      // On a second monitor 1280 wide the buttons stay on it (the primary's width put them off its edge).
      {"second monitor, 1280 wide",
       {display(0, 1920, 1080, true, 1040), display(1920, 1280, 1024, false, 1024)},
       1920, 1280, 1190, 1150, 1094, 1038, 972},
      {"monitor left of the primary",
       {display(0, 1920, 1080, true, 1040), display(-1600, 1600, 900, false, 900)},
       -1600, 1600, 1510, 1470, 1414, 1358, 1292},
  };
  for (const Case& c : cases) {
    // Names the monitor case in any failure below, since the same checks run for each layout.
    SCOPED_TRACE(c.what);
    ui::setDisplays(c.monitors);
    // Hidden groups take no room in the arrangement, so the four have to be visible for these
    // distances to hold.
    for (TImage* shown : {Form2->Image_FullScreenLiveMenu_CAP_N, Form2->Image_FullScreenLiveMenu_CC_Off_N,
                          Form2->Image_FullScreenLiveMenu_MTS_N, Form2->Image_FullScreenLiveChannel_N})
      shown->Visible = true;
    Form2->SetBounds(c.windowLeft, 0, c.windowWidth, 900);
    Form2->ArrangeFullScreenMenuButtons();
    Form2->PlaceChannelListOverlay();
    EXPECT_EQ(Form2->Image_FullScreenLiveMenu_CAP_N->GetLeft(), c.cap);
    EXPECT_EQ(Form2->Image_FullScreenLiveMenu_CC_Off_N->GetLeft(), c.cc);
    EXPECT_EQ(image(u"Image_FullScreenLiveMenu_CC_On_P")->GetLeft(), c.cc) << "the whole group moves";
    EXPECT_EQ(Form2->Image_FullScreenLiveMenu_MTS_N->GetLeft(), c.mts);
    // The volume group under the audio button, its pad where it was on the bar.
    const int padOffset = Form2->Image_FullScreenLiveMenu_VolumeBar_Pad_N->GetLeft() -
                          Form2->Image_FullScreenLiveMenu_VolumeBar->GetLeft();
    // The volume button starts one pixel left of the audio button and its bar 26 pixels right of
    // it: 1733 and 1760 when audio is at 1734.
    EXPECT_EQ(image(u"Image_FullScreenLiveMenu_Volume_N")->GetLeft(), c.mts - 1);
    EXPECT_EQ(Form2->Image_FullScreenLiveMenu_VolumeMute_N->GetLeft(), c.mts - 1);
    EXPECT_EQ(Form2->Image_FullScreenLiveMenu_VolumeBar->GetLeft(), c.mts + 26);
    EXPECT_EQ(Form2->Image_FullScreenLiveMenu_VolumeBar_Pad_N->GetLeft() - Form2->Image_FullScreenLiveMenu_VolumeBar->GetLeft(),
              padOffset);
    EXPECT_EQ(Form2->Image_FullScreenLiveChannel_N->GetLeft(), c.channel);
    EXPECT_EQ(Form2->Label_FullScreenLiveChannel->GetLeft(), c.channel);
    EXPECT_EQ(Form2->Panel_FullScreenChList->GetLeft(), c.overlayLeft);
    EXPECT_EQ(Form2->Panel_FullScreenChList->GetTop(), 94);
  }
  // A hidden group keeps its place and takes no room.
  ui::setDisplays({display(0, 1920, 1080, true, 1040)});
  Form2->SetBounds(0, 0, 1920, 1080);
  Form2->Image_FullScreenLiveMenu_CC_Off_N->Visible = false;
  const int before = Form2->Image_FullScreenLiveMenu_CC_Off_N->GetLeft();
  Form2->ArrangeFullScreenMenuButtons();
  EXPECT_EQ(Form2->Image_FullScreenLiveMenu_CC_Off_N->GetLeft(), before);
  // The caption group took 40 pixels, 1830 - 1790, so without it the audio button moves from 1734
  // to 1774.
  EXPECT_EQ(Form2->Image_FullScreenLiveMenu_MTS_N->GetLeft(), 1774);
  // Without the audio button the volume group keeps under the place it would take, on the screen
  // however narrow.
  Form2->Image_FullScreenLiveMenu_MTS_N->Visible = false;
  for (const int width : {1920, 640}) {
    ui::setDisplays({display(0, width, 512, true, 512)});
    Form2->SetBounds(0, 0, width, 512);
    Form2->ArrangeFullScreenMenuButtons();
    TImage* volume = image(u"Image_FullScreenLiveMenu_Volume_N");
    // Audio at 1774 is 146 pixels from the right edge and the volume button one more to the left,
    // which gives 1773 for a width of 1920 and 493 for 640.
    EXPECT_EQ(volume->GetLeft(), width - (1920 - 1774) - 1) << width << ": where the audio button went above";
    EXPECT_LE(Form2->Image_FullScreenLiveMenu_VolumeBar_Background->GetLeft() +
                  Form2->Image_FullScreenLiveMenu_VolumeBar_Background->GetWidth(),
              width)
        << width;
  }
}

// The core's signal callback lights the strip's level picture, which shows above the strip's
// backgrounds and beside the texts.
TEST_F(FullScreen, TheCoresSignalLevelShowsOnTheStrip) {
  // A count above zero makes the live menu one with channels.
  viewer::ChannelRowCount = 3;
  showMaximised();
  Form2->ShowLiveMenu();
  Form2->Panel_FullScreenLiveMenu->Visible = true;
  viewer::FirstSignalFlag = viewer::SecondSignalFlag = 0;  // the strength, not the quality
  viewer::ShowSignalStrengthBars(85);  // level 4
  time.pump();
  TImage* level = Form2->Image_FullScreen_TV_SignalLevel4;
  ASSERT_TRUE(level->GetVisible());
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form2->GetHandle()));
  const QImage art = level->Picture->Bitmap->image();
  // The level picture's position is relative to its panel, so the panel's own offset is added to
  // find it in the picture of the whole window.
  const int left = Form2->Panel_FullScreenLiveMenu->GetLeft() + level->GetLeft();
  const int top = Form2->Panel_FullScreenLiveMenu->GetTop() + level->GetTop();
  int same = 0;
  // Compares colour only, with the alpha byte masked off, at each pixel of the level picture.
  for (int y = 0; y < art.height(); ++y)
    for (int x = 0; x < art.width(); ++x) same += (shot.pixel(left + x, top + y) & 0xFFFFFF) == (art.pixel(x, y) & 0xFFFFFF);
  // Nine tenths must match, which leaves room for pixels that are blended or transparent but fails
  // if a background covers the picture.
  EXPECT_GT(same, art.width() * art.height() * 9 / 10) << "of " << art.width() * art.height();
}

TEST_F(FullScreen, TheLockLightsAreMadeAndNeverShown) {
  struct Light {
    const char16_t* name;
    int left, top;
  } lights[] = {{u"Image_LockLight_Red", 205, 12}, {u"Image_LockLight_Green", 183, 12}, {u"Image_LockLight_Black", 183, 57}};
  viewer::ChannelRowCount = 3;
  showMaximised();
  Form2->Panel_FullScreenLiveMenu->Visible = true;
  Form2->ShowLiveMenu();
  time.pump();
  // Checks that each light has a position and a loaded picture, so invisibility is a matter of
  // state and not of a missing component.
  for (const Light& l : lights) {
    TImage* light = image(l.name);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->GetLeft(), l.left);
    EXPECT_EQ(light->GetTop(), l.top);
    EXPECT_FALSE(light->Picture->Bitmap->Empty());
    EXPECT_FALSE(light->GetVisible());
  }
}

TEST_F(FullScreen, ThePointerInTheTopRowsShowsTheStripAlsoOnItsFirstMoveAfterTheCursorHid) {
  showMaximised();
  vcl::Input in(Form2);
  EXPECT_FALSE(Form2->Panel_FullScreenLiveMenu->GetVisible()) << "each showing starts hidden";
  EXPECT_EQ(Form2->Panel_FullScreenLiveMenu->GetWidth(), 1920) << "as wide as the window";
  // Row 72 is the last that brings up the strip; row 73, tried below, is the first that does not.
  in.move(900, 72);
  EXPECT_TRUE(Form2->Panel_FullScreenLiveMenu->GetVisible());
  Form2->Panel_FullScreenLiveMenu->Visible = false;
  in.move(900, 73);
  EXPECT_FALSE(Form2->Panel_FullScreenLiveMenu->GetVisible());
  in.move(900, 300);
  EXPECT_FALSE(Form2->Panel_FullScreenLiveMenu->GetVisible());

  // The cursor timer hid the cursor over the picture: a move event where it rests brings nothing,
  // the first move into the top rows brings the cursor and the strip.
  FullScreenMode = 1;
  // The timer's callback is called directly, without virtual time. Ten ticks are more than the
  // seven still ones after which the cursor hides.
  for (int tick = 0; tick < 10; ++tick) viewer::BMLCursorProcedure(nullptr, 0, 0, 0);
  ASSERT_EQ(viewer::CursorShown, 0u);
  // The same point as the last move, so it must not count as movement although a move event
  // arrives.
  in.move(900, 300);
  EXPECT_EQ(viewer::CursorShown, 0u) << "the pointer did not move";
  in.move(900, 10);
  EXPECT_EQ(viewer::CursorShown, 1u);
  EXPECT_TRUE(Form2->Panel_FullScreenLiveMenu->GetVisible()) << "the first move into the top rows";
  // Three ticks stay below the limit of seven, and the move just made restarted the count.
  for (int tick = 0; tick < 3; ++tick) viewer::BMLCursorProcedure(nullptr, 0, 0, 0);
  EXPECT_TRUE(Form2->Panel_FullScreenLiveMenu->GetVisible()) << "the timer's next ticks keep it";
  FullScreenMode = 0;

  // Without a media source the pointer changes nothing.
  core.setSource(viewer::kSourceNone);
  in.move(900, 400);
  EXPECT_TRUE(Form2->Panel_FullScreenLiveMenu->GetVisible());
}

TEST_F(FullScreen, EachShowingSetsTheMenuOfTheMediaSource) {
  // Live without channels: no channel, caption or volume controls, empty texts; the list button.
  Form2->Label_FullScreen_EPG->Caption = u"old";
  // The caption was filled beforehand, so finding it empty shows that the showing cleared it.
  showMaximised();
  EXPECT_FALSE(Form2->Image_FullScreenLiveMenu_ChUp_N->GetVisible());
  EXPECT_FALSE(Form2->Image_FullScreenLiveMenu_CC_Off_N->GetVisible());
  EXPECT_FALSE(Form2->Image_FullScreenLiveMenu_VolumeBar_Pad_N->GetVisible());
  EXPECT_EQ(Form2->Label_FullScreen_EPG->Caption, u"");
  EXPECT_TRUE(Form2->Image_FullScreenLiveChannel_N->GetVisible());
  EXPECT_TRUE(image(u"Image_FullScreenLiveMenu_Gray")->GetVisible());
  Form2->Hide();

  // Live with channels while recording, muted.
  viewer::ChannelRowCount = 4;
  core.setRecording(true);
  viewer::dataStore().environment.Mute = 1;
  showMaximised();
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_ChUp_N->GetVisible());
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_Record_PN->GetVisible());
  EXPECT_FALSE(Form2->Image_FullScreenLiveMenu_Record_N->GetVisible());
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_VolumeMute_N->GetVisible());
  EXPECT_FALSE(Form2->Image_FullScreenLiveMenu_Volume_N->GetVisible());
  // Opened by hand so that the file showing below can prove that it leaves the overlay as it was;
  // a live showing would hide it.
  Form2->Panel_FullScreenChList->Visible = true;
  Form2->Hide();

  // File playback: the main window's play-file bar decides; the overlay stays as it was.
  core.setSource(viewer::kSourceFile);
  Form1->Image_PlayFile_Play_N->Visible = false;
  Form1->Image_PlayFile_Pause_N->Visible = true;
  // Lit beforehand, so that the check below shows the file menu putting the live signal picture
  // out.
  Form2->Image_FullScreen_TV_SignalLevel3->Visible = true;
  showMaximised();
  EXPECT_FALSE(Form2->Image_FullScreenPlayFileMenu_Play_N->GetVisible());
  EXPECT_TRUE(Form2->Image_FullScreenPlayFileMenu_Pause_N->GetVisible());
  EXPECT_TRUE(Form2->Image_FullScreenPlayFileMenu_TimeBar_N->GetVisible());
  EXPECT_FALSE(Form2->Image_FullScreenLiveChannel_N->GetVisible());
  EXPECT_FALSE(Form2->Label_FullScreenLiveChannel->GetVisible());
  EXPECT_FALSE(Form2->Image_FullScreen_TV_SignalLevel3->GetVisible());
  EXPECT_TRUE(Form2->Panel_FullScreenChList->GetVisible());
  EXPECT_FALSE(Form2->Panel_FullScreenLiveMenu->GetVisible());
  core.setRecording(false);
}

// Each menu of the strip is its source's alone, whatever the strip showed before: a recording
// played, paused or stopped leaves nothing on the live strip (its Pause lay at channel-down's place,
// and froze live television when pressed), and live television nothing on the file's.
TEST_F(FullScreen, EachSourcesStripIsTheSameWhicheverStripCameBefore) {
  viewer::ChannelRowCount = 4;
  showMaximised();
  struct Mode {
    const char* name;
    // A plain function pointer, which works because the lambdas below capture nothing and get
    // FakeCore as an argument.
    void (*enter)(FakeCore&);
  };
  const Mode modes[] = {
      {"live", [](FakeCore& c) { c.setSource(viewer::kSourceLive); }},
      {"playing", [](FakeCore& c) {
         c.setSource(viewer::kSourceFile);
         Form1->Image_PlayFile_Play_MClick(nullptr);
       }},
      {"paused", [](FakeCore& c) {
         c.setSource(viewer::kSourceFile);
         Form1->Image_PlayFile_Play_MClick(nullptr);
         Form1->Image_PlayFile_Pause_MClick(nullptr);
       }},
      {"stopped", [](FakeCore& c) {
         c.setSource(viewer::kSourceFile);
         Form1->Image_PlayFile_Play_MClick(nullptr);
         Form1->Image_PlayFile_Stop_MClick(nullptr);
       }},
      {"no graph", [](FakeCore& c) { c.setSource(viewer::kSourceNone); }},
  };
  // Each mode is entered as the user meets it: its state, then the window showing its source's menu.
  const auto enter = [&](const Mode& mode) {
    mode.enter(core);
    // Calls the show handler directly, so the window changes menu without being hidden in between
    // and leftovers of the last menu could survive.
    Form2->FormShow(Form2);
    time.pump();
  };
  // The strip's pictures shown, but for those both menus have, which the core's bars decide (FakeCore
  // leaves them as they are).
  const auto shown = [] {
    std::string names;
    for (const forms::ComponentRow* row : Form2->Skin->rows()) {
      // Only direct children of the strip's panel count; the overlay and other parts of the window
      // are not compared.
      if (!row->parent || std::u16string_view(row->parent) != u"Panel_FullScreenLiveMenu") continue;
      const std::string name = win32::toUtf8(row->name);
      bool shared = false;
      // Pictures whose names contain one of these parts are left out, since both menus use them.
      for (const char* both : {"_CAP_", "_CC_O", "SelectVoice", "_Volume"}) shared |= name.find(both) != std::string::npos;
      if (!shared && Form2->Skin->get<TControl>(row->name)->GetVisible()) names += name + " ";
    }
    return names;
  };
  // The reference is each mode entered twice in a row, so that it follows itself. Then all 25
  // pairs of modes are walked, and the strip must end with the same pictures whichever mode came
  // first.
  for (const Mode& to : modes) {
    enter(to);
    enter(to);
    const std::string alone = shown();
    for (const Mode& from : modes) {
      enter(from);
      enter(to);
      EXPECT_EQ(shown(), alone) << to.name << " after " << from.name;
    }
  }
  // The live strip has no playback picture, the file's no live button.
  enter(modes[1]);
  enter(modes[0]);
  EXPECT_EQ(shown().find("PlayFileMenu"), std::string::npos) << shown();
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_ChDown_N->GetVisible());
  enter(modes[0]);
  enter(modes[1]);
  EXPECT_EQ(shown().find("ChDown"), std::string::npos) << shown();
}

// ---- volume, seek and voice

TEST_F(FullScreen, ThePadSnapsAtItsEndsAndTheMainWindowsVolumeFollowsToAHundred) {
  viewer::ChannelRowCount = 3;
  showMaximised();
  // Offsets are scaled by 60 / 70 between the windows, so the main window's 70 shows as 60 here.
  EXPECT_EQ(padOffset(), 60) << "the main window's pad at 70 shows at the full-screen end";
  Form2->Panel_FullScreenLiveMenu->Visible = true;
  time.pump();
  vcl::Input in(Form2);
  // Fields are the drop point, the resulting full-screen offset, the main window's offset, the
  // level and whether the mute picture shows. A drop at 3 snaps to 0 and one at 58 to 60, while 57
  // stays. The main offset is 70 / 60 of it, rounded: 57 gives 66.5 and so 67, 45 gives 52.5 and
  // so 53.
  struct Case {
    int to, offset, main, level;
    bool mute;
  } cases[] = {{30, 30, 35, 50, false}, {3, 0, 0, 0, true},      {58, 60, 70, 100, false},
               {57, 57, 67, 100, false}, {45, 45, 53, 80, false}, {60, 60, 70, 100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    // Each drag begins where the previous case left the pad, so the cases also cover leaving both
    // ends.
    dragPad(in, c.to);
    EXPECT_EQ(padOffset(), c.offset);
    // The filled part of the bar is as wide as the pad's offset, also after a snap.
    EXPECT_EQ(Form2->Image_FullScreenLiveMenu_VolumeBar->GetWidth(), c.offset);
    EXPECT_EQ(SavedVolumePadOffset, c.main) << "saved on the main window's scale";
    EXPECT_EQ(mainOffset(), c.main);
    EXPECT_EQ(level(), c.level);
    EXPECT_EQ(Form2->Image_FullScreenLiveMenu_VolumeMute_N->GetVisible(), c.mute);
  }
}

// The wheel over the strip's volume group (its button, bar and pad) moves the volume as the main
// window's wheel does, a tenth of the main window's way a notch; elsewhere on the strip it does not.
TEST_F(FullScreen, TheWheelOverTheVolumeMovesThePadAsTheMainWindowsWheelDoes) {
  viewer::ChannelRowCount = 3;
  // The pad has separate pictures for its states; both are moved to 0 before the position is
  // applied, so they stay in one place.
  Form1->Image_VolumeBar_Pad_N->Left = Form1->Image_Live_VolumeBar->GetLeft();
  Form1->Skin->image(u"Image_VolumeBar_Pad_P")->Left = Form1->Image_Live_VolumeBar->GetLeft();
  Form1->ApplyVolumeBarPosition();
  showMaximised();
  Form2->Panel_FullScreenLiveMenu->Visible = true;
  time.pump();
  ASSERT_EQ(padOffset(), 0);
  vcl::Input in(Form2);
  TImage* bar = Form2->Image_FullScreenLiveMenu_VolumeBar_Background;
  const int y = bar->GetTop() + 3;
  // The cases build on each other. A notch is 120 and moves 7 of the main window's 70: 0 goes to
  // 7, two notches to 21, one back to 14. Ten notches are held at 70, one more changes nothing,
  // and ten back give 0. The fourth case points 5 pixels past the bar's background and still
  // counts, and the last one, 200 pixels left of the bar, does not.
  struct Case {
    int x, delta, main;
  } cases[] = {{bar->GetLeft() + 20, 120, 7},
               {bar->GetLeft() + 40, 240, 21},
               {image(u"Image_FullScreenLiveMenu_Volume_N")->GetLeft() + 5, -120, 14},
               {bar->GetLeft() + bar->GetWidth() + 5, 1200, 70},
               {bar->GetLeft() + 20, 120, 70},
               {bar->GetLeft() + 20, -1200, 0},
               {bar->GetLeft() - 200, 120, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.delta));
    in.wheel(c.x, y, c.delta);
    EXPECT_EQ(mainOffset(), c.main);
    // The wheel works on the main window's scale, so the full-screen pad is expected at the
    // converted offset and not at its own tenth.
    EXPECT_EQ(padOffset(), FullScreenPadOffsetOfMain(c.main));
  }
  EXPECT_EQ(level(), 0);
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_VolumeMute_N->GetVisible()) << "silent: the mute picture";
}

TEST_F(FullScreen, MuteThenUnmuteRestoresTheOffset) {
  viewer::ChannelRowCount = 3;
  showMaximised();
  Form2->Panel_FullScreenLiveMenu->Visible = true;
  vcl::Input in(Form2);
  // 42 is 49 on the main window's scale, 42 * 70 / 60 without a remainder, so the restored offsets
  // can be compared exactly.
  dragPad(in, 42);
  // Muting moves the pad to 0 but must leave the saved offset alone, as the unmute reads it back.
  Form2->Image_FullScreenLiveMenu_Volume_MClick(nullptr);
  EXPECT_EQ(padOffset(), 0);
  EXPECT_EQ(level(), 0);
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_VolumeMute_N->GetVisible());
  Form2->Image_FullScreenLiveMenu_VolumeMute_MClick(nullptr);
  EXPECT_EQ(padOffset(), 42);
  EXPECT_EQ(mainOffset(), 49);
  EXPECT_EQ(level(), 70);
  EXPECT_FALSE(Form2->Image_FullScreenLiveMenu_VolumeMute_N->GetVisible());
  // After a drag to 0 the saved offset is 0: unmute keeps the mute picture.
  dragPad(in, 2);
  Form2->Image_FullScreenLiveMenu_VolumeMute_MClick(nullptr);
  EXPECT_EQ(padOffset(), 0);
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_VolumeMute_N->GetVisible());
}

// One saved offset on one scale: a mute in one window and the unmute in the other give back the
// volume it had.
TEST_F(FullScreen, MuteInOneWindowAndUnmuteInTheOtherRestoreTheVolume) {
  viewer::ChannelRowCount = 3;
  // The end, an offset that converts exactly (42 to 49) and one that needs rounding (17 to about
  // 19.8).
  for (int fullScreenOffset : {60, 42, 17}) {
    SCOPED_TRACE(fullScreenOffset);
    showMaximised();
    Form2->Panel_FullScreenLiveMenu->Visible = true;
    vcl::Input in(Form2);
    dragPad(in, fullScreenOffset);
    // Read before the mute on the main window's scale, where the offset is saved, so the
    // comparison after the unmute has no second rounding in it.
    const int main = mainOffset(), volume = level();
    Form2->Image_FullScreenLiveMenu_Volume_MClick(nullptr);
    EXPECT_EQ(level(), 0);
    Form2->Hide();
    Form1->Image_Live_VolumeMute_MClick(nullptr);
    EXPECT_EQ(mainOffset(), main);
    EXPECT_EQ(level(), volume);
  }
  // The reverse direction: mute on the main window, unmute in full screen. The offsets are
  // main-window ones here, and the full-screen pad is checked through the conversion.
  for (int offset : {70, 49, 23}) {
    SCOPED_TRACE(offset);
    Form1->Image_VolumeBar_Pad_N->Left = Form1->Image_Live_VolumeBar->GetLeft() + offset;
    Form1->Skin->image(u"Image_VolumeBar_Pad_P")->Left = Form1->Image_Live_VolumeBar->GetLeft() + offset;
    Form1->ApplyVolumeBarPosition();
    const int volume = level();
    Form1->Image_Live_Volume_MClick(nullptr);
    EXPECT_EQ(level(), 0);
    showMaximised();
    Form2->Image_FullScreenLiveMenu_VolumeMute_MClick(nullptr);
    EXPECT_EQ(mainOffset(), offset);
    EXPECT_EQ(padOffset(), FullScreenPadOffsetOfMain(offset));
    EXPECT_EQ(level(), volume);
    Form2->Hide();
  }
}

TEST_F(FullScreen, ThePointerSeeksOnEveryMoveAndSnapsToTheEndFrom125) {
  core.setSource(viewer::kSourceFile);
  // A round total, so that the expected positions can be worked out from the bar's 139 pixels.
  PlayFileTotalTime = 1000000;
  showMaximised();
  const auto seeks = [this] { return quillon.detailsOf("QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition"); };
  // The unit is the total divided by 139 without remainder, 7194, times the filled pixels: 124
  // gives 892056. From 125 the fill jumps to 139, which gives 999966 and not the full million. A
  // move left of the start is held at 0.
  struct Case {
    int width, fill;
    LONGLONG position;
  } cases[] = {{124, 124, 1000000 / 139 * 124}, {125, 139, 1000000 / 139 * 139}, {-5, 0, 0}, {60, 60, 1000000 / 139 * 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // The drag adds to the fill it finds, so each case starts again from an empty bar.
    Form2->Image_FullScreenPlayFileMenu_TimeBar->Width = 0;
    quillon.calls.clear();
    Form2->PointerPress(mbLeft, 7);
    // Press at 7 and move to 7 + width, so only the distance counts and not where the pointer was
    // gripped.
    Form2->PointerMove(7 + c.width);
    EXPECT_EQ(Form2->Image_FullScreenPlayFileMenu_TimeBar->GetWidth(), c.fill);
    EXPECT_EQ(Form2->Image_FullScreenPlayFileMenu_Pointer_M->GetLeft(),
              Form2->Image_FullScreenPlayFileMenu_TimeBar->GetLeft() + c.fill);
    // Exactly one seek is expected for the one move; the press itself must not add another.
    EXPECT_EQ(seeks(), (std::vector<std::string>{"position " + std::to_string(c.position)}));
    Form2->PointerRelease();
    EXPECT_EQ(PointerDragging, 0u);
    EXPECT_TRUE(Form2->Image_FullScreenPlayFileMenu_Pointer_N->GetVisible());
  }
  // Without a press nothing seeks.
  quillon.calls.clear();
  Form2->PointerMove(50);
  EXPECT_TRUE(seeks().empty());
}

TEST_F(FullScreen, VoiceReleasesCycleTheVoiceAndMirrorTheMainWindow) {
  showMaximised();  // live: the live bar's pictures follow
  // Sets a known start with only the main voice's picture shown, since the first release begins
  // the cycle there.
  for (TImage* v : {Form2->Image_FullScreen_SelectVoiceButton_Sub_JAP_N, Form2->Image_FullScreen_SelectVoiceButton_M_S_JAP_N})
    v->Visible = false;
  Form2->Image_FullScreen_SelectVoiceButton_Main_JAP_N->Visible = true;
  // The steps run in order and close the circle: the selection goes 0, 2, 1 and back to 0, that is
  // main, sub, main and sub. Each row names the picture released, the picture that must follow in
  // both windows, and the menu window's radio button.
  struct Step {
    const char16_t* released;
    DWORD shownVoice;
    DWORD voice;
    TImage* next;
    TImage* mainNext;
    const char16_t* radio;
  } steps[] = {
      {u"Image_FullScreen_SelectVoiceButton_Main_JAP_M", 0, 2, Form2->Image_FullScreen_SelectVoiceButton_Sub_JAP_N,
       Form1->Image_SelectVoiceButton_Sub_JAP_N, u"RadioButton_Sub"},
      {u"Image_FullScreen_SelectVoiceButton_Sub_JAP_M", 2, 1, Form2->Image_FullScreen_SelectVoiceButton_M_S_JAP_N,
       Form1->Image_SelectVoiceButton_M_S_JAP_N, u"RadioButton_Main_Sub"},
      {u"Image_FullScreen_SelectVoiceButton_M_S_JAP_M", 1, 0, Form2->Image_FullScreen_SelectVoiceButton_Main_JAP_N,
       Form1->Image_SelectVoiceButton_Main_JAP_N, u"RadioButton_Main"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.voice);
    // The handler is called with the right button first; the selection must not have reached this
    // step's value before the left release.
    image(s.released)->OnMouseUp(image(s.released), mbRight, TShiftState(), 0, 0);
    EXPECT_NE(VoiceSelection, s.voice) << "a right release does nothing";
    image(s.released)->OnMouseUp(image(s.released), mbLeft, TShiftState(), 0, 0);
    EXPECT_EQ(VoiceSelection, s.voice);
    EXPECT_TRUE(s.next->GetVisible());
    // Counts the visible ones of the three, so a picture left behind from the previous step is
    // noticed.
    int shown = 0;
    for (TImage* v : {Form2->Image_FullScreen_SelectVoiceButton_Main_JAP_N, Form2->Image_FullScreen_SelectVoiceButton_Sub_JAP_N,
                      Form2->Image_FullScreen_SelectVoiceButton_M_S_JAP_N})
      shown += v->GetVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(s.mainNext->GetVisible());
    EXPECT_TRUE(Form11->Skin->get<TRadioButton>(s.radio)->Checked);
  }
}

TEST_F(FullScreen, OutsideJapaneseTheVoicePicturesAreTheMainWindowsEnglishOnes) {
  // Compares the pixels of the two pictures, so a match means the same drawing and not the same
  // component.
  const auto same = [](TImage* a, TImage* b) { return a->Picture->Bitmap->image() == b->Picture->Bitmap->image(); };
  ASSERT_NE(viewer::LanguageCode, 4u);
  EXPECT_TRUE(same(Form2->Image_FullScreen_SelectVoiceButton_Main_JAP_N, Form1->Skin->image(u"Image_SelectVoiceButton_Main_ENG_N")));
  EXPECT_TRUE(same(image(u"Image_FullScreen_SelectVoiceButton_M_S_JAP_P"), Form1->Skin->image(u"Image_SelectVoiceButton_M_S_ENG_P")));
  viewer::LanguageCode = 4;
  // The pictures are chosen when the windows are made, so the change to Japanese, code 4, shows
  // only after making them again.
  forms::DestroyViewerForms();
  forms::CreateViewerForms();
  EXPECT_FALSE(same(Form2->Image_FullScreen_SelectVoiceButton_Main_JAP_N, Form1->Skin->image(u"Image_SelectVoiceButton_Main_ENG_N")))
      << "Japanese keeps the window's own";
  viewer::LanguageCode = 0;
}

// ---- channel buttons

TEST_F(FullScreen, ChannelUpStepsToThePreviousRowOrTheCoresPreviousChannel) {
  setUpTabs(13);
  fillRows(5);
  // Displayed and selected tab are the same here, so the step can follow the rows and the
  // selection bar can show.
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  viewer::dataStore().programListHead.CurrentChannel = 3;
  showMaximised();
  core.clearLog();
  Form2->Image_FullScreenLiveMenu_ChUp_MClick(nullptr);
  EXPECT_EQ(tunes(), (std::vector<std::string>{"SetChannelWithCheck 2"}));
  // Channel 3 is in row 2, so up goes to row 1, which holds logical channel 2; the bar's top is 1
  // * 27.
  EXPECT_EQ(ChannelTabs[0].SelectedRow, 1);
  EXPECT_TRUE(Form2->Image_FullScreen_ChListView_Select->GetVisible()) << "the overlay's bar follows";
  EXPECT_EQ(Form2->Image_FullScreen_ChListView_Select->GetTop(), 27);

  // While recording: question 2; no keeps the channel.
  viewer::dataStore().programListHead.CurrentChannel = 2;
  core.setRecording(true);
  core.clearLog();
  // Has to be installed before the click: the handler waits inside the question box and would not
  // return without an answer.
  answerWith(kNo);
  Form2->Image_FullScreenLiveMenu_ChUp_MClick(nullptr);
  EXPECT_TRUE(tunes().empty());
  answerWith(kYes);
  Form2->Image_FullScreenLiveMenu_ChUp_MClick(nullptr);
  EXPECT_EQ(tunes(), (std::vector<std::string>{"SetChannelWithCheck 1"}));
  core.setRecording(false);

  // A network without tabs: the core's previous and next logical channels.
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 5);
  viewer::dataStore().programListHead.ChannelCount = 5;
  core.clearLog();
  Form2->Image_FullScreenLiveMenu_ChUp_MClick(nullptr);
  Form2->Image_FullScreenLiveMenu_ChDown_MClick(nullptr);
  // Up means the previous channel, so it ends in the core's ChannelDown, and the down button in
  // ChannelUp.
  EXPECT_EQ(tunes(), (std::vector<std::string>{"ChannelDown", "ChannelUp"}));
  // With a single channel there is nowhere to step, so neither call may appear.
  viewer::dataStore().programListHead.ChannelCount = 1;
  core.clearLog();
  Form2->Image_FullScreenLiveMenu_ChUp_MClick(nullptr);
  EXPECT_TRUE(tunes().empty()) << "one channel: nothing";
}

// ---- the overlay

TEST_F(FullScreen, TwelveRowsAlreadyShowTheArrowsAndThePad) {
  setUpTabs(13);
  DisplayedChannelTabKind = 0;
  fillRows(10);
  // Rows are 27 pixels high, so 10 take 270 and fit, while 12 take 324 and do not.
  EXPECT_FALSE(arrowsShown()) << "270 pixels fit the 295-pixel view";
  viewer::ClearProgramListViewer();
  fillRows(12);
  EXPECT_EQ(ChannelTabs[0].OverlayRowCount, 12);
  EXPECT_EQ(ChannelTabs[0].OverlayListHeight, 324);
  EXPECT_TRUE(arrowsShown()) << "324 pixels of rows in a 295-pixel view";
  Form2->UpdateChannelListScrollBar();
  EXPECT_TRUE(arrowsShown());
  // The last row comes into view by the arrows: down to T = 295 - 324.
  for (int i = 0; i < 5; ++i) Form2->StepChannelListDown();
  EXPECT_EQ(overlayTop(), -29);
  EXPECT_EQ(overlayText(0)->GetTop(), -29);
  // The pad's top runs from 36 at the start of the list to 300 at its end.
  EXPECT_EQ(padTop(), 300);
  fillRows(13);
  EXPECT_TRUE(arrowsShown());
}

TEST_F(FullScreen, ScrollingThePadTheArrowsAndTheSelectionBar) {
  setUpTabs(13);
  DisplayedChannelTabKind = SelectedChannelTabKind = 0;
  fillRows(20);
  // 20 rows of 27. With the 295-pixel view the list can move 245 pixels, from 0 to -245.
  ASSERT_EQ(ChannelTabs[0].OverlayListHeight, 540);
  Form2->MirrorMenuChannelList();
  // T = -100 places the pad at 143; dragging the pad to 143 gives T = -97.
  overlayText(0)->Top = -100;
  Form2->Image_FullScreen_ChListView_Main->Top = -100;
  Form2->PlaceChannelScrollPad();
  // The pad has 264 pixels of way, 36 to 300, for 245 of list: 36 + 100 * 264 / 245 is 143 once
  // the fraction is dropped.
  EXPECT_EQ(padTop(), 143);
  overlayText(0)->Top = 0;
  Form2->Image_FullScreen_ChListView_Main->Top = 0;
  Form2->PlaceChannelScrollPad();
  Form2->OverlayPadPress(mbLeft, 5);
  // The press was at 5 within the pad, so this move carries the pad down by 107, from 36 to 143.
  Form2->OverlayPadMove(5 + 143 - 36);
  Form2->OverlayPadRelease();
  EXPECT_EQ(padTop(), 143);
  EXPECT_EQ(overlayTop(), -97);
  EXPECT_EQ(overlayText(0)->GetTop(), -97);

  // A step down from -240 goes to -245 (the end), a further one moves nothing.
  overlayText(0)->Top = -240;
  Form2->Image_FullScreen_ChListView_Main->Top = -240;
  // A step is 10 pixels, which would give -250, so it is cut to -245; the step up further down is
  // a full one and gives -235.
  Form2->StepChannelListDown();
  EXPECT_EQ(overlayTop(), -245);
  EXPECT_EQ(padTop(), 300);
  Form2->StepChannelListDown();
  EXPECT_EQ(overlayTop(), -245);
  EXPECT_EQ(padTop(), 300);
  Form2->StepChannelListUp();
  EXPECT_EQ(overlayTop(), -235);

  // Selecting row 15 from the top scrolls to -137 with the bar at 268; row 0 brings it back.
  overlayText(0)->Top = 0;
  Form2->Image_FullScreen_ChListView_Main->Top = 0;
  ChannelTabs[0].SelectedRow = 15;
  // Row 15 ends at 16 * 27 = 432, so the list moves up by 432 - 295 = 137, just enough to show it
  // whole. The bar then lies at 15 * 27 - 137 = 268 and ends at the view's edge.
  Form2->ShowSelectedChannelRow();
  EXPECT_EQ(overlayTop(), -137);
  EXPECT_EQ(overlayText(0)->GetTop(), -137);
  EXPECT_EQ(Form2->Image_FullScreen_ChListView_Select->GetTop(), 268);
  EXPECT_TRUE(Form2->Image_FullScreen_ChListView_Select->GetVisible());
  ChannelTabs[0].SelectedRow = 0;
  // Row 0 is above the view now, so the list has to move down until its top is at 0.
  Form2->ShowSelectedChannelRow();
  EXPECT_EQ(overlayTop(), 0);
  EXPECT_EQ(Form2->Image_FullScreen_ChListView_Select->GetTop(), 0);
  // The selection in another tab hides the bar.
  SelectedChannelTabKind = 1;
  // The displayed tab is still 0, so a bar drawn at the selected row number would mark a channel
  // of the wrong tab.
  Form2->ShowSelectedChannelRow();
  EXPECT_FALSE(Form2->Image_FullScreen_ChListView_Select->GetVisible());
}

TEST_F(FullScreen, TheHeldArrowRepeatsEveryTwoHundredMilliseconds) {
  setUpTabs(13);
  DisplayedChannelTabKind = 0;
  fillRows(20);
  Form2->MirrorMenuChannelList();
  // The repeat runs only while the overlay shows, so it is opened before the press.
  Form2->Panel_FullScreenChList->Visible = true;
  TImage* downM = image(u"Image_FullScreen_ChList_Scroll_Down_M");
  downM->Visible = true;
  downM->OnMouseDown(downM, mbLeft, TShiftState(), 0, 0);
  EXPECT_EQ(overlayTop(), -10) << "one step at the press";
  EXPECT_TRUE(image(u"Image_FullScreen_ChList_Scroll_Down_P")->GetVisible());
  time.advance(200);
  EXPECT_EQ(overlayTop(), -20);
  // Two more periods of 200 ms, so two more steps of 10.
  time.advance(400);
  EXPECT_EQ(overlayTop(), -40);
  // Another button than the one pressed, on purpose.
  downM->OnMouseUp(downM, mbRight, TShiftState(), 0, 0);
  time.advance(1000);
  EXPECT_EQ(overlayTop(), -40) << "any button's release ends the repeat";
  EXPECT_FALSE(image(u"Image_FullScreen_ChList_Scroll_Down_P")->GetVisible());
  // The cursor timer hides the overlay while the arrow is held: the repeat ends with it.
  downM->OnMouseDown(downM, mbLeft, TShiftState(), 0, 0);
  EXPECT_EQ(overlayTop(), -50);
  Form2->Panel_FullScreenChList->Visible = false;
  // Long enough for five repeats; the position must stay at -50 and the timer must have switched
  // itself off.
  time.advance(1000);
  EXPECT_EQ(overlayTop(), -50);
  EXPECT_FALSE(Form2->Timer1->Enabled);
}

TEST_F(FullScreen, RowsGoToTheirKindsTabAndKindFiveListsInTheFirstTab) {
  setUpTabs(13);
  fill(1, 0, "Alpha");
  fill(2, 1, "Mobile");
  fill(3, 3, "Satellite");  // no BS tab on terrestrial networks
  EXPECT_EQ(ChannelTabs[0].OverlayRowCount, 1);
  EXPECT_EQ(ChannelTabs[1].OverlayRowCount, 1);
  // A kind that has no tab is refused with 0, which tells the caller that no row was added.
  EXPECT_EQ(Form2->AppendChannelRow(1, u"Other", 6, viewer::LanguageFontName), 0);
  // Rows are drawn: grey text at x 45 of row 0 and the icon at x 7.
  const QImage text = overlayText(0)->Picture->Bitmap->image();
  // Counts pixels that are not black inside row 0, separately for the text and for the icon. The
  // limits are low enough for any font but would not be met by an empty row.
  int ink = 0, icon = 0;
  for (int y = 4; y < 24; ++y) {
    for (int x = 45; x < 277; ++x) ink += (text.pixel(x, y) & 0xFFFFFF) != 0 ? 1 : 0;
    for (int x = 7; x < 29; ++x) icon += (text.pixel(x, y) & 0xFFFFFF) != 0 ? 1 : 0;
  }
  EXPECT_GT(ink, 20);
  EXPECT_GT(icon, 100);
  // The tab holds 255 rows.
  for (int r = 1; r < 255; ++r) ASSERT_EQ(Form2->AppendChannelRow(1, u"Row", 0, viewer::LanguageFontName), 1);
  EXPECT_EQ(Form2->AppendChannelRow(1, u"Row 256", 0, viewer::LanguageFontName), 0);
  EXPECT_EQ(ChannelTabs[0].OverlayListHeight, 255 * 27);

  // Other networks: one list of kind 5 in the first tab, as the menu window shows it.
  Form11->ClearChannelList();
  Form2->ClearChannelList();
  forms::tabs::ResetAll();
  setUpTabs(5);
  fill(1, 5, "DVB One");
  fill(2, 5, "DVB Two");
  EXPECT_EQ(ChannelTabs[0].RowCount, 2);
  EXPECT_EQ(ChannelTabs[0].OverlayRowCount, 2);
  Form2->MirrorMenuChannelList();
  EXPECT_EQ(overlayText(0)->GetVisible(), Form11->ChannelTabText(0)->GetVisible());
}

TEST_F(FullScreen, ClicksOnRowsAndTabsAreTheMenuWindowsAndItsStateIsCopied) {
  setUpTabs(13);
  fillRows(5);
  fill(6, 1, "Mobile");
  // Puts the first tab on show, since the mobile channel went to the second one.
  Form11->ChannelTabMouseDown(0, mbLeft);
  viewer::dataStore().programListHead.CurrentChannel = 1;
  showMaximised();
  Form2->Panel_FullScreenChList->Visible = true;
  time.pump();
  core.clearLog();
  // Row 3 of the first tab: y 3 x 27 + 5 in the text picture.
  TImage* text = overlayText(0);
  // Handlers get points within the text picture: y 86 divided by 27 is row 3, which holds logical
  // channel 4, and the bar goes to 3 * 27 = 81.
  text->OnMouseDown(text, mbLeft, TShiftState(), 100, 3 * 27 + 5);
  EXPECT_EQ(tunes(), (std::vector<std::string>{"SetChannelWithCheck 4"}));
  EXPECT_EQ(ChannelTabs[0].SelectedRow, 3);
  EXPECT_TRUE(Form2->Image_FullScreen_ChListView_Select->GetVisible());
  EXPECT_EQ(Form2->Image_FullScreen_ChListView_Select->GetTop(), 81);
  // Below the last row, and a point above the picture: nothing.
  core.clearLog();
  // Five rows end at y 135, so 136 is past the list. The negative point matters because integer
  // division would turn -20 / 27 into row 0.
  text->OnMouseDown(text, mbLeft, TShiftState(), 100, 5 * 27 + 1);
  text->OnMouseDown(text, mbLeft, TShiftState(), 100, -20);
  EXPECT_TRUE(tunes().empty());

  // The second tab's press: the menu window switches, the overlay copies it.
  TImage* tab2 = image(u"Image_FullScreen_SelectCHListView2_M");
  tab2->OnMouseDown(tab2, mbLeft, TShiftState(), 5, 5);
  EXPECT_EQ(DisplayedChannelTabKind, 1u);
  EXPECT_TRUE(overlayText(1)->GetVisible());
  EXPECT_FALSE(overlayText(0)->GetVisible());
  EXPECT_TRUE(image(u"Image_FullScreen_SelectCHListView2_P")->GetVisible());
  // The selected channel keeps its tab; only the displayed one changed, so the bar has nothing to
  // mark here.
  EXPECT_FALSE(Form2->Image_FullScreen_ChListView_Select->GetVisible()) << "the selection is in the other tab";
}

TEST_F(FullScreen, ClosingTheOverlayDuringLiveShowsTheChannelButtons) {
  viewer::ChannelRowCount = 0;
  showMaximised();
  EXPECT_FALSE(Form2->Panel_FullScreenChList->GetVisible()) << "hidden at each live showing";
  EXPECT_FALSE(Form2->Image_FullScreenLiveMenu_ChUp_N->GetVisible()) << "no channels: no channel buttons";
  // The label's click handler opens the list, the same way as the channel button next to it.
  Form2->Label_FullScreenLiveChannel->OnClick(Form2->Label_FullScreenLiveChannel);
  EXPECT_TRUE(Form2->Panel_FullScreenChList->GetVisible());
  Form2->Image_FullScreen_ChlList_Close_MClick(nullptr);
  EXPECT_FALSE(Form2->Panel_FullScreenChList->GetVisible());
  // Closing brings the buttons back without asking for the channel count, which is still 0 here.
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_ChUp_N->GetVisible());
  EXPECT_TRUE(Form2->Image_FullScreenLiveMenu_ChDown_N->GetVisible());
}

TEST_F(FullScreen, EmptyingResetsAllFourTabs) {
  // Type 14 has all four tabs, with the kinds 0, 1, 3 and 4 in that order.
  setUpTabs(14);
  // 15 rows per tab are 405 pixels, more than the view, so arrows, pad and scroll offsets all have
  // something to reset.
  for (DWORD kind : {0u, 1u, 3u, 4u})
    for (int r = 0; r < 15; ++r) Form2->AppendChannelRow(1, u"Row", kind, viewer::LanguageFontName);
  DisplayedChannelTabKind = 0;
  // Each tab is scrolled away from the top, including those not displayed, so a reset of the
  // displayed tab alone would fail.
  for (int t = 0; t < 4; ++t) overlayText(t)->Top = -50;
  Form2->Image_FullScreen_ChListView_Main->Top = -50;
  Form2->ClearChannelList();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(overlayText(t)->GetTop(), 0) << t;
    EXPECT_EQ(ChannelTabs[t].OverlayRowCount, 0) << t;
    EXPECT_EQ(ChannelTabs[t].OverlayListHeight, 0) << t;
    const QImage text = overlayText(t)->Picture->Bitmap->image();
    int ink = 0;
    // Goes through the 405 rows of pixels that were drawn on, as a count of 0 alone would leave
    // the old texts in the picture.
    for (int y = 0; y < 27 * 15; ++y)
      for (int x = 0; x < text.width(); ++x) ink += (text.pixel(x, y) & 0xFFFFFF) != 0 ? 1 : 0;
    EXPECT_EQ(ink, 0) << t;
  }
  EXPECT_EQ(ChannelTabs[0].Kind, 0u) << "the kinds stay";
  EXPECT_EQ(overlayTop(), 0);
  EXPECT_EQ(padTop(), 36);
  EXPECT_FALSE(arrowsShown());
  EXPECT_FALSE(Form2->Image_FullScreen_ChListView_Select->GetVisible());
}

// ---- the screenshot

// The pointer hides after seven still ticks of the cursor timer, and the strip and the channel list
// with it, unless it rests on one of them.
TEST_F(FullScreen, TheStripAndTheChannelListStayWhileThePointerRestsOnThem) {
  showMaximised();
  FullScreenMode = 1;
  vcl::Input in(Form2);
  in.move(900, 20);
  ASSERT_TRUE(Form2->Panel_FullScreenLiveMenu->GetVisible());
  // Ten ticks without movement would hide the cursor elsewhere; on the strip neither it nor the
  // strip may go.
  for (int tick = 0; tick < 10; ++tick) viewer::BMLCursorProcedure(nullptr, 0, 0, 0);
  EXPECT_TRUE(Form2->Panel_FullScreenLiveMenu->GetVisible()) << "on the strip";
  EXPECT_EQ(viewer::CursorShown, 1u);

  Form2->Panel_FullScreenChList->Visible = true;
  TPanel* list = Form2->Panel_FullScreenChList;
  // Well inside the list, with the strip no longer under the pointer, so the list alone has to
  // keep things visible.
  in.move(list->GetLeft() + 100, list->GetTop() + 100);
  for (int tick = 0; tick < 10; ++tick) viewer::BMLCursorProcedure(nullptr, 0, 0, 0);
  EXPECT_TRUE(list->GetVisible()) << "on the channel list";

  in.move(600, 700);  // the picture
  // Now nothing is under the pointer, and cursor, list and strip must go together.
  for (int tick = 0; tick < 10; ++tick) viewer::BMLCursorProcedure(nullptr, 0, 0, 0);
  EXPECT_EQ(viewer::CursorShown, 0u);
  EXPECT_FALSE(list->GetVisible());
  EXPECT_FALSE(Form2->Panel_FullScreenLiveMenu->GetVisible());
  FullScreenMode = 0;
  // The ticks left the cursor marked as hidden in a global, so it is put back for the cases that
  // follow.
  viewer::CursorShown = 1;
}

TEST_F(FullScreen, TheStripAndTheOverlayMatchTheirGolden) {
  setUpTabs(13);
  const char* names[] = {"Alpha TV", "Beta News", "Gamma Sports Channel Extra Long Name", "Delta", "Epsilon",
                         "Zeta", "Eta Movies", "Theta", "Iota Kids", "Kappa", "Lambda Music", "Mu", "Nu Weather"};
  // Thirteen rows take 351 pixels, so the scroll arrows and pad are in the picture as well.
  // Channel 4 has no video, which makes it a radio row.
  for (WORD c = 1; c <= 13; ++c) fill(c, 0, names[c - 1], c != 4);
  fill(14, 1, "Mobile");
  Form11->ChannelTabMouseDown(0, mbLeft);
  viewer::dataStore().programListHead.CurrentChannel = 2;
  // Row 1 holds logical channel 2, the current channel set just above, so the bar and the channel
  // agree.
  Form11->SelectChannelRow(1);
  SelectedChannelTabKind = 0;
  viewer::ChannelRowCount = 14;
  for (TImage* shown : {Form2->Image_FullScreenLiveMenu_CAP_N, Form2->Image_FullScreenLiveMenu_MTS_N})
    shown->Visible = true;
  showMaximised();
  // Set after the window is shown, because each showing sets up the strip's menu afresh. The strip
  // and the overlay are opened below for the same reason: a live showing starts with both hidden.
  Form2->Label_FullScreenLiveMenu_ChAndServiceName->Caption = u"CH 1.2 Beta News";
  Form2->Label_FullScreen_EPG->Caption = u"Evening News";
  Form2->Image_FullScreen_TV_SignalLevel4->Visible = true;
  Form2->Panel_FullScreenLiveMenu->Visible = true;
  Form2->Label_FullScreenLiveChannel->OnClick(Form2->Label_FullScreenLiveChannel);
  time.pump();
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form2->GetHandle()));
  // The masks are in pixels of this size, so with any other one they would cover the wrong places.
  ASSERT_EQ(shot.size(), QSize(1920, 1080));
  // The masks cover only the places where texts are drawn. The last starts 43 pixels right of the
  // overlay's left edge at 1612, so what lies in the column before it is still compared.
  uikit::CompareOptions options;
  // The texts (font versions differ).
  options.masks = {QRect(700, 0, 520, 94), QRect(1678, 19, 46, 15), QRect(1612, 100, 290, 20),
                   QRect(1655, 121, 250, 295)};
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("full_screen.png"), options));
}

}  // namespace
}  // namespace viewerforms
