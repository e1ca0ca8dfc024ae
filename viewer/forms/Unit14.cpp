// The minimum panel: the smallest control bar, for recording and file playback.
// It sits under the windowed-video window; its buttons run the main window's actions.
#include "viewer/forms/Unit14.h"

#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/core_services.h"

// Runs a 336 by 20 control bar that does no recording or playback work of its own. One table
// builds two panels at the same place, and FormShow copies from the main window which of them is
// visible. The skin reports a clicked picture's name to the action set in the constructor, which
// calls the matching Form1 handler and then corrects this bar's own pictures. The table has to be
// built before the members are bound to it, and PlaceBelowVideoWindow fits the bar to Form12
// afterwards.
TForm14* Form14 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

// Used both as a row's own name and as the parent of the rows inside it. The bound members find
// the panels by the same text, so a new spelling here has to go into DTV_TFORM14_COMPONENTS as
// well.
constexpr const char16_t* kLivePanel = u"Panel_MinimumLivePanel";
constexpr const char16_t* kPlayPanel = u"Panel_MinimumPlayFilePanel";

// Gives the pictures of one 20 by 20 button a shared place, so showing one over another swaps the
// button's look. No kVisible is passed: a button stays hidden until code shows its normal picture.
#define DTV_MINIMUM_BUTTON(base, parent, left) \
  DTV_PICTURE_BUTTON(base, base, "_P", parent, left, 0, 20, 20, kHand, kNormal, kHand, kOver, 0, kPressed)

// Two panels on top of each other, only one visible: the live buttons and the file buttons.
const ComponentRow kComponents[] = {
    {kLivePanel, Class::Panel, nullptr, 0, 0, 336, 20, nullptr, kVisible, kHoverReset},
    {u"Image_MinimumLivePanelBackground", Class::Image, kLivePanel, 0, 0, 336, 20, "Image_MinimumLivePanelBackground", kVisible | kStretch, kHoverReset},
    DTV_MINIMUM_BUTTON("Image_Minimum_Live_ChUp", kLivePanel, 20),
    DTV_MINIMUM_BUTTON("Image_Minimum_Live_ChDown", kLivePanel, 50),
    DTV_MINIMUM_BUTTON("Image_Minimum_Live_Record", kLivePanel, 80),
    {u"Image_Minimum_Live_Record_P_N", Class::Image, kLivePanel, 80, 0, 20, 20, "Image_Minimum_Live_Record_P_N", kHand, kNormal},
    {u"Image_Minimum_Live_Record_P_M", Class::Image, kLivePanel, 80, 0, 20, 20, "Image_Minimum_Live_Record_P_M", kHand, kOver},
    {u"Image_Minimum_Live_Record_P_P", Class::Image, kLivePanel, 80, 0, 20, 20, "Image_Minimum_Live_Record_P_P", 0, kPressed},
    {kPlayPanel, Class::Panel, nullptr, 0, 0, 336, 20, nullptr, 0, kPlain},
    {u"Image_MinimumPlayPanelBackground", Class::Image, kPlayPanel, 0, 0, 336, 20, "Image_MinimumPlayPanelBackground", kVisible | kStretch, kHoverReset},
    DTV_MINIMUM_BUTTON("Image_Minimum_PlayFile_Backward", kPlayPanel, 20),
    DTV_MINIMUM_BUTTON("Image_Minimum_PlayFile_Play", kPlayPanel, 50),
    DTV_MINIMUM_BUTTON("Image_Minimum_PlayFile_Pause", kPlayPanel, 50),
    DTV_MINIMUM_BUTTON("Image_Minimum_PlayFile_Stop", kPlayPanel, 80),
    DTV_MINIMUM_BUTTON("Image_MiniMum_PlayFile_Forward", kPlayPanel, 110),
};

#undef DTV_MINIMUM_BUTTON

}  // namespace

TForm14::TForm14(TComponent* owner) : TForm(u"TForm14", owner) {
  Skin = new forms::FormBuilder(this, "TForm14");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [this](const std::u16string& name) {
    if (!Form1) return;
    if (name == u"Image_Minimum_Live_ChUp_M") {
      // The channel and record-start branches zero this count; the record-stop and playback
      // branches leave it as it is.
      MiniPanelIdleTicks = 0;
      Form1->Image_Live_ChUp_MClick(nullptr);
    } else if (name == u"Image_Minimum_Live_ChDown_M") {
      MiniPanelIdleTicks = 0;
      Form1->Image_Live_ChDown_MClick(nullptr);
    } else if (name == u"Image_Minimum_Live_Record_P_M") {
      Form1->Image_Live_Record_PMClick(nullptr);
      // Disabled as well as hidden, so the record branch below enables it again before the main
      // window's handler may show it.
      Image_Minimum_Live_Record_P_N->Enabled = false;
      Image_Minimum_Live_Record_P_N->Visible = false;
      Image_Minimum_Live_Record_N->Visible = true;
    } else if (name == u"Image_Minimum_Live_Record_M") {
      MiniPanelIdleTicks = 0;
      // The main window's Record shows this bar's button too, by whether the recording started.
      Image_Minimum_Live_Record_P_N->Enabled = true;
      Form1->Image_Live_Record_MClick(nullptr);
      // Hidden after the call, or they would still lie over the picture that now stands for the
      // button.
      Skin->image(u"Image_Minimum_Live_Record_M")->Visible = false;
      Skin->image(u"Image_Minimum_Live_Record_P")->Visible = false;
    } else if (name == u"Image_Minimum_PlayFile_Backward_M") {
      Form1->Image_PlayFile_Backward_MClick(nullptr);
    } else if (name == u"Image_Minimum_PlayFile_Play_M") {
      Form1->Image_PlayFile_Play_MClick(nullptr);
    } else if (name == u"Image_Minimum_PlayFile_Pause_M") {
      Form1->Image_PlayFile_Pause_MClick(nullptr);
    } else if (name == u"Image_Minimum_PlayFile_Stop_M") {
      Form1->Image_PlayFile_Stop_MClick(nullptr);
      if (TImage* over = Skin->image(u"Image_Minimum_PlayFile_Stop_M"); over->GetVisible()) over->Visible = false;
    } else if (name == u"Image_MiniMum_PlayFile_Forward_M") {
      Form1->Image_PlayFile_Forward_MClick(nullptr);
    }
  };
  SetBounds(0, 0, 336, 20);
  Skin->build(kComponents);
// The member's name becomes the lookup text, so header and table must agree to the letter, down to
// the capital M in Image_MiniMum_PlayFile_Forward_N.
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM14_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  // The stop button's release hides the button until the control-panel refresh offers it again.
  Skin->image(u"Image_Minimum_PlayFile_Stop_M")->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int, int) {
    Skin->image(u"Image_Minimum_PlayFile_Stop_P")->Visible = false;
    Image_Minimum_PlayFile_Stop_N->Visible = false;
  };
  // The hints sit on the mouse-over pictures, as those are on top while the pointer rests on a
  // button. The second number is 0 because no hint here joins two language lines.
  static constexpr forms::HintRow kHints[] = {
      {u"Image_Minimum_Live_ChUp_M", 22, 0},           {u"Image_Minimum_Live_ChDown_M", 21, 0},
      {u"Image_Minimum_Live_Record_M", 113, 0},        {u"Image_Minimum_Live_Record_P_M", 110, 0},
      {u"Image_Minimum_PlayFile_Backward_M", 116, 0},  {u"Image_Minimum_PlayFile_Play_M", 108, 0},
      {u"Image_Minimum_PlayFile_Pause_M", 110, 0},     {u"Image_Minimum_PlayFile_Stop_M", 110, 0},
      {u"Image_MiniMum_PlayFile_Forward_M", 115, 0},
  };
  forms::applyHints(Skin, kHints);
  FormStyle = fsStayOnTop;
  ClientHeight = 20;
  ClientWidth = 336;
  for (TImage* hidden : {Image_Minimum_Live_ChDown_N, Image_Minimum_Live_ChUp_N, Image_Minimum_Live_Record_N,
                         Image_Minimum_PlayFile_Backward_N, Image_MiniMum_PlayFile_Forward_N,
                         Image_Minimum_PlayFile_Pause_N, Image_Minimum_PlayFile_Play_N, Image_Minimum_PlayFile_Stop_N})
    hidden->Visible = false;
  OnShow = [this](TObject* s) { FormShow(s); };
  OnKeyDown = [](TObject*, WORD& key, TShiftState) { LeaveWindowedVideoOnEscape(key); };
}

// With no channels the four live buttons are hidden. With channels, exactly one of the two record
// pictures shows: record status 1 gives Record_P_N, another status gives Record_N.
void TForm14::FormShow(TObject*) {
  if (Form1) {
    Panel_MinimumLivePanel->Visible = Form1->Skin->get<TPanel>(u"Panel_Live")->GetVisible();
    Panel_MinimumPlayFilePanel->Visible = Form1->Skin->get<TPanel>(u"Panel_PlayFile")->GetVisible();
  }
  const bool channels = viewer::ChannelRowCount != 0;
  Image_Minimum_Live_ChUp_N->Visible = channels;
  Image_Minimum_Live_ChDown_N->Visible = channels;
  const bool recording = channels && viewer::GetCurrentRecordStatus() == 1;
  Image_Minimum_Live_Record_P_N->Visible = recording;
  Image_Minimum_Live_Record_N->Visible = channels && !recording;
}

void TForm14::PlaceBelowVideoWindow() {
  if (!Form12) return;
  Panel_MinimumLivePanel->Width = Form12->ClientWidth;
  Panel_MinimumPlayFilePanel->Width = Form12->ClientWidth;
  ClientWidth = Form12->ClientWidth;
  Left = Form12->GetLeft();
  // The outer height is added, so the bar starts right under the frame: a video window at 100 with
  // a height of 300 puts it at 400.
  Top = Form12->GetTop() + Form12->GetHeight();
}
