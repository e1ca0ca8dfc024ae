// The error window: the antenna-power fault in two text lines and a code line, shown above the
// other windows until the antenna supervision reports the fault over; or the notice of a lost live
// picture in three lines, over the window the user watches, until the picture runs again.
#include "viewer/forms/Unit8.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "viewer/forms/FormTable.h"

TForm8* Form8 = nullptr;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

constexpr viewer::TextLine kLineFirst = 957, kLineSecond = 965, kLineCodePrefix = 942;
constexpr viewer::TextLine kPictureLostLines[] = {1430, 1431, 1432};
// In place of the last line when a recording under way was ended with the picture.
constexpr viewer::TextLine kRecordingKeptLine = 1500;
constexpr const char16_t* kMessageLabels[] = {u"Label_Main_Message1", u"Label_Main_Message2", u"Label_Main_Message3"};
// The composed code line's buffer, terminator included.
constexpr std::size_t kCodeLineUnits = 256;

const ComponentRow kComponents[] = {
    {u"Image_Message_Menu", Class::Image, nullptr, 0, 0, 440, 140, "Image_Message_Menu", kVisible, kPlain},
    {u"Label_Main_Message1", Class::TntLabel, nullptr, 15, 46, 411, 17, nullptr, 0, kPlain},
    {u"Label_Main_Message2", Class::TntLabel, nullptr, 15, 74, 413, 17, nullptr, 0, kPlain},
    {u"Label_Main_Message3", Class::TntLabel, nullptr, 15, 100, 403, 17, nullptr, 0, kPlain},
};

}  // namespace

TForm8::TForm8(TComponent* owner) : TForm(u"TForm8", owner) {
  Skin = new forms::FormBuilder(this, "TForm8");
  SetBounds(0, 0, 440, 140);
  Skin->build(kComponents);
  forms::setLanguageFonts(Skin);
  FormStyle = fsStayOnTop;
  Position = poScreenCenter;
  OnClose = [this](TObject*, TCloseAction&) { shown_ = Shown::None; };
  codePrefix_ = forms::LanguageLine(kLineCodePrefix);
  for (const char16_t* name : {u"Image_Message_Menu", u"Label_Main_Message1", u"Label_Main_Message2",
                               u"Label_Main_Message3"}) {
    auto* c = Skin->get<TControl>(name);
    if (auto* label = dynamic_cast<TLabel*>(c)) {
      label->Font->Color = 0x6E6EFF;  // a light red: the fault's words read on the dark window
      label->Font->Height = -12;
      label->Font->Style = TFontStyles() << fsBold;
      label->Layout = tlBottom;
    }
    // The window moves with the pointer while the left button is held over it.
    c->OnMouseMove = [this](TObject*, TShiftState shift, int, int) {
      if (shift.Contains(ssLeft)) Skin->startDrag();
    };
  }
  // A notice with nothing to choose: Enter and Escape close it.
  forms::setDialogKeys(this, [this] { Close(); }, [this] { Close(); });
}

void TForm8::ShowAntennaPowerFault(DWORD code) {
  Skin->get<TLabel>(u"Label_Main_Message1")->Caption = forms::LanguageLine(kLineFirst);
  Skin->get<TLabel>(u"Label_Main_Message2")->Caption = forms::LanguageLine(kLineSecond);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(code));
  // A prefix too long for the code line is cut so that the code still fits.
  std::u16string line = codePrefix_;
  const std::u16string hex(digits, digits + std::strlen(digits));
  if (line.size() + hex.size() > kCodeLineUnits - 1) line.resize(kCodeLineUnits - 1 - hex.size());
  Skin->get<TLabel>(u"Label_Main_Message3")->Caption = line + hex;
  for (const char16_t* name : kMessageLabels) Skin->get<TControl>(name)->Visible = true;
  shown_ = Shown::AntennaFault;
  Position = poScreenCenter;
  Show();
}

void TForm8::ShowPictureLost(TForm* over, bool recordingKept) {
  if (GetVisible() && shown_ == Shown::AntennaFault) return;
  for (std::size_t i = 0; i < std::size(kMessageLabels); ++i) {
    auto* label = Skin->get<TLabel>(kMessageLabels[i]);
    const bool last = i + 1 == std::size(kMessageLabels);
    label->Caption = forms::LanguageLine(last && recordingKept ? kRecordingKeptLine : kPictureLostLines[i]);
    label->Visible = true;
  }
  shown_ = Shown::PictureLost;
  Position = poOwnerFormCenter;
  ShowOver(over);
}

void TForm8::ClosePictureLost() {
  if (shown_ == Shown::PictureLost && GetVisible()) Close();
  if (shown_ == Shown::PictureLost) shown_ = Shown::None;
}
