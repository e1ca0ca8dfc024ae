// Volume and voice on the main window's control bars against FakeCore and FakeQuillon: the pads
// dragged through the platform's mouse path, clicks on the fills, mute and unmute, the stored
// volume placed on the bars, the voice buttons' cycle and the tools page's voice group.
#include <gtest/gtest.h>

#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/program_store.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"

namespace viewerforms {
namespace {

// Each test moves a pad or a button and then compares the pads' offsets with the stored volume and
// mute state. level() turns the stored volume back into a percentage: -3000 gives 0, -600 gives 80
// and 0 gives 100.
class VolumeVoice : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    core.setSource(viewer::kSourceLive);
    // A zero saved offset means there is nothing to unmute. With the mute state cleared and the
    // volume at 100, each test starts with the pads at offset 70, their right end.
    SavedVolumePadOffset = 0;
    viewer::dataStore().environment.Mute = 0;
    Form1->PlaceVolumePad(100);
    time.pump();
  }
  // The level the core was last given (0 to 100) and its mute state.
  static int level() { return (viewer::dataStore().environment.Volume + 3000) / 300 * 10; }
  static bool muted() { return viewer::dataStore().environment.Mute == 1; }
  TImage* livePad() const { return image(u"Image_VolumeBar_Pad_P"); }
  TImage* playPad() const { return image(u"Image_PlayFile_VolumeBar_Pad_M"); }
  // The pad's distance from the left edge of its fill, from 0 to 70. The fill is drawn as wide as
  // this offset, so a click on it can only land left of the pad.
  int liveOffset() const { return livePad()->GetLeft() - Form1->Image_Live_VolumeBar->GetLeft(); }
  int playOffset() const { return playPad()->GetLeft() - Form1->Image_PlayFile_VolumeBar->GetLeft(); }
  // The controls' positions are relative to their panel, while the simulated mouse works in window
  // coordinates, so the helpers add this corner.
  TPoint origin(const char16_t* panel) const {
    auto* p = component<TPanel>(panel);
    return {p->GetLeft(), p->GetTop()};
  }
  // Changes only which panel is seen. A test of the play-file bar also has to set the core's
  // source to a file.
  void showBar(bool playFile) {
    component<TPanel>(u"Panel_Live")->Visible = !playFile;
    component<TPanel>(u"Panel_PlayFile")->Visible = playFile;
    time.pump();
  }
  // Drags a pad from offset `from` to offset `to` with the left button, through the mouse path.
  void dragLivePad(int to) {
    const TPoint bar = origin(u"Panel_Live");
    const int y = bar.Y + livePad()->GetTop() + 7;
    // Seven pixels in from the pad's corner, so the press lands on the pad and not on its edge.
    const int x = bar.X + livePad()->GetLeft() + 7;
    input.move(x, y);  // over the normal pad: the grabbed one shows
    ASSERT_TRUE(livePad()->GetVisible());
    // The mouse travels by the difference between the offsets: from 70 to 30 it goes 40 pixels
    // left. The last argument is the number of moves, one here, so the pad is placed once for each
    // drag.
    input.drag(x, y, x + to - liveOffset(), y, 1);
  }
  // The same steps on the other panel. The offset read here is the play-file pad's own, which can
  // differ from the live pad's.
  void dragPlayPad(int to) {
    const TPoint bar = origin(u"Panel_PlayFile");
    const int y = bar.Y + playPad()->GetTop() + 7;
    const int x = bar.X + playPad()->GetLeft() + 7;
    input.move(x, y);
    ASSERT_TRUE(playPad()->GetVisible());
    input.drag(x, y, x + to - playOffset(), y, 1);
  }
};

TEST_F(VolumeVoice, ThePadOffsetReadsOnSixtyFivePixelsCutToTheStep) {
  struct Case {
    int offset;
    DWORD volume;
  } cases[] = {{0, 0}, {1, 0}, {6, 0}, {7, 10}, {35, 50}, {54, 80}, {61, 90}, {64, 90}, {65, 100}, {70, 100}};
  // The offset is scaled on 65 pixels, cut down to a multiple of 10 and held at 100. For example 7
  // * 100 / 65 is 10.7, giving 10, 64 gives 98.4 and so 90, and 70 would be 107 but stays 100.
  for (const Case& c : cases) EXPECT_EQ(VolumeOfPadOffset(c.offset, 100, 10), c.volume) << c.offset;
}

TEST_F(VolumeVoice, DraggingTheLivePadSnapsAtItsEndsAndAppliesEveryMove) {
  showBar(false);
  struct Case {
    int to;
    int offset;
    int level;
    bool muted;
  } cases[] = {{3, 0, 0, true}, {30, 30, 40, false}, {65, 65, 100, false}, {66, 66, 100, false},
               {67, 70, 100, false}, {4, 4, 0, false}};
  // Each drag starts where the last one ended. Offsets up to 3 snap to 0 and mute, and from 67 on
  // they snap to 70. Offset 4 is the case between: its level is cut to 0, but it is not muted.
  for (const Case& c : cases) {
    dragLivePad(c.to);
    EXPECT_EQ(liveOffset(), c.offset) << c.to;
    EXPECT_EQ(Form1->Image_Live_VolumeBar->GetWidth(), c.offset) << c.to;
    // The normal pad and the grabbed one are two pictures of one pad and must move together, or
    // the pad would jump when the mouse leaves it.
    EXPECT_EQ(Form1->Image_VolumeBar_Pad_N->GetLeft(), livePad()->GetLeft()) << c.to;
    // A drag saves its offset even when it ends at 0, so a mute made by dragging forgets the
    // earlier volume.
    EXPECT_EQ(SavedVolumePadOffset, c.offset) << c.to;
    EXPECT_EQ(level(), c.level) << c.to;
    EXPECT_EQ(muted(), c.muted) << c.to;
    EXPECT_EQ(Form1->Image_Live_VolumeMute_N->GetVisible(), c.muted) << c.to;
  }
  // Every move applies: one volume setting per move.
  quillon.calls.clear();
  const TPoint bar = origin(u"Panel_Live");
  const int x = bar.X + livePad()->GetLeft() + 7, y = bar.Y + livePad()->GetTop() + 7;
  input.move(x, y);
  // Three moves and three settings: neither the press nor the release adds one of its own.
  input.drag(x, y, x + 30, y, 3);
  EXPECT_EQ(quillon.detailsOf("QLN_MiscellaneousSetting").size(), 3u);
}

TEST_F(VolumeVoice, DraggingThePlayFilePadSnapsOnlyBeyondItsEnds) {
  core.setSource(viewer::kSourceFile);
  showBar(true);
  // The limits are one pixel wider than on the live bar: 3 and 67 stay as they are here, while the
  // live pad would snap to 0 and 70.
  dragPlayPad(3);
  EXPECT_EQ(playOffset(), 3);
  EXPECT_EQ(liveOffset(), 3) << "the live pad follows";
  // 3 * 100 / 65 is 4.6, cut to 0: the level is silent without the mute state, which only offset 0
  // sets.
  EXPECT_EQ(level(), 0);
  EXPECT_FALSE(muted());
  dragPlayPad(2);
  EXPECT_EQ(playOffset(), 0);
  EXPECT_TRUE(muted());
  EXPECT_TRUE(Form1->Image_PlayFile_VolumeMute_N->GetVisible());
  dragPlayPad(67);
  EXPECT_EQ(playOffset(), 67);
  EXPECT_EQ(level(), 100);
  dragPlayPad(68);
  EXPECT_EQ(playOffset(), 70);
  EXPECT_EQ(SavedVolumePadOffset, 70);
}

TEST_F(VolumeVoice, ClicksOnTheFillsPlaceThePads) {
  showBar(false);
  // x 69 on the live fill: 69 - 15.
  Form1->Image_Live_VolumeBarMouseDown(mbLeft, 69, 3);
  // The live fill takes 15 from the click's x. Offset 54 then reads 54 * 100 / 65 = 83, cut to 80.
  EXPECT_EQ(liveOffset(), 54);
  EXPECT_EQ(level(), 80);
  // x 12 lands left of the bar: its start, muted.
  const TPoint live = origin(u"Panel_Live");
  // The fill begins at 226, 75 on its panel. 12 - 15 is negative, so the pad is held at 0, and
  // this time the click goes through the real mouse path.
  input.move(live.X + 226 + 12, live.Y + 75 + 3);
  input.click(live.X + 226 + 12, live.Y + 75 + 3);
  EXPECT_EQ(liveOffset(), 0);
  EXPECT_TRUE(muted());
  // A right press does nothing.
  Form1->PlaceVolumePad(100);
  Form1->Image_Live_VolumeBarMouseDown(mbRight, 20, 3);
  EXPECT_EQ(liveOffset(), 70);

  core.setSource(viewer::kSourceFile);
  showBar(true);
  // Placing the volume at 100 moved this pad too, so its fill is 70 pixels wide and a click at 69
  // still falls on it.
  EXPECT_EQ(playOffset(), 70);
  const TPoint play = origin(u"Panel_PlayFile");
  input.move(play.X + 226 + 69, play.Y + 75 + 3);
  input.click(play.X + 226 + 69, play.Y + 75 + 3);
  // This bar takes 8 from the click, not 15: 69 - 8 = 61, which reads as 93 and is cut to 90.
  EXPECT_EQ(playOffset(), 61);
  EXPECT_EQ(liveOffset(), 61);
  EXPECT_EQ(level(), 90);
}

TEST_F(VolumeVoice, ClicksOnTheVolumeRowBeyondTheFill) {
  showBar(false);
  Form1->PlaceVolumePad(0);
  struct Case {
    int x, y;
    int offset;
  } cases[] = {{229, 75, 0}, {260, 75, 31}, {298, 75, 70}, {250, 60, 70}, {226, 75, 70}};
  int expected = 0;
  for (const Case& c : cases) {
    // The offset is x - 229: 260 gives 31, and 298 gives 69, which snaps to 70.
    Form1->Image_Live_BackGroundMouseDown(mbLeft, c.x, c.y);
    // On the live row the edges do not count: y 60 and x 226 leave the pad where it was, so the
    // expected offset carries over from the case before.
    if (c.x > 226 && c.x < 300 && c.y > 60 && c.y < 90) expected = c.offset;
    EXPECT_EQ(liveOffset(), expected) << c.x << "," << c.y;
  }
  // The play-file row takes its edges; beyond it the press drags the window.
  core.setSource(viewer::kSourceFile);
  showBar(true);
  // Here both corners, 226, 60 and 300, 90, still belong to the row. The result tells whether the
  // press was used; false, one pixel to the left, leaves it to the dragging of the window.
  EXPECT_TRUE(Form1->Image_PlayFile_BackGroundMouseDown(mbLeft, 226, 60));
  EXPECT_EQ(playOffset(), 0);
  EXPECT_TRUE(Form1->Image_PlayFile_BackGroundMouseDown(mbLeft, 300, 90));
  EXPECT_EQ(playOffset(), 70);
  EXPECT_FALSE(Form1->Image_PlayFile_BackGroundMouseDown(mbLeft, 225, 75));
  EXPECT_EQ(playOffset(), 70);
}

TEST_F(VolumeVoice, MuteThenUnmuteRestoresTheOffsetAndTheVolume) {
  showBar(false);
  Form1->Image_Live_VolumeBarMouseDown(mbLeft, 69, 3);  // offset 54, volume 80
  Form1->Image_Live_Volume_MClick(nullptr);
  EXPECT_EQ(liveOffset(), 0);
  EXPECT_TRUE(muted());
  EXPECT_TRUE(Form1->Image_Live_VolumeMute_N->GetVisible());
  // The mute button saves the offset before it moves the pad to 0; that is the difference from a
  // mute by dragging, which saves the 0.
  EXPECT_EQ(SavedVolumePadOffset, 54);
  // The mute button offers unmute while an offset is saved.
  const TPoint live = origin(u"Panel_Live");
  input.move(live.X + 210, live.Y + 75);
  EXPECT_TRUE(image(u"Image_Live_VolumeMute_M")->GetVisible());
  input.click(live.X + 210, live.Y + 75);
  EXPECT_EQ(liveOffset(), 54);
  // The level is worked out again from the restored offset, so 54 gives 80 once more.
  EXPECT_EQ(level(), 80);
  EXPECT_FALSE(muted());
  EXPECT_FALSE(Form1->Image_Live_VolumeMute_N->GetVisible());
  EXPECT_EQ(SavedVolumePadOffset, 54) << "kept after the unmute";

  // On the play-file bar, the same through its own pad (at 70 since the stored volume was placed).
  core.setSource(viewer::kSourceFile);
  showBar(true);
  Form1->Image_PlayFile_Volume_MClick(nullptr);
  EXPECT_EQ(playOffset(), 0);
  EXPECT_EQ(liveOffset(), 0);
  EXPECT_TRUE(muted());
  // The offset saved is that of the pad whose button was pressed. The live bar's changes left the
  // play-file pad at 70, so 70 replaces the 54 saved before, and the unmute takes both pads there.
  EXPECT_EQ(SavedVolumePadOffset, 70);
  Form1->Image_PlayFile_VolumeMute_MClick(nullptr);
  EXPECT_EQ(playOffset(), 70);
  EXPECT_EQ(liveOffset(), 70);
  EXPECT_EQ(level(), 100);
  EXPECT_FALSE(muted());
}

TEST_F(VolumeVoice, AMuteByDraggingLeavesNothingToUnmute) {
  showBar(false);
  // Offset 2 snaps to 0. With 0 saved there is no volume to go back to, so the unmute picture does
  // not appear under the mouse.
  dragLivePad(2);
  EXPECT_EQ(SavedVolumePadOffset, 0);
  const TPoint live = origin(u"Panel_Live");
  input.move(live.X + 210, live.Y + 75);
  EXPECT_FALSE(image(u"Image_Live_VolumeMute_M")->GetVisible());
}

TEST_F(VolumeVoice, TheStoredVolumeIsPlacedOnBothBars) {
  // Middle values move only a hidden pad.
  Form1->Image_VolumeBar_Pad_N->Visible = false;
  // The place is worked out on 70 pixels, the reading on 65: 50 * 70 / 100 = 35, and 35 * 100 / 65
  // = 53 is cut back to 50.
  Form1->PlaceVolumePad(50);
  EXPECT_EQ(liveOffset(), 35);
  EXPECT_EQ(level(), 50);
  EXPECT_EQ(playOffset(), 35);
  EXPECT_EQ(Form1->Image_PlayFile_VolumeBar->GetWidth(), 35);
  Form1->Image_VolumeBar_Pad_N->Visible = true;
  Form1->PlaceVolumePad(80);
  EXPECT_EQ(liveOffset(), 35) << "a shown pad stays";
  EXPECT_EQ(level(), 50);
  // The end value moves the pad although it is shown; the 80 before it was ignored for that very
  // reason.
  Form1->PlaceVolumePad(0);
  EXPECT_EQ(liveOffset(), 0);
  EXPECT_TRUE(muted());
  // The defaults of a new settings record: the pad goes where the value says.
  Form1->UpdateVolumeBars(100);
  EXPECT_EQ(liveOffset(), 70);
  EXPECT_EQ(playOffset(), 70);
  EXPECT_EQ(level(), 100);
  // UpdateVolumeBars moves a shown pad for middle values as well: 60 * 70 / 100 = 42, which reads
  // as 64 and is cut to 60.
  Form1->UpdateVolumeBars(60);
  EXPECT_EQ(liveOffset(), 42);
  EXPECT_EQ(level(), 60);
  Form1->UpdateVolumeBars(250);
  EXPECT_EQ(liveOffset(), 70) << "beyond the maximum: the end";
}

TEST_F(VolumeVoice, TheVoiceButtonsCycleAndStoreEachVoice) {
  showBar(false);
  // The stored voice, the selection and the visible pictures must all say voice 1 before the first
  // click, as the cycle goes on from there.
  viewer::dataStore().environment.VoiceType = 1;
  VoiceSelection = 1;
  for (const char16_t* name : {u"Image_SelectVoiceButton_Main_JAP_N", u"Image_SelectVoiceButton_Sub_JAP_N"})
    image(name)->Visible = false;
  image(u"Image_SelectVoiceButton_M_S_JAP_N")->Visible = true;
  Form2->Image_FullScreen_SelectVoiceButton_M_S_JAP_N->Visible = true;
  // The buttons are arranged after their visibility is set, and the events are pumped before any
  // position is read for a click.
  Form1->ArrangeControlBarButtons();
  time.pump();
  // These arrays share one index, the step of the cycle: from voice 1 the clicks lead to 0, then
  // 2, then back to 1.
  const char16_t* const shown[3] = {u"Image_SelectVoiceButton_Main_JAP_N", u"Image_SelectVoiceButton_Sub_JAP_N",
                                    u"Image_SelectVoiceButton_M_S_JAP_N"};
  TImage* const fullScreen[3] = {Form2->Image_FullScreen_SelectVoiceButton_Main_JAP_N,
                                 Form2->Image_FullScreen_SelectVoiceButton_Sub_JAP_N,
                                 Form2->Image_FullScreen_SelectVoiceButton_M_S_JAP_N};
  TRadioButton* const radios[3] = {Form11->RadioButton_Main, Form11->RadioButton_Sub, Form11->RadioButton_Main_Sub};
  const DWORD voices[3] = {0, 2, 1};
  const TPoint live = origin(u"Panel_Live");
  for (int step = 0; step < 3; ++step) {
    // The button to press is the one the step before left visible, so its position is read anew
    // each time.
    TImage* button = image(step == 0 ? u"Image_SelectVoiceButton_M_S_JAP_N" : shown[step - 1]);
    const int x = live.X + button->GetLeft() + 20, y = live.Y + button->GetTop() + 15;
    input.move(x, y);
    input.click(x, y);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(image(shown[i])->GetVisible(), i == step) << step;
      EXPECT_EQ(fullScreen[i]->GetVisible(), i == step) << step;
    }
    EXPECT_TRUE(radios[step]->Checked) << step;
    EXPECT_EQ(VoiceSelection, voices[step]);
    EXPECT_EQ(viewer::dataStore().environment.VoiceType, voices[step]) << "stored";
  }
  // A right release leaves the voice.
  Form1->SelectVoiceButtonMouseUp(false, 1, mbRight);
  EXPECT_EQ(VoiceSelection, 1u);
}

TEST_F(VolumeVoice, TheToolsPageShowsVoicesOrTheProgramsAudioStreams) {
  auto* list = Form11->Skin->get<TComboBox>(u"ComboBox_AudioSelect");
  // Location 2 together with three audio streams gives the list; the voice radios and their labels
  // make way for it.
  core.setIsdbtLocation(2);
  core.setVideoPid(0x100);
  viewer::dataStore().currentProgramInfo.AudioCount = 3;
  Form1->UpdateAudioSelection();
  ASSERT_EQ(list->Items->Count(), 3);
  // One character is made from '1' + i, which works for single digits only.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list->Items->Strings(i), u"Audio " + std::u16string(1, u'1' + i));
  EXPECT_EQ(list->ItemIndex, 0);
  EXPECT_TRUE(list->GetVisible());
  for (const char16_t* name : {u"StaticText_Main", u"StaticText_MainSub", u"StaticText_Sub", u"RadioButton_Main",
                               u"RadioButton_Main_Sub", u"RadioButton_Sub"})
    EXPECT_FALSE(Form11->Skin->get<TControl>(name)->GetVisible()) << std::string(name, name + 5);
  // The stream count is still 3, so the location alone brings the voice radios back.
  core.setIsdbtLocation(1);
  Form1->UpdateAudioSelection();
  EXPECT_FALSE(list->GetVisible());
  EXPECT_TRUE(Form11->RadioButton_Sub->GetVisible());
  EXPECT_TRUE(Form11->Skin->get<TControl>(u"StaticText_MainSub")->GetVisible());
}

}  // namespace
}  // namespace viewerforms
