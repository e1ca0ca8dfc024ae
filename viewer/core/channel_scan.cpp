#include "viewer/core/channel_scan.h"

namespace viewer {

DWORD ScanRunning = 0;
DWORD ScanStopRequested = 0;

void DigitalTVScanProcedure(const PROGRAM_SCAN_PARAMETER*) {}
DWORD ChannelSetupBasebandParameterAndWaitForParser(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, WORD) {
  return 0;
}
void ForceStopDigitalTVScan() {}
void DigitalTVShowChannelStatus(const TuningChannelStatus*) {}

}  // namespace viewer
