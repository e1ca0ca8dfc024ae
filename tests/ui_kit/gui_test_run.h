// What every GUI test main does once it has chosen its platform and scale: a runtime folder of the
// run's own, the application, the pinned fonts, then GoogleTest.
#pragma once

#include <functional>

namespace uikit {

// Runs the tests in a runtime folder of their own, so window tables and volatile keys of other runs
// (or of the user's session) do not mix in; child processes the tests start inherit it, and it goes
// when they end. `beforeApplication` gets that folder (null when none could be made) before the
// application starts.
int runGuiTests(int argc, char** argv, const std::function<void(const char* runtime)>& beforeApplication = {});

}  // namespace uikit
