#include "platform/win32/runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace win32 {

std::string userRuntimeFolder() {
  // Read every time: tests point XDG_RUNTIME_DIR at a folder of their own.
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = (xdg != nullptr && xdg[0] == '/') ? std::string(xdg) + "/solvane-dtv"
                                                         : "/tmp/solvane-dtv-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    return {};
  }
  return folder;
}

}  // namespace win32
