// Screenshot comparison: tolerance per channel, share of differing pixels, masks, and the files a
// failure leaves.
#include "tests/ui_kit/screenshot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

// The 100 x 50 size gives 5000 pixels, so the 0.2% share the cases below rely on is exactly 10
// pixels.
QImage plain(QRgb c) {
  QImage img(100, 50, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

TEST(Screenshot, ToleranceShareAndMasksDecide) {
  const QImage golden = plain(qRgb(100, 100, 100));
  // Cases come in pairs on either side of a limit: a channel off by 8 passes and by 9 fails; 10
  // black pixels pass and 11 fail. The last rectangle is one column wider than its mask, which
  // leaves 20 changed pixels uncovered.
  struct Case {
    const char* what;
    QRect changed;
    QRgb to;
    std::vector<QRect> masks;
    bool matches;
  } cases[] = {
      {"within the channel tolerance", QRect(0, 0, 100, 50), qRgb(108, 92, 100), {}, true},
      {"one channel beyond it", QRect(0, 0, 100, 50), qRgb(100, 100, 109), {}, false},
      {"few pixels (0.2% allowed)", QRect(0, 0, 10, 1), qRgb(0, 0, 0), {}, true},
      {"more pixels than allowed", QRect(0, 0, 11, 1), qRgb(0, 0, 0), {}, false},
      {"changes under a mask", QRect(10, 10, 20, 20), qRgb(0, 0, 0), {QRect(10, 10, 20, 20)}, true},
      {"changes past the mask", QRect(10, 10, 21, 20), qRgb(0, 0, 0), {QRect(10, 10, 20, 20)}, false},
  };
  for (const Case& c : cases) {
    QImage actual = golden.copy();
    // QRect's bottom() and right() are the last row and column inside it, hence <=; an 11 x 1
    // rectangle at 0,0 covers x 0 to 10.
    for (int y = c.changed.top(); y <= c.changed.bottom(); ++y)
      for (int x = c.changed.left(); x <= c.changed.right(); ++x) actual.setPixel(x, y, c.to);
    uikit::CompareOptions o;
    o.masks = c.masks;
    EXPECT_EQ(uikit::compareImages(actual, golden, o).matches(o), c.matches) << c.what;
  }
  EXPECT_FALSE(uikit::compareImages(plain(0).scaled(99, 50), golden, {}).sizesMatch);
}

TEST(Screenshot, FailureWritesActualAndDifferenceAndTheSwitchRewritesTheGolden) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string goldenPath = (dir.path() + "/pic.png").toStdString();
  setenv("DTV_SCREENSHOT_DIR", (dir.path() + "/out").toLocal8Bit().constData(), 1);

  EXPECT_FALSE(uikit::matchesGolden(plain(qRgb(1, 2, 3)), goldenPath)) << "no golden yet";
  setenv("DTV_UPDATE_GOLDENS", "1", 1);
  EXPECT_TRUE(uikit::matchesGolden(plain(qRgb(1, 2, 3)), goldenPath));
  // Must go before the next comparison, which would otherwise rewrite the golden instead of
  // testing against it.
  unsetenv("DTV_UPDATE_GOLDENS");
  EXPECT_TRUE(uikit::matchesGolden(plain(qRgb(1, 2, 3)), goldenPath));

  // Red moves from 1 to 200 in every pixel, so all 5000 count as different.
  const auto result = uikit::matchesGolden(plain(qRgb(200, 2, 3)), goldenPath);
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("5000 of 5000"), std::string::npos) << result.message();
  const QImage diff(dir.path() + "/out/pic.diff.png");
  ASSERT_FALSE(diff.isNull());
  // The mask drops the alpha byte; a differing pixel is painted pure red.
  EXPECT_EQ(diff.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_TRUE(QFileInfo::exists(dir.path() + "/out/pic.actual.png"));
  unsetenv("DTV_SCREENSHOT_DIR");
}

}  // namespace
