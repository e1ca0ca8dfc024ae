// The error window: shows the antenna-power fault until it is closed.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM8_COMPONENTS(X)

class TForm8 : public TForm {
 public:
  explicit TForm8(TComponent* owner);
  // Every component of the window by name (the table in Unit8.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  void ShowAntennaPowerFault(DWORD code);
};

extern TForm8* Form8;
