#include "viewer/core/control_panels.h"

namespace viewer {

// The panels and the schedule repeats come with the control-panel operations; until then the
// windows keep the panels they show.
void SetLiveTVControlPanel() {}
void FinishActiveSchedule() {}
void ApplyStoredSettings() {}

}  // namespace viewer
