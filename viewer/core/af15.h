// The AF9015 vendor library, outside the system and absent here: the viewer's three calls into it
// are recorded and succeed, and the device's bandwidth setting does nothing.
#pragma once

#include <vector>

#include "platform/win32/types.h"

namespace viewer {

void af15_init();
void af15_exit();
void af15_SetBandWidth(DWORD bandwidth);

// What the stand-in was asked, for tests.
struct Af15Calls {
  int init = 0;
  int exit = 0;
  std::vector<DWORD> bandwidths;
};
Af15Calls& af15Calls();

}  // namespace viewer
