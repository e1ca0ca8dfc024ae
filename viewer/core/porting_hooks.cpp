// The porting layer's scan progress and its small control hooks.
#include <string>

#include "platform/win32/thread.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/control_state.h"
#include "viewer/core/language.h"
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

// The bar's distribution of a scan's steps over 100 percent, and the steps' pace for the time left.
struct ScanProgress {
  DWORD percentPerStep = 1;
  DWORD extraPercents = 0;    // steps that still add one percent more
  DWORD stepsPerPercent = 0;  // 0: each step adds percents
  DWORD extraSteps = 0;       // percents that still take one step more
  DWORD stepCounter = 0;
  DWORD position = 0;
  DWORD steps = 0;            // the scan's steps
  DWORD started = 0;          // steps begun (each but the last begun is done)
  ULONGLONG startMs = 0;      // the first step's start
};
ScanProgress scan;

DWORD shownPosition() { return scan.position < 100 ? scan.position : 100; }

std::u16string number(ULONGLONG n) { return asciiText(std::to_string(n).c_str()); }

// "45% done, about 3 min left": the time left from the pace of the steps done so far, in whole
// minutes (rounded up) from a minute on, else in seconds. Until a step is done (or while the steps
// take no time), the percent alone.
std::u16string progressReport(DWORD position) {
  const DWORD done = scan.started > 0 ? scan.started - 1 : 0;
  if (done == 0 || done >= scan.steps || position >= 100) return MessageText(1591, {number(position)});
  const ULONGLONG elapsed = GetTickCount64() - scan.startMs;
  const ULONGLONG leftSeconds = (elapsed * (scan.steps - done) / done + 999) / 1000;
  if (leftSeconds == 0) return MessageText(1591, {number(position)});
  const std::u16string left = leftSeconds >= 60 ? MessageText(1592, {number((leftSeconds + 59) / 60)})
                                                : MessageText(1593, {number(leftSeconds)});
  return MessageText(1590, {number(position), left});
}

void showScanPosition(DWORD position) {
  Form11->SetScanProgress(static_cast<LONG>(position));
  Form11->ShowScanProgressReport(progressReport(position));
}

}  // namespace

void InitialScanProgress(WORD steps) {
  scan = ScanProgress{};
  scan.steps = steps;
  if (steps >= 1 && steps <= 100) {
    scan.percentPerStep = 100u / steps;
    scan.extraPercents = 100u % steps;
  } else {
    scan.stepsPerPercent = steps / 100u;
    scan.extraSteps = steps % 100u;
  }
  showScanPosition(0);
}

void StepScanProgress() {
  if (scan.started++ == 0) scan.startMs = GetTickCount64();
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
  showScanPosition(shownPosition());
}

void SetScanProgressNearlyDone() { showScanPosition(90); }
void SetScanProgressDone() { showScanPosition(100); }

DWORD GetScanProgressPosition() { return shownPosition(); }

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
