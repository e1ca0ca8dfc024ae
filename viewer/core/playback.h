// Play, pause and stop of the graph.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

// Plays the current channel into `window`: 1, or 0 when the library refused.
DWORD Play(HWND window);
// Under PlaybackLock; the run state follows what the library did.
void Pause();
void Stop();

}  // namespace viewer
