#include "platform/vcl/graphics.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QScreen>
#include <QPainter>
#include <QString>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/fonts.h"
#include "platform/ui/gdi.h"
#include "platform/win32/wstring.h"

namespace vcl {

QColor toQColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
TColor fromRgb(QRgb rgb) { return static_cast<TColor>(qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16)); }

bool dense(const QPaintDevice* device) {
  if (device) return device->devicePixelRatioF() > 1;
  if (!qGuiApp) return false;
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen->devicePixelRatio() > 1) return true;
  return false;
}

namespace {

struct ResourcePictures {
  std::mutex mu;
  bool keep = false;
  std::map<QString, QImage> decoded;  // a null image for a name that is not there
};

ResourcePictures& resourcePictures() {
  static ResourcePictures r;
  return r;
}

// The picture of a file or resource; null when it cannot be read.
QImage readPicture(const QString& name) {
  ResourcePictures& r = resourcePictures();
  std::unique_lock lock(r.mu);
  if (!r.keep || !name.startsWith(QStringLiteral(":/"))) {
    lock.unlock();
    return QImage(name);
  }
  auto it = r.decoded.find(name);
  if (it == r.decoded.end()) it = r.decoded.emplace(name, QImage(name)).first;
  return it->second;
}

}  // namespace

void keepResourcePictures(bool on) {
  ResourcePictures& r = resourcePictures();
  std::lock_guard g(r.mu);
  r.keep = on;
  if (!on) r.decoded.clear();
}

}  // namespace vcl

// ---- TFont

TFont::TFont() = default;
TFont::~TFont() {
  if (handle_) DeleteObject(handle_);
}

void TFont::changed() {
  if (handle_) {
    DeleteObject(handle_);
    handle_ = nullptr;
  }
  if (OnChange) OnChange();
}
void TFont::SetName(UnicodeString v) {
  name_ = std::move(v);
  changed();
}
void TFont::SetHeight(int v) {
  height_ = v;
  changed();
}
int TFont::GetSize() const {
  const int h = std::abs(height_);
  return static_cast<int>(std::lround(h * 72.0 / 96.0));
}
void TFont::SetSize(int v) { SetHeight(-static_cast<int>(std::lround(v * 96.0 / 72.0))); }
void TFont::SetColor(TColor v) {
  color_ = v;
  if (OnChange) OnChange();
}
void TFont::SetStyle(TFontStyles v) {
  style_ = v;
  changed();
}
void TFont::SetCharset(int v) {
  charset_ = v;
  changed();
}
void TFont::Assign(const TFont& o) {
  name_ = o.name_;
  height_ = o.height_;
  color_ = o.color_;
  style_ = o.style_;
  charset_ = o.charset_;
  changed();
}

QFont TFont::qfont() const {
  QFont f(QString::fromStdU16String(name_));
  // A positive height is the cell; the em is about 7/8 of it for the faces used here.
  const int pixels = std::max(1, height_ < 0 ? -height_ : static_cast<int>(std::lround(height_ * 0.875)));
  f.setPixelSize(pixels);
  if (style_.Contains(fsBold)) {
    const QStringList families = f.families().isEmpty() ? QStringList{f.family()} : f.families();
    f.setWeight(static_cast<QFont::Weight>(ui::legibleWeight(families, pixels, QFont::Bold)));
  }
  f.setItalic(style_.Contains(fsItalic));
  f.setUnderline(style_.Contains(fsUnderline));
  f.setStrikeOut(style_.Contains(fsStrikeOut));
  return f;
}

HFONT TFont::handle() const {
  if (!handle_)
    handle_ = CreateFontW(height_, 0, 0, 0, style_.Contains(fsBold) ? FW_BOLD : FW_NORMAL, style_.Contains(fsItalic),
                          style_.Contains(fsUnderline), style_.Contains(fsStrikeOut), static_cast<DWORD>(charset_),
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, name_.c_str());
  return handle_;
}

// ---- TCanvas

TCanvas::TCanvas(HDC dc) : Font(new TFont), Brush(new TBrush), font_(Font), brush_(Brush), dc_(dc) {}

HDC TCanvas::Handle() {
  changed();
  return dc_;
}

TPixelColumn::Cell::operator TColor() const { return c_->pixel(x_, y_); }
TPixelColumn::Cell& TPixelColumn::Cell::operator=(TColor color) {
  c_->setPixel(x_, y_, color);
  return *this;
}

TColor TCanvas::pixel(int x, int y) const {
  const COLORREF c = GetPixel(dc_, x, y);
  return c == CLR_INVALID ? clNone : static_cast<TColor>(c);
}

void TCanvas::setPixel(int x, int y, TColor color) {
  SetPixel(dc_, x, y, static_cast<COLORREF>(color));
  changed();
}

void TCanvas::FillRect(const TRect& r) {
  if (Brush->Style == bsClear) return;
  HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(Brush->Color));
  RECT rc{r.Left, r.Top, r.Right, r.Bottom};
  ::FillRect(dc_, &rc, b);
  DeleteObject(b);
  changed();
}

void TCanvas::FloodFill(int x, int y, TColor color) {
  QImage img = ui::pixelsOfDc(dc_);
  if (img.isNull() || x < 0 || y < 0 || x >= img.width() || y >= img.height()) return;
  auto at = [&](int px, int py) -> QRgb& { return reinterpret_cast<QRgb*>(img.scanLine(py))[px]; };
  const QRgb from = at(x, y) & 0xFFFFFF;
  const QRgb to = vcl::toQColor(color).rgb() & 0xFFFFFF;
  if (from == to) return;
  std::vector<QPoint> stack{QPoint(x, y)};
  while (!stack.empty()) {
    const QPoint p = stack.back();
    stack.pop_back();
    if (p.x() < 0 || p.y() < 0 || p.x() >= img.width() || p.y() >= img.height()) continue;
    QRgb& px = at(p.x(), p.y());
    if ((px & 0xFFFFFF) != from) continue;
    px = to;  // alpha 0, as GDI writes
    stack.push_back(QPoint(p.x() + 1, p.y()));
    stack.push_back(QPoint(p.x() - 1, p.y()));
    stack.push_back(QPoint(p.x(), p.y() + 1));
    stack.push_back(QPoint(p.x(), p.y() - 1));
  }
  changed();
}

void TCanvas::Draw(int x, int y, TBitmap* bitmap) {
  if (!bitmap || bitmap->Empty()) return;
  if (bitmap_) {
    bitmap_->drawBitmap(x, y, bitmap);
    return;
  }
  BitBlt(dc_, x, y, bitmap->Width, bitmap->Height, bitmap->Canvas->dc_, 0, 0, SRCCOPY);
  changed();
}

void TCanvas::CopyRect(const TRect& dest, TCanvas* canvas, const TRect& src) {
  if (!canvas) return;
  if (dest.Width() == src.Width() && dest.Height() == src.Height()) {
    BitBlt(dc_, dest.Left, dest.Top, dest.Width(), dest.Height(), canvas->dc_, src.Left, src.Top, SRCCOPY);
  } else {
    QImage from = ui::pixelsOfDc(canvas->dc_).copy(src.Left, src.Top, src.Width(), src.Height());
    QImage to = ui::pixelsOfDc(dc_);
    if (to.isNull() || from.isNull()) return;
    QPainter p(&to);
    p.drawImage(QRect(dest.Left, dest.Top, dest.Width(), dest.Height()), from);
  }
  changed();
}

void TCanvas::TextOut(int x, int y, const UnicodeString& text) {
  HGDIOBJ was = SelectObject(dc_, Font->handle());
  SetTextColor(dc_, static_cast<COLORREF>(Font->Color()));
  SetBkMode(dc_, Brush->Style == bsClear ? TRANSPARENT : OPAQUE);
  SetBkColor(dc_, static_cast<COLORREF>(Brush->Color));
  TextOutW(dc_, x, y, text.c_str(), static_cast<int>(text.size()));
  if (was) SelectObject(dc_, was);
  changed();
}

int TCanvas::TextWidth(const UnicodeString& text) {
  HGDIOBJ was = SelectObject(dc_, Font->handle());
  SIZE s{};
  GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &s);
  if (was) SelectObject(dc_, was);
  return s.cx;
}

int TCanvas::TextHeight(const UnicodeString& text) {
  HGDIOBJ was = SelectObject(dc_, Font->handle());
  SIZE s{};
  GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &s);
  if (was) SelectObject(dc_, was);
  return s.cy;
}

// ---- TBitmap

TBitmap::TBitmap() : Canvas(new TCanvas), canvas_(Canvas) {
  ui::ensureApplication();
  dc_ = CreateCompatibleDC(nullptr);
  Canvas->setHandle(dc_);
  Canvas->bitmap_ = this;
  Canvas->OnChange = [this] { Modified(); };
}

TBitmap* TBitmap::denseTwin() {
  if (dense_ && hiResVersion_ == version_) return dense_.get();
  const bool denseScreen = vcl::dense();
  if (!denseScreen && hiResVersion_ == version_ && !hiResName_.isEmpty()) {
    // A 2x file not read yet is never asked for on this screen: it is not read to be drawn on.
    hiResName_.clear();
    hiResVersion_ = ~0ull;
    return nullptr;
  }
  QImage hi = hiResImage();
  if (hi.isNull()) {
    if (!denseScreen || Empty()) return nullptr;
    hi = image().scaled(width_ * 2, height_ * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  auto twin = std::make_unique<TBitmap>();
  twin->loadImage(hi);
  dense_ = std::move(twin);
  hiRes_ = QImage();
  hiResName_.clear();
  hiPieces_.clear();
  hiResVersion_ = version_;
  return dense_.get();
}

void TBitmap::drawAtBothDensities(const std::function<void(HDC dc, int scale)>& draw) {
  TBitmap* twin = denseTwin();
  draw(dc_, 1);
  if (twin) draw(twin->dc_, 2);
  Modified();
  hiRes_ = QImage();  // copied from the twin when asked for
  hiResVersion_ = twin ? version_ : ~0ull;
}

void TBitmap::editAtBothDensities(const std::function<void(QImage& pixels, int scale)>& edit) {
  drawAtBothDensities([&](HDC dc, int scale) {
    QImage pixels = ui::pixelsOfDc(dc);
    if (!pixels.isNull()) edit(pixels, scale);
  });
}

void TBitmap::drawBitmap(int x, int y, const TBitmap* source) {
  // A bitmap composed of pictures that have 2x ones right after it was sized (a wide button of
  // slices) gets a 2x picture of its own: the 2x pieces where they were drawn, the rest its 1x
  // pixels doubled, which is how they would show on a dense screen anyway. A bitmap drawn on in
  // other ways (a list row redrawn over and over) does not start one. Such a picture is made when
  // first asked for (a screen of normal density never asks): the pieces are kept until then, as a
  // tall list background of tiles would otherwise cost a 2x picture of 30 MB at every start.
  const QImage sourceHi = source->hiResImage();
  bool composing = hiResVersion_ == version_ && !hiPieces_.empty();
  TBitmap* twin = hiResVersion_ == version_ ? dense_.get() : nullptr;  // drawn on in place
  QImage hi;
  if (!composing && !twin) {
    hi = hiResImage();
    hiResName_.clear();
    hiRes_ = QImage();  // drawn on in place below, not copied for every piece
    hiPieces_.clear();
    composing = hi.isNull() && !sourceHi.isNull() && !Empty() && version_ == sizedVersion_;
  }
  BitBlt(dc_, x, y, source->width_, source->height_, source->dc_, 0, 0, SRCCOPY);
  if (composing) {
    // The source's pixels as they are now: it may be drawn on before the picture is made.
    hiPieces_.push_back({x, y, sourceHi.isNull() ? source->image().copy() : sourceHi, !sourceHi.isNull()});
  } else if (!hi.isNull() || twin) {
    QImage pixels = twin ? ui::pixelsOfDc(twin->dc_) : QImage();
    QPainter p(twin ? &pixels : &hi);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    drawHiResPiece(p, {x, y, sourceHi.isNull() ? source->image() : sourceHi, !sourceHi.isNull()});
  }
  Modified();
  hiRes_ = hi;
  hiResVersion_ = hi.isNull() && !composing && !twin ? ~0ull : version_;
}

void TBitmap::drawHiResPiece(QPainter& p, const HiResPiece& piece) {
  const QImage& picture = piece.picture;
  if (piece.dense)  // pixel for pixel, whatever density the file's name gave the picture
    p.drawImage(QRect(piece.x * 2, piece.y * 2, picture.width(), picture.height()), picture, picture.rect());
  else
    p.drawImage(QRect(piece.x * 2, piece.y * 2, picture.width() * 2, picture.height() * 2), picture);
}

TBitmap::~TBitmap() {
  if (original_) SelectObject(dc_, original_);
  if (bitmap_) DeleteObject(bitmap_);
  DeleteDC(dc_);
}

void TBitmap::Modified() {
  ++version_;
  if (OnChange) OnChange();
}

void TBitmap::SetSize(int w, int h) { resize(w, h, true); }

void TBitmap::resize(int w, int h, bool keep) {
  w = std::max(0, w);
  h = std::max(0, h);
  if (w == width_ && h == height_) return;
  // A 2x picture drawn on in place grows with the 1x pixels, in the same way.
  const bool keepTwin = keep && dense_ && hiResVersion_ == version_ && w > 0 && h > 0;
  HBITMAP made = nullptr;
  if (w > 0 && h > 0) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    made = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!made)
      throw Exception(u"Out of memory for a bitmap of " +
                      win32::fromUtf8(std::to_string(w) + " x " + std::to_string(h)) +
                      u" pixels. Close other programs and try again.");
    if (keep) {
      // The old pixels that fit are kept; the new ones are white, as the platform's bitmaps start.
      HDC scratch = CreateCompatibleDC(nullptr);
      HGDIOBJ was = SelectObject(scratch, made);
      const int keptWidth = bitmap_ ? std::min(w, width_) : 0;
      const int keptHeight = bitmap_ ? std::min(h, height_) : 0;
      if (bitmap_) BitBlt(scratch, 0, 0, keptWidth, keptHeight, dc_, 0, 0, SRCCOPY);
      HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
      const RECT right{keptWidth, 0, w, keptHeight};
      const RECT below{0, keptHeight, w, h};
      ::FillRect(scratch, &right, white);
      ::FillRect(scratch, &below, white);
      DeleteObject(white);
      SelectObject(scratch, was);
      DeleteDC(scratch);
    }
  }
  if (original_) SelectObject(dc_, original_);
  original_ = nullptr;
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = made;
  if (bitmap_) original_ = SelectObject(dc_, bitmap_);
  width_ = w;
  height_ = h;
  hiPieces_.clear();
  if (keepTwin)
    dense_->resize(w * 2, h * 2, true);
  else
    dense_.reset();
  Modified();
  sizedVersion_ = version_;
  if (keepTwin) {
    hiRes_ = QImage();
    hiResVersion_ = version_;
  }
}

void TBitmap::Assign(const TBitmap* other) {
  if (other == this) return;
  if (!other || other->Empty()) {
    SetSize(0, 0);
    return;
  }
  resize(other->width_, other->height_, false);
  BitBlt(dc_, 0, 0, width_, height_, other->dc_, 0, 0, SRCCOPY);
  TransparentMode = other->TransparentMode;
  transparentColor_ = other->transparentColor_;
  Modified();
  hiRes_ = other->hiResImage();
  dense_.reset();
  hiResName_.clear();
  hiPieces_.clear();
  hiResVersion_ = hiRes_.isNull() ? ~0ull : version_;
}

void TBitmap::loadImage(const QImage& source) {
  const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
  resize(rgb.width(), rgb.height(), false);
  QImage mine = image();
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    auto* out = reinterpret_cast<QRgb*>(mine.scanLine(y));
    for (int x = 0; x < rgb.width(); ++x) out[x] = in[x] & 0xFFFFFF;  // alpha 0, as GDI keeps it
  }
  Modified();
}

void TBitmap::LoadFromFile(const UnicodeString& fileName) {
  const QString name = QString::fromStdU16String(fileName);
  const QImage img = vcl::readPicture(name);
  if (img.isNull())
    throw Exception(u"Cannot load the picture \"" + fileName + u"\". Check that the file exists and is a PNG or BMP.");
  loadImage(img);
  const int dot = name.lastIndexOf('.');
  // Read when first asked for (a screen of normal density never asks): decoding it with every
  // picture took most of the time the windows took to be made.
  hiResName_ = dot > name.lastIndexOf('/') ? name.left(dot) + "@2x" + name.mid(dot) : name + "@2x";
  hiRes_ = QImage();
  hiPieces_.clear();
  dense_.reset();
  hiResVersion_ = version_;
}

QImage TBitmap::hiResImage() const {
  if (hiResVersion_ != version_) {
    hiPieces_.clear();
    dense_.reset();
    return QImage();
  }
  if (dense_) {
    if (hiRes_.isNull()) hiRes_ = dense_->image().copy();
    return hiRes_;
  }
  if (!hiPieces_.empty()) {
    // The pixels now, doubled, are those the composition started from wherever no piece was
    // drawn; the pieces in their order give the rest, the last one on top.
    QImage hi = image().scaled(width_ * 2, height_ * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    {
      QPainter p(&hi);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      for (const HiResPiece& piece : hiPieces_) drawHiResPiece(p, piece);
    }
    hiPieces_.clear();
    hiRes_ = hi;
  }
  if (!hiResName_.isEmpty()) {
    const QImage hi = vcl::readPicture(std::exchange(hiResName_, QString()));
    // Only a picture of exactly twice the size stands in for this one.
    if (!hi.isNull() && hi.size() == QSize(width_, height_) * 2) hiRes_ = hi.convertToFormat(QImage::Format_RGB32);
  }
  return hiRes_;
}

QImage TBitmap::image() const { return Empty() ? QImage() : ui::pixelsOfDc(dc_); }

TColor TBitmap::GetTransparentColor() const {
  if (TransparentMode == tmFixed) return transparentColor_;
  if (Empty()) return clNone;
  return Canvas->pixel(0, height_ - 1);
}

// ---- TPicture

TPicture::TPicture() : Bitmap(new TBitmap), bitmap_(Bitmap) {}
