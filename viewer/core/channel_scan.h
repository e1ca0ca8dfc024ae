// The channel scan as the windows start and stop it: the request the scan page fills and the two
// entry points of the scan procedure. The scan runs on the UI thread and pumps messages in its
// waits, so the page's Stop button and the main window's close handler run inside it.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

// One scan request, owned by the caller for the length of the scan. The procedure reads only the
// fields its type and bits use.
struct PROGRAM_SCAN_PARAMETER {
  DWORD ScanType;                // 0 the whole plan, 1 one channel, transponder or frequency, 2 a range
  DWORD CountryID;               // plan region: 0..11 DVB countries, 12 Japan, 13, 15..18 ISDB-T, 19 none
  DWORD ISDBScanDtvType;         // 0x01 one-segment, 0x02 three-segment, 0x04 full-segment,
                                 // 0x08 cable, 0x10 BS, 0x20 CS; 0 on DVB devices
  DWORD JapanRegionType;         // prefecture 0..46 of a range scan in Japan
  WORD JapanRegionCityType;      // carried, not used
  BYTE ScanBandWidth;            // MHz, 5..8
  WORD ScanChannelNumberMajor;   // the channel, or the BS/CS transponder 0..11; one end of a range
  WORD ScanChannelNumberEnd;     // the other end of a channel range
  DWORD ScanFrequencyMajor;      // Hz: the frequency, or one end of a range
  DWORD ScanFrequencyEnd;        // Hz: the other end
  WORD Scan3SegmentIndex;        // 1..9 into the three-segment plan
};

inline constexpr DWORD kScanTypeAutomatic = 0;
inline constexpr DWORD kScanTypeManual = 1;
inline constexpr DWORD kScanTypeRange = 2;

// Runs the whole scan and returns when it is over or stopped (live source only).
void DigitalTVScanProcedure(PROGRAM_SCAN_PARAMETER* request);
// While a scan runs: asks it to end after its current step, shows the progress as done and
// waits 300 ms. Otherwise nothing.
void ForceStopDigitalTVScan();

}  // namespace viewer
