// Fonts and text: CreateFontW mapped onto QFont (or the fixed-cell test font), extents and
// TextOutW rendered through a coverage mask so opaque and transparent text share one path.
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/ui/application.h"
#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"

namespace ui::detail {
namespace {

// The height CreateFontW's 0 stands for.
constexpr int kDefaultCellHeight = 16;

bool isTestFace(LPCWSTR face) {
  if (!face) return false;
  return std::u16string_view(face) == std::u16string_view(ui::kTestCellFace);
}

QString toQString(const WCHAR* text, int count) { return QString::fromUtf16(text, count); }

// Point sizes follow the cell height the platform asks for: with a positive height the
// ascent plus descent, with a negative one the em height.
void applyHeight(QFont& font, int height) {
  if (height < 0) {
    font.setPixelSize(std::max(1, -height));
    return;
  }
  const int cell = height == 0 ? kDefaultCellHeight : height;
  font.setPixelSize(cell);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int got = QFontMetrics(font).height();
    if (got <= 0 || got == cell) return;
    const int next = std::max(1, static_cast<int>(std::lround(static_cast<double>(font.pixelSize()) * cell / got)));
    if (next == font.pixelSize()) return;
    font.setPixelSize(next);
  }
}

}  // namespace

std::shared_ptr<Font> systemFont() {
  static std::shared_ptr<Font> font = [] {
    ui::ensureApplication();
    auto f = std::make_shared<Font>();
    f->stock = true;
    f->qfont = QFont(QStringLiteral("sans-serif"));
    f->qfont.setStyleHint(QFont::SansSerif);
    applyHeight(f->qfont, kDefaultCellHeight);
    return f;
  }();
  return font;
}

bool measureText(const Font& font, const WCHAR* text, int count, SIZE* size) {
  if (font.testCell) {
    const long long cx = static_cast<long long>(count) * font.cellWidth;
    if (cx > std::numeric_limits<LONG>::max()) return false;
    size->cx = static_cast<LONG>(cx);
    size->cy = font.cellHeight;
    return true;
  }
  QFontMetrics metrics(font.qfont);
  size->cx = count > 0 ? metrics.horizontalAdvance(toQString(text, count)) : 0;
  size->cy = metrics.height();
  return true;
}

void drawText(Dc& dc, int x, int y, const WCHAR* text, int count) {
  Bitmap& target = *dc.bitmap;
  const Font& font = *dc.font;
  SIZE extent{};
  if (!measureText(font, text, count, &extent)) return;
  if (dc.bkMode == OPAQUE) fillPixels(target, x, y, x + extent.cx, y + extent.cy, pixelOf(dc.bkColor));
  const std::uint32_t ink = pixelOf(dc.textColor);
  if (font.testCell) {
    for (int i = 0; i < count; ++i) {
      if (text[i] == u' ') continue;
      const int left = x + i * font.cellWidth;
      fillPixels(target, left, y, left + font.cellWidth - 1, y + font.cellHeight - 1, ink);
    }
    return;
  }
  if (extent.cx <= 0 || extent.cy <= 0) return;
  // Glyph coverage in the alpha channel of a scratch image, then the ink blended by it.
  QImage mask(extent.cx, extent.cy, QImage::Format_ARGB32_Premultiplied);
  mask.fill(Qt::transparent);
  {
    QPainter painter(&mask);
    painter.setFont(font.qfont);
    painter.setPen(QColor(0, 0, 0, 255));
    painter.drawText(0, QFontMetrics(font.qfont).ascent(), toQString(text, count));
  }
  for (int my = 0; my < extent.cy; ++my) {
    const int ty = y + my;
    if (ty < 0 || ty >= target.height) continue;
    const auto* coverage = reinterpret_cast<const std::uint32_t*>(mask.constScanLine(my));
    std::uint32_t* out = target.row(ty);
    for (int mx = 0; mx < extent.cx; ++mx) {
      const int tx = x + mx;
      if (tx < 0 || tx >= target.width) continue;
      const std::uint32_t a = coverage[mx] >> 24;
      if (a == 0) continue;
      std::uint32_t result = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t t = (ink >> shift) & 0xFF;
        const std::uint32_t d = (out[tx] >> shift) & 0xFF;
        result |= ((t * a + d * (255 - a) + 127) / 255) << shift;
      }
      out[tx] = result;
    }
  }
}

}  // namespace ui::detail

using namespace ui::detail;

HFONT CreateFontW(int cHeight, int cWidth, int, int, int cWeight, DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut,
                  DWORD iCharSet, DWORD, DWORD, DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName) {
  ui::ensureApplication();
  auto font = std::make_shared<Font>();
  if (isTestFace(pszFaceName)) {
    font->testCell = true;
    // Cells up to 4096 pixels: a larger request is taken as the largest.
    constexpr int kLargestCell = 4096;
    font->cellHeight = cHeight == 0 ? kDefaultCellHeight : std::clamp(cHeight < -kLargestCell ? kLargestCell : cHeight < 0 ? -cHeight : cHeight, 1, kLargestCell);
    font->cellWidth = cWidth > 0 ? std::min(cWidth, kLargestCell) : std::max(1, font->cellHeight / 2);
  } else {
    QFont& f = font->qfont;
    QStringList families;
    if (pszFaceName && *pszFaceName) families << QString::fromUtf16(pszFaceName);
    // Japanese text, whatever face was asked for, reaches the CJK fonts.
    if (iCharSet == SHIFTJIS_CHARSET) families << QStringLiteral("Noto Sans CJK JP");
    const DWORD pitch = iPitchAndFamily & 0x3;
    const DWORD family = iPitchAndFamily & 0xF0;
    QFont::StyleHint hint = QFont::AnyStyle;
    if (family == FF_ROMAN) hint = QFont::Serif;
    if (family == FF_SWISS) hint = QFont::SansSerif;
    if (family == FF_MODERN || pitch == FIXED_PITCH) hint = QFont::TypeWriter;
    if (families.isEmpty()) families << (hint == QFont::TypeWriter ? QStringLiteral("monospace") : QStringLiteral("sans-serif"));
    f.setFamilies(families);
    f.setStyleHint(hint, iQuality == NONANTIALIASED_QUALITY ? QFont::NoAntialias : QFont::PreferAntialias);
    f.setFixedPitch(pitch == FIXED_PITCH);
    f.setWeight(static_cast<QFont::Weight>(std::clamp(cWeight == FW_DONTCARE ? FW_NORMAL : cWeight, 1, 1000)));
    f.setItalic(bItalic != 0);
    f.setUnderline(bUnderline != 0);
    f.setStrikeOut(bStrikeOut != 0);
    applyHeight(f, cHeight);
    if (cWidth > 0) {
      const int natural = QFontMetrics(f).averageCharWidth();
      if (natural > 0) f.setStretch(std::clamp(static_cast<int>(std::lround(100.0 * cWidth / natural)), 1, 4000));
    }
  }
  std::lock_guard g(uiLock());
  return static_cast<HFONT>(insertObject(font));
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  SIZE extent{};
  if (!dc || c < 0 || (c > 0 && !lpString) || !measureText(*dc->font, lpString, c, &extent)) return FALSE;
  drawText(*dc, x, y, lpString, c);
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, SIZE* psizl) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  if (!dc || !psizl || c < 0 || (c > 0 && !lpString)) return FALSE;
  return measureText(*dc->font, lpString, c, psizl) ? TRUE : FALSE;
}
