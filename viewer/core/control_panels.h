// The control panels of the windows (which buttons the live, play-file and no-graph states
// offer) and the end of a recorded schedule entry.
#pragma once

namespace viewer {

void SetLiveTVControlPanel();
// Ends the schedule entry being recorded by its repeat mode and refreshes the schedule page.
void FinishActiveSchedule();
// Re-applies the stored sound and picture settings once a graph plays.
void ApplyStoredSettings();

}  // namespace viewer
