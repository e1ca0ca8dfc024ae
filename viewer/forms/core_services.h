// What the windows call of the viewer core: the core's headers in one place.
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
