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
  TTimer* Timer1 = nullptr;

  // Sizes the window from the primary screen's height; `first` also places it.
  void LayoutPanels(int first);
  // The mini and minimum panels: shown on a real pointer movement, hidden after 16 quiet ticks
  // (none pass while the pointer is on a panel) or when the pointer leaves the three windows.
  void ShowMiniPanels();
  void HideMiniPanels();
  void HideMiniPanelsOutside(int x, int y);
  // Back to the main window.
  void SwitchDisplayMode();
  void Timer1Timer(TObject* Sender);

 private:
  // The drag surfaces' press, move and release (x, y in the control's coordinates).
  void dragPress(TMouseButton button, int x, int y);
  void dragMove(int x, int y, bool resetMinimumHover);
};

extern TForm12* Form12;

// Ticks of Timer1 since the pointer last moved over the windows (or a live button was clicked),
// held at 0 while the pointer is on a panel.
extern WORD MiniPanelIdleTicks;
extern DWORD VideoWindowDragging;
extern int VideoWindowPressX, VideoWindowPressY;
// Escape in the windowed-video window or its panels: back to the main window (Key becomes 0).
void LeaveWindowedVideoOnEscape(WORD& key);
// The cursor's screen position when the panels were last hidden.
extern POINT RememberedCursorPos;
