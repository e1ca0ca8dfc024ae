// The main window's close action and power handler. Closing protects a running recording, and a
// scheduled recording the viewer was started for, with a question, finishes that schedule entry,
// stops a running scan and shuts the application down. Before the computer sleeps the handler
// sets the wake timer for the earliest schedule entry and tears the graph down; when it wakes, it
// has the core's timer rebuild live television, or reopens the recording that was playing where
// it was.
#include "viewer/forms/CloseAndPower.h"

#include "platform/ui/dialog.h"
#include "platform/ui/power.h"
#include "platform/ui/waitable_timer.h"
#include "platform/win32/sync.h"
#include "platform/win32/systime.h"
#include "viewer/core/app_main.h"
#include "viewer/core/channel_scan.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/graph.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/timers.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/core_services.h"

DWORD WakeTimerArmed = 0;
LONG WakeScheduleIndex = -1;
LONGLONG WakeDue = 0;
DWORD SuspendedSource = viewer::kSourceNone;
LONGLONG SuspendedPosition = 0;
DWORD SuspendedRunState = viewer::kRunning;
LONG SuspendedRecordIndex = -1;

namespace forms {

DWORD ShutdownDeferred = 0;

namespace {

constexpr LONGLONG kTicksPerSecond = 10'000'000;
constexpr LONGLONG kNearStart = 120 * kTicksPerSecond;
constexpr LONGLONG kWakeLead = 60 * kTicksPerSecond;
// A machine woken by its alarm may resume a little before the alarm's second (the clock that
// wakes it counts whole seconds).
constexpr LONGLONG kWakeEarly = 5 * kTicksPerSecond;
constexpr UINT kDeferredShutdownCheckMs = 50;

UINT_PTR deferredShutdownTimer = 0;
bool closeRunning = false;
UINT_PTR wakeNoticeTimer = 0;

// A scan, or a question asked by someone else, is running beneath the current handler: its loop
// must return before the application is torn down under it.
bool nestedWaitRunning() { return viewer::GetCurrentChannelScanStatus() == 1 || QuestionBoxShowing != 0; }

void CALLBACK deferredShutdownCheck(HWND, UINT, UINT_PTR, DWORD) {
  if (nestedWaitRunning()) return;
  KillTimer(nullptr, deferredShutdownTimer);
  deferredShutdownTimer = 0;
  ShutdownDeferred = 0;
  viewer::ShutdownApplication();
}

// Shuts down now, or once the scan or question running beneath has returned (checked from the
// message loop).
void shutdownWhenUnwound() {
  if (!nestedWaitRunning()) {
    viewer::ShutdownApplication();
    return;
  }
  ShutdownDeferred = 1;
  if (deferredShutdownTimer == 0)
    deferredShutdownTimer = SetTimer(nullptr, 0, kDeferredShutdownCheckMs, deferredShutdownCheck);
}

// Local time -> UTC with the zone's rules -> FILETIME value; 0 when the time does not convert.
LONGLONG localToUtcFileTime(const SYSTEMTIME& local, const TIME_ZONE_INFORMATION& zone) {
  SYSTEMTIME utc{};
  FILETIME ft{};
  if (!TzSpecificLocalTimeToSystemTime(&zone, &local, &utc)) return 0;
  if (!SystemTimeToFileTime(&utc, &ft)) return 0;
  return win32::fileTimeValue(ft);
}

// Ends the schedule entry the viewer was started for, as its repeat mode says.
void finishStartedSchedule() {
  if (viewer::ApplicationPreparingScheduleRecordItem < 0) return;
  const auto index = static_cast<DWORD>(viewer::ApplicationPreparingScheduleRecordItem);
  viewer::SCHEDULE_LIST_INFO entry{};
  viewer::InitialScheduleListInfo(&entry);
  const bool found = viewer::GetScheduleListItem(index, &entry) != 0;
  const DWORD mode = entry.RepeatMode;
  const WORD weekday = entry.Start.wDayOfWeek;
  viewer::freeScheduleBuffers(&entry);
  if (!found || !Form11) return;
  const auto row = static_cast<WORD>(index);
  const int days = ScheduleFinishDays(mode, weekday);
  if (days < 0) {
    Form11->ClearScheduleStateIcon(row);
    Form11->DeleteScheduleItem(row);
  } else if (days > 0) {
    Form11->DrawScheduleStateIcon(row, 0);
    Form11->ShiftScheduleItemDays(row, static_cast<WORD>(days));
  }
}

void suspendFilePlayback() {
  SuspendedPosition = viewer::PlayFileKeptPosition;
  SuspendedRunState = viewer::QuillonStatus;
  Form1->Image_TimeBar_M->Visible = false;
  if (Form2) Form2->Image_FullScreenPlayFileMenu_TimeBar->Visible = false;
  Form1->Image_PlayFile_TimeBar_Pointer_N->Visible = false;
  if (Form2) Form2->Image_FullScreenPlayFileMenu_Pointer_N->Visible = false;
  Form1->Image_PlayFile_TimeBar_Pointer_M->Visible = false;
  viewer::Stop();
  SuspendedRecordIndex = viewer::GetPlayingRecordIndex();
  if (SuspendedRecordIndex != -1) {
    Form1->ReleaseRecordRow(static_cast<DWORD>(SuspendedRecordIndex));
  }
  viewer::DestructDirectShowFilterGraphic();
  viewer::ResetControlPanels();
}

void powerSuspend() {
  PowerSuspended = 1;
  PowerResumed = 0;
  LONGLONG earliest = 0;
  WakeScheduleIndex = -1;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);

  const DWORD count = viewer::GetScheduleListCount();
  for (DWORD i = 0; i < count; ++i) {
    viewer::SCHEDULE_LIST_INFO entry{};
    viewer::InitialScheduleListInfo(&entry);
    if (viewer::GetScheduleListItem(i, &entry)) {
      const LONGLONG start = localToUtcFileTime(entry.Start, zone);
      // Equal starts keep the lower index; starts already past count as well.
      if (start != 0 && (earliest == 0 || earliest > start)) {
        earliest = start;
        WakeScheduleIndex = static_cast<LONG>(i);
      }
    }
    viewer::freeScheduleBuffers(&entry);
  }

  if (earliest != 0) {
    LARGE_INTEGER due{};
    due.QuadPart = WakeDueTime(earliest, localToUtcFileTime(now, zone));
    SetWaitableTimer(viewer::WakeTimer, &due, 0, nullptr, nullptr, TRUE);
    WakeTimerArmed = 1;
    WakeDue = due.QuadPart;
  } else {
    CancelWaitableTimer(viewer::WakeTimer);
    WakeTimerArmed = 0;
  }

  if (viewer::GetCurrentSystemConstructFlag() != 1) {
    // Nothing plays now: the next resume has nothing to bring back, whatever played before an
    // earlier suspend.
    SuspendedSource = viewer::kSourceNone;
    return;
  }
  SuspendedSource = viewer::GetCurrentQuillonSource();
  if (SuspendedSource == viewer::kSourceLive) {
    if (viewer::GetCurrentRecordStatus() == 1) {
      // Told once the computer is awake again.
      viewer::EndRecordingForSleep();
      viewer::FinishActiveSchedule();
    }
    viewer::DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer();
    viewer::DestructDirectShowFilterGraphic();
    viewer::SetNoGraphControlPanel();
  } else if (SuspendedSource == viewer::kSourceFile) {
    suspendFilePlayback();
  }
}

// The surface of the display mode in force.
HWND playSurface() {
  if (MainWindowMode) return Form1->Panel_Video_Main_Panel->GetHandle();
  if (FullScreenMode && Form2) return Form2->GetHandle();
  if (WindowedVideoMode && Form12) return Form12->Panel_Video_Main_Panel->GetHandle();
  return nullptr;
}

void resumeFilePlayback() {
  if (SuspendedRecordIndex < 0) return;
  const auto index = static_cast<DWORD>(SuspendedRecordIndex);
  viewer::RECORD_LIST_INFO record{};
  viewer::InitialRecordListInfo(&record);
  if (!viewer::GetRecordListItem(index, &record)) {
    viewer::freeRecordInfoBuffers(&record);
    return;
  }
  Form1->OpenRecordGraph(index, record);
  viewer::freeRecordInfoBuffers(&record);

  Form1->StartBuiltFileGraph(playSurface());
  viewer::Stop();
  viewer::ClearPlaySpeedOSD();
  const auto position = static_cast<ULONGLONG>(SuspendedPosition);
  viewer::QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition(static_cast<DWORD>(position & 0xFFFFFFFF),
                                                            static_cast<DWORD>(position >> 32));
  viewer::PlayFileKeptPosition = 0;
  if (viewer::PlaySpeed < 1.0) {
    // Reverse play runs over a paused graph.
    viewer::QLN_SetPlayMediaFileTransmitSpeed(1.0);
    viewer::Pause();
    viewer::ReversePlayStep = 0;
  } else {
    viewer::QLN_SetPlayMediaFileTransmitSpeed(viewer::PlaySpeed);
    if (viewer::QLN_RunFilterGraph() == 1) viewer::QuillonStatus = viewer::kRunning;
  }
  if (SuspendedRunState == viewer::kPaused) {
    viewer::Pause();
  } else if (SuspendedRunState == viewer::kStopped) {
    viewer::Stop();
  }
  viewer::SetPlayFileControlPanel();
}

// What the sleep ended is told from the message loop, once the resume's handling has returned: a
// box inside it would hold the next power notices (and logind's lock) until answered. Asleep again
// by then, the next wake tells it.
void CALLBACK tellAfterWake(HWND, UINT, UINT_PTR, DWORD) {
  KillTimer(nullptr, wakeNoticeTimer);
  wakeNoticeTimer = 0;
  if (PowerSuspended == 0) viewer::TellRecordingEndedBySleep();
}

// The wake timer's time has come: the computer woke for the entry it was set for, not by the
// user's hand before it (the next suspend sets the timer again).
bool wokenByWakeTimer() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return win32::fileTimeValue(now) >= WakeDue - kWakeEarly;
}

void powerResume() {
  PowerResumed = 1;
  PowerSuspended = 0;
  if (WakeTimerArmed == 1 && WakeScheduleIndex != -1 && wokenByWakeTimer()) {
    // The computer woke for that entry.
    viewer::StartedByScheduleMonitor = 1;
    viewer::ApplicationPreparingScheduleRecordItem = WakeScheduleIndex;
    WakeTimerArmed = 0;
    WakeScheduleIndex = -1;
  }
  SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
  Form1->ShowChannelInformation();
  // Quick sleeps in a row keep one telling, for the last wake.
  if (wakeNoticeTimer != 0) KillTimer(nullptr, wakeNoticeTimer);
  wakeNoticeTimer = SetTimer(nullptr, 0, 0, tellAfterWake);
  if (SuspendedSource == viewer::kSourceLive) {
    viewer::RequestWakeRebuild();
  } else if (SuspendedSource == viewer::kSourceFile) {
    resumeFilePlayback();
  }
}

}  // namespace

int ScheduleFinishDays(DWORD repeatMode, WORD startWeekday) {
  switch (repeatMode) {
    case 0: return -1;
    case 1: return 1;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: return 7;
    case 9: return startWeekday == 5 ? 3 : 1;
    case 10: return startWeekday == 6 ? 2 : 1;
    case 11: return startWeekday == 0 ? 6 : 1;
    default: return 0;
  }
}

LONGLONG WakeDueTime(LONGLONG earliest, LONGLONG now) {
  if (earliest > now && earliest - now > kNearStart) return earliest - kWakeLead;
  return now + kWakeLead;
}

}  // namespace forms

void TForm1::Image_Close_MClick(TObject*) {
  // A second close while the first waits for its answer or for a scan adds nothing.
  if (forms::closeRunning) return;
  forms::closeRunning = true;
  struct Release {
    ~Release() { forms::closeRunning = false; }
  } release;
  if (viewer::GetCurrentRecordStatus() == 1) {
    if (forms::askQuestion(&TForm10::AskRecordingStopForOperation, Question3Answer) == 0) return;
    viewer::StopRecord();
    viewer::FinishActiveSchedule();
  } else if (viewer::StartedByScheduleMonitor) {
    if (forms::askQuestion(&TForm10::AskCloseDuringSchedule, Question1Answer) == 0) return;
    forms::finishStartedSchedule();
  }
  ApplicationClosing = 1;
  if (viewer::GetCurrentChannelScanStatus() == 1) viewer::ForceStopDigitalTVScan();
  forms::shutdownWhenUnwound();
}

void TForm1::HandleDevicePowerBroadcastManagementEvent(TMessage& message) {
  EnterCriticalSection(&viewer::PowerEventLock);
  switch (message.WParam) {
    case PBT_APMSUSPEND:
      if (PowerSuspended == 0) forms::powerSuspend();
      break;
    case PBT_APMRESUMESUSPEND:
    case PBT_APMRESUMEAUTOMATIC:
      if (PowerResumed == 0) forms::powerResume();
      break;
    default:
      break;
  }
  LeaveCriticalSection(&viewer::PowerEventLock);
}
