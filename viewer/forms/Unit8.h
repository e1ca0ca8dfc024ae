// The error window: shows the antenna-power fault, or the notice of a lost live picture, until it
// is closed.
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
  // Says that the live picture is lost because the TV device does not answer, that it comes back
  // by itself, and what to do if it does not; centred over `over` when that shows (else on the
  // screen). An antenna fault on show keeps the window. With `recordingKept` the last line says that
  // the recording under way was ended and kept instead.
  void ShowPictureLost(TForm* over, bool recordingKept = false);
  // Closes the window if it holds the lost-picture notice; an antenna fault stays.
  void ClosePictureLost();

 private:
  enum class Shown { None, AntennaFault, PictureLost };
  UnicodeString codePrefix_;
  Shown shown_ = Shown::None;
};

extern TForm8* Form8;
