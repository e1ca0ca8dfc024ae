// The porting layer's scan progress and its small control hooks.
#include <string>

#include "viewer/core/control_panels.h"
#include "viewer/core/control_state.h"
#include "viewer/core/lists.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/porting_text.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"

namespace viewer {

namespace {

// The bar's distribution of a scan's steps over 100 percent.
struct ScanProgress {
  DWORD percentPerStep = 1;
  DWORD extraPercents = 0;    // steps that still add one percent more
  DWORD stepsPerPercent = 0;  // 0: each step adds percents
  DWORD extraSteps = 0;       // percents that still take one step more
  DWORD stepCounter = 0;
  DWORD position = 0;
};
ScanProgress scan;

void showScanPosition() { Form11->SetScanProgress(scan.position < 100 ? scan.position : 100); }

}  // namespace

void InitialScanProgress(WORD steps) {
  scan = ScanProgress{};
  if (steps >= 1 && steps <= 100) {
    scan.percentPerStep = 100u / steps;
    scan.extraPercents = 100u % steps;
  } else {
    scan.stepsPerPercent = steps / 100u;
    scan.extraSteps = steps % 100u;
  }
  Form11->SetScanProgress(0);
}

void StepScanProgress() {
  if (scan.stepsPerPercent == 0) {
    scan.position += scan.percentPerStep;
    if (scan.extraPercents > 0) {
      ++scan.position;
      --scan.extraPercents;
    }
  } else {
    const DWORD extra = scan.extraSteps > 0 ? 1 : 0;
    if (++scan.stepCounter >= scan.stepsPerPercent + extra) {
      ++scan.position;
      scan.stepCounter = 0;
      if (extra) --scan.extraSteps;
    }
  }
  showScanPosition();
}

void SetScanProgressNearlyDone() { Form11->SetScanProgress(90); }
void SetScanProgressDone() { Form11->SetScanProgress(100); }

DWORD GetScanProgressPosition() { return scan.position < 100 ? scan.position : 100; }

void IncreaseScanFoundChannelCount() {
  const UnicodeString caption = Form11->Label_Available_channel_Count->Caption;
  unsigned long count = 0;
  for (char16_t c : caption) {
    if (c < u'0' || c > u'9') break;
    count = count * 10 + static_cast<unsigned long>(c - u'0');
    if (count > 0xFFFFFFFFul) break;
  }
  Form11->Label_Available_channel_Count->Caption = asciiText(std::to_string(count + 1).c_str());
}

void PumpApplicationMessages() { Application->ProcessMessages(); }

void ResetChannelListScroll() {}

void ResetPlaybackWatchdogCounters() {
  ReceivingDataStallCounter = 0;
  VideoDecoderNoReceiveDataCounter = 0;
}

void RefreshPanelsAfterChannelChange() {
  FinishActiveSchedule();
  SetLiveTVControlPanel();
}

void GetStartedByScheduleMonitor(DWORD* value) {
  if (value) *value = StartedByScheduleMonitor;
}
void SetStartedByScheduleMonitor(DWORD value) { StartedByScheduleMonitor = value; }

HINSTANCE GetApplicationInstance() { return ApplicationInstance; }

void UpdateCurrentProgramListEntry(const MPEG2_PROGRAM_INFO* program) {
  const WORD current = GetDigitalTVCurrentLogicalChannelNumber();
  if (program == nullptr || current == 0) return;
  UpdateProgramListItem(current - 1u, GetCurrentTuningFrequency(), GetCurrentTSID(), GetCurrentNetworkType(), program);
}

void ShowOpenFileFailedAndWait() {
  Form10->ShowOpenFileFailed();
  // The box closes from its own button; an application that is ending stops waiting.
  while (QuestionBoxShowing && !Application->Terminated) Application->ProcessMessages();
}

void PortingLayer_SetLNBPower() { QLN_DigitalTelevisionDeviceSetLNBPower(AntennaPowerOn == 1 ? 1 : 0); }

void SetTextStreamDisplayMode() { QLN_SetTextStreamDisplayMode(CaptionsOn ? 0 : 2); }

}  // namespace viewer
