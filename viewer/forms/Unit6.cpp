// The add-internet-link dialog: a name and an address for the TV-guide sites.
#include "viewer/forms/Unit6.h"

#include <vector>

#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit5.h"

// Asks for the name and address of a TV-guide site and hands them to the site list as one record.
// The constructor builds the skin, binds the components and wires the handlers. Start and the
// Enter key both run Label_Increase_StartClick, which checks the input and adds the site while it
// holds IEPGEditLock. Refused input brings up Form5 and leaves this dialog open, while an added
// site closes it.
TForm6* Form6 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

// The language line that captions the Start button.
constexpr viewer::TextLine kLineStart = 100;
constexpr std::size_t kShortestAddress = 8;

// The pictures and the label of one button lie at the same place, so showing or hiding a picture
// changes the look and nothing moves. Close_M starts hidden and appears when the mouse reaches it.
const ComponentRow kComponents[] = {
    {u"Image_IncreaseEPG_BackGround", Class::Image, nullptr, 0, 0, 240, 180, "Image_IncreaseEPG_BackGround", kVisible | kHand, kPlain},
    {u"Image_IncreaseiEPG_Close_M", Class::Image, nullptr, 211, 11, 17, 16, "Image_IncreaseiEPG_Close_M", kHand, kPlain},
    {u"Image_IncreaseiEPG_Close_P", Class::Image, nullptr, 211, 11, 17, 16, "Image_IncreaseiEPG_Close_P", 0, kPlain},
    {u"Label_Internet_Name", Class::TntLabel, nullptr, 20, 40, 193, 16, nullptr, kVisible, kPlain},
    {u"Edit_Internet_Name", Class::Edit, nullptr, 30, 60, 193, 21, nullptr, kVisible, kPlain},
    {u"Label_Internet_Address", Class::TntLabel, nullptr, 20, 90, 193, 16, nullptr, kVisible, kPlain},
    {u"Edit_Internet_Address", Class::Edit, nullptr, 30, 112, 193, 21, nullptr, kVisible, kPlain},
    {u"Image_Increase_Start_N", Class::Image, nullptr, 153, 142, 63, 24, "Image_Increase_Start_N", kVisible, kPlain},
    {u"Image_Increase_Start_M", Class::Image, nullptr, 153, 142, 63, 24, "Image_Increase_Start_M", 0, kPlain},
    {u"Image_Increase_Start_P", Class::Image, nullptr, 153, 142, 63, 24, "Image_Increase_Start_P", 0, kPlain},
    {u"Label_Increase_Start", Class::TntLabel, nullptr, 153, 142, 65, 26, nullptr, kVisible | kHand, kPlain},
};

// The text followed by two zero characters, as the site record carries it; empty for no text.
std::vector<WCHAR> siteText(const UnicodeString& text) {
  // No text gives an empty vector, for which the caller stores a null pointer and length 0.
  if (text.empty()) return {};
  std::vector<WCHAR> copy(text.begin(), text.end());
  // "abc" becomes five units: the three letters and two zeros. The record's length counts the
  // zeros too.
  copy.resize(text.size() + 2, u'\0');
  return copy;
}

}  // namespace

TForm6::TForm6(TComponent* owner) : TForm(u"TForm6", owner) {
  Skin = new forms::FormBuilder(this, "TForm6");
  SetBounds(0, 0, 240, 180);
  DoubleBuffered = true;
  Skin->build(kComponents);
// Looks each member up by its own name, so a name in the header's list must also be a row of the
// table. This has to follow build, and everything below relies on the bound pointers.
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM6_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  Position = poScreenCenter;

  for (TTntLabel* label : {Label_Internet_Name, Label_Internet_Address}) {
    label->Font->Color = clWhite;
    label->Font->Style = TFontStyles() << fsBold;
  }
  Label_Internet_Name->Caption = u"インターネット 名前";
  Label_Internet_Address->Caption = u"インターネット アドレス";
  for (TTntEdit* edit : {Edit_Internet_Name, Edit_Internet_Address}) {
    edit->Color = clBlack;
    edit->Font->Color = clWhite;
  }
  // Both texts are set only here, once per window, and no method of this form puts them back.
  Edit_Internet_Name->Text = u"TV Guide";
  Edit_Internet_Address->Text = u"https://";
  Label_Increase_Start->Caption = forms::LanguageLine(kLineStart);

  Image_IncreaseEPG_BackGround->OnMouseMove = [this](TObject* s, TShiftState shift, int x, int y) {
    Image_IncreaseEPG_BackGroundMouseMove(s, shift, x, y);
  };
  Image_IncreaseEPG_BackGround->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
    Skin->startDrag();
  };
  Image_IncreaseiEPG_Close_M->OnMouseDown = [this](TObject*, TMouseButton button, TShiftState, int, int) {
    if (button != mbLeft) return;
    Image_IncreaseiEPG_Close_M->Visible = false;
    Image_IncreaseiEPG_Close_P->Visible = true;
  };
  Image_IncreaseiEPG_Close_M->OnMouseUp = [this](TObject*, TMouseButton button, TShiftState, int, int) {
    if (button == mbLeft) Image_IncreaseiEPG_Close_P->Visible = false;
  };
  Image_IncreaseiEPG_Close_M->OnClick = [this](TObject*) { Close(); };
  // The three Start pictures have no members of their own; they are reached through the common
  // beginning of their names.
  forms::wireLabelButton(Skin, Label_Increase_Start, u"Image_Increase_Start", false,
                         [this] { Label_Increase_StartClick(this); });
  // Enter adds the site as Start does, Escape closes as the close box does.
  forms::setDialogKeys(this, [this] { Label_Increase_StartClick(this); }, [this] { Close(); });
}

void TForm6::Image_IncreaseEPG_BackGroundMouseMove(TObject*, TShiftState, int X, int Y) {
  // The bounds are inclusive and repeat the table's box: 211 to 227 is 17 wide, 11 to 26 is 16
  // high. Move them together with the Close rows.
  Image_IncreaseiEPG_Close_M->Visible = X >= 211 && X <= 227 && Y >= 11 && Y <= 26;
}

void TForm6::Label_Increase_StartClick(TObject*) {
  // The lock is left by hand on both ways out, so a new early return needs its own
  // LeaveCriticalSection.
  EnterCriticalSection(&viewer::IEPGEditLock);
  const UnicodeString name = Edit_Internet_Name->GetText();
  const UnicodeString address = Edit_Internet_Address->GetText();
  if (name.empty() || address.size() < kShortestAddress) {
    if (Form5) Form5->ShowShortMessage();
    LeaveCriticalSection(&viewer::IEPGEditLock);
    return;
  }
  std::vector<WCHAR> nameCopy = siteText(name), addressCopy = siteText(address);
  // The record only points into the two vectors, so they must outlive the AddIEPG call. Lengths
  // are in characters, not bytes.
  viewer::IEPG_LIST_INFO site{};
  site.NameLength = static_cast<DWORD>(nameCopy.size());
  site.pName = nameCopy.empty() ? nullptr : nameCopy.data();
  site.AddressLength = static_cast<DWORD>(addressCopy.size());
  site.pAddress = addressCopy.empty() ? nullptr : addressCopy.data();
  viewer::AddIEPG(&site);
  LeaveCriticalSection(&viewer::IEPGEditLock);
  // Pending messages are handled only after this method has left the lock.
  Application->ProcessMessages();
  Invalidate();
  Close();
}
