// What the windows call of the viewer core beyond the core's own headers: operations the core
// names and has not built yet, declared here with the core's names so the windows link against
// whichever core a program or test brings (the viewer core, or a test's stand-in).
#pragma once

#include "platform/win32/types.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/control_state.h"
#include "viewer/core/devices.h"
#include "viewer/core/lists.h"
#include "viewer/core/language.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/osd_indicators.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/playback.h"
#include "viewer/core/program_store.h"
#include "viewer/core/recording.h"
#include "viewer/core/system_init.h"
#include "viewer/core/text_fit.h"

namespace viewer {

// The control-bar sets besides the live one (control_panels.h).
void SetPlayFileControlPanel();
void SetNoGraphControlPanel();
void ResetControlPanels();

}  // namespace viewer
