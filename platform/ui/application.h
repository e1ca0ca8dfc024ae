// The process's one Qt application. Every part of the platform layer that needs Qt (fonts,
// screens, widgets) asks for it here first; the first caller makes a QApplication when none
// exists, so GDI drawing and window handles work in a program (or a test) that never made one.
#pragma once

namespace ui {

// Makes the QApplication on first use when the process has none (and no QCoreApplication of
// another kind). With no display to talk to (neither DISPLAY nor WAYLAND_DISPLAY set) and no
// QT_QPA_PLATFORM chosen, the headless "offscreen" platform is used. Call it first on the thread
// that runs the user interface: Qt keeps its application on the thread that made it.
void ensureApplication();

// Qt's own words (its file dialogs' "Look in", "File name", "Cancel", their column heads) in the
// language `locale` names ("de", "ja", "zh_TW"): Qt's catalogue for it from Qt's translations
// folder, in place of the one a call before put in. False when that folder holds none for it (Qt's
// words stay English), or for "en".
bool useToolkitLanguage(const char* locale);

}  // namespace ui
