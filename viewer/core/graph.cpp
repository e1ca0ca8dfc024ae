#include "viewer/core/graph.h"

#include "viewer/core/control_state.h"
#include "viewer/core/quillon_imports.h"

namespace viewer {

// The front graph alone for now: the rear graph, the device set-up around the build and the
// views' filling come with graph construction.
DWORD ConstructDigitalTelevisionDirectShowFilterGraph(LPCWSTR, LPCWSTR) {
  if (!QLN_AutoConstructFrontFilterGraphForDigitalTV(0)) return 0;
  SystemConstructFlag = 1;
  CurrentQuillonSource = kSourceLive;
  return 1;
}

void DestructDirectShowFilterGraphic() {
  QLN_TearFilterGraph(1);
  SystemConstructFlag = 0;
  CurrentQuillonSource = kSourceNone;
  QuillonStatus = kStopped;
}

void DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer() {}

}  // namespace viewer
