// The message box fits its words at the scale the test runs at (built at 1, 1.5 and 2), in English
// and Japanese: a long message wraps at the box's width and the box grows as tall as its lines
// need, none cut at the top or the bottom and the folder to free read whole; a message taller than
// the screen scrolls; the box's heading is the language's.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <string>

#include "platform/ui/screen_surface.h"
#include "platform/ui/system.h"
#include "platform/win32/wstring.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/language.h"
#include "viewer/forms/Unit10.h"

namespace viewerforms {
namespace {

class MessageFit : public WindowsTest {
 protected:
  void TearDown() override {
    if (Form10 && Form10->GetVisible()) Form10->Close();
    WindowsTest::TearDown();
  }
  static TLabel* label(const char16_t* name) { return Form10->Skin->get<TLabel>(name); }
  static RECT workArea() {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
  }
  // The message's red (and its anti-aliased edge) in the box's picture.
  static bool ink(QRgb pixel) {
    const QColor c(pixel);
    return c.red() > 140 && c.red() - c.green() > 60 && c.red() - c.blue() > 60;
  }
  // The box as the screen shows it: every shown message label holds its words whole (no line
  // reaches its top or bottom row, where a taller text is cut), lies between the heading and the
  // buttons, and the box on the screen.
  void expectWholeWords(const std::string& what) {
    const QImage shot = uikit::grabWidget(ui::widgetOf(Form10->GetHandle()));
    ASSERT_FALSE(shot.isNull());
    const double scale = static_cast<double>(shot.width()) / Form10->GetWidth();
    const int buttonsTop = label(u"Label_Message_Menu_RightButton")->GetTop();
    EXPECT_LE(Form10->GetHeight(), workArea().bottom - workArea().top) << what;
    EXPECT_EQ(Form10->Skin->image(u"Image_Message_Menu")->GetHeight(), Form10->GetHeight()) << what;
    int shown = 0;
    for (const char16_t* name : {u"Main_Message_Label1", u"Main_Message_Label2", u"Label_Message_Menu_OpenFileFailed"}) {
      TLabel* l = label(name);
      if (!l->GetVisible()) continue;
      ++shown;
      const std::string where = what + " " + win32::toUtf8(name);
      EXPECT_GE(l->GetTop(), 30) << where << ": below the heading";
      EXPECT_LE(l->GetTop() + l->GetHeight(), buttonsTop) << where << ": above the buttons";
      EXPECT_LE(l->Canvas->WrappedHeight(l->GetCaption(), l->GetWidth()), l->GetHeight()) << where;
      const int left = static_cast<int>(l->GetLeft() * scale), right = static_cast<int>((l->GetLeft() + l->GetWidth()) * scale);
      const int top = static_cast<int>(l->GetTop() * scale);
      const int bottom = static_cast<int>((l->GetTop() + l->GetHeight()) * scale) - 1;
      int edgeInk = 0, inside = 0;
      for (int x = left; x < right && x < shot.width(); ++x) {
        edgeInk += ink(shot.pixel(x, top)) + ink(shot.pixel(x, bottom));
        for (int y = top + 1; y < bottom; ++y) inside += ink(shot.pixel(x, y));
      }
      EXPECT_EQ(edgeInk, 0) << where << ": a line is cut at the label's edge";
      EXPECT_GT(inside, 0) << where << ": the words show";
    }
    EXPECT_GT(shown, 0) << what;
  }
};

// The scan's message about a full disk names the folder to free at its end; the schedule's one-line
// message and a question in the box's two lines read whole as well.
TEST_F(MessageFit, EveryMessageReadsWholeInEnglishAndJapanese) {
  const std::u16string folder = u"/home/viewer/.local/share/solvane-dtv/devices/isdb-t-simulated-tuner-0001";
  for (DWORD language : {1u, 4u}) {
    const std::string lang = language == 1 ? "English" : "Japanese";
    useShippedLanguage(language);
    Form1->Show();
    time.pump();
    EXPECT_EQ(label(u"Image_Message_Menu_Title_Bar")->GetCaption(), u"Message") << lang;

    const std::u16string text = viewer::MessageText(1463, {viewer::MessageText(1454), folder});
    Form10->ShowMessageOver(text, Form1);
    time.pump();
    EXPECT_EQ(label(u"Label_Message_Menu_OpenFileFailed")->GetCaption(), text);
    expectWholeWords(lang + " scan message");
    EXPECT_GT(Form10->GetHeight(), 140) << lang << ": the long message needs more than the design's lines";
    Form10->Close();

    Form10->ShowScheduleTimeOverlap();
    time.pump();
    expectWholeWords(lang + " schedule message");
    Form10->Close();

    Form10->AskCloseDuringSchedule();
    time.pump();
    expectWholeWords(lang + " question 1");
    Form10->Close();
    time.pump();

    // Back to a short message: the box is the design's again.
    Form10->ShowMessageOver(u"m", Form1);
    time.pump();
    EXPECT_EQ(Form10->GetHeight(), 140) << lang;
    EXPECT_EQ(label(u"Label_Message_Menu_RightButton")->GetTop(), 100) << lang;
    Form10->Close();
  }
}

// A message of more lines than the screen holds: the box as tall as the screen's work area, the
// words scrolling under the wheel and the arrow keys, from the first line to the last.
TEST_F(MessageFit, AMessageTallerThanTheScreenScrolls) {
  useShippedLanguage(1);
  Form1->Show();
  time.pump();
  std::u16string text;
  for (int i = 0; i < 500; ++i) text += u"Line " + win32::fromUtf8(std::to_string(i)) + u" of a very long message. ";
  Form10->ShowMessageOver(text, Form1);
  time.pump();
  const RECT work = workArea();
  EXPECT_EQ(Form10->GetHeight(), work.bottom - work.top);
  TLabel* words = label(u"Label_Message_Menu_OpenFileFailed");
  TControl* view = words->GetParent();
  ASSERT_NE(view, static_cast<TControl*>(Form10));
  EXPECT_EQ(words->GetTop(), 0) << "the first line first";
  EXPECT_GT(words->GetHeight(), view->GetHeight());
  EXPECT_LE(view->GetTop() + view->GetHeight(), label(u"Label_Message_Menu_RightButton")->GetTop());
  vcl::Input box(Form10);
  const int x = view->GetLeft() + 20, y = view->GetTop() + 20;
  for (int i = 0; i < 2000; ++i) box.wheel(x, y, -120);
  EXPECT_EQ(words->GetTop() + words->GetHeight(), view->GetHeight()) << "the last line at the view's bottom";
  for (int i = 0; i < 2000; ++i) box.key(Qt::Key_Up);
  EXPECT_EQ(words->GetTop(), 0);
  box.key(Qt::Key_Down);
  EXPECT_LT(words->GetTop(), 0);
  Form10->Close();

  // The next message is on the box again, at the design's size.
  Form10->ShowScheduleTimeOverlap();
  time.pump();
  EXPECT_EQ(words->GetParent(), static_cast<TControl*>(Form10));
  EXPECT_EQ(Form10->GetHeight(), 140);
}

}  // namespace
}  // namespace viewerforms
