// Drawing the skin's pictures: one function per kind, all in the design of design.h, painted at
// 1x or 2x with the same geometry (the painter is scaled, icons are rendered at the scale).
// Corners are cut to the key colour only where the shape leaves no coverage at all, and no other
// pixel may carry the key, so a transparent image shows through exactly its corners.
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>

#include "platform/vcl/skins/bitmap_font.h"
#include "platform/vcl/skins/design.h"
#include "platform/vcl/skins/skins.h"

namespace skins {
namespace {

using namespace design;

// ---- Fonts: loaded by file, so the words come out the same on every run.

const QStringList& fontFamilies() {
  static QStringList families;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* files[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
    };
    for (const char* f : files) {
      const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(f));
      if (id < 0) continue;
      for (const QString& family : QFontDatabase::applicationFontFamilies(id))
        if (!families.contains(family)) families << family;
    }
    if (families.isEmpty()) families << "DejaVu Sans";
  });
  return families;
}

QFont wordFont(int pixels, bool bold) {
  QFont f;
  f.setFamilies(fontFamilies());
  f.setPixelSize(std::max(1, pixels));
  f.setBold(bold);
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setStyleStrategy(QFont::NoSubpixelAntialias);
  return f;
}

// ---- Shapes and faces

QColor fromBgr(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

bool isRound(const Row& row) { return row.kind == Kind::Pad && std::abs(row.width - row.height) <= 2; }

QPainterPath shapeOf(const Row& row, const QRectF& r) {
  QPainterPath path;
  const double radius = cornerRadius(row);
  switch (row.kind) {
    case Kind::Pad:
      if (isRound(row)) {
        path.addEllipse(r);
        return path;
      }
      break;
    case Kind::Tab: {
      // Rounded at the top only: the tab stands on what it selects.
      path.moveTo(r.left(), r.bottom());
      path.lineTo(r.left(), r.top() + radius);
      path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
      path.lineTo(r.right() - radius, r.top());
      path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
      path.lineTo(r.right(), r.bottom());
      path.closeSubpath();
      return path;
    }
    case Kind::SliceLeft:
      // The slices draw one long face cut into three: the open sides run on past the picture.
      path.addRoundedRect(r.adjusted(0, 0, 4 * radius, 0), radius, radius);
      return path;
    case Kind::SliceMiddle:
      path.addRect(r.adjusted(-1, 0, 1, 0));
      return path;
    case Kind::SliceRight:
      path.addRoundedRect(r.adjusted(-4 * radius, 0, 0, 0), radius, radius);
      return path;
    default:
      break;
  }
  if (radius > 0)
    path.addRoundedRect(r, radius, radius);
  else
    path.addRect(r);
  return path;
}

QLinearGradient vertical(const QRectF& r, const QColor& top, const QColor& bottom) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  return g;
}

struct Face {
  QColor top, bottom, rim, ink;
};

QColor blend(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// A disabled picture's ink: a third of the way from its face, so it reads as there but not offered.
QColor dimmed(const Face& f) { return blend(blend(f.top, f.bottom, 0.5), f.ink, kDisabledInk); }

// Buttons, arrows and slices by state: normal raised, mouse-over lighter with an accent rim,
// pressed the accent itself with a dark icon.
Face buttonFace(char state, bool flat) {
  switch (state) {
    case 'M':
      return {kHoverTop, kHoverBottom, kAccent, kInk};
    case 'P':
    case 'S':
      return {kPressedTop, kPressedBottom, kAccent, kInkOnAccent};
    default: {
      Face f = flat ? Face{kTabTop, kTabBottom, kHairline, kInk} : Face{kFaceTop, kFaceBottom, kFaceRim, kInk};
      if (state == 'D') f.ink = dimmed(f);
      return f;
    }
  }
}

// A face under a window's caption (a composed wide button's slices, a button with neither icon
// nor word): a shade darker at rest and under the mouse than the other faces, and sunk into a deep
// navy when pressed, so that the windows' fixed caption colours read on it in every state.
Face captionFace(char state) {
  switch (state) {
    case 'M':
      return {kCaptionHoverTop, kCaptionHoverBottom, kAccent, kInk};
    case 'P':
    case 'S':
      return {kPressedCaptionTop, kPressedCaptionBottom, kAccent, kInk};
    default: {
      Face f{kCaptionTop, kCaptionBottom, kFaceRim, kInk};
      if (state == 'D') f.ink = dimmed(f);
      return f;
    }
  }
}

// Fills the shape with a vertical gradient and strokes its rim inside it.
void drawFace(QPainter& p, const QPainterPath& shape, const QRectF& r, const Face& f) {
  p.fillPath(shape, vertical(r, f.top, f.bottom));
  if (!f.rim.isValid()) return;
  p.save();
  p.setClipPath(shape);
  QPen pen(f.rim, kStroke * 2);  // half of it lies outside the shape and is clipped away
  pen.setJoinStyle(Qt::RoundJoin);
  p.strokePath(shape, pen);
  p.restore();
}

// A theme icon, tinted with `ink`, `size` pixels square at its top-left `at` (whole pixels).
bool drawIcon(QPainter& p, const IconTheme& icons, const std::string& name, QPointF at, int size, int scale,
              const QColor& ink, std::string* error) {
  const std::string file = icons.find(name);
  if (file.empty()) {
    if (error)
      *error = "the icon \"" + name + "\" is not in the icon theme " + icons.root() +
               " (pick a name the theme has, or install the theme: scripts/setup)";
    return false;
  }
  QSvgRenderer svg(QString::fromStdString(file));
  if (!svg.isValid()) {
    if (error) *error = "cannot read the icon " + file + " (a damaged theme? reinstall it)";
    return false;
  }
  if (size <= 0) return true;
  QImage img(size * scale, size * scale, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter ip(&img);
    ip.setRenderHint(QPainter::Antialiasing);
    svg.render(&ip, QRectF(0, 0, img.width(), img.height()));
    // Symbolic icons are drawn in one colour: keep their shape, take ours.
    ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
    ip.fillRect(img.rect(), ink);
  }
  img.setDevicePixelRatio(scale);
  p.drawImage(at, img);
  return true;
}

QPointF centred(const QRectF& r, int size) {
  return QPointF(r.left() + std::floor((r.width() - size) / 2), r.top() + std::floor((r.height() - size) / 2));
}

// The lit mark under the icon of a two-state button that is on.
void drawOnMark(QPainter& p, const QRectF& r, int iconSize) {
  const double w = std::max(6, iconSize);
  const QRectF bar(r.left() + std::floor((r.width() - w) / 2), r.bottom() - kOnMark - 2, w, kOnMark);
  QPainterPath path;
  path.addRoundedRect(bar, kOnMark / 2, kOnMark / 2);
  p.fillPath(path, kAccent);
}

bool paintButton(QPainter& p, const Row& row, const QRectF& r, char state, int scale, const IconTheme& icons,
                 std::string* error) {
  const bool arrow = row.kind == Kind::Arrow;
  // A face alone lies under a window's caption label.
  const bool caption = row.icon.empty() && row.text.empty();
  Face f = caption ? captionFace(state) : buttonFace(state, arrow);
  if ((state == 'P' || state == 'S') && !caption) {
    // Pressed under an icon: a lighter accent, so that a bold glyph (a filled disc, a speaker)
    // in near-black still leaves the pressed picture clearly brighter than the normal one, whose
    // same glyph is light on a dark face.
    f.top = kPressedIconTop;
    f.bottom = kPressedIconBottom;
  }
  drawFace(p, shapeOf(row, r), r, f);
  const int side = static_cast<int>(std::min(r.width(), r.height()));
  const int iconSize = row.iconSize ? row.iconSize : std::min(design::iconSizeFor(side), side);
  QRectF iconBox = r;
  const bool mark = row.on && state != 'P' && state != 'S';
  if (mark) iconBox.adjust(0, 0, 0, -2);  // room for the lit mark
  if (!row.icon.empty() && !drawIcon(p, icons, row.icon, centred(iconBox, iconSize), iconSize, scale, f.ink, error))
    return false;
  if (row.icon.empty() && !row.text.empty()) {
    // A word in place of an icon (the voice choices): as tall as an icon would be.
    p.setFont(wordFont(std::clamp(iconSize * 7 / 8, 8, 20), true));
    p.setPen(f.ink);
    p.drawText(iconBox, Qt::AlignCenter, QString::fromStdString(row.text));
  }
  if (mark) drawOnMark(p, r, iconSize);
  return true;
}

void paintBackground(QPainter& p, const Row& row, const QRectF& r, bool title) {
  const QPainterPath shape = shapeOf(row, r);
  p.fillPath(shape, title ? vertical(r, kTitleTop, kTitleBottom) : vertical(r, kWindowTop, kWindowBottom));
  if (title) {
    // An accent hairline along the bottom, half strength: the title belongs to the window below.
    QColor line = kAccent;
    line.setAlpha(150);
    p.save();
    p.setClipPath(shape);
    p.fillRect(QRectF(r.left(), r.bottom() - kStroke, r.width(), kStroke), line);
    p.restore();
  } else if (r.width() >= 24 && r.height() >= 24) {
    // A frame with a light top edge, on pictures big enough to be a window or a panel.
    p.save();
    p.setClipPath(shape);
    p.fillRect(QRectF(r.left(), r.top() + kStroke, r.width(), kStroke), kHighlight);
    p.strokePath(shape, QPen(kHairline, kStroke * 2));
    p.restore();
  }
}

void paintChip(QPainter& p, const Row& row, const QRectF& r) {
  p.fillPath(shapeOf(row, r), vertical(r, kTabTop, kTabBottom));
}

void paintSignal(QPainter& p, const Row& row, const QRectF& r) {
  paintChip(p, row, r);
  const double padX = std::max(3.0, std::floor(r.width() / 8)), padY = std::max(2.0, std::floor(r.height() / 6));
  const double gap = r.width() >= 30 ? 2 : 1;
  const double barW = std::max(1.0, std::floor((r.width() - 2 * padX - (kSignalBars - 1) * gap) / kSignalBars));
  const double total = kSignalBars * barW + (kSignalBars - 1) * gap;
  const double x0 = r.left() + std::floor((r.width() - total) / 2);
  const double inner = r.height() - 2 * padY;
  for (int i = 0; i < kSignalBars; ++i) {
    // Bars rise from about a third of the height to all of it.
    const double h = std::round(inner * (0.35 + 0.65 * i / (kSignalBars - 1)));
    const QRectF bar(x0 + i * (barW + gap), r.bottom() - padY - h, barW, h);
    QPainterPath path;
    path.addRoundedRect(bar, std::min(1.0, barW / 2), std::min(1.0, barW / 2));
    p.fillPath(path, i < row.level ? kAccent : kHairline);
  }
}

bool paintIcon(QPainter& p, const Row& row, const QRectF& r, int scale, const IconTheme& icons, std::string* error) {
  paintChip(p, row, r);
  const int side = static_cast<int>(std::min(r.width(), r.height()));
  const int size = std::min(side, design::iconSizeFor(side + 4));
  return row.icon.empty() ||
         drawIcon(p, icons, row.icon, centred(r, size), size, scale, row.on ? kAccentLight : kInk, error);
}

void paintTrack(QPainter& p, const Row& row, const QRectF& r, bool fill) {
  const QPainterPath shape = shapeOf(row, r);
  if (fill) {
    p.fillPath(shape, vertical(r, kPressedBottom, kPressedTop));
    return;
  }
  drawFace(p, shape, r, {kGroove, kGroove, kHairline, {}});
}

void paintPad(QPainter& p, const Row& row, const QRectF& r, char state) {
  static const Face kPads[] = {
      {kKnobTop, kKnobBottom, kKnobRim, {}},             // N: a grey knob
      {kKnobLitTop, kKnobLitBottom, kAccent, {}},        // M: lit white
      {kAccentDeepTop, kAccentDeepBottom, kAccent, {}},  // P: grabbed
  };
  drawFace(p, shapeOf(row, r), r, kPads[state == 'M' ? 1 : state == 'P' ? 2 : 0]);
}

bool paintTab(QPainter& p, const Row& row, const QRectF& r, char state, int scale, const IconTheme& icons,
              std::string* error) {
  // A tab without an icon carries the window's caption, in a muted colour when pressed. On a
  // window it is written in black at rest and a mid blue under the mouse, so the face is a light
  // steel there; over the video (`on`) the captions are light and the face stays dark.
  const bool caption = row.icon.empty();
  const bool pressed = state == 'P' || state == 'S';
  const bool steel = caption && !row.on;
  Face f = pressed && caption    ? Face{kPressedCaptionTabTop, kPressedCaptionTabBottom, kAccent, kInk}
           : pressed             ? Face{kAccentDeepTop, kAccentDeepBottom, kAccent, kInk}
           : state == 'M' && steel ? Face{kCaptionTabHoverTop, kCaptionTabHoverBottom, kFaceRim, kInk}
           : state == 'M'        ? Face{kHoverTop, kHoverBottom, kFaceRim, kInk}
           : steel               ? Face{kCaptionTabTop, kCaptionTabBottom, kHairline, kInk}
                                 : Face{kTabTop, kTabBottom, kHairline, kInk};
  if (state == 'D') f.ink = dimmed(f);
  // The rim runs up, over and down: the bottom stays open onto the page the tab shows.
  const QPainterPath shape = shapeOf(row, r);
  p.fillPath(shape, vertical(r, f.top, f.bottom));
  p.save();
  p.setClipPath(shape);
  p.setClipRect(r.adjusted(-1, -1, 1, -kStroke), Qt::IntersectClip);
  QPen pen(f.rim, kStroke * 2);
  pen.setJoinStyle(Qt::RoundJoin);
  p.strokePath(shape, pen);
  p.restore();
  const int side = static_cast<int>(std::min(r.width(), r.height()));
  const int size = std::min(design::iconSizeFor(side + 4), side);
  return row.icon.empty() || drawIcon(p, icons, row.icon, centred(r, size), size, scale, f.ink, error);
}

void paintPanel(QPainter& p, const Row& row, const QRectF& r) {
  drawFace(p, shapeOf(row, r), r, {kWellTop, kWellBottom, kHairline, {}});
}

bool paintCheck(QPainter& p, const Row& row, const QRectF& r, char state, int scale, const IconTheme& icons,
                std::string* error) {
  Face f = row.on ? Face{kPressedTop, kPressedBottom, kAccent, kInkOnAccent}
                   : Face{kCheckFieldTop, kCheckFieldBottom, kCheckRim, kInk};
  if (state == 'M') f.rim = kAccent;
  drawFace(p, shapeOf(row, r), r, f);
  if (!row.on) return true;
  const int side = static_cast<int>(std::min(r.width(), r.height()));
  const int size = std::min(design::iconSizeFor(side), side);
  return drawIcon(p, icons, row.icon.empty() ? "object-select" : row.icon, centred(r, size), size, scale, f.ink, error);
}

void paintBadge(QPainter& p, const Row& row, const QRectF& r) {
  const Face f =
      row.on ? Face{kAccentDeepTop, kAccentDeepBottom, kAccent, kInk} : Face{kTabTop, kTabBottom, kFaceRim, kInk};
  drawFace(p, shapeOf(row, r), r, f);
  if (row.text.empty()) return;
  p.setFont(wordFont(static_cast<int>(std::max(7.0, std::round(r.height() * 0.72))), true));
  p.setPen(f.ink);
  // `column`: the word keeps left of it, the rest is where a label writes the stream's value.
  const QRectF word =
      row.column >= 0 ? QRectF(r.left(), r.top(), std::min<double>(row.column, r.width()), r.height()) : r;
  p.drawText(word, Qt::AlignCenter, QString::fromStdString(row.text));
}

void paintList(QPainter& p, const Row& row, const QRectF& r) {
  // `on`: the dark stripes of a list shown over the video, whose rows are written in light grey.
  const QColor even = row.on ? kRowDarkEven : kRowEven, odd = row.on ? kRowDarkOdd : kRowOdd;
  for (int i = 0; i * row.rowHeight < r.height(); ++i)
    p.fillRect(QRectF(r.left(), r.top() + i * row.rowHeight, r.width(), row.rowHeight), i % 2 ? odd : even);
  if (row.column >= 0) p.fillRect(QRectF(r.left() + row.column, r.top(), kStroke, r.height()), kHairline);
}

void paintListBar(QPainter& p, const Row& row, const QRectF& r) {
  drawFace(p, shapeOf(row, r), r, {kAccentDeepTop, kAccentDeepBottom, kAccent, kInk});
}

bool paintLogo(QPainter& p, const Row& row, const QRectF& r, int scale, const IconTheme& icons, std::string* error) {
  // A badge in the accent with the product's icon, and the word mark beside it when there is one.
  const std::string icon = row.icon.empty() ? "tv" : row.icon;
  const double side = std::min(r.height(), row.text.empty() ? r.width() : r.height() * 0.7);
  const double badge = std::floor(side);
  QFont font = wordFont(static_cast<int>(std::round(badge * 0.55)), true);
  const QString words = QString::fromStdString(row.text);
  const double gap = std::round(badge * 0.25);
  double textW = words.isEmpty() ? 0 : QFontMetricsF(font).horizontalAdvance(words);
  if (badge + gap + textW > r.width() - 4 && textW > 0) {
    const double fit = (r.width() - 4 - badge - gap) / textW;
    font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * fit)));
    textW = QFontMetricsF(font).horizontalAdvance(words);
  }
  const double total = badge + (words.isEmpty() ? 0 : gap + textW);
  const QRectF b(r.left() + std::floor((r.width() - total) / 2), r.top() + std::floor((r.height() - badge) / 2), badge,
                 badge);
  QPainterPath shape;
  const double radius = std::min(kRadius * std::max(1.0, badge / 32), badge / 2);
  shape.addRoundedRect(b, radius, radius);
  p.fillPath(shape, vertical(b, kPressedTop, kAccentDeepBottom));
  const int size = std::max(1, static_cast<int>(badge * 0.6) / 4 * 4);
  if (!drawIcon(p, icons, icon, centred(b, size), size, scale, kInk, error)) return false;
  if (!words.isEmpty()) {
    p.setFont(font);
    p.setPen(kInk);
    p.drawText(QRectF(b.right() + gap, r.top(), textW + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter, words);
  }
  return true;
}

bool paintNoSignal(QPainter& p, const Row& row, const QRectF& r, int scale, const IconTheme& icons,
                   std::string* error) {
  p.fillPath(shapeOf(row, r), vertical(r, QColor(0x16, 0x19, 0x1e), kVideo));
  const int size = std::clamp(static_cast<int>(std::min(r.width(), r.height()) / 4) / 16 * 16, 16, 96);
  const int textPx = std::clamp(static_cast<int>(r.height() / 14), 11, 28);
  const double block = size + (row.text.empty() ? 0 : textPx * 2.2);
  const double top = r.top() + std::floor((r.height() - block) / 2);
  const std::string icon = row.icon.empty() ? "network-offline" : row.icon;
  if (!drawIcon(p, icons, icon, QPointF(r.left() + std::floor((r.width() - size) / 2), top), size, scale, kInkMuted,
                error))
    return false;
  if (!row.text.empty()) {
    p.setFont(wordFont(textPx, true));
    p.setPen(kInkSoft);
    p.drawText(QRectF(r.left(), top + size + textPx * 0.6, r.width(), textPx * 1.6), Qt::AlignHCenter | Qt::AlignTop,
               QString::fromStdString(row.text));
  }
  return true;
}

// ---- The name-box look, for tests: a flat box tinted by the name, with the name written in the
// built-in bitmap font (the same pixels on every machine), drawn at 1x and doubled for 2x.

constexpr std::uint32_t kBoxPalette[] = {0x3C6E9E, 0x4F8A4A, 0x9E5A3C, 0x6A4F9E, 0x3C8E8E, 0x8E7A3C,
                                         0x9E3C6A, 0x4A5A6E, 0x5E8E3C, 0x7A3C3C, 0x3C4F8E, 0x6E6E6E};

std::uint32_t fnv1a(const std::string& s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

std::uint32_t mix(std::uint32_t c, std::uint32_t with, int percent) {
  auto channel = [&](int shift) {
    const int a = (c >> shift) & 0xFF, b = (with >> shift) & 0xFF;
    return static_cast<std::uint32_t>((a * (100 - percent) + b * percent) / 100) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

int bitmapTextWidth(const std::string& s) { return s.empty() ? 0 : static_cast<int>(s.size()) * kGlyphAdvance - 1; }

void drawBitmapText(QImage& img, const std::string& s, int x0, int y0, std::uint32_t ink) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const Glyph& g = glyphOf(s[i]);
    for (int gy = 0; gy < kGlyphHeight; ++gy)
      for (int gx = 0; gx < kGlyphWidth; ++gx) {
        if (!(g.rows[gy] & (0x10 >> gx))) continue;
        const int x = x0 + static_cast<int>(i) * kGlyphAdvance + gx, y = y0 + gy;
        if (x >= 0 && y >= 0 && x < img.width() && y < img.height()) img.setPixel(x, y, 0xFF000000u | ink);
      }
  }
}

QImage paintBox(const Row& row, char state, const std::string& name) {
  const std::uint32_t base = kBoxPalette[fnv1a(row.form + "/" + row.image) % std::size(kBoxPalette)];
  const std::uint32_t fill = state == 'M' ? mix(base, 0xFFFFFF, 40) : state == 'P' ? mix(base, 0x000000, 40) : base;
  QImage img(row.width, row.height, QImage::Format_RGB32);
  img.fill(0xFF000000u | fill);
  const std::uint32_t edge = mix(fill, 0x000000, 45);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (x == 0 || y == 0 || x == img.width() - 1 || y == img.height() - 1) img.setPixel(x, y, 0xFF000000u | edge);
  // The longest label that fits: the whole name, the name without "Image_", the state letter.
  std::vector<std::string> labels;
  if (!row.plain) {
    labels.push_back(name);
    if (name.rfind("Image_", 0) == 0) labels.push_back(name.substr(6));
    if (row.states == "NMP") labels.push_back(std::string(1, state));
  }
  const int luminance = ((fill >> 16) * 3 + ((fill >> 8) & 0xFF) * 6 + (fill & 0xFF)) / 10;
  const std::uint32_t ink = luminance > 140 ? 0x000000 : 0xFFFFFF;
  for (const std::string& label : labels) {
    if (bitmapTextWidth(label) > img.width() - 2 || kGlyphHeight > img.height() - 2) continue;
    drawBitmapText(img, label, (img.width() - bitmapTextWidth(label)) / 2, (img.height() - kGlyphHeight) / 2, ink);
    break;
  }
  return img;
}

// ---- One picture

std::optional<QImage> paintState(const Row& row, char state, int scale, const std::string& name, const IconTheme& icons,
                                 std::string* error) {
  const QRectF r(0, 0, row.width, row.height);
  QImage img;
  if (row.kind == Kind::Box) {
    img = paintBox(row, state, name);
    if (scale != 1)
      img = img.scaled(row.width * scale, row.height * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  } else {
    img = QImage(row.width * scale, row.height * scale, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) {
      if (error)
        *error = "cannot allocate a picture of " + std::to_string(row.width * scale) + "x" +
                 std::to_string(row.height * scale) + " pixels (out of memory?)";
      return std::nullopt;
    }
    img.fill(row.ground ? fromBgr(*row.ground) : kSurface);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(scale, scale);
    bool ok = true;
    switch (row.kind) {
      case Kind::Background:
      case Kind::Title:
        paintBackground(p, row, r, row.kind == Kind::Title);
        if (row.closeBox) {
          // The close box's normal look, drawn in: its mouse-over and pressed pictures lie on top.
          Row box = row;
          box.kind = Kind::Button;
          box.on = false;
          box.width = 17;
          box.height = 16;
          box.icon = "window-close";
          p.save();
          p.translate(row.closeBox->first, row.closeBox->second);
          ok = paintButton(p, box, QRectF(0, 0, box.width, box.height), 'N', scale, icons, error);
          p.restore();
        }
        break;
      case Kind::Button:
      case Kind::Arrow:
        ok = paintButton(p, row, r, state, scale, icons, error);
        break;
      case Kind::SliceLeft:
      case Kind::SliceMiddle:
      case Kind::SliceRight:
        // The composed buttons carry the windows' captions.
        drawFace(p, shapeOf(row, r), r, captionFace(state));
        break;
      case Kind::Tab:
        ok = paintTab(p, row, r, state, scale, icons, error);
        break;
      case Kind::Panel:
        paintPanel(p, row, r);
        break;
      case Kind::Check:
        ok = paintCheck(p, row, r, state, scale, icons, error);
        break;
      case Kind::Badge:
        paintBadge(p, row, r);
        break;
      case Kind::List:
        paintList(p, row, r);
        break;
      case Kind::ListBar:
        paintListBar(p, row, r);
        break;
      case Kind::Track:
      case Kind::Fill:
        paintTrack(p, row, r, row.kind == Kind::Fill);
        break;
      case Kind::Pad:
        paintPad(p, row, r, state);
        break;
      case Kind::Signal:
        paintSignal(p, row, r);
        break;
      case Kind::Icon:
        ok = paintIcon(p, row, r, scale, icons, error);
        break;
      case Kind::Logo:
        ok = paintLogo(p, row, r, scale, icons, error);
        break;
      case Kind::NoSignal:
        ok = paintNoSignal(p, row, r, scale, icons, error);
        break;
      case Kind::Box:
        break;
    }
    if (!ok) return std::nullopt;
  }
  if (row.key) {
    // Coverage of the shape: where it is none, the key; elsewhere never the key.
    QImage cover(img.size(), QImage::Format_ARGB32_Premultiplied);
    cover.fill(Qt::transparent);
    {
      QPainter cp(&cover);
      cp.setRenderHint(QPainter::Antialiasing);
      cp.scale(scale, scale);
      if (row.kind == Kind::Box) {
        // The name box cuts its corners square: two pixels along each edge.
        QPolygonF poly;
        const double w = row.width, h = row.height, c = 1.5;
        poly << QPointF(c, 0) << QPointF(w - c, 0) << QPointF(w, c) << QPointF(w, h - c) << QPointF(w - c, h)
             << QPointF(c, h) << QPointF(0, h - c) << QPointF(0, c);
        cp.setRenderHint(QPainter::Antialiasing, false);
        cp.setPen(Qt::NoPen);
        cp.setBrush(Qt::black);
        cp.drawPolygon(poly);
      } else {
        cp.fillPath(shapeOf(row, r), Qt::black);
      }
    }
    const QColor key = fromBgr(*row.key);
    const QRgb keyRgb = key.rgb() & 0xFFFFFF;
    for (int y = 0; y < img.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      const auto* c = reinterpret_cast<const QRgb*>(cover.constScanLine(y));
      for (int x = 0; x < img.width(); ++x) {
        if (qAlpha(c[x]) == 0)
          line[x] = 0xFF000000u | keyRgb;
        else if ((line[x] & 0xFFFFFF) == keyRgb)
          line[x] ^= 1;  // one step off the key in blue: unseen, and stays opaque
      }
    }
  }
  return img.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

double cornerRadius(const Row& row) {
  const double half = std::min(row.width, row.height) / 2.0;
  switch (row.kind) {
    case Kind::Box:
      return row.key ? 1.5 : 0;
    case Kind::List:
      return 0;
    case Kind::Background:
    case Kind::Title:
    case Kind::NoSignal:
      return row.key ? std::min(kRadius, half) : 0;
    case Kind::Track:
    case Kind::Fill:
    case Kind::Pad:
      return half;
    default:
      return std::min(kRadius, half);
  }
}

std::vector<Picture> paintRow(const Row& row, int scale, const IconTheme& icons, std::string* error) {
  std::vector<std::pair<std::string, char>> states;
  if (row.states == "NMP")
    states = {{"_N", 'N'}, {"_M", 'M'}, {"_P", 'P'}};
  else if (row.states == "NMS")
    states = {{"_N", 'N'}, {"_M", 'M'}, {"_S", 'S'}};
  else
    states = {{"", row.look}};
  std::vector<Picture> out;
  for (const auto& [suffix, state] : states) {
    const std::string name = row.image + suffix;
    const auto img = paintState(row, state, scale, name, icons, error);
    if (!img) return {};
    Picture p{row.form, name, scale, img->width(), img->height(), {}};
    p.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(img->constScanLine(y));
      for (int x = 0; x < p.width; ++x) p.pixels[static_cast<std::size_t>(y) * p.width + x] = line[x] & 0xFFFFFF;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<QImage> paintGallery(const std::vector<Row>& rows, const IconTheme& icons, int scale,
                                   std::string* error) {
  constexpr int kSheetWidth = 960, kMargin = 20, kGap = 18, kLineGap = 14, kMaxPicture = 320, kLabelPx = 11,
                kHeadingPx = 12;
  const QColor sheet = kSurface;  // what the pictures are drawn to lie on
  struct Cell {
    QImage picture;  // at the scale, keyed corners transparent
    QString label;
    QSize size;  // in sheet units
  };
  // One group per kind, in the order the rows bring them; the three slice kinds share one, with
  // the buttons they compose.
  struct Group {
    std::string title;
    std::vector<Cell> cells;
  };
  std::vector<Group> groups;
  const QFont labelFont = wordFont(kLabelPx, false), headingFont = wordFont(kHeadingPx, true);
  const QFontMetrics metrics(labelFont), headingMetrics(headingFont);
  auto groupOf = [&](const std::string& title) -> Group& {
    for (Group& g : groups)
      if (g.title == title) return g;
    groups.push_back({title, {}});
    return groups.back();
  };
  auto add = [&](Group& group, QImage img, const std::string& name) {
    img.setDevicePixelRatio(scale);
    if (img.deviceIndependentSize().width() > kMaxPicture) {
      img = img.scaledToWidth(kMaxPicture * scale, Qt::SmoothTransformation);
      img.setDevicePixelRatio(scale);
    }
    Cell c{img, QString::fromStdString(name.rfind("Image_", 0) == 0 ? name.substr(6) : name), {}};
    const QSize shown = img.deviceIndependentSize().toSize();
    c.size = QSize(std::max(shown.width(), metrics.horizontalAdvance(c.label)), shown.height() + 4 + metrics.height());
    group.cells.push_back(std::move(c));
  };
  auto isSlice = [](Kind k) { return k == Kind::SliceLeft || k == Kind::SliceMiddle || k == Kind::SliceRight; };
  std::map<char, std::map<Kind, QImage>> slices;
  for (const Row& row : rows) {
    const auto pictures = paintRow(row, scale, icons, error);
    if (pictures.empty()) {
      if (error) *error = "line " + std::to_string(row.line) + ": " + *error;
      return std::nullopt;
    }
    Group& group = groupOf(isSlice(row.kind) ? "wide-button slices" : kindName(row.kind));
    for (const Picture& pic : pictures) {
      QImage img(pic.width, pic.height, QImage::Format_ARGB32);
      const QRgb key = row.key ? fromBgr(*row.key).rgb() & 0xFFFFFF : 0x1000000u;
      for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
          const std::uint32_t c = pic.pixels[static_cast<std::size_t>(y) * pic.width + x];
          img.setPixel(x, y, c == key ? 0u : 0xFF000000u | c);
        }
      if (isSlice(row.kind)) slices[row.look][row.kind] = img;
      add(group, img, pic.name);
    }
  }
  // A composed button of each look whose three slices are all there: left, middles, then the
  // right slice last over the last middle.
  for (const char look : {'N', 'M', 'P'}) {
    const auto found = slices.find(look);
    if (found == slices.end() || found->second.size() != 3) continue;
    const auto& parts = found->second;
    const QImage& l = parts.at(Kind::SliceLeft);
    const QImage& m = parts.at(Kind::SliceMiddle);
    const QImage& r = parts.at(Kind::SliceRight);
    const int width = 9 * m.width();
    QImage img(width, l.height(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    for (int x = l.width(); x < width; x += m.width()) p.drawImage(x, 0, m);
    p.drawImage(0, 0, l);
    p.drawImage(width - r.width(), 0, r);
    p.end();
    add(groupOf("wide-button slices"), img, std::string("Composed_") + look);
  }
  // Each group starts a line under its heading; its cells flow left to right.
  struct Placed {
    const Cell* cell;
    QPoint at;
  };
  std::vector<Placed> placed;
  std::vector<std::pair<QString, QPoint>> headings;
  int y = kMargin;
  for (const Group& g : groups) {
    headings.emplace_back(QString::fromStdString(g.title), QPoint(kMargin, y));
    y += headingMetrics.height() + 6;
    int x = kMargin, lineHeight = 0;
    for (const Cell& c : g.cells) {
      if (x > kMargin && x + c.size.width() > kSheetWidth - kMargin) {
        x = kMargin;
        y += lineHeight + kLineGap;
        lineHeight = 0;
      }
      placed.push_back({&c, QPoint(x, y)});
      x += c.size.width() + kGap;
      lineHeight = std::max(lineHeight, c.size.height());
    }
    y += lineHeight + kGap;
  }
  QImage out(kSheetWidth * scale, (y - kGap + kMargin) * scale, QImage::Format_RGB32);
  out.fill(sheet);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale, scale);
  p.setFont(headingFont);
  p.setPen(kAccentLight);
  for (const auto& [title, at] : headings)
    p.drawText(QRect(at, QSize(kSheetWidth - 2 * kMargin, headingMetrics.height())), Qt::AlignLeft | Qt::AlignTop,
               title);
  p.setFont(labelFont);
  p.setPen(kInkSoft);
  for (const Placed& pl : placed) {
    const int h = pl.cell->picture.deviceIndependentSize().toSize().height();
    p.drawImage(pl.at, pl.cell->picture);
    p.drawText(QRect(pl.at.x(), pl.at.y() + h + 4, pl.cell->size.width(), metrics.height()),
               Qt::AlignLeft | Qt::AlignTop, pl.cell->label);
  }
  return out;
}

}  // namespace skins
