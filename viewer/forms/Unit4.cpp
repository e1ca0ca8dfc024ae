// The about window: the product, its version and the link to its site. The close box is drawn in
// the background; the brand pictures lie outside the client area and only serve as sources.
#include "viewer/forms/Unit4.h"

#include "platform/ui/shell.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"

TForm4* Form4 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

constexpr unsigned kCloseDelayMs = 250;

const ComponentRow kComponents[] = {
    {u"Image_Help_Menu", Class::Image, nullptr, 0, 0, 335, 296, "Image_Help_Menu", kVisible, kPlain},
    {u"Image_Help_Menu_Close_M", Class::Image, nullptr, 315, 3, 17, 16, "Image_Help_Menu_Close_M", kHand, kPlain},
    {u"Image_Help_Menu_Close_P", Class::Image, nullptr, 315, 3, 17, 16, "Image_Help_Menu_Close_P", 0, kPlain},
    {u"Image_Icon", Class::Image, nullptr, 16, 40, 32, 32, nullptr, kVisible, kPlain},
    {u"Label_CompanyInfo", Class::TntLabel, nullptr, 26, 72, 279, 36, nullptr, kVisible, kPlain},
    {u"Label_SoftwareVersion", Class::TntLabel, nullptr, 16, 124, 289, 22, nullptr, kVisible, kPlain},
    {u"Image_SmallLogo", Class::Image, nullptr, 28, 176, 279, 84, nullptr, kVisible, kPlain},
    {u"Label_CompanyWeb", Class::TntLabel, nullptr, 98, 262, 222, 19, nullptr, kVisible | kHand, kPlain},
    {u"Image_Icon_Solvane", Class::Image, nullptr, 360, 40, 32, 32, "Image_Icon_Solvane", 0, kPlain},
    {u"Image_Icon_VREN", Class::Image, nullptr, 400, 40, 32, 32, "Image_Icon_VREN", 0, kPlain},
    {u"Image_Icon_Vormik", Class::Image, nullptr, 440, 40, 32, 32, "Image_Icon_Vormik", 0, kPlain},
    {u"Image_SmallLogo_Solvane", Class::Image, nullptr, 360, 80, 279, 84, "Image_SmallLogo_Solvane", 0, kPlain},
    {u"Image_SmallLogo_VREN", Class::Image, nullptr, 360, 170, 279, 84, "Image_SmallLogo_VREN", 0, kPlain},
    {u"Image_SmallLogo_VORMIK", Class::Image, nullptr, 360, 260, 279, 84, "Image_SmallLogo_VORMIK", 0, kPlain},
    {u"Image_SmallLogo_YRZ", Class::Image, nullptr, 650, 80, 279, 84, "Image_SmallLogo_YRZ", 0, kPlain},
    {u"Image_SmallLogo_Zym", Class::Image, nullptr, 650, 170, 279, 84, "Image_SmallLogo_Zym", 0, kPlain},
};

void styleLabel(TLabel* label, TColor color, int pixels, TFontStyles style) {
  label->Font->Color = color;
  label->Font->Height = -pixels;
  label->Font->Style = style;
}

}  // namespace

TForm4::TForm4(TComponent* owner) : TForm(u"TForm4", owner) {
  Skin = new forms::FormBuilder(this, "TForm4");
  SetBounds(0, 0, 335, 296);
  DoubleBuffered = true;
  Skin->build(kComponents);
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM4_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  // Opens over the main window, whose help button shows it.
  Position = poOwnerFormCenter;
  PopupParent = Form1;
  // Escape and Enter close it, as the close box does.
  forms::setDialogKeys(this, [this] { finishClose(); }, [this] { finishClose(); });

  // The product's name, version and address are Latin letters in every language, set in the Latin
  // face: a CJK face's taller lines ran out of their labels.
  for (TLabel* label : {static_cast<TLabel*>(Label_CompanyInfo), static_cast<TLabel*>(Label_SoftwareVersion),
                        static_cast<TLabel*>(Label_CompanyWeb)})
    label->Font->Name = forms::kLatinFace;
  styleLabel(Label_CompanyInfo, clLime, 32, TFontStyles() << fsBold << fsItalic);
  styleLabel(Label_SoftwareVersion, clSilver, 19, TFontStyles() << fsBold);
  Label_SoftwareVersion->Alignment = taRightJustify;
  styleLabel(Label_CompanyWeb, clAqua, 16, TFontStyles() << fsBold << fsUnderline);

  Label_CompanyInfo->Caption = u"Solvane TV Utility";
  // The name is designed for a narrow face; a wider one steps down until the name fits.
  while (Label_CompanyInfo->Font->GetHeight() < -12 &&
         Label_CompanyInfo->Canvas->TextWidth(Label_CompanyInfo->GetCaption()) > Label_CompanyInfo->GetWidth())
    Label_CompanyInfo->Font->Height = Label_CompanyInfo->Font->GetHeight() + 1;
  Label_SoftwareVersion->Caption = u"Version : 2.J.M.T.10.1.10";
  Image_Icon->Picture->Assign(Skin->image(u"Image_Icon_Solvane")->Picture);
  Label_CompanyWeb->Left = 98;
  Label_CompanyWeb->Caption = kCompanyWebAddress;
  Image_SmallLogo->Picture->Bitmap->Assign(Skin->image(u"Image_SmallLogo_Solvane")->Picture->Bitmap);

  Image_Help_Menu->OnMouseMove = [this](TObject* s, TShiftState shift, int x, int y) {
    Image_Help_MenuMouseMove(s, shift, x, y);
  };
  Image_Help_Menu->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState shift, int x, int y) {
    Image_Help_MenuMouseDown(s, b, shift, x, y);
  };
  Image_Help_Menu_Close_M->OnClick = [this](TObject* s) { Image_Help_Menu_Close_MClick(s); };
  Label_CompanyWeb->OnClick = [this](TObject* s) { Label_CompanyWebClick(s); };

  closeTimer_ = new TTimer(this);
  closeTimer_->Enabled = false;
  closeTimer_->Interval = kCloseDelayMs;
  closeTimer_->OnTimer = [this](TObject*) { finishClose(); };
}

void TForm4::Image_Help_MenuMouseMove(TObject*, TShiftState, int X, int Y) {
  const int w = GetWidth();
  Image_Help_Menu_Close_M->Visible = X >= w - 22 && X <= w - 5 && Y >= 4 && Y <= 19;
}

void TForm4::Image_Help_MenuMouseDown(TObject*, TMouseButton Button, TShiftState, int, int) {
  if (Button != mbLeft) return;
  Show();
  BringToFront();
  Skin->startDrag();
}

void TForm4::Image_Help_Menu_Close_MClick(TObject*) {
  Image_Help_Menu_Close_M->Visible = false;
  Image_Help_Menu_Close_P->Visible = true;
  closeTimer_->Enabled = false;  // a second click waits its own 250 ms
  closeTimer_->Enabled = true;
}

void TForm4::finishClose() {
  closeTimer_->Enabled = false;
  Close();
  Image_Help_Menu_Close_P->Visible = false;
}

void TForm4::Label_CompanyWebClick(TObject*) {
  // What the shell answers is not looked at: a link that does not open leaves the window as it is.
  ShellExecuteW(GetHandle(), u"open", kCompanyWebAddress, nullptr, nullptr, 5 /* SW_SHOW */);
}
