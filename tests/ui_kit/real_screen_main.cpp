// The main of GUI tests on a real screen: an X server of the program's own (Xvfb; the display
// number it picks comes back through -displayfd), Qt's xcb platform on it at the scale factor of
// --scale=<factor> or DTV_SCREEN_SCALE (1 without), the pinned fonts, then GoogleTest. The server ends when the program
// does (after Qt has let go of it: a server gone first is a broken connection to Qt).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/ui_kit/gui_test_run.h"

namespace {

// Starts Xvfb on a free display; its number, or an empty string when it did not start.
std::string startServer(pid_t* server) {
  int ready[2];
  if (pipe(ready) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    // The server ends with the test program, however the program ends.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    close(ready[0]);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    const std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  std::string display;
  char c = 0;
  // The server writes the number once it takes connections; end of file: it did not start.
  while (read(ready[0], &c, 1) == 1 && c != '\n') display += c;
  close(ready[0]);
  *server = pid;
  return display;
}

// A server that did not start (it may have exited already).
void reapServer(pid_t server) {
  if (server <= 0) return;
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
}

// Starts the window manager (openbox) on the display, for tests whose windows it must move or
// minimise; waits until it manages the screen (its start-up command has run). False with the
// reason when it did not start. `folder` holds its settings and log.
bool startWindowManager(const std::string& display, const char* folder, std::string* error) {
  const std::string ready = std::string(folder) + "/ready";
  const pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("HOME", folder, 1);
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("XDG_CACHE_HOME", folder, 1);
    const std::string startup = "touch " + ready;
    execlp("openbox", "openbox", "--startup", startup.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The start-up command runs once the window manager has taken the screen (a few hundred ms);
  // the wait ends sooner when it exits.
  for (int i = 0; i < 3000; ++i) {
    if (access(ready.c_str(), F_OK) == 0) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    usleep(10000);
  }
  *error = "openbox did not start (install it with scripts/setup: the Debian package openbox)";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* chosen = std::getenv("DTV_SCREEN_SCALE");
  std::string scale = chosen && *chosen ? chosen : "1";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--scale=", 8) == 0) {
      scale = argv[i] + 8;
      for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  pid_t server = 0;
  const std::string display = startServer(&server);
  if (display.empty()) {
    std::fprintf(stderr,
                 "GUI tests on a real screen: cannot start an X server (Xvfb); install it with scripts/setup "
                 "(the Debian package xvfb).\n");
    reapServer(server);
    return 1;
  }
  // DTV_SCREEN_WINDOW_MANAGER (dtv_real_screen_test's WINDOW_MANAGER): a window manager on the
  // screen, as a user's desktop has, which takes the windows' moves and minimises.
  // DTV_SCREEN_WINDOW_MANAGER (dtv_real_screen_test's WINDOW_MANAGER): a window manager on the
  // screen, as a user's desktop has, which takes the windows' moves and minimises.
  char wmFolder[] = "/tmp/dtv-screen-wm-XXXXXX";
  bool wmStarted = false;
  if (const char* wm = std::getenv("DTV_SCREEN_WINDOW_MANAGER"); wm && *wm) {
    std::string error = "no folder for the window manager's settings";
    if (!mkdtemp(wmFolder) || !(wmStarted = startWindowManager(display, wmFolder, &error))) {
      std::fprintf(stderr, "GUI tests on a real screen: %s.\n", error.c_str());
      reapServer(server);
      return 1;
    }
  }
  setenv("DISPLAY", (":" + display).c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QT_ENABLE_HIGHDPI_SCALING", "1", 1);
  setenv("QT_SCALE_FACTOR", scale.c_str(), 1);
  unsetenv("QT_SCREEN_SCALE_FACTORS");
  unsetenv("QT_FONT_DPI");
  unsetenv("QT_SCALE_FACTOR_ROUNDING_POLICY");
  const int code = uikit::runGuiTests(argc, argv, [](const char* runtime) {
    // No session bus: with a display and none named, the bus library would try to start one for the
    // display (dbus-launch), which these tests neither need nor leave behind.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      const std::string bus = "unix:path=" + std::string(runtime ? runtime : "/nonexistent") + "/bus";
      setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    }
  });
  if (wmStarted) {
    std::error_code ignored;
    std::filesystem::remove_all(wmFolder, ignored);
  }
  return code;
}
