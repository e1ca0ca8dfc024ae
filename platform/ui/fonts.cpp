/*
 * Gives Qt the substitute families for the mapped faces and caps how heavy small text may be
 * drawn. Both legibleWeight overloads return weights up to medium, and sizes from
 * kSmallestBoldHanPixels up, unchanged. Below that size one goes by the face Qt resolves and the
 * other by the scripts found in the text.
 */
#include "platform/ui/fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>
#include <map>
#include <mutex>

namespace ui {

void installFaceSubstitutions() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const FaceMapping& m : kFaceMappings) {
      const QString face = QString::fromUtf16(m.face);
      QFont::insertSubstitutions(face, QStringList{QString::fromUtf8(m.families[0]), QString::fromUtf8(m.families[1])});
    }
  });
}

namespace {

// Whether the face Qt picks for `families` writes Chinese or Japanese; kept by the families asked
// for, as a text's font is made again at each paint.
bool writesHan(const QStringList& families) {
  // Held through the font query as well, so two threads asking for the same families do the slow
  // lookup once. An answer stays for the life of the process.
  static std::mutex mu;
  static std::map<QStringList, bool> known;
  std::lock_guard g(mu);
  const auto it = known.find(families);
  if (it != known.end()) return it->second;
  QFont font;
  font.setFamilies(families);
  const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(QFontInfo(font).family());
  const bool han = systems.contains(QFontDatabase::SimplifiedChinese) ||
                   systems.contains(QFontDatabase::TraditionalChinese) || systems.contains(QFontDatabase::Japanese);
  known.emplace(families, han);
  return han;
}

}  // namespace

int legibleWeight(const QStringList& families, int pixels, int weight) {
  // The cheap tests come first and spare the lock and lookup. For a CJK face, 700 at 12 pixels
  // becomes 500; at 14 it stays 700.
  if (weight <= QFont::Medium || pixels >= kSmallestBoldHanPixels || !writesHan(families)) return weight;
  return QFont::Medium;
}

int legibleWeight(const QFont& font, const QString& text) {
  // QFont reports -1 for a font sized in points; QFontInfo then gives the resolved pixels.
  const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
  if (font.weight() <= QFont::Medium || pixels >= kSmallestBoldHanPixels) return font.weight();
  for (const QChar c : text) {
    const QChar::Script script = c.script();
    if (script == QChar::Script_Han || script == QChar::Script_Hiragana || script == QChar::Script_Katakana ||
        script == QChar::Script_Bopomofo)
      return QFont::Medium;
  }
  return font.weight();
}

}  // namespace ui
