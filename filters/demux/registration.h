// The classes the plug-in serves and the filter's registration data.
#pragma once

#include "platform/dshow/factory.h"

namespace demux {

extern const AMOVIESETUP_FILTER kDemuxSetup;

}  // namespace demux
