// The question box: five yes/no questions and three one-button messages in one skinned window.
// It never blocks: the asking code shows it, processes messages while QuestionBoxShowing is 1 and
// then reads the answer flag; the main window takes no input meanwhile.
#include "viewer/forms/Unit10.h"

#include <algorithm>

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
    if (key != forms::kEscapeKey && key != forms::kEnterKey) return;
    const bool yes = key == forms::kEnterKey && Skin->get<TControl>(u"Label_Message_Menu_LeftButton")->GetVisible();
    key = 0;
    answer(yes ? 1 : 0);
  };
  OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };

  auto* title = Skin->get<TLabel>(u"Image_Message_Menu_Title_Bar");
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
    if (name != std::u16string_view(u"Main_Message_Label1") && name != std::u16string_view(u"Main_Message_Label2")) {
      label->WordWrap = true;
      label->Layout = tlCenter;
    } else if (cjk) {
      label->Font->Height = -kCjkMessagePixels;
      label->Font->Style = TFontStyles();
      // As tall as the face's line, which stays above the next label and the buttons.
      label->Height = forms::lineHeightOf(label);
    }
  }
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

void TForm10::ask(DWORD* pending, DWORD* answerFlag, std::initializer_list<LabelText> texts,
                  bool hideDisabledClose) {
  *answerFlag = 0;
  showTexts(texts);
  setButtons(true);
  if (hideDisabledClose) Skin->image(u"Image_Message_Menu_Close_Disable")->Visible = false;
  *pending = 1;
  ShowOver(viewer::WindowInView());
}

void TForm10::tell(const char16_t* label, viewer::TextLine line) {
  showTexts({{label, line}});
  setButtons(false);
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
  // Over the window the message is about, where the user looks.
  ShowOver(over);
}

void TForm10::FormShow(TObject*) {
  if (Form1) Form1->Enabled = false;
  QuestionBoxShowing = 1;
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
