// Bitmaps, canvases, fonts and brushes on the GDI layer (platform/ui/gdi.h): a TBitmap is a
// top-down 32-bit DIB section selected into its own memory DC, so `Canvas->Handle` is a real HDC
// and pixels are exact (no colour management, no scaling). Bitmaps up to 236 x 15045 and larger
// are fine: memory is width x height x 4 bytes.
#pragma once

#include <QFont>
#include <QImage>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/vcl/system.h"

class QPaintDevice;
class QPainter;

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
class TFontStyles {
 public:
  TFontStyles() = default;
  bool Contains(TFontStyle s) const { return bits_ & (1u << s); }
  TFontStyles& operator<<(TFontStyle s) {
    bits_ |= 1u << s;
    return *this;
  }
  TFontStyles& operator>>(TFontStyle s) {
    bits_ &= ~(1u << s);
    return *this;
  }
  bool operator==(const TFontStyles&) const = default;

 private:
  unsigned bits_ = 0;
};

// Height < 0 is the character (em) height in pixels, > 0 the cell height; Size is in points at
// 96 dpi (Height = -Size * 96 / 72). Name is a face the windows name (platform/ui/fonts.h maps it).
class TFont {
 public:
  TFont();
  UnicodeString GetName() const { return name_; }
  void SetName(UnicodeString v);
  int GetHeight() const { return height_; }
  void SetHeight(int v);
  int GetSize() const;
  void SetSize(int v);
  TColor GetColor() const { return color_; }
  void SetColor(TColor v);
  TFontStyles GetStyle() const { return style_; }
  void SetStyle(TFontStyles v);
  int GetCharset() const { return charset_; }
  void SetCharset(int v);
  Property<TFont, UnicodeString, &TFont::GetName, &TFont::SetName> Name{this};
  Property<TFont, int, &TFont::GetHeight, &TFont::SetHeight> Height{this};
  Property<TFont, int, &TFont::GetSize, &TFont::SetSize> Size{this};
  Property<TFont, TColor, &TFont::GetColor, &TFont::SetColor> Color{this};
  Property<TFont, TFontStyles, &TFont::GetStyle, &TFont::SetStyle> Style{this};
  Property<TFont, int, &TFont::GetCharset, &TFont::SetCharset> Charset{this};
  void Assign(const TFont& other);
  // Called after every change (the owner relayouts or repaints).
  std::function<void()> OnChange;

  QFont qfont() const;
  // A GDI font with the same face, height and style (owned by the font; valid until it changes).
  HFONT handle() const;
  ~TFont();

 private:
  void changed();
  UnicodeString name_ = u"Tahoma";
  int height_ = -11;
  TColor color_ = clWindowText;
  TFontStyles style_;
  int charset_ = 1;
  mutable HFONT handle_ = nullptr;
};

enum TBrushStyle { bsSolid, bsClear };
class TBrush {
 public:
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

class TCanvas;
// Pixels[x][y]: reads and writes one pixel through the canvas.
class TPixelColumn {
 public:
  TPixelColumn(TCanvas* canvas, int x) : canvas_(canvas), x_(x) {}
  class Cell {
   public:
    Cell(TCanvas* c, int x, int y) : c_(c), x_(x), y_(y) {}
    operator TColor() const;
    Cell& operator=(TColor color);

   private:
    TCanvas* c_;
    int x_, y_;
  };
  Cell operator[](int y) const { return Cell(canvas_, x_, y); }

 private:
  TCanvas* canvas_;
  int x_;
};
class TPixels {
 public:
  explicit TPixels(TCanvas* canvas) : canvas_(canvas) {}
  TPixelColumn operator[](int x) const { return TPixelColumn(canvas_, x); }

 private:
  TCanvas* canvas_;
};

class TBitmap;
// Drawing on a DC: a bitmap's own, or a window's while it paints.
class TCanvas {
 public:
  explicit TCanvas(HDC dc = nullptr);
  // The DC; handing it out counts as a change of the bitmap behind it (drawing may follow).
  HDC Handle();
  void setHandle(HDC dc) { dc_ = dc; }
  TFont* const Font;
  TBrush* const Brush;
  TPixels Pixels{this};

  void FillRect(const TRect& r);
  // Fills from (x, y) over the 4-connected pixels of the colour found there (fsSurface).
  void FloodFill(int x, int y, TColor color);
  void Draw(int x, int y, TBitmap* bitmap);
  // Copies `src` of `canvas` into `dest`, scaled when the sizes differ.
  void CopyRect(const TRect& dest, TCanvas* canvas, const TRect& src);
  void TextOut(int x, int y, const UnicodeString& text);
  int TextWidth(const UnicodeString& text);
  int TextHeight(const UnicodeString& text);

  TColor pixel(int x, int y) const;
  void setPixel(int x, int y, TColor color);
  // Called after a change through the canvas.
  std::function<void()> OnChange;

 private:
  void changed() {
    if (OnChange) OnChange();
  }
  friend class TBitmap;
  std::unique_ptr<TFont> font_;
  std::unique_ptr<TBrush> brush_;
  HDC dc_;
  TBitmap* bitmap_ = nullptr;  // the bitmap this canvas draws on, if any
};

enum TTransparentMode { tmAuto, tmFixed };

class TBitmap {
 public:
  TBitmap();
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  int GetWidth() const { return width_; }
  void SetWidth(int w) { SetSize(w, height_); }
  int GetHeight() const { return height_; }
  void SetHeight(int h) { SetSize(width_, h); }
  TColor GetTransparentColor() const;
  void SetTransparentColor(TColor c) {
    const bool keepHiRes = hiResVersion_ == version_;  // the pixels stay as they are
    transparentColor_ = c;
    TransparentMode = tmFixed;
    Modified();
    if (keepHiRes) hiResVersion_ = version_;
  }

  Property<TBitmap, int, &TBitmap::GetWidth, &TBitmap::SetWidth> Width{this};
  Property<TBitmap, int, &TBitmap::GetHeight, &TBitmap::SetHeight> Height{this};
  // tmAuto: the bottom-left pixel is the key; tmFixed: TransparentColor.
  TTransparentMode TransparentMode = tmAuto;
  Property<TBitmap, TColor, &TBitmap::GetTransparentColor, &TBitmap::SetTransparentColor> TransparentColor{this};
  TCanvas* const Canvas;

  void SetSize(int width, int height);
  void Assign(const TBitmap* other);
  // A PNG or BMP file, or a Qt resource (":/skins/..."). Throws Exception naming the file. A
  // picture of twice the size beside it, "<name>@2x.<ext>" (Qt's convention), is kept for screens
  // of twice the density.
  void LoadFromFile(const UnicodeString& fileName);
  void loadImage(const QImage& image);
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // The pixels as an RGB32 image over the bitmap's memory (empty bitmap: a null image).
  QImage image() const;
  // The 2x picture loaded with the file (read when first asked for), or composed by drawing whole
  // bitmaps that have one on this one (TCanvas::Draw) right after sizing it, while the pixels are still
  // those; a null image once anything else drew on the bitmap, resized it or loaded it without one.
  QImage hiResImage() const;
  // Runs `draw` on the bitmap's DC at scale 1 and, while the bitmap has a 2x picture, on one over
  // that picture at scale 2 (coordinates and sizes doubled by `draw`), so the 2x picture stays. On
  // a dense screen a bitmap without one starts one from its 1x pixels, doubled: text drawn this
  // way shows at the screen's own pixels, as the platform's 2x drawing would show it. The 2x
  // picture is then kept as a bitmap of its own, drawn on in place (a list picture of many rows is
  // not copied for every row), and it grows with SetSize.
  void drawAtBothDensities(const std::function<void(HDC dc, int scale)>& draw);
  // The same over the pixels (RGB32 over the bitmap's memory, and over the 2x picture's).
  void editAtBothDensities(const std::function<void(QImage& pixels, int scale)>& edit);
  // Bumped by every change, so painters can keep what they derive from the pixels.
  std::uint64_t version() const { return version_; }
  void Modified();
  std::function<void()> OnChange;

 private:
  // keep: the old pixels that fit stay and the new ones are white (SetSize); without it the
  // pixels are left to the caller, which writes over all of them (a load, a copy).
  void resize(int width, int height, bool keep);
  // TCanvas::Draw of `source` at (x, y) on this bitmap, keeping a 2x picture in step when either
  // has one.
  void drawBitmap(int x, int y, const TBitmap* source);
  // A picture drawn at (x, y) on the 1x pixels, for the 2x picture: its own 2x one (dense) or its
  // 1x pixels, doubled.
  struct HiResPiece {
    int x, y;
    QImage picture;
    bool dense;
  };
  static void drawHiResPiece(QPainter& p, const HiResPiece& piece);
  // The 2x picture as a bitmap to draw on, made from the 2x picture there is (or, on a dense
  // screen, from the 1x pixels doubled); null when there is none to keep.
  TBitmap* denseTwin();
  friend class TCanvas;
  int width_ = 0, height_ = 0;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ original_ = nullptr;
  TColor transparentColor_ = clNone;
  std::uint64_t version_ = 0;
  mutable QImage hiRes_;
  mutable QString hiResName_;  // the 2x picture not read yet
  mutable std::vector<HiResPiece> hiPieces_;  // the 2x picture not composed yet
  std::uint64_t hiResVersion_ = ~0ull;
  std::uint64_t sizedVersion_ = ~0ull;  // version_ right after the last resize
  // While not null and hiResVersion_ == version_, the 2x picture (hiRes_ then a copy of it made
  // when asked, or null).
  mutable std::unique_ptr<TBitmap> dense_;
  std::unique_ptr<TCanvas> canvas_;
};

class TPicture {
 public:
  TPicture();
  TBitmap* const Bitmap;
  void Assign(const TPicture* other) { Bitmap->Assign(other ? other->Bitmap : nullptr); }
  void LoadFromFile(const UnicodeString& fileName) { Bitmap->LoadFromFile(fileName); }
  int Width() const { return Bitmap->Width; }
  int Height() const { return Bitmap->Height; }

 private:
  std::unique_ptr<TBitmap> bitmap_;
};

namespace vcl {
// 0x00BBGGRR <-> Qt colours.
QColor toQColor(TColor c);
TColor fromRgb(QRgb rgb);
// On: a picture read from the program's own resources (":/...") is decoded once and kept for the
// rest of the process, for a process that makes its windows over and over (the tests). Off by
// default: the viewer makes its windows once, and the kept pictures would double the memory its
// skin takes.
void keepResourcePictures(bool on);
// Whether pixels are dense (more than one device pixel per pixel): those of `device` (a window's
// widget, a painter's device), or without one those of any screen of the application's, where a
// bitmap prepares its 2x picture for whichever window shows it. The one answer the windows' paint
// and the bitmaps read.
bool dense(const QPaintDevice* device = nullptr);
}  // namespace vcl
