// The PSI/SI parser's jobs on the playing transport: which job the viewer started last, whether a
// full EPG job is due, the parser's parsing type for a network, and the run-time scan the 500-ms
// timer drives while a live channel plays (EPG intake, the program check, transport replacement
// and the next job).
#pragma once

#include "filters/siparser/records.h"
#include "platform/win32/systime.h"
#include "platform/win32/types.h"

namespace viewer {

inline constexpr DWORD kRunTimeInformationJob = 1;
inline constexpr DWORD kFullEPGJob = 2;
// PMT PIDs from here up belong to one-segment services.
inline constexpr WORD kOneSegmentPmtPid = 0x1FC8;

// The parser job last started: 1 run-time information, 2 full EPG.
extern DWORD EPGJobKind;
// 1 when the next finished run-time job is to be followed by a full EPG job.
extern DWORD FullEPGScanDue;
// Items of the running or finished full EPG job already handed to the EPG list.
extern DWORD FullEPGItemsShown;

// The parsing type the parser takes for a device network type, a transport's network kind and its
// frequency in Hz; 0xFFFFFFFF when the network gets none.
DWORD ChannelSIParsingType(DWORD networkType, DWORD networkKind, DWORD frequency);
// Hands that type to the parser (nothing for a network without one).
void SetChannelSIParsingTypes(DWORD networkType, DWORD networkKind, DWORD frequency);

// The reference time of a full EPG job: the end of `following` (its start plus its duration), with
// its day of week and milliseconds 0. All zeros when the start is not a real date and time.
SYSTEMTIME FullEPGReferenceTime(const EPG_PROGRAM_INFO& following);

// One step of the run-time scan: reads the parser's status once and acts on it. Live source
// only; under GraphLock, then ScanLock.
void DigitalTVRunTimeChannelInformationScan();

}  // namespace viewer
