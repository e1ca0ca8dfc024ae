// The face names the windows ask for, mapped onto the fonts installed here: Latin faces onto
// DejaVu Sans, the Japanese broadcast face and the Chinese faces onto Noto Sans CJK, each with
// the other as the fallback for characters it lacks.
#pragma once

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

}  // namespace ui
