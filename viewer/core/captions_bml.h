// Captions and the data-broadcast browser around the graph: the flags that say what is open and
// mapped, switching each on and off, the demultiplexer's caption and data-carousel channels, and
// the browser operations of the menu window. Every open and close does nothing when already
// done.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

inline constexpr std::size_t kCarouselPidSlots = 32;

extern DWORD SubtitleOpen;       // captions are switched on
extern WORD MappedSubtitlePID;   // caption PID mapped on the demultiplexer's caption channel
extern DWORD BMLCarouselMapped;  // data-carousel PIDs are mapped
extern WORD BMLCarouselPids[kCarouselPidSlots];
extern DWORD BMLCarouselPidCount;

// Live source of an ISDB network, or file source, captions off: switches the caption receiver on
// with the line feed of the current display mode; on the live source the caption channel is
// mapped to the program's caption PID. Captions count as on afterwards.
void OpenSubtitle();
// Unmaps the caption channel's PID and maps the current program's caption PID in its place; a
// refused request leaves the old one mapped.
void RemapSubtitleChannel();
// Live or file source with captions on: tells the caption receiver to stop; captions off.
void CloseSubtitle();
// Live source, browser open, carousel mapped: unmaps the carousel PIDs (they stay mapped when the
// library refuses).
void ClearBMLDSMCCPID();
// Live source, browser closed: opens the browser on the BML panel (open whatever the library
// answers) and shows its scroll pad.
void OpenBML();
// Live source, browser open: maps the current program's data-carousel PIDs, unmapping the last
// ones first (a refused unmap ends the call).
void SetupBMLDSMCCPID();
// Live source, browser open: closes the browser and hides its scroll pad.
void CloseBML();

// The menu window's browser operations: nothing unless the source is live and the browser open.
// `paint` is the rectangle the BML panel's paint handler was given, in the panel's points.
void RefreshBML(const RECT* paint);
void ScrollUpBML();
void ScorllDownBML();
void SelectBML();
void ReturnToPreviousBML();
void MouseDownBML(LONG x, LONG y);
void MouseMoveBML(LONG x, LONG y);

}  // namespace viewer
