// The skinned buttons of the main window through the platform's mouse path: one mouse-over
// picture at a time, presses and clicks, right presses and disabled buttons, hints, drags, the
// composed wide buttons, stay-on-top, and the window as the user sees it.
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include "platform/ui/message.h"
#include "platform/ui/screen_surface.h"
#include "platform/win32/trace.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit4.h"

namespace viewerforms {
namespace {

// Client points of the main window at 636 x 444.
constexpr TPoint kBackground{30, 335}, kTitleStrip{55, 6}, kHelp{511, 22}, kMinimise{530, 22}, kClose{601, 22},
    kChannelUp{346, 406}, kChannelDown{395, 406}, kRecord{444, 406}, kVideo{300, 200};

class SkinnedButtons : public WindowsTest {
 protected:
  void move(TPoint p) { input.move(p.X, p.Y); }
  std::vector<std::u16string> visibleOverPictures() const {
    std::vector<std::u16string> names;
    for (const forms::ComponentRow* row : Form1->Skin->rows())
      if ((row->role == forms::kOver || row->role == forms::kOverChecked || row->role == forms::kOverAnyUp) &&
          image(row->name)->GetVisible())
        names.push_back(row->name);
    return names;
  }
};

TEST_F(SkinnedButtons, NeverTwoMouseOverPicturesAtOnce) {
  showLiveSet();
  struct Step {
    TPoint at;
    const char16_t* over;  // the one mouse-over picture then shown, or none
  } steps[] = {
      {kHelp, u"Image_Help_M"},          {kMinimise, u"Image_MinFrame_M"},  {kClose, u"Image_Close_M"},
      {kChannelUp, u"Image_Live_ChUp_M"}, {kChannelDown, u"Image_Live_ChDown_M"}, {kRecord, u"Image_Live_Record_M"},
      {kBackground, nullptr},            {kChannelUp, u"Image_Live_ChUp_M"}, {kVideo, nullptr},
      {kHelp, u"Image_Help_M"},          {kTitleStrip, nullptr},
  };
  for (const Step& s : steps) {
    move(s.at);
    const auto shown = visibleOverPictures();
    EXPECT_EQ(shown, s.over ? std::vector<std::u16string>{s.over} : std::vector<std::u16string>{})
        << "at " << s.at.X << "," << s.at.Y;
  }
}

TEST_F(SkinnedButtons, APressShowsThePressedPictureAndTheClickActs) {
  move(kHelp);
  input.press(kHelp.X, kHelp.Y);
  EXPECT_TRUE(image(u"Image_Help_P")->GetVisible());
  EXPECT_FALSE(image(u"Image_Help_M")->GetVisible());
  EXPECT_FALSE(Form4->GetVisible());
  input.release(kHelp.X, kHelp.Y);
  EXPECT_FALSE(image(u"Image_Help_P")->GetVisible());
  EXPECT_FALSE(image(u"Image_Help_M")->GetVisible()) << "back with the next movement";
  EXPECT_TRUE(Form4->GetVisible()) << "the help window opens";
  move({kHelp.X + 1, kHelp.Y});
  EXPECT_TRUE(image(u"Image_Help_M")->GetVisible());

  showLiveSet();
  constexpr TPoint kAudio{316 + 192 + 23, 345 + 8 + 15};  // packed left of captions and capture
  move(kAudio);
  input.click(kAudio.X, kAudio.Y);
  // The core's own audio switch runs (with no graph it changes nothing); no other operation does.
  EXPECT_TRUE(core.log.empty());
}

// Pictures without a click action (the play-file bar's audio-stream picture; the voice pictures act
// on their release) do nothing on a click and trace nothing.
TEST_F(SkinnedButtons, AClickWithoutAnActionDoesNothing) {
  std::string traced;
  win32::ScopedTraceSink sink([&](std::string_view text) { traced += text; });
  core.log.clear();
  for (const char16_t* name : {u"Image_PlayFile_MTS_M", u"Image_SelectVoiceButton_Main_JAP_M"})
    Form1->Skin->action(name);
  EXPECT_TRUE(core.log.empty());
  EXPECT_EQ(traced, "");
}

TEST_F(SkinnedButtons, ARightPressNeitherPressesNorActs) {
  showLiveSet();
  for (TPoint at : {kHelp, kChannelUp, kRecord}) {
    core.log.clear();
    move(at);
    input.rightPress(at.X, at.Y);
    for (const char16_t* pressed : {u"Image_Help_P", u"Image_Live_ChUp_P", u"Image_Live_Record_P"})
      EXPECT_FALSE(image(pressed)->GetVisible());
    input.rightRelease(at.X, at.Y);
    EXPECT_TRUE(core.log.empty()) << at.X;
  }
  EXPECT_FALSE(Form4->GetVisible());
}

TEST_F(SkinnedButtons, ADisabledButtonFollowsTheHoverButNeitherPressesNorActs) {
  showLiveSet();
  for (const char16_t* name : {u"Image_Help_M", u"Image_Live_ChUp_M"}) image(name)->Enabled = false;
  for (auto [at, over, pressed] : {std::tuple{kHelp, u"Image_Help_M", u"Image_Help_P"},
                                   std::tuple{kChannelUp, u"Image_Live_ChUp_M", u"Image_Live_ChUp_P"}}) {
    core.log.clear();
    move(at);
    EXPECT_TRUE(image(over)->GetVisible());
    input.press(at.X, at.Y);
    EXPECT_FALSE(image(pressed)->GetVisible());
    input.release(at.X, at.Y);
    EXPECT_TRUE(core.log.empty());
  }
  EXPECT_FALSE(Form4->GetVisible());
}

TEST_F(SkinnedButtons, TheMouseOverPictureShowsItsHintInFull) {
  image(u"Image_Help_M")->Hint = u"About this program, its version and its site";
  move(kHelp);
  move({kHelp.X + 1, kHelp.Y});
  QWidget* bar = ui::widgetOf(component<TPanel>(u"Panel_Title_Control")->GetHandle());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->toolTip().toStdU16String(), u"About this program, its version and its site");
  move(kTitleStrip);
  QWidget* window = ui::widgetOf(Form1->GetHandle());
  EXPECT_TRUE(window->toolTip().isEmpty()) << "the strip has no hint";
}

TEST_F(SkinnedButtons, DragSurfacesMoveTheWindowWithTheirButtons) {
  struct Case {
    TPoint from;
    bool right;
    bool moves;
  } cases[] = {
      {kBackground, false, true},
      {kTitleStrip, false, true},
      {kTitleStrip, true, false},  // the strips drag with the left button only
      {{200, 20}, false, true},    // the title label
  };
  for (const Case& c : cases) {
    Form1->SetBounds(100, 80, 636, 444);
    time.pump();
    if (c.right) {
      input.rightPress(c.from.X, c.from.Y);
      input.move(c.from.X + 40, c.from.Y + 30);
      input.rightRelease(c.from.X + 40, c.from.Y + 30);
    } else {
      input.drag(c.from.X, c.from.Y, c.from.X + 40, c.from.Y + 30);
    }
    time.pump();
    EXPECT_EQ(Form1->GetLeft(), c.moves ? 140 : 100) << c.from.X << "," << c.from.Y << " right " << c.right;
    EXPECT_EQ(Form1->GetTop(), c.moves ? 110 : 80);
    EXPECT_EQ(Form1->GetWidth(), 636);
  }
}

TEST_F(SkinnedButtons, ThePlayStatusPictureDragsWithTheLeftButton) {
  TImage* play = image(u"Image_Play");
  EXPECT_EQ(play->GetWidth(), 20);
  EXPECT_EQ(play->GetHeight(), 23);
  play->Visible = true;
  const TPoint at{play->GetLeft() + 10, play->GetTop() + 11};
  for (bool right : {true, false}) {
    Form1->SetBounds(100, 80, 1100, 444);  // wide enough that the title buttons lie right of it
    time.pump();
    ASSERT_EQ(play->GetLeft(), 782);
    if (right) {
      input.rightPress(at.X, at.Y);
      input.move(at.X + 40, at.Y + 30);
      input.rightRelease(at.X + 40, at.Y + 30);
    } else {
      input.drag(at.X, at.Y, at.X + 40, at.Y + 30);
    }
    time.pump();
    EXPECT_EQ(Form1->GetLeft(), right ? 100 : 140) << "right " << right;
  }
}

TEST_F(SkinnedButtons, ComposedButtonsTakeTenPixelUnits) {
  TImage* target = new TImage(Form11);
  struct Case {
    WORD textWidth;
    int width;
  } cases[] = {{40, 60}, {41, 70}, {0, 20}, {9, 30}, {200, 220}};
  for (const Case& c : cases) {
    Form11->ComposeButtonImages(Form11, target, c.textWidth, 1);
    EXPECT_EQ(target->GetWidth(), c.width) << c.textWidth;
    EXPECT_EQ(target->Picture->Width(), c.width);
    EXPECT_EQ(target->Picture->Height(), 26);
  }
  // The ends are the state's end slices, whole.
  Form11->ComposeButtonImages(Form11, target, 41, 2);
  TBitmap* left = Form11->Skin->image(u"Image_Button_P_L")->Picture->Bitmap;
  TBitmap* right = Form11->Skin->image(u"Image_Button_P_R")->Picture->Bitmap;
  TBitmap* made = target->Picture->Bitmap;
  for (int y : {0, 13, 25}) {
    for (int x = 0; x < 15; ++x) {
      EXPECT_EQ(made->Canvas->pixel(x, y), left->Canvas->pixel(x, y)) << x << "," << y;
      EXPECT_EQ(made->Canvas->pixel(55 + x, y), right->Canvas->pixel(x, y)) << x << "," << y;
    }
  }
}

// A composed button with its caption, its three states over a grey backdrop at 1x (top) and at
// 2x (below, drawn as a screen of twice the density draws it): the black-keyed corners are cut at
// both densities, and the 2x one is drawn from the slices' 2x pictures, not scaled.
TEST_F(SkinnedButtons, ComposedButtonsKeepTheir2xPicturesAndCutCorners) {
  // Composed as the menu window's bottom bar composes them, with a caption.
  TImage* states[3];
  const TColor inks[3] = {0xA48976, 0xFFFFFF, 0xAE917D};
  for (int i = 0; i < 3; ++i) {
    states[i] = new TImage(Form11);
    Form11->ComposeButtonImages(Form11, states[i], 41, i);
    states[i]->Transparent = true;
    states[i]->Picture->Bitmap->TransparentColor = clBlack;
    forms::DrawButtonCaption(states[i], inks[i], 14, 6, 14, 0, "DejaVu Sans", u"Scan");
  }
  const int w = states[0]->GetWidth(), h = states[0]->Picture->Height();
  ASSERT_EQ(w, 70);
  ASSERT_EQ(h, 26);
  const QRgb backdrop = 0xFF808080;
  auto draw = [&](qreal ratio) {
    QImage sheet(QSize(3 * (w + 4), h) * ratio, QImage::Format_RGB32);
    sheet.setDevicePixelRatio(ratio);
    sheet.fill(backdrop);
    QPainter p(&sheet);
    for (int i = 0; i < 3; ++i) states[i]->paint(p, QRect(i * (w + 4), 0, w, h));
    p.end();
    sheet.setDevicePixelRatio(1);
    return sheet;
  };
  const QImage one = draw(1), two = draw(2);
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(states[i]->Picture->Bitmap->hiResImage().isNull()) << "state " << i;
    const int x = i * (w + 4);
    for (const QPoint corner : {QPoint(x, 0), QPoint(x + w - 1, 0), QPoint(x, h - 1), QPoint(x + w - 1, h - 1)}) {
      EXPECT_EQ(one.pixel(corner), backdrop) << "1x state " << i;
      EXPECT_EQ(two.pixel(corner * 2 + QPoint(corner.x() > x ? 1 : 0, corner.y() > 0 ? 1 : 0)), backdrop)
          << "2x state " << i;
    }
  }
  const QImage doubled = one.scaled(two.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  long differing = 0;
  for (int y = 0; y < two.height(); ++y)
    for (int x = 0; x < two.width(); ++x) differing += two.pixel(x, y) != doubled.pixel(x, y);
  EXPECT_GT(differing, two.width() * two.height() / 50) << "the 2x picture has its own detail";

  QImage sheet(two.width(), one.height() + 4 + two.height(), QImage::Format_RGB32);
  sheet.fill(0xFF000000);
  QPainter p(&sheet);
  p.drawImage(0, 0, one);
  p.drawImage(0, one.height() + 4, two);
  p.end();
  EXPECT_TRUE(uikit::matchesGolden(sheet, golden("composed_button.png")));
}

TEST_F(SkinnedButtons, TheMiniPanelTitleDragsByOffsetWithTheLeftButtonHeld) {
  Form13->SetBounds(200, 300, 284, 17);
  Form13->Show();
  time.pump();
  vcl::Input mini(Form13);
  // Press at client (50, 8), screen (250, 308); the pointer goes to screen (280, 318).
  mini.press(50, 8);
  mini.move(80, 18);
  EXPECT_EQ(Form13->GetLeft(), 230);
  EXPECT_EQ(Form13->GetTop(), 310);
  mini.release(50, 8);
  mini.move(60, 9);
  EXPECT_EQ(Form13->GetLeft(), 230) << "no drag once released";
  // A right press does not start one.
  mini.rightPress(50, 8);
  mini.move(70, 8);
  mini.rightRelease(70, 8);
  EXPECT_EQ(Form13->GetLeft(), 230);
  Form13->Hide();
}

TEST_F(SkinnedButtons, AStayOnTopFormKeepsAboveTheOthers) {
  ASSERT_EQ(Form12->FormStyle, fsStayOnTop) << "the windowed-video window";
  Form12->Show();
  EXPECT_TRUE(ui::widgetOf(Form12->GetHandle())->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(ui::widgetOf(Form1->GetHandle())->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  Form12->Hide();
}

TEST_F(SkinnedButtons, TheMainWindowMatchesItsGoldenScreenshotWithOneHoverPicture) {
  showLiveSet();
  Form1->Label_Main_Title_Bar->Caption = u"Simulated tuner 1";
  Form1->Image_TV_SignalLevel4->Visible = true;
  move(kChannelUp);
  time.pump();
  ASSERT_EQ(visibleOverPictures(), std::vector<std::u16string>{u"Image_Live_ChUp_M"});
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form1->GetHandle()));
  ASSERT_EQ(shot.size(), QSize(636, 444));
  uikit::CompareOptions options;
  options.masks = {QRect(60, 10, 429, 23)};  // the title text
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("main_window.png"), options));
}

}  // namespace
}  // namespace viewerforms
