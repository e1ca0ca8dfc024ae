/*
 * Implements the GDI calls on plain 32-bit pixel memory. An entry point takes uiLock(), turns its
 * handles into shared objects and works on the bitmap its DC holds. The table helpers take no lock
 * themselves, so their callers must hold it. Created objects live in the handle table, stock ones
 * in a small fixed array that lookups try second. A DC shares ownership of what it has selected,
 * and selectedCount is what makes SelectObject and DeleteObject refuse a bitmap that is still in
 * use.
 */
#include "platform/ui/gdi.h"

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/internal.h"
#include "platform/win32/zeroed_memory.h"

namespace ui::detail {
namespace {

// Pixel memory above this many bytes is refused (a corrupt header must not ask for terabytes).
constexpr std::size_t kMaxBitmapBytes = std::size_t{1} << 31;

struct Table {
  std::unordered_map<std::uintptr_t, std::shared_ptr<GdiObject>> objects;
  // Starts above the stock handles, which end at 0x1FF, so the two ranges cannot meet. The first
  // handles are 0x10000 and 0x10004; a deleted one is not handed out again, so a stale handle
  // finds nothing.
  std::uintptr_t next = 0x10000;
};

Table& table() {
  static Table t;
  return t;
}

// One 1x1 bitmap shared by the memory DCs that have no other selected. Its stock flag is what lets
// SelectObject put it into several DCs at once.
std::shared_ptr<Bitmap> stockBitmap() {
  static std::shared_ptr<Bitmap> b = [] {
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->stock = true;
    bitmap->allocate(1, 1, false);
    return bitmap;
  }();
  return b;
}

std::shared_ptr<Brush> stockBrush(COLORREF color, bool null) {
  auto brush = std::make_shared<Brush>();
  brush->stock = true;
  brush->color = color;
  brush->null = null;
  return brush;
}

// Stock objects have fixed handles of their own, outside the counted table.
struct Stock {
  std::shared_ptr<GdiObject> object;
  // insertObject is not used for these objects, so their handle is kept here and handleOfStock
  // finds it by object identity.
  void* handle;
};

// The order of rows matters: createDcOn takes row 0 as the default brush, the fonts are filled in
// at rows 3 and 4, and GetStockObject leaves out the last row. Call it with uiLock() held, as the
// late font step is not guarded by itself.
Stock* stockObjects() {
  static Stock stock[] = {
      {stockBrush(RGB(255, 255, 255), false), reinterpret_cast<void*>(0x100 + WHITE_BRUSH)},
      {stockBrush(RGB(0, 0, 0), false), reinterpret_cast<void*>(0x100 + BLACK_BRUSH)},
      {stockBrush(0, true), reinterpret_cast<void*>(0x100 + NULL_BRUSH)},
      {nullptr, reinterpret_cast<void*>(0x100 + SYSTEM_FONT)},
      {nullptr, reinterpret_cast<void*>(0x100 + DEFAULT_GUI_FONT)},
      {stockBitmap(), reinterpret_cast<void*>(0x1FF)},
  };
  // The fonts need the application: made on first use.
  if (!stock[3].object) {
    stock[3].object = systemFont();
    stock[4].object = systemFont();
  }
  return stock;
}
// Must equal the number of rows in stockObjects(), as the searches run up to it.
constexpr int kStockCount = 6;

void* handleOfStock(const std::shared_ptr<GdiObject>& object) {
  Stock* stock = stockObjects();
  for (int i = 0; i < kStockCount; ++i)
    if (stock[i].object == object) return stock[i].handle;
  return nullptr;
}

}  // namespace

// Recursive, so a thread that already holds it can call another entry point that takes it.
std::recursive_mutex& uiLock() {
  static std::recursive_mutex m;
  return m;
}

Bitmap::~Bitmap() { win32::freeZeroed(bits, bitsBytes); }

// Makes zeroed memory of 4 bytes a pixel, so 1920 x 1080 takes 8,294,400 bytes. Dividing the
// product back catches a wrap where size_t is narrow. The new block is obtained before the old one
// goes, so a failed call leaves the bitmap as it was.
bool Bitmap::allocate(int w, int h, bool bottomUpRows) {
  if (w <= 0 || h <= 0) return false;
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  if (bytes / 4 / static_cast<std::size_t>(w) != static_cast<std::size_t>(h) || bytes > kMaxBitmapBytes) return false;
  auto* memory = static_cast<std::uint8_t*>(win32::allocateZeroed(bytes));
  if (!memory) return false;
  win32::freeZeroed(bits, bitsBytes);
  bits = memory;
  bitsBytes = bytes;
  width = w;
  height = h;
  bottomUp = bottomUpRows;
  return true;
}

// Keeps the overlapping top-left part and leaves the rest zero: going from 100x50 to 80x60 keeps
// 80x50 pixels. Sizes below 1 become 1. A real change of size moves the pixels, so pointers and
// images onto the old memory end here.
bool Bitmap::resize(int w, int h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  // A window shown again at its size keeps its pixels where they are (no copy of a whole screen).
  if (bits && w == width && h == height) return true;
  Bitmap fresh;
  if (!fresh.allocate(w, h, bottomUp)) return false;
  const int cw = std::min(width, fresh.width);
  const int ch = std::min(height, fresh.height);
  for (int y = 0; y < ch; ++y) std::memcpy(fresh.row(y), row(y), static_cast<std::size_t>(cw) * 4);
  // The old memory leaves with fresh, whose destructor frees it. Pointer and byte count must move
  // together, because the destructor passes both to freeZeroed.
  std::swap(bits, fresh.bits);
  std::swap(bitsBytes, fresh.bitsBytes);
  width = fresh.width;
  height = fresh.height;
  return true;
}

// Stores the new handle in the object too, so that SelectObject and GetCurrentObject can answer
// with it later.
void* insertObject(std::shared_ptr<GdiObject> object) {
  Table& t = table();
  const std::uintptr_t id = t.next;
  t.next += 4;
  object->handle = reinterpret_cast<void*>(id);
  t.objects.emplace(id, std::move(object));
  return reinterpret_cast<void*>(id);
}

// Returns a share of the object, so it outlives an erase for as long as the caller holds it. A
// handle missing from the table goes on to the stock array, which makes the stock fonts if they do
// not exist yet.
std::shared_ptr<GdiObject> lookupObject(const void* handle) {
  if (!handle) return nullptr;
  Table& t = table();
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it != t.objects.end()) return it->second;
  Stock* stock = stockObjects();
  for (int i = 0; i < kStockCount; ++i)
    if (stock[i].handle == handle) return stock[i].object;
  return nullptr;
}

std::shared_ptr<Dc> lookupDc(HDC hdc) {
  auto object = lookupObject(hdc);
  // The kind must be checked before the cast: a bitmap or brush handle passed as an HDC ends here
  // as a null DC.
  if (!object || object->kind != Kind::Dc) return nullptr;
  return std::static_pointer_cast<Dc>(object);
}

// Drops the table's share only; other holders keep the object alive. The handle is cleared first,
// since the erase may destroy the object, and a remaining holder must not report a dead handle.
// Stock handles are not in the table and are left alone.
void eraseObject(const void* handle) {
  Table& t = table();
  const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end()) return;
  it->second->handle = nullptr;
  t.objects.erase(it);
}

// Starts a DC on the given bitmap, which is counted as selected before its pointer is moved away.
// A null window marks a memory DC, which SelectObject and GetObjectType test for.
HDC createDcOn(std::shared_ptr<Bitmap> bitmap, HWND window) {
  auto dc = std::make_shared<Dc>();
  bitmap->selectedCount++;
  dc->bitmap = std::move(bitmap);
  dc->font = systemFont();
  dc->brush = std::static_pointer_cast<Brush>(stockObjects()[0].object);
  dc->window = window;
  return static_cast<HDC>(insertObject(dc));
}

// Clips the rectangle to the bitmap, right and bottom excluded. Columns -5 to 10 on a bitmap 8
// wide become 0 to 8. The right edge is clamped from the left one, so a reversed rectangle such as
// 6 to 2 becomes empty instead of giving a negative length.
void fillPixels(Bitmap& bitmap, int l, int t, int r, int b, std::uint32_t pixel) {
  l = std::clamp(l, 0, bitmap.width);
  t = std::clamp(t, 0, bitmap.height);
  r = std::clamp(r, l, bitmap.width);
  b = std::clamp(b, t, bitmap.height);
  if (l == r || t == b) return;
  // One row filled, then copied: a large fill is mostly copies.
  std::uint32_t* first = bitmap.row(t) + l;
  std::fill(first, first + (r - l), pixel);
  for (int y = t + 1; y < b; ++y) std::memcpy(bitmap.row(y) + l, first, static_cast<std::size_t>(r - l) * 4);
}

}  // namespace ui::detail

using namespace ui::detail;

HDC CreateCompatibleDC(HDC) {
  // Comes first because createDcOn needs the system font, and fonts need the application.
  ui::ensureApplication();
  std::lock_guard g(uiLock());
  return createDcOn(stockBitmap(), nullptr);
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  if (!dc) return FALSE;
  // Lowering the count frees the bitmap for DeleteObject or for selection into another DC. The
  // slots are emptied as well, so a leftover share of the DC does not keep its objects alive.
  if (dc->bitmap) dc->bitmap->selectedCount--;
  if (dc->font) dc->font->selectedCount--;
  if (dc->brush) dc->brush->selectedCount--;
  dc->bitmap.reset();
  dc->font.reset();
  dc->brush.reset();
  eraseObject(hdc);
  return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD) {
  // Cleared before any check, so each failing return leaves the caller with a null pixel pointer.
  if (ppvBits) *ppvBits = nullptr;
  if (!pbmi || usage != DIB_RGB_COLORS || hSection) return nullptr;
  const BITMAPINFOHEADER& h = pbmi->bmiHeader;
  // A height of -480 gives 480 rows stored top-down, 480 gives them bottom-up. The lowest LONG is
  // refused because its negation does not fit the type.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB ||
      h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min())
    return nullptr;
  auto bitmap = std::make_shared<Bitmap>();
  if (!bitmap->allocate(h.biWidth, h.biHeight > 0 ? h.biHeight : -h.biHeight, h.biHeight > 0)) return nullptr;
  bitmap->dibSection = true;
  bitmap->header = h;
  // The caller's header may be a longer one; only the basic part is kept, so its size field must
  // say so. The image size is worked out anew: 640 x 480 gives 1,228,800. The sign of the height
  // stays as given.
  bitmap->header.biSize = sizeof(BITMAPINFOHEADER);
  bitmap->header.biSizeImage = static_cast<DWORD>(static_cast<std::size_t>(bitmap->width) * bitmap->height * 4);
  std::lock_guard g(uiLock());
  // This is the memory that drawing calls write into, not a copy; it goes when the bitmap is
  // destroyed.
  if (ppvBits) *ppvBits = bitmap->bits;
  return static_cast<HBITMAP>(insertObject(bitmap));
}

HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy) {
  auto bitmap = std::make_shared<Bitmap>();
  // Refuses zero and negative sizes. As dibSection is not set here, GetObjectW later reports no
  // pixel pointer for this bitmap.
  if (!bitmap->allocate(cx, cy, false)) return nullptr;
  std::lock_guard g(uiLock());
  return static_cast<HBITMAP>(insertObject(bitmap));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto brush = std::make_shared<Brush>();
  brush->color = color & 0x00FFFFFF;
  std::lock_guard g(uiLock());
  return static_cast<HBRUSH>(insertObject(brush));
}

HGDIOBJ GetStockObject(int i) {
  ui::ensureApplication();
  std::lock_guard g(uiLock());
  Stock* stock = stockObjects();
  // Stops before the last row: the stock bitmap has no index of its own, yet an index of 255 would
  // give 0x1FF and match it.
  for (int k = 0; k < kStockCount - 1; ++k)
    if (stock[k].handle == reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x100 + i))) return stock[k].handle;
  return nullptr;
}

namespace {

// Puts `next` in `slot` and returns the handle of what it replaces.
template <typename T>
HGDIOBJ swapSelected(std::shared_ptr<T>& slot, std::shared_ptr<T> next) {
  std::shared_ptr<T> old = std::exchange(slot, std::move(next));
  // Counting the new object before lowering the old one leaves the count unchanged when a font or
  // brush is selected again over itself.
  slot->selectedCount++;
  if (!old) return nullptr;
  old->selectedCount--;
  if (old->stock) return handleOfStock(old);
  return old->handle;  // none when its handle was deleted while selected (DeleteObject refuses that)
}

}  // namespace

// Each refusal returns null before anything is swapped, so the DC keeps its selection.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  auto object = lookupObject(h);
  if (!dc || !object) return nullptr;
  switch (object->kind) {
    case Kind::Bitmap: {
      auto bitmap = std::static_pointer_cast<Bitmap>(object);
      if (dc->window) return nullptr;  // a window DC draws into its window only
      // Must come before the count test, which would refuse this bitmap for being selected, though
      // it is in this very DC.
      if (bitmap == dc->bitmap) return h;
      if (bitmap->selectedCount > 0 && !bitmap->stock) return nullptr;  // in another DC
      return swapSelected(dc->bitmap, bitmap);
    }
    case Kind::Font:
      return swapSelected(dc->font, std::static_pointer_cast<Font>(object));
    case Kind::Brush:
      return swapSelected(dc->brush, std::static_pointer_cast<Brush>(object));
    case Kind::Dc:
      return nullptr;
  }
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  if (!dc) return nullptr;
  std::shared_ptr<GdiObject> object;
  if (type == OBJ_BITMAP) object = dc->bitmap;
  if (type == OBJ_FONT) object = dc->font;
  if (type == OBJ_BRUSH) object = dc->brush;
  // Types without a slot in the DC, such as OBJ_PEN, end here.
  if (!object) return nullptr;
  if (object->stock) return handleOfStock(object);
  return object->handle;  // none for a window's client area, which has no handle of its own
}

// A selected object is refused, so a caller first selects the previous one back and then deletes.
// DCs are refused as well and go through DeleteDC, which also releases their selections.
BOOL DeleteObject(HGDIOBJ ho) {
  std::lock_guard g(uiLock());
  auto object = lookupObject(ho);
  if (!object || object->kind == Kind::Dc) return FALSE;
  if (object->stock) return TRUE;  // the platform accepts it and keeps the object
  if (object->selectedCount > 0) return FALSE;
  eraseObject(ho);
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ h) {
  std::lock_guard g(uiLock());
  auto object = lookupObject(h);
  if (!object) return 0;
  switch (object->kind) {
    case Kind::Dc:
      return std::static_pointer_cast<Dc>(object)->window ? OBJ_DC : OBJ_MEMDC;
    case Kind::Bitmap:
      return OBJ_BITMAP;
    case Kind::Font:
      return OBJ_FONT;
    case Kind::Brush:
      return OBJ_BRUSH;
  }
  return 0;
}

int GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
  std::lock_guard g(uiLock());
  auto object = lookupObject(h);
  if (!object || object->kind != Kind::Bitmap) return 0;
  auto& bitmap = static_cast<Bitmap&>(*object);
  DIBSECTION ds{};
  ds.dsBm.bmWidth = bitmap.width;
  ds.dsBm.bmHeight = bitmap.height;
  ds.dsBm.bmWidthBytes = bitmap.width * 4;
  ds.dsBm.bmPlanes = 1;
  ds.dsBm.bmBitsPixel = 32;
  ds.dsBm.bmBits = bitmap.dibSection ? bitmap.bits : nullptr;
  ds.dsBmih = bitmap.header;
  // A null buffer asks for the size needed. Otherwise c decides the form: a DIB section with room
  // for a DIBSECTION gets one, any bitmap with room for just a BITMAP gets that, and less room
  // gives 0 with nothing written.
  if (!pv) return bitmap.dibSection ? static_cast<int>(sizeof(DIBSECTION)) : static_cast<int>(sizeof(BITMAP));
  if (bitmap.dibSection && c >= static_cast<int>(sizeof(DIBSECTION))) {
    std::memcpy(pv, &ds, sizeof(DIBSECTION));
    return sizeof(DIBSECTION);
  }
  if (c < static_cast<int>(sizeof(BITMAP))) return 0;
  std::memcpy(pv, &ds.dsBm, sizeof(BITMAP));
  return sizeof(BITMAP);
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  if (!dc) return CLR_INVALID;
  // Returns the colour it replaces. Masking off the top byte keeps stored colours at or below
  // 0x00FFFFFF, so none can be mistaken for CLR_INVALID.
  return std::exchange(dc->bkColor, color & 0x00FFFFFF);
}

COLORREF GetBkColor(HDC hdc) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  return dc ? dc->bkColor : CLR_INVALID;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->textColor, color & 0x00FFFFFF);
}

COLORREF GetTextColor(HDC hdc) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  return dc ? dc->textColor : CLR_INVALID;
}

int SetBkMode(HDC hdc, int mode) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  // Zero can signal failure because the two modes are 1 and 2.
  if (!dc || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  return std::exchange(dc->bkMode, mode);
}

int GetBkMode(HDC hdc) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  return dc ? dc->bkMode : 0;
}

// Paints with the brush passed in, not the one selected into the DC. A null brush counts as
// success and leaves the pixels untouched.
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hDC);
  auto object = lookupObject(hbr);
  if (!dc || !lprc || !object || object->kind != Kind::Brush) return 0;
  auto& brush = static_cast<Brush&>(*object);
  if (!brush.null) fillPixels(*dc->bitmap, lprc->left, lprc->top, lprc->right, lprc->bottom, pixelOf(brush.color));
  return 1;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  if (!dc || x < 0 || y < 0 || x >= dc->bitmap->width || y >= dc->bitmap->height) return CLR_INVALID;
  return colorOf(dc->bitmap->row(y)[x]);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  if (!dc || x < 0 || y < 0 || x >= dc->bitmap->width || y >= dc->bitmap->height) return CLR_INVALID;
  dc->bitmap->row(y)[x] = pixelOf(color);
  return color & 0x00FFFFFF;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  std::lock_guard g(uiLock());
  auto dst = lookupDc(hdc);
  auto src = lookupDc(hdcSrc);
  if (!dst || !src || rop != SRCCOPY || cx < 0 || cy < 0) return FALSE;
  // Clip against both bitmaps, moving both origins together (in 64 bits: callers' origins may be
  // anywhere).
  auto clip = [](int& d, int& s, int& n, int dLimit, int sLimit) {
    long long dd = d, ss = s, nn = n;
    // Example: destination -10, source 5, length 100, limits 50 and 60. The shift is 10, giving
    // origins 0 and 15 and a length of min(90, 50, 45) = 45.
    const long long shift = std::max({0LL, -dd, -ss});
    dd += shift;
    ss += shift;
    nn = std::min({nn - shift, dLimit - dd, sLimit - ss});
    if (nn <= 0) return false;
    d = static_cast<int>(dd);
    s = static_cast<int>(ss);
    n = static_cast<int>(nn);
    return true;
  };
  // A copy clipped away entirely still succeeds, having drawn nothing.
  if (!clip(x, x1, cx, dst->bitmap->width, src->bitmap->width) ||
      !clip(y, y1, cy, dst->bitmap->height, src->bitmap->height))
    return TRUE;
  // Within one bitmap the copy may overlap: rows go in the order that reads each source row before
  // it is written over (bottom first when moving down), each row as a move.
  // Between two bitmaps each row is one pass that copies and clears the top byte together.
  const bool same = src->bitmap == dst->bitmap;
  // Moving 3 rows from 0 to 1 copies rows 2, 1, 0; going upwards in the list, row 0 would land on
  // row 1 before it was read.
  const bool down = same && y > y1;
  for (int i = 0; i < cy; ++i) {
    const int r = down ? cy - 1 - i : i;
    std::uint32_t* to = dst->bitmap->row(y + r) + x;
    const std::uint32_t* from = src->bitmap->row(y1 + r) + x1;
    if (!same) {
      for (int c = 0; c < cx; ++c) to[c] = from[c] & 0x00FFFFFF;
      continue;
    }
    std::memmove(to, from, static_cast<std::size_t>(cx) * 4);
    for (int c = 0; c < cx; ++c) to[c] &= 0x00FFFFFF;
  }
  return TRUE;
}

BOOL AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc, int xoriginSrc,
                int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn) {
  std::lock_guard g(uiLock());
  auto dst = lookupDc(hdcDest);
  auto src = lookupDc(hdcSrc);
  if (!dst || !src || ftn.BlendOp != AC_SRC_OVER || ftn.BlendFlags != 0 || (ftn.AlphaFormat & ~AC_SRC_ALPHA) != 0)
    return FALSE;
  if (wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0) return FALSE;
  const Bitmap& s = *src->bitmap;
  // Tested before the empty sizes below, so a source rectangle outside its bitmap fails even when
  // there is nothing to draw.
  if (xoriginSrc < 0 || yoriginSrc < 0 || static_cast<long long>(xoriginSrc) + wSrc > s.width ||
      static_cast<long long>(yoriginSrc) + hSrc > s.height)
    return FALSE;
  if (wDest == 0 || hDest == 0 || wSrc == 0 || hSrc == 0) return TRUE;
  Bitmap& d = *dst->bitmap;
  const std::uint32_t sca = ftn.SourceConstantAlpha;
  const bool perPixel = (ftn.AlphaFormat & AC_SRC_ALPHA) != 0;
  constexpr std::uint32_t k255Sq = 255 * 255;
  // The destination rows and columns (relative to its origin) that fall inside the bitmap.
  auto span = [](int origin, int size, int limit, int& from, int& to) {
    // Example with size 50 and limit 100: origin -20 gives 20 to 50, origin 80 gives 0 to 20,
    // origin 120 gives an empty span. Offsets stay relative to the unclipped rectangle, so
    // clipping does not alter the scaling.
    from = static_cast<int>(std::clamp(-static_cast<long long>(origin), 0LL, static_cast<long long>(size)));
    to = static_cast<int>(std::clamp(static_cast<long long>(limit) - origin, static_cast<long long>(from),
                                     static_cast<long long>(size)));
  };
  int y0, y1, x0, x1;
  span(yoriginDest, hDest, d.height, y0, y1);
  span(xoriginDest, wDest, d.width, x0, x1);
  if (y0 >= y1 || x0 >= x1) return TRUE;
  // Blending a bitmap onto itself reads a copy, so every source pixel is read before it changes.
  std::vector<std::uint32_t> copy;
  if (&s == &d) {
    copy.resize(static_cast<std::size_t>(wSrc) * hSrc);
    for (int r = 0; r < hSrc; ++r)
      std::memcpy(&copy[static_cast<std::size_t>(r) * wSrc], s.row(yoriginSrc + r) + xoriginSrc,
                  static_cast<std::size_t>(wSrc) * 4);
  }
  auto sourceRow = [&](int r) -> const std::uint32_t* {
    // The copy holds just the source rectangle, so its rows start at 0 and are wSrc wide. Empty
    // means two different bitmaps, as zero source sizes have already returned.
    return copy.empty() ? s.row(yoriginSrc + r) + xoriginSrc : &copy[static_cast<std::size_t>(r) * wSrc];
  };
  // Nearest source pixel: the one under the destination pixel's centre.
  std::vector<int> column(static_cast<std::size_t>(x1 - x0));
  // Worked out once, as it is the same for each row. Stretching 2 pixels to 4 gives columns 0, 0,
  // 1, 1. Since 2 * dx + 1 is less than 2 * wDest, the result stays below wSrc.
  for (int dx = x0; dx < x1; ++dx)
    column[static_cast<std::size_t>(dx - x0)] =
        static_cast<int>(((2 * static_cast<std::int64_t>(dx) + 1) * wSrc) / (2 * static_cast<std::int64_t>(wDest)));
  for (int dy = y0; dy < y1; ++dy) {
    const int sy =
        static_cast<int>(((2 * static_cast<std::int64_t>(dy) + 1) * hSrc) / (2 * static_cast<std::int64_t>(hDest)));
    const std::uint32_t* in = sourceRow(sy);
    std::uint32_t* out = d.row(yoriginDest + dy) + xoriginDest;
    for (int dx = x0; dx < x1; ++dx) {
      const std::uint32_t sp = in[column[static_cast<std::size_t>(dx - x0)]];
      const std::uint32_t a = perPixel ? sp >> 24 : 255;
      // Exact shortcuts of the formula below: at full constant alpha an opaque source replaces
      // the destination and an all-zero premultiplied one leaves it; a constant alpha of 0 leaves
      // it too.
      if (sca == 255 && a == 255) {
        out[dx] = sp;
        continue;
      }
      if (sca == 0 || (sca == 255 && sp == 0)) continue;
      const std::uint32_t dp = out[dx];
      // The destination's share in units of 255 squared, so that the one division below is the
      // only rounding. With sca 128, a 255, source 200 and destination 100, keep is 32385 and the
      // result is 150. The sums stay far below 32 bits.
      const std::uint32_t keep = k255Sq - a * sca;
      std::uint32_t result = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t sc = (sp >> shift) & 0xFF;
        const std::uint32_t dc = (dp >> shift) & 0xFF;
        const std::uint32_t v = (sc * sca * 255 + dc * keep + k255Sq / 2) / k255Sq;
        // A source channel larger than its alpha can push the sum past 255: source 255 with alpha
        // 0 over 255 gives 510. Unlimited, it would spill into the next channel.
        result |= std::min<std::uint32_t>(v, 255) << shift;
      }
      out[dx] = result;
    }
  }
  return TRUE;
}

// The drawing calls here write to pixel memory before they return, so nothing is queued.
BOOL GdiFlush() { return TRUE; }

namespace ui {

GdiObjectCounts gdiObjectCounts() {
  std::lock_guard g(uiLock());
  GdiObjectCounts counts;
  // Walks the handle table, so an object that has no handle, such as a bitmap held only by a DC,
  // is not counted.
  for (auto& [id, object] : detail::table().objects) {
    switch (object->kind) {
      case Kind::Dc:
        ++counts.dcs;
        break;
      case Kind::Bitmap:
        ++counts.bitmaps;
        break;
      case Kind::Font:
        ++counts.fonts;
        break;
      case Kind::Brush:
        ++counts.brushes;
        break;
    }
  }
  return counts;
}

namespace {

// Copying through row() puts the top row first whichever way the bitmap is stored. The image owns
// its pixels and stays usable after the lock is released.
QImage toImage(const Bitmap& bitmap) {
  QImage image(bitmap.width, bitmap.height, QImage::Format_ARGB32);
  for (int y = 0; y < bitmap.height; ++y)
    std::memcpy(image.scanLine(y), bitmap.row(y), static_cast<std::size_t>(bitmap.width) * 4);
  return image;
}

}  // namespace

QImage imageOfDc(HDC hdc) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  return dc ? toImage(*dc->bitmap) : QImage();
}

QImage pixelsOfDc(HDC hdc) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  // The image below starts at the first byte and steps forward a row at a time, which would show a
  // bottom-up bitmap upside down.
  if (!dc || !dc->bitmap || dc->bitmap->bottomUp || !dc->bitmap->bits) return QImage();
  Bitmap& b = *dc->bitmap;
  // Wraps the memory without owning it. The lock ends on return, so later painting runs outside
  // it, and resizing the bitmap leaves the image pointing at freed memory.
  return QImage(b.bits, b.width, b.height, static_cast<qsizetype>(b.width) * 4, QImage::Format_RGB32);
}

QImage imageOfBitmap(HBITMAP bitmap) {
  std::lock_guard g(uiLock());
  auto object = lookupObject(bitmap);
  if (!object || object->kind != Kind::Bitmap) return QImage();
  return toImage(static_cast<Bitmap&>(*object));
}

}  // namespace ui
