// GDI drawing over Qt: memory device contexts, 32-bit DIB sections whose pixel pointer is the
// memory drawn into, brushes, fonts (QFont with the platform's metric rules), opaque or
// transparent text, rectangle fills, copies and AlphaBlend with the platform's formula.
//
// Handles are process-wide: a DC made in one plug-in (or on one thread) may be drawn into and
// deleted in another; every call takes the one GDI lock. Only 32 bits per pixel exist. What GDI
// writes (fills, text, copies) carries alpha 0, as the platform's GDI leaves it; AlphaBlend is
// the one call that reads and writes alpha.
//
// Deleting follows the platform's rules: DeleteObject refuses an object that is selected into a
// DC and a stock object; DeleteDC lets go of what the DC selected. ui::gdiObjectCounts() tells
// tests what is still alive.
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

class QImage;

// GetObjectType / GetCurrentObject kinds.
inline constexpr UINT OBJ_PEN = 1;
inline constexpr UINT OBJ_BRUSH = 2;
inline constexpr UINT OBJ_DC = 3;
inline constexpr UINT OBJ_FONT = 6;
inline constexpr UINT OBJ_BITMAP = 7;
inline constexpr UINT OBJ_MEMDC = 10;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;

inline constexpr UINT DIB_RGB_COLORS = 0;

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Raster operations: only the plain copy exists.
inline constexpr DWORD SRCCOPY = 0x00CC0020;

// CLR_INVALID: what colour calls answer for a bad DC or a point outside the bitmap.
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// CreateFontW arguments.
inline constexpr int FW_DONTCARE = 0;
inline constexpr int FW_THIN = 100;
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_SEMIBOLD = 600;
inline constexpr int FW_BOLD = 700;
inline constexpr int FW_EXTRABOLD = 800;
inline constexpr int FW_HEAVY = 900;
inline constexpr DWORD ANSI_CHARSET = 0;
inline constexpr DWORD DEFAULT_CHARSET = 1;
inline constexpr DWORD SHIFTJIS_CHARSET = 128;
inline constexpr DWORD OUT_DEFAULT_PRECIS = 0;
inline constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
inline constexpr DWORD DEFAULT_QUALITY = 0;
inline constexpr DWORD NONANTIALIASED_QUALITY = 3;
inline constexpr DWORD ANTIALIASED_QUALITY = 4;
inline constexpr DWORD CLEARTYPE_QUALITY = 5;
inline constexpr DWORD DEFAULT_PITCH = 0;
inline constexpr DWORD FIXED_PITCH = 1;
inline constexpr DWORD VARIABLE_PITCH = 2;
inline constexpr DWORD FF_DONTCARE = 0x00;
inline constexpr DWORD FF_ROMAN = 0x10;
inline constexpr DWORD FF_SWISS = 0x20;
inline constexpr DWORD FF_MODERN = 0x30;

// AlphaBlend.
inline constexpr BYTE AC_SRC_OVER = 0x00;
inline constexpr BYTE AC_SRC_ALPHA = 0x01;
struct BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
};

// GetObjectW on a bitmap.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

// A memory DC starts with a 1x1 stock bitmap, the system font, a white brush, a white
// background, black text and the opaque background mode. `hdc` is accepted and ignored (every
// DC here is compatible with the screen).
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);

// A 32 bpp BI_RGB section (40-byte header or larger; positive height bottom-up, negative
// top-down), zero-filled; *ppvBits receives the pixels (rows of width x 4 bytes, no padding).
// Anything else (other depths, compressions, planes != 1, a size past 2^31 bytes) gives NULL.
// A file-mapping section is not supported: `hSection` must be NULL.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                         DWORD offset);
// A top-down 32 bpp bitmap without a pixel pointer.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);

HBRUSH CreateSolidBrush(COLORREF color);
HGDIOBJ GetStockObject(int i);

// Selecting a bitmap, font or brush returns the one it replaces (NULL on failure). A bitmap is
// selected into at most one DC at a time.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
BOOL DeleteObject(HGDIOBJ ho);
DWORD GetObjectType(HGDIOBJ h);
// Bitmaps only: a BITMAP, or a DIBSECTION for a DIB section (bmBits is its pixel pointer).
int GetObjectW(HGDIOBJ h, int c, LPVOID pv);

COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);

// Fills with the brush's colour (right and bottom edges excluded), clipped to the bitmap.
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
// SRCCOPY between (or within) DCs, clipped to both bitmaps.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

// Height > 0: cell height (ascent + descent); < 0: character (em) height; 0: 16 pixels. Width 0
// keeps the face's own proportions, else the average character width is stretched to it. A face
// that is not installed falls back to the closest installed one; characters the face lacks (such
// as Japanese) come from a fallback face (the CJK fonts). The face ui::kTestCellFace selects the
// fixed-cell test font (see below).
HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName);

// (x, y) is the top-left corner of the text's cell. The opaque mode fills the text extent with
// the background colour first. Text whose extent does not fit 32 bits is refused.
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, SIZE* psizl);

// Source-over blending, stretched (nearest pixel) when the sizes differ. With SCA the constant
// alpha and A the source pixel's alpha (AC_SRC_ALPHA: premultiplied source) or 255 (without):
//   dst = src * SCA / 255 + dst * (1 - A * SCA / 255^2)     for each of B, G, R and alpha
// rounded to the nearest integer once, and limited to 255. The source rectangle must lie inside
// the source bitmap; the destination is clipped.
BOOL AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc, int xoriginSrc,
                int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn);
BOOL GdiFlush();

namespace ui {

// The fixed-cell test font. With cell width w (the CreateFontW width, or half the height when it
// is 0) and height h (the absolute CreateFontW height, 16 when 0), a text of n units measures
// n*w by h. Each character other than a space fills its cell in the text colour except the cell's
// last column and last row, which show the background; so layouts can be checked to the pixel.
inline constexpr WCHAR kTestCellFace[] = u"DTV Test Cell";

struct GdiObjectCounts {
  std::size_t dcs = 0;  // memory DCs and window DCs not yet released
  std::size_t bitmaps = 0;
  std::size_t fonts = 0;
  std::size_t brushes = 0;
  std::size_t total() const { return dcs + bitmaps + fonts + brushes; }
};
// Live objects made by the calls above (stock objects are not counted).
GdiObjectCounts gdiObjectCounts();

// A copy of the bitmap selected into `hdc` as a top-down ARGB32 image (alpha as stored, not
// premultiplied); a null image for a bad DC.
QImage imageOfDc(HDC hdc);
// The same for a bitmap handle.
QImage imageOfBitmap(HBITMAP bitmap);
// The memory of the top-down bitmap selected into `hdc` as an RGB32 image that draws straight
// into it (QPainter writes alpha 255, GDI reads the colours alone); valid while the DC keeps that
// bitmap selected. A null image for a bad DC or a bottom-up bitmap. For the form layer's painter.
QImage pixelsOfDc(HDC hdc);

}  // namespace ui
