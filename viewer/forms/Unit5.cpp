// The short message window: one line and an Enter button.
// Its components are one table in the order of the design; the window's own behaviour comes with
// the stage that builds it, and until then its operations say they were called.
#include "viewer/forms/Unit5.h"

#include "viewer/forms/FormTable.h"

TForm5* Form5 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Image_Short_Message_Menu", Class::Image, nullptr, 0, 0, 320, 136, "Image_Short_Message_Menu", kVisible, kDragAny},
    {u"Image_Short_Message_Menu_Close_M", Class::Image, nullptr, 291, 11, 17, 16, "Image_Short_Message_Menu_Close_M", kHand, kOver},
    {u"Image_Short_Message_Menu_Close_P", Class::Image, nullptr, 291, 11, 17, 16, "Image_Short_Message_Menu_Close_P", 0, kPressed},
    {u"Main_Message_Label", Class::TntLabel, nullptr, 16, 51, 289, 20, nullptr, kVisible, kPlain},
    {u"Image_Short_Message_Menu_Enter_N", Class::Image, nullptr, 232, 92, 63, 24, "Image_Short_Message_Menu_Enter_N", kHand, kNormal},
    {u"Image_Short_Message_Menu_Enter_M", Class::Image, nullptr, 232, 92, 63, 24, "Image_Short_Message_Menu_Enter_M", kHand, kOver},
    {u"Image_Short_Message_Menu_Enter_P", Class::Image, nullptr, 232, 92, 63, 24, "Image_Short_Message_Menu_Enter_P", 0, kPressed},
};

}  // namespace

TForm5::TForm5(TComponent* owner) : TForm(u"TForm5", owner) {
  Skin = new forms::FormBuilder(this, "TForm5");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [](const std::u16string& name) {
    forms::logOperation("TForm5::" + std::string(name.begin(), name.end()) + "Click");
  };
  SetBounds(0, 0, 320, 136);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM5_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
}
