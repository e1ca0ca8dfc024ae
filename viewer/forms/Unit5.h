// A dialog of the viewer that the core creates with the others and otherwise leaves to the windows.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM5_COMPONENTS(X)

class TForm5 : public TForm {
 public:
  explicit TForm5(TComponent* owner);
  // Every component of the window by name (the table in Unit5.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;
};

extern TForm5* Form5;
