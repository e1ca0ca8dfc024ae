// The main window: the video panel with its logo and no-signal covers, the title bar, the live and
// play-file control bars, the channel and programme labels, and the display-mode and playback
// flags that the viewer core reads.
#pragma once

#include <functional>

#include "viewer/forms/FormComponents.h"
#include "viewer/forms/VolumePad.h"

namespace viewer {
struct RECORD_LIST_INFO;
}  // namespace viewer

#define DTV_TFORM1_COMPONENTS(X)                     \
  X(TPanel, Panel_BigLogo)                           \
  X(TPanel, Panel_Video_Main_Panel)                  \
  X(TPanel, Panel_Subtitle_Main_Panel)               \
  X(TImage, Image_MainBackGround)                    \
  X(TImage, Image_Lose_Signal_Japanese)              \
  X(TImage, Image_Lose_Signal_ENG)                   \
  X(TImage, Image_Lose_Signal_Portuguese)            \
  X(TTntLabel, Label_Main_Title_Bar)                 \
  X(TImage, Image_Live_Guid_On_N)                    \
  X(TImage, Image_Live_Guid_Off_N)                   \
  X(TImage, Image_Play_Guid_On_N)                    \
  X(TImage, Image_Play_Guid_Off_N)                   \
  X(TImage, Image_TV_SignalLevel0)                   \
  X(TImage, Image_TV_SignalLevel1)                   \
  X(TImage, Image_TV_SignalLevel2)                   \
  X(TImage, Image_TV_SignalLevel3)                   \
  X(TImage, Image_TV_SignalLevel4)                   \
  X(TImage, Image_TV_SignalLevel5)                   \
  X(TImage, Image_Info_Video)                        \
  X(TImage, Image_Info_Audio)                        \
  X(TImage, Image_Info_CC)                           \
  X(TImage, Image_Info_TTX)                          \
  X(TTntLabel, Label_VideoCountNumber)               \
  X(TTntLabel, Label_AudioCountNumber)               \
  X(TTntLabel, Label_CCCountNumber)                  \
  X(TTntLabel, Label_TTXCountNumber)                 \
  X(TTntLabel, Label_EPG)                            \
  X(TTntLabel, Label_EPGText)                        \
  X(TTntLabel, Label_StartDateTime)                  \
  X(TTntLabel, Label_StopDateTime)                   \
  X(TTntLabel, Label_MessageOrFileNameOrChAndServiceName) \
  X(TImage, Image_Live_ChUp_N)                       \
  X(TImage, Image_Live_ChUp_M)                       \
  X(TImage, Image_Live_ChDown_N)                     \
  X(TImage, Image_Live_ChDown_M)                     \
  X(TImage, Image_Live_Record_N)                     \
  X(TImage, Image_Live_Record_PN)                    \
  X(TImage, Image_Live_Capture_N)                    \
  X(TImage, Image_Live_MTS_N)                        \
  X(TImage, Image_Live_TTX_N)                        \
  X(TImage, Image_Live_SubTitle_On_N)                \
  X(TImage, Image_Live_SubTitle_Off_N)               \
  X(TImage, Image_Live_Volume_N)                     \
  X(TImage, Image_Live_VolumeMute_N)                 \
  X(TImage, Image_Live_VolumeBar)                    \
  X(TImage, Image_VolumeBar_Pad_N)                   \
  X(TImage, Image_SelectVoiceButton_Main_JAP_N)      \
  X(TImage, Image_SelectVoiceButton_Sub_JAP_N)       \
  X(TImage, Image_SelectVoiceButton_M_S_JAP_N)       \
  X(TImage, Image_PlayFile_Play_N)                   \
  X(TImage, Image_PlayFile_Pause_N)                  \
  X(TImage, Image_PlayFile_Pause_M)                  \
  X(TImage, Image_PlayFile_Stop_N)                   \
  X(TImage, Image_PlayFile_Backward_N)               \
  X(TImage, Image_PlayFile_Forward_N)                \
  X(TImage, Image_PlayFile_Live_N)                   \
  X(TImage, Image_PlayFile_CM_N)                     \
  X(TImage, Image_PlayFile_Capture_N)                \
  X(TImage, Image_PlayFile_MTS_N)                    \
  X(TImage, Image_PlayFile_TTX_N)                    \
  X(TImage, Image_PlayFile_SubTitle_Off_N)           \
  X(TImage, Image_PlayFile_Volume_N)                 \
  X(TImage, Image_PlayFile_VolumeMute_N)             \
  X(TImage, Image_PlayFile_VolumeMute_M)             \
  X(TImage, Image_PlayFile_VolumeBar)                \
  X(TImage, Image_PlayFile_VolumeBar_Pad_N)          \
  X(TImage, Image_PlayFile_SelectVoiceButton_Main_JAP_N) \
  X(TImage, Image_PlayFile_SelectVoiceButton_Sub_JAP_N) \
  X(TImage, Image_PlayFile_SelectVoiceButton_M_S_JAP_N) \
  X(TImage, Image_TimeBar_M)                         \
  X(TImage, Image_PlayFile_TimeBar_Pointer_N)        \
  X(TImage, Image_PlayFile_TimeBar_Pointer_M)        \
  X(TTntLabel, Label_Video_Time)

// The volume bars: the pad travels from offset 0 to 70 and is read on a scale of 65 pixels.
inline constexpr int kVolumePadTravel = 70;
inline constexpr int kVolumeReadScale = 65;


class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* owner);

  DTV_TFORM1_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)

  // Refills the title, channel, service and EPG labels for the live channel or the playing file.
  void ShowChannelInformation();
  // Chooses and applies the control-panel set for the media source and the menu window's page.
  void RefreshControlPanels();
  // Hides every mouse-over picture except the one of `normal`; Image_MainBackGround hides all.
  void HideHoverImagesExcept(TImage* normal);
  // Gives the media library the video window and the caption flag of the current display mode.
  void UpdateVideoWindowPosition();
  void EnterWindowedVideoMode();
  // Packs the visible optional buttons of the control bars after a panel change.
  void ArrangeControlBarButtons();
  void UpdateVolumeBars(LONG volume);
  void PlaceVolumePad(LONG volume);
  // Row of a logical channel in the main window's own row tables, 0xFFFF when it has none.
  WORD FindChannelRowIndex(WORD logicalChannel);
  void HandleDevicePowerBroadcastManagementEvent(TMessage& message);
  // The close box: asks its questions, then ends the application.
  void Image_Close_MClick(TObject* Sender);

  // The window's own messages: minimum size, the resizing corner, relayout on size, power events.
  void WndProc(TMessage& message) override;
  // Every component of the window by name (the table in Unit1.cpp), with the skin's wiring.
  forms::FormBuilder* Skin = nullptr;

  // Frame and layout.
  void LayoutMainWindow(int force);
  void LayoutVideoPanel();
  void SyncPlayFileVolumeBar();
  void ApplyVolumeBarPosition();
  void FormPaint(TObject* Sender);
  // Draws `count` characters at (x, y) of a picture's DC in the windows' bold font.
  void DrawTextAt(HDC dc, WORD x, WORD height, WORD width, const char* faceName, WORD count, LPCWSTR text, WORD y);
  void UpdateAudioSelection();
  // Copies `text` into *out (at most capacity - 1 characters) and drops characters from its end
  // while the label's font measures it wider than `maxWidth`; 1 when it was shortened.
  DWORD FitTextToCanvas(const UnicodeString& text, TLabel* canvasOf, int capacity, UnicodeString* out, int maxWidth);
  void StepChannelInList(BYTE up);

  // Volume and voice (Unit1Volume.cpp): mute and unmute on either bar, clicks on the fills and on
  // the bars' volume rows (panel coordinates), and the voice buttons' release (next voice).
  void Image_Live_Volume_MClick(TObject* Sender);
  void Image_PlayFile_Volume_MClick(TObject* Sender);
  void Image_Live_VolumeMute_MClick(TObject* Sender);
  void Image_PlayFile_VolumeMute_MClick(TObject* Sender);
  void Image_Live_VolumeBarMouseDown(TMouseButton Button, int X, int Y);
  void Image_PlayFile_VolumeBarMouseDown(TMouseButton Button, int X, int Y);
  void Image_Live_BackGroundMouseDown(TMouseButton Button, int X, int Y);
  // False when the press lies outside the volume row (the window drags then).
  bool Image_PlayFile_BackGroundMouseDown(TMouseButton Button, int X, int Y);
  // `shownVoice` is the voice of the released button (0 main, 1 main and sub, 2 sub).
  void SelectVoiceButtonMouseUp(bool playFileBar, DWORD shownVoice, TMouseButton Button);

  // Title bar.
  void Image_Help_MClick(TObject* Sender);
  void Image_MinFrame_MClick(TObject* Sender);
  void Image_MaxFrame_MClick(TObject* Sender);
  void Image_ModeChange_MClick(TObject* Sender);
  void Image_BigLogoDblClick(TObject* Sender);
  void Panel_Video_Main_PanelDblClick(TObject* Sender);

  // Control bars.
  void Image_Live_ChUp_MClick(TObject* Sender);
  void Image_Live_ChDown_MClick(TObject* Sender);
  void Image_Live_Record_MClick(TObject* Sender);
  void Image_Live_Record_PMClick(TObject* Sender);
  void Image_PlayFile_Play_MClick(TObject* Sender);
  // The play-file bar's steps that the recorded-files page and the power resume run too.
  // The time bar empty, its pointer at the start.
  void EmptyTimeBar();
  // Once a file's graph is built: its length read, the time bar emptied while the graph is
  // stopped, and playback started on `surface` (none without one).
  void StartBuiltFileGraph(HWND surface);
  // Trick play back to normal speed on the graph it runs on.
  static void ReturnToNormalSpeed();
  // A running recording stopped (and its schedule finished) for a file to play; none of the main
  // window's record pictures shows.
  static void StopRecordingForPlayback();
  // Recording `index` of the list (`record`) marked playing and its graph built; a graph that fails is
  // taken down and the mark released. Sets the file's duration.
  void OpenRecordGraph(DWORD index, const viewer::RECORD_LIST_INFO& record);
  // Recording `index` no longer playing: its row's icon and the menu's buttons follow.
  void ReleaseRecordRow(DWORD index);
  void Image_PlayFile_Pause_MClick(TObject* Sender);
  void Image_PlayFile_Stop_MClick(TObject* Sender);
  // Back to live television from a stopped recording, on the channel watched last.
  void Image_PlayFile_Live_MClick(TObject* Sender);
  // The way back to live television, on this bar and the full-screen strip: offered while a
  // recording is stopped with a device to watch on.
  void OfferLiveTelevision();
  // From file playback (or none) to live television on `channel`: the file graph stopped and its
  // row released, the live graph built on the current device, the live bar. False when the graph
  // cannot be built (none is left).
  bool PlayLiveChannel(WORD channel);
  void Image_PlayFile_Backward_MClick(TObject* Sender);
  void Image_PlayFile_Forward_MClick(TObject* Sender);
  void Image_PlayFile_CM_MClick(TObject* Sender);
  // The time bar's pointer: a left press starts the drag, each move seeks, the release ends it.
  void TimeBarPointerDown(TMouseButton button, int x);
  void TimeBarPointerMove(int x);
  void TimeBarPointerUp();

  void Image_Live_MTS_MClick(TObject* Sender);
  void Image_Live_Capture_MClick(TObject* Sender);
  // Captions on and off (the play-file bar's buttons do the same).
  void Image_Live_SubTitle_Off_MClick(TObject* Sender);
  void Image_Live_SubTitle_On_MClick(TObject* Sender);
  // The guide button's release: shows or closes the menu window, both bars' pictures swapped.
  void GuideOn();
  void GuideOff();
  // The guide's click: its release has acted already.
  void GuideClick(TObject* Sender) {}

  // The caption on/off pictures of both bars and of the full-screen strip, for captions on or off.
  void showCaptionPictures(bool on);

 private:
  void wireVolumeAndVoice();
  // Moves a pad pair (live: _P and _N; play file: _M and _N) to `offset` on its bar, the fill following.
  void placeLivePad(int offset);
  void placePlayFilePad(int offset);
  // The live pad snaps within 3 pixels of either end; the play-file pad only beyond them (the
  // offsets 3 and 67 themselves stay).
  forms::VolumePadDrag livePadDrag_{kVolumePadTravel, 3, kVolumePadTravel - 3};
  forms::VolumePadDrag playFilePadDrag_{kVolumePadTravel, 2, kVolumePadTravel - 2};
  int pointerPressX_ = 0;  // the left press's x within the dragged pointer
  void runAction(const std::u16string& overName);
  void stepChannel(BYTE direction);
};

extern TForm1* Form1;

// A programme's end: its start plus its duration, each field carried into the next (a year
// divisible by 4 has a 29 February).
SYSTEMTIME AddProgrammeDuration(const SYSTEMTIME& start, int hours, int minutes, int seconds);

// Display modes: exactly one of the three is 1 at rest.
extern DWORD MainWindowMode;     // the main window's video panel shows the video (initially 1)
extern DWORD FullScreenMode;     // the full-screen window shows it
extern DWORD WindowedVideoMode;  // the windowed-video window shows it
extern DWORD CaptionsOn;
extern HWND CurrentVideoWindow;  // last video window handed to the media library

// Relayouts since the video window was last re-applied (the cursor timer re-applies and clears).
extern DWORD MainRelayoutCount;
// 1 while a time-bar pointer is dragged.
extern DWORD PointerDragging;
// Recorded length of the playing recording in seconds.
extern LONGLONG PlayFileDurationSeconds;
// Power state written by the power handler: suspended after a handled suspend, resumed (the
// timers' work runs) after a handled resume and at start.
extern DWORD PowerSuspended;
extern DWORD PowerResumed;
// 0 main, 1 main and sub, 2 sub.
extern DWORD VoiceSelection;
// The live pad's offset before the last mute and after every pad drag; unmute restores it.
extern LONGLONG SavedVolumePadOffset;
// The volume a live pad offset gives (0 to `maximum`, cut down to the step).
DWORD VolumeOfPadOffset(int offset, DWORD maximum, DWORD step);
// Set to 1 by the close action before it stops a running scan; never cleared. A scan that
// returns with it set does nothing more.
extern DWORD ApplicationClosing;

// Whether the video panel's picture wants repainting: not while the player is stopped or a scan
// runs (unless the main window shows the video), nor live without a video stream or a lock.
bool VideoShowsPicture();
// Asks whether to stop the recording to switch channel and waits for the answer, the application
// running meanwhile; 1 for yes (also without the question window).
DWORD AskRecordingSwitchChannel();
// While a booked recording runs: asks whether to stop it, ending its booking; 1 yes, 0 no.
DWORD AskStopBookedRecording();

// The full-screen window's left edge: that of the monitor holding `centre` (the main window's
// centre), else `currentLeft`.
int FullScreenMonitorLeft(int centre, int currentLeft);

// The time bar's full width in pixels: a fill this wide is the end of the file, here and in the
// position timer.
inline constexpr int kTimeBarWidth = 139;
// Total duration of the playing file in the media library's units.
extern LONGLONG PlayFileTotalTime;
// The commercial skip's length in seconds (5 to 30).
extern WORD CMSkipSeconds;
// Where a pointer dragged to a fill of `fillWidth` pixels seeks: whole units per pixel first.
LONGLONG TimeBarSeekTarget(LONGLONG total, int fillWidth);
// The commercial skip's target from the timer's position, no further than the end.
LONGLONG CommercialSkipTarget(LONGLONG position, LONGLONG total, WORD skipSeconds, LONGLONG durationSeconds);
