// The device selection window: the application's main form, listing the free tuner devices.
// Its components are one table in the order of the design; the window's own behaviour comes with
// the stage that builds it, and until then its operations say they were called.
#include "viewer/forms/Unit3.h"

#include "viewer/forms/FormTable.h"

TForm3* Form3 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Image_DeviceSelect_Panel", Class::Image, nullptr, 0, 0, 552, 320, "Image_DeviceSelect_Panel", kVisible, kDragAny},
    {u"Image_SelectDevice_Close_M", Class::Image, nullptr, 524, 11, 17, 16, "Image_SelectDevice_Close_M", kHand, kOver},
    {u"Image_SelectDevice_Close_P", Class::Image, nullptr, 524, 11, 17, 16, "Image_SelectDevice_Close_P", 0, kPressed},
    {u"ListView_SelectDevice", Class::ListView, nullptr, 20, 50, 512, 200, nullptr, kVisible, kPlain},
    {u"Image_SelectDevice_Select_N", Class::Image, nullptr, 469, 270, 63, 26, "Image_SelectDevice_Select_N", kHand, kNormal},
    {u"Image_SelectDevice_Select_M", Class::Image, nullptr, 469, 270, 63, 26, "Image_SelectDevice_Select_M", kHand, kOver},
    {u"Image_SelectDevice_Select_P", Class::Image, nullptr, 469, 270, 63, 26, "Image_SelectDevice_Select_P", 0, kPressed},
    {u"Image_Button_N_L", Class::Image, nullptr, 0, 400, 15, 26, "Image_Button_N_L", 0, kPlain},
    {u"Image_Button_N_M", Class::Image, nullptr, 0, 400, 10, 26, "Image_Button_N_M", 0, kPlain},
    {u"Image_Button_N_R", Class::Image, nullptr, 0, 400, 15, 26, "Image_Button_N_R", 0, kPlain},
    {u"Image_Button_M_L", Class::Image, nullptr, 0, 400, 15, 26, "Image_Button_M_L", 0, kPlain},
    {u"Image_Button_M_M", Class::Image, nullptr, 0, 400, 10, 26, "Image_Button_M_M", 0, kPlain},
    {u"Image_Button_M_R", Class::Image, nullptr, 0, 400, 15, 26, "Image_Button_M_R", 0, kPlain},
    {u"Image_Button_P_L", Class::Image, nullptr, 0, 400, 15, 26, "Image_Button_P_L", 0, kPlain},
    {u"Image_Button_P_M", Class::Image, nullptr, 0, 400, 10, 26, "Image_Button_P_M", 0, kPlain},
    {u"Image_Button_P_R", Class::Image, nullptr, 0, 400, 15, 26, "Image_Button_P_R", 0, kPlain},
};

}  // namespace

TForm3::TForm3(TComponent* owner) : TForm(u"TForm3", owner) {
  Skin = new forms::FormBuilder(this, "TForm3");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [](const std::u16string& name) {
    forms::logOperation("TForm3::" + std::string(name.begin(), name.end()) + "Click");
  };
  SetBounds(0, 0, 552, 320);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM3_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  Position = poScreenCenter;
}
