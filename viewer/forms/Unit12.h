// The windowed-video window: a small window on top of the others that holds the video.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM12_COMPONENTS(X)          \
  X(TPanel, Panel_BigLogo)                 \
  X(TPanel, Panel_Video_Main_Panel)        \
  X(TPanel, Panel_Subtitle_Main_Panel)     \
  X(TImage, Image_Lose_Signal_Japanese)    \
  X(TImage, Image_Lose_Signal_ENG)         \
  X(TImage, Image_Lose_Signal_Portuguese)

class TForm12 : public TForm {
 public:
  explicit TForm12(TComponent* owner);
  // Every component of the window by name (the table in Unit12.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM12_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)
};

extern TForm12* Form12;
