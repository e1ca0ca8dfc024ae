// With DTV_TRACE=1 every traced text, from the debugger trace or the kernel's DbgPrint, is one line
// of stderr: a text without a final line break does not run into the next one, and one with line
// breaks or control characters inside does not make several lines or rewrite the terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/trace.h"
#include "tests/common/built_path.h"
#include "tests/common/program.h"

namespace {

const std::string kHelper = testkit::builtPath(TRACE_HELPER);

TEST(TraceLines, EachTextIsOneLineOnStderrWhenTheSwitchIsOn) {
  const auto run = testkit::runProgram({kHelper}, testkit::Errors::kWithOutput, {"DTV_TRACE=1"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "no line break\n"
            "wide text\n"
            "kernel 7\n"
            "first | second\n"
            "name \\x1B[2Jfrom the broadcast\\x0Dover\n"
            "kernel without a break\n"
            "\n");
}

TEST(TraceLines, NothingReachesStderrWhenTheSwitchIsOffOrZero) {
  for (const char* setting : {"DTV_TRACE=", "DTV_TRACE=0"}) {
    const auto run = testkit::runProgram({kHelper}, testkit::Errors::kWithOutput, {setting});
    ASSERT_EQ(run.status, 0) << setting;
    EXPECT_EQ(run.output, "") << setting;
  }
}

TEST(TraceLines, TheLineOfATextTable) {
  struct Case {
    const char* text;
    const char* line;
  } const cases[] = {
      {"", "\n"},
      {"plain", "plain\n"},
      {"ends\r\n\n", "ends\n"},
      {"a\nb\nc", "a | b | c\n"},
      {"tab\tkept", "tab\tkept\n"},
      {"bell\a and delete\x7f", "bell\\x07 and delete\\x7F\n"},
      {"UTF-8 \xe3\x82\xb7\xe3\x83\xa0 kept", "UTF-8 \xe3\x82\xb7\xe3\x83\xa0 kept\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::traceLine(c.text), c.line) << c.text;
}

}  // namespace
