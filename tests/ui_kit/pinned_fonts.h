// The fonts GUI tests draw with, loaded by file so a test draws the same pixels on every
// machine: DejaVu Sans for Latin text and Noto Sans CJK for Japanese and Chinese, with the
// windows' face names mapped onto them.
#pragma once

#include <string>

namespace uikit {

// Loads the pinned fonts into the application (once). False, with the missing file in `error`,
// when one cannot be loaded (install fonts-dejavu-core and fonts-noto-cjk).
bool loadPinnedFonts(std::string* error = nullptr);

}  // namespace uikit
