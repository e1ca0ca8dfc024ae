/*
 * Chooses which buttons, badges, time and volume controls the bars of Form1, Form2 and Form14 show
 * for live television, file playback or no graph. It also applies the sound and picture settings
 * at start and moves repeating schedule entries to their next day. Each of the three mode
 * functions first calls enterBarMode, which only hides what belongs to other modes, then shows or
 * hides its own controls from the current device, source, run state and recording state, and lays
 * the bars out again near the end. The remembered bar mode and the global playback variables are
 * shared, with no locking here. Apart from barControls and ShowRecordButtons, the panel code uses
 * the forms without a null check, so they must exist first.
 */
#include "viewer/core/control_panels.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/devices.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/sound_picture.h"
#include "viewer/core/time_utilities.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit14.h"
#include "viewer/forms/Unit2.h"

namespace viewer {

namespace {

using Controls = std::initializer_list<TControl*>;

void show(Controls controls) {
  for (TControl* c : controls) c->Visible = true;
}
void hide(Controls controls) {
  for (TControl* c : controls) c->Visible = false;
}
// Writes the property both ways: a false condition hides the controls, so callers need no separate
// hide for that case.
void showIf(bool visible, Controls controls) {
  for (TControl* c : controls) c->Visible = visible;
}

// ---- the component groups

struct VoiceSet {
  // One set of the three voice buttons. The bars have parallel sets, so the selection logic is
  // written once and applied to any of them.
  TControl *mainAndSub, *main, *sub;
};
// Form1 is read at the call, so the set is built afresh each time and must not be requested before
// the form exists.
VoiceSet liveVoices() {
  return {Form1->Image_SelectVoiceButton_M_S_JAP_N, Form1->Image_SelectVoiceButton_Main_JAP_N,
          Form1->Image_SelectVoiceButton_Sub_JAP_N};
}
VoiceSet playFileVoices() {
  return {Form1->Image_PlayFile_SelectVoiceButton_M_S_JAP_N, Form1->Image_PlayFile_SelectVoiceButton_Main_JAP_N,
          Form1->Image_PlayFile_SelectVoiceButton_Sub_JAP_N};
}
// The full-screen bar has a single set that live and file mode share. It is therefore missing from
// barControls, and each mode has to show or hide it itself.
VoiceSet fullScreenVoices() {
  return {Form2->Image_FullScreen_SelectVoiceButton_M_S_JAP_N, Form2->Image_FullScreen_SelectVoiceButton_Main_JAP_N,
          Form2->Image_FullScreen_SelectVoiceButton_Sub_JAP_N};
}
void hideVoices(const VoiceSet& set) { hide({set.mainAndSub, set.main, set.sub}); }
// Selection 1 shows only the main-and-sub button, 0 only main, 2 only sub; anything else leaves
// the set as it is.
void showVoicesBySelection(const VoiceSet& set) {
  // Returning before any write keeps the button shown last when the selection is out of range;
  // without it all three comparisons would fail and the whole set would vanish.
  if (VoiceSelection > 2) return;
  set.mainAndSub->Visible = VoiceSelection == 1;
  set.main->Visible = VoiceSelection == 0;
  set.sub->Visible = VoiceSelection == 2;
}

// Only level 0 of the main bar depends on the argument; the full-screen level 0 goes in either
// case. SetLiveTVControlPanel passes false without a usable device, so the main level 0 picture
// keeps its state there.
void hideSignalImages(bool includingMainLevel0) {
  if (includingMainLevel0) Form1->Image_TV_SignalLevel0->Visible = false;
  hide({Form1->Image_TV_SignalLevel1, Form1->Image_TV_SignalLevel2, Form1->Image_TV_SignalLevel3,
        Form1->Image_TV_SignalLevel4, Form1->Image_TV_SignalLevel5, Form2->Image_FullScreen_TV_SignalLevel0,
        Form2->Image_FullScreen_TV_SignalLevel1, Form2->Image_FullScreen_TV_SignalLevel2,
        Form2->Image_FullScreen_TV_SignalLevel3, Form2->Image_FullScreen_TV_SignalLevel4,
        Form2->Image_FullScreen_TV_SignalLevel5});
}
// The stream badges and their counts.
std::array<TControl*, 8> infoControls() {
  return {Form1->Image_Info_Audio,    Form1->Image_Info_CC,         Form1->Image_Info_TTX,
          Form1->Image_Info_Video,    Form1->Label_TTXCountNumber,  Form1->Label_VideoCountNumber,
          Form1->Label_CCCountNumber, Form1->Label_AudioCountNumber};
}
void showInfo(bool visible) {
  for (TControl* c : infoControls()) c->Visible = visible;
}
void hideInfo() { showInfo(false); }
void hideEPGDate() {
  hide({Form11->Label_Page2_EPG_Date, Form11->Image_EPGLisrView_DateRight_N, Form11->Image_EPGLisrView_DateLeft_N});
}
// Covers the time text, bar and pointer of both the main and the full-screen window, so the two
// cannot disagree.
void hideFileTime() {
  hide({Form1->Label_Video_Time, Form1->Image_PlayFile_TimeBar_Pointer_N, Form1->Image_TimeBar_M,
        Form2->Label_FullScreenPlayFileMenu_Time, Form2->Image_FullScreenPlayFileMenu_Pointer_N,
        Form2->Image_FullScreenPlayFileMenu_TimeBar});
}

// ---- which controls each mode's bars show

// A mode of the bars: live television, a file (or the play-file bar offering a recording), no graph.
enum BarMode : unsigned { kLiveBars = 1, kFileBars = 2, kNoGraphBars = 4, kEveryBars = 7 };
// A control of the bars and the modes that may show it; `moment`: a mouse-over or pressed picture,
// which a change of mode takes down with the rest.
struct BarControl {
  TControl* control;
  // Bit mask of BarMode values. A control with kEveryBars (7) passes the test for each mode, one
  // with kFileBars (2) only for the file mode.
  unsigned modes;
  bool moment = false;
};

// Builds the table anew on each call from the forms that exist at that moment, so no control
// pointer is kept between calls. Controls that both live and file mode show, such as the
// full-screen volume bar and capture button, are left out: a row here would have to name one mode
// and would hide them in the other.
std::vector<BarControl> barControls() {
  std::vector<BarControl> rows;
  // Null controls are dropped here, so enterBarMode can write through each row's pointer without a
  // check of its own.
  const auto add = [&rows](unsigned modes, std::initializer_list<TControl*> controls, bool moment = false) {
    for (TControl* c : controls)
      if (c) rows.push_back({c, modes, moment});
  };
  if (Form1) {
    // Signal level 0 has no row. SetLiveTVControlPanel sets it directly, and the other panels hide
    // it through hideSignalImages.
    add(kLiveBars, {Form1->Image_Live_ChUp_N, Form1->Image_Live_ChDown_N, Form1->Image_Live_Record_N,
                    Form1->Image_Live_Record_PN, Form1->Image_Live_Capture_N, Form1->Image_Live_MTS_N,
                    Form1->Image_Live_TTX_N, Form1->Image_Live_SubTitle_On_N, Form1->Image_Live_SubTitle_Off_N,
                    Form1->Image_Live_Volume_N, Form1->Image_Live_VolumeMute_N, Form1->Image_Live_VolumeBar,
                    Form1->Image_VolumeBar_Pad_N, Form1->Image_SelectVoiceButton_Main_JAP_N,
                    Form1->Image_SelectVoiceButton_Sub_JAP_N, Form1->Image_SelectVoiceButton_M_S_JAP_N,
                    Form1->Image_TV_SignalLevel1, Form1->Image_TV_SignalLevel2, Form1->Image_TV_SignalLevel3,
                    Form1->Image_TV_SignalLevel4, Form1->Image_TV_SignalLevel5});
    add(kLiveBars, {Form1->Image_Live_ChUp_M, Form1->Image_Live_ChDown_M}, true);
    // The Pause_M picture is an ordinary row, not a moment one, because playFileByRunState shows
    // it together with Pause_N in normal playback.
    add(kFileBars, {Form1->Image_PlayFile_Pause_N, Form1->Image_PlayFile_Pause_M, Form1->Image_PlayFile_Stop_N,
                    Form1->Image_PlayFile_Backward_N, Form1->Image_PlayFile_Forward_N, Form1->Image_PlayFile_Live_N,
                    Form1->Image_PlayFile_CM_N, Form1->Image_PlayFile_Capture_N, Form1->Image_PlayFile_MTS_N,
                    Form1->Image_PlayFile_TTX_N, Form1->Image_PlayFile_SubTitle_Off_N, Form1->Image_PlayFile_Volume_N,
                    Form1->Image_PlayFile_VolumeMute_N, Form1->Image_PlayFile_VolumeBar,
                    Form1->Image_PlayFile_VolumeBar_Pad_N, Form1->Image_PlayFile_SelectVoiceButton_Main_JAP_N,
                    Form1->Image_PlayFile_SelectVoiceButton_Sub_JAP_N,
                    Form1->Image_PlayFile_SelectVoiceButton_M_S_JAP_N, Form1->Image_TimeBar_M,
                    Form1->Image_PlayFile_TimeBar_Pointer_N, Form1->Label_Video_Time});
    // As moment rows these also go when the file mode is entered from another mode, but stay when
    // the file panel is merely refreshed, so a refresh does not disturb a pointer picture in use.
    add(kFileBars, {Form1->Image_PlayFile_VolumeMute_M, Form1->Image_PlayFile_TimeBar_Pointer_M}, true);
    // Play offers the recording chosen on the recorded-files page in every mode.
    add(kEveryBars, {Form1->Image_PlayFile_Play_N});
  }
  if (Form2) {
    add(kLiveBars, {Form2->Image_FullScreenLiveMenu_ChUp_N, Form2->Image_FullScreenLiveMenu_ChDown_N,
                    Form2->Image_FullScreenLiveMenu_Record_N, Form2->Image_FullScreenLiveMenu_Record_PN,
                    Form2->Image_FullScreenLiveMenu_MTS_N, Form2->Image_FullScreenLiveMenu_TTX_N,
                    Form2->Image_FullScreen_TV_SignalLevel1, Form2->Image_FullScreen_TV_SignalLevel2,
                    Form2->Image_FullScreen_TV_SignalLevel3, Form2->Image_FullScreen_TV_SignalLevel4,
                    Form2->Image_FullScreen_TV_SignalLevel5});
    add(kFileBars, {Form2->Image_FullScreenPlayFileMenu_Play_N, Form2->Image_FullScreenPlayFileMenu_Pause_N,
                    Form2->Image_FullScreenPlayFileMenu_Stop_N, Form2->Image_FullScreenPlayFileMenu_Backward_N,
                    Form2->Image_FullScreenPlayFileMenu_Forward_N, Form2->Image_FullScreenPlayFileMenu_Live_N,
                    Form2->Image_FullScreenPlayFileMenu_CM_N, Form2->Image_FullScreenPlayFileMenu_TimeBar,
                    Form2->Image_FullScreenPlayFileMenu_Pointer_N, Form2->Label_FullScreenPlayFileMenu_Time});
    add(kFileBars, {Form2->Image_FullScreenPlayFileMenu_Pointer_M}, true);
  }
  if (Form14) {
    add(kLiveBars, {Form14->Image_Minimum_Live_ChUp_N, Form14->Image_Minimum_Live_ChDown_N,
                    Form14->Image_Minimum_Live_Record_N, Form14->Image_Minimum_Live_Record_P_N});
    add(kFileBars, {Form14->Image_Minimum_PlayFile_Play_N, Form14->Image_Minimum_PlayFile_Pause_N,
                    Form14->Image_Minimum_PlayFile_Stop_N, Form14->Image_Minimum_PlayFile_Backward_N,
                    Form14->Image_MiniMum_PlayFile_Forward_N});
  }
  return rows;
}

// The bars become `mode`'s: every control of another mode goes, whatever showed it, and on a
// change of mode the mouse-over and pressed pictures too; the mode's own logic then shows its own.
unsigned barMode = 0;
void enterBarMode(unsigned mode) {
  // The comparison must come before barMode is overwritten. barMode starts at 0, which is no mode,
  // so the first call counts as a change.
  const bool changed = mode != barMode;
  barMode = mode;
  // Example for the file mode (2): a live row gives 1 & 2 = 0 and is hidden, while the Play row
  // gives 7 & 2 = 2 and stays. Nothing is shown here, and controls of the entered mode keep their
  // state, so the panel functions must hide their own unwanted ones.
  for (const BarControl& row : barControls())
    if ((row.modes & mode) == 0 || (changed && row.moment)) row.control->Visible = false;
}

// Asks again on each call rather than keeping the answer, so a device that comes or goes is
// noticed at the next panel update.
bool deviceAbsent() {
  return QLN_CheckMediaDeviceDedicatedExist(0, CurrentDeviceFriendlyName, CurrentDevicePath) == 0;
}
bool deviceSupported() { return CheckSelectDeviceFirendlyName(CurrentDeviceFriendlyName) != 0; }
bool filePlays() { return CurrentQuillonSource == kSourceFile; }
bool muted() { return GetEnvironmentSettingCurrentMuteStatus() != 0; }

// Belongs after the visibility changes of a panel function, so that the layout and the repaint
// work from the final set of buttons.
void arrange() {
  Form1->ArrangeControlBarButtons();
  Form2->ArrangeFullScreenMenuButtons();
  Form1->Invalidate();
}

void showEPGDate() {
  const DWORD networkType = QLN_CheckDigitalTVNetworkType();
  // For these two network types the date controls are left exactly as they are, neither shown nor
  // hidden.
  if (networkType == 11 || networkType == 12) return;
  SYSTEMTIME following{};
  // The local time stands in when the list has no following start time, so the date line still has
  // a valid day to count from.
  if (!GetEPGListFollowingStartTime(&following)) GetLocalTime(&following);
  SYSTEMTIME shown{};
  // The day shown is the base day moved by EPGDayOffset: with an offset of 2 and a base on the
  // 10th, the 12th is shown.
  AddDaysToDate(&shown, &following, EPGDayOffset);
  Form11->ShowEPGDate(shown);
  show({Form11->Label_Page2_EPG_Date, Form11->Image_EPGLisrView_DateRight_N, Form11->Image_EPGLisrView_DateLeft_N});
}

// Runs only from SetLiveTVControlPanel, after enterBarMode has cleared the other modes' controls
// and once a supported device and at least one channel are known.
void liveSetForChannels() {
  const bool isdbJapan = IsISDBNetwork == 1 && IsdbtLocation == 1;
  if (isdbJapan && GetCurrentNetworkType() == kNetworkKindOneSegment) {
    Form11->EnableBMLTab();
  } else {
    Form11->DisableBMLTab();
  }
  // With ISDB in the Japanese location the teletext buttons are not touched here; elsewhere they
  // follow whether the current program has a data PID.
  if (!isdbJapan) {
    showIf(GetCurrentProgramDataPID() != kNoPid, {Form1->Image_Live_TTX_N, Form2->Image_FullScreenLiveMenu_TTX_N});
  }
  showEPGDate();
  // Any nonzero IsISDBNetwork brings the voice buttons, whereas isdbJapan above asks for exactly 1
  // together with the location.
  if (IsISDBNetwork) {
    showVoicesBySelection(liveVoices());
    showVoicesBySelection(fullScreenVoices());
  } else {
    hideVoices(liveVoices());
    hideVoices(fullScreenVoices());
  }
  // The audio switch is offered only where there is a choice: one audio stream hides it, two show
  // it.
  showIf(GetCurrentProgramAudioCount() > 1, {Form1->Image_Live_MTS_N, Form2->Image_FullScreenLiveMenu_MTS_N});
  show({Form1->Image_Live_Capture_N, Form2->Image_FullScreenLiveMenu_CAP_N});
  if (CaptionsOn) {
    Form1->Image_Live_SubTitle_On_N->Visible = true;
  } else {
    Form1->Image_Live_SubTitle_Off_N->Visible = true;
  }
  show({Form1->Image_Live_ChDown_N, Form1->Image_Live_ChUp_N, Form2->Image_FullScreenLiveMenu_ChDown_N,
        Form2->Image_FullScreenLiveMenu_ChUp_N, Form14->Image_Minimum_Live_ChDown_N, Form14->Image_Minimum_Live_ChUp_N});
  // The badges of the stream on air: a change of mode (a booked recording's start among them)
  // hides them with the rest of the bars.
  if (CurrentQuillonSource == kSourceLive) showInfo(true);
  // Read once so that the idle and the running buttons of the three bars are set from the same
  // answer and exactly one of each pair shows.
  const bool recording = GetCurrentRecordStatus() != 0;
  showIf(!recording, {Form1->Image_Live_Record_N, Form2->Image_FullScreenLiveMenu_Record_N,
                      Form14->Image_Minimum_Live_Record_N});
  showIf(recording, {Form1->Image_Live_Record_PN, Form2->Image_FullScreenLiveMenu_Record_PN,
                     Form14->Image_Minimum_Live_Record_P_N});
  show({Form1->Image_Live_VolumeBar, Form1->Image_VolumeBar_Pad_N, Form2->Image_FullScreenLiveMenu_VolumeBar,
        Form2->Image_FullScreenLiveMenu_VolumeBar_Pad_N});
  showIf(!muted(), {Form1->Image_Live_Volume_N, Form2->Image_FullScreenLiveMenu_Volume_N});
  showIf(muted(), {Form1->Image_Live_VolumeMute_N, Form2->Image_FullScreenLiveMenu_VolumeMute_N});
}

}  // namespace

// Swaps the record buttons in place without rebuilding the panels or changing the bar mode. It
// tolerates forms that do not exist yet.
void ShowRecordButtons() {
  const bool recording = GetCurrentRecordStatus() != 0;
  struct Pair {
    TControl* idle;
    TControl* running;
  };
  // The braces set the pointers to null, so the pair of a missing form is recognised and skipped
  // in the loop.
  std::array<Pair, 3> pairs{};
  if (Form1) pairs[0] = {Form1->Image_Live_Record_N, Form1->Image_Live_Record_PN};
  if (Form2) pairs[1] = {Form2->Image_FullScreenLiveMenu_Record_N, Form2->Image_FullScreenLiveMenu_Record_PN};
  if (Form14) pairs[2] = {Form14->Image_Minimum_Live_Record_N, Form14->Image_Minimum_Live_Record_P_N};
  for (const Pair& pair : pairs) {
    // A bar that shows neither button (another mode, no channels) stays as it is.
    if (!pair.idle || !pair.running || (!pair.idle->Visible && !pair.running->Visible)) continue;
    // The skip test above must precede these writes: without it a bar in file mode or without
    // channels would suddenly gain a record button.
    pair.idle->Visible = !recording;
    pair.running->Visible = recording;
  }
}

namespace {

// The play-file bars by run state and speed; `capture` says whether capture is allowed.
void playFileByRunState() {
  // Capture is withheld for the whole playback of an opened file, whatever the run state.
  const bool capture = !PlayingOpenedFile;
  TControl* const captures[] = {Form1->Image_PlayFile_Capture_N, Form2->Image_FullScreenLiveMenu_CAP_N};
  auto setCapture = [&](bool visible) {
    for (TControl* c : captures) c->Visible = visible;
  };
  // The list's backing array lives only as long as this local variable. Returning or storing such
  // a Controls value would leave it pointing at dead memory.
  const Controls play = {Form1->Image_PlayFile_Play_N, Form2->Image_FullScreenPlayFileMenu_Play_N,
                         Form14->Image_Minimum_PlayFile_Play_N};
  const Controls pause = {Form1->Image_PlayFile_Pause_N, Form1->Image_PlayFile_Pause_M,
                          Form2->Image_FullScreenPlayFileMenu_Pause_N, Form14->Image_Minimum_PlayFile_Pause_N};
  const Controls stop = {Form1->Image_PlayFile_Stop_N, Form2->Image_FullScreenPlayFileMenu_Stop_N,
                         Form14->Image_Minimum_PlayFile_Stop_N};
  const Controls steps = {Form1->Image_PlayFile_Forward_N, Form1->Image_PlayFile_Backward_N,
                          Form2->Image_FullScreenPlayFileMenu_Backward_N, Form2->Image_FullScreenPlayFileMenu_Forward_N,
                          Form14->Image_Minimum_PlayFile_Backward_N, Form14->Image_MiniMum_PlayFile_Forward_N};
  // The fast case must be tested before the plain running case, which would otherwise catch it. At
  // speed 2.0 Play takes the place of Pause and capture is off; at 1.0 or slower the next branch
  // applies.
  if (QuillonStatus == kRunning && PlaySpeed > 1.0) {
    show(steps);
    show(play);
    show(stop);
    hide(pause);
    setCapture(false);
  } else if (QuillonStatus == kRunning) {
    show(steps);
    show(pause);
    show(stop);
    hide(play);
    setCapture(capture);
  } else if (QuillonStatus == kPaused) {
    // Paused offers Play and Stop but no stepping. Capture stays possible, unlike in fast
    // playback.
    show(play);
    show(stop);
    hide(pause);
    hide(steps);
    setCapture(capture);
  } else {
    show(play);
    hide(pause);
    hide(stop);
    hide(steps);
    setCapture(false);
    // SetPlayFileControlPanel has already shown the caption button, and perhaps the CM and voice
    // buttons, before calling here. This takes them down again for a stopped file, so the call
    // must stay after those lines.
    hide({Form1->Image_PlayFile_SubTitle_Off_N, Form1->Image_PlayFile_CM_N, Form2->Image_FullScreenLiveMenu_CC_Off_N,
          Form2->Image_FullScreenPlayFileMenu_CM_N});
    hideVoices(playFileVoices());
    hideVoices(fullScreenVoices());
  }
}

// The time bar while the file runs or pauses; the volume in every run state (a stopped file is
// one Play away from sound).
void playFileTimeAndVolume() {
  const Controls bars = {Form1->Image_TimeBar_M,
                         Form2->Image_FullScreenPlayFileMenu_TimeBar,
                         Form1->Image_PlayFile_TimeBar_Pointer_N,
                         Form2->Image_FullScreenPlayFileMenu_Pointer_N,
                         Form1->Label_Video_Time,
                         Form2->Label_FullScreenPlayFileMenu_Time};
  showIf(QuillonStatus == kRunning || QuillonStatus == kPaused, bars);
  // The full-screen volume controls carry live menu names but serve file playback as well, so both
  // modes have to set them.
  show({Form1->Image_PlayFile_VolumeBar, Form1->Image_PlayFile_VolumeBar_Pad_N,
        Form2->Image_FullScreenLiveMenu_VolumeBar_Pad_N, Form2->Image_FullScreenLiveMenu_VolumeBar});
  showIf(!muted(), {Form1->Image_PlayFile_Volume_N, Form2->Image_FullScreenLiveMenu_Volume_N});
  showIf(muted(), {Form1->Image_PlayFile_VolumeMute_N, Form2->Image_FullScreenLiveMenu_VolumeMute_N});
}

}  // namespace

// Within the live mode there are three outcomes: no usable device, a device without channels, and
// the full live set. Call it again whenever the device, the channel count or the recording state
// changes.
void SetLiveTVControlPanel() {
  enterBarMode(kLiveBars);
  if (!deviceAbsent() && deviceSupported()) {
    // The base signal picture belongs to reception, so it stays away while a file is the current
    // source, even with a working device.
    Form1->Image_TV_SignalLevel0->Visible = !filePlays();
    if (GetDigitalTVTotalChannelNumber() != 0) {
      liveSetForChannels();
    } else {
      hideEPGDate();
      hideVoices(liveVoices());
      hideVoices(fullScreenVoices());
    }
  } else {
    // enterBarMode spares the live controls in live mode, so without a usable device they have to
    // be taken down by name here.
    hide({Form1->Image_Live_MTS_N, Form2->Image_FullScreenLiveMenu_MTS_N, Form1->Image_Live_SubTitle_On_N,
          Form1->Image_Live_SubTitle_Off_N, Form1->Image_Live_Capture_N, Form2->Image_FullScreenLiveMenu_CAP_N,
          Form1->Image_Live_ChDown_N, Form1->Image_Live_ChUp_N, Form1->Image_Live_Record_N,
          Form1->Image_Live_Record_PN, Form1->Image_Live_Volume_N, Form1->Image_Live_VolumeBar,
          Form1->Image_VolumeBar_Pad_N, Form1->Image_Live_VolumeMute_N});
    hideInfo();
    hideSignalImages(false);
    hideEPGDate();
    hideVoices(liveVoices());
    hideVoices(fullScreenVoices());
  }
  if (!filePlays()) hideFileTime();
  Form11->CheckNetworkTypeButtons();
  arrange();
}

// Serves two situations: a file is the current source, or the file bar merely offers a recording
// for playback. In the second case little more than the Play button can remain.
void SetPlayFileControlPanel() {
  enterBarMode(kFileBars);
  if (filePlays()) {
    if (IsdbtLocation == 1) {
      showVoicesBySelection(playFileVoices());
      showVoicesBySelection(fullScreenVoices());
    }
    // The comparison is exact: any speed other than 1.0, slower or faster, hides the CM buttons.
    showIf(PlaySpeed == 1.0, {Form1->Image_PlayFile_CM_N, Form2->Image_FullScreenPlayFileMenu_CM_N});
    hide({Form1->Image_PlayFile_MTS_N, Form2->Image_FullScreenLiveMenu_MTS_N});
    show({Form1->Image_PlayFile_SubTitle_Off_N, Form2->Image_FullScreenLiveMenu_CC_Off_N});
    // Must follow the caption, CM and voice lines above, because its stopped branch hides what
    // they have just shown.
    playFileByRunState();
    hide({Form1->Image_Live_Volume_N, Form1->Image_VolumeBar_Pad_N});
    playFileTimeAndVolume();
    hideSignalImages(true);
    // The stream badges while the file runs or pauses, whichever mode came before.
    showInfo(QuillonStatus != kStopped);
  } else {
    // Play mirrors the selection marker of the recorded-files list: no marked recording, no Play
    // button. The marker must be up to date before this function runs.
    Form1->Image_PlayFile_Play_N->Visible = Form11->Image_RecFileListView_Select->Visible;
    Form11->DisableBMLTab();
    // The file controls in this list are needed because enterBarMode keeps them in file mode; they
    // would otherwise remain from a playback that has ended.
    hide({Form1->Image_Live_MTS_N, Form2->Image_FullScreenLiveMenu_MTS_N, Form1->Image_Live_SubTitle_On_N,
          Form1->Image_Live_SubTitle_Off_N, Form1->Image_Live_Capture_N, Form1->Image_Live_ChDown_N,
          Form1->Image_Live_ChDown_M, Form1->Image_Live_ChUp_N, Form1->Image_Live_ChUp_M, Form1->Image_Live_Record_N,
          Form1->Image_Live_Record_PN, Form1->Image_Live_Volume_N, Form1->Image_Live_VolumeBar,
          Form1->Image_VolumeBar_Pad_N, Form1->Image_Live_VolumeMute_N, Form1->Image_PlayFile_CM_N,
          Form1->Image_PlayFile_Stop_N, Form1->Image_PlayFile_Pause_N, Form1->Image_PlayFile_Pause_M,
          Form1->Image_PlayFile_Capture_N, Form1->Image_PlayFile_TTX_N, Form1->Image_PlayFile_SubTitle_Off_N,
          Form1->Image_PlayFile_Forward_N, Form1->Image_PlayFile_Backward_N, Form1->Image_PlayFile_VolumeBar,
          Form1->Image_PlayFile_VolumeBar_Pad_N, Form1->Image_PlayFile_Volume_N, Form1->Image_PlayFile_VolumeMute_N,
          Form2->Image_FullScreenLiveMenu_CAP_N, Form2->Image_FullScreenLiveMenu_TTX_N,
          Form2->Image_FullScreenLiveMenu_CC_Off_N});
    hideInfo();
    hideVoices(liveVoices());
    hideVoices(playFileVoices());
    hideVoices(fullScreenVoices());
  }
  arrange();
  Form11->CheckNetworkTypeButtons();
}

void SetNoGraphControlPanel() {
  // Of the controls in the table only the Play button carries this mode's bit, so all others are
  // hidden by this call. The list below also reaches shared controls that have no row.
  enterBarMode(kNoGraphBars);
  Form1->Image_PlayFile_Play_N->Visible = Form11->Image_RecFileListView_Select->Visible;
  Form11->DisableBMLTab();
  hide({Form1->Image_PlayFile_CM_N, Form2->Image_FullScreenPlayFileMenu_CM_N, Form1->Image_PlayFile_Pause_N,
        Form1->Image_PlayFile_Pause_M, Form2->Image_FullScreenLiveMenu_CAP_N, Form1->Image_PlayFile_TTX_N,
        Form1->Image_Live_TTX_N, Form1->Image_PlayFile_SubTitle_Off_N, Form2->Image_FullScreenLiveMenu_CC_Off_N,
        Form1->Image_PlayFile_Forward_N, Form1->Image_PlayFile_Backward_N, Form1->Image_PlayFile_VolumeBar,
        Form1->Image_PlayFile_VolumeBar_Pad_N, Form1->Image_PlayFile_Volume_N, Form1->Image_PlayFile_VolumeMute_N,
        Form1->Image_Live_MTS_N, Form2->Image_FullScreenLiveMenu_MTS_N, Form1->Image_Live_Capture_N,
        Form1->Image_Live_SubTitle_On_N, Form1->Image_Live_SubTitle_Off_N, Form1->Image_Live_ChUp_N,
        Form1->Image_Live_ChUp_M, Form1->Image_Live_ChDown_N, Form1->Image_Live_ChDown_M, Form1->Image_Live_Record_N,
        Form1->Image_Live_Record_PN, Form1->Image_Live_Volume_N, Form1->Image_Live_VolumeBar,
        Form1->Image_VolumeBar_Pad_N});
  hideVoices(playFileVoices());
  hideEPGDate();
  if (deviceAbsent()) {
    hide({Form1->Image_Live_SubTitle_On_N, Form1->Image_Live_SubTitle_Off_N});
    // Runs the full-screen form's double-click handler with a null sender, only while that form is
    // visible and no file plays. Whatever is changed in that handler takes effect here too, and it
    // must not rely on its sender.
    if (Form2->Visible && !filePlays()) Form2->FormDblClick(nullptr);
  } else if (!deviceSupported()) {
    hide({Form1->Image_Live_SubTitle_On_N, Form1->Image_Live_SubTitle_Off_N});
  }
  hideSignalImages(true);
  hideInfo();
  hideVoices(liveVoices());
  hideVoices(fullScreenVoices());
  Form11->CheckNetworkTypeButtons();
  arrange();
}

// Leaves barMode as it was. Entering the same mode afterwards does not count as a change, so
// enterBarMode then leaves that mode's moment pictures alone.
void ResetControlPanels() {
  hide({Form1->Image_PlayFile_MTS_N, Form1->Image_PlayFile_CM_N, Form1->Image_PlayFile_Stop_N,
        Form1->Image_PlayFile_Play_N, Form1->Image_PlayFile_Pause_N, Form1->Image_PlayFile_Pause_M,
        Form1->Image_PlayFile_Capture_N, Form1->Image_PlayFile_TTX_N, Form1->Image_PlayFile_SubTitle_Off_N,
        Form1->Image_PlayFile_Forward_N, Form1->Image_PlayFile_Backward_N, Form1->Image_PlayFile_VolumeBar,
        Form1->Image_PlayFile_VolumeBar_Pad_N, Form1->Image_PlayFile_Volume_N, Form1->Image_PlayFile_VolumeMute_N,
        Form1->Image_PlayFile_VolumeMute_M, Form2->Image_FullScreenLiveMenu_MTS_N,
        Form2->Image_FullScreenPlayFileMenu_CM_N, Form2->Image_FullScreenPlayFileMenu_Stop_N,
        Form2->Image_FullScreenPlayFileMenu_Play_N, Form2->Image_FullScreenPlayFileMenu_Forward_N,
        Form2->Image_FullScreenPlayFileMenu_Backward_N, Form2->Image_FullScreenLiveMenu_CAP_N,
        Form2->Image_FullScreenLiveMenu_TTX_N, Form2->Image_FullScreenLiveMenu_CC_Off_N, Form1->Image_Live_MTS_N,
        Form1->Image_Live_Capture_N, Form1->Image_Live_SubTitle_On_N, Form1->Image_Live_SubTitle_Off_N,
        Form1->Image_Live_TTX_N, Form1->Image_Live_ChUp_N, Form1->Image_Live_ChUp_M, Form1->Image_Live_Record_N,
        Form1->Image_Live_Record_PN, Form1->Image_Live_Volume_N});
  hideVoices(playFileVoices());
  hideVoices(fullScreenVoices());
  hideSignalImages(true);
  hideInfo();
  Form11->DisableBMLTab();
  Form11->CheckNetworkTypeButtons();
  arrange();
}

// Takes one of two paths: default values on the first start, or the values kept from earlier
// sessions. The calls that take a final flag get 1 on the first path and 0 on the second.
void ApplyStoredSettings() {
  DWORD maximum = 0;
  BYTE steps = 0;
  GetVolumeRange(&maximum, &steps);
  if (GetEnvironmentSettingSystemInitialStartFlag() == 1) {
    // Cleared before the defaults are applied, so the next start takes the stored path.
    DisableEnvironmentSettingSystemInitialStartFlag();
    ApplyMuteStatus(0, 1);
    SetVolume(maximum);
    SetVolumeBarPosition(static_cast<LONG>(maximum));
    ApplyAudioBalance(0, 1);
    VoiceSelection = 1;
    SetVoiceSelect(1, 1);
    // Settings 0 to 3 are brightness, contrast, hue and saturation, numbered as in the calls at
    // the end of this function. The fourth value of the range is applied; a setting whose range
    // cannot be read is left alone.
    for (DWORD setting = 0; setting < 4; ++setting) {
      FLOAT range[4] = {};
      if (QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange(setting, range)) {
        VideoDecoderQualityAdjustment(setting, range[3], 1);
      }
    }
    return;
  }
  // Stays 0 when sound is muted or the volume range is unusable, so both the volume and its bar
  // then start at the bottom.
  DWORD level = 0;
  if (GetEnvironmentSettingCurrentMuteStatus()) {
    ApplyMuteStatus(1, 0);
  } else {
    // 300 units of -3000 to 0 per step for a maximum of 100 in 10 steps.
    const LONG perStep = steps != 0 && maximum / steps != 0 ? static_cast<LONG>(maximum / steps) : 0;
    // With a maximum of 100 in 10 steps, perStep is 10 and unit is 300. Zero steps or a maximum
    // below the step count gives perStep 0, and a perStep above 3000 gives unit 0; both tests
    // prevent a division by zero.
    const LONG unit = perStep != 0 ? 3000 / perStep : 0;
    if (unit != 0) {
      // The lowest value is rounded to a whole number of units. For perStep 7, unit is 428 and
      // base is -2996 rather than -3000; for unit 300 it is exactly -3000.
      const LONG base = -(3000 / unit) * unit;
      const LONG stored = GetEnvironmentSettingCurrentVolumeValue();
      // Example with 10 steps and unit 300: a stored -1500 gives (-1500 + 3000) / 300 = 5, so
      // level 50. The division drops the remainder, so -1400 also gives 50.
      const LONG computed = static_cast<LONG>(steps) * ((stored - base) / unit);
      // A stored value below the base is held at 0 and one above zero at the maximum. The sign is
      // tested before the cast, since a negative number would turn into a huge DWORD.
      level = computed <= 0 ? 0 : std::min<DWORD>(static_cast<DWORD>(computed), maximum);
    }
    ApplyMuteStatus(0, 0);
  }
  SetVolume(level);
  ApplyStoredVolumeBar(static_cast<LONG>(level));
  ApplyAudioBalance(GetEnvironmentSettingCurrentAudioBalance(), 0);
  // The global is set as well because showVoicesBySelection reads it when the panels are next
  // built.
  VoiceSelection = GetEnvironmentSettingCurrentVoiceType();
  SetVoiceSelect(VoiceSelection, 0);
  VideoDecoderQualityAdjustment(0, GetEnvironmentSettingCurrentDigitalBrightness(), 0);
  VideoDecoderQualityAdjustment(1, GetEnvironmentSettingCurrentDigitalContrast(), 0);
  VideoDecoderQualityAdjustment(2, GetEnvironmentSettingCurrentDigitalHue(), 0);
  VideoDecoderQualityAdjustment(3, GetEnvironmentSettingCurrentDigitalSaturation(), 0);
}

// Ends the active schedule entry: a one-time entry is deleted, a repeating one is moved to its
// next day. Does nothing when no entry is active (-1).
void FinishActiveSchedule() {
  const LONG index = GetActiveScheduleIndex();
  if (index == -1) return;
  const DWORD position = static_cast<DWORD>(index);
  // Comes before the entry is read, so the active mark is gone even if reading fails and the
  // function returns early.
  UnmarkScheduleActive(position);
  SCHEDULE_LIST_INFO entry{};
  if (!GetScheduleListItem(position, &entry)) return;
  // Mode and weekday are copied out before the entry's buffers are freed; nothing reads the entry
  // after that. The free stands ahead of all the branches, so no return below can leak the
  // buffers.
  const DWORD mode = entry.RepeatMode;
  const WORD day = entry.Start.wDayOfWeek;
  freeScheduleBuffers(&entry);
  const WORD row = static_cast<WORD>(position);
  if (mode == 0) {
    // The icon is cleared while the row number still refers to this entry; after the deletion it
    // may belong to another one or to none.
    Form11->ClearScheduleStateIcon(row);
    Form11->DeleteScheduleItem(row);
    return;
  }
  // Days to the next occurrence, counted from the weekday of the start, where Sunday is 0 and
  // Saturday 6.
  WORD days = 0;
  if (mode == 1) {
    days = 1;
  } else if (mode <= 8) {
    // Modes 2 to 8 stand for one fixed weekday each, so the next occurrence is a week later.
    days = 7;
  } else if (mode == 9) {
    // Monday to Friday: from Friday (5) it is 3 days to Monday, otherwise the next day.
    days = day == 5 ? 3 : 1;
  } else if (mode == 10) {
    // Monday to Saturday: from Saturday (6) it is 2 days to Monday, skipping Sunday.
    days = day == 6 ? 2 : 1;
  } else if (mode == 11) {
    // Weekends: from Sunday (0) it is 6 days to Saturday, and from Saturday 1 day to Sunday.
    days = day == 0 ? 6 : 1;
  } else {
    // An unknown mode leaves the entry in the list with its dates unchanged; only its active mark
    // has been removed.
    return;
  }
  Form11->DrawScheduleStateIcon(row, 0);
  Form11->ShiftScheduleItemDays(row, days);
}

// Counts how many days start and end must move together until the end is no longer before the
// reference and the start falls on a weekday the mode allows. The inputs are not changed. A result
// of 0 means either that the entry already fits or that the arguments were refused; the caller
// cannot tell which.
DWORD GetScheduleRepeatDayOffset(const SYSTEMTIME* reference, const SYSTEMTIME* start, const SYSTEMTIME* end,
                                 DWORD mode) {
  if (reference == nullptr || start == nullptr || end == nullptr || mode == 0 || mode > 11) return 0;
  // A stored date that is no date would never compare as later than the reference.
  FILETIME unused;
  if (!SystemTimeToFileTime(reference, &unused) || !SystemTimeToFileTime(start, &unused) ||
      !SystemTimeToFileTime(end, &unused))
    return 0;
  // Lateness is judged by the end and the weekday by the start. An entry from Friday 23:00 to
  // Saturday 01:00 therefore still counts as Friday's at 00:30 on Saturday.
  SYSTEMTIME s = *start, e = *end;
  auto moveOn = [&] {
    // The date check above ignores the weekday field, so the remainder keeps an odd stored value
    // within 0 to 6.
    const WORD day = s.wDayOfWeek % 7;
    const bool late = IsSystemTimeNotBefore(&e, reference) == 0;
    if (mode == 1) return late;
    // Mode 2 is Sunday and mode 8 Saturday: mode 4, for example, waits for day 2, Tuesday.
    if (mode <= 8) return late || day != mode - 2;
    // For a Friday entry already over by Saturday, Saturday (6) and Sunday (0) are passed and
    // Monday ends the search after 3 days, the same step FinishActiveSchedule takes.
    if (mode == 9) return late || day == 0 || day > 5;
    if (mode == 10) return late || day == 0;
    return late || (day != 0 && day != 6);
  };
  DWORD days = 0;
  // The limit is tested first and ends the search for a date far in the past. A result equal to
  // the limit therefore does not prove that a fitting day was found.
  while (days < kMaxScheduleRepeatDays && moveOn()) {
    // The copies keep the source and the destination of AddDaysToDate apart. The search relies on
    // the moved start carrying its new weekday, because moveOn reads it on the next pass.
    const SYSTEMTIME s0 = s, e0 = e;
    AddDaysToDate(&s, &s0, 1);
    AddDaysToDate(&e, &e0, 1);
    ++days;
  }
  return days;
}

}  // namespace viewer
