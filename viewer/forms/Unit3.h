// The device selection window: the application's main form, listing the free tuner devices.
#pragma once

#include "viewer/forms/FormComponents.h"

#define DTV_TFORM3_COMPONENTS(X)          \
  X(TImage, Image_DeviceSelect_Panel)     \
  X(TTntLabel, Label_SelectDevice_Title)  \
  X(TTntLabel, Label_SelectDevice)        \
  X(TListView, ListView_SelectDevice)     \
  X(TImage, Image_SelectDevice_Close_M)   \
  X(TImage, Image_SelectDevice_Close_P)   \
  X(TImage, Image_SelectDevice_Select_N)  \
  X(TImage, Image_SelectDevice_Select_M)  \
  X(TImage, Image_SelectDevice_Select_P)  \
  X(TTimer, Timer1)

class TForm3 : public TForm {
 public:
  explicit TForm3(TComponent* owner);
  // Every component of the window by name (the table in Unit3.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  DTV_TFORM3_COMPONENTS(DTV_FORM_COMPONENT_MEMBER)

  // The wide button from this window's slices: state 0 normal, 1 mouse-over, else pressed.
  void ComposeButtonImage(TImage* target, WORD textWidth, int state);
  // Composes the three Select pictures for `text` measured `w` x `h` and draws the text into them,
  // right of the centre; places the button 20 pixels from the right edge.
  void ComposeSelectButton(const UnicodeString& text, WORD w, WORD h);
  // While the devices start (which takes a while): the window says it is looking for devices in
  // place of its request to choose one; the devices already up are listed, and can be chosen, meanwhile.
  void ShowLookingForDevices(bool looking);
  // Where the Select text starts in the composed pictures.
  int SelectTextLeft() const { return selectTextLeft_; }

  void Image_DeviceSelect_PanelMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void Image_SelectDevice_Close_MClick(TObject* Sender);
  void Image_SelectDevice_Close_MMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image_SelectDevice_Select_MMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void ListView_SelectDeviceDblClick(TObject* Sender);
  void ListView_SelectDeviceSelectItem(TObject* Sender, TListItem* Item, bool Selected);
  void Timer1Timer(TObject* Sender);

 private:
  // The selected row's device, if any, is chosen; the caption is emptied either way.
  void chooseSelectedDevice();
  int selectTextLeft_ = 0;
};

extern TForm3* Form3;
