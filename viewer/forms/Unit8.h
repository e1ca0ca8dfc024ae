// The error window: shows the antenna-power fault until it is closed.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM8_COMPONENTS(X)

class TForm8 : public TForm {
 public:
  explicit TForm8(TComponent* owner);
  // Every component of the window by name (the table in Unit8.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  // Shows the two fault lines and the code line: the prefix (a language line) and the code in
  // upper-case hexadecimal.
  void ShowAntennaPowerFault(DWORD code);

 private:
  UnicodeString codePrefix_;
};

extern TForm8* Form8;
