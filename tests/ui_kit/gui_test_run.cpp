/*
 * Prepares the process for GUI tests in a fixed order: the runtime folder and the caller's hook
 * come before the application, so that their settings are in place when it starts. Fonts that fail
 * to load are reported, but the tests still run.
 */
#include "tests/ui_kit/gui_test_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/application.h"
#include "tests/ui_kit/pinned_fonts.h"

namespace uikit {

int runGuiTests(int argc, char** argv, const std::function<void(const char* runtime)>& beforeApplication) {
  // mkdtemp writes the folder's name over the Xs, so this must be a writable array.
  char runtime[] = "/tmp/dtv-gui-test-XXXXXX";
  const bool ownRuntime = mkdtemp(runtime) != nullptr;
  if (ownRuntime) setenv("XDG_RUNTIME_DIR", runtime, 1);
  if (beforeApplication) beforeApplication(ownRuntime ? runtime : nullptr);
  ui::ensureApplication();
  std::string missing;
  if (!loadPinnedFonts(&missing))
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

}  // namespace uikit
