// What the files of this folder share: the GDI object table and its lock, and the pixel memory
// behind bitmaps (a DIB section, a compatible bitmap or a window's client area).
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/ui/gdi.h"

namespace ui::detail {

// Guards every GDI object, every window and the handle tables. Recursive: window code draws
// through the GDI calls while it holds it.
std::recursive_mutex& uiLock();

enum class Kind { Dc, Bitmap, Font, Brush };

struct GdiObject {
  explicit GdiObject(Kind k) : kind(k) {}
  virtual ~GdiObject() = default;
  Kind kind;
  bool stock = false;
  int selectedCount = 0;  // DCs that have it selected
  void* handle = nullptr;  // its handle in the table while it has one (stock objects: none)
};

// 32 bits per pixel, rows of width x 4 bytes; bottom-up rows when `bottomUp`.
struct Bitmap final : GdiObject {
  Bitmap() : GdiObject(Kind::Bitmap) {}
  ~Bitmap() override;
  int width = 0;
  int height = 0;
  bool bottomUp = false;
  bool dibSection = false;
  std::uint8_t* bits = nullptr;  // owned (win32::allocateZeroed)
  std::size_t bitsBytes = 0;     // what was allocated for them
  BITMAPINFOHEADER header{};     // as made, for GetObjectW
  std::uint32_t* row(int y) const {
    const int memoryRow = bottomUp ? height - 1 - y : y;
    return reinterpret_cast<std::uint32_t*>(bits + static_cast<std::size_t>(memoryRow) * width * 4);
  }
  // Zero-filled memory of width x height pixels; false when it cannot be had.
  bool allocate(int w, int h, bool bottomUpRows);
  // Changes the size keeping the top-left pixels that still fit (window client areas).
  bool resize(int w, int h);
};

// A real font as a request of CreateFontW resolves: made once per distinct request and shared
// by every handle made with it, so that what is measured or drawn with one handle is known to
// the next (the windows make a font for every text they measure or draw).
struct FontFace {
  explicit FontFace(const QFont& font) : qfont(font), metrics(font) {}
  QFont qfont;
  QFontMetrics metrics;
};

struct Font final : GdiObject {
  Font() : GdiObject(Kind::Font) {}
  bool testCell = false;
  int cellWidth = 0;   // test font
  int cellHeight = 0;  // test font
  std::shared_ptr<const FontFace> face;  // real fonts
};

struct Brush final : GdiObject {
  Brush() : GdiObject(Kind::Brush) {}
  COLORREF color = 0;
  bool null = false;
};

struct Dc final : GdiObject {
  Dc() : GdiObject(Kind::Dc) {}
  std::shared_ptr<Bitmap> bitmap;
  std::shared_ptr<Font> font;
  std::shared_ptr<Brush> brush;
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF textColor = RGB(0, 0, 0);
  int bkMode = OPAQUE;
  HWND window = nullptr;  // a window DC (GetDC); released with ReleaseDC
};

// With uiLock() held.
void* insertObject(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> lookupObject(const void* handle);
std::shared_ptr<Dc> lookupDc(HDC hdc);
// Removes the handle from the table (the object lives on while something holds it).
void eraseObject(const void* handle);
// A DC drawing into `bitmap` (a window's client area); counted as a DC until DeleteDC.
HDC createDcOn(std::shared_ptr<Bitmap> bitmap, HWND window);
// ReleaseDC, and EndPaint when `paint`: the window's surface hears which of the two drew.
int releaseDc(HWND hWnd, HDC hDC, bool paint);

// 0x00BBGGRR -> the 0xAARRGGBB pixel GDI writes (alpha 0).
inline std::uint32_t pixelOf(COLORREF c) {
  return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}
inline COLORREF colorOf(std::uint32_t pixel) {
  return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

// Fills the clipped rectangle [l, r) x [t, b) with `pixel`.
void fillPixels(Bitmap& bitmap, int l, int t, int r, int b, std::uint32_t pixel);

// Called by DestroyWindow, without uiLock(), while the window still exists: sends WM_DESTROY to
// a window of CreateWindowExW, stops its timers and forgets its class, caption and queue.
void windowDestroying(HWND hWnd);

// Text (gdi_text.cpp), with uiLock() held.
std::shared_ptr<Font> systemFont();
bool measureText(const Font& font, const WCHAR* text, int count, SIZE* size);
// out[i] = (ink * a + out[i] * (255 - a) + 127) / 255 for each colour with alpha 0, where a is
// the alpha of coverage[i] and not 0 (other pixels keep theirs): how text ink meets the bitmap.
void blendCoverageRow(std::uint32_t* out, const std::uint32_t* coverage, int n, std::uint32_t ink);

// `measured`: the extent when the caller has measured it already.
void drawText(Dc& dc, int x, int y, const WCHAR* text, int count, const SIZE* measured = nullptr);

}  // namespace ui::detail
