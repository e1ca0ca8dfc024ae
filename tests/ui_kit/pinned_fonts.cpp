/*
 * Loads the font files into the application once per process and remembers the outcome for later
 * calls.
 */
#include "tests/ui_kit/pinned_fonts.h"

#include <QFontDatabase>
#include <QString>
#include <mutex>

#include "platform/ui/application.h"
#include "platform/ui/fonts.h"

namespace uikit {

bool loadPinnedFonts(std::string* error) {
  static std::once_flag once;
  static std::string missing;
  std::call_once(once, [] {
    ui::ensureApplication();
    const char* files[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
    };
    // A file that fails is added to the list and the rest are still tried, so the message names
    // all the missing ones at once.
    for (const char* f : files)
      if (QFontDatabase::addApplicationFont(QString::fromUtf8(f)) < 0) missing += std::string(missing.empty() ? "" : ", ") + f;
    ui::installFaceSubstitutions();
  });
  if (error) *error = missing;
  return missing.empty();
}

}  // namespace uikit
