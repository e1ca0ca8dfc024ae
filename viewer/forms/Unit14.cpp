// The minimum panel: the smallest control bar, for recording and file playback.
// Its components are one table in the order of the design; the window's own behaviour comes with
// the stage that builds it, and until then its operations say they were called.
#include "viewer/forms/Unit14.h"

#include "viewer/forms/FormTable.h"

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
  Skin->action = [](const std::u16string& name) {
    forms::logOperation("TForm14::" + std::string(name.begin(), name.end()) + "Click");
  };
  SetBounds(0, 0, 336, 20);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM14_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
}
