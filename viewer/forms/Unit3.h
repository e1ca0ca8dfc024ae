// The device selection window: the application's main form, listing the free tuner devices.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM3_COMPONENTS(X)         \
  X(TListView, ListView_SelectDevice)    \
  X(TImage, Image_SelectDevice_Select_N)

class TForm3 : public TForm {
 public:
  explicit TForm3(TComponent* owner);
  // Every component of the window by name (the table in Unit3.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM3_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)
};

extern TForm3* Form3;
