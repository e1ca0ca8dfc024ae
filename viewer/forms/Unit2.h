// The full-screen window: the video itself, its logo and no-signal covers, the live and play-file
// menus and the channel-list overlay.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM2_COMPONENTS(X)                          \
  X(TPanel, Panel_BigLogo)                                \
  X(TPanel, Panel_Subtitle)                               \
  X(TPanel, Panel_FullScreenChList)                       \
  X(TPanel, Panel_FullScreenLiveMenu)                     \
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
  X(TImage, Image_FullScreenLiveMenu_Record_N)            \
  X(TImage, Image_FullScreenLiveMenu_Record_PN)           \
  X(TImage, Image_FullScreenLiveMenu_CAP_N)               \
  X(TImage, Image_FullScreenLiveMenu_MTS_N)               \
  X(TImage, Image_FullScreenLiveMenu_TTX_N)               \
  X(TImage, Image_FullScreenLiveMenu_CC_Off_N)            \
  X(TImage, Image_FullScreenLiveMenu_Volume_N)            \
  X(TImage, Image_FullScreenLiveMenu_VolumeMute_N)        \
  X(TImage, Image_FullScreenLiveMenu_VolumeBar)           \
  X(TImage, Image_FullScreenLiveMenu_VolumeBar_Pad_N)     \
  X(TImage, Image_FullScreen_SelectVoiceButton_Main_JAP_N) \
  X(TImage, Image_FullScreen_SelectVoiceButton_Sub_JAP_N) \
  X(TImage, Image_FullScreen_SelectVoiceButton_M_S_JAP_N) \
  X(TImage, Image_FullScreenPlayFileMenu_Play_N)          \
  X(TImage, Image_FullScreenPlayFileMenu_Pause_N)         \
  X(TImage, Image_FullScreenPlayFileMenu_Stop_N)          \
  X(TImage, Image_FullScreenPlayFileMenu_Backward_N)      \
  X(TImage, Image_FullScreenPlayFileMenu_Forward_N)       \
  X(TImage, Image_FullScreenPlayFileMenu_CM_N)            \
  X(TImage, Image_FullScreenPlayFileMenu_TimeBar)         \
  X(TImage, Image_FullScreenPlayFileMenu_Pointer_N)       \
  X(TImage, Image_FullScreenPlayFileMenu_Pointer_M)       \
  X(TTntLabel, Label_FullScreenPlayFileMenu_Time)

class TForm2 : public TForm {
 public:
  explicit TForm2(TComponent* owner);
  // Every component of the window by name (the table in Unit2.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM2_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)

  // Leaves full screen for the windowed-video or the main window.
  void FormDblClick(TObject* Sender);
  // Empties the overlay's four tab pictures and resets their scrolling.
  void ClearChannelList();
  // Appends one row to the overlay tab of `kind` (kinds 0 to 4; other networks' channels are not
  // in the overlay); 1 when drawn, 0 when refused.
  BYTE AppendChannelRow(BYTE hasVideo, const UnicodeString& text, DWORD kind, const UnicodeString& fontName);
  void ArrangeFullScreenMenuButtons();
};

extern TForm2* Form2;
