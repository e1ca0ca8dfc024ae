// The channel scan: walks the frequency plans for one request of the scan page, tunes each step,
// waits for the demodulator to lock, lets the PSI/SI parser collect the transport's programs and
// stores every program with a video PID or an audio stream in the device's data store. It runs on
// the UI thread and pumps the message loop all through every wait, so the windows move and paint
// and the page's stop button, the timers and the main window's close handler run during a scan. Also the signal bars of a channel
// status, for the 500-ms timer.
#pragma once

#include "platform/win32/types.h"

struct TuningChannelStatus;

namespace viewer {

// Scan types.
inline constexpr DWORD kFullScan = 0;
inline constexpr DWORD kSingleScan = 1;
inline constexpr DWORD kRegionScan = 2;

// Band bits of ISDBScanDtvType (honoured only for ISDB network types).
inline constexpr DWORD kScanOneSegment = 0x01;
inline constexpr DWORD kScanThreeSegment = 0x02;
inline constexpr DWORD kScanFullSegment = 0x04;
inline constexpr DWORD kScanCable = 0x08;
inline constexpr DWORD kScanBS = 0x10;
inline constexpr DWORD kScanCS = 0x20;

// The scan request the scan page fills; read only by the scan.
struct PROGRAM_SCAN_PARAMETER {
  DWORD ScanType;         // 0 full, 1 single channel or frequency, 2 region
  DWORD CountryID;        // plan region 0..18 (above 18: no terrestrial plan)
  DWORD ISDBScanDtvType;  // band bits above
  DWORD JapanRegionType;  // prefecture 0..46 (region scan of region 12)
  WORD JapanRegionCityType;  // carried for the page, unused by the scan
  BYTE ScanBandWidth;        // MHz, for frequency-addressed steps and region scans
  WORD ScanChannelNumberMajor;  // single: channel or BS/CS index; region: one end of the range
  WORD ScanChannelNumberEnd;    // region: the other end
  DWORD ScanFrequencyMajor;     // Hz: single frequency, or one end of the range
  DWORD ScanFrequencyEnd;       // Hz: the other end
  WORD Scan3SegmentIndex;       // single scan of the three-segment plan: entry 1..9
};

// Set for the whole of a scan (GetCurrentChannelScanStatus answers it).
extern DWORD ScanRunning;
// Set when the application was asked to shut down while a scan ran: the scan ends, and the
// shutdown runs once the scan's waits have unwound.
extern DWORD ShutdownAfterScan;
// Cleared when a scan starts; set by ForceStopDigitalTVScan. Every loop and wait of the running
// scan ends when it is set.
extern DWORD ScanStopRequested;

// Runs the whole scan for the request on the calling (UI) thread, under ScanLock; returns when it
// is over, run through or stopped. The graph is left stopped. A request whose fields lie outside
// what the plans hold is refused before anything is stopped, cleared or tuned: a message box
// names the field and its range. Nothing while a scan already runs. The channels stored before
// the scan are kept aside: a scan that is stopped, or a full or region scan that finds nothing,
// puts them back as they were (list, schedules, views and tabs, the current channel).
void DigitalTVScanProcedure(const PROGRAM_SCAN_PARAMETER* request);
// One scan step after a successful tune: baseband request, lock wait, parser job and polls, and
// storing. `kind` is the network kind (kNetworkKind...); `symbolRate` and `tsid` are 0xFFFFFFFF
// except for satellite steps. With `progress` every wait also advances the progress bar. 1 when
// at least one program was newly stored.
DWORD ChannelSetupBasebandParameterAndWaitForParser(DWORD progress, DWORD lockWaitMs, DWORD parserPolls,
                                                    DWORD frequencyKHz, DWORD bandwidth, DWORD kind,
                                                    DWORD symbolRate, DWORD tsid, WORD channelNumber);
// While a scan runs: asks it to stop and moves the progress to done; the scan's wait under way
// ends at once. Nothing otherwise.
void ForceStopDigitalTVScan();
// The device went away under a running scan (unplugged, or its driver host ended): the scan stops
// as by ForceStopDigitalTVScan and, once it has unwound, tells the user so and what became of the
// channel list (put back as it was before the scan, or the channels found until then kept).
void StopDigitalTVScanForLostDevice();
// The signal bars of a channel status: Strength to the quality bars and Quality to the strength
// bars while the demodulator is locked, 0 to both otherwise.
void DigitalTVShowChannelStatus(const TuningChannelStatus* status);

}  // namespace viewer
