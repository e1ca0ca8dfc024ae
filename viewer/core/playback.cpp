#include "viewer/core/playback.h"

#include "viewer/core/control_state.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"

namespace viewer {

// Runs the graph into the window; tuning and the program's streams come with channel playback.
DWORD Play(HWND window) {
  ControlLockHold hold(PlaybackLock);
  PlayVideoWindow = window;
  if (!QLN_RunFilterGraph()) return 0;
  QuillonStatus = kRunning;
  return 1;
}

void Pause() {
  ControlLockHold hold(PlaybackLock);
  if (QuillonStatus == kPaused) return;
  if (QLN_PauseFilterGraph()) QuillonStatus = kPaused;
}

void Stop() {
  ControlLockHold hold(PlaybackLock);
  if (QuillonStatus == kStopped) return;
  if (QLN_StopFilterGraph()) {
    QLN_SetHardwarePidFiltering(0);
    QuillonStatus = kStopped;
  }
}

}  // namespace viewer
