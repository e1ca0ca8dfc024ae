// The indicators on the video: a blinking "REC" while recording, the trick-play speed, and a
// blinking line while a scheduled recording is being prepared; the 1-second system timer that
// blinks them and retries a failed refresh of the video window.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

// The 1000-ms timer procedure (started with the per-device set-up).
void SystemPollTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

// Every Play: the layout for the video window; from then on the indicators show.
void InitialOSDIndicators();
void ShowRecordIndicatorOSD();
void HideRecordIndicatorOSD();
void ClearRecordIndicatorOSD();
// forward 1: ">> 2", ">> 4", ">> 8", else ">> X"; backward "<< ...".
void ShowPlaySpeedOSD(DWORD forward, BYTE speed);
void ClearPlaySpeedOSD();
void ShowSchedulePreparingOSD();
void HideSchedulePreparingOSD();
void ClearSchedulePreparingOSD();

// The video window: a refresh of the picture's fit (its success kept for the system timer's
// retry), and a repaint of the current frame.
extern DWORD VideoWindowRefreshed;
void RefreshVideoWindow(HWND window);
void RepaintVideoWindow(HWND window);

}  // namespace viewer
