/*
 * Checks that a named mutex is visible to other processes for as long as some process holds a
 * handle to it, and no longer. A helper program plays the second process: it is started with a
 * verb and the mutex name, and answers through its exit code or, when holding, through a line on
 * its output. The fixture points XDG_RUNTIME_DIR at a private folder before anything is forked, so
 * test and helper meet there.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/win32/sync.h"
#include "platform/win32/wstring.h"
#include "tests/common/built_path.h"

namespace {

// The helper program, resolved before any fork.
const std::string kHelper = testkit::builtPath(NAMED_MUTEX_HELPER);

// Runs the helper process (a second instance of the viewer, in effect) and returns its exit code.
int runHelper(const char* verb, const std::string& name) {
  // If the helper cannot be started, _exit ends the child at once, without running the test
  // program's exit handlers a second time. Death by a signal comes back as -1, which no exit code
  // can equal.
  const pid_t pid = fork();
  if (pid == 0) {
    execl(kHelper.c_str(), kHelper.c_str(), verb, name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own runtime folder, so runs in parallel never meet.
class NamedMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dtv-mutex-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    // Child processes inherit the environment, so this has to be set before the fork for the
    // helper to look in the same folder.
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    name_ = "MyMutexDTV-" + std::to_string(getpid());
    wname_ = win32::fromUtf8(name_);
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
  std::string name_;
  std::u16string wname_;
};

TEST_F(NamedMutex, SecondProcessSeesTheMutexWhileAHandleIsOpen) {
  EXPECT_EQ(runHelper("open", name_), 1);
  HANDLE h = CreateMutexW(nullptr, FALSE, wname_.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(runHelper("open", name_), 0);
  EXPECT_EQ(runHelper("create", name_), 2) << "a second start finds the first instance";
  CloseHandle(h);
  EXPECT_EQ(runHelper("open", name_), 1) << "the mutex is gone with its last handle";
  EXPECT_EQ(runHelper("create", name_), 3);
}

TEST_F(NamedMutex, AMutexHeldByAnotherProcessIsFoundAndVanishesWhenThatProcessDies) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(kHelper.c_str(), kHelper.c_str(), "hold", name_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, the read ends early if the helper dies instead of blocking
  // for good. The six bytes "ready\n" are written only after the helper has created the mutex.
  close(out[1]);
  char ready[6] = {};
  ASSERT_EQ(read(out[0], ready, 6), 6);
  close(out[0]);

  HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wname_.c_str());
  EXPECT_NE(opened, nullptr);
  HANDLE created = CreateMutexW(nullptr, TRUE, wname_.c_str());
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(opened);
  CloseHandle(created);
  HANDLE probe = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wname_.c_str());
  EXPECT_NE(probe, nullptr) << "the other process still holds it";
  CloseHandle(probe);

  kill(pid, SIGKILL);  // a crash: no clean-up runs in the holder
  // Waiting for the child makes sure it is really gone before the mutex is looked for.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wname_.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedMutex, CrashedHolderLeavesNothingBehind) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(kHelper.c_str(), kHelper.c_str(), "hold", name_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The holder has it once another process can open it (a minute bounds a holder that never does).
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (runHelper("open", name_) != 0 && std::chrono::steady_clock::now() < bound) usleep(1000);
  EXPECT_EQ(runHelper("open", name_), 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wname_.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE h = CreateMutexW(nullptr, FALSE, wname_.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a new start after a crash is the first instance";
  CloseHandle(h);
}

TEST_F(NamedMutex, NamesCannotLeaveTheRuntimeFolder) {
  // The name mixes both kinds of separator with parent-folder steps. The count of files keeps the
  // loop from passing merely because it found nothing.
  HANDLE h = CreateMutexW(nullptr, FALSE, u"../../escape/\\name");
  ASSERT_NE(h, nullptr);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(entry.path().parent_path().filename(), "solvane-dtv") << entry.path();
  }
  EXPECT_GT(files, 0u);
  CloseHandle(h);
}

}  // namespace
