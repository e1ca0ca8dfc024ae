/*
 * Holds the globals that describe the current playback state and puts them back to their start
 * values on reset. The two network-type tests work on their argument alone and touch none of this
 * state.
 */
#include "viewer/core/control_state.h"

namespace viewer {

DWORD CurrentQuillonSource = kSourceNone;
DWORD QuillonStatus = kStopped;
DWORD SystemConstructFlag = 0;
DWORD IsISDBNetwork = 0;
DWORD SavedLiveNetworkType = 0;
DWORD GraphRebuildRequest = 1;
DWORD WakeVideoWorkaround = 0;
DWORD CursorShown = 1;
DWORD StartedByScheduleMonitor = 0;
LONG ApplicationPreparingScheduleRecordItem = -1;
HWND PlayVideoWindow = nullptr;
DWORD BMLOpened = 0;
HINSTANCE ApplicationInstance = nullptr;
DWORD ReceivingDataStallCounter = 0;
DWORD VideoDecoderNoReceiveDataCounter = 0;

// Repeats the initial values given above, so a changed start value has to be changed here too.
// ApplicationInstance is left out and keeps its handle.
void ResetControlState() {
  CurrentQuillonSource = kSourceNone;
  QuillonStatus = kStopped;
  SystemConstructFlag = 0;
  IsISDBNetwork = 0;
  SavedLiveNetworkType = 0;
  GraphRebuildRequest = 1;
  WakeVideoWorkaround = 0;
  CursorShown = 1;
  StartedByScheduleMonitor = 0;
  ApplicationPreparingScheduleRecordItem = -1;
  PlayVideoWindow = nullptr;
  BMLOpened = 0;
  ReceivingDataStallCounter = 0;
  VideoDecoderNoReceiveDataCounter = 0;
}

DWORD GetCurrentQuillonSource() { return CurrentQuillonSource; }
DWORD GetCurrentQuillonStatus() { return QuillonStatus; }
DWORD GetCurrentSystemConstructFlag() { return SystemConstructFlag; }

bool isISDBNetworkType(DWORD t) { return t == 9 || t == 11 || t == 12 || t == 13 || t == 14 || t == 15 || t == 17; }
// Types 11 and 12 pass isISDBNetworkType but not this test.
bool hasChannelTabs(DWORD t) { return t == 9 || t == 13 || t == 14 || t == 15 || t == 17; }

}  // namespace viewer
