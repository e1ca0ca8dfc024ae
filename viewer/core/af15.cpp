/*
 * Calls are tallied in one function-local static, created on first use and shared by all callers.
 */
#include "viewer/core/af15.h"

namespace viewer {

Af15Calls& af15Calls() {
  static Af15Calls calls;
  return calls;
}

void af15_init() { ++af15Calls().init; }
void af15_exit() { ++af15Calls().exit; }
void af15_SetBandWidth(DWORD bandwidth) { af15Calls().bandwidths.push_back(bandwidth); }

}  // namespace viewer
