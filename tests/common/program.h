// Running an outside program from a test (ffmpeg, ffprobe, the broadcast generator, a helper the
// build made): always with an argument vector, never through a shell, so a file name or a filter
// text is one argument whatever characters it holds.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace testkit {

struct ProgramResult {
  int status = -1;     // the exit status; -1 when it did not start or did not exit normally
  std::string output;  // what it wrote to its standard output (and error, when asked)
};

enum class Errors { kKept, kWithOutput, kDropped };

// A program started by startProgram and not yet waited for.
struct StartedProgram {
  pid_t pid = -1;
  int output = -1;  // the read end of its standard output (and error, when asked)
};

// Starts `args[0]` (a path, or a name found on PATH) with `args` as its argument vector. `errors`:
// its standard error goes where the test's goes, into its output with its standard output, or
// nowhere. `environment`: "NAME=value" entries added to the test's environment. finishProgram
// reads its output and waits for it.
inline StartedProgram startProgram(const std::vector<std::string>& args, Errors errors = Errors::kKept,
                                   const std::vector<std::string>& environment = {}) {
  StartedProgram started;
  if (args.empty()) return started;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return started;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (errors == Errors::kWithOutput) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  if (errors == Errors::kDropped) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) {
    const char* equals = std::strchr(*e, '=');
    const std::size_t nameLength = equals ? static_cast<std::size_t>(equals - *e) + 1 : std::strlen(*e);
    bool replaced = false;
    for (const std::string& added : environment) replaced = replaced || added.compare(0, nameLength, *e, nameLength) == 0;
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return started;
  }
  started.pid = pid;
  started.output = fds[0];
  return started;
}

// Reads what a started program writes until it closes its output, and waits for its end.
inline ProgramResult finishProgram(StartedProgram& program) {
  ProgramResult result;
  if (program.pid < 0) return result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(program.output, buffer, sizeof buffer);
    if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  int status = 0;
  while (::waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::close(program.output);
  program = StartedProgram{};
  return result;
}

// Runs a program and waits for it (startProgram, then finishProgram).
inline ProgramResult runProgram(const std::vector<std::string>& args, Errors errors = Errors::kKept,
                                const std::vector<std::string>& environment = {}) {
  StartedProgram program = startProgram(args, errors, environment);
  return finishProgram(program);
}

// A test table's options written as one text, split at blanks into arguments (no quoting: a
// word holds no blank).
inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// `head` followed by `tail`.
inline std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Whether a program of that name is on PATH.
inline bool onPath(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace testkit
