// The setting request's video-window (category 5) and audio (category 6) sub-operations, run on
// the graph manager once the request's gate let them through.
#pragma once

#include "medialib/graph_manager.h"
#include "medialib/quillon.h"

namespace medialib {

// Sub-operations 0 to 26 of VideoWindowControl; any other number is E_INVALIDARG.
HRESULT VideoWindowSetting(MyFilterGraph& gm, const VideoWindowControl& request);
// 0 balance, 1 volume; any other number is E_INVALIDARG.
HRESULT AudioSetting(MyFilterGraph& gm, const AudioControl& request);

}  // namespace medialib
