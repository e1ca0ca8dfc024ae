// The drag of the volume pads, written once for the main window's two volume bars and the
// full-screen strip's.
#pragma once

#include <functional>

#include "viewer/forms/FormComponents.h"

namespace forms {

// The drag of a volume pad over its bar, one for each of the three volume bars (the main window's
// live and play-file bars, the full-screen strip's). Offsets are pixels from the bar's left.
struct VolumePadDrag {
  int travel;     // the pad's range: 0 to this
  int snapStart;  // an offset at or below it goes to 0
  int snapEnd;    // an offset at or above it goes to `travel`
  bool dragging = false;
  int pressX = 0;  // the pointer's x within the pad at the press
};

// Wires `pad` (the grabbed picture, which carries the drag) to drag over `bar`: a left press
// starts the drag, each move while it lasts takes the pad's offset plus the pointer's travel,
// snapped at the ends, to `place`, which moves the pad there and returns the offset on the main
// window's live scale (0 to kVolumePadTravel); that is saved in SavedVolumePadOffset, the one
// offset every window's unmute reads, and `apply` sets the volume. A release with any button ends
// the drag.
void WireVolumePadDrag(TImage* pad, TImage* bar, VolumePadDrag* drag, std::function<int(int offset)> place,
                       std::function<void()> apply);

}  // namespace forms
