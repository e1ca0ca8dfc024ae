// Screenshots against golden PNGs. Two pictures match when they have the same size and at most
// `maxDifferingShare` of the pixels outside the masks differ by more than `channelTolerance` in
// some channel (red, green or blue). On a mismatch the actual picture and a difference picture
// (differing pixels in red over a faded copy of the golden one) are written beside each other
// in the output folder, and the message names them.
//
// DTV_UPDATE_GOLDENS=1 rewrites the golden files with what the test made (and passes); the
// output folder is DTV_SCREENSHOT_DIR, else "screenshots" under the working folder.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <string>
#include <vector>

class QWidget;

namespace uikit {

struct CompareOptions {
  int channelTolerance = 8;
  double maxDifferingShare = 0.002;
  std::vector<QRect> masks;  // regions left out (text that differs by font version, clocks)
};

struct Comparison {
  bool sizesMatch = false;
  long differing = 0;  // pixels beyond the tolerance, outside the masks
  long compared = 0;   // pixels outside the masks
  QImage difference;
  bool matches(const CompareOptions& o) const {
    return sizesMatch && differing <= static_cast<long>(o.maxDifferingShare * static_cast<double>(compared));
  }
};

Comparison compareImages(const QImage& actual, const QImage& golden, const CompareOptions& options);

// The widget as it shows offscreen (children included).
QImage grabWidget(QWidget* widget);

// Compares `actual` with the golden file; see the top of this file.
testing::AssertionResult matchesGolden(const QImage& actual, const std::string& goldenPath,
                                       const CompareOptions& options = {});

}  // namespace uikit
