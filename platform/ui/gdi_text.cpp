// Fonts and text: CreateFontW mapped onto QFont (or the fixed-cell test font), extents and
// TextOutW rendered through a coverage mask so opaque and transparent text share one path.
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define UI_TEXT_AVX2 1
#endif
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ui/application.h"
#include "platform/ui/fonts.h"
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
    QFont qfont(QStringLiteral("sans-serif"));
    qfont.setStyleHint(QFont::SansSerif);
    applyHeight(qfont, kDefaultCellHeight);
    f->face = std::make_shared<const FontFace>(qfont);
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
  const QFontMetrics& metrics = font.face->metrics;
  size->cx = count > 0 ? metrics.horizontalAdvance(toQString(text, count)) : 0;
  size->cy = metrics.height();
  return true;
}

namespace {

// The extents of the texts measured lately, by font face and text. A list picture or a caption
// drawn again, or a text measured to be placed and then drawn (each with a font of its own made
// for the purpose), is shaped once for its glyphs rather than a second time for its extent. Faces
// never change once made; an entry holds its face's control block, so a face made after one is
// gone can never be taken for it.
class ExtentCache {
 public:
  bool find(const std::shared_ptr<const FontFace>& face, const WCHAR* text, int count, SIZE* size) {
    if (count > kLongestText) return false;
    probe_.face = face.get();
    probe_.text.assign(text, static_cast<std::size_t>(count));
    const auto it = entries_.find(probe_);
    if (it == entries_.end() || it->second.owner.owner_before(face) || face.owner_before(it->second.owner)) return false;
    *size = it->second.size;
    return true;
  }

  void store(const std::shared_ptr<const FontFace>& face, const WCHAR* text, int count, SIZE size) {
    if (count > kLongestText) return;
    if (entries_.size() >= kEntries) entries_.clear();
    entries_.insert_or_assign(Key{face.get(), std::u16string(text, static_cast<std::size_t>(count))},
                              Value{face, size});
  }

 private:
  // Room for every row of the longest list picture with some to spare, and texts of a line.
  static constexpr std::size_t kEntries = 1024;
  static constexpr int kLongestText = 256;

  struct Key {
    const FontFace* face = nullptr;
    std::u16string text;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::u16string_view>()(k.text) ^ (std::hash<const void*>()(k.face) * 0x9E3779B97F4A7C15ULL);
    }
  };
  struct Value {
    std::weak_ptr<const FontFace> owner;
    SIZE size{};
  };
  std::unordered_map<Key, Value, KeyHash> entries_;
  Key probe_;  // reused, so that a lookup allocates nothing
};

ExtentCache& extentCache() {
  static ExtentCache* cache = new ExtentCache();
  return *cache;
}

// measureText through the cache (with uiLock() held).
bool measureTextCached(const std::shared_ptr<Font>& font, const WCHAR* text, int count, SIZE* size) {
  if (font->testCell) return measureText(*font, text, count, size);
  ExtentCache& cache = extentCache();
  if (cache.find(font->face, text, count, size)) return true;
  if (!measureText(*font, text, count, size)) return false;
  cache.store(font->face, text, count, *size);
  return true;
}

// The coverage scratch: one image kept with its painter between calls (text is drawn with
// uiLock() held, so one at a time), grown when a text needs more room. Making an image and a
// painter for every call cost more than drawing the glyphs.
struct CoverageScratch {
  QImage image;
  QPainter* painter = nullptr;
  // The face the painter has, and its ascent: looking a font up costs as much as drawing a row.
  std::weak_ptr<const FontFace> face;
  int ascent = 0;

  void useFace(const std::shared_ptr<const FontFace>& f) {
    if (face.lock() == f) return;
    painter->setFont(f->qfont);
    ascent = f->metrics.ascent();
    face = f;
  }

  QPainter& prepare(int width, int height) {
    if (image.width() < width || image.height() < height) {
      delete painter;
      image = QImage(std::max(width, image.width()), std::max(height, image.height()), QImage::Format_ARGB32_Premultiplied);
      painter = new QPainter(&image);
      painter->setPen(QColor(0, 0, 0, 255));
      face.reset();
    }
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->fillRect(0, 0, width, height, Qt::transparent);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    return *painter;
  }
};

// v / 255 for v up to 255 * 255 + 127, without a division.
inline std::uint32_t div255(std::uint32_t v) { return (v + 1 + (v >> 8)) >> 8; }

}  // namespace

#if defined(UI_TEXT_AVX2)
namespace {

// (ink * alpha + dst * (255 - alpha) + 127) / 255 in each 16-bit lane.
__attribute__((target("avx2"), always_inline)) inline __m256i blendLanesWide(__m256i inkLanes, __m256i dst,
                                                                             __m256i alpha) {
  const __m256i v = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(inkLanes, alpha),
                       _mm256_mullo_epi16(dst, _mm256_sub_epi16(_mm256_set1_epi16(255), alpha))),
      _mm256_set1_epi16(127));
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(1)), _mm256_srli_epi16(v, 8)), 8);
}

// Eight pixels at a time where the processor has the wide vector unit; the same arithmetic as the
// four-pixel path below (unpacking and packing stay within each 128-bit half, so pixels keep their
// places). Returns how many pixels it did.
__attribute__((target("avx2"))) int blendCoverageRowWide(std::uint32_t* out, const std::uint32_t* coverage, int n,
                                                          std::uint32_t ink) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i inkLanes = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(ink & 0xFFFFFF)), zero);
  const __m256i colourBits = _mm256_set1_epi32(0x00FFFFFF);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coverage + i)), 24);
    const __m256i uncovered = _mm256_cmpeq_epi32(a, zero);
    if (_mm256_movemask_epi8(uncovered) == -1) continue;
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + i));
    __m256i a4 = _mm256_or_si256(a, _mm256_slli_epi32(a, 8));
    a4 = _mm256_or_si256(a4, _mm256_slli_epi32(a4, 16));
    const __m256i lo = blendLanesWide(inkLanes, _mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(a4, zero));
    const __m256i hi = blendLanesWide(inkLanes, _mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(a4, zero));
    const __m256i blended = _mm256_and_si256(_mm256_packus_epi16(lo, hi), colourBits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_or_si256(_mm256_and_si256(uncovered, d), _mm256_andnot_si256(uncovered, blended)));
  }
  return i;
}

bool hasWideVectors() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace
#endif

// Four pixels at a time on the vector unit (16-bit lanes hold every intermediate value), eight
// where the processor can, groups without coverage passed over: rows of text are most of what a
// list picture costs.
void blendCoverageRow(std::uint32_t* out, const std::uint32_t* coverage, int n, std::uint32_t ink) {
  int i = 0;
#if defined(UI_TEXT_AVX2)
  if (n >= 8 && hasWideVectors()) i = blendCoverageRowWide(out, coverage, n, ink);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i inkLanes = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(ink & 0xFFFFFF)), zero);
  const __m128i c255 = _mm_set1_epi16(255), c127 = _mm_set1_epi16(127), one = _mm_set1_epi16(1);
  const __m128i colourBits = _mm_set1_epi32(0x00FFFFFF);
  auto blendHalf = [&](__m128i dst, __m128i alpha) {
    const __m128i v = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(inkLanes, alpha), _mm_mullo_epi16(dst, _mm_sub_epi16(c255, alpha))), c127);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);  // v / 255
  };
  for (; i + 4 <= n; i += 4) {
    const __m128i a = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage + i)), 24);
    const __m128i uncovered = _mm_cmpeq_epi32(a, zero);
    if (_mm_movemask_epi8(uncovered) == 0xFFFF) continue;
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
    __m128i a4 = _mm_or_si128(a, _mm_slli_epi32(a, 8));
    a4 = _mm_or_si128(a4, _mm_slli_epi32(a4, 16));
    const __m128i lo = blendHalf(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(a4, zero));
    const __m128i hi = blendHalf(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(a4, zero));
    const __m128i blended = _mm_and_si128(_mm_packus_epi16(lo, hi), colourBits);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_or_si128(_mm_and_si128(uncovered, d), _mm_andnot_si128(uncovered, blended)));
  }
#endif
  const std::uint32_t inkR = (ink >> 16) & 0xFF, inkG = (ink >> 8) & 0xFF, inkB = ink & 0xFF;
  for (; i < n; ++i) {
    const std::uint32_t a = coverage[i] >> 24;
    if (a == 0) continue;
    const std::uint32_t na = 255 - a;
    const std::uint32_t d = out[i];
    out[i] = (div255(inkR * a + ((d >> 16) & 0xFF) * na + 127) << 16) |
             (div255(inkG * a + ((d >> 8) & 0xFF) * na + 127) << 8) | div255(inkB * a + (d & 0xFF) * na + 127);
  }
}

namespace {

CoverageScratch& coverageScratch() {
  // Kept for the life of the process, as the application is: a painter must not outlive it.
  static CoverageScratch* scratch = new CoverageScratch();
  return *scratch;
}

}  // namespace

void drawText(Dc& dc, int x, int y, const WCHAR* text, int count, const SIZE* measured) {
  Bitmap& target = *dc.bitmap;
  const Font& font = *dc.font;
  SIZE extent{};
  if (measured)
    extent = *measured;
  else if (!measureText(font, text, count, &extent))
    return;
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
  // Nothing of the text falls on the bitmap.
  if (x >= target.width || y >= target.height || static_cast<long long>(x) + extent.cx <= 0 ||
      static_cast<long long>(y) + extent.cy <= 0)
    return;
  // Glyph coverage into the scratch, then the ink blended by it.
  CoverageScratch& scratch = coverageScratch();
  QPainter& painter = scratch.prepare(extent.cx, extent.cy);
  scratch.useFace(dc.font->face);
  painter.drawText(0, scratch.ascent, toQString(text, count));
  const int firstX = std::max(0, -x), lastX = std::min<int>(extent.cx, target.width - x);
  for (int my = std::max(0, -y); my < extent.cy && y + my < target.height; ++my) {
    const auto* coverage = reinterpret_cast<const std::uint32_t*>(scratch.image.constScanLine(my));
    std::uint32_t* out = target.row(y + my) + x;
    blendCoverageRow(out + firstX, coverage + firstX, lastX - firstX, ink);
  }
}

}  // namespace ui::detail

using namespace ui::detail;

namespace {

// What of a CreateFontW request decides the face.
struct FaceRequest {
  int height, width, weight;
  bool italic, underline, strikeOut, japanese, noAntialias;
  DWORD pitchAndFamily;
  std::u16string face;
  auto operator<=>(const FaceRequest&) const = default;
};

std::shared_ptr<const FontFace> resolveFace(const FaceRequest& r) {
  QFont f;
  QStringList families;
  if (!r.face.empty()) families << QString::fromStdU16String(r.face);
  // Japanese text, whatever face was asked for, reaches the CJK fonts.
  if (r.japanese) families << QStringLiteral("Noto Sans CJK JP");
  const DWORD pitch = r.pitchAndFamily & 0x3;
  const DWORD family = r.pitchAndFamily & 0xF0;
  QFont::StyleHint hint = QFont::AnyStyle;
  if (family == FF_ROMAN) hint = QFont::Serif;
  if (family == FF_SWISS) hint = QFont::SansSerif;
  if (family == FF_MODERN || pitch == FIXED_PITCH) hint = QFont::TypeWriter;
  if (families.isEmpty()) families << (hint == QFont::TypeWriter ? QStringLiteral("monospace") : QStringLiteral("sans-serif"));
  f.setFamilies(families);
  f.setStyleHint(hint, r.noAntialias ? QFont::NoAntialias : QFont::PreferAntialias);
  f.setFixedPitch(pitch == FIXED_PITCH);
  f.setWeight(static_cast<QFont::Weight>(std::clamp(r.weight == FW_DONTCARE ? FW_NORMAL : r.weight, 1, 1000)));
  f.setItalic(r.italic);
  f.setUnderline(r.underline);
  f.setStrikeOut(r.strikeOut);
  applyHeight(f, r.height);
  if (f.pixelSize() > 0) f.setWeight(static_cast<QFont::Weight>(ui::legibleWeight(families, f.pixelSize(), f.weight())));
  if (r.width > 0) {
    // GDI's average width of a CJK face is that of its half-width characters; the font file's
    // average counts the full-width ones too, twice as wide, and asked-for widths would squeeze
    // the text to half. Such a face is measured by its 'x'.
    const QFontMetrics metrics(f);
    int natural = metrics.averageCharWidth();
    const int halfWidth = metrics.horizontalAdvance(QLatin1Char('x'));
    if (halfWidth > 0 && natural > halfWidth * 3 / 2) natural = halfWidth;
    if (natural > 0) f.setStretch(std::clamp(static_cast<int>(std::lround(100.0 * r.width / natural)), 1, 4000));
  }
  return std::make_shared<const FontFace>(f);
}

// The faces of the requests made lately (with uiLock() held). Resolving a request asks Qt for
// metrics several times over, which cost more than measuring the text it was made for.
std::shared_ptr<const FontFace> faceFor(const FaceRequest& request) {
  static auto* faces = new std::map<FaceRequest, std::shared_ptr<const FontFace>>();
  constexpr std::size_t kFaces = 256;
  if (const auto it = faces->find(request); it != faces->end()) return it->second;
  if (faces->size() >= kFaces) faces->clear();  // fonts in use keep theirs
  return faces->emplace(request, resolveFace(request)).first->second;
}

}  // namespace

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
    std::lock_guard g(uiLock());
    return static_cast<HFONT>(insertObject(font));
  }
  const FaceRequest request{cHeight,
                            cWidth,
                            cWeight,
                            bItalic != 0,
                            bUnderline != 0,
                            bStrikeOut != 0,
                            iCharSet == SHIFTJIS_CHARSET,
                            iQuality == NONANTIALIASED_QUALITY,
                            iPitchAndFamily & 0xF3,
                            pszFaceName ? std::u16string(pszFaceName) : std::u16string()};
  std::lock_guard g(uiLock());
  font->face = faceFor(request);
  return static_cast<HFONT>(insertObject(font));
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  SIZE extent{};
  if (!dc || c < 0 || (c > 0 && !lpString) || !measureTextCached(dc->font, lpString, c, &extent)) return FALSE;
  drawText(*dc, x, y, lpString, c, &extent);
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, SIZE* psizl) {
  std::lock_guard g(uiLock());
  auto dc = lookupDc(hdc);
  if (!dc || !psizl || c < 0 || (c > 0 && !lpString)) return FALSE;
  return measureTextCached(dc->font, lpString, c, psizl) ? TRUE : FALSE;
}
