// How many threads the process has, for a test that checks that a component's threads are gone
// once it is. Kernel worker threads waiting for their next work item are left out: they end by
// themselves a moment later, and belong to no component.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/thread.h"

namespace testkit {

// How many of the process's threads have a name that `counts` (given the name) counts.
template <typename Counts>
std::size_t threadsWhere(Counts counts) {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char name[32] = {};
      if (FILE* f = std::fopen(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), "r")) {
        if (!std::fgets(name, sizeof name, f)) name[0] = '\0';
        std::fclose(f);
      }
      name[std::strcspn(name, "\n")] = '\0';
      if (counts(name)) ++n;
    }
    closedir(d);
  }
  return n;
}

inline std::size_t threadCount() {
  return threadsWhere([](const char* name) { return std::strcmp(name, kernel::kIdleWorkerName) != 0; });
}

// The threads whose name starts with `prefix`.
inline std::size_t threadsNamed(const char* prefix) {
  return threadsWhere([prefix](const char* name) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; });
}

}  // namespace testkit
