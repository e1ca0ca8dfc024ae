// The question and message box.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM10_COMPONENTS(X)

class TForm10 : public TForm {
 public:
  explicit TForm10(TComponent* owner);
  // Every component of the window by name (the table in Unit10.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  // Shows the one-button box that reports a file that could not be opened; returns at once, with
  // QuestionBoxShowing raised until the box closes.
  void ShowOpenFileFailed();
  void FormClose(TObject* Sender, TCloseAction& Action);
};

extern TForm10* Form10;

// 1 from the box's showing until it closes; callers process messages while it is set.
extern DWORD QuestionBoxShowing;
