// A dialog of the viewer that the core creates with the others and otherwise leaves to the windows.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM4_COMPONENTS(X)

class TForm4 : public TForm {
 public:
  explicit TForm4(TComponent* owner);
  // Every component of the window by name (the table in Unit4.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;
};

extern TForm4* Form4;
