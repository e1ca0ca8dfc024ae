// The control layer's state that the windows and the porting layer read: what the graph plays,
// whether it runs, the device's kind of network, the requests the 500-ms timer carries out, and
// how the viewer was started. Everything is a process global of the UI thread.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

// Media sources.
inline constexpr DWORD kSourceLive = 0;
inline constexpr DWORD kSourceFile = 6;
inline constexpr DWORD kSourceNone = 7;
// Run states.
inline constexpr DWORD kRunning = 0;
inline constexpr DWORD kPaused = 1;
inline constexpr DWORD kStopped = 2;

// The graph's media source: 0 live digital TV, 6 file playback, 7 none.
extern DWORD CurrentQuillonSource;
// The run state; a process starts stopped, so shutdown without a graph stops nothing.
extern DWORD QuillonStatus;
// 1 while a graph is constructed.
extern DWORD SystemConstructFlag;
// 1 when the live graph was built for an ISDB network type (9, 11, 12, 13, 14, 15, 17).
extern DWORD IsISDBNetwork;
// The device's network type, kept when file playback replaces live television.
extern DWORD SavedLiveNetworkType;
// While set and no graph exists, the 500-ms timer builds and plays the chosen device (set at start,
// when the device is lost, after the screen saver and by the power handler on resume); the
// work-around builds once more after a wait.
extern DWORD GraphRebuildRequest;
extern DWORD WakeVideoWorkaround;
// 0 while the cursor timer has hidden the mouse cursor in full screen.
extern DWORD CursorShown;
// 1 when this process was started for a schedule entry; the entry's schedule-list index, -1 when
// none.
extern DWORD StartedByScheduleMonitor;
extern LONG ApplicationPreparingScheduleRecordItem;
// The window the graph's video is played into (kept by Play; the refreshes go to it).
extern HWND PlayVideoWindow;
// 1 while the data-broadcast browser is open.
extern DWORD BMLOpened;
// The process's instance handle, kept by the program's entry.
extern HINSTANCE ApplicationInstance;

// Stall counters of the 500-ms watchdog: ticks without received data and ticks without data at
// the video decoder.
extern DWORD ReceivingDataStallCounter;
extern DWORD VideoDecoderNoReceiveDataCounter;

// Every flag above back to its value at the start of the process.
void ResetControlState();

DWORD GetCurrentQuillonSource();
DWORD GetCurrentQuillonStatus();
DWORD GetCurrentSystemConstructFlag();

// Network types the device reports.
inline constexpr DWORD kNetworkTypeISDBS = 9;
inline constexpr DWORD kNetworkTypeISDBT = 13;
inline constexpr DWORD kNetworkTypeISDBTS1 = 14;
inline constexpr DWORD kNetworkTypeISDBTS2 = 15;
inline constexpr DWORD kNetworkTypeISDBT3Way = 17;
// 9, 11, 12, 13, 14, 15 or 17.
bool isISDBNetworkType(DWORD networkType);
// The types with channel-list tabs: 9, 13, 14, 15, 17.
bool hasChannelTabs(DWORD networkType);

}  // namespace viewer
