// The main of GUI tests: offscreen, no scaling (or, built with DTV_TEST_SCALE=2 or 1.5, a screen of
// that many device pixels per pixel), the pinned fonts, then GoogleTest.
#include <cstdlib>

#include "tests/ui_kit/gui_test_run.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
#if defined(DTV_TEST_SCALE)
#define DTV_TEXT_OF(x) #x
#define DTV_SCALE_TEXT(x) DTV_TEXT_OF(x)
  setenv("QT_ENABLE_HIGHDPI_SCALING", "1", 1);
  setenv("QT_SCALE_FACTOR", DTV_SCALE_TEXT(DTV_TEST_SCALE), 1);
#else
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  setenv("QT_SCALE_FACTOR", "1", 1);
#endif
  unsetenv("QT_SCREEN_SCALE_FACTORS");
  unsetenv("QT_FONT_DPI");
  return uikit::runGuiTests(argc, argv);
}
