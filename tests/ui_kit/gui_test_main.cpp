// The main of GUI tests: offscreen, no scaling (or, built with DTV_TEST_SCALE=2, a screen of two
// device pixels per pixel), the pinned fonts, then GoogleTest.
#include <cstdlib>

#include "tests/ui_kit/gui_test_run.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
#if defined(DTV_TEST_SCALE) && DTV_TEST_SCALE == 2
  setenv("QT_ENABLE_HIGHDPI_SCALING", "1", 1);
  setenv("QT_SCALE_FACTOR", "2", 1);
#else
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  setenv("QT_SCALE_FACTOR", "1", 1);
#endif
  unsetenv("QT_SCREEN_SCALE_FACTORS");
  unsetenv("QT_FONT_DPI");
  return uikit::runGuiTests(argc, argv);
}
