// Every test program runs the leak check once its tests are done, before the process exits (where
// the program runs under LeakSanitizer: the sanitizer's own entry point is then there). At exit
// the check's stop-the-world could meet threads the process was still taking down, a library's
// (Qt's bus connection thread) or the sanitizer's own tracer, which crashed there ("Tracer caught
// signal 11"): either failed a passing run now and then. What the process's globals still hold
// is not a leak at either moment; a leak still fails the run.
#include <gtest/gtest.h>

extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

class LeakCheckBeforeExit : public ::testing::Environment {
 public:
  void TearDown() override {
    if (__lsan_do_leak_check) __lsan_do_leak_check();
  }
};

[[maybe_unused]] ::testing::Environment* const kLeakCheck =
    ::testing::AddGlobalTestEnvironment(new LeakCheckBeforeExit);

}  // namespace
