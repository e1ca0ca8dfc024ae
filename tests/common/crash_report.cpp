// A test program that dies of a signal says, on its error output, which test was running (or that
// the tests were over and the process was exiting) and the stack of the thread that died. What the
// test had printed to its standard output is lost then: the output is buffered when a pipe takes
// it. Under a sanitizer the sanitizer reports instead.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define DTV_CRASH_REPORT_BY_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DTV_CRASH_REPORT_BY_SANITIZER 1
#endif

#ifndef DTV_CRASH_REPORT_BY_SANITIZER
namespace {

// What the handler writes as the running test: set outside the handler, read only in it.
char g_running[512] = "the start of the process, before its tests";

void note(const char* what) {
  std::strncpy(g_running, what, sizeof g_running - 1);
  g_running[sizeof g_running - 1] = '\0';
}

void say(const char* text) {
  for (std::size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void report(int sig) {
  say("\n*** fatal signal ");
  say(strsignal(sig));
  say(" in ");
  say(g_running);
  say("; the stack of the thread that took it:\n");
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  signal(sig, SIG_DFL);
  raise(sig);
}

class RunningTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::string name = std::string("test ") + info.test_suite_name() + "." + info.name();
    note(name.c_str());
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    std::string name = std::string("between tests, after ") + info.test_suite_name() + "." + info.name();
    note(name.c_str());
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { note("the process's exit, after its tests"); }
};

class InstallCrashReport : public ::testing::Environment {
 public:
  InstallCrashReport() {
    // backtrace() loads its unwinder on first use: here, not in the handler.
    void* frame[1];
    backtrace(frame, 1);
    struct sigaction action {};
    action.sa_handler = report;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(sig, &action, nullptr);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTest);
  }
};

[[maybe_unused]] ::testing::Environment* const kCrashReport =
    ::testing::AddGlobalTestEnvironment(new InstallCrashReport);

}  // namespace
#endif
