// The second process of the named-mutex tests. Usage:
//   named_mutex_helper open <name>    exit 0 when OpenMutexW finds the mutex, 1 when not
//   named_mutex_helper create <name>  exit 2 when CreateMutexW reports ERROR_ALREADY_EXISTS, 3 when new
//   named_mutex_helper hold <name>    creates it, writes "ready\n" and holds it until killed
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/win32/sync.h"
#include "platform/win32/wstring.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const std::u16string name = win32::fromUtf8(argv[2]);
  if (std::strcmp(argv[1], "open") == 0) return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()) ? 0 : 1;
  if (std::strcmp(argv[1], "create") == 0) {
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (h == nullptr) return 4;
    return GetLastError() == ERROR_ALREADY_EXISTS ? 2 : 3;
  }
  if (std::strcmp(argv[1], "hold") == 0) {
    if (CreateMutexW(nullptr, FALSE, name.c_str()) == nullptr) return 4;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;) pause();
  }
  return 64;
}
