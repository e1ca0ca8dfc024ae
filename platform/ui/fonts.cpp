#include "platform/ui/fonts.h"

#include <QFont>
#include <QStringList>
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

}  // namespace ui
