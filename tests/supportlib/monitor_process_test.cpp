// The device support library in a process of its own: the stand-in monitor (stand_in_monitor.cpp)
// starts its driver host, loads the library and runs its script; this test reads what it saw.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/built_path.h"
#include "tests/common/program.h"

namespace {

// The monitor's "name value" lines, several values per name in their order.
std::multimap<std::string, std::string> runMonitor(int* exitCode) {
  const testkit::ProgramResult run = testkit::runProgram(
      {testkit::builtPath(STAND_IN_MONITOR), testkit::builtPath(TEST_DRIVER_MODULE), testkit::builtPath(SUPPORT_LIBRARY)},
      testkit::Errors::kWithOutput);
  std::multimap<std::string, std::string> out;
  std::istringstream lines(run.output);
  for (std::string text; std::getline(lines, text);) {
    while (!text.empty() && text.back() == '\r') text.pop_back();
    const auto space = text.find(' ');
    if (space == std::string::npos) {
      out.emplace(text, "");
    } else {
      out.emplace(text.substr(0, space), text.substr(space + 1));
    }
  }
  *exitCode = run.status;
  return out;
}

std::vector<std::string> all(const std::multimap<std::string, std::string>& lines, const std::string& name) {
  std::vector<std::string> values;
  for (auto [it, end] = lines.equal_range(name); it != end; ++it) values.push_back(it->second);
  return values;
}

std::string one(const std::multimap<std::string, std::string>& lines, const std::string& name) {
  const auto values = all(lines, name);
  return values.size() == 1 ? values.front() : "<" + std::to_string(values.size()) + " values>";
}

TEST(MonitorProcess, TheLibrarySeesItsProcessesDevicesAndReadsKeysFromTheReceiver) {
  int exitCode = -1;
  const auto lines = runMonitor(&exitCode);
  ASSERT_EQ(exitCode, 0) << "error: " << one(lines, "error");
  EXPECT_EQ(one(lines, "provider_registered"), "1");
  EXPECT_EQ(one(lines, "bound"), "14");
  EXPECT_EQ(one(lines, "ordinal15"), "0");

  // The test driver's tuners, counted and named with their device paths.
  EXPECT_EQ(one(lines, "count_result"), "1");
  const int count = std::stoi(one(lines, "count"));
  EXPECT_GE(count, 1);
  const auto names = all(lines, "name");
  const auto paths = all(lines, "path");
  ASSERT_EQ(names.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(names[i], "XK206 BDA Tuner Filter");
    EXPECT_EQ(paths[i].rfind("\\\\?\\usb#vid_1209&pid_0001#", 0), 0u) << paths[i];
  }
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());  // one path per tuner
  for (const std::string& r : all(lines, "name_result")) EXPECT_EQ(r, "1");
  EXPECT_EQ(one(lines, "name0_result"), "1");
  EXPECT_EQ(one(lines, "name0"), "Unknown !");
  EXPECT_EQ(one(lines, "past_end_result"), "1");
  EXPECT_EQ(one(lines, "past_end"), "Unknown !");
  EXPECT_EQ(one(lines, "analog_result"), "0");
  EXPECT_EQ(one(lines, "analog"), "0");

  // The system's own drivers have no power property.
  EXPECT_EQ(one(lines, "get_power"), "0");
  EXPECT_EQ(one(lines, "set_power"), "0");

  EXPECT_EQ(one(lines, "construct"), "1");
  EXPECT_EQ(one(lines, "receiver_handles"), "1");
  EXPECT_EQ(all(lines, "remote_result"), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(all(lines, "remote"), (std::vector<std::string>{std::to_string(0x1D0023), std::to_string(0x1D0010)}));
  EXPECT_EQ(one(lines, "power_while_built"), "0");
  EXPECT_EQ(one(lines, "destruct"), "1");
  EXPECT_EQ(one(lines, "receiver_closed"), "1");
  EXPECT_EQ(one(lines, "remote_after_destruct"), "0");
  EXPECT_EQ(one(lines, "com_balanced"), "1");
}

}  // namespace
