#include "viewer/core/captions_bml.h"

#include <algorithm>

#include "viewer/core/control_state.h"
#include "viewer/core/language.h"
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

}  // namespace

void CloseSubtitle() {
  const DWORD source = GetCurrentQuillonSource();
  if ((source != kSourceLive && source != kSourceFile) || !SubtitleOpen) return;
  QLN_SetCloseCaptionForISDBDeviceReceiver(0, japaneseCaptions(), partialCaptions(GetCurrentNetworkType()));
  SubtitleOpen = 0;
}

void ClearBMLDSMCCPID() {
  if (GetCurrentQuillonSource() != kSourceLive || !BMLOpened || !BMLCarouselMapped) return;
  DemuxChannelControl control{};
  control.SubOperation = 7;
  control.PidArray = BMLCarouselPids;
  control.PidCount = std::min<DWORD>(BMLCarouselPidCount, kCarouselPidSlots);
  MiscellaneousSettingRequest request{kSettingDemuxChannel, &control};
  if (QLN_MiscellaneousSetting(&request)) BMLCarouselMapped = 0;
}

void CloseBML() {
  if (GetCurrentQuillonSource() != kSourceLive || !BMLOpened) return;
  QLN_BMLClose();
  HideBMLScrollPad();
  BMLOpened = 0;
}

}  // namespace viewer
