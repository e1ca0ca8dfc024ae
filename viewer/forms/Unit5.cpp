// The short message window: tells the user why the add-link dialog refused its input. The Enter
// button closes it, as the close box does.
#include "viewer/forms/Unit5.h"

#include "viewer/forms/FormTable.h"

TForm5* Form5 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

constexpr viewer::TextLine kLineEnter = 100, kLineRejected = 362;
constexpr std::size_t kMessageUnits = 50;

const ComponentRow kComponents[] = {
    {u"Image_Short_Message_Menu", Class::Image, nullptr, 0, 0, 320, 136, "Image_Short_Message_Menu", kVisible, kDragAny},
    {u"Image_Short_Message_Menu_Close_M", Class::Image, nullptr, 291, 11, 17, 16, "Image_Short_Message_Menu_Close_M", kHand, kPlain},
    {u"Image_Short_Message_Menu_Close_P", Class::Image, nullptr, 291, 11, 17, 16, "Image_Short_Message_Menu_Close_P", 0, kPlain},
    {u"Main_Message_Label", Class::TntLabel, nullptr, 16, 51, 289, 20, nullptr, kVisible, kPlain},
    {u"Image_Short_Message_Menu_Enter_N", Class::Image, nullptr, 232, 92, 63, 24, "Image_Short_Message_Menu_Enter_N", kVisible, kPlain},
    {u"Image_Short_Message_Menu_Enter_M", Class::Image, nullptr, 232, 92, 63, 24, "Image_Short_Message_Menu_Enter_M", 0, kPlain},
    {u"Image_Short_Message_Menu_Enter_P", Class::Image, nullptr, 232, 92, 63, 24, "Image_Short_Message_Menu_Enter_P", 0, kPlain},
    {u"Label_Short_Message_Menu_Enter", Class::TntLabel, nullptr, 232, 92, 65, 26, nullptr, kVisible | kHand, kPlain},
};

}  // namespace

TForm5::TForm5(TComponent* owner) : TForm(u"TForm5", owner) {
  Skin = new forms::FormBuilder(this, "TForm5");
  SetBounds(0, 0, 320, 136);
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM5_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  Position = poScreenCenter;

  Main_Message_Label->Font->Color = clWhite;
  Main_Message_Label->Font->Style = TFontStyles() << fsBold;
  Label_Short_Message_Menu_Enter->Caption = forms::LanguageLine(kLineEnter);
  Image_Short_Message_Menu->OnMouseMove = [this](TObject* s, TShiftState shift, int x, int y) {
    Image_Short_Message_MenuMouseMove(s, shift, x, y);
  };
  // The close box: any mouse button presses and releases it.
  Image_Short_Message_Menu_Close_M->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
    Image_Short_Message_Menu_Close_P->Visible = true;
  };
  Image_Short_Message_Menu_Close_M->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int, int) {
    Image_Short_Message_Menu_Close_P->Visible = false;
  };
  Image_Short_Message_Menu_Close_M->OnClick = [this](TObject*) { Close(); };
  // Enter shows its pressed picture and closes the window: a button that does nothing would leave
  // the user only the close box.
  forms::wireLabelButton(Skin, Label_Short_Message_Menu_Enter, u"Image_Short_Message_Menu_Enter", false,
                         [this] { Close(); });
  // Enter as the Enter button, Escape as the close box.
  forms::setDialogKeys(this, [this] { Close(); }, [this] { Close(); });
}

void TForm5::Image_Short_Message_MenuMouseMove(TObject*, TShiftState, int X, int Y) {
  if (Image_Short_Message_Menu_Close_P->GetVisible()) return;
  Image_Short_Message_Menu_Close_M->Visible = X >= 291 && X <= 307 && Y >= 11 && Y <= 26;
}

void TForm5::ShowShortMessage() {
  Main_Message_Label->Caption = forms::LanguageLine(kLineRejected, kMessageUnits);
  Show();
}
