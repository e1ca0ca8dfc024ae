// The sample form on a screen of two device pixels per pixel: its pictures come from their 2x
// files, pixel for pixel, at the same layout positions; a picture drawn on since it was loaded
// falls back to its 1x pixels, scaled.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <memory>

#include "platform/ui/gdi.h"
#include "platform/ui/screen_surface.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/vcl/sample_form.h"

namespace {

class DenseScreen : public testing::Test {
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
  QImage screenshot() {
    time.pump();
    return uikit::grabWidget(ui::widgetOf(form->GetHandle()));
  }
  // How many pixels of `picture` (device pixels) differ from the screen at device point `at`.
  static int differing(const QImage& screen, const QImage& picture, QPoint at, QRgb skip = 0x1000000u) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) {
        const QRgb want = picture.pixel(x, y) & 0xFFFFFF;
        if (want == skip) continue;
        n += (screen.pixel(at.x() + x, at.y() + y) & 0xFFFFFF) != want;
      }
    return n;
  }

  uikit::VirtualTime time;
  std::unique_ptr<TSampleForm> form;
};

// The one answer to whether pixels are dense: the screen's, a window's, a device's own.
TEST_F(DenseScreen, TheScreenAndTheWindowAreDenseAndA1xPictureIsNot) {
  EXPECT_TRUE(vcl::dense()) << "the screen";
  EXPECT_TRUE(vcl::dense(ui::widgetOf(form->GetHandle()))) << "the window on it";
  QImage oneX(8, 8, QImage::Format_RGB32);
  EXPECT_FALSE(vcl::dense(&oneX)) << "a picture of one pixel per pixel";
  oneX.setDevicePixelRatio(2);
  EXPECT_TRUE(vcl::dense(&oneX));
}

TEST_F(DenseScreen, TheSampleFormDrawsIts2xPicturesAtTheSamePositions) {
  QWidget* widget = ui::widgetOf(form->GetHandle());
  ASSERT_NE(widget, nullptr);
  ASSERT_EQ(widget->devicePixelRatioF(), 2.0) << "QT_SCALE_FACTOR=2 makes a 2x screen";
  const QImage shot = screenshot().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shot.size(), QSize(600, 400));

  const QImage play2x(":/skins/TSample/Image_Play_N@2x.png");
  const QImage play1x(":/skins/TSample/Image_Play_N.png");
  ASSERT_EQ(play2x.size(), QSize(94, 52));
  // The 2x picture has detail the scaled 1x one lacks, so the check below tells them apart.
  const QImage scaled = play1x.scaled(play2x.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  ASSERT_GT(differing(scaled.convertToFormat(QImage::Format_RGB32), play2x, QPoint(0, 0)), 200);

  // Play at (20, 60), Stop at (67, 60): their 2x pictures exactly, at twice the positions.
  EXPECT_EQ(differing(shot, play2x, QPoint(40, 120)), 0);
  EXPECT_EQ(differing(shot, QImage(":/skins/TSample/Image_Stop_N@2x.png"), QPoint(134, 120)), 0);
  // The background too, stretched over the form at its own size.
  EXPECT_EQ(differing(shot.copy(0, 0, 30, 30), QImage(":/skins/TSample/Image_Background@2x.png").copy(0, 0, 30, 30),
                      QPoint(0, 0)),
            0);
  // The transparent close box at (277, 6): its keyed corners show the background below.
  const QImage close2x(":/skins/TSample/Image_Close_N@2x.png");
  EXPECT_EQ(differing(shot, close2x, QPoint(554, 12), 0xFEFEFE), 0);
  EXPECT_NE(shot.pixel(554, 12) & 0xFFFFFF, 0xFEFEFEu) << "the key is not drawn";

  // Drawn on since it was loaded: the 1x pixels, scaled.
  form->Play.N->Picture->Bitmap->Canvas->setPixel(0, 0, 0x00FF00);
  const QImage after = screenshot().convertToFormat(QImage::Format_RGB32);
  QImage changed = play1x.convertToFormat(QImage::Format_RGB32);
  changed.setPixel(0, 0, 0xFF00FF00);
  EXPECT_EQ(
      differing(after, changed.scaled(play2x.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation), QPoint(40, 120)),
      0);
}

// A window with an OnPaint of its own that draws nothing on its canvas (it repaints a video or a
// browser) still gets its 2x pictures; one that draws on the canvas shows its 1x pixels, scaled.
TEST_F(DenseScreen, AnOwnPaintKeepsThe2xPicturesUnlessItDrawsOnTheCanvas) {
  const QImage play2x(":/skins/TSample/Image_Play_N@2x.png");
  const QImage play1x(":/skins/TSample/Image_Play_N.png");
  int paints = 0;
  form->OnPaint = [&paints](TObject*) { ++paints; };
  form->Invalidate();
  QImage shot = screenshot().convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(paints, 0) << "the window's own paint still runs";
  EXPECT_EQ(differing(shot, play2x, QPoint(40, 120)), 0);

  form->OnPaint = [this](TObject*) {
    form->Canvas->Brush->Color = static_cast<TColor>(0x00FF00);
    form->Canvas->FillRect(Rect(290, 190, 300, 200));
  };
  form->Invalidate();
  shot = screenshot().convertToFormat(QImage::Format_RGB32);
  const QImage scaled = play1x.convertToFormat(QImage::Format_RGB32)
                            .scaled(play2x.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  EXPECT_EQ(differing(shot, scaled, QPoint(40, 120)), 0);
  EXPECT_EQ(shot.pixel(590, 390) & 0xFFFFFF, 0x00FF00u) << "what the own paint drew shows";
}

// A bitmap composed of whole pictures (a wide button of slices) has a 2x picture of the 2x pieces;
// drawing anything else on it afterwards drops it.
TEST_F(DenseScreen, ABitmapComposedOf2xPicturesHasA2xPicture) {
  TBitmap* play = form->Play.N->Picture->Bitmap;
  TBitmap* stop = form->Stop.N->Picture->Bitmap;
  ASSERT_FALSE(play->hiResImage().isNull());
  TBitmap composed;
  composed.SetSize(100, 30);
  composed.Canvas->Draw(0, 2, play);
  composed.Canvas->Draw(47, 2, stop);
  const QImage hi = composed.hiResImage();
  ASSERT_EQ(hi.size(), QSize(200, 60));
  EXPECT_EQ(differing(hi, play->hiResImage(), QPoint(0, 4)), 0);
  EXPECT_EQ(differing(hi, stop->hiResImage(), QPoint(94, 4)), 0);
  EXPECT_EQ(hi.pixel(199, 59) & 0xFFFFFF, 0xFFFFFFu) << "the rest is the 1x pixels doubled: white";
  EXPECT_EQ(hi.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);

  // On the form: the composed picture shows at 2x in place of Play's.
  form->Play.N->Picture->Bitmap->Assign(&composed);
  const QImage shot = screenshot().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(differing(shot, hi.copy(0, 0, 94, 52), QPoint(40, 120)), 0);

  composed.Canvas->setPixel(0, 0, 0x00FF00);
  EXPECT_TRUE(composed.hiResImage().isNull());
}

// The 2x picture is made when first asked for, from the pieces as they were drawn: a piece with no
// 2x picture drawn over a 2x one shows on top, doubled, with the pixels it had when it was drawn.
TEST_F(DenseScreen, AComposed2xPictureKeepsThePiecesInTheirOrderAndAsTheyWereDrawn) {
  TBitmap* play = form->Play.N->Picture->Bitmap;
  TBitmap plain;
  plain.SetSize(10, 10);
  plain.Canvas->Brush->Color = static_cast<TColor>(0x00FF00);
  plain.Canvas->FillRect(Rect(0, 0, 10, 10));
  ASSERT_TRUE(plain.hiResImage().isNull());
  TBitmap composed;
  composed.SetSize(100, 30);
  composed.Canvas->Draw(0, 2, play);
  composed.Canvas->Draw(20, 5, &plain);
  composed.Canvas->Draw(50, 2, play);
  plain.Canvas->Brush->Color = static_cast<TColor>(0x0000FF);
  plain.Canvas->FillRect(Rect(0, 0, 10, 10));

  const QImage hi = composed.hiResImage();
  ASSERT_EQ(hi.size(), QSize(200, 60));
  EXPECT_EQ(hi.pixel(40, 10) & 0xFFFFFF, 0x00FF00u) << "the plain piece, on top of Play, as it was drawn";
  EXPECT_EQ(hi.pixel(59, 29) & 0xFFFFFF, 0x00FF00u);
  const QImage play2x = play->hiResImage();
  EXPECT_EQ(hi.pixel(10, 30), play2x.pixel(10, 26)) << "Play's 2x pixels outside the plain piece";
  EXPECT_EQ(differing(hi, play2x, QPoint(100, 4)), 0);
  EXPECT_EQ(hi.pixel(199, 59) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(composed.hiResImage().cacheKey(), hi.cacheKey()) << "made once";
}

// Drawn on at both densities on a dense screen, a bitmap without a 2x picture starts one (a list's
// rows, their text at the screen's pixels): what is drawn at 2x stays as drawn (a line one device
// pixel thick, which doubled 1x pixels cannot show) and the rest is the 1x pixels doubled; the
// picture keeps through recolouring, growing and pictures drawn on it, and goes once the pixels
// change behind its back.
TEST_F(DenseScreen, DrawingAtBothDensitiesStartsA2xPictureThatGrowsAndKeepsWhatWasDrawn) {
  TBitmap rows;
  rows.SetSize(40, 20);
  ASSERT_TRUE(rows.hiResImage().isNull());
  rows.drawAtBothDensities([](HDC dc, int scale) {
    const RECT line{10 * scale, 5 * scale, 30 * scale, 5 * scale + 1};
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    FillRect(dc, &line, black);
    DeleteObject(black);
  });
  EXPECT_EQ(rows.image().pixel(10, 5) & 0xFFFFFF, 0u);
  QImage hi = rows.hiResImage();
  ASSERT_EQ(hi.size(), QSize(80, 40));
  EXPECT_EQ(hi.pixel(20, 10) & 0xFFFFFF, 0u);
  EXPECT_EQ(hi.pixel(20, 11) & 0xFFFFFF, 0xFFFFFFu) << "one device pixel thick, as drawn at 2x";

  rows.editAtBothDensities([](QImage& pixels, int scale) {
    for (int y = 0; y < pixels.height(); ++y)
      for (int x = 0; x < pixels.width(); ++x)
        if ((pixels.pixel(x, y) & 0xFFFFFF) == 0) pixels.setPixel(x, y, qRgb(255, 0, 0));
  });
  rows.SetSize(40, 40);
  TBitmap plain;
  plain.SetSize(5, 5);
  plain.Canvas->Brush->Color = static_cast<TColor>(0x00FF00);
  plain.Canvas->FillRect(Rect(0, 0, 5, 5));
  rows.Canvas->Draw(0, 30, &plain);
  hi = rows.hiResImage();
  ASSERT_EQ(hi.size(), QSize(80, 80));
  EXPECT_EQ(hi.pixel(20, 10) & 0xFFFFFF, 0xFF0000u) << "recoloured at 2x";
  EXPECT_EQ(hi.pixel(20, 11) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(hi.pixel(79, 79) & 0xFFFFFF, 0xFFFFFFu) << "the rows it grew by are white, as the 1x ones";
  EXPECT_EQ(hi.pixel(9, 69) & 0xFFFFFF, 0x00FF00u) << "the picture drawn on it, doubled";
  EXPECT_EQ(rows.image().pixel(10, 5) & 0xFFFFFF, 0xFF0000u);

  rows.Modified();
  EXPECT_TRUE(rows.hiResImage().isNull()) << "pixels changed behind its back";
}

}  // namespace
