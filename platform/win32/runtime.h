// The per-user runtime folder: what the platform layer shares between the processes of one user
// and what must vanish at restart (named mutexes, volatile registry keys, the window table).
#pragma once

#include <string>

namespace win32 {

// "$XDG_RUNTIME_DIR/solvane-dtv", or "/tmp/solvane-dtv-<uid>" when that variable is unset.
// Created with mode 0700 when missing. Empty when the folder cannot be made or is not the
// user's own private folder (someone else's, a symbolic link, open to others), which callers
// treat as a failure rather than share state through a place others can reach.
std::string userRuntimeFolder();

}  // namespace win32
