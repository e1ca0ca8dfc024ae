// The sample skinned form driven through the platform's mouse path: hover, press, click order,
// pass-through, capture, drag, resize, the timer inside nested loops, and its screenshot.
#include "tests/vcl/sample_form.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>
#include <memory>

#include "platform/ui/message.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/timer.h"
#include "platform/vcl/input.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/ui_kit/virtual_time.h"

namespace {

constexpr TPoint kPlay{43, 73}, kStop{90, 73}, kRec{161, 73}, kClose{285, 14}, kBackground{150, 150};

class SampleForm : public testing::Test {
 protected:
  void SetUp() override {
    Application->reset();
    form = std::make_unique<TSampleForm>();
    form->Show();
    time.pump();
  }
  void TearDown() override {
    form.reset();
    Application->reset();
  }
  void move(TPoint p) { input.move(p.X, p.Y); }
  std::string logText() const {
    std::string s;
    for (const auto& e : form->log) s += (s.empty() ? "" : " ") + e;
    return s;
  }
  QImage screenshot() {
    time.pump();
    return uikit::grabWidget(ui::widgetOf(form->GetHandle()));
  }
  static std::string golden(const char* name) {
    const char* src = std::getenv("DTV_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/vcl/goldens/" + name;
  }

  uikit::VirtualTime time;
  std::unique_ptr<TSampleForm> form;
  vcl::Input input{nullptr};
  void SetUpInput() { input = vcl::Input(form.get()); }
};

class SampleFormInput : public SampleForm {
 protected:
  void SetUp() override {
    SampleForm::SetUp();
    SetUpInput();
  }
};

TEST_F(SampleFormInput, MovingAcrossButtonsShowsOneHighlightAtMost) {
  // Play and Stop touch, so the mouse goes from one straight onto the other.
  const TPoint path[] = {kBackground, kPlay, {66, 73}, {67, 73}, kStop, kRec, kClose, kBackground, kStop};
  const TImage* expected[] = {nullptr,     form->Play.M,     form->Play.M, form->Stop.M, form->Stop.M,
                              form->Rec.M, form->CloseBox.M, nullptr,      form->Stop.M};
  for (std::size_t i = 0; i < std::size(path); ++i) {
    move(path[i]);
    EXPECT_LE(form->hoverCount(), 1) << "after move " << i;
    for (const TImage* m : {form->Play.M, form->Stop.M, form->Rec.M, form->CloseBox.M})
      EXPECT_EQ(m->GetVisible(), m == expected[i]) << "after move " << i;
    // The buttons show the hand; the background the arrow.
    EXPECT_EQ(ui::widgetOf(form->GetHandle())->cursor().shape(),
              expected[i] ? Qt::PointingHandCursor : Qt::ArrowCursor)
        << "after move " << i;
  }
}

TEST_F(SampleFormInput, PressShowsPressedPictureAndClickRunsBeforeMouseUp) {
  move(kPlay);
  input.press(kPlay.X, kPlay.Y);
  EXPECT_TRUE(form->Play.P->GetVisible());
  EXPECT_FALSE(form->Play.M->GetVisible()) << "the press hides the picture that took it";
  // The pressed picture's owner keeps the mouse although it is hidden.
  EXPECT_EQ(form->mouseCapture(), form->Play.M);
  input.release(kPlay.X, kPlay.Y);
  EXPECT_FALSE(form->Play.P->GetVisible());
  EXPECT_TRUE(form->Play.M->GetVisible());
  EXPECT_EQ(logText(), "down:play click:play up:play");
}

TEST_F(SampleFormInput, ReleaseOutsideTheButtonGivesMouseUpWithoutClick) {
  move(kPlay);
  input.press(kPlay.X, kPlay.Y);
  input.move(kBackground.X, kBackground.Y);
  input.release(kBackground.X, kBackground.Y);
  EXPECT_EQ(logText(), "down:play up:play");
  EXPECT_FALSE(form->Play.P->GetVisible());
  EXPECT_FALSE(form->Play.M->GetVisible());
}

TEST_F(SampleFormInput, LabelButtonTakesTheMouseOverItsPicture) {
  move(kRec);
  EXPECT_TRUE(form->Rec.M->GetVisible());
  input.click(kRec.X, kRec.Y);
  EXPECT_EQ(logText(), "down:rec click:rec up:rec");
  move(kBackground);
  EXPECT_EQ(form->hoverCount(), 0);
}

TEST_F(SampleFormInput, DoubleClickGivesOneClickAndADoubleClick) {
  move(kPlay);
  input.doubleClick(kPlay.X, kPlay.Y);
  EXPECT_EQ(logText(), "down:play click:play up:play dblclick:play down:play up:play");
}

TEST_F(SampleFormInput, DisabledButtonPassesThePressToTheBackground) {
  form->Stop.N->Enabled = false;
  const RECT before = [&] {
    RECT r{};
    GetWindowRect(form->GetHandle(), &r);
    return r;
  }();
  input.drag(kStop.X, kStop.Y, kStop.X + 30, kStop.Y + 10);
  EXPECT_EQ(logText(), "down:background");
  RECT after{};
  GetWindowRect(form->GetHandle(), &after);
  EXPECT_EQ(after.left - before.left, 30);
  EXPECT_EQ(after.top - before.top, 10);
}

TEST_F(SampleFormInput, BackgroundDragsTheFormAndKeepsItsSize) {
  input.drag(kBackground.X, kBackground.Y, kBackground.X - 70, kBackground.Y + 45, 6);
  EXPECT_EQ(form->GetLeft(), 100 - 70);
  EXPECT_EQ(form->GetTop(), 100 + 45);
  EXPECT_EQ(form->GetWidth(), 300);
  EXPECT_EQ(form->GetHeight(), 200);
  EXPECT_FALSE(ui::dragInProgress(form->GetHandle()));
}

// Through the form's widget as the window system reports a click: a tap on the background that
// jitters less than the drag distance moves nothing and leaves no move in progress, so the next
// click reaches its button; past the drag distance the form follows until the release.
TEST_F(SampleForm, ATapOnTheBackgroundMovesNothingAndTheNextClickActs) {
  QWidget* widget = ui::widgetOf(form->GetHandle());
  ASSERT_NE(widget, nullptr);
  const int distance = QGuiApplication::styleHints()->startDragDistance();
  const QPoint background(kBackground.X, kBackground.Y);
  for (const QPoint jitter : {QPoint(0, 0), QPoint(distance - 1, 0), QPoint(-1, 2 - distance)}) {
    SCOPED_TRACE(::testing::Message() << jitter.x() << "," << jitter.y());
    form->log.clear();
    QTest::mousePress(widget, Qt::LeftButton, {}, background);
    QTest::mouseMove(widget, background + jitter);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, background + jitter);
    EXPECT_EQ(form->GetLeft(), 100);
    EXPECT_EQ(form->GetTop(), 100);
    EXPECT_FALSE(ui::dragInProgress(form->GetHandle()));
    QTest::mouseMove(widget, QPoint(kPlay.X, kPlay.Y));
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(kPlay.X, kPlay.Y));
    EXPECT_EQ(logText(), "down:background down:play click:play up:play");
  }

  // The pointer stays where it went on the screen while the form moves under it.
  const QPoint to = widget->mapToGlobal(background + QPoint(distance, 0));
  QTest::mousePress(widget, Qt::LeftButton, {}, background);
  QTest::mouseMove(widget, widget->mapFromGlobal(to));
  EXPECT_EQ(form->GetLeft(), 100 + distance);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, widget->mapFromGlobal(to));
  EXPECT_FALSE(ui::dragInProgress(form->GetHandle()));
  EXPECT_EQ(form->GetLeft(), 100 + distance);
  EXPECT_EQ(form->GetTop(), 100);
}

TEST_F(SampleFormInput, CornerResizesWithinTheLimits) {
  struct Case {
    int dx, dy, width, height;
  } cases[] = {
      {50, 30, 350, 230},      // inside the limits
      {-200, -100, 200, 150},  // held at the minimum
      {500, 400, 600, 400},    // held at the maximum
  };
  for (const Case& c : cases) {
    form->SetBounds(100, 100, 300, 200);
    time.pump();
    input.drag(295, 195, 295 + c.dx, 195 + c.dy);
    EXPECT_EQ(form->GetWidth(), c.width) << c.dx;
    EXPECT_EQ(form->GetHeight(), c.height) << c.dy;
    EXPECT_EQ(form->GetLeft(), 100);
    EXPECT_EQ(form->Background->GetWidth(), c.width) << "the form relayouts on WM_SIZE";
    EXPECT_EQ(form->CloseBox.N->GetLeft(), c.width - 23);
  }
  EXPECT_EQ(logText(), "") << "the corner is no control's";
}

TEST_F(SampleFormInput, CloseBoxClosesTheMainFormAndEndsTheApplication) {
  ASSERT_EQ(Application->MainForm, form.get());
  move(kClose);
  input.click(kClose.X, kClose.Y);
  EXPECT_EQ(logText(), "down:close click:close up:close");
  EXPECT_FALSE(form->GetVisible());
  EXPECT_TRUE(Application->Terminated);
}

TEST_F(SampleForm, CloseBoxCornersShowTheBackgroundThrough) {
  // The close box is keyed on 0xFEFEFE in its corners; the mouse still takes its whole rectangle.
  time.pump();
  const QImage client = ui::clientImage(form->GetHandle());
  const QRgb background = form->Background->Picture->Bitmap->Canvas->Pixels[277][6];
  EXPECT_EQ(client.pixel(277, 6) & 0xFFFFFF, qRgb(qBlue(background), qGreen(background), qRed(background)) & 0xFFFFFF);
  EXPECT_NE(client.pixel(277, 6) & 0xFFFFFF, 0xFEFEFEu);
  EXPECT_EQ(form->controlAt(277, 6), form->CloseBox.N);
}

TEST_F(SampleForm, TimerFiresInsideANestedLoopAndTerminateUnwindsIt) {
  const std::int64_t start = time.nowMs();
  // Each round of the loop lives through 10 ms.
  Application->onEachRound = [this] {
    time.clock().advanceMs(10);
    ui::timerClockMoved();
  };
  int depth = 0, ticksSeenInside = 0;
  form->onTick = [&] {
    if (depth > 0) ++ticksSeenInside;
    if (form->ticks == 3) Application->Terminate();
  };
  form->Play.M->OnClick = [&](TObject*) {
    ++depth;
    while (!Application->Terminated) Application->ProcessMessages();
    --depth;
    form->log.push_back("unwound");
  };
  // The click arrives through the loop Run runs.
  PostMessageW(form->GetHandle(), WM_MOUSEMOVE, 0, MAKELPARAM_POINT(kPlay.X, kPlay.Y));
  PostMessageW(form->GetHandle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM_POINT(kPlay.X, kPlay.Y));
  PostMessageW(form->GetHandle(), WM_LBUTTONUP, 0, MAKELPARAM_POINT(kPlay.X, kPlay.Y));
  Application->Run();
  EXPECT_EQ(form->ticks, 3);
  EXPECT_EQ(ticksSeenInside, 3);
  EXPECT_EQ(depth, 0);
  // The release that follows the click runs once the click's loop has unwound.
  ASSERT_GE(form->log.size(), 2u);
  EXPECT_EQ(form->log[form->log.size() - 2], "unwound");
  EXPECT_EQ(form->log.back(), "up:play");
  EXPECT_EQ(time.nowMs() - start, 600) << "three periods of 200 ms passed";
}

TEST_F(SampleForm, MatchesItsGoldenScreenshotAndAChangeFails) {
  uikit::CompareOptions options;
  options.masks = {QRect(130, 61, 63, 24)};  // the label's text
  const QImage shot = screenshot();
  ASSERT_EQ(shot.size(), QSize(300, 200));
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("sample_form.png"), options));

  // One picture in another state is beyond tolerance.
  form->Play.P->Visible = true;
  const QImage pressed = screenshot();
  const QImage expected(QString::fromStdString(golden("sample_form.png")));
  ASSERT_FALSE(expected.isNull());
  EXPECT_FALSE(uikit::compareImages(pressed, expected, options).matches(options));
}

}  // namespace
