// The question and message box.
#pragma once

#include "viewer/forms/FormComponents.h"
#include "viewer/core/language_lines.h"

#include <initializer_list>
#include <memory>
#include <utility>

#define DTV_TFORM10_COMPONENTS(X)

class TForm10 : public TForm {
 public:
  explicit TForm10(TComponent* owner);
  // Every component of the window by name (the table in Unit10.cpp), with the skin\'s wiring.
  forms::FormBuilder* Skin = nullptr;

  // Shows the one-button box that reports a file that could not be opened; returns at once, with
  // QuestionBoxShowing raised until the box closes.
  void ShowOpenFileFailed();
  void FormClose(TObject* Sender, TCloseAction& Action);

  // The questions: each returns at once with the box shown and its pending flag set; the caller
  // processes messages while QuestionBoxShowing is 1, then reads the answer (1 yes, 0 no).
  void AskCloseDuringSchedule();       // question 1
  void AskRecordingSwitchChannel();    // question 2
  void AskRecordingStopForOperation(); // question 3
  void AskDeletePlayingFile();         // question 4
  void AskStopBookedRecording();       // question 5
  // One-button messages, shown without waiting.
  void ShowScheduleTimeIllegal();
  void ShowScheduleTimeOverlap();
  // A one-button message in the box's own words, centred over `over` when that shows (else on
  // the screen); returns at once, with QuestionBoxShowing raised until the box closes.
  void ShowMessageOver(const UnicodeString& text, TForm* over);
  void FormShow(TObject* Sender);
  void ResetHoverImages();

 private:
  // A message label and its text's line.
  struct LabelText {
    const char16_t* label;
    viewer::TextLine line;
  };
  void wireLabelButton(const char16_t* labelName, const char16_t* pictures, DWORD yes);
  void answer(DWORD yes);
  void setButtons(bool both);
  void showTexts(std::initializer_list<LabelText> texts);
  void ask(DWORD* pending, DWORD* answerFlag, std::initializer_list<LabelText> texts,
           bool hideDisabledClose);
  void tell(const char16_t* label, viewer::TextLine line);
  // The box fits its shown texts: each as tall as its words need at the column's width, the box as
  // tall as they need up to the screen's work area, and the texts scrolling in a view past that.
  void fitTexts();
  // The background of a box `height` tall, composed from the design's.
  void composeBackground(int height);
  // The texts' view moved by `lines` lines (up for positive), within the texts.
  void scrollTexts(int lines);
  TColor pixelColour(int x, int y) const;
  std::unique_ptr<TBitmap> designBackground_;
  TPanel* textView_ = nullptr;
  static constexpr WORD kUpKey = 38, kDownKey = 40;
};

extern TForm10* Form10;

// 1 from the box's showing until it closes; callers process messages while it is set.
extern DWORD QuestionBoxShowing;
// Per question: 1 while it waits for an answer; its answer, 1 yes and 0 no, valid until it is
// asked again.
extern DWORD Question1Pending, Question1Answer;  // close during a scheduled recording
extern DWORD Question2Pending, Question2Answer;  // a channel switch would stop the recording
extern DWORD Question3Pending, Question3Answer;  // an operation would stop the recording
extern DWORD Question4Pending, Question4Answer;  // delete the selected recorded file
extern DWORD Question5Pending, Question5Answer;  // stop a booked recording, ending its booking

namespace forms {
// Asks `question` and waits for its answer, the application running meanwhile: the answer, 1 yes
// and 0 no (1 without the question box).
DWORD askQuestion(void (TForm10::*question)(), const DWORD& answer);
}  // namespace forms
