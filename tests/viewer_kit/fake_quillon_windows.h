// The exports the windows call with behaviour beyond FakeQuillon's scripted answer: the channel
// status (the demodulator lock the main window's paint asks for), the file's total time, seeks
// and speeds (logged with their values), and the video-window sub-operations of the settings
// request (0 set the window, 1 placement with Maximize, 2 refresh with CaptionRefresh), logged and
// failing per sub-operation through FakeQuillon::failSetting. The other window exports (network
// type, device presence, LNB power, ranges, acceleration, run, caption window, line feed, text
// mode, registry) are FakeQuillon's own.
//
// One FakeQuillonWindows at a time, beside an active FakeQuillon:
//   viewerkit::FakeQuillon quillon;
//   viewerkit::FakeQuillonWindows windows;
//   windows.channelStatus.DemodulatorLock = 0;
#pragma once

#include <optional>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "platform/win32/module.h"
#include "platform/win32/types.h"

namespace viewerkit {

class FakeQuillonWindows {
 public:
  FakeQuillonWindows();
  ~FakeQuillonWindows();
  FakeQuillonWindows(const FakeQuillonWindows&) = delete;
  FakeQuillonWindows& operator=(const FakeQuillonWindows&) = delete;
  static FakeQuillonWindows* active();

  // What QLN_DTVObtainChannelStatus fills in (locked, with a fair signal).
  TuningChannelStatus channelStatus{1, 1, 80, 80};
  // The file's total time; none: the call fails.
  std::optional<LONGLONG> fileTotalTime;

 private:
  FakeQuillonWindows* previous_;
};

// FakeQuillon's resolver asks here first: the export of `ordinal` with window behaviour, or null
// for FakeQuillon's own `scripted` one (which the window export may hand on to).
FARPROC windowExport(WORD ordinal, FARPROC scripted);

}  // namespace viewerkit
