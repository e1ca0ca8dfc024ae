// The question and message box.
// Its components are one table in the order of the design; the window's own behaviour comes with
// the stage that builds it, and until then its operations say they were called.
#include "viewer/forms/Unit10.h"

#include "viewer/forms/FormTable.h"

TForm10* Form10 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

const ComponentRow kComponents[] = {
    {u"Image_Message_Menu", Class::Image, nullptr, 0, 0, 480, 140, "Image_Message_Menu", kVisible, kDragAny},
    {u"Image_Message_Menu_Close_M", Class::Image, nullptr, 451, 11, 17, 16, "Image_Message_Menu_Close_M", kHand, kOver},
    {u"Image_Message_Menu_Close_P", Class::Image, nullptr, 451, 11, 17, 16, "Image_Message_Menu_Close_P", 0, kPressed},
    {u"Label_Message", Class::TntLabel, nullptr, 20, 45, 440, 40, nullptr, kVisible, kPlain},
    {u"Image_Message_Yes_N", Class::Image, nullptr, 300, 100, 63, 24, "Image_Message_Yes_N", kHand, kNormal},
    {u"Image_Message_Yes_M", Class::Image, nullptr, 300, 100, 63, 24, "Image_Message_Yes_M", kHand, kOver},
    {u"Image_Message_Yes_P", Class::Image, nullptr, 300, 100, 63, 24, "Image_Message_Yes_P", 0, kPressed},
    {u"Image_Message_No_N", Class::Image, nullptr, 380, 100, 63, 24, "Image_Message_No_N", kHand, kNormal},
    {u"Image_Message_No_M", Class::Image, nullptr, 380, 100, 63, 24, "Image_Message_No_M", kHand, kOver},
    {u"Image_Message_No_P", Class::Image, nullptr, 380, 100, 63, 24, "Image_Message_No_P", 0, kPressed},
};

}  // namespace

TForm10::TForm10(TComponent* owner) : TForm(u"TForm10", owner) {
  Skin = new forms::FormBuilder(this, "TForm10");
  Skin->hoverReset = [this](TControl* over) { forms::hideHoverPicturesExcept(Skin, over); };
  Skin->action = [](const std::u16string& name) {
    forms::logOperation("TForm10::" + std::string(name.begin(), name.end()) + "Click");
  };
  SetBounds(0, 0, 480, 140);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM10_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  FormStyle = fsStayOnTop;
  Position = poScreenCenter;
}

DWORD QuestionBoxShowing = 0;

void TForm10::ShowOpenFileFailed() { forms::logOperation("TForm10::ShowOpenFileFailed"); }
void TForm10::FormClose(TObject*, TCloseAction&) {
  forms::logOperation("TForm10::FormClose");
  QuestionBoxShowing = 0;
}
