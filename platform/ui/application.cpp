#include "platform/ui/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdlib>
#include <mutex>

#include "platform/ui/fonts.h"
#include "platform/ui/held_call.h"
#include "platform/win32/thread.h"

namespace ui {
namespace {

// QApplication keeps references to argc and argv for its whole life. The program's name is the
// application's name the window system knows it by (its windows' class, and the title of a window
// that has none).
int g_argc = 1;
char g_arg0[] = "SolvaneTV";
char* g_argv[] = {g_arg0, nullptr};
// Kept reachable for the life of the process (see ensureApplication).
QApplication* g_application = nullptr;
// The catalogue of Qt's own words in use, owned by the application.
QTranslator* g_toolkitWords = nullptr;

}  // namespace

void ensureApplication() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QCoreApplication::instance()) return;
    const bool chosen = std::getenv("QT_QPA_PLATFORM") != nullptr;
    const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (!chosen && !display) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Owned by the process until it ends: the application must outlive every window, font and
    // image made through this layer, and Qt tears it down itself at exit.
    g_application = new QApplication(g_argc, g_argv);
    win32::setLongCallRunner(&callKeepingWindowsPainted);
  });
  installFaceSubstitutions();
}

bool useToolkitLanguage(const char* locale) {
  ensureApplication();
  if (g_toolkitWords) {
    QCoreApplication::removeTranslator(g_toolkitWords);
    delete g_toolkitWords;
    g_toolkitWords = nullptr;
  }
  if (!locale || QLatin1StringView(locale) == QLatin1StringView("en")) return false;
  auto* words = new QTranslator(QCoreApplication::instance());
  if (!words->load(QLocale(QString::fromLatin1(locale)), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete words;
    return false;
  }
  QCoreApplication::installTranslator(words);
  g_toolkitWords = words;
  return true;
}

}  // namespace ui
