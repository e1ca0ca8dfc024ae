#include "tests/ui_kit/text_legibility.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace uikit {

namespace {

constexpr int kInkDifference = 24;   // a channel this far from the background is ink
constexpr double kLineContrast = 1.8;  // a background pixel this far from the text's background is a line
constexpr int kClearance = 3;  // pixels between a text's ink and another control
// A line of glyphs that stand apart: at most this share of its box is ink, and its strokes are at
// most this share of its height thick (bold text at small sizes reaches about 0.32; glyphs whose
// smoothed edges were turned to solid ink, 0.36 and more).
constexpr double kMostInk = 0.55;
constexpr double kThickestStroke = 0.34;

double channel(int v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int difference(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

std::string fixed(double v) {
  std::ostringstream s;
  s.precision(2);
  s << std::fixed << v;
  return s.str();
}

struct Ink {
  QRect region;
  std::vector<QPoint> all, strong;
  QRect strongBox;
};

Ink inkIn(const TextSample& s, const QRect& region) {
  Ink ink;
  ink.region = region;
  int most = 0;
  std::vector<std::pair<QPoint, int>> found;
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x) {
      const int d = difference(s.with.pixel(x, y), s.without.pixel(x, y));
      if (d < kInkDifference) continue;
      found.push_back({QPoint(x, y), d});
      most = std::max(most, d);
    }
  for (const auto& [p, d] : found) {
    ink.all.push_back(p);
    if (d * 2 >= most) {
      ink.strong.push_back(p);
      ink.strongBox |= QRect(p, QSize(1, 1));
    }
  }
  return ink;
}

// The text's colour is where its glyphs cover whole pixels: the tenth of its ink that stands
// farthest from what is behind it (the rest are the blended edges of antialiased glyphs).
void checkContrast(const TextSample& s, const Ink& ink, const std::string& what, std::vector<std::string>& faults) {
  std::vector<std::pair<int, double>> pixels;
  pixels.reserve(ink.all.size());
  for (const QPoint& p : ink.all)
    pixels.push_back({difference(s.with.pixel(p), s.without.pixel(p)), contrastRatio(s.with.pixel(p), s.without.pixel(p))});
  std::sort(pixels.begin(), pixels.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::size_t core = std::max<std::size_t>(1, pixels.size() / 10);
  double sum = 0;
  for (std::size_t i = 0; i < core; ++i) sum += pixels[i].second;
  const double at = sum / static_cast<double>(core);
  const double needed = s.fontPixels >= 18 ? 3.0 : 4.5;
  if (at < needed)
    faults.push_back(what + ": contrast " + fixed(at) + ":1 with what is behind it, below " + fixed(needed) + ":1");
}

void checkEdges(const Ink& ink, const QRect& area, int rightMargin, const std::string& what,
                std::vector<std::string>& faults) {
  bool top = false, bottom = false, left = false, right = false, nearRight = false;
  for (const QPoint& p : ink.strong) {
    top |= p.y() == area.top();
    bottom |= p.y() == area.bottom();
    left |= p.x() == area.left();
    right |= p.x() == area.right();
    nearRight |= p.x() > area.right() - rightMargin;
  }
  if (top) faults.push_back(what + ": cut at its top");
  if (bottom) faults.push_back(what + ": cut at its bottom");
  if (left) faults.push_back(what + ": cut at its left");
  if (right) faults.push_back(what + ": cut at its right");
  else if (nearRight) faults.push_back(what + ": runs into its right edge");
}

void checkOthers(const TextSample& s, const Ink& ink, const std::string& what, std::vector<std::string>& faults) {
  const int gap = static_cast<int>(std::lround(kClearance * s.ratio));
  for (const auto& [name, rect] : s.others) {
    const QRect near = rect.adjusted(-gap, -gap, gap, gap);
    if (!near.intersects(ink.strongBox)) continue;
    if (std::any_of(ink.strong.begin(), ink.strong.end(), [&](const QPoint& p) { return near.contains(p); }))
      faults.push_back(what + ": touches " + name);
  }
}

// A run of background pixels across (or along) the text that stand out from the text's own
// background: a border under the letters.
void checkLines(const TextSample& s, const Ink& ink, const std::string& what, std::vector<std::string>& faults) {
  if (ink.strong.empty()) return;
  std::vector<double> under;
  for (const QPoint& p : ink.strong) under.push_back(relativeLuminance(s.without.pixel(p)));
  std::nth_element(under.begin(), under.begin() + under.size() / 2, under.end());
  const double ground = under[under.size() / 2];
  const auto standsOut = [&](int x, int y) {
    const double l = relativeLuminance(s.without.pixel(x, y));
    return (std::max(l, ground) + 0.05) / (std::min(l, ground) + 0.05) >= kLineContrast;
  };
  const int gap = std::max(1, static_cast<int>(std::lround(s.ratio)));
  const QRect box = ink.strongBox.adjusted(-gap, -gap, gap, gap).intersected(s.without.rect());
  for (int y = box.top(); y <= box.bottom(); ++y) {
    int n = 0;
    for (int x = box.left(); x <= box.right(); ++x) n += standsOut(x, y);
    if (n * 10 >= box.width() * 6) {
      faults.push_back(what + ": a line of what is behind it runs along the text (row " + std::to_string(y) + ")");
      return;
    }
  }
  for (int x = box.left(); x <= box.right(); ++x) {
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) n += standsOut(x, y);
    if (n * 10 >= box.height() * 8) {
      faults.push_back(what + ": a line of what is behind it runs beside the text (column " + std::to_string(x) + ")");
      return;
    }
  }
}

// Lines of text: the ink falls apart into blocks with at least 4 pixels free of ink between them
// (a row's icon, its text), and each block into bands of rows holding strong ink, apart by at least
// a pixel (marks above the letters join their line when only a pixel keeps them off it).
void checkShapes(const TextSample& s, const Ink& ink, const std::string& what, std::vector<std::string>& faults) {
  if (ink.strong.empty()) return;
  const QRect box = ink.strongBox;
  std::vector<std::vector<char>> on(static_cast<std::size_t>(box.height()),
                                    std::vector<char>(static_cast<std::size_t>(box.width()), 0));
  for (const QPoint& p : ink.strong) on[p.y() - box.top()][p.x() - box.left()] = 1;
  std::vector<char> columnHas(static_cast<std::size_t>(box.width()), 0);
  for (const auto& row : on)
    for (int x = 0; x < box.width(); ++x) columnHas[x] |= row[x];
  const int apart = static_cast<int>(std::lround(4 * s.ratio));
  const int join = std::max(1, static_cast<int>(std::lround(s.ratio)));
  std::vector<std::pair<int, int>> blocks;
  for (int x = 0; x < box.width();) {
    if (!columnHas[x]) {
      ++x;
      continue;
    }
    int end = x;
    for (int k = x; k < box.width(); ++k) {
      if (columnHas[k]) end = k;
      else if (k - end >= apart) break;
    }
    blocks.push_back({x, end});
    x = end + 1;
  }
  for (const auto& [blockLeft, blockRight] : blocks) {
    std::vector<char> rowHas(on.size(), 0);
    for (std::size_t y = 0; y < on.size(); ++y)
      for (int x = blockLeft; x <= blockRight && !rowHas[y]; ++x) rowHas[y] = on[y][x];
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < static_cast<int>(on.size());) {
      if (!rowHas[y]) {
        ++y;
        continue;
      }
      int end = y;
      for (int k = y; k < static_cast<int>(on.size()); ++k) {
        if (rowHas[k]) end = k;
        else if (k - end > join) break;
      }
      bands.push_back({y, end});
      y = end + 1;
    }
    for (const auto& [top, bottom] : bands) {
      const int height = bottom - top + 1;
      if (height < 6 * s.ratio) continue;  // marks, rules: no glyphs to tell apart
      int left = box.width(), right = -1;
      for (int y = top; y <= bottom; ++y)
        for (int x = blockLeft; x <= blockRight; ++x)
          if (on[y][x]) left = std::min(left, x), right = std::max(right, x);
      const int width = right - left + 1;
      // Fewer than about five glyphs (a short caption, an icon) say too little of the font to judge.
      if (width <= 4 * height) continue;
      // Rows inked nearly end to end are a rule under or through the words (a link's underline).
      std::vector<char> rule(static_cast<std::size_t>(height), 0);
      for (int y = top; y <= bottom; ++y)
        rule[y - top] = std::count(on[y].begin() + left, on[y].begin() + right + 1, 1) * 10 >= width * 8;
      const int first = top;  // a structured binding cannot be captured
      const auto glyph = [&](int x, int y) { return on[y][x] && !rule[y - first]; };
      long inked = 0;
      double strokes = 0;
      std::vector<char> column(static_cast<std::size_t>(box.width()), 0);
      for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
          if (!glyph(x, y)) continue;
          column[x] = 1;
          ++inked;
          // The stroke's thickness here: the shorter of the runs of ink across and down.
          int across = 1, down = 1;
          for (int k = x - 1; k >= left && glyph(k, y); --k) ++across;
          for (int k = x + 1; k <= right && glyph(k, y); ++k) ++across;
          for (int k = y - 1; k >= top && glyph(x, k); --k) ++down;
          for (int k = y + 1; k <= bottom && glyph(x, k); ++k) ++down;
          strokes += std::min(across, down);
        }
      if (inked == 0) continue;
      // Small letters alone stand in a box as tall as the font's capitals, as beside capitals.
      const double judged = std::max<double>(height, s.capPixels * s.ratio);
      const double density = double(inked) / (double(width) * judged);
      const double stroke = strokes / static_cast<double>(inked);
      int longest = 0, run = 0;
      for (int x = left; x <= right; ++x) {
        run = column[x] ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      const std::string line = what + " (line at " + std::to_string(box.top() + top) + ")";
      if (density > kMostInk)
        faults.push_back(line + ": glyphs run together, " + std::to_string(int(density * 100)) +
                         "% of the line's box is solid ink");
      else if (longest > 4 * height)
        faults.push_back(line + ": glyphs run together, ink without a gap over " + std::to_string(longest) +
                         " pixels of a line " + std::to_string(height) + " high");
      else if (stroke > kThickestStroke * judged)
        faults.push_back(line + ": glyphs fill their counters, strokes " + fixed(stroke / s.ratio) +
                         " pixels thick on a line " + fixed(height / s.ratio) + " high" +
                         (judged > height ? " (judged as " + fixed(judged / s.ratio) + ", its font's capitals)" : ""));
    }
  }
}

void analyse(const TextSample& s, const QRect& area, const QRect& lookIn, int rightMargin, bool mustShow,
             const std::string& what, std::vector<std::string>& faults) {
  const Ink ink = inkIn(s, lookIn);
  if (ink.all.empty()) {
    if (mustShow) faults.push_back(what + ": not seen (covered, or drawn in the colour behind it)");
    return;
  }
  if (!s.inactive) checkContrast(s, ink, what, faults);
  if (s.checkEdges) checkEdges(ink, area, rightMargin, what, faults);
  checkOthers(s, ink, what, faults);
  if (s.checkLines) checkLines(s, ink, what, faults);
  checkShapes(s, ink, what, faults);
}

// The letters of a list's rows: each name as tall as the others, each second line tall enough.
void checkRowLetters(const TextSample& s, const std::vector<std::pair<int, QRect>>& bands,
                     std::vector<std::string>& faults) {
  const int left = static_cast<int>(std::lround(s.textLeft * s.ratio));
  const int join = std::max(1, static_cast<int>(std::lround(s.ratio)));
  int tallest = -1, shortest = -1, tallestRow = 0, shortestRow = 0;
  for (const auto& [row, band] : bands) {
    const QRect text = band.adjusted(left, 0, 0, 0);
    const std::vector<int> lines = letterHeights(s.with, s.without, text, join);
    if (lines.empty()) continue;
    if (tallest < 0 || lines[0] > tallest) tallest = lines[0], tallestRow = row;
    if (shortest < 0 || lines[0] < shortest) shortest = lines[0], shortestRow = row;
    if (s.smallestDetail > 0 && lines.size() > 1 && lines[1] < s.smallestDetail * s.ratio)
      faults.push_back(s.name + " row " + std::to_string(row) + ": the second line's letters are " +
                       fixed(lines[1] / s.ratio) + " pixels tall, below " + std::to_string(s.smallestDetail));
  }
  if (s.sameNameHeights && tallest - shortest > join)
    faults.push_back(s.name + ": the names' letters differ in size, " + fixed(tallest / s.ratio) + " pixels tall in row " +
                     std::to_string(tallestRow) + ", " + fixed(shortest / s.ratio) + " in row " +
                     std::to_string(shortestRow));
}

}  // namespace

std::vector<int> letterHeights(const QImage& with, const QImage& without, const QRect& region, int join) {
  const QRect r = region.intersected(with.rect());
  std::vector<int> counts(static_cast<std::size_t>(std::max(0, r.height())), 0);
  int most = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) most = std::max(most, difference(with.pixel(x, y), without.pixel(x, y)));
  if (most < kInkDifference) return {};
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      counts[y - r.top()] += difference(with.pixel(x, y), without.pixel(x, y)) * 2 >= most;
  std::vector<int> heights;
  for (int y = 0; y < static_cast<int>(counts.size());) {
    if (counts[y] == 0) {
      ++y;
      continue;
    }
    int end = y, fullest = 0;
    for (int k = y; k < static_cast<int>(counts.size()); ++k) {
      if (counts[k]) end = k;
      else if (k - end > join) break;
    }
    for (int k = y; k <= end; ++k) fullest = std::max(fullest, counts[k]);
    int base = end;
    while (base > y && counts[base] * 3 < fullest) --base;
    heights.push_back(base - y + 1);
    y = end + 1;
  }
  return heights;
}

double relativeLuminance(QRgb c) {
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrastRatio(QRgb a, QRgb b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::vector<std::string> textFaults(const TextSample& s) {
  std::vector<std::string> faults;
  if (s.with.size() != s.without.size() || s.with.isNull()) {
    faults.push_back(s.name + ": the two pictures differ in size");
    return faults;
  }
  const QRect area = s.area.intersected(s.with.rect());
  const QRect lookIn = (s.lookIn.isEmpty() ? s.area : s.lookIn).intersected(s.with.rect());
  if (area.isEmpty() || lookIn.isEmpty()) return faults;
  if (s.rowHeight <= 0) {
    analyse(s, area, lookIn, 0, s.mustShow, s.name, faults);
    return faults;
  }
  const int step = static_cast<int>(std::lround(s.rowHeight * s.ratio));
  const int margin = static_cast<int>(std::lround(2 * s.ratio));
  std::vector<std::pair<int, QRect>> bands;
  for (int row = 0, top = s.area.top(); top + step - 1 <= s.area.bottom(); ++row, top += step) {
    const QRect band(s.area.left(), top, s.area.width(), step);
    if (!lookIn.contains(band)) continue;  // rows scrolled partly out of view are not read
    analyse(s, band, band, margin, false, s.name + " row " + std::to_string(row), faults);
    bands.push_back({row, band});
  }
  if (s.sameNameHeights || s.smallestDetail > 0) checkRowLetters(s, bands, faults);
  return faults;
}

QImage withoutBakedCaption(const QImage& with, const QRect& area) {
  QImage out = with;
  const QRect r = area.intersected(with.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    std::map<QRgb, int> counts;
    for (int x = r.left(); x <= r.right(); ++x) ++counts[with.pixel(x, y)];
    const QRgb common = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                          return a.second < b.second;
                        })->first;
    // A CJK character's long stroke can be the row's most common colour: where both ends of the
    // row agree on another, that is the face (a caption stands in the middle, off the ends).
    const QRgb first = with.pixel(r.left(), y), last = with.pixel(r.right(), y);
    const QRgb face = first == last ? first : common;
    for (int x = r.left(); x <= r.right(); ++x) out.setPixel(x, y, face);
  }
  return out;
}

}  // namespace uikit
