// The mini panel beside the windowed-video window.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM13_COMPONENTS(X) X(TTntLabel, Label_MiniPanel_Title_Bar)

class TForm13 : public TForm {
 public:
  explicit TForm13(TComponent* owner);
  // Every component of the window by name (the table in Unit13.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM13_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)

  // Above the windowed-video window, as wide as it, the caption shrunk to end left of the buttons.
  void PlaceAboveVideoWindow();
  // The windowed-video window directly under the panel (after a title drag).
  void PlaceVideoWindowBelow();
};

// The caption's font shrinks no further than this (points): a caption that still does not fit is
// shortened instead. Smaller, the narrow window of a scaled screen (a seventh of 1080 lines at a
// scale of 2) left it too small to read.
inline constexpr int kMiniPanelTitleMinimumSize = 7;
// Pixels between a shortened caption and the mode button.
inline constexpr int kMiniPanelTitleGap = 3;
extern DWORD MiniPanelDragging;
extern int MiniPanelPressX, MiniPanelPressY;

extern TForm13* Form13;
