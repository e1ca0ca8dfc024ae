// The add-internet-link dialog: the name and address of a TV-guide site, added to the site list.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM6_COMPONENTS(X)              \
  X(TImage, Image_IncreaseEPG_BackGround)     \
  X(TImage, Image_IncreaseiEPG_Close_M)       \
  X(TImage, Image_IncreaseiEPG_Close_P)       \
  X(TTntLabel, Label_Internet_Name)           \
  X(TTntEdit, Edit_Internet_Name)             \
  X(TTntLabel, Label_Internet_Address)        \
  X(TTntEdit, Edit_Internet_Address)          \
  X(TTntLabel, Label_Increase_Start)

class TForm6 : public TForm {
 public:
  explicit TForm6(TComponent* owner);
  // Every component of the window by name (the table in Unit6.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM6_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)

  void Image_IncreaseEPG_BackGroundMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  // Adds the site under IEPGEditLock; an empty name or an address under 8 characters is refused
  // with the short message window, and the dialog stays open.
  void Label_Increase_StartClick(TObject* Sender);
};

extern TForm6* Form6;
