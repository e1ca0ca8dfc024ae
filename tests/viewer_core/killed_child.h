// A viewer killed at a chosen point (a crash, a power cut), for the tests of what the next start
// finds: the work runs in a forked copy of the test, which says when it has got there and is
// killed there with SIGKILL, so nothing of its own ending runs.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace viewertest {

struct KilledChild {
  bool forked = false;   // the pipe and the fork were made
  bool reached = false;  // the child said it got to its point before it was killed
  bool reaped = false;   // the child was waited for
  int status = 0;        // its status from waitpid
};

// Runs `work` in a forked child. `work` calls the function it is handed at the point where the
// child is to be killed: the call tells the parent, then waits there to be killed. A child whose
// work returns without that call ends with status 3; one that cannot tell the parent, with 2.
// The parent waits for the word (or the child's end), then kills and reaps it.
inline KilledChild killWhenReached(const std::function<void(const std::function<void()>& reached)>& work) {
  KilledChild result;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return result;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return result;
  }
  if (child == 0) {
    ::close(pipeEnds[0]);
    work([writeEnd = pipeEnds[1]] {
      const char byte = 1;
      if (::write(writeEnd, &byte, 1) != 1) ::_exit(2);
      for (;;) ::pause();  // killed here
    });
    ::_exit(3);  // the work ended without reaching its point
  }
  result.forked = true;
  ::close(pipeEnds[1]);
  char byte = 0;
  result.reached = ::read(pipeEnds[0], &byte, 1) == 1;
  ::close(pipeEnds[0]);
  ::kill(child, SIGKILL);
  result.reaped = ::waitpid(child, &result.status, 0) == child;
  return result;
}

}  // namespace viewertest
