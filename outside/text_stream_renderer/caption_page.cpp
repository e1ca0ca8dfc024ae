#include "outside/text_stream_renderer/caption_page.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRect>
#include <QString>
#include <algorithm>
#include <utility>

#include "libs/charcode/aribcharcode.h"
#include "libs/charcode/jis2unicode.h"

namespace tsr {
namespace {

constexpr std::size_t kPacket = 188;
constexpr BYTE kPrivateStream1 = 0xBD;
constexpr BYTE kPrivateStream2 = 0xBF;
constexpr BYTE kCaptionData = 0x80;
constexpr BYTE kSuperimposeData = 0x81;
// Far more cells than a caption page holds (at most a few hundred): a stream that keeps writing
// without clearing cannot grow the page without bound.
constexpr std::size_t kMaxCells = 4096;
constexpr int kDefaultFormatWidth = 960;
constexpr int kDefaultFormatHeight = 540;
// The part of the picture a caption keeps to (the title-safe area, this much of each side left
// free): a screen's frame may cover the picture's edges, and in full screen the picture meets the
// screen's, where a caption placed at the very edge of its plane would touch it.
constexpr double kSafeMargin = 0.05;
// The broadcast face (mapped onto the CJK font installed here).
constexpr char16_t kCaptionFace[] = u"FZGothic_JIS&ARIB STD-B24";

// The default colour map: per palette of 16, entries 0-7 the eight colours at full intensity,
// 8 transparent, 9-15 colours 1-7 at half intensity; palette 0 opaque, the others half
// transparent.
QColor clutColour(BYTE index) {
  const int entry = index & 0x0F;
  if (entry == 8) return QColor(0, 0, 0, 0);
  const int colour = entry < 8 ? entry : entry - 8;
  const int level = entry < 8 ? 255 : 128;
  const int alpha = (index >> 4) == 0 ? 255 : 128;
  return QColor((colour & 1) ? level : 0, (colour & 2) ? level : 0, (colour & 4) ? level : 0, alpha);
}

}  // namespace

struct CaptionPage::Cell {
  int x, y;                  // top-left of the cell in the plane
  int charWidth, charHeight;
  int spaceX, spaceY;
  BYTE foreground, background;
  char16_t unit;             // 0 for a DRCS glyph
  std::vector<BYTE> pattern; // DRCS: bits per pixel as the decoder stored them
  int glyphWidth = 0, glyphHeight = 0, bitsPerPixel = 0;
};

struct CaptionPage::Plane {
  explicit Plane(DWORD dataType) {
    if (charcode::AribCharCodeAPI_CreateDecoder(&decoder) == 0) {
      decoder = nullptr;
      return;
    }
    decoder->EntryParams.InputKind = charcode::kInputTransportStream;
    decoder->EntryParams.DataType = dataType;
    decoder->OnAreaChange = &onArea;
    decoder->OnCharacter = &onCharacter;
    decoder->OnDrcsCharacter = &onDrcs;
    decoder->OnNotify = &onNotify;
  }
  ~Plane() {
    if (decoder != nullptr) charcode::AribCharCodeAPI_DestroyDecoder(&decoder);
  }

  void decode(const std::uint8_t* packet, bool* due) { decode(charcode::kInputTransportStream, packet, kPacket, due); }
  void decode(DWORD inputKind, const std::uint8_t* data, std::size_t length, bool* due) {
    if (decoder == nullptr || length > 0xFFFFFFFFu) return;
    decoder->EntryParams.InputKind = inputKind;
    active = this;
    pageDue = due;
    charcode::AribCharCodeAPI_Decoder(decoder, data, static_cast<DWORD>(length), 0, 0);
    active = nullptr;
    pageDue = nullptr;
  }

  int pid = -1;
  charcode::DecoderInfo* decoder = nullptr;
  int formatWidth = kDefaultFormatWidth;
  int formatHeight = kDefaultFormatHeight;
  std::vector<Cell> cells;

  // The plane being decoded on this thread (the decoder calls back synchronously).
  static thread_local Plane* active;
  static thread_local bool* pageDue;

  static DWORD onArea(DWORD, const charcode::AreaRecord* r) {
    if (active == nullptr || r == nullptr) return 0;
    active->cells.clear();
    if (r->FormatWidth > 0 && r->FormatWidth <= 4096 && r->FormatHeight > 0 && r->FormatHeight <= 4096) {
      active->formatWidth = static_cast<int>(r->FormatWidth);
      active->formatHeight = static_cast<int>(r->FormatHeight);
    }
    *pageDue = true;
    return 0;
  }
  static DWORD onNotify(DWORD, const charcode::NotifyRecord* r) {
    if (active == nullptr || r == nullptr) return 0;
    if (r->Kind == charcode::kNotifyDataGroupSetChanged) active->cells.clear();
    if (r->Kind == charcode::kNotifyInputDone || r->Kind == charcode::kNotifyDataGroupSetChanged) *pageDue = true;
    return 0;
  }
  // A character needs a display area to sit in: before the caption management data has set up
  // the display format (a receiver that starts between two management groups) there is none,
  // every character would land on the same cell, and nothing is drawn.
  static bool placeable() {
    const charcode::DecoderLocalInfo& local = active->decoder->LocalInfo;
    return local.DisplayAreaWidth != 0 && local.DisplayAreaHeight != 0;
  }
  template <typename Record>
  static Cell cellOf(const Record& r) {
    Cell c{};
    c.x = static_cast<int>(std::min<DWORD>(r.X, 8192));
    c.y = static_cast<int>(std::min<DWORD>(r.Y, 8192));
    c.charWidth = r.CharacterWidth;
    c.charHeight = r.CharacterHeight;
    c.spaceX = r.HorizontalSpacing;
    c.spaceY = r.VerticalSpacing;
    c.foreground = r.ForegroundColor;
    c.background = r.BackgroundColor;
    return c;
  }
  static DWORD onCharacter(DWORD, const charcode::CharacterRecord* r) {
    if (active == nullptr || r == nullptr || r->Code == nullptr || active->cells.size() >= kMaxCells || !placeable())
      return 0;
    Cell c = cellOf(*r);
    c.unit = charcode::Ucs2OfCharacterCode(r->Code, r->CodeLength);
    active->cells.push_back(std::move(c));
    return 0;
  }
  static DWORD onDrcs(DWORD, const charcode::DrcsCharacterRecord* r) {
    if (active == nullptr || r == nullptr || active->cells.size() >= kMaxCells || !placeable()) return 0;
    const int bpp = r->Depth == 0 ? 1 : r->Depth;
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8) return 0;
    const std::size_t needed = (std::size_t{r->GlyphWidth} * r->GlyphHeight * bpp + 7) / 8;
    if (r->Pattern == nullptr || r->PatternLength < needed || needed == 0) return 0;
    Cell c = cellOf(*r);
    c.unit = 0;
    c.pattern.assign(r->Pattern, r->Pattern + needed);
    c.glyphWidth = r->GlyphWidth;
    c.glyphHeight = r->GlyphHeight;
    c.bitsPerPixel = bpp;
    active->cells.push_back(std::move(c));
    return 0;
  }
};

thread_local CaptionPage::Plane* CaptionPage::Plane::active = nullptr;
thread_local bool* CaptionPage::Plane::pageDue = nullptr;

CaptionPage::CaptionPage()
    : caption_(std::make_unique<Plane>(charcode::kDataCaption)),
      superimpose_(std::make_unique<Plane>(charcode::kDataSuperimpose)) {}

CaptionPage::~CaptionPage() = default;

bool CaptionPage::takePackets(const std::uint8_t* data, std::size_t length) {
  due_ = false;
  if (data == nullptr) return false;
  if (!partial_.empty()) {
    const std::size_t take = std::min(kPacket - partial_.size(), length);
    partial_.insert(partial_.end(), data, data + take);
    data += take;
    length -= take;
    if (partial_.size() < kPacket) return std::exchange(due_, false);
    takePacket(partial_.data());
    partial_.clear();
  }
  while (length >= kPacket) {
    takePacket(data);
    data += kPacket;
    length -= kPacket;
  }
  partial_.assign(data, data + length);
  return std::exchange(due_, false);
}

void CaptionPage::takePacket(const std::uint8_t* p) {
  if (p[0] != 0x47) return;
  const int pid = ((p[1] & 0x1F) << 8) | p[2];
  for (Plane* plane : {caption_.get(), superimpose_.get()}) {
    if (plane->pid == pid) {
      plane->decode(p, &due_);
      return;
    }
  }
  // A PES start on a new PID: which decoder (if any) its data identifier calls for.
  if ((p[1] & 0x40) == 0 || (p[3] & 0x10) == 0) return;
  std::size_t at = 4;
  if (p[3] & 0x20) at += 1 + std::size_t{p[4]};
  if (at + 9 > kPacket) return;
  const std::uint8_t* pes = p + at;
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return;
  if (pes[3] != kPrivateStream1 && pes[3] != kPrivateStream2) return;
  // private_stream_2 has no optional header: its data follows the packet length.
  const std::size_t dataAt = pes[3] == kPrivateStream2 ? at + 6 : at + 9 + pes[8];
  if (dataAt >= kPacket) return;
  Plane* plane = p[dataAt] == kCaptionData ? caption_.get() : p[dataAt] == kSuperimposeData ? superimpose_.get() : nullptr;
  if (plane == nullptr || plane->pid >= 0) return;
  plane->pid = pid;
  plane->decode(p, &due_);
}

bool CaptionPage::takePesPayload(const std::uint8_t* data, std::size_t length) {
  due_ = false;
  if (data == nullptr || length < 3) return false;
  Plane* plane = data[0] == kCaptionData ? caption_.get() : data[0] == kSuperimposeData ? superimpose_.get() : nullptr;
  if (plane == nullptr) return false;
  plane->decode(charcode::kInputCaptionPayload, data, length, &due_);
  return std::exchange(due_, false);
}

bool CaptionPage::takeSample(const std::uint8_t* data, std::size_t length) {
  if (data == nullptr || length == 0) return false;
  if (!partial_.empty() || data[0] == 0x47) return takePackets(data, length);
  return takePesPayload(data, length);
}

void CaptionPage::reset() {
  caption_ = std::make_unique<Plane>(charcode::kDataCaption);
  superimpose_ = std::make_unique<Plane>(charcode::kDataSuperimpose);
  partial_.clear();
}

bool CaptionPage::empty() const { return caption_->cells.empty() && superimpose_->cells.empty(); }

namespace {

// A character that asks for no background of its own stands on the picture, whatever it shows: it
// gets an edge (black under light characters, white under dark ones) a sixteenth of its height
// wide, at least a pixel of the page's grid, so that it reads on light and busy scenes alike.
QColor edgeColourOf(const QColor& foreground) {
  const double luma = 0.2126 * foreground.redF() + 0.7152 * foreground.greenF() + 0.0722 * foreground.blueF();
  QColor edge = luma < 0.3 ? QColor(255, 255, 255) : QColor(0, 0, 0);
  edge.setAlpha(foreground.alpha());
  return edge;
}

constexpr QPointF kEdgeDirections[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

}  // namespace

QImage CaptionPage::paint(int width, int height) const {
  QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  for (const Plane* plane : {caption_.get(), superimpose_.get()}) {
    if (plane->cells.empty()) continue;
    painter.save();
    painter.scale(double(image.width()) / plane->formatWidth, double(image.height()) / plane->formatHeight);
    // What the plane shows moves into the safe area when it reaches beyond (shrunk only when it
    // is wider or taller than that); a caption placed within it stays where the stream put it.
    QRect shown;
    for (const Cell& c : plane->cells) shown |= QRect(c.x, c.y, c.charWidth + c.spaceX, c.charHeight + c.spaceY);
    const QRectF safe(plane->formatWidth * kSafeMargin, plane->formatHeight * kSafeMargin,
                      plane->formatWidth * (1 - 2 * kSafeMargin), plane->formatHeight * (1 - 2 * kSafeMargin));
    if (!shown.isEmpty() && !safe.contains(QRectF(shown))) {
      const double s = std::min({1.0, safe.width() / shown.width(), safe.height() / shown.height()});
      const double left = std::clamp<double>(shown.left(), safe.left(), safe.right() - shown.width() * s);
      const double top = std::clamp<double>(shown.top(), safe.top(), safe.bottom() - shown.height() * s);
      painter.translate(left, top);
      painter.scale(s, s);
      painter.translate(-shown.left(), -shown.top());
    }
    for (const Cell& c : plane->cells) {
      const QRect cell(c.x, c.y, c.charWidth + c.spaceX, c.charHeight + c.spaceY);
      const QColor background = clutColour(c.background);
      if (background.alpha() != 0) painter.fillRect(cell, background);
      const QRect glyph(c.x + c.spaceX / 2, c.y + c.spaceY / 2, c.charWidth, c.charHeight);
      if (glyph.isEmpty()) continue;
      const QColor foreground = clutColour(c.foreground);
      const bool edged = background.alpha() == 0 && foreground.alpha() != 0;
      const QColor edge = edgeColourOf(foreground);
      const double edgeWidth = std::max(c.charHeight / 16.0, 1.0);
      if (c.unit == 0) {
        QImage drcs(c.glyphWidth, c.glyphHeight, QImage::Format_ARGB32);
        const int levels = (1 << c.bitsPerPixel) - 1;
        std::size_t bit = 0;
        for (int gy = 0; gy < c.glyphHeight; ++gy) {
          for (int gx = 0; gx < c.glyphWidth; ++gx, bit += c.bitsPerPixel) {
            int v = 0;
            for (int b = 0; b < c.bitsPerPixel; ++b) {
              const std::size_t k = bit + b;
              v = (v << 1) | ((c.pattern[k / 8] >> (7 - k % 8)) & 1);
            }
            QColor px = foreground;
            px.setAlpha(foreground.alpha() * v / levels);
            drcs.setPixelColor(gx, gy, px);
          }
        }
        if (edged) {
          QImage rim = drcs;
          for (int gy = 0; gy < rim.height(); ++gy)
            for (int gx = 0; gx < rim.width(); ++gx) {
              QColor px = edge;
              px.setAlpha(edge.alpha() * drcs.pixelColor(gx, gy).alpha() / 255);
              rim.setPixelColor(gx, gy, px);
            }
          for (const QPointF& d : kEdgeDirections) painter.drawImage(QRectF(glyph).translated(d * edgeWidth), rim);
        }
        painter.drawImage(glyph, drcs);
        continue;
      }
      QFont font(QString::fromUtf16(kCaptionFace));
      font.setPixelSize(std::max(1, c.charHeight));
      painter.setFont(font);
      painter.save();
      painter.translate(glyph.topLeft());
      painter.scale(double(c.charWidth) / c.charHeight, 1.0);
      const QString character(QChar(c.unit));
      if (edged) {
        // The outline, stroked and filled: drawn as geometry, the same on every thread.
        const QFontMetricsF m(font);
        QPainterPath outline;
        outline.addText(QPointF((c.charHeight - m.horizontalAdvance(character)) / 2,
                                (c.charHeight - m.height()) / 2 + m.ascent()),
                        font, character);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.strokePath(outline, QPen(edge, 2 * edgeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.fillPath(outline, foreground);
      } else {
        painter.setPen(foreground);
        painter.drawText(QRect(0, 0, c.charHeight, c.charHeight), Qt::AlignCenter, character);
      }
      painter.restore();
    }
    painter.restore();
  }
  painter.end();
  return image;
}

}  // namespace tsr
