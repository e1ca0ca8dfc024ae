// The question box: five yes/no questions and three one-button messages in one skinned window.
// It never blocks: the asking code shows it, processes messages while QuestionBoxShowing is 1 and
// then reads the answer flag; the main window takes no input meanwhile.
#include "viewer/forms/Unit10.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <vector>

#include "platform/ui/system.h"
#include "viewer/core/devices.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"

TForm10* Form10 = nullptr;

DWORD QuestionBoxShowing = 0;
DWORD Question1Pending = 0, Question1Answer = 0;
DWORD Question2Pending = 0, Question2Answer = 0;
DWORD Question3Pending = 0, Question3Answer = 0;
DWORD Question4Pending = 0, Question4Answer = 0;
DWORD Question5Pending = 0, Question5Answer = 0;

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

constexpr TColor kMessageRed = 0x6E6EFF;  // a light red: the words read on the dark window
constexpr std::size_t kButtonTextUnits = 30;
constexpr int kCjkMessagePixels = 14;
constexpr viewer::TextLine kLineYes = 100, kLineNo = 11, kLineCloseHint = 175;
// The texts' column and the buttons' row of the design; a text that needs more lines than its label
// holds makes the box taller (the buttons and the window's bottom edge move down with it).
constexpr int kTextLeft = 16, kTextTop = 50, kTextWidth = 450, kTextGap = 4;
// A label keeps a row clear above and below its lines: the descenders of the last line end inside.
constexpr int kTextMargin = 2;
constexpr int kButtonsTop = 100, kDesignHeight = 140;
// Below the buttons' top: the buttons and the window's bottom edge.
constexpr int kBelowButtons = kDesignHeight - kButtonsTop;
const char16_t* const kButtonParts[] = {
    u"Image_Message_Menu_LeftButton_N",  u"Image_Message_Menu_LeftButton_M",  u"Image_Message_Menu_LeftButton_P",
    u"Label_Message_Menu_LeftButton",    u"Image_Message_Menu_RightButton_N", u"Image_Message_Menu_RightButton_M",
    u"Image_Message_Menu_RightButton_P", u"Label_Message_Menu_RightButton"};

const ComponentRow kComponents[] = {
    {u"Image_Message_Menu", Class::Image, nullptr, 0, 0, 480, 140, "Image_Message_Menu", kVisible, kPlain},
    {u"Image_Message_Menu_Title_Bar", Class::TntLabel, nullptr, 10, 6, 361, 23, nullptr, kVisible, kHoverReset},
    {u"Main_Message_Label1", Class::TntLabel, nullptr, 14, 50, 450, 17, nullptr, 0, kHoverReset},
    {u"Main_Message_Label2", Class::TntLabel, nullptr, 16, 72, 450, 13, nullptr, 0, kHoverReset},
    {u"Label_Message_Menu_RecordingSwitchCh", Class::TntLabel, nullptr, 16, 52, 450, 39, nullptr, 0, kHoverReset},
    {u"Label_Message_Menu_WhenPlayFileDelete", Class::TntLabel, nullptr, 18, 54, 450, 39, nullptr, 0, kHoverReset},
    {u"Label_Message_Menu_OpenFileFailed", Class::TntLabel, nullptr, 16, 50, 450, 39, nullptr, 0, kHoverReset},
    {u"Image_Message_Menu_LeftButton_N", Class::Image, nullptr, 305, 100, 63, 24, "Image_Message_Menu_LeftButton_N", kVisible, kPlain},
    {u"Image_Message_Menu_LeftButton_M", Class::Image, nullptr, 305, 100, 63, 24, "Image_Message_Menu_LeftButton_M", 0, kPlain},
    {u"Image_Message_Menu_LeftButton_P", Class::Image, nullptr, 305, 100, 63, 24, "Image_Message_Menu_LeftButton_P", 0, kPlain},
    {u"Label_Message_Menu_LeftButton", Class::TntLabel, nullptr, 305, 100, 63, 26, nullptr, kVisible | kHand, kPlain},
    {u"Image_Message_Menu_RightButton_N", Class::Image, nullptr, 391, 100, 63, 24, "Image_Message_Menu_RightButton_N", kVisible, kPlain},
    {u"Image_Message_Menu_RightButton_M", Class::Image, nullptr, 391, 100, 63, 24, "Image_Message_Menu_RightButton_M", 0, kPlain},
    {u"Image_Message_Menu_RightButton_P", Class::Image, nullptr, 391, 100, 63, 24, "Image_Message_Menu_RightButton_P", 0, kPlain},
    {u"Label_Message_Menu_RightButton", Class::TntLabel, nullptr, 391, 100, 63, 26, nullptr, kVisible | kHand, kPlain},
    {u"Image_Message_Menu_Close_M", Class::Image, nullptr, 451, 11, 17, 16, "Image_Message_Menu_Close_M", kHand, kOver},
    {u"Image_Message_Menu_Close_P", Class::Image, nullptr, 451, 11, 17, 16, "Image_Message_Menu_Close_P", 0, kPressed},
    {u"Image_Message_Menu_Close_Disable", Class::Image, nullptr, 451, 11, 17, 16, "Image_Message_Menu_Close_Disable", 0, kPlain},
};

const char16_t* const kMessageLabels[] = {u"Main_Message_Label1", u"Main_Message_Label2",
                                          u"Label_Message_Menu_RecordingSwitchCh",
                                          u"Label_Message_Menu_WhenPlayFileDelete", u"Label_Message_Menu_OpenFileFailed"};

struct Question {
  DWORD* pending;
  DWORD* answer;
};
const Question kQuestions[] = {{&Question1Pending, &Question1Answer},
                               {&Question2Pending, &Question2Answer},
                               {&Question3Pending, &Question3Answer},
                               {&Question4Pending, &Question4Answer},
                               {&Question5Pending, &Question5Answer}};

}  // namespace

TForm10::TForm10(TComponent* owner) : TForm(u"TForm10", owner) {
  Skin = new forms::FormBuilder(this, "TForm10");
  Skin->hoverReset = [this](TControl*) { ResetHoverImages(); };
  Skin->action = [this](const std::u16string&) { answer(0); };
  SetBounds(0, 0, 480, 140);
  Skin->build(kComponents);
  forms::setLanguageFonts(Skin);
  FormStyle = fsStayOnTop;
  // Over the window the box belongs to (see ShowOver).
  Position = poOwnerFormCenter;
  OnShow = [this](TObject*) { FormShow(this); };
  // Escape answers no, or closes a message, as the close box does; Enter presses the default
  // button: yes to a question, OK to a message.
  OnKeyDown = [this](TObject*, WORD& key, TShiftState) {
    if (key == kUpKey || key == kDownKey) {
      scrollTexts(key == kUpKey ? 1 : -1);
      key = 0;
      return;
    }
    if (key != forms::kEscapeKey && key != forms::kEnterKey) return;
    const bool yes = key == forms::kEnterKey && Skin->get<TControl>(u"Label_Message_Menu_LeftButton")->GetVisible();
    key = 0;
    answer(yes ? 1 : 0);
  };
  OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };

  auto* title = Skin->get<TLabel>(u"Image_Message_Menu_Title_Bar");
  // The box's heading is its design's word in every language, as the box is known by it.
  title->Caption = u"Message";
  title->Font->Color = clWhite;
  title->Font->Height = -16;
  title->Font->Style = TFontStyles() << fsBold;
  // Chinese and Japanese characters need more pixels than Latin letters: at 12 the strokes of
  // neighbouring characters on a one-line message run together. They take 14, in the regular
  // weight, as the device window's request does: bold at 14, the many strokes of 錄 or 疊 fill the
  // character.
  const bool cjk = forms::cjkLanguage();
  for (const char16_t* name : kMessageLabels) {
    auto* label = Skin->get<TLabel>(name);
    label->Font->Color = kMessageRed;
    label->Font->Height = -12;
    label->Font->Style = TFontStyles() << fsBold;
    // Every text wraps between words at the column's width, its lines centred in the label.
    label->WordWrap = true;
    label->Layout = tlCenter;
    if (cjk && (name == std::u16string_view(u"Main_Message_Label1") || name == std::u16string_view(u"Main_Message_Label2"))) {
      label->Font->Height = -kCjkMessagePixels;
      label->Font->Style = TFontStyles();
    }
  }
  // The background as designed, which a taller box is composed from.
  designBackground_ = std::make_unique<TBitmap>();
  designBackground_->Assign(Skin->image(u"Image_Message_Menu")->Picture->Bitmap);
  // A text taller than the screen allows scrolls in a view of its own (made when first needed).
  Skin->image(u"Image_Message_Menu_Close_M")->Hint = forms::LanguageLine(kLineCloseHint, forms::kHintCapacity);
  Skin->image(u"Image_Message_Menu_Close_M")->ShowHint = true;

  // The background shows the close box's mouse-over picture while the pointer is in it, and drags.
  TImage* background = Skin->image(u"Image_Message_Menu");
  background->OnMouseMove = [this](TObject*, TShiftState, int x, int y) {
    if (x >= 451 && x <= 467 && y >= 11 && y <= 26) {
      Skin->image(u"Image_Message_Menu_Close_M")->Visible = true;
    } else {
      ResetHoverImages();
    }
  };
  for (const char16_t* surface : {u"Image_Message_Menu", u"Image_Message_Menu_Title_Bar",
                                  u"Label_Message_Menu_RecordingSwitchCh", u"Label_Message_Menu_WhenPlayFileDelete",
                                  u"Label_Message_Menu_OpenFileFailed"}) {
    auto* c = Skin->get<TControl>(surface);
    c->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int, int) { Skin->startDrag(); };
    if (c != background) c->OnMouseMove = [this](TObject*, TShiftState, int, int) { ResetHoverImages(); };
  }
  wireLabelButton(u"Label_Message_Menu_LeftButton", u"Image_Message_Menu_LeftButton", 1);
  wireLabelButton(u"Label_Message_Menu_RightButton", u"Image_Message_Menu_RightButton", 0);
}

// A label over its three pictures: any mouse button presses it, a click answers.
void TForm10::wireLabelButton(const char16_t* labelName, const char16_t* pictures, DWORD yes) {
  forms::wireLabelButton(Skin, Skin->get<TLabel>(labelName), pictures, true, [this, yes] { answer(yes); });
}

void TForm10::answer(DWORD yes) {
  for (const Question& q : kQuestions)
    if (*q.pending == 1) *q.answer = yes;
  Close();
}

void TForm10::ResetHoverImages() {
  for (const char16_t* name :
       {u"Image_Message_Menu_Close_M", u"Image_Message_Menu_LeftButton_M", u"Image_Message_Menu_RightButton_M"})
    Skin->image(name)->Visible = false;
  Skin->get<TLabel>(u"Label_Message_Menu_LeftButton")->Font->Color = forms::kLabelButtonGrey;
  Skin->get<TLabel>(u"Label_Message_Menu_RightButton")->Font->Color = forms::kLabelButtonGrey;
}

void TForm10::setButtons(bool both) {
  for (const char16_t* name : {u"Label_Message_Menu_RightButton", u"Image_Message_Menu_RightButton_N"})
    Skin->get<TControl>(name)->Visible = true;
  for (const char16_t* name : {u"Label_Message_Menu_LeftButton", u"Image_Message_Menu_LeftButton_N"})
    Skin->get<TControl>(name)->Visible = both;
  auto* right = Skin->get<TLabel>(u"Label_Message_Menu_RightButton");
  const UnicodeString rightText = forms::LanguageLine(both ? kLineNo : kLineYes, kButtonTextUnits);
  right->Caption = rightText;
  right->Hint = rightText;
  if (both) {
    auto* left = Skin->get<TLabel>(u"Label_Message_Menu_LeftButton");
    const UnicodeString leftText = forms::LanguageLine(kLineYes, kButtonTextUnits);
    left->Caption = leftText;
    left->Hint = leftText;
  }
}

void TForm10::showTexts(std::initializer_list<LabelText> texts) {
  for (const char16_t* name : kMessageLabels) {
    auto* label = Skin->get<TLabel>(name);
    bool own = false;
    for (const auto& [textLabel, line] : texts)
      if (std::u16string_view(textLabel) == name) {
        label->Caption = forms::LanguageLine(line);
        own = true;
      }
    label->Visible = own;
  }
}

void TForm10::fitTexts() {
  // Every text back on the box at its design place, then each shown one as tall as its words
  // need at the column's width, one below the other.
  std::vector<TLabel*> shown;
  bool fits = true;
  for (const forms::ComponentRow* row : Skin->rows()) {
    bool message = false;
    for (const char16_t* name : kMessageLabels) message |= std::u16string_view(name) == row->name;
    if (!message) continue;
    auto* label = Skin->get<TLabel>(row->name);
    label->Parent = this;
    label->SetBounds(row->left, row->top, row->width, row->height);
    if (!label->GetVisible()) continue;
    shown.push_back(label);
    label->WordWrap = true;
    fits &= label->Canvas->WrappedHeight(label->GetCaption(), label->GetWidth()) + kTextMargin <= row->height;
  }
  if (textView_) textView_->Visible = false;
  int bottom = kButtonsTop - kTextGap;
  if (!fits) {
    int y = kTextTop;
    for (TLabel* label : shown) {
      const int height = label->Canvas->WrappedHeight(label->GetCaption(), kTextWidth) + kTextMargin;
      label->SetBounds(kTextLeft, y, kTextWidth, height);
      y += height + kTextGap;
    }
    bottom = std::max(bottom, y);
  }
  // As tall as the texts need, up to the screen's work area; past that they scroll.
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int most = work.bottom - work.top > kDesignHeight ? work.bottom - work.top : kDesignHeight;
  int height = bottom + kTextGap + kBelowButtons;
  if (height > most) {
    height = most;
    if (!textView_) {
      textView_ = new TPanel(this);
      textView_->Parent = this;
      textView_->OnMouseWheel = [this](TObject*, TShiftState, int delta, TPoint, bool& handled) {
        scrollTexts(delta / 120);
        handled = true;
      };
    }
    const int viewHeight = height - kBelowButtons - kTextGap - kTextTop;
    textView_->SetBounds(kTextLeft, kTextTop, kTextWidth, viewHeight);
    textView_->SetColor(pixelColour(kTextLeft, kTextTop));
    textView_->Visible = true;
    for (TLabel* label : shown) {
      label->Parent = textView_;
      label->SetBounds(0, label->GetTop() - kTextTop, label->GetWidth(), label->GetHeight());
    }
  }
  const int buttonsTop = height - kBelowButtons;
  for (const char16_t* name : kButtonParts) Skin->get<TControl>(name)->Top = buttonsTop;
  TImage* background = Skin->image(u"Image_Message_Menu");
  if (height != background->GetHeight()) composeBackground(height);
  Height = height;
}

TColor TForm10::pixelColour(int x, int y) const {
  const QImage design = designBackground_->image();
  if (design.isNull() || !design.valid(x, y)) return clBlack;
  return vcl::fromRgb(design.pixel(x, y));
}

void TForm10::composeBackground(int height) {
  TImage* background = Skin->image(u"Image_Message_Menu");
  TBitmap* picture = background->Picture->Bitmap;
  picture->Assign(designBackground_.get());
  background->Height = height;
  if (height == designBackground_->GetHeight()) return;
  // The design's top half and bottom half where they belong, its middle row between them: the
  // close box, the corners and the edges stay as drawn.
  const QImage design = designBackground_->image().copy();
  const QImage dense = designBackground_->hiResImage();
  const int designHeight = designBackground_->GetHeight();
  picture->SetSize(designBackground_->GetWidth(), height);
  picture->editAtBothDensities([&](QImage& pixels, int scale) {
    const QImage source = scale == 1 ? design
                          : !dense.isNull() ? dense
                                            : design.scaled(design.size() * scale, Qt::IgnoreAspectRatio,
                                                            Qt::SmoothTransformation);
    const int w = source.width(), half = designHeight / 2 * scale, tall = height * scale;
    QPainter p(&pixels);
    p.drawImage(QRect(0, 0, w, half), source, QRect(0, 0, w, half));
    p.drawImage(QRect(0, half, w, tall - 2 * half), source, QRect(0, half - 1, w, 1));
    p.drawImage(QRect(0, tall - (source.height() - half), w, source.height() - half), source,
                QRect(0, half, w, source.height() - half));
  });
}

void TForm10::scrollTexts(int lines) {
  if (!textView_ || !textView_->GetVisible() || lines == 0) return;
  int top = 0, last = 0;
  bool first = true;
  for (int i = 0; i < textView_->ControlCount(); ++i) {
    TControl* c = textView_->Controls(i);
    if (first || c->GetTop() < top) top = c->GetTop();
    last = std::max(last, c->GetTop() + c->GetHeight());
    first = false;
  }
  const int line = std::max(1, -Skin->get<TLabel>(u"Label_Message_Menu_OpenFileFailed")->Font->Height + 4);
  // The first line never below the view's top, the last never above its bottom.
  const int lowest = std::min(0, textView_->GetHeight() - (last - top));
  const int wanted = std::clamp(top + lines * line, lowest, 0);
  const int move = wanted - top;
  for (int i = 0; i < textView_->ControlCount(); ++i) {
    TControl* c = textView_->Controls(i);
    c->Top = c->GetTop() + move;
  }
}

void TForm10::ask(DWORD* pending, DWORD* answerFlag, std::initializer_list<LabelText> texts,
                  bool hideDisabledClose) {
  *answerFlag = 0;
  showTexts(texts);
  setButtons(true);
  if (hideDisabledClose) Skin->image(u"Image_Message_Menu_Close_Disable")->Visible = false;
  *pending = 1;
  fitTexts();
  ShowOver(viewer::WindowInView());
}

void TForm10::tell(const char16_t* label, viewer::TextLine line) {
  showTexts({{label, line}});
  setButtons(false);
  fitTexts();
  ShowOver(viewer::WindowInView());
}

void TForm10::AskCloseDuringSchedule() {
  ask(&Question1Pending, &Question1Answer, {{u"Main_Message_Label1", 363}, {u"Main_Message_Label2", 364}}, false);
}
void TForm10::AskRecordingSwitchChannel() {
  ask(&Question2Pending, &Question2Answer, {{u"Label_Message_Menu_RecordingSwitchCh", 924}}, true);
}
void TForm10::AskRecordingStopForOperation() {
  ask(&Question3Pending, &Question3Answer, {{u"Label_Message_Menu_RecordingSwitchCh", 950}}, true);
}
void TForm10::AskDeletePlayingFile() {
  ask(&Question4Pending, &Question4Answer, {{u"Label_Message_Menu_WhenPlayFileDelete", 951}}, true);
}
void TForm10::AskStopBookedRecording() {
  ask(&Question5Pending, &Question5Answer, {{u"Label_Message_Menu_RecordingSwitchCh", 1425}}, true);
}
void TForm10::ShowScheduleTimeIllegal() { tell(u"Main_Message_Label1", 360); }
void TForm10::ShowScheduleTimeOverlap() { tell(u"Main_Message_Label1", 361); }
void TForm10::ShowOpenFileFailed() { tell(u"Label_Message_Menu_OpenFileFailed", 323); }

void TForm10::ShowMessageOver(const UnicodeString& text, TForm* over) {
  for (const char16_t* name : kMessageLabels) Skin->get<TLabel>(name)->Visible = false;
  auto* label = Skin->get<TLabel>(u"Label_Message_Menu_OpenFileFailed");
  label->Caption = text;
  label->Visible = true;
  setButtons(false);
  fitTexts();
  // Over the window the message is about, where the user looks.
  ShowOver(over);
}

void TForm10::FormShow(TObject*) {
  if (Form1) {
    Form1->Enabled = false;
    // The main window the box holds hands the keyboard on to the box: a click on it (or the window
    // system giving it back the focus) leaves Enter and Escape the box's.
    Form1->OnActivate = [](TObject*) {
      if (Form10 && QuestionBoxShowing != 0 && Form10->GetVisible()) Form10->Activate();
    };
  }
  QuestionBoxShowing = 1;
  // The box takes the keyboard from whichever window had it.
  Activate();
}

void TForm10::FormClose(TObject*, TCloseAction&) {
  QuestionBoxShowing = 0;
  for (const Question& q : kQuestions) *q.pending = 0;
  Skin->get<TLabel>(u"Label_Message_Menu_LeftButton")->Font->Color = forms::kLabelButtonGrey;
  Skin->get<TLabel>(u"Label_Message_Menu_RightButton")->Font->Color = forms::kLabelButtonGrey;
  if (Form1) Form1->Enabled = true;
}

namespace forms {

DWORD askQuestion(void (TForm10::*question)(), const DWORD& answer) {
  if (!Form10) return 1;
  (Form10->*question)();
  while (QuestionBoxShowing != 0 && !Application->Terminated) Application->ProcessMessages();
  return answer;
}

}  // namespace forms
