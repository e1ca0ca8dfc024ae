// The add-internet-link dialog: a name and an address for the guide sites.
// Its components are one table in the order of the design; the window's own behaviour comes with
// the stage that builds it, and until then its operations say they were called.
#include "viewer/forms/Unit6.h"

#include "viewer/forms/FormTable.h"

TForm6* Form6 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Image_IncreaseEPG_BackGround", Class::Image, nullptr, 0, 0, 240, 180, "Image_IncreaseEPG_BackGround", kVisible, kDragAny},
    {u"Image_IncreaseiEPG_Close_M", Class::Image, nullptr, 211, 11, 17, 16, "Image_IncreaseiEPG_Close_M", kHand, kOver},
    {u"Image_IncreaseiEPG_Close_P", Class::Image, nullptr, 211, 11, 17, 16, "Image_IncreaseiEPG_Close_P", 0, kPressed},
    {u"Label_Internet_Name", Class::TntLabel, nullptr, 20, 40, 150, 16, nullptr, kVisible, kPlain},
    {u"Label_Internet_Address", Class::TntLabel, nullptr, 20, 90, 150, 16, nullptr, kVisible, kPlain},
    {u"Image_Increase_Start_N", Class::Image, nullptr, 153, 142, 63, 24, "Image_Increase_Start_N", kHand, kNormal},
    {u"Image_Increase_Start_M", Class::Image, nullptr, 153, 142, 63, 24, "Image_Increase_Start_M", kHand, kOver},
    {u"Image_Increase_Start_P", Class::Image, nullptr, 153, 142, 63, 24, "Image_Increase_Start_P", 0, kPressed},
};

}  // namespace

TForm6::TForm6(TComponent* owner) : TForm(u"TForm6", owner) {
  Skin = new forms::FormBuilder(this, "TForm6");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [](const std::u16string& name) {
    forms::logOperation("TForm6::" + std::string(name.begin(), name.end()) + "Click");
  };
  SetBounds(0, 0, 240, 180);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM6_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
}
