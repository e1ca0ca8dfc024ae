// Whether a text reads as drawn: the same area painted with the text and without it tells the
// text's ink from what lies behind it, and the ink is held to
//   - contrast: at least 4.5:1 against what is behind it (3:1 for text 18 pixels or taller), WCAG's
//     ratio of relative luminances, taken at the tenth of the ink that stands farthest from the
//     background (the edges of antialiased glyphs are blends);
//   - clipping: no ink on the outermost pixels of the area the text belongs to (its control, or a
//     row of a list), and for a row none within 2 pixels of the row's right end;
//   - room: the ink keeps 3 pixels away from every other control it is given, and no line of what
//     lies behind it (a frame's border, a button's rim) runs through or along the text;
//   - shapes: on each line of text the glyphs stand apart, with ink-free columns between them and
//     their counters open, not one bar of solid ink: on a line of five glyphs or more, at most 55%
//     of its box is ink, no run of ink spans four times its height (an underline left out) and its
//     strokes are at most a third of its height thick. For its ink and its strokes a line is as tall
//     as its font's capitals at least, where the sample gives them: small letters alone ("erro:")
//     are as heavy as the same letters beside capitals, and are judged as they are.
// Pictures are in device pixels; `ratio` says how many a pixel of the layout takes.
#pragma once

#include <QImage>
#include <QRect>
#include <string>
#include <utility>
#include <vector>

namespace uikit {

// WCAG 2.1 relative luminance of an sRGB colour, and the contrast ratio of two (1 to 21).
double relativeLuminance(QRgb colour);
double contrastRatio(QRgb a, QRgb b);

struct TextSample {
  std::string name;
  QImage with, without;  // the same size and place
  QRect area;            // where the text belongs: ink on its outermost pixels is cut off
  QRect lookIn;          // where its ink is looked for (empty: the area)
  double ratio = 1;
  int fontPixels = 0;    // the text's height in layout pixels: 18 or more is large text
  double capPixels = 0;  // its font's capital height in layout pixels (0: not known)
  int rowHeight = 0;     // more than 0: the area holds rows this many layout pixels high, each a text
  bool mustShow = true;  // no ink at all is a fault (a text hidden under something)
  bool checkLines = true;
  bool checkEdges = true;  // ink on the area's outermost pixels is a cut (off: the caller measures cuts)
  bool inactive = false;  // a disabled control's text: no contrast asked of it (WCAG leaves it out)
  std::vector<std::pair<std::string, QRect>> others;  // what the ink must keep off
  // Rows whose first line is a name and whose second (when there is one) says more of it, both
  // starting at `textLeft` layout pixels into the area (what lies left of it, an icon, is no
  // text): the names' letters stand equally tall in every row, whichever row is selected and
  // whatever face a row's name was drawn again in, and a second line's letters are at least
  // `smallestDetail` layout pixels tall (0: not asked).
  bool sameNameHeights = false;
  int smallestDetail = 0;
  int textLeft = 0;
};

// What is wrong with the text, one line each; empty when it reads.
std::vector<std::string> textFaults(const TextSample& sample);

// How tall the letters of each line of ink in `region` stand, top to bottom, in device pixels:
// from the line's top to the lowest row that a third of its inked columns reach (its baseline:
// descenders left out). Lines are apart by more than `join` rows free of ink.
std::vector<int> letterHeights(const QImage& with, const QImage& without, const QRect& region, int join);

// The picture with a caption baked into a face that is the same along each row (a composed
// button, a tab): the face alone, each row of `area` filled with its most common colour, or with
// the colour both its ends share (a caption's long stroke can outnumber the face on its row).
QImage withoutBakedCaption(const QImage& with, const QRect& area);

}  // namespace uikit
