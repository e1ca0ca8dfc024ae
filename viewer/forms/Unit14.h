// The minimum panel: the smallest control bar, for recording and file playback.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM14_COMPONENTS(X)              \
  X(TPanel, Panel_MinimumLivePanel)            \
  X(TPanel, Panel_MinimumPlayFilePanel)        \
  X(TImage, Image_Minimum_Live_ChUp_N)         \
  X(TImage, Image_Minimum_Live_ChDown_N)       \
  X(TImage, Image_Minimum_Live_Record_N)       \
  X(TImage, Image_Minimum_Live_Record_P_N)     \
  X(TImage, Image_Minimum_PlayFile_Play_N)     \
  X(TImage, Image_Minimum_PlayFile_Pause_N)    \
  X(TImage, Image_Minimum_PlayFile_Stop_N)     \
  X(TImage, Image_Minimum_PlayFile_Backward_N) \
  X(TImage, Image_MiniMum_PlayFile_Forward_N)

class TForm14 : public TForm {
 public:
  explicit TForm14(TComponent* owner);
  // Every component of the window by name (the table in Unit14.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM14_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)

  // Shows the live or the file panel as the main window does, the live buttons by the channels
  // and the recording.
  void FormShow(TObject* Sender);
  // Under the windowed-video window, as wide as it.
  void PlaceBelowVideoWindow();
};

extern TForm14* Form14;
