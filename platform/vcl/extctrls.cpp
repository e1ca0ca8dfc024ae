/*
 * Paints pictures, text and bevel lines with the painter the window hands in, makes panels with a
 * native handle, and runs timers. The setters of pictures and labels store a value and ask for a
 * repaint, and paint works from the stored fields. A picture keeps one converted copy per density,
 * renewed when the bitmap's version or the transparency flag changes, while an autosized label
 * refits its bounds before it repaints. Timers share one map from native id to object, which rearm
 * and the destructor keep in step with the running timers.
 */
#include "platform/vcl/extctrls.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>
#include <map>

#include "platform/ui/fonts.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/timer.h"

// ---- TImage

TImage::TImage(TComponent* owner) : TGraphicControl(owner), Picture(new TPicture), picture_(Picture) {
  // Runs on a change of the bitmap, not when AutoSize itself is set, as that is a plain field. An
  // empty bitmap leaves the bounds as they were.
  Picture->Bitmap->OnChange = [this] {
    if (AutoSize && !Picture->Bitmap->Empty())
      SetBounds(GetLeft(), GetTop(), Picture->Bitmap->Width, Picture->Bitmap->Height);
    Invalidate();
  };
}

void TImage::SetStretch(bool v) {
  stretch_ = v;
  Invalidate();
}
void TImage::SetCenter(bool v) {
  center_ = v;
  Invalidate();
}
void TImage::SetTransparent(bool v) {
  transparent_ = v;
  Invalidate();
}

// Entry 0 caches the 1x picture and entry 1 the 2x one, each renewed on its own. The reference
// returned points into the cache, so a later call for the same density may replace what it shows.
const QImage& TImage::drawable(bool dense) {
  TBitmap* b = Picture->Bitmap;
  Drawable& d = cached_[dense ? 1 : 0];
  if (d.version == b->version() && d.transparent == transparent_) return d.image;
  d.version = b->version();
  d.transparent = transparent_;
  const QImage src = b->Empty() ? QImage() : dense ? b->hiResImage() : b->image();
  if (src.isNull() || !transparent_) {
    d.image = src;  // the 1x one drawn straight from the bitmap's memory
  } else {
    // The key matches exactly: every other colour, however close, stays opaque.
    const QRgb keyRgb = vcl::toQColor(b->TransparentColor).rgb() & 0xFFFFFF;
    d.image = QImage(src.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < src.height(); ++y) {
      // Reading rows as QRgb relies on the bitmap's images having 32 bits a pixel.
      const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
      auto* out = reinterpret_cast<QRgb*>(d.image.scanLine(y));
      for (int x = 0; x < src.width(); ++x) {
        const QRgb c = in[x] & 0xFFFFFF;
        // With the key 0xFF00FF, a pixel of that colour becomes 0, while 0xFF00FE becomes
        // 0xFFFF00FE. Fully clear and fully opaque pixels need no multiplying to be valid in the
        // premultiplied format.
        out[x] = c == keyRgb ? 0u : (c | 0xFF000000u);
      }
    }
  }
  return d.image;
}

void TImage::paint(QPainter& painter, const QRect& bounds) {
  const bool dense = vcl::dense(painter.device());
  const QImage* img = dense ? &drawable(true) : nullptr;
  // The number of image pixels to one window pixel. A bitmap without a 2x picture falls back to
  // the 1x one, and scale stays 1.
  const int scale = img && !img->isNull() ? 2 : 1;
  if (scale == 1) img = &drawable(false);
  if (img->isNull()) return;
  if (stretch_) {
    painter.drawImage(QRectF(bounds), *img);
    return;
  }
  const QSize size = img->size() / scale;  // in the window's pixels
  QPoint at = bounds.topLeft();
  // A picture larger than the control gets a negative offset, so its middle shows: 100 pixels wide
  // in a control of 60, it starts 20 to the left.
  if (center_) at += QPoint((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2);
  // Only the part inside the control shows.
  const QRect target = QRect(at, size).intersected(bounds);
  if (target.isEmpty()) return;
  // Moves the visible part back to the picture's own origin. In the example of 100 in 60, source
  // starts at x = 20, which is x = 40 in a 2x image.
  const QRect source = target.translated(-at);
  painter.drawImage(QRectF(target), *img,
                    QRectF(source.x() * scale, source.y() * scale, source.width() * scale, source.height() * scale));
}

// ---- TLabel

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner), Font(new TFont), Canvas(&measure_), font_(Font) {
  // A new font changes the extent of the text, so the label is refitted and not only repainted.
  Font->OnChange = [this] { relayout(); };
  width_ = 0;
  height_ = 0;
}

int TLabel::Measure::TextWidth(const UnicodeString& text) const {
  return QFontMetrics(label->Font->qfont()).horizontalAdvance(QString::fromStdU16String(text));
}
int TLabel::Measure::TextHeight(const UnicodeString&) const { return QFontMetrics(label->Font->qfont()).height(); }
int TLabel::Measure::WrappedHeight(const UnicodeString& text, int width) const {
  const QString words = QString::fromStdU16String(text);
  // Uses the font paint draws with, since a different weight changes word widths and so the line
  // breaks.
  const QFontMetrics m(label->drawingFont(words));
  // The height is made very large so that only the width limits the layout, and the width is kept
  // at 1 or more.
  return m.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap, words).height();
}

QFont TLabel::drawingFont(const QString& text) const {
  QFont font = Font->qfont();
  font.setWeight(static_cast<QFont::Weight>(ui::legibleWeight(font, text)));
  return font;
}

void TLabel::relayout() {
  // A wrapped label keeps the bounds it was given; WrappedHeight tells how tall its text is at a
  // given width.
  if (autoSize_ && !wordWrap_) {
    const QFontMetrics m(Font->qfont());
    SetBounds(GetLeft(), GetTop(), m.horizontalAdvance(QString::fromStdU16String(caption_)), m.height());
  }
  Invalidate();
}

void TLabel::SetCaption(UnicodeString v) {
  if (v == caption_) return;
  caption_ = std::move(v);
  relayout();
}
void TLabel::SetTransparent(bool v) {
  transparent_ = v;
  Invalidate();
}
void TLabel::SetWordWrap(bool v) {
  wordWrap_ = v;
  relayout();
}
void TLabel::SetAutoSize(bool v) {
  autoSize_ = v;
  relayout();
}
void TLabel::SetAlignment(TAlignment v) {
  alignment_ = v;
  Invalidate();
}
void TLabel::SetLayout(TTextLayout v) {
  layout_ = v;
  Invalidate();
}

void TLabel::SetEllipsisPosition(TEllipsisPosition v) {
  ellipsis_ = v;
  Invalidate();
}

void TLabel::paint(QPainter& painter, const QRect& bounds) {
  // The painter belongs to the caller, so the clip, font and pen set here are undone by the
  // restore at the end.
  painter.save();
  // Intersecting narrows a clip the caller has already set instead of replacing it.
  painter.setClipRect(bounds, Qt::IntersectClip);
  if (!transparent_) painter.fillRect(bounds, vcl::toQColor(color_));
  // These flags place text in the drawText branch for wrapped or multi-line captions; the one-line
  // branch works out its position from the same fields.
  int flags = alignment_ == taCenter ? Qt::AlignHCenter : alignment_ == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
  flags |= layout_ == tlCenter ? Qt::AlignVCenter : layout_ == tlBottom ? Qt::AlignBottom : Qt::AlignTop;
  if (wordWrap_) flags |= Qt::TextWordWrap;
  QString text = QString::fromStdU16String(caption_);
  const QFont font = drawingFont(text);
  painter.setFont(font);
  // A one-line caption wider than a label of fixed width is shortened, at the density it is
  // drawn at, rather than cut off at the label's edge.
  if (ellipsis_ != epNone && !autoSize_ && !wordWrap_ && !text.contains(QLatin1Char('\n')))
    text = QFontMetricsF(font).elidedText(
        text, ellipsis_ == epPathEllipsis ? Qt::ElideMiddle : Qt::ElideRight, bounds.width());
  painter.setPen(vcl::toQColor(Font->Color));
  if (wordWrap_ || text.contains(QLatin1Char('\n'))) {
    painter.drawText(bounds, flags, text);
  } else {
    // One line sits on the face's own baseline, as in a cell of the face's height: characters
    // taken from a fallback face (Japanese words in a Latin face) share it, where a line laid out
    // for the fallback's taller ascent would push them down, out of a label sized to the face.
    const QFontMetricsF m(font);
    const qreal width = m.horizontalAdvance(text), height = m.ascent() + m.descent();
    const qreal x = alignment_ == taCenter        ? bounds.left() + (bounds.width() - width) / 2
                    : alignment_ == taRightJustify ? bounds.left() + bounds.width() - width
                                                   : bounds.left();
    // A face with ascent 12 and descent 3, centred in a label 25 high, gets its top 5 below the
    // label's top and its baseline 17 below it.
    const qreal top = layout_ == tlCenter   ? bounds.top() + (bounds.height() - height) / 2
                      : layout_ == tlBottom ? bounds.top() + bounds.height() - height
                                            : bounds.top();
    painter.drawText(QPointF(x, top + m.ascent()), text);
  }
  painter.restore();
}

// ---- TBevel

void TBevel::paint(QPainter& painter, const QRect& bounds) {
  const QColor dark(160, 160, 160), light(255, 255, 255);
  // The first colour goes to the top and left edges, the second to the bottom and right; raised
  // swaps the two.
  const QColor& a = Style == bsLowered ? dark : light;
  const QColor& b = Style == bsLowered ? light : dark;
  const QRect r = bounds.adjusted(0, 0, -1, -1);
  switch (Shape) {
    case bsTopLine:
      painter.setPen(a);
      painter.drawLine(r.topLeft(), r.topRight());
      painter.setPen(b);
      // The second line lies directly under the first, which gives a rule two pixels thick.
      painter.drawLine(r.topLeft() + QPoint(0, 1), r.topRight() + QPoint(0, 1));
      break;
    case bsBottomLine:
      painter.setPen(a);
      painter.drawLine(r.bottomLeft() - QPoint(0, 1), r.bottomRight() - QPoint(0, 1));
      painter.setPen(b);
      painter.drawLine(r.bottomLeft(), r.bottomRight());
      break;
    // bsBox and bsFrame are drawn alike, as an outline one pixel thick.
    default:
      painter.setPen(a);
      painter.drawLine(r.topLeft(), r.topRight());
      painter.drawLine(r.topLeft(), r.bottomLeft());
      painter.setPen(b);
      painter.drawLine(r.bottomLeft(), r.bottomRight());
      painter.drawLine(r.topRight(), r.bottomRight());
      break;
  }
}

// ---- TPanel

namespace {
// Runs before the base window is constructed, so an unsuitable owner throws before any window is
// made. A null owner ends here too, because the cast then yields null.
HWND windowOf(TComponent* owner) {
  auto* w = dynamic_cast<TWinControl*>(owner);
  HWND h = w ? w->GetHandle() : nullptr;
  if (!h) throw Exception(u"A panel needs a form or a panel as its owner. Create it with its form.");
  return h;
}
}  // namespace

TPanel::TPanel(TComponent* owner) : TCustomWindow(owner, u"TPanel", windowOf(owner)), Font(new TFont), font_(Font) {}

void TPanel::enabledChanged() {
  if (QWidget* w = ui::widgetOf(GetHandle())) w->setEnabled(GetEnabled());
}

// ---- TTimer

namespace {
// Local to the function, so the map exists by its first use, even when that comes during static
// initialisation.
std::map<UINT_PTR, TTimer*>& timers() {
  static std::map<UINT_PTR, TTimer*> m;
  return m;
}
void timerProc(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = timers().find(id);
  // An id that is no longer in the map belongs to a stopped or destroyed timer, and its tick is
  // dropped.
  if (it == timers().end()) return;
  TTimer* t = it->second;
  if (t->OnTimer) t->OnTimer(t);
}
}  // namespace

// The defaults are enabled and 1000 ms, so a new timer is running before its owner sets anything.
TTimer::TTimer(TComponent* owner) : TComponent(owner) { rearm(); }

TTimer::~TTimer() {
  if (id_) {
    ui::killTimer(nullptr, id_);
    timers().erase(id_);
  }
}

// Replaces the native timer, which starts the wait afresh: changing Interval from 1000 to 500
// after 300 ms puts the next tick about 500 ms after the change.
void TTimer::rearm() {
  if (id_) {
    ui::killTimer(nullptr, id_);
    timers().erase(id_);
    id_ = 0;
  }
  // An interval of 0 stops the timer even while Enabled is true.
  if (!enabled_ || interval_ == 0) return;
  id_ = ui::setTimer(nullptr, 0, interval_, timerProc);
  // When no native timer could be made, id_ stays 0, and there is nothing to look up or kill
  // later.
  if (id_) timers()[id_] = this;
}

void TTimer::SetEnabled(bool v) {
  // Setting the same value again must not restart the wait, or frequent repeats would keep the
  // tick from coming.
  if (v == enabled_) return;
  enabled_ = v;
  rearm();
}
void TTimer::SetInterval(unsigned v) {
  if (v == interval_) return;
  interval_ = v;
  rearm();
}
