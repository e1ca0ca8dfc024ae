// The device selection window: the application's main form, listing the free tuner devices. The
// core's enumeration fills the list and shows the Select button; a choice goes to the core by the
// device's identifier. Closing the window ends the viewer.
#include "viewer/forms/Unit3.h"

#include <algorithm>

#include "platform/win32/codepage.h"
#include "viewer/core/app_main.h"
#include "viewer/core/devices.h"
#include "viewer/core/language.h"
#include "viewer/core/text_fit.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/SkinText.h"
#include "viewer/forms/Unit1.h"

// Builds a window from a table of named components, wires their events and passes the picked list
// row on to the core. The constructor does the setup in a fixed order: build, bind the members,
// set fonts and captions, compose the Select button, attach handlers. Each button is a stack of
// pictures for its states, and the handlers switch between them through Visible. Select, a double
// click and Enter all end in chooseSelectedDevice, which reads the list's current selection, so no
// separate record of the choice is kept.
TForm3* Form3 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

constexpr viewer::TextLine kLineSelect = 100, kLineTitle = 157, kLineLooking = 1424, kLineChoose = 1426,
                           kLineNumberColumn = 1427, kLineNameColumn = 1428;
// Longest identifier passed to the core, in UTF-16 units; chooseSelectedDevice cuts off the rest.
constexpr std::size_t kIdentifierUnits = 255;
constexpr int kTitleRight = 500;  // the title ends short of the close box
constexpr int kCjkRequestPixels = 14;
// The Select text is both measured and drawn with this size. The two must agree, since the button
// is composed to the measured width.
constexpr WORD kTextHeight = 14, kTextWidth = 7;

// The names are lookup keys: the binding macro and ComposeButtonImage find components by them, so
// a rename here must be made there too. The nine Image_Button rows lie at top 400, below the
// 320-pixel window, and serve only as slices for the Select button. Pictures without kVisible
// start hidden until a handler shows them.
const ComponentRow kComponents[] = {
    {u"Image_DeviceSelect_Panel", Class::Image, nullptr, 0, 0, 553, 321, "Image_DeviceSelect_Panel", kVisible, kPlain},
    {u"Label_SelectDevice_Title", Class::TntLabel, nullptr, 12, 9, 109, 17, nullptr, kVisible, kPlain},
    {u"Label_SelectDevice", Class::TntLabel, nullptr, 43, 48, 300, 14, nullptr, kVisible, kPlain},
    {u"ListView_SelectDevice", Class::ListView, nullptr, 20, 78, 509, 187, nullptr, kVisible, kPlain},
    {u"Image_SelectDevice_Close_M", Class::Image, nullptr, 524, 11, 17, 16, "Image_SelectDevice_Close_M", kHand, kPlain},
    {u"Image_SelectDevice_Close_P", Class::Image, nullptr, 524, 11, 17, 16, "Image_SelectDevice_Close_P", 0, kPlain},
    {u"Image_SelectDevice_Select_N", Class::Image, nullptr, 487, 280, 47, 26, "Image_SelectDevice_Select_N", kDisabled | kHand, kPlain},
    {u"Image_SelectDevice_Select_M", Class::Image, nullptr, 487, 280, 47, 26, "Image_SelectDevice_Select_M", kHand, kPlain},
    {u"Image_SelectDevice_Select_P", Class::Image, nullptr, 487, 280, 47, 26, "Image_SelectDevice_Select_P", 0, kPlain},
    {u"Image_Button_N_L", Class::Image, nullptr, 0, 400, 15, 26, "Image_Button_N_L", 0, kPlain},
    {u"Image_Button_N_M", Class::Image, nullptr, 0, 400, 10, 26, "Image_Button_N_M", 0, kPlain},
    {u"Image_Button_N_R", Class::Image, nullptr, 0, 400, 15, 26, "Image_Button_N_R", 0, kPlain},
    {u"Image_Button_M_L", Class::Image, nullptr, 0, 400, 15, 26, "Image_Button_M_L", 0, kPlain},
    {u"Image_Button_M_M", Class::Image, nullptr, 0, 400, 10, 26, "Image_Button_M_M", 0, kPlain},
    {u"Image_Button_M_R", Class::Image, nullptr, 0, 400, 15, 26, "Image_Button_M_R", 0, kPlain},
    {u"Image_Button_P_L", Class::Image, nullptr, 0, 400, 15, 26, "Image_Button_P_L", 0, kPlain},
    {u"Image_Button_P_M", Class::Image, nullptr, 0, 400, 10, 26, "Image_Button_P_M", 0, kPlain},
    {u"Image_Button_P_R", Class::Image, nullptr, 0, 400, 15, 26, "Image_Button_P_R", 0, kPlain},
    {u"Timer1", Class::Timer, nullptr, 0, 0, 0, 0, nullptr, 0, kPlain},
};

// The Select text's colour per state: normal, mouse-over, pressed.
constexpr TColor kSelectTextColors[3] = {0xF5F1EE, 0xFFFFFF, 0xAE917D};

// Converts the language's font name to the language's code page. The array is zeroed and offered
// as 127 of its 128 bytes, so the last byte stays zero and the returned string always ends inside
// it.
std::string languageFace() {
  char face[128] = {};
  WideCharToMultiByte(viewer::LanguageCodePage, 0, viewer::LanguageFontName.c_str(), -1, face, 127, nullptr, nullptr);
  return face;
}

}  // namespace

TForm3::TForm3(TComponent* owner) : TForm(u"TForm3", owner) {
  Skin = new forms::FormBuilder(this, "TForm3");
  SetBounds(0, 0, 552, 320);
  Skin->build(kComponents);
// Turns each member name into its lookup key, so Timer1 is fetched as u"Timer1". It must follow
// build, which creates the components, and every name in the list needs a row in kComponents.
#define DTV_BIND_COMPONENT(Class, Name) Name = Skin->get<Class>(u"" #Name);
  DTV_TFORM3_COMPONENTS(DTV_BIND_COMPONENT)
#undef DTV_BIND_COMPONENT
  forms::setLanguageFonts(Skin);
  Position = poScreenCenter;
  Caption = u"MySolvaneTV";

  Label_SelectDevice_Title->Font->Color = clWhite;
  // A negative height sets the character height without the font's internal leading, so the full
  // line is taller than 17 pixels; the labels are resized further down for that reason.
  Label_SelectDevice_Title->Font->Height = -17;
  Label_SelectDevice_Title->Font->Style = TFontStyles() << fsBold;
  Label_SelectDevice->Font->Color = clWhite;
  // Chinese and Japanese characters need more pixels than Latin letters: at 12 the strokes of
  // 選擇 run together.
  Label_SelectDevice->Font->Height = forms::cjkLanguage() ? -kCjkRequestPixels : -12;
  Label_SelectDevice->Caption = forms::LanguageLine(kLineChoose);

  // The two columns take 480 of the list's 509 pixels.
  ListView_SelectDevice->Columns->Add(forms::LanguageLine(kLineNumberColumn), 40);
  ListView_SelectDevice->Columns->Add(forms::LanguageLine(kLineNameColumn), 440);
  ListView_SelectDevice->GridLines = true;
  ListView_SelectDevice->ReadOnly = true;
  // A click anywhere in a row selects it, not just one on the number in the first column.
  ListView_SelectDevice->RowSelect = true;
  ListView_SelectDevice->Color = clWhite;
  ListView_SelectDevice->Font->Height = -11;
  ListView_SelectDevice->Font->Style = TFontStyles() << fsBold;

  // The Select button, composed for its text.
  const UnicodeString text = forms::LanguageLine(kLineSelect, forms::kHintCapacity);
  // Measured on a temporary memory context, before the button has a picture of the right width to
  // draw on.
  WORD w = 0, h = 0;
  HDC dc = CreateCompatibleDC(nullptr);
  const std::string face = languageFace();
  viewer::MeasureText(dc, face.c_str(), kTextWidth, kTextHeight, text.c_str(), &w, &h);
  DeleteDC(dc);
  ComposeSelectButton(text, w, h);
  Label_SelectDevice_Title->Caption = forms::LanguageLine(kLineTitle);
  // The title and the request as tall as their face's lines (a CJK face's, or a descender, reach
  // below the design's 17 and 14 pixels), the title as wide as the room left of the close box: a
  // language's word for the title may be longer than the design's.
  for (TLabel* label : {static_cast<TLabel*>(Label_SelectDevice_Title), static_cast<TLabel*>(Label_SelectDevice)})
    label->SetBounds(label->GetLeft(), label->GetTop(),
                     label == Label_SelectDevice_Title ? kTitleRight - label->GetLeft() : label->GetWidth(),
                     forms::lineHeightOf(label));

  Image_DeviceSelect_Panel->OnMouseMove = [this](TObject* s, TShiftState shift, int x, int y) {
    Image_DeviceSelect_PanelMouseMove(s, shift, x, y);
  };
  // The labels lie over the panel and receive the mouse themselves, so each needs its own handler
  // for the window to be dragged by them.
  for (TControl* surface : {static_cast<TControl*>(Image_DeviceSelect_Panel),
                            static_cast<TControl*>(Label_SelectDevice_Title), static_cast<TControl*>(Label_SelectDevice)})
    surface->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) { Skin->startDrag(); };
  Image_SelectDevice_Close_M->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) {
    Image_SelectDevice_Close_P->Visible = true;
    Image_SelectDevice_Close_M->Visible = false;
  };
  Image_SelectDevice_Close_M->OnClick = [this](TObject* s) { Image_SelectDevice_Close_MClick(s); };
  Image_SelectDevice_Close_M->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState shift, int x, int y) {
    Image_SelectDevice_Close_MMouseUp(s, b, shift, x, y);
  };
  // While the pressed picture is up the mouse-over one stays hidden, otherwise both would show in
  // the same place.
  Image_SelectDevice_Select_N->OnMouseMove = [this](TObject*, TShiftState, int, int) {
    if (!Image_SelectDevice_Select_P->GetVisible()) Image_SelectDevice_Select_M->Visible = true;
  };
  // Only the left button presses. The release handler makes the same test, so a pressed picture
  // shown here is taken down there.
  Image_SelectDevice_Select_M->OnMouseDown = [this](TObject*, TMouseButton button, TShiftState, int, int) {
    if (button != mbLeft) return;
    Image_SelectDevice_Select_P->Visible = true;
    Image_SelectDevice_Select_M->Visible = false;
  };
  Image_SelectDevice_Select_M->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState shift, int x, int y) {
    Image_SelectDevice_Select_MMouseUp(s, b, shift, x, y);
  };
  ListView_SelectDevice->OnDblClick = [this](TObject* s) { ListView_SelectDeviceDblClick(s); };
  // Enter chooses the selected device, as Select does, in the list or anywhere in the window.
  const auto enterChooses = [this](TObject*, WORD& key, TShiftState) {
    // Both the list and the form use this handler. Clearing the key means that if the same press
    // reaches the second one, it returns at this test and the device is not chosen twice.
    if (key != forms::kEnterKey) return;
    key = 0;
    chooseSelectedDevice();
  };
  ListView_SelectDevice->OnKeyDown = enterChooses;
  OnKeyDown = enterChooses;
  ListView_SelectDevice->OnSelectItem = [this](TObject* s, TListItem* item, bool selected) {
    ListView_SelectDeviceSelectItem(s, item, selected);
  };
  // Shown, the list shows its selected row.
  OnShow = [this](TObject*) {
    // With false, a row that is only partly in view is scrolled until all of it shows.
    if (TListItem* row = ListView_SelectDevice->Selected()) row->MakeVisible(false);
  };
  Timer1->Interval = 200;
  Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };
  Timer1->Enabled = true;
}

// Collects all nine slices by name, rows by state and columns left, middle, right: i = 2 and j = 0
// give Image_Button_P_L. The state then tells the shared composer which row to use for the target.
void TForm3::ComposeButtonImage(TImage* target, WORD textWidth, int state) {
  forms::ButtonSlices s{};
  const char16_t* states[] = {u"N", u"M", u"P"};
  const char16_t* parts[] = {u"L", u"M", u"R"};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      s.slices[i][j] = Skin->image(std::u16string(u"Image_Button_") + states[i] + u"_" + parts[j]);
  forms::ComposeButtonImages(s, target, textWidth, state);
}

// The order of the pictures is the state number, 0 to 2, and also the index into
// kSelectTextColors, so the two arrays must be kept in step.
void TForm3::ComposeSelectButton(const UnicodeString& text, WORD w, WORD h) {
  TImage* pictures[3] = {Image_SelectDevice_Select_N, Image_SelectDevice_Select_M, Image_SelectDevice_Select_P};
  for (int state = 0; state < 3; ++state) ComposeButtonImage(pictures[state], w, state);
  // Right of the true centre by a quarter of the margin, as the button was designed.
  const int width = Image_SelectDevice_Select_N->GetWidth();
  // The halving is done in whole pixels and the result is cut down again. With a width of 80 and a
  // text of 41, the margin is 39 / 2 = 19, and 19 * 1.25 = 23.75 starts the text at 23.
  selectTextLeft_ = static_cast<int>(static_cast<double>((width - w) / 2) * 1.25);
  const int top = (Image_SelectDevice_Select_N->Picture->Height() - h) / 2;
  const std::string face = languageFace();
  for (int state = 0; state < 3; ++state) {
    TImage* picture = pictures[state];
    picture->Transparent = true;
    // Black pixels of the bitmap let the background through. None of the three text colours is
    // black, so the letters stay solid.
    picture->Picture->Bitmap->TransparentColor = clBlack;
    forms::DrawButtonCaption(picture, kSelectTextColors[state], selectTextLeft_, top, kTextHeight, kTextWidth, face,
                             text);
    picture->Invalidate();
  }
  // Only the mouse-over picture carries the hint, as it is the one under a resting pointer.
  Image_SelectDevice_Select_M->Hint = text;
  // The right edge stays fixed and a longer text grows the button leftwards: in the 552-pixel
  // window a width of 80 gives left 452. All three pictures move together so that a state change
  // does not shift the button.
  const int left = GetWidth() - width - 20;
  for (TImage* picture : pictures) picture->Left = left;
}

// Changes the label only; the list and the selection are left alone. Passing false brings back the
// text set by the constructor.
void TForm3::ShowLookingForDevices(bool looking) {
  Label_SelectDevice->Caption = forms::LanguageLine(looking ? kLineLooking : kLineChoose);
}

// The panel starts at 0, 0, so X and Y are also window coordinates. Reaching the panel means the
// pointer has left the Select button, which is why its mouse-over picture is hidden here.
void TForm3::Image_DeviceSelect_PanelMouseMove(TObject*, TShiftState, int X, int Y) {
  Image_SelectDevice_Close_M->Visible = X >= 523 && X <= 540 && Y >= 11 && Y <= 37;
  Image_SelectDevice_Select_M->Visible = false;
}

void TForm3::Image_SelectDevice_Close_MClick(TObject*) {
  Close();
  viewer::CloseStartupMutex();
}

void TForm3::Image_SelectDevice_Close_MMouseUp(TObject*, TMouseButton, TShiftState, int, int) {
  Image_SelectDevice_Close_P->Visible = false;
  // Form1 may not exist yet, so the request is passed on only when it does.
  if (Form1) Form1->Image_Close_MClick(this);
}

void TForm3::Image_SelectDevice_Select_MMouseUp(TObject*, TMouseButton Button, TShiftState, int, int) {
  if (Button != mbLeft) return;
  // Taken down before the choice, so the button returns to normal even when no row is selected and
  // nothing is chosen.
  Image_SelectDevice_Select_P->Visible = false;
  chooseSelectedDevice();
}

void TForm3::ListView_SelectDeviceDblClick(TObject*) { chooseSelectedDevice(); }

// With no row selected this returns at once, and the caption keeps its text too.
void TForm3::chooseSelectedDevice() {
  TListItem* row = ListView_SelectDevice->Selected();
  if (row == nullptr) return;
  // The first sub-item is the text of the second column, so what that column shows is what
  // identifies the device. A row without sub-items passes an empty identifier.
  UnicodeString identifier = row->SubItems->Count() > 0 ? row->SubItems->Strings(0) : UnicodeString();
  if (identifier.size() > kIdentifierUnits) identifier.resize(kIdentifierUnits);
  viewer::SelectDeviceByIdentifier(identifier.c_str());
  Caption = u"";
}

// Runs for deselection as well and never disables the button again, so Select can be pressed with
// no row selected; chooseSelectedDevice handles that case.
void TForm3::ListView_SelectDeviceSelectItem(TObject*, TListItem*, bool) {
  if (!Image_SelectDevice_Select_N->GetEnabled()) Image_SelectDevice_Select_N->Enabled = true;
}

// Five times a second, puts the visible window back on top of the others. The timer keeps running
// while the window is hidden, and those ticks do nothing.
void TForm3::Timer1Timer(TObject*) {
  if (!GetVisible()) return;
  FormStyle = fsStayOnTop;
  BringToFront();
}
