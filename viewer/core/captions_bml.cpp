/*
 * Switches captions and the data-broadcast browser on and off through the QLN_ library calls and
 * keeps the demultiplexer's PID channels in step with the current program. Every entry point first
 * tests the source and an open flag, so a call in the wrong state does nothing. PID changes travel
 * as channel-control requests, and the record of what is mapped changes only when the library
 * accepts the mapping request. Before the browser closes or the source changes, the carousel has
 * to be unmapped, because the guards refuse it afterwards.
 */
#include "viewer/core/captions_bml.h"

#include <algorithm>

#include "viewer/core/control_state.h"
#include "viewer/core/language.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"

namespace viewer {

DWORD SubtitleOpen = 0;
WORD MappedSubtitlePID = 0xFFFF;
DWORD BMLCarouselMapped = 0;
WORD BMLCarouselPids[kCarouselPidSlots] = {};
DWORD BMLCarouselPidCount = 0;

namespace {

DWORD japaneseCaptions() { return IsdbtLocation == 1 ? 1 : 0; }

// Partial-reception captions: Japanese captions on a program that is not full-segment, BS or CS.
DWORD partialCaptions(DWORD networkKind) {
  return japaneseCaptions() && networkKind != kNetworkKindFullSegment && networkKind != kNetworkKindBS &&
                 networkKind != kNetworkKindCS
             ? 1
             : 0;
}

// BMLOpened alone is not enough: CloseBML does nothing on a source that is not live and so leaves
// the flag set.
bool browserReady() { return GetCurrentQuillonSource() == kSourceLive && BMLOpened; }

// Operation 7 unmaps and 8 maps whatever BMLCarouselPids holds at the moment of the call.
bool carouselRequest(DWORD subOperation) {
  DemuxChannelControl control{};
  control.SubOperation = subOperation;
  control.PidArray = BMLCarouselPids;
  control.PidCount = std::min<DWORD>(BMLCarouselPidCount, kCarouselPidSlots);
  MiscellaneousSettingRequest request{kSettingDemuxChannel, &control};
  return QLN_MiscellaneousSetting(&request) != FALSE;
}

// Unmaps the caption channel's PID and maps the program's caption PID in its place.
void remapCaptionChannel() {
  WORD pid = MappedSubtitlePID;
  DemuxChannelControl control{};
  control.SubOperation = 5;
  control.PidArray = &pid;
  control.PidCount = 1;
  MiscellaneousSettingRequest request{kSettingDemuxChannel, &control};
  if (!QLN_MiscellaneousSetting(&request)) return;
  // The request still points at `pid`, so this assignment alone changes what operation 6 sends.
  pid = GetCurrentProgramSubtitlePID();
  control.SubOperation = 6;
  if (QLN_MiscellaneousSetting(&request)) MappedSubtitlePID = pid;
}

}  // namespace

void OpenSubtitle() {
  if (SubtitleOpen) return;
  const DWORD source = GetCurrentQuillonSource();
  const bool live = source == kSourceLive && IsISDBNetwork;
  if (!live && source != kSourceFile) return;
  const DWORD kind = live ? GetCurrentNetworkType() : GetPlayFileNetworkType();
  QLN_SetTextStreamDecoderMode(1);
  QLN_SetCloseCaptionForISDBDeviceReceiver(1, japaneseCaptions(), partialCaptions(kind));
  QLN_SetSubtitleTeletextFontType(1);
  if (IsWindowedDisplayMode()) {
    QLN_SetCloseCaptionAutoLineFeed(1, 2);
  } else {
    QLN_SetCloseCaptionAutoLineFeed(0, 1);
  }
  // A file source skips the mapping and leaves MappedSubtitlePID as it was.
  if (live) remapCaptionChannel();
  SetTextStreamDisplayMode();
  SubtitleOpen = 1;
}

void RemapSubtitleChannel() { remapCaptionChannel(); }

// The caption PID stays mapped; MappedSubtitlePID remembers it, so the next remap can release it.
void CloseSubtitle() {
  const DWORD source = GetCurrentQuillonSource();
  if ((source != kSourceLive && source != kSourceFile) || !SubtitleOpen) return;
  QLN_SetCloseCaptionForISDBDeviceReceiver(0, japaneseCaptions(), partialCaptions(GetCurrentNetworkType()));
  SubtitleOpen = 0;
}

void OpenBML() {
  if (GetCurrentQuillonSource() != kSourceLive || BMLOpened) return;
  ShowBMLScrollPad();
  QLN_BMLOpen(GetBMLPanelHandle(), 0);
  BMLOpened = 1;
}

void SetupBMLDSMCCPID() {
  if (!browserReady()) return;
  // The old PIDs must be unmapped before the list is cleared, since the unmap request sends that
  // same list.
  if (BMLCarouselMapped) {
    if (!carouselRequest(7)) return;
    BMLCarouselMapped = 0;
  }
  ClearDSMCCPidList(BMLCarouselPids);
  // The count comes from a broadcast record: never more than the list holds.
  BMLCarouselPidCount = std::min<DWORD>(GetCurrentProgramDSMCCPids(BMLCarouselPids), kCarouselPidSlots);
  if (carouselRequest(8)) BMLCarouselMapped = 1;
}

void ClearBMLDSMCCPID() {
  if (!browserReady() || !BMLCarouselMapped) return;
  if (carouselRequest(7)) BMLCarouselMapped = 0;
}

// The carousel is not unmapped here. ClearBMLDSMCCPID has to run first, as it does nothing once
// BMLOpened is 0.
void CloseBML() {
  if (GetCurrentQuillonSource() != kSourceLive || !BMLOpened) return;
  QLN_BMLClose();
  HideBMLScrollPad();
  BMLOpened = 0;
}

void RefreshBML(const RECT* paint) {
  if (browserReady()) QLN_BMLRefresh(paint);
}
void ScrollUpBML() {
  if (browserReady()) QLN_BMLScrollUp();
}
void ScorllDownBML() {
  if (browserReady()) QLN_BMLScrollDown();
}
void SelectBML() {
  if (browserReady()) QLN_BMLSelect();
}
void ReturnToPreviousBML() {
  if (browserReady()) QLN_BMLReturnToPrevious();
}
void MouseDownBML(LONG x, LONG y) {
  if (browserReady()) QLN_BMLMouseDown(x, y);
}
void MouseMoveBML(LONG x, LONG y) {
  if (browserReady()) QLN_BMLMouseMove(x, y);
}

}  // namespace viewer
