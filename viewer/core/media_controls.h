// Small control-layer operations the windows and timers call: the current program's audio stream,
// the dual-mono voice, the trick-play speed of a recorded file, the network kind of the file being
// played, and filling or emptying the channel, guide-site and schedule views. UI thread.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

inline constexpr DWORD kNormalPlaySpeedIndex = 3;
inline constexpr DWORD kPlaySpeedSteps = 7;

// Trick-play step 0 to 6 (3 is normal speed) and its speed, read by the file-position timer.
extern DWORD PlaySpeedIndex;
extern double PlaySpeed;
// What the file-position timer keeps: the playback position (100-ns units, 0 none) and the step
// of its emulated reverse play, fixed once per reverse run (0 until then).
extern LONGLONG PlayFileKeptPosition;
extern LONGLONG ReversePlayStep;
// The views hold the stored channels.
extern DWORD ProgramViewFilled;

// Live source, graph running, more than one audio stream: the next stream (after the last, the
// first), shown and played.
void SwitchToNextAudioStream();
// The same conditions; an index beyond the streams is ignored.
void SelectAudioStream(WORD index);
// Mode 0 main, 1 sub, 2 both voices; the stored setting follows, written when `save`.
void SetVoiceSelect(DWORD mode, DWORD save);
// A built, running or paused file graph: one trick-play step faster (`forward`) or slower.
void StepPlayFileSpeed(DWORD forward);
// The network kind of the recording the file graph plays.
extern DWORD PlayFileNetworkType;
void SetPlayFileNetworkType(DWORD kind);
DWORD GetPlayFileNetworkType();
void DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer();
// Fills what is not filled yet: the channel views, the schedule view, the guide-site view.
void DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer();

}  // namespace viewer
