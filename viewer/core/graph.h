// Building and tearing down the live digital-TV graph, and filling the channel, guide-site and
// schedule views from the data store when a device starts.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

// Non-zero when the live graph is built (the media source is then live).
DWORD ConstructDigitalTelevisionDirectShowFilterGraph(LPCWSTR friendlyName, LPCWSTR devicePath);
// Tears the graph down (also after a failed build); the media source is then none.
void DestructDirectShowFilterGraphic();
void DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer();

}  // namespace viewer
