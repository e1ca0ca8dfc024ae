#include "viewer/forms/ListRowText.h"

#include <QImage>
#include <algorithm>

#include "platform/win32/codepage.h"
#include "viewer/core/language.h"
#include "viewer/core/text_fit.h"
#include "viewer/forms/MenuLists.h"
#include "viewer/forms/SkinText.h"

namespace forms {

namespace {
constexpr std::size_t kRowTextUnits = 512;

QRgb rgbOf(TColor c) {
  return 0xFF000000u | (static_cast<QRgb>(c & 0xFF) << 16) | (static_cast<QRgb>(c & 0xFF00)) |
         (static_cast<QRgb>(c >> 16 & 0xFF));
}
}  // namespace

void reserveRowsFor(MenuListView& list, int row) {
  int rows = 8;
  while (rows < row + 1) rows *= 2;
  list.reserveRows(rows);
}

std::string rowFaceBytes(const UnicodeString& face) {
  char bytes[128] = {};
  WideCharToMultiByte(viewer::LanguageCodePage, 0, face.c_str(), -1, bytes, 127, nullptr, nullptr);
  return bytes;
}

UnicodeString fitRowText(const std::string& face, WORD width, WORD height, LONG maxWidth, const UnicodeString& text) {
  HDC dc = CreateCompatibleDC(nullptr);
  const UnicodeString whole = text.substr(0, kRowTextUnits - 1);
  WORD w = 0, h = 0;
  if (viewer::MeasureText(dc, face.c_str(), width, height, whole.c_str(), &w, &h) && w <= maxWidth) {
    DeleteDC(dc);
    return whole;
  }
  WCHAR out[kRowTextUnits] = {};
  const DWORD shortened =
      viewer::FitTextToWidth(dc, face.c_str(), width, height, maxWidth, whole.c_str(), out, kRowTextUnits);
  DeleteDC(dc);
  UnicodeString result(out);
  if (shortened) result += u"...";
  return result;
}

// The rows' texts are drawn in whole pixels: the lists recolour every pixel of a row that is not
// the key (black at rest, white on the selection bar), and smoothed edges blended with the key
// would turn into ink of full strength, filling the counters and running the glyphs together. On a
// dense screen the text is drawn again at the screen's pixels into the picture's 2x one: doubled
// from the 1x glyphs, a CJK title's strokes ran into one another.
void drawRowText(TImage* picture, int x, int y, WORD height, WORD width, const std::string& face,
                 const UnicodeString& text, TColor color, int weight) {
  WCHAR wideFace[128] = {};
  MultiByteToWideChar(viewer::LanguageCodePage, 0, face.c_str(), -1, wideFace, 127);
  picture->Picture->Bitmap->drawAtBothDensities([&](HDC dc, int scale) {
    HFONT font = CreateFontW(height * scale, width * scale, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH, wideFace);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetTextColor(dc, static_cast<COLORREF>(color));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, std::clamp(x, 0, 0xFFFF) * scale, std::clamp(y, 0, 0xFFFF) * scale, text.c_str(),
             static_cast<int>(std::min<std::size_t>(text.size(), 0xFFFF)));
    if (font) {
      SelectObject(dc, old);  // a font cannot be deleted while selected
      DeleteObject(font);
    }
  });
}

void recolourRect(TImage* picture, int left, int top, int right, int bottom, long from, TColor to) {
  const QRgb want = from < 0 ? 0 : rgbOf(static_cast<TColor>(from)) & 0xFFFFFF;
  const QRgb value = rgbOf(to);
  picture->Picture->Bitmap->editAtBothDensities([&](QImage& image, int scale) {
    const QRect area =
        QRect(QPoint(left, top) * scale, QPoint(right + 1, bottom + 1) * scale - QPoint(1, 1)).intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = area.left(); x <= area.right(); ++x)
        if (from < 0 || (line[x] & 0xFFFFFF) == want) line[x] = value;
    }
  });
}

void highlightTwoLineRow(TImage* text, int left, int row, bool selected) {
  recolourRect(text, left, kTwoLineRowHeight * row, kMenuListWidth, kTwoLineRowHeight * row + kTwoLineRowHeight - 2,
               selected ? 0x000000 : 0xFFFFFF, selected ? clWhite : clBlack);
}

}  // namespace forms
