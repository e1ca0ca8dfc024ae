// The main of GUI tests: offscreen, no scaling (or, built with DTV_TEST_SCALE=2, a screen of two
// device pixels per pixel), the pinned fonts, then GoogleTest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/application.h"
#include "tests/ui_kit/pinned_fonts.h"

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
  // A runtime folder of the run's own, so window tables and volatile keys of other runs (or of
  // the user's session) do not mix in; child processes the tests start inherit it.
  char runtime[] = "/tmp/dtv-gui-test-XXXXXX";
  const bool ownRuntime = mkdtemp(runtime) != nullptr;
  if (ownRuntime) setenv("XDG_RUNTIME_DIR", runtime, 1);
  ui::ensureApplication();
  std::string missing;
  if (!uikit::loadPinnedFonts(&missing))
    std::fprintf(stderr, "GUI tests: cannot load the pinned fonts %s; install fonts-dejavu-core and fonts-noto-cjk.\n",
                 missing.c_str());
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (ownRuntime) {
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
  }
  return result;
}
