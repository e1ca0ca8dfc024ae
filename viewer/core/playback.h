// Play, pause and stop of the graph, and the channel changes that end in Play.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

// Brings the running graph to the current channel with as little disturbance as it can: tunes
// only when the transport's frequency or bandwidth changed, rebuilds the rear graph only when a
// stream type changed, remaps only the PIDs that changed, restarts the run-time scan only when
// the transport or service changed. 1 (also with no graph), or 0 when a library call it depends
// on failed; what was done stays done and the watchdog retunes later.
DWORD Play(HWND window);
// Under PlaybackLock; the run state follows what the library did.
void Pause();
void Stop();

// 1 when the current video PID is neither 0xFFFF nor 0.
DWORD IsCurrentProgramVideoAvailable();
// Non-zero while a channel scan runs (the scan's ScanRunning).
DWORD GetCurrentChannelScanStatus();

// The next (previous) selectable channel, wrapping; the current one again when no other is
// selectable. Live source only.
void ChannelUp();
void ChannelDown();
// Changes to the channel (a running recording is stopped first); nothing for channel 0 or the
// current channel.
void SetChannelWithCheck(WORD logicalChannel);
void ChangeChannel(WORD logicalChannel);
// Reloads and replays the channel even when it is the current one, without the recording check.
void SetChannelWithoutCheck(WORD logicalChannel);

}  // namespace viewer
