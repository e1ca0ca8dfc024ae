// Graphic controls on their window: painting order, exact colour keys, what takes the mouse,
// bitmaps and canvases, properties, forms in the window table and the components walk.
#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/message.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/input.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/ui_kit/virtual_time.h"

namespace {

// A solid bitmap of the colour, with an optional square of another colour in its middle.
void fill(TImage* img, int w, int h, TColor color) {
  // The bitmap gets its size before the fill, so the rectangle covers all of it.
  img->Picture->Bitmap->SetSize(w, h);
  img->Picture->Bitmap->Canvas->Brush->Color = color;
  img->Picture->Bitmap->Canvas->FillRect(Rect(0, 0, w, h));
  // Left and Top stay and only the size changes, so tests place an image with zero width and
  // height first and let this call grow it to its picture.
  img->SetBounds(img->GetLeft(), img->GetTop(), w, h);
}

// Each test gets a fresh 120 x 80 white form at (0, 0). Controls made with the form as owner are
// never deleted by the tests, unless the test is about deletion: they go with the form in
// TearDown.
class Controls : public testing::Test {
 protected:
  void SetUp() override {
    Application->reset();
    form = std::make_unique<TForm>(u"TTestForm");
    form->SetBounds(0, 0, 120, 80);
    form->Color = clWhite;
    form->Show();
  }
  void TearDown() override {
    // The form goes before the application is reset, so no form of this test is left when the
    // shared Application starts over.
    form.reset();
    Application->reset();
  }
  QRgb pixel(int x, int y) {
    // Pumping first lets a change made just before the call reach the window. The mask drops the
    // alpha byte, which leaves 0xRRGGBB to compare; TColor holds its bytes the other way round,
    // 0xBBGGRR.
    time.pump();
    return ui::clientImage(form->GetHandle()).pixel(x, y) & 0xFFFFFF;
  }
  // A label on the form in black 14-pixel Arial.
  TLabel* blackLabel(const UnicodeString& caption) {
    auto* label = new TLabel(form.get());
    label->Font->Name = u"Arial";
    label->Font->Height = -14;
    label->Font->Color = clBlack;
    label->Caption = caption;
    return label;
  }
  uikit::VirtualTime time;
  std::unique_ptr<TForm> form;
};

TEST_F(Controls, PaintInCreationOrderBelowWindowedChildren) {
  auto* a = new TImage(form.get());
  // The red image will cover 10 to 49 on both axes and the blue one 30 to 69, so (35, 35) lies in
  // both and (15, 15) in the red one alone.
  a->SetBounds(10, 10, 0, 0);
  fill(a, 40, 40, clRed);
  auto* b = new TImage(form.get());
  b->SetBounds(30, 30, 0, 0);
  fill(b, 40, 40, clBlue);
  auto* panel = new TPanel(form.get());
  panel->SetBounds(60, 10, 30, 30);
  panel->Color = clLime;
  EXPECT_EQ(pixel(15, 15), 0xFF0000u);  // red alone
  EXPECT_EQ(pixel(35, 35), 0x0000FFu);  // blue, made later, over red
  EXPECT_EQ(pixel(5, 5), 0xFFFFFFu);    // the form's colour
  b->Visible = false;
  EXPECT_EQ(pixel(35, 35), 0xFF0000u);
  // The panel is a window of its own above the form's graphic controls.
  b->Visible = true;
  // No pixel() call follows the change above, so the test must pump by itself. At (65, 35) the
  // blue image and the panel overlap, and the panel has to win.
  time.pump();
  const QImage shot = uikit::grabWidget(ui::widgetOf(form->GetHandle()));
  EXPECT_EQ(shot.pixel(65, 35) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(shot.pixel(35, 35) & 0xFFFFFF, 0x0000FFu);
}

// The upper image covers the lower one completely, so blue can show only where a red or near-white
// pixel was left out.
TEST_F(Controls, TransparentImageLetsExactlyTheKeyColourThrough) {
  auto* under = new TImage(form.get());
  fill(under, 30, 10, clBlue);
  auto* over = new TImage(form.get());
  fill(over, 30, 10, clRed);
  TCanvas* c = over->Picture->Bitmap->Canvas;
  c->Pixels[0][9] = 0xFEFEFE;  // bottom-left: the automatic key
  c->Pixels[5][5] = 0xFEFEFE;
  c->Pixels[6][5] = 0xFEFEFF;  // one step away from the key: opaque
  over->Transparent = true;
  EXPECT_EQ(pixel(5, 5), 0x0000FFu);
  EXPECT_EQ(pixel(0, 9), 0x0000FFu);
  // The same colour in the other byte order: TColor 0xFEFEFF has its odd byte in red, which reads
  // as 0xFFFEFE here.
  EXPECT_EQ(pixel(6, 5), 0xFFFEFEu);
  EXPECT_EQ(pixel(7, 5), 0xFF0000u);
  // A fixed key of pure red (0x0000FF): the red pixels go, the near-white ones stay.
  over->Picture->Bitmap->TransparentColor = clRed;
  EXPECT_EQ(pixel(7, 5), 0x0000FFu);
  EXPECT_EQ(pixel(5, 5), 0xFEFEFEu);
}

TEST_F(Controls, StretchCenterAndClippingPlaceThePicture) {
  auto* img = new TImage(form.get());
  fill(img, 4, 4, clRed);
  // The control is now larger than its 4 x 4 picture, which is what lets the next checks tell
  // plain, centred and stretched drawing apart.
  img->SetBounds(10, 10, 20, 20);
  EXPECT_EQ(pixel(11, 11), 0xFF0000u);
  EXPECT_EQ(pixel(20, 20), 0xFFFFFFu) << "unstretched: only the picture's own 4 x 4";
  // Centring leaves (20 - 4) / 2 = 8 pixels on each side, so the picture covers 18 to 21: (20, 20)
  // turns red and (11, 11) shows the form.
  img->Center = true;
  EXPECT_EQ(pixel(11, 11), 0xFFFFFFu);
  EXPECT_EQ(pixel(20, 20), 0xFF0000u);
  // Center is still on, so this also checks that stretching wins over it. The control covers 10 to
  // 29; 30 is the first pixel outside.
  img->Stretch = true;
  EXPECT_EQ(pixel(11, 11), 0xFF0000u);
  EXPECT_EQ(pixel(29, 29), 0xFF0000u);
  EXPECT_EQ(pixel(30, 30), 0xFFFFFFu);
  // A picture larger than its control is cut at the control's edge.
  auto* big = new TImage(form.get());
  big->SetBounds(50, 10, 10, 10);
  big->Picture->Bitmap->SetSize(40, 40);
  big->Picture->Bitmap->Canvas->Brush->Color = clBlue;
  big->Picture->Bitmap->Canvas->FillRect(Rect(0, 0, 40, 40));
  EXPECT_EQ(pixel(59, 19), 0x0000FFu);
  EXPECT_EQ(pixel(60, 19), 0xFFFFFFu);
}

TEST_F(Controls, TopmostEnabledControlTakesTheMouseAndDisabledPassesIt) {
  std::vector<std::string> log;
  // Both images cover the same rows, at x 10 to 49 and 20 to 59. Handlers get coordinates from
  // their own control's corner, so a click at (25, 25) reads 15,15 on the lower image and 5,15 on
  // the upper one.
  auto make = [&](const char* name, int x) {
    auto* img = new TImage(form.get());
    img->SetBounds(x, 10, 40, 40);
    img->OnMouseDown = [&log, name](TObject*, TMouseButton, TShiftState, int X, int Y) {
      log.push_back(std::string(name) + "@" + std::to_string(X) + "," + std::to_string(Y));
    };
    return img;
  };
  TImage* low = make("low", 10);
  TImage* high = make("high", 20);
  form->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int X, int Y) {
    log.push_back("form@" + std::to_string(X) + "," + std::to_string(Y));
  };
  vcl::Input in(form.get());
  struct Case {
    bool lowEnabled, highEnabled, highVisible;
    const char* expected;
  } cases[] = {
      {true, true, true, "high@5,15"},
      {true, false, true, "low@15,15"},  // disabled: passed below
      {true, true, false, "low@15,15"},  // hidden: not there
      {false, false, true, "form@25,25"},
  };
  for (const Case& c : cases) {
    log.clear();
    low->Enabled = c.lowEnabled;
    high->Enabled = c.highEnabled;
    high->Visible = c.highVisible;
    in.click(25, 25);
    // Exactly one entry means that a press goes to a single receiver and is not passed on once
    // handled. The assertion also guards the access to log[0].
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], c.expected);
  }
}

TEST_F(Controls, PanelTakesTheMouseOverItsAreaAndHandsItToItsOwnControls) {
  auto* panel = new TPanel(form.get());
  panel->SetBounds(40, 20, 50, 40);
  // Its bounds count from the panel's corner, so on the form it covers x 50 to 59 and y 30 to 39.
  auto* onPanel = new TImage(panel);
  onPanel->SetBounds(10, 10, 10, 10);
  // Made after the panel and over the same area, yet it must get no click: a graphic control of
  // the form lies below a child window whatever the creation order.
  auto* underPanel = new TImage(form.get());
  underPanel->SetBounds(40, 20, 50, 40);
  std::vector<std::string> log;
  auto record = [&log](const char* who) {
    return [&log, who](TObject*, TMouseButton, TShiftState, int X, int Y) {
      log.push_back(std::string(who) + "@" + std::to_string(X) + "," + std::to_string(Y));
    };
  };
  onPanel->OnMouseDown = record("image");
  panel->OnMouseDown = record("panel");
  underPanel->OnMouseDown = record("under");
  EXPECT_NE(panel->GetHandle(), nullptr);
  EXPECT_EQ(GetParent(panel->GetHandle()), form->GetHandle());
  vcl::Input in(form.get());
  // The first click is 5,5 inside the image (55 - 40 - 10, 35 - 20 - 10); the second misses the
  // image and is 5,5 inside the panel.
  in.click(55, 35);
  in.click(45, 25);
  EXPECT_EQ(log, (std::vector<std::string>{"image@5,5", "panel@5,5"}));
}

TEST_F(Controls, MouseLeaveAndButtonlessMovesAreReported) {
  std::vector<std::string> log;
  auto* img = new TImage(form.get());
  img->SetBounds(10, 10, 20, 20);
  img->OnMouseMove = [&](TObject*, TShiftState s, int x, int y) {
    log.push_back("move " + std::to_string(x) + "," + std::to_string(y) + (s.Empty() ? "" : " held"));
  };
  img->OnMouseEnter = [&](TObject*) { log.push_back("enter"); };
  img->OnMouseLeave = [&](TObject*) { log.push_back("leave"); };
  vcl::Input in(form.get());
  // The first move is outside the image and logs nothing. The second logs the enter before its
  // move, as 12 - 10 and 13 - 10. The last one reports only the leave, with no move for a point
  // outside.
  in.move(5, 5);
  in.move(12, 13);
  in.move(14, 13);
  in.move(50, 50);
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "move 2,3", "move 4,3", "leave"}));
}

TEST_F(Controls, FreeingTheCapturedControlInItsClickIsSafe) {
  auto* img = new TImage(form.get());
  img->SetBounds(0, 0, 20, 20);
  bool up = false;
  // The click comes before the release event, so the control is gone while the release is still
  // being handled. The handler touches nothing after the delete, and OnMouseUp must not run on the
  // freed control.
  img->OnClick = [&](TObject* s) { delete static_cast<TImage*>(s); };
  img->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { up = true; };
  vcl::Input in(form.get());
  in.click(5, 5);
  EXPECT_FALSE(up);
  EXPECT_EQ(form->ControlCount(), 0);
  EXPECT_EQ(form->mouseCapture(), nullptr);
}

TEST_F(Controls, LabelsDrawTheirCaptionAndAutoSize) {
  TLabel* label = blackLabel(u"Wide caption");
  // The width has to equal the measured text exactly, with no padding, and to follow the caption
  // both when it is set and when it shrinks.
  EXPECT_EQ(label->GetWidth(), label->Canvas->TextWidth(u"Wide caption"));
  EXPECT_GT(label->GetWidth(), label->Canvas->TextWidth(u"Wide"));
  label->Caption = u"W";
  EXPECT_EQ(label->GetWidth(), label->Canvas->TextWidth(u"W"));
  // The comma operator pumps before the picture is taken. The label was never moved from the
  // form's corner, so its own coordinates serve as the form's in the loop.
  const QImage img = (time.pump(), ui::clientImage(form->GetHandle()));
  int dark = 0;
  for (int y = 0; y < label->GetHeight(); ++y)
    for (int x = 0; x < label->GetWidth(); ++x) dark += qGray(img.pixel(x, y)) < 128;
  EXPECT_GT(dark, 5) << "the caption is drawn";
}

// A fixed-width label too narrow for its caption shows the caption's end when it shortens the
// middle: thin letters there, where the cut-off caption shows the heavy ones of its beginning.
TEST_F(Controls, ANarrowLabelShortensItsCaptionInTheMiddle) {
  TLabel* label = blackLabel(u"WWWWWWWWWWWWWWWWWWWW iii");
  // AutoSize goes off first; otherwise the label could take its caption's width again instead of
  // staying 80 wide.
  label->AutoSize = false;
  label->SetBounds(0, 0, 80, label->GetHeight());
  // Counts the dark pixels in the label's last 12 columns, x 68 to 79, where the two ways of
  // shortening differ.
  auto inkAtTheEnd = [&] {
    const QImage img = (time.pump(), ui::clientImage(form->GetHandle()));
    int dark = 0;
    for (int y = 0; y < label->GetHeight(); ++y)
      for (int x = label->GetWidth() - 12; x < label->GetWidth(); ++x) dark += qGray(img.pixel(x, y)) < 128;
    return dark;
  };
  const int cut = inkAtTheEnd();
  label->EllipsisPosition = epPathEllipsis;
  const int shortened = inkAtTheEnd();
  EXPECT_GT(cut, 20) << "cut off, the label ends in the middle of its W's";
  // The comparison is a ratio, less than half the ink, and not an exact count, so it does not hang
  // on how the font is rasterised.
  EXPECT_LT(shortened * 2, cut) << "shortened, it ends in the caption's own thin letters";
}

// Pixels is indexed by x and then y, so [235][15044] is the last pixel of a 236 x 15045 bitmap.
TEST(Bitmaps, TallBitmapKeepsExactPixelsAndCanvasOperations) {
  TBitmap b;
  b.Width = 236;
  b.Height = 15045;
  ASSERT_EQ(b.Height, 15045);
  TCanvas* c = b.Canvas;
  EXPECT_EQ(c->Pixels[235][15044], clWhite) << "new bitmaps are white";
  c->Pixels[235][15044] = 0x123456;
  c->Pixels[0][0] = 0x010203;
  EXPECT_EQ(c->Pixels[235][15044], 0x123456);
  EXPECT_EQ(c->Pixels[0][0], 0x010203);
  EXPECT_EQ(c->Pixels[236][0], clNone) << "outside the bitmap";
  // Flood fill stops at other colours.
  c->Brush->Color = clBlack;
  c->FillRect(Rect(10, 10, 20, 20));
  // This square lies inside the black one and changes nothing. The white square after it covers 13
  // to 16, which leaves a black ring 3 pixels thick around the fill's start.
  c->FillRect(Rect(12, 12, 18, 18));
  c->Brush->Color = clWhite;
  c->FillRect(Rect(13, 13, 17, 17));
  c->FloodFill(14, 14, clRed);
  EXPECT_EQ(c->Pixels[14][14], clRed);
  EXPECT_EQ(c->Pixels[30][30], clWhite) << "the black ring holds the fill";
  // Copies keep exact colours; resizing keeps what still fits.
  TBitmap small;
  small.SetSize(4, 4);
  // Source pixel (235, 15044) lands at (235 - 233, 15044 - 15041) = (2, 3). The source's last
  // column, x 236, is already outside the bitmap.
  small.Canvas->CopyRect(Rect(0, 0, 4, 4), c, Rect(233, 15041, 237, 15045));
  EXPECT_EQ(small.Canvas->Pixels[2][3], 0x123456);
  // Shrinking drops row and column 3 for good: growing back brings them in white, not with their
  // old pixels.
  small.SetSize(3, 3);
  small.SetSize(4, 4);
  EXPECT_EQ(small.Canvas->Pixels[3][3], clWhite);
  // Growing keeps every old pixel and whitens the new ones, right of and below them.
  TBitmap grown;
  grown.SetSize(2, 3);
  grown.Canvas->Brush->Color = clRed;
  grown.Canvas->FillRect(Rect(0, 0, 2, 3));
  grown.SetSize(4, 5);
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 5; ++y) EXPECT_EQ(grown.Canvas->Pixels[x][y], x < 2 && y < 3 ? clRed : clWhite) << x << "," << y;
  TPicture p;
  p.Bitmap->Assign(&small);
  EXPECT_EQ(p.Width(), 4);
  // A second Assign replaces the first picture, size included: (3, 4) exists only in the 4 x 5
  // bitmap.
  p.Bitmap->Assign(&grown);
  EXPECT_EQ(p.Bitmap->Canvas->Pixels[1][2], clRed);
  EXPECT_EQ(p.Bitmap->Canvas->Pixels[3][4], clWhite);
  EXPECT_THROW(p.LoadFromFile(u"/nonexistent/skin.png"), Exception);
}

TEST_F(Controls, CaptionEntersTheWindowTableAndComponentsWalkByClassName) {
  form->Caption = u"device-7";
  EXPECT_EQ(FindWindowW(u"TTestForm", u"device-7"), form->GetHandle());
  EXPECT_EQ(form->Caption(), u"device-7");
  new TLabel(form.get());
  new TTntLabel(form.get());
  new TImage(form.get());
  auto* timer = new TTimer(form.get());
  timer->Enabled = false;
  int labels = 0;
  // The walk covers all components, also the timer, which is not a control: two labels, an image
  // and a timer make 4.
  for (int i = 0; i < form->ComponentCount(); ++i) {
    const UnicodeString name = form->Components(i)->ClassName();
    if (name == u"TLabel" || name == u"TTntLabel") ++labels;
  }
  EXPECT_EQ(labels, 2);
  EXPECT_EQ(form->ComponentCount(), 4);
}

TEST_F(Controls, PropertiesActOnAssignment) {
  auto* img = new TImage(form.get());
  img->Left = 5;
  img->Width = 7;
  // A compound assignment has to read, add and write back through the property: 5 + 3 = 8. The
  // right edge is then 8 + 7 = 15, and the height is still 0.
  img->Left += 3;
  EXPECT_EQ(img->Left, 8);
  EXPECT_EQ(img->BoundsRect(), Rect(8, 0, 15, 0));
  auto* other = new TImage(form.get());
  other->Visible = false;
  // Assigning one property to another must carry its value over, here false, and apply it to this
  // image.
  img->Visible = other->Visible;
  EXPECT_FALSE(img->Visible);
  form->Width = 150;
  RECT r{};
  GetWindowRect(form->GetHandle(), &r);
  EXPECT_EQ(r.right - r.left, 150);
  EXPECT_EQ(form->ClientWidth, 150);
}

TEST_F(Controls, TimerStopsWhenDisabledAndFollowsItsInterval) {
  auto* timer = new TTimer(form.get());
  int ticks = 0;
  timer->Interval = 333;
  timer->OnTimer = [&](TObject*) { ++ticks; };
  // Ticks fall at 333, 666 and 999 ms; the fourth would come at 1332.
  time.advance(1000);
  EXPECT_EQ(ticks, 3);
  timer->Enabled = false;
  time.advance(1000);
  EXPECT_EQ(ticks, 3);
  delete timer;
  EXPECT_EQ(ui::liveTimerCount(), 0u);
}

TEST_F(Controls, ClosingAFormThatIsNotMainHidesItOnly) {
  TForm second(u"TSecond");
  second.Show();
  // Starts as a value other than the expected one, so the check for caHide fails if the handler
  // never runs.
  TCloseAction seen = caNone;
  second.OnClose = [&](TObject*, TCloseAction& a) { seen = a; };
  SendMessageW(second.GetHandle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(seen, caHide);
  EXPECT_FALSE(second.GetVisible());
  EXPECT_FALSE(Application->Terminated);
  // OnClose may refuse.
  form->OnClose = [](TObject*, TCloseAction& a) { a = caNone; };
  // The handler changed the action through its reference, so the form must still be visible after
  // Close returns.
  form->Close();
  EXPECT_TRUE(form->GetVisible());
  EXPECT_FALSE(Application->Terminated);
}

}  // namespace
