// The minimum panel: the smallest control bar, for recording and file playback.
// It sits under the windowed-video window; its buttons run the main window's actions.
#include "viewer/forms/Unit14.h"

#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit12.h"

TForm14* Form14 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Image_Minimum_BackGround", Class::Image, nullptr, 0, 0, 336, 20, "Image_Minimum_BackGround", kVisible | kStretch, kHoverReset},
    {u"Image_Minimum_Live_Record_N", Class::Image, nullptr, 4, 0, 20, 20, "Image_Minimum_Live_Record_N", kHand, kNormal},
    {u"Image_Minimum_Live_Record_M", Class::Image, nullptr, 4, 0, 20, 20, "Image_Minimum_Live_Record_M", kHand, kOver},
    {u"Image_Minimum_Live_Record_P", Class::Image, nullptr, 4, 0, 20, 20, "Image_Minimum_Live_Record_P", 0, kPressed},
    {u"Image_Minimum_Live_Record_P_N", Class::Image, nullptr, 4, 0, 20, 20, "Image_Minimum_Live_Record_P_N", kHand, kPlain},
    {u"Image_Minimum_PlayFile_Backward_N", Class::Image, nullptr, 4, 0, 20, 20, "Image_Minimum_PlayFile_Backward_N", kHand, kNormal},
    {u"Image_Minimum_PlayFile_Backward_M", Class::Image, nullptr, 4, 0, 20, 20, "Image_Minimum_PlayFile_Backward_M", kHand, kOver},
    {u"Image_Minimum_PlayFile_Backward_P", Class::Image, nullptr, 4, 0, 20, 20, "Image_Minimum_PlayFile_Backward_P", 0, kPressed},
    {u"Image_Minimum_PlayFile_Play_N", Class::Image, nullptr, 26, 0, 20, 20, "Image_Minimum_PlayFile_Play_N", kHand, kNormal},
    {u"Image_Minimum_PlayFile_Play_M", Class::Image, nullptr, 26, 0, 20, 20, "Image_Minimum_PlayFile_Play_M", kHand, kOver},
    {u"Image_Minimum_PlayFile_Play_P", Class::Image, nullptr, 26, 0, 20, 20, "Image_Minimum_PlayFile_Play_P", 0, kPressed},
    {u"Image_Minimum_PlayFile_Pause_N", Class::Image, nullptr, 26, 0, 20, 20, "Image_Minimum_PlayFile_Pause_N", kHand, kNormal},
    {u"Image_Minimum_PlayFile_Pause_M", Class::Image, nullptr, 26, 0, 20, 20, "Image_Minimum_PlayFile_Pause_M", kHand, kOver},
    {u"Image_Minimum_PlayFile_Pause_P", Class::Image, nullptr, 26, 0, 20, 20, "Image_Minimum_PlayFile_Pause_P", 0, kPressed},
    {u"Image_Minimum_PlayFile_Stop_N", Class::Image, nullptr, 48, 0, 20, 20, "Image_Minimum_PlayFile_Stop_N", kHand, kNormal},
    {u"Image_Minimum_PlayFile_Stop_M", Class::Image, nullptr, 48, 0, 20, 20, "Image_Minimum_PlayFile_Stop_M", kHand, kOver},
    {u"Image_Minimum_PlayFile_Stop_P", Class::Image, nullptr, 48, 0, 20, 20, "Image_Minimum_PlayFile_Stop_P", 0, kPressed},
    {u"Image_MiniMum_PlayFile_Forward_N", Class::Image, nullptr, 70, 0, 20, 20, "Image_MiniMum_PlayFile_Forward_N", kHand, kNormal},
    {u"Image_MiniMum_PlayFile_Forward_M", Class::Image, nullptr, 70, 0, 20, 20, "Image_MiniMum_PlayFile_Forward_M", kHand, kOver},
    {u"Image_MiniMum_PlayFile_Forward_P", Class::Image, nullptr, 70, 0, 20, 20, "Image_MiniMum_PlayFile_Forward_P", 0, kPressed},
};

}  // namespace

TForm14::TForm14(TComponent* owner) : TForm(u"TForm14", owner) {
  Skin = new forms::FormBuilder(this, "TForm14");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [this](const std::u16string& name) {
    if (!Form1) return;
    if (name == u"Image_Minimum_Live_Record_M") {
      MiniPanelIdleTicks = 0;
      Form1->Image_Live_Record_MClick(nullptr);
      Image_Minimum_Live_Record_P_N->Enabled = true;
      Image_Minimum_Live_Record_P_N->Visible = true;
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
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM14_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  // The stop button's release hides the button until the control-panel refresh offers it again.
  Skin->image(u"Image_Minimum_PlayFile_Stop_M")->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int, int) {
    Skin->image(u"Image_Minimum_PlayFile_Stop_P")->Visible = false;
    Image_Minimum_PlayFile_Stop_N->Visible = false;
  };
  FormStyle = fsStayOnTop;
}

void TForm14::PlaceBelowVideoWindow() {
  if (!Form12) return;
  ClientWidth = Form12->ClientWidth;
  Left = Form12->GetLeft();
  Top = Form12->GetTop() + Form12->GetHeight();
}
