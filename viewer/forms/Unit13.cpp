// The mini panel beside the windowed-video window.
// Its components are one table in the order of the design; the window's own behaviour comes with
// the stage that builds it, and until then its operations say they were called.
#include "viewer/forms/Unit13.h"

#include "viewer/forms/FormTable.h"

TForm13* Form13 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Panel_CpntrolPanel", Class::Panel, nullptr, 0, 0, 284, 17, nullptr, kVisible, kPlain},
    {u"Image_TitleBar", Class::Image, u"Panel_CpntrolPanel", 0, 0, 336, 20, "Image_TitleBar", kVisible, kDragOffset},
    {u"Label_MiniPanel_Title_Bar", Class::TntLabel, u"Panel_CpntrolPanel", 4, 1, 230, 15, nullptr, kVisible, kDragOffset},
    {u"Image_MiniPanel_ModeChange_N", Class::Image, u"Panel_CpntrolPanel", 248, 2, 15, 14, "Image_MiniPanel_ModeChange_N", kHand, kNormal},
    {u"Image_MiniPanel_ModeChange_M", Class::Image, u"Panel_CpntrolPanel", 248, 2, 15, 14, "Image_MiniPanel_ModeChange_M", kHand, kOver},
    {u"Image_MiniPanel_ModeChange_P", Class::Image, u"Panel_CpntrolPanel", 248, 2, 15, 14, "Image_MiniPanel_ModeChange_P", 0, kPressed},
    {u"Image_MiniPanel_Close_N", Class::Image, u"Panel_CpntrolPanel", 266, 2, 15, 14, "Image_MiniPanel_Close_N", kHand, kNormal},
    {u"Image_MiniPanel_Close_M", Class::Image, u"Panel_CpntrolPanel", 266, 2, 15, 14, "Image_MiniPanel_Close_M", kHand, kOver},
    {u"Image_MiniPanel_Close_P", Class::Image, u"Panel_CpntrolPanel", 266, 2, 15, 14, "Image_MiniPanel_Close_P", 0, kPressed},
};

}  // namespace

TForm13::TForm13(TComponent* owner) : TForm(u"TForm13", owner) {
  Skin = new forms::FormBuilder(this, "TForm13");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [](const std::u16string& name) {
    forms::logOperation("TForm13::" + std::string(name.begin(), name.end()) + "Click");
  };
  SetBounds(0, 0, 284, 17);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM13_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
}
