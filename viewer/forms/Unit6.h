// A dialog of the viewer that the core creates with the others and otherwise leaves to the windows.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM6_COMPONENTS(X)

class TForm6 : public TForm {
 public:
  explicit TForm6(TComponent* owner);
  // Every component of the window by name (the table in Unit6.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;
};

extern TForm6* Form6;
