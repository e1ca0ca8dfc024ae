// Captions and the data-broadcast browser around the graph: the flags that say what is open and
// mapped, and the operations that close them.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

inline constexpr std::size_t kCarouselPidSlots = 32;

extern DWORD SubtitleOpen;       // captions are switched on
extern WORD MappedSubtitlePID;   // caption PID mapped on the demultiplexer's caption channel
extern DWORD BMLCarouselMapped;  // data-carousel PIDs are mapped
extern WORD BMLCarouselPids[kCarouselPidSlots];
extern DWORD BMLCarouselPidCount;

// Live or file source with captions on: tells the caption receiver to stop; captions off.
void CloseSubtitle();
// Live source, browser open, carousel mapped: unmaps the carousel PIDs (they stay mapped when the
// library refuses).
void ClearBMLDSMCCPID();
// Live source, browser open: closes the browser and hides its scroll pad.
void CloseBML();

}  // namespace viewer
