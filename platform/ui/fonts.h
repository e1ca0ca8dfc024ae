// The face names the windows ask for, mapped onto the fonts installed here: Latin faces onto
// DejaVu Sans, the Japanese broadcast face and the Chinese faces onto Noto Sans CJK, each with
// the other as the fallback for characters it lacks.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace ui {

struct FaceMapping {
  const char16_t* face;
  const char* families[2];  // tried in order
};

// One row per face the windows name.
inline constexpr FaceMapping kFaceMappings[] = {
    {u"Arial", {"DejaVu Sans", "Noto Sans CJK JP"}},
    {u"FZGothic_JIS&ARIB STD-B24", {"Noto Sans CJK JP", "DejaVu Sans"}},
    {u"\u7D30\u660E\u9AD4", {"Noto Sans CJK TC", "DejaVu Sans"}},          // 細明體, traditional
    {u"\u65B0\u7D30\u660E\u9AD4", {"Noto Sans CJK TC", "DejaVu Sans"}},    // 新細明體
    {u"MS UI Gothic", {"Noto Sans CJK JP", "DejaVu Sans"}},
    {u"Tahoma", {"DejaVu Sans", "Noto Sans CJK JP"}},
};

// Installs the mappings as Qt font substitutions (once; ui::ensureApplication does it).
void installFaceSubstitutions();

// Below this many pixels of em a bold Chinese or Japanese character runs its strokes together
// (育 reads as 商 at 12 pixels).
inline constexpr int kSmallestBoldHanPixels = 14;

// The weight (QFont's scale, 1 to 1000) to draw `families` (the first that is installed) in at
// `pixels` of em: `weight`, but at most medium for a face that writes Chinese or Japanese below
// kSmallestBoldHanPixels.
int legibleWeight(const QStringList& families, int pixels, int weight);
// The same for a font about to draw `text`: a Latin face draws Chinese and Japanese characters from
// a CJK fallback face, so text that holds them is held to medium below kSmallestBoldHanPixels too.
int legibleWeight(const QFont& font, const QString& text);

}  // namespace ui
