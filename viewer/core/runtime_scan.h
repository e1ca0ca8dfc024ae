// The PSI/SI parser's jobs on the playing transport: which job the viewer started last, whether a
// full EPG job is due, and the parser's parsing type for a network.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

inline constexpr DWORD kRunTimeInformationJob = 1;
inline constexpr DWORD kFullEPGJob = 2;

// The parser job last started: 1 run-time information, 2 full EPG.
extern DWORD EPGJobKind;
// 1 when the next finished run-time job is to be followed by a full EPG job.
extern DWORD FullEPGScanDue;

// The parsing type the parser takes for a device network type, a transport's network kind and its
// frequency in Hz; 0xFFFFFFFF when the network gets none.
DWORD ChannelSIParsingType(DWORD networkType, DWORD networkKind, DWORD frequency);
// Hands that type to the parser (nothing for a network without one).
void SetChannelSIParsingTypes(DWORD networkType, DWORD networkKind, DWORD frequency);

}  // namespace viewer
