// The question box through the caller's own nested wait (timers tick inside it) with the box's
// labels clicked through the platform's mouse path once it shows; the error window's fault lines.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "platform/ui/timer.h"
#include "tests/ui_kit/screenshot.h"
#include "platform/ui/screen_surface.h"
#include "platform/win32/wstring.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/language.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit3.h"
#include "viewer/forms/Unit4.h"
#include "viewer/forms/Unit8.h"
#include "viewer/forms/window_language_lines.h"

namespace viewerforms {
namespace {

// Opens the question box, its plain messages and the error window, and answers them with clicks
// and keys as a user would. A question does not return its answer: asking sets QuestionBoxShowing
// and a pending flag, and the answer arrives in a global once the box is dealt with. waitForAnswer
// plays the part of the caller that waits for this, processing messages on a virtual clock and
// letting a callback act on the box. The texts come from numbered language lines, which have to be
// in place before the windows are made. The remaining tests check where the boxes open, which
// window they belong to and who holds the keyboard.
constexpr TPoint kYes{337, 112}, kNo{423, 112}, kCloseBox{458, 18};

class QuestionBox : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    setLanguageLines(1000, [](int n) { return u"L" + win32Number(n); });
    // The prefix of the error window's code line is read when the window is made.
    remakeWindows();
    Form1->Show();
    time.pump();
    // The windows have just been made again, so the pointer input has to be bound to the present
    // Form1.
    input = vcl::Input(Form1);
  }
  // Widens character by character, which is enough because decimal digits are plain ASCII.
  static std::u16string win32Number(int n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
  }
  // The caller's wait: messages processed while the box shows, 10 virtual ms a round; once the
  // box is up, `user` acts on it (once).
  void waitForAnswer(std::function<void(vcl::Input&)> user) {
    bool acted = false;
    rounds = 0;
    // The hook moves the clock and then tells the timers; without that second call a timer would
    // not learn that its interval has passed.
    Application->onEachRound = [&] {
      ++rounds;
      time.clock().advanceMs(10);
      ui::timerClockMoved();
    };
    // A box that does not close ends the loop after 1000 rounds, 10 s of virtual time, and the
    // caller's checks then fail instead of the test hanging.
    while (QuestionBoxShowing != 0 && rounds < 1000) {
      Application->ProcessMessages();
      // Acting waits for the fifth round, so at least 50 virtual ms pass first. That leaves room
      // for a 20 ms timer to tick before the answer ends the wait.
      if (!acted && Form10->GetVisible() && rounds >= 5) {
        acted = true;
        vcl::Input box(Form10);
        user(box);
      }
    }
    // The hook refers to this test object and must not outlive the wait.
    Application->onEachRound = nullptr;
  }
  // The pointer is moved onto the spot before the press, as a real mouse would be. On a plain
  // message kNo is the place of its one button.
  static void clickAt(vcl::Input& box, TPoint p) {
    box.move(p.X, p.Y);
    box.click(p.X, p.Y);
  }
  int rounds = 0;
};

TEST_F(QuestionBox, AnswersRoundTripThroughTheNestedWait) {
  // A row names the question to ask, the global that takes its answer, what the user does and the
  // answer expected. Yes is 1; no and the close box are both 0.
  struct Case {
    const char* what;
    void (TForm10::*ask)();
    DWORD* answer;
    std::function<void(vcl::Input&)> user;
    DWORD expected;
  } cases[] = {
      {"question 2, left", &TForm10::AskRecordingSwitchChannel, &Question2Answer, [](vcl::Input& b) { clickAt(b, kYes); }, 1},
      {"question 2, right", &TForm10::AskRecordingSwitchChannel, &Question2Answer, [](vcl::Input& b) { clickAt(b, kNo); }, 0},
      {"question 3, close box", &TForm10::AskRecordingStopForOperation, &Question3Answer,
       [](vcl::Input& b) { clickAt(b, kCloseBox); }, 0},
      {"question 1, left", &TForm10::AskCloseDuringSchedule, &Question1Answer, [](vcl::Input& b) { clickAt(b, kYes); }, 1},
      {"question 4, left", &TForm10::AskDeletePlayingFile, &Question4Answer, [](vcl::Input& b) { clickAt(b, kYes); }, 1},
      {"question 5, right", &TForm10::AskStopBookedRecording, &Question5Answer, [](vcl::Input& b) { clickAt(b, kNo); }, 0},
  };
  TTimer ticker(Form3);
  int ticks = 0;
  // Short against the wait: two intervals fit into the 50 ms before the box is answered.
  ticker.Interval = 20;
  ticker.OnTimer = [&](TObject*) { ++ticks; };
  for (Case& c : cases) {
    *c.answer = 7;
    (Form10->*c.ask)();
    // The answer held 7, which is neither yes nor no, so a 0 here can only have been written by
    // asking.
    EXPECT_EQ(*c.answer, 0u) << c.what << ": cleared when asked";
    EXPECT_EQ(QuestionBoxShowing, 1u);
    EXPECT_FALSE(Form1->GetEnabled()) << "the main window takes no input meanwhile";
    // Counted from 0 for each case, so ticks from an earlier wait cannot satisfy the check.
    ticks = 0;
    waitForAnswer(c.user);
    EXPECT_EQ(QuestionBoxShowing, 0u) << c.what;
    EXPECT_EQ(*c.answer, c.expected) << c.what;
    EXPECT_GT(ticks, 0) << c.what << ": timers run inside the wait";
    EXPECT_FALSE(Form10->GetVisible());
    EXPECT_TRUE(Form1->GetEnabled());
    // The sum covers the five flags at once: one left set would make it other than 0.
    EXPECT_EQ(Question1Pending + Question2Pending + Question3Pending + Question4Pending + Question5Pending, 0u);
  }
}

TEST_F(QuestionBox, AMessageOverAPendingQuestionAnswersItNo) {
  Form10->AskRecordingSwitchChannel();
  Form10->ShowScheduleTimeOverlap();
  EXPECT_FALSE(Form10->Skin->get<TControl>(u"Label_Message_Menu_LeftButton")->GetVisible());
  EXPECT_EQ(Form10->Skin->get<TLabel>(u"Main_Message_Label1")->GetCaption(), u"L361");
  EXPECT_FALSE(Form10->Skin->get<TControl>(u"Label_Message_Menu_RecordingSwitchCh")->GetVisible());
  // Set to yes by hand, so that the 0 afterwards shows that dismissing the message wrote the
  // answer.
  Question2Answer = 1;
  waitForAnswer([](vcl::Input& b) { clickAt(b, kNo); });
  EXPECT_EQ(Question2Answer, 0u);
}

TEST_F(QuestionBox, ARightPressShowsThePressedPictureButAnswersNothing) {
  // A right press changes the picture as a left one does, but the box stays up and the question
  // stays pending after the release.
  Form10->AskRecordingStopForOperation();
  vcl::Input box(Form10);
  box.move(kYes.X, kYes.Y);
  box.rightPress(kYes.X, kYes.Y);
  EXPECT_TRUE(Form10->Skin->image(u"Image_Message_Menu_LeftButton_P")->GetVisible());
  box.rightRelease(kYes.X, kYes.Y);
  EXPECT_FALSE(Form10->Skin->image(u"Image_Message_Menu_LeftButton_P")->GetVisible());
  EXPECT_EQ(QuestionBoxShowing, 1u);
  EXPECT_EQ(Question3Pending, 1u);
  // Meanwhile the main window ignores a click on its help button.
  input.move(511, 22);
  input.click(511, 22);
  EXPECT_FALSE(Form4->GetVisible());
  // A left click at the same place does answer, which shows that the right button made the
  // difference; it also leaves no box open.
  waitForAnswer([](vcl::Input& b) { clickAt(b, kYes); });
  EXPECT_EQ(Question3Answer, 1u);
}

TEST_F(QuestionBox, EachQuestionShowsOnlyItsOwnTexts) {
  Form10->AskDeletePlayingFile();
  Form10->AskCloseDuringSchedule();
  // The second question replaces the texts of the first. The label of question 4 keeps its
  // caption, L951, and is merely hidden, so the visible flag has to be checked apart from the
  // caption.
  for (auto [name, visible, caption] : {std::tuple{u"Main_Message_Label1", true, u"L363"},
                                        std::tuple{u"Main_Message_Label2", true, u"L364"},
                                        std::tuple{u"Label_Message_Menu_WhenPlayFileDelete", false, u"L951"}}) {
    auto* label = Form10->Skin->get<TLabel>(name);
    EXPECT_EQ(label->GetVisible(), visible);
    EXPECT_EQ(label->GetCaption(), caption);
  }
  // The heading is a plain word and not an L text, so it does not come from the lines SetUp
  // installed.
  EXPECT_EQ(Form10->Skin->get<TLabel>(u"Image_Message_Menu_Title_Bar")->GetCaption(), u"Message");
  EXPECT_EQ(Form10->Skin->get<TLabel>(u"Label_Message_Menu_LeftButton")->GetHint(), u"L100");
  EXPECT_EQ(Form10->Skin->get<TLabel>(u"Label_Message_Menu_RightButton")->GetCaption(), u"L11");
  // Both questions share the one box, so a single yes must reach both of their answers.
  waitForAnswer([](vcl::Input& b) { clickAt(b, kYes); });
  EXPECT_EQ(Question4Answer, 1u) << "one click answers every pending question";
  EXPECT_EQ(Question1Answer, 1u);
}

TEST_F(QuestionBox, MovingOverTheTextsResetsTheHoverPictures) {
  TImage* closeOver = Form10->Skin->image(u"Image_Message_Menu_Close_M");
  TImage* leftOver = Form10->Skin->image(u"Image_Message_Menu_LeftButton_M");
  // Shows both hover pictures by hand, moves the pointer to the middle of the named label and
  // reports whether both went away. They are set again at each call, so one label's result does
  // not carry over to the next.
  const auto resets = [&](const char16_t* name) {
    auto* label = Form10->Skin->get<TLabel>(name);
    EXPECT_TRUE(label->GetVisible()) << win32::toUtf8(name);
    closeOver->Visible = true;
    leftOver->Visible = true;
    vcl::Input box(Form10);
    box.move(label->GetLeft() + label->GetWidth() / 2, label->GetTop() + label->GetHeight() / 2);
    return !closeOver->GetVisible() && !leftOver->GetVisible();
  };
  Form10->AskCloseDuringSchedule();
  time.pump();
  for (const char16_t* name : {u"Main_Message_Label1", u"Main_Message_Label2", u"Image_Message_Menu_Title_Bar"})
    EXPECT_TRUE(resets(name)) << win32::toUtf8(name);
  // The box is closed and asked again because the label checked next is shown by question 4 and
  // not by question 1.
  Form10->Close();
  Form10->AskDeletePlayingFile();
  time.pump();
  EXPECT_TRUE(resets(u"Label_Message_Menu_WhenPlayFileDelete"));
  Form10->Close();
}

TEST_F(QuestionBox, TheQuestionBoxMatchesItsGolden) {
  Form10->AskRecordingSwitchChannel();
  time.pump();
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form10->GetHandle()));
  uikit::CompareOptions options;
  // The masks cover the heading, the message and the button captions, whose shapes depend on the
  // installed fonts; the frame and the pictures are compared.
  options.masks = {QRect(10, 6, 361, 23), QRect(16, 52, 450, 39), QRect(305, 100, 150, 26)};
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("question_box.png"), options));
  // Answered at the end so that no question is left pending and the main window takes input again.
  waitForAnswer([](vcl::Input& b) { clickAt(b, kNo); });
}

TEST_F(QuestionBox, TheErrorWindowShowsTheFaultOnceAndCloses) {
  viewer::ResetErrorMessageState();
  viewer::ShowLNBPowerError(1);
  // Reporting the same fault twice must leave one window with the same three lines.
  viewer::ShowLNBPowerError(1);
  EXPECT_TRUE(Form8->GetVisible());
  EXPECT_EQ(Form8->Skin->get<TLabel>(u"Label_Main_Message1")->GetCaption(), u"L957");
  EXPECT_EQ(Form8->Skin->get<TLabel>(u"Label_Main_Message2")->GetCaption(), u"L965");
  EXPECT_EQ(Form8->Skin->get<TLabel>(u"Label_Main_Message3")->GetCaption(), u"L942E209");
  time.pump();
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form8->GetHandle()));
  uikit::CompareOptions options;
  options.masks = {QRect(15, 46, 413, 71)};
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("error_window.png"), options));
  // Moving over it without a button held leaves it where it is.
  Form8->SetBounds(300, 200, 440, 140);
  // The two moves lie 40 pixels apart across, so a window that took them for a drag would end at
  // 340 instead of 300.
  vcl::Input window(Form8);
  window.move(100, 30);
  window.move(140, 60);
  EXPECT_EQ(Form8->GetLeft(), 300);
  // An argument of 0 reports that the fault is over, and the window goes without the user closing
  // it.
  viewer::ShowLNBPowerError(0);
  EXPECT_FALSE(Form8->GetVisible());
}

TEST_F(QuestionBox, BoxesOpenOverTheWatchedWindowAndEscapeAnswersNoOrCloses) {
  Form1->SetBounds(40, 30, Form1->GetWidth(), Form1->GetHeight());
  time.pump();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* what;
    std::function<void()> show;
    DWORD* answer;  // nullptr for a message
  } cases[] = {
      {"question 2", [] { Form10->AskRecordingSwitchChannel(); }, &Question2Answer},
      {"question 5", [] { Form10->AskStopBookedRecording(); }, &Question5Answer},
      {"message", [] { Form10->ShowScheduleTimeOverlap(); }, nullptr},
      {"message over the main window", [] { Form10->ShowMessageOver(u"m", Form1); }, nullptr},
  };
  for (Case& c : cases) {
    if (c.answer) *c.answer = 1;
    c.show();
    ASSERT_TRUE(Form10->GetVisible()) << c.what;
    // One pixel of difference is allowed, since halving an odd width or height has to round.
    EXPECT_NEAR(centreOf(Form10).X, centreOf(Form1).X, 1) << c.what;
    EXPECT_NEAR(centreOf(Form10).Y, centreOf(Form1).Y, 1) << c.what;
    // Belonging to the watched window is checked apart from the position, because a box can be
    // centred over a window without being tied to it.
    EXPECT_TRUE(belongsTo(Form10, Form1)) << c.what;
    waitForAnswer([](vcl::Input& b) { b.key(Qt::Key_Escape); });
    EXPECT_EQ(QuestionBoxShowing, 0u) << c.what;
    EXPECT_FALSE(Form10->GetVisible()) << c.what;
    if (c.answer) EXPECT_EQ(*c.answer, 0u) << c.what << ": Escape answers no";
    EXPECT_TRUE(Form1->GetEnabled()) << c.what;
  }
  // A main window partly off the screen keeps the box whole on it; a hidden one leaves the box
  // at the screen's centre.
  Form1->SetBounds(screen.left() - Form1->GetWidth() + 100, 30, Form1->GetWidth(), Form1->GetHeight());
  Form10->AskRecordingSwitchChannel();
  // Only 100 pixels of the main window are left on the screen, so a box centred on it would start
  // beyond the left edge. It is moved right until it begins at the edge.
  EXPECT_EQ(Form10->GetLeft(), screen.left());
  waitForAnswer([](vcl::Input& b) { b.key(Qt::Key_Escape); });
  Form1->Hide();
  Form10->AskRecordingSwitchChannel();
  // With no visible window to open over, the box is centred in the available area, counted from
  // that area's left, which need not be 0.
  EXPECT_EQ(Form10->GetLeft(), screen.left() + (screen.width() - Form10->GetWidth()) / 2);
  waitForAnswer([](vcl::Input& b) { b.key(Qt::Key_Escape); });
  // With the main window hidden for another display mode, the box opens over the window that
  // shows the picture, where the pointer is.
  for (TForm* watched : {static_cast<TForm*>(Form12), static_cast<TForm*>(Form2)}) {
    const bool windowed = watched == Form12;
    SCOPED_TRACE(windowed ? "windowed video" : "full screen");
    // Exactly one of the three mode flags is 1 in a pass. The conditional on the next line yields
    // the variable itself, so the 1 is stored in whichever flag belongs to this window.
    MainWindowMode = 0;
    (windowed ? WindowedVideoMode : FullScreenMode) = 1;
    watched->Show();
    time.pump();
    Form10->AskRecordingSwitchChannel();
    EXPECT_NEAR(centreOf(Form10).X, centreOf(watched).X, 1);
    EXPECT_NEAR(centreOf(Form10).Y, centreOf(watched).Y, 1);
    EXPECT_TRUE(belongsTo(Form10, watched));
    waitForAnswer([](vcl::Input& b) { b.key(Qt::Key_Escape); });
    EXPECT_EQ(QuestionBoxShowing, 0u);
    watched->Hide();
    // Both flags are cleared and the main mode is put back, or the second pass would run with two
    // modes set at once.
    WindowedVideoMode = FullScreenMode = 0;
    MainWindowMode = 1;
  }
}

// Enter presses the default button: yes to a question, OK to a message.
TEST_F(QuestionBox, EnterAnswersYesOrClosesAMessage) {
  Question2Answer = 0;
  Form10->AskRecordingSwitchChannel();
  ASSERT_TRUE(Form10->GetVisible());
  waitForAnswer([](vcl::Input& b) { b.key(Qt::Key_Return); });
  EXPECT_EQ(QuestionBoxShowing, 0u);
  EXPECT_FALSE(Form10->GetVisible());
  EXPECT_EQ(Question2Answer, 1u) << "Enter answers yes";
  Form10->ShowScheduleTimeOverlap();
  ASSERT_TRUE(Form10->GetVisible());
  // Qt tells the keypad's Enter from the main Return key; the question above was answered with
  // Return, so between them both keys are covered.
  waitForAnswer([](vcl::Input& b) { b.key(Qt::Key_Enter); });
  EXPECT_FALSE(Form10->GetVisible()) << "Enter closes a message";
}

// The box takes the keyboard when it shows, and keeps it when the user clicks the main window it
// holds (the window system makes that one active): Enter still answers the box.
TEST_F(QuestionBox, TheBoxKeepsTheKeyboardWhenTheMainWindowIsChosen) {
  QWidget* main = ui::widgetOf(Form1->GetHandle());
  main->activateWindow();
  time.pump();
  // Asserted because the rest depends on the main window really having had the keyboard before the
  // box opens.
  ASSERT_EQ(QGuiApplication::focusWindow(), main->windowHandle());
  Form10->ShowScheduleTimeOverlap();
  time.pump();
  QWidget* box = ui::widgetOf(Form10->GetHandle());
  EXPECT_EQ(QGuiApplication::focusWindow(), box->windowHandle()) << "the box has the keys";
  // Stands for the user's click on the main window, which activates it although the box is still
  // up.
  main->activateWindow();
  time.pump();
  EXPECT_EQ(QGuiApplication::focusWindow(), box->windowHandle()) << "the main window handed them back";
  // Enter where the keyboard is.
  QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
  // The key goes to the widget with the focus or, if there is none, to the active window, and not
  // to Form10 by name. An Input made for the box would close it even if the keyboard were
  // elsewhere.
  ASSERT_NE(keys, nullptr);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  // sendEvent delivers at once and does not take the event over, so an event on the stack will do.
  QCoreApplication::sendEvent(keys, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QCoreApplication::sendEvent(keys, &release);
  time.pump();
  EXPECT_FALSE(Form10->GetVisible()) << "Enter closed the message";
  EXPECT_EQ(QuestionBoxShowing, 0u);
}

TEST_F(QuestionBox, EnterOrEscapeClosesTheErrorWindow) {
  for (const int key : {Qt::Key_Escape, Qt::Key_Return}) {
    // The window is shown anew for each key, since the key before has closed it.
    Form8->ShowAntennaPowerFault(0xE209);
    time.pump();
    ASSERT_TRUE(Form8->GetVisible());
    vcl::Input(Form8).key(key);
    EXPECT_FALSE(Form8->GetVisible()) << key;
  }
}

TEST_F(QuestionBox, TheLostPictureNoticeShowsOverTheWatchedWindowUntilItIsTakenDown) {
  setLanguageLines(1500, [](int n) { return u"L" + win32Number(n); });
  remakeWindows();
  Form1->Show();
  Form1->SetBounds(60, 50, Form1->GetWidth(), Form1->GetHeight());
  time.pump();
  Form8->ShowPictureLost(Form1);
  ASSERT_TRUE(Form8->GetVisible());
  EXPECT_TRUE(belongsTo(Form8, Form1));
  EXPECT_NEAR(centreOf(Form8).X, centreOf(Form1).X, 1);
  EXPECT_NEAR(centreOf(Form8).Y, centreOf(Form1).Y, 1);
  // The three labels take consecutive lines from top to bottom: L1430, L1431 and L1432.
  int line = 1430;
  for (const char16_t* name : {u"Label_Main_Message1", u"Label_Main_Message2", u"Label_Main_Message3"}) {
    auto* label = Form8->Skin->get<TLabel>(name);
    EXPECT_TRUE(label->GetVisible());
    EXPECT_EQ(label->GetCaption(), u"L" + win32Number(line++));
  }
  // Unlike a question, the notice is not modal: no wait is started and the main window stays
  // usable.
  EXPECT_EQ(QuestionBoxShowing, 0u) << "nothing waits for an answer";
  EXPECT_TRUE(Form1->GetEnabled());
  Form8->ClosePictureLost();
  EXPECT_FALSE(Form8->GetVisible());
  // An antenna fault on show keeps the window: the notice neither replaces nor closes it.
  Form8->ShowAntennaPowerFault(0xE209);
  Form8->ShowPictureLost(Form1);
  EXPECT_EQ(Form8->Skin->get<TLabel>(u"Label_Main_Message2")->GetCaption(), u"L965");
  // Taking the notice down must do nothing while the window shows another fault, so it is still
  // visible afterwards and the test closes it itself.
  Form8->ClosePictureLost();
  EXPECT_TRUE(Form8->GetVisible());
  Form8->Close();
}

TEST_F(QuestionBox, TheLostPictureNoticeFitsItsLinesInEveryLatinLanguage) {
  // English, German, French, Portuguese, Spanish and Italian: the longest words of the notice.
  for (std::size_t language : {0u, 1u, 2u, 6u, 7u, 8u}) {
    // The index is captured by value, so the lookup does not depend on the loop variable. A line
    // missing from the table gives an empty text.
    setLanguageLines(1500, [language](int n) {
      for (const viewer::LanguageLine& line : viewer::kWindowLanguageLines)
        if (line.line == n) return win32::fromUtf8(line.texts[language]);
      return std::u16string();
    });
    // The texts are read when the windows are made, so each language needs its own set.
    remakeWindows();
    // A null window is accepted here: the widths of the lines do not depend on where the notice
    // opens.
    Form8->ShowPictureLost(nullptr);
    for (const char16_t* name : {u"Label_Main_Message1", u"Label_Main_Message2", u"Label_Main_Message3"}) {
      auto* label = Form8->Skin->get<TLabel>(name);
      // An empty caption would fit any width, so a missing translation has to fail here first.
      EXPECT_FALSE(label->GetCaption().empty()) << language;
      // Measured with the label's own canvas and so in the font it draws with; each text must fit
      // on one line.
      EXPECT_LE(label->Canvas->TextWidth(label->GetCaption()), label->GetWidth())
          << language << ": " << win32::toUtf8(label->GetCaption());
    }
    Form8->ClosePictureLost();
  }
}

TEST_F(QuestionBox, AnOverlongCodePrefixIsCutSoTheCodeStillShows) {
  setLanguageLines(1000, [](int n) { return n == 942 ? std::u16string(400, u'p') : std::u16string(); });
  remakeWindows();
  Form8->ShowAntennaPowerFault(0xE209);
  const std::u16string line = Form8->Skin->get<TLabel>(u"Label_Main_Message3")->GetCaption();
  // The line is held to 255 characters. The code takes the last 4, so the prefix is cut from 400
  // to 251 and "E209" starts at index 251.
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(line.substr(251), u"E209");
  Form8->Close();
}

}  // namespace
}  // namespace viewerforms
