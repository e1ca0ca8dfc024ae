// The short message window: one message line, an Enter button and a close box.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM5_COMPONENTS(X)                \
  X(TImage, Image_Short_Message_Menu)           \
  X(TImage, Image_Short_Message_Menu_Close_M)   \
  X(TImage, Image_Short_Message_Menu_Close_P)   \
  X(TTntLabel, Main_Message_Label)              \
  X(TTntLabel, Label_Short_Message_Menu_Enter)

class TForm5 : public TForm {
 public:
  explicit TForm5(TComponent* owner);
  // Every component of the window by name (the table in Unit5.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM5_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)

  // Shows the window with the rejected-input message (language line 362).
  void ShowShortMessage();
  void Image_Short_Message_MenuMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
};

extern TForm5* Form5;
