// The control panels of the windows (which buttons the live, play-file and no-graph states offer),
// the stored sound and picture settings applied once a graph plays, and the repeats of scheduled
// recordings.
#pragma once

#include "platform/win32/systime.h"
#include "platform/win32/types.h"

namespace viewer {

// Each sets only the visibility of the windows' buttons, then has the windows check the network
// buttons and arrange their bars; none changes the core's state.
void SetLiveTVControlPanel();
void SetPlayFileControlPanel();
void SetNoGraphControlPanel();
// Hides both sets before a change of mode.
void ResetControlPanels();
// The record buttons (main window, full-screen strip, minimum bar) that are shown show whether a
// recording runs: after a Record the folder or the library refused, or a recording its disk ended.
void ShowRecordButtons();

// Re-applies the stored sound and picture settings once a graph plays; on the first run the
// defaults (full volume, balance 0, both voices, the decoder's picture defaults) are stored.
void ApplyStoredSettings();
// Ends the schedule entry being recorded by its repeat mode and refreshes the schedule page.
void FinishActiveSchedule();

// The most days a repeating schedule is moved in one go.
inline constexpr DWORD kMaxScheduleRepeatDays = 0xFFFF;
// Days a repeating schedule (mode 1 daily, 2-8 weekly Sunday..Saturday, 9 Monday to Friday, 10
// Monday to Saturday, 11 weekends) must move so that its end is not before `reference` and its
// start falls on a day of the mode; 0 for mode 0, modes above 11 and times that are not valid
// dates; at most kMaxScheduleRepeatDays.
DWORD GetScheduleRepeatDayOffset(const SYSTEMTIME* reference, const SYSTEMTIME* start, const SYSTEMTIME* end,
                                 DWORD mode);

}  // namespace viewer
