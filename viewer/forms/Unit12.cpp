// The windowed-video window: a small window on top of the others that holds the video.
// Its components are one table in the order of the design; the window's own behaviour comes with
// the stage that builds it, and until then its operations say they were called.
#include "viewer/forms/Unit12.h"

#include "viewer/forms/FormTable.h"

TForm12* Form12 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Panel_Video_Main_Panel", Class::Panel, nullptr, 0, 0, 336, 205, nullptr, kVisible, kDragOffset},
    {u"Panel_Subtitle_Main_Panel", Class::Panel, nullptr, 0, 205, 336, 81, nullptr, 0, kDragOffset},
    {u"Panel_BigLogo", Class::Panel, nullptr, 0, 0, 336, 205, nullptr, 0, kPlain},
    {u"Image_BigLogo", Class::Image, u"Panel_BigLogo", 0, 0, 336, 205, "Image_BigLogo", kVisible | kStretch, kDragOffset},
    {u"Image_Lose_Signal_Japanese", Class::Image, u"Panel_BigLogo", 61, 70, 212, 52, "Image_Lose_Signal_Japanese", kStretch, kPlain},
    {u"Image_Lose_Signal_ENG", Class::Image, u"Panel_BigLogo", 61, 70, 212, 52, "Image_Lose_Signal_ENG", kStretch, kPlain},
    {u"Image_Lose_Signal_Portuguese", Class::Image, u"Panel_BigLogo", 61, 70, 212, 52, "Image_Lose_Signal_Portuguese", kStretch, kPlain},
};

}  // namespace

TForm12::TForm12(TComponent* owner) : TForm(u"TForm12", owner) {
  Skin = new forms::FormBuilder(this, "TForm12");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [](const std::u16string& name) {
    forms::logOperation("TForm12::" + std::string(name.begin(), name.end()) + "Click");
  };
  SetBounds(0, 0, 336, 286);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM12_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  FormStyle = fsStayOnTop;
  Color = clBlack;
}
