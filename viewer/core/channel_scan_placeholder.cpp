// Stand-ins for the scan procedure until the core's own scan is built beside them: weak, so the
// real definitions take their place without a change here. A scan started meanwhile finds
// nothing and says so in the trace.
#include "viewer/core/channel_scan.h"
#include "viewer/core/trace.h"

namespace viewer {

__attribute__((weak)) void DigitalTVScanProcedure(PROGRAM_SCAN_PARAMETER*) {
  DebugPrint("(DigitalTVScanProcedure) the channel scan is not built yet\n");
}

__attribute__((weak)) void ForceStopDigitalTVScan() {}

}  // namespace viewer
