// The full-screen window: the video itself, its logo and no-signal covers, the live and play-file
// menus of the strip along its top edge and the channel-list overlay at its right.
#pragma once

#include "viewer/forms/FormComponents.h"
#include "viewer/forms/VolumePad.h"

#define DTV_TFORM2_COMPONENTS(X)                          \
  X(TPanel, Panel_BigLogo)                                \
  X(TImage, Image_BigLogo)                                \
  X(TPanel, Panel_Subtitle)                               \
  X(TPanel, Panel_FullScreenChList)                       \
  X(TPanel, Panel_FullScreenLiveMenu)                     \
  X(TImage, Image_FullScreenLiveMenu_Background)          \
  X(TImage, Image_Lose_Signal_Japanese)                   \
  X(TImage, Image_Lose_Signal_ENG)                        \
  X(TImage, Image_Lose_Signal_Portuguese)                 \
  X(TImage, Image_FullScreen_TV_SignalLevel0)             \
  X(TImage, Image_FullScreen_TV_SignalLevel1)             \
  X(TImage, Image_FullScreen_TV_SignalLevel2)             \
  X(TImage, Image_FullScreen_TV_SignalLevel3)             \
  X(TImage, Image_FullScreen_TV_SignalLevel4)             \
  X(TImage, Image_FullScreen_TV_SignalLevel5)             \
  X(TTntLabel, Label_FullScreen_EPG)                      \
  X(TTntLabel, Label_FullScreenLiveMenu_ChAndServiceName) \
  X(TImage, Image_FullScreenLiveMenu_ChUp_N)              \
  X(TImage, Image_FullScreenLiveMenu_ChDown_N)            \
  X(TImage, Image_FullScreenLiveMenu_Record_N)            \
  X(TImage, Image_FullScreenLiveMenu_Record_PN)           \
  X(TImage, Image_FullScreenLiveMenu_CAP_N)               \
  X(TImage, Image_FullScreenLiveMenu_MTS_N)               \
  X(TImage, Image_FullScreenLiveMenu_TTX_N)               \
  X(TImage, Image_FullScreenLiveMenu_CC_Off_N)            \
  X(TImage, Image_FullScreenLiveMenu_CC_On_N)             \
  X(TImage, Image_FullScreenLiveMenu_Volume_N)            \
  X(TImage, Image_FullScreenLiveMenu_VolumeMute_N)        \
  X(TImage, Image_FullScreenLiveMenu_VolumeBar)           \
  X(TImage, Image_FullScreenLiveMenu_VolumeBar_Background) \
  X(TImage, Image_FullScreenLiveMenu_VolumeBar_Pad_N)     \
  X(TImage, Image_FullScreenLiveMenu_VolumeBar_Pad_P)     \
  X(TImage, Image_FullScreen_SelectVoiceButton_Main_JAP_N) \
  X(TImage, Image_FullScreen_SelectVoiceButton_Sub_JAP_N) \
  X(TImage, Image_FullScreen_SelectVoiceButton_M_S_JAP_N) \
  X(TImage, Image_FullScreenLiveChannel_N)                \
  X(TTntLabel, Label_FullScreenLiveChannel)               \
  X(TImage, Image_FullScreenPlayFileMenu_Play_N)          \
  X(TImage, Image_FullScreenPlayFileMenu_Pause_N)         \
  X(TImage, Image_FullScreenPlayFileMenu_Stop_N)          \
  X(TImage, Image_FullScreenPlayFileMenu_Backward_N)      \
  X(TImage, Image_FullScreenPlayFileMenu_Forward_N)       \
  X(TImage, Image_FullScreenPlayFileMenu_Live_N)          \
  X(TImage, Image_FullScreenPlayFileMenu_CM_N)            \
  X(TImage, Image_FullScreenPlayFileMenu_TimeBar)         \
  X(TImage, Image_FullScreenPlayFileMenu_TimeBar_N)       \
  X(TImage, Image_FullScreenPlayFileMenu_Pointer_N)       \
  X(TImage, Image_FullScreenPlayFileMenu_Pointer_M)       \
  X(TTntLabel, Label_FullScreenPlayFileMenu_Time)         \
  X(TImage, Image_FullScreen_ChListView_Main)             \
  X(TImage, Image_FullScreen_ChListView_Select)           \
  X(TImage, Image_FullScreen_ChList_Scroll_Up_N)          \
  X(TImage, Image_FullScreen_ChList_Scroll_Down_N)        \
  X(TImage, Image_FullScreen_ChList_Scroll_Pad_N)         \
  X(TImage, Image_FullScreen_ChList_Scroll_Pad_M)         \
  X(TTimer, Timer1)

// The full-screen volume pad travels 0 to 60 pixels; the main window's live pad 0 to 70.
inline constexpr int kFullScreenPadTravel = 60;

class TForm2 : public TForm {
 public:
  explicit TForm2(TComponent* owner);
  // Every component of the window by name (the table in Unit2.cpp), with the skin's wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM2_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)

  // Leaves full screen for the windowed-video or the main window.
  void FormDblClick(TObject* Sender);
  // Each showing: the stored mute flag, the strip laid out and hidden, the menu of the source.
  void FormShow(TObject* Sender);
  // The strip shows while the pointer is in the window's top 73 rows and the cursor is shown.
  void FormMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void FormPaint(TObject* Sender);
  void HideHoverImagesExcept(TControl* normal);

  // The strip on the work area of the monitor the window is on (window coordinates).
  void LayoutFullScreenMenus();
  void ArrangeFullScreenMenuButtons();
  void ShowLiveMenu();
  void ShowPlayFileMenu();

  // Strip actions.
  void Image_FullScreenLiveMenu_ChUp_MClick(TObject* Sender);
  void Image_FullScreenLiveMenu_ChDown_MClick(TObject* Sender);
  void Image_FullScreenLiveMenu_CC_Off_MClick(TObject* Sender);
  void Image_FullScreenLiveMenu_CC_On_MClick(TObject* Sender);
  // `shownVoice` is the voice of the released picture (0 main, 1 main and sub, 2 sub).
  void SelectVoiceButtonMouseUp(DWORD shownVoice, TMouseButton Button);
  void Image_FullScreenLiveMenu_Volume_MClick(TObject* Sender);
  void Image_FullScreenLiveMenu_VolumeMute_MClick(TObject* Sender);
  // The volume pad's offset on its bar (0 to 60).
  int VolumePadOffset() const;
  // Places the pad at `offset`, the bar and the mute picture following, and carries the offset
  // onto the main window's live pad (scaled to its 70 pixels), which sets the volume.
  void ApplyVolumePad(int offset);
  void Image_FullScreenPlayFileMenu_Stop_MClick(TObject* Sender);
  void PointerPress(TMouseButton Button, int X);
  void PointerMove(int X);
  void PointerRelease();

  // The channel-list overlay (Unit2Overlay.cpp). The rows of each tab are drawn once into its tall
  // text picture; the menu window owns the tabs, the selection and what a click does.
  void ClearChannelList();
  // Appends one row to the overlay tab of `kind` (kind 5 as the menu window lists it); 1 when
  // drawn, 0 when refused.
  BYTE AppendChannelRow(BYTE hasVideo, const UnicodeString& text, DWORD kind, const UnicodeString& fontName);
  void DrawChannelRowIcon(TImage* text, WORD row, BYTE hasVideo);
  void UpdateChannelListScrollBar();
  void MirrorMenuChannelList();
  void ShowSelectedChannelRow();
  void PlaceChannelListOverlay();
  void PlaceChannelScrollPad();
  void StepChannelListDown();
  void StepChannelListUp();
  // Opens or closes the overlay (its close box, and the strip's channel-list button).
  void Image_FullScreen_ChlList_Close_MClick(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  // The text picture of overlay tab `tab` (0 to 3).
  TImage* ChannelTabText(int tab) const;
  // The index of the shown tab (the first whose kind is on show), -1 for none.
  int ShownChannelTab() const;
  // The overlay pad's drag (y in the mouse-over picture's coordinates).
  void OverlayPadPress(TMouseButton Button, int Y);
  void OverlayPadMove(int Y);
  void OverlayPadRelease();

  // The overlay's view height (V); the scroll limit of the arrows and the pad.
  static constexpr int kOverlayViewHeight = 295;

 private:
  void runAction(const std::u16string& overName);
  void stepChannel(BYTE direction);
  void wireStrip();
  // Hides every control of the strip that is not `mode`'s (a mask of the strip modes, 0 for
  // neither) and every mouse-over and pressed picture.
  void enterStrip(unsigned mode);
  void buildOverlay();
  void wireOverlay();
  // Sets the shown picture's Top, the row background and (when visible) the selection bar following.
  void setOverlayTop(int tab, int top);
  // The row of `tab` under the selection bar has its text in white (the rest stay grey); -1 for
  // none.
  void lightOverlayRow(int tab, int row);
  // The work area of the window's monitor, in the window's coordinates.
  RECT workArea() const;
  // ApplyVolumePad with the main window's pad offset given rather than scaled from `offset`.
  void applyVolumePad(int offset, int mainOffset);
  // The pad snaps to 0 within 3 pixels of the left end and to 60 beyond 57.
  forms::VolumePadDrag volumePadDrag_{kFullScreenPadTravel, 3, kFullScreenPadTravel - 2};
  int pointerPressX_ = 0;
  DWORD liveMenuActive_ = 0;
  DWORD playFileMenuActive_ = 0;
  DWORD fullScreenMuted_ = 0;
  bool overlayPadDragging_ = false;
  int overlayPadPressY_ = 0;
  bool overlayDownHeld_ = false;
  bool overlayUpHeld_ = false;
  // Per tab, the row whose text is white on the selection bar, -1 for none.
  int overlayLitRow_[4] = {-1, -1, -1, -1};
};

extern TForm2* Form2;

// The main window's pad offset for a full-screen one, and back (rounded to the nearest pixel, so
// the ends meet the ends).
int MainPadOffsetOfFullScreen(int offset);
int FullScreenPadOffsetOfMain(int offset);
