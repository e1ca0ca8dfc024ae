// The about window: the product, its version and the link to the maker's site.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM4_COMPONENTS(X)           \
  X(TImage, Image_Help_Menu)               \
  X(TImage, Image_Help_Menu_Close_M)       \
  X(TImage, Image_Help_Menu_Close_P)       \
  X(TImage, Image_Icon)                    \
  X(TTntLabel, Label_CompanyInfo)          \
  X(TTntLabel, Label_SoftwareVersion)      \
  X(TImage, Image_SmallLogo)               \
  X(TTntLabel, Label_CompanyWeb)

// The maker's web site, opened by the window's link.
inline constexpr const char16_t* kCompanyWebAddress = u"https://solvane.jp";

class TForm4 : public TForm {
 public:
  explicit TForm4(TComponent* owner);
  // Every component of the window by name (the table in Unit4.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM4_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)

  void Image_Help_MenuMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image_Help_MenuMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  // Shows the pressed close box for 250 ms, then hides the window (the wait runs on the window's
  // timer, so the rest of the application goes on meanwhile).
  void Image_Help_Menu_Close_MClick(TObject* Sender);
  void Label_CompanyWebClick(TObject* Sender);

 private:
  void finishClose();
  TTimer* closeTimer_ = nullptr;
};

extern TForm4* Form4;
