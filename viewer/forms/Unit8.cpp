// The error window: shows the antenna-power fault until it is closed.
// Its components are one table in the order of the design; the window's own behaviour comes with
// the stage that builds it, and until then its operations say they were called.
#include "viewer/forms/Unit8.h"

#include "viewer/forms/FormTable.h"

TForm8* Form8 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Image_Error_Menu", Class::Image, nullptr, 0, 0, 440, 140, "Image_Error_Menu", kVisible, kDragAny},
    {u"Image_Error_Menu_Close_M", Class::Image, nullptr, 411, 11, 17, 16, "Image_Error_Menu_Close_M", kHand, kOver},
    {u"Image_Error_Menu_Close_P", Class::Image, nullptr, 411, 11, 17, 16, "Image_Error_Menu_Close_P", 0, kPressed},
    {u"Label_Error_Message", Class::TntLabel, nullptr, 20, 50, 400, 40, nullptr, kVisible, kPlain},
};

}  // namespace

TForm8::TForm8(TComponent* owner) : TForm(u"TForm8", owner) {
  Skin = new forms::FormBuilder(this, "TForm8");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [](const std::u16string& name) {
    forms::logOperation("TForm8::" + std::string(name.begin(), name.end()) + "Click");
  };
  SetBounds(0, 0, 440, 140);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM8_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
}

void TForm8::ShowAntennaPowerFault(DWORD) { forms::logOperation("TForm8::ShowAntennaPowerFault"); }
