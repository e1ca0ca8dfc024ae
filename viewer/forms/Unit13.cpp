// The mini panel beside the windowed-video window.
// It sits directly above the windowed-video window (its own 17-pixel height, so that the inside
// test and both drags agree), carries the caption, the mode-change and the close buttons, and
// drags the video window along by its title.
#include "viewer/forms/Unit13.h"

#include <algorithm>

#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit14.h"

TForm13* Form13 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

// The three pictures of each button share one rectangle and only the _N one starts visible, so a
// state change just swaps pictures. The lefts 248 and 266 hold only until PlaceAboveVideoWindow
// works them out again from the panel's width.
const ComponentRow kComponents[] = {
    {u"Panel_CpntrolPanel", Class::Panel, nullptr, 0, 0, 284, 17, nullptr, kVisible, kPlain},
    {u"Image_TitleBar", Class::Image, u"Panel_CpntrolPanel", 0, 0, 336, 20, "Image_TitleBar", kVisible, kPlain},
    {u"Label_MiniPanel_Title_Bar", Class::TntLabel, u"Panel_CpntrolPanel", 4, 1, 230, 15, nullptr, kVisible, kPlain},
    {u"Image_MiniPanel_ModeChange_N", Class::Image, u"Panel_CpntrolPanel", 248, 2, 15, 14, "Image_MiniPanel_ModeChange_N", kVisible | kHand, kNormal},
    {u"Image_MiniPanel_ModeChange_M", Class::Image, u"Panel_CpntrolPanel", 248, 2, 15, 14, "Image_MiniPanel_ModeChange_M", kHand, kOverAnyUp},
    {u"Image_MiniPanel_ModeChange_P", Class::Image, u"Panel_CpntrolPanel", 248, 2, 15, 14, "Image_MiniPanel_ModeChange_P", 0, kPressed},
    {u"Image_MiniPanel_Close_N", Class::Image, u"Panel_CpntrolPanel", 266, 2, 15, 14, "Image_MiniPanel_Close_N", kVisible | kHand, kNormal},
    {u"Image_MiniPanel_Close_M", Class::Image, u"Panel_CpntrolPanel", 266, 2, 15, 14, "Image_MiniPanel_Close_M", kHand, kOverChecked},
    {u"Image_MiniPanel_Close_P", Class::Image, u"Panel_CpntrolPanel", 266, 2, 15, 14, "Image_MiniPanel_Close_P", 0, kPressed},
};

}  // namespace

TForm13::TForm13(TComponent* owner) : TForm(u"TForm13", owner) {
  Skin = new forms::FormBuilder(this, "TForm13");
  // The reset lets pending messages through (a repaint of the pictures it hid, timers).
  Skin->hoverReset = [this](TControl* over) {
    forms::hideHoverPicturesExcept(Skin, over);
    Application->ProcessMessages();
  };
  // Clicks arrive here by picture name, and a name other than these two does nothing. Closing is
  // handed to the main window's own close handler.
  Skin->action = [](const std::u16string& name) {
    if (name == u"Image_MiniPanel_ModeChange_M" && Form12) Form12->SwitchDisplayMode();
    if (name == u"Image_MiniPanel_Close_M" && Form1) Form1->Image_Close_MClick(nullptr);
  };
  SetBounds(0, 0, 284, 17);
  Skin->build(kComponents);
// The members are fetched by name from the skin, so this has to follow build and come before the
// caption is set up below.
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM13_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  static constexpr forms::HintRow kHints[] = {{u"Image_MiniPanel_ModeChange_M", 1423, 0},
                                              {u"Image_MiniPanel_Close_M", 175, 0}};
  forms::applyHints(Skin, kHints);
  Label_MiniPanel_Title_Bar->Transparent = true;
  Label_MiniPanel_Title_Bar->Font->Color = clWhite;
  Label_MiniPanel_Title_Bar->Font->Style = TFontStyles() << fsBold;
  Label_MiniPanel_Title_Bar->Font->Height = -7;
  Label_MiniPanel_Title_Bar->Layout = tlCenter;
  Label_MiniPanel_Title_Bar->AutoSize = true;
  Label_MiniPanel_Title_Bar->Left = 5;
  TImage* title = Skin->image(u"Image_TitleBar");
  // The press point is kept in the pressed control's coordinates and needs no update while
  // dragging, because the control travels with the window. Pressed at (40, 6) and moved to (43,
  // 5), the window goes 3 right and 1 up, which brings the pointer back to (40, 6) in the control.
  for (TControl* surface : {static_cast<TControl*>(title), static_cast<TControl*>(Label_MiniPanel_Title_Bar)}) {
    surface->OnMouseDown = [](TObject*, TMouseButton b, TShiftState, int x, int y) {
      if (b != mbLeft) return;
      MiniPanelDragging = 1;
      MiniPanelPressX = x;
      MiniPanelPressY = y;
    };
    surface->OnMouseMove = [this, title](TObject*, TShiftState, int x, int y) {
      if (MiniPanelDragging) {
        Top = GetTop() + (y - MiniPanelPressY);
        Left = GetLeft() + (x - MiniPanelPressX);
      }
      // Reaching the title means the pointer has left the buttons, so their hover pictures go.
      // This call also pumps messages, so a timer tick or the button's release may be handled
      // before the lines below run.
      Skin->hoverReset(title);
      // The video window follows first, so that the minimum panel is then placed against its new
      // position. This happens on a plain hover too, not only in a drag.
      PlaceVideoWindowBelow();
      if (Form14) Form14->PlaceBelowVideoWindow();
      if (Form12) Form12->ShowMiniPanels();
    };
    surface->OnMouseUp = [](TObject*, TMouseButton b, TShiftState, int, int) {
      if (b == mbLeft) MiniPanelDragging = 0;
    };
  }
  FormStyle = fsStayOnTop;
  OnKeyDown = [](TObject*, WORD& key, TShiftState) { LeaveWindowedVideoOnEscape(key); };
}

DWORD MiniPanelDragging = 0;
int MiniPanelPressX = 0, MiniPanelPressY = 0;

// Runs before the panel is shown and again on each pointer move over the video, so it must give
// the same result when repeated.
void TForm13::PlaceAboveVideoWindow() {
  if (!Form12) return;
  const int width = Form12->ClientWidth;
  ClientWidth = width;
  TPanel* panel = Skin->get<TPanel>(u"Panel_CpntrolPanel");
  panel->Width = width;
  Top = Form12->GetTop() - GetHeight();
  Left = Form12->GetLeft();
  TImage* closeN = Skin->image(u"Image_MiniPanel_Close_N");
  // The buttons are laid out from the right edge: with a panel 274 wide and pictures 15 wide,
  // close lands at 254 and mode change at 234.
  const int closeLeft = panel->GetWidth() - 5 - closeN->GetWidth();
  for (const char16_t* name : {u"Image_MiniPanel_Close_N", u"Image_MiniPanel_Close_M", u"Image_MiniPanel_Close_P"})
    Skin->image(name)->Left = closeLeft;
  TImage* modeN = Skin->image(u"Image_MiniPanel_ModeChange_N");
  const int modeLeft = closeLeft - 5 - modeN->GetWidth();
  for (const char16_t* name : {u"Image_MiniPanel_ModeChange_N", u"Image_MiniPanel_ModeChange_M", u"Image_MiniPanel_ModeChange_P"})
    Skin->image(name)->Left = modeLeft;
  TTntLabel* label = Label_MiniPanel_Title_Bar;
  label->AutoSize = true;
  // AutoSize must be on here, since the label's width has to shrink with the font for the loop to
  // end early. The size is only lowered, so a later call starts from what this one left.
  while (label->GetLeft() + label->GetWidth() >= modeLeft && label->Font->Size > kMiniPanelTitleMinimumSize)
    label->Font->Size = label->Font->Size - 1;
  // A caption still too long at the smallest size (a narrow window on a scaled screen) keeps its
  // beginning and its end, the device's number, and ends clear of the buttons.
  if (label->GetLeft() + label->GetWidth() >= modeLeft) {
    // With AutoSize left on, the label would take its width from the text again and undo the limit
    // set here. The lower bound of 0 covers a window too narrow for any caption.
    label->AutoSize = false;
    label->EllipsisPosition = epPathEllipsis;
    label->Width = std::max(0, modeLeft - kMiniPanelTitleGap - label->GetLeft());
  }
  // Centred last, because the label's height depends on the font size settled above.
  label->Top = (GetHeight() - label->GetHeight()) / 2;
}

// The inverse of PlaceAboveVideoWindow: a panel at top 83 with height 17 puts the video at 100,
// and a video at 100 puts the panel back at 83. Both must use the same height, or the windows
// would creep apart as the drags alternate.
void TForm13::PlaceVideoWindowBelow() {
  if (!Form12) return;
  Form12->Left = GetLeft();
  Form12->Top = GetTop() + GetHeight();
}
