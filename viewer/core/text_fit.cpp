#include "viewer/core/text_fit.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win32/codepage.h"
#include "viewer/core/language.h"

namespace viewer {

namespace {

constexpr int kFaceUnits = 128;  // 127 characters and the terminator

// The windows' bold font selected into a DC for one measurement; the DC gets its old font back
// before the new one is deleted (a selected font cannot be deleted).
class SelectedFont {
 public:
  SelectedFont(HDC dc, const char* faceName, WORD charWidth, WORD charHeight) : dc_(dc) {
    WCHAR face[kFaceUnits] = {};
    if (faceName) MultiByteToWideChar(LanguageCodePage, 0, faceName, -1, face, kFaceUnits - 1);
    font_ = CreateFontW(charHeight, charWidth, 0, 0, FW_SEMIBOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, face);
    if (font_) old_ = SelectObject(dc_, font_);
  }
  ~SelectedFont() {
    if (old_) SelectObject(dc_, old_);
    if (font_) DeleteObject(font_);
  }
  SelectedFont(const SelectedFont&) = delete;
  SelectedFont& operator=(const SelectedFont&) = delete;

 private:
  HDC dc_;
  HFONT font_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

std::size_t unitsOf(LPCWSTR text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n]) ++n;
  return n;
}

bool widthOf(HDC dc, LPCWSTR text, std::size_t n, LONG* width) {
  SIZE size{};
  if (!GetTextExtentPoint32W(dc, text, static_cast<int>(n), &size)) return false;
  *width = size.cx;
  return true;
}

}  // namespace

DWORD FitTextToWidth(HDC dc, const char* faceName, WORD charWidth, WORD charHeight, LONG maxWidth, LPCWSTR text,
                     LPWSTR out, int capacity) {
  if (!out || capacity <= 0) return 0;
  std::memset(out, 0, static_cast<std::size_t>(capacity) * sizeof(WCHAR));
  const std::size_t length = text ? unitsOf(text, static_cast<std::size_t>(capacity - 1)) : 0;
  std::copy_n(text, length, out);

  SelectedFont font(dc, faceName, charWidth, charHeight);
  LONG width = 0;
  if (!widthOf(dc, out, length, &width) || width <= maxWidth) return 0;

  // Dropping characters one by one from the end stops at the longest prefix that fits; widths grow
  // with the length, so a search between "fits" and "too wide" finds the same prefix. A failed
  // measurement ends the search where it stands.
  std::size_t fits = 0;         // the empty text ends the shortening in any case
  std::size_t tooWide = length;  // known wider than maxWidth
  while (tooWide - fits > 1) {
    const std::size_t mid = fits + (tooWide - fits) / 2;
    if (!widthOf(dc, out, mid, &width)) {
      fits = tooWide;
      break;
    }
    if (width <= maxWidth) fits = mid;
    else tooWide = mid;
  }
  std::fill(out + fits, out + length, WCHAR{0});
  return fits < length ? 1 : 0;
}

DWORD MeasureText(HDC dc, const char* faceName, WORD charWidth, WORD charHeight, LPCWSTR text, WORD* width,
                  WORD* height) {
  SelectedFont font(dc, faceName, charWidth, charHeight);
  SIZE size{};
  const std::size_t n = text ? unitsOf(text, static_cast<std::size_t>(INT32_MAX)) : 0;
  if (!GetTextExtentPoint32W(dc, text, static_cast<int>(n), &size)) return 0;
  if (width) *width = static_cast<WORD>(size.cx);
  if (height) *height = static_cast<WORD>(size.cy);
  return 1;
}

}  // namespace viewer
