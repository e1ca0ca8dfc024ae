// The about window: the product, its version and the link to its site.
// Its components are one table in the order of the design; the window's own behaviour comes with
// the stage that builds it, and until then its operations say they were called.
#include "viewer/forms/Unit4.h"

#include "viewer/forms/FormTable.h"

TForm4* Form4 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Image_Help_Menu", Class::Image, nullptr, 0, 0, 335, 296, "Image_Help_Menu", kVisible, kDragAny},
    {u"Image_Help_Menu_Close_M", Class::Image, nullptr, 315, 3, 17, 16, "Image_Help_Menu_Close_M", kHand, kOver},
    {u"Image_Help_Menu_Close_P", Class::Image, nullptr, 315, 3, 17, 16, "Image_Help_Menu_Close_P", 0, kPressed},
    {u"Image_Icon_Solvane", Class::Image, nullptr, 136, 40, 64, 64, "Image_Icon_Solvane", kVisible, kDragAny},
};

}  // namespace

TForm4::TForm4(TComponent* owner) : TForm(u"TForm4", owner) {
  Skin = new forms::FormBuilder(this, "TForm4");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [](const std::u16string& name) {
    forms::logOperation("TForm4::" + std::string(name.begin(), name.end()) + "Click");
  };
  SetBounds(0, 0, 335, 296);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM4_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
}
