/*
 * Checks a picture pixel by pixel against a stored PNG and reports the outcome as a GoogleTest
 * assertion. matchesGolden either overwrites the golden file or loads it and hands both pictures
 * to compareImages, whose counts Comparison::matches then weighs. Only a failed match writes the
 * actual and difference pictures.
 */
#include "tests/ui_kit/screenshot.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

namespace uikit {
namespace {

bool masked(const std::vector<QRect>& masks, int x, int y) {
  for (const QRect& m : masks)
    if (m.contains(x, y)) return true;
  return false;
}

QString outputFolder() {
  const char* dir = std::getenv("DTV_SCREENSHOT_DIR");
  return QString::fromLocal8Bit(dir && *dir ? dir : "screenshots");
}

}  // namespace

Comparison compareImages(const QImage& actualIn, const QImage& goldenIn, const CompareOptions& o) {
  Comparison c;
  // Both pictures become 32-bit RGB first, since the loop below reads their scan lines as QRgb.
  const QImage actual = actualIn.convertToFormat(QImage::Format_RGB32);
  const QImage golden = goldenIn.convertToFormat(QImage::Format_RGB32);
  // Two null pictures would have equal sizes, so a null golden is ruled out separately. On this
  // early return the difference picture stays null, which matchesGolden checks before saving it.
  c.sizesMatch = !golden.isNull() && actual.size() == golden.size();
  if (!c.sizesMatch) return c;
  c.difference = QImage(golden.size(), QImage::Format_RGB32);
  for (int y = 0; y < golden.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
    const auto* g = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
    auto* d = reinterpret_cast<QRgb*>(c.difference.scanLine(y));
    for (int x = 0; x < golden.width(); ++x) {
      // Faded golden picture underneath, masks in blue, differences in red.
      const int grey = (qGray(g[x]) + 3 * 255) / 4;
      // The backdrop runs from 191 (black in the golden: 765 / 4) to 255, so the marks stand out
      // on it.
      d[x] = qRgb(grey, grey, grey);
      if (masked(o.masks, x, y)) {
        d[x] = qRgb(grey / 2, grey / 2, 255);
        continue;
      }
      // Masked pixels never get here, so masking more of the picture also lowers the number of
      // pixels allowed to differ.
      ++c.compared;
      const int dr = std::abs(qRed(a[x]) - qRed(g[x]));
      const int dg = std::abs(qGreen(a[x]) - qGreen(g[x]));
      const int db = std::abs(qBlue(a[x]) - qBlue(g[x]));
      // A channel off by exactly the tolerance still passes: with 8, a difference of 9 is the
      // first to count.
      if (std::max({dr, dg, db}) > o.channelTolerance) {
        ++c.differing;
        d[x] = qRgb(255, 0, 0);
      }
    }
  }
  return c;
}

QImage grabWidget(QWidget* widget) { return widget ? widget->grab().toImage() : QImage(); }

testing::AssertionResult matchesGolden(const QImage& actual, const std::string& goldenPath,
                                       const CompareOptions& options) {
  const QString golden = QString::fromStdString(goldenPath);
  const char* update = std::getenv("DTV_UPDATE_GOLDENS");
  if (update && *update && std::string(update) != "0") {
    QDir().mkpath(QFileInfo(golden).absolutePath());
    if (!actual.save(golden, "PNG"))
      return testing::AssertionFailure() << "cannot write the golden picture " << goldenPath;
    return testing::AssertionSuccess();
  }
  const QImage expected(golden);
  if (expected.isNull())
    return testing::AssertionFailure() << "no golden picture " << goldenPath
                                       << "; make it with DTV_UPDATE_GOLDENS=1 and look at it before committing";
  const Comparison c = compareImages(actual, expected, options);
  // The allowance is cut to a whole number: at a share of 0.002, 10000 compared pixels allow 20 to
  // differ, but 400 allow none (0.8 becomes 0).
  if (c.matches(options)) return testing::AssertionSuccess();
  const QString dir = outputFolder();
  QDir().mkpath(dir);
  const QString base = dir + "/" + QFileInfo(golden).completeBaseName();
  actual.save(base + ".actual.png", "PNG");
  if (!c.difference.isNull()) c.difference.save(base + ".diff.png", "PNG");
  auto failure = testing::AssertionFailure();
  if (!c.sizesMatch)
    failure << "size " << actual.width() << "x" << actual.height() << " against the golden " << expected.width() << "x"
            << expected.height();
  else
    failure << c.differing << " of " << c.compared << " pixels differ by more than " << options.channelTolerance
            << " (allowed " << options.maxDifferingShare * 100 << "%)";
  return failure << " from " << goldenPath << "; see " << base.toStdString() << ".actual.png and .diff.png";
}

}  // namespace uikit
