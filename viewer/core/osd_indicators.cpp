/*
 * Draws the viewer's text indicators and sends video window requests, all through
 * QLN_MiscellaneousSetting. Nothing is drawn until InitialOSDIndicators has sent the layout and
 * set the ready flag. After that a Show call starts an indicator blinking, and the system timer
 * alternates Hide and Show until a Clear call ends it. The same timer repeats a video window
 * refresh that has not succeeded.
 */
#include "viewer/core/osd_indicators.h"

#include <cstdint>

#include "viewer/core/control_state.h"
#include "viewer/core/language.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"

namespace viewer {

DWORD VideoWindowRefreshed = 0;

namespace {

// Text slots of the on-screen display: set with the odd sub-operation, cleared with the next.
constexpr DWORD kSchedulePreparingSlot = 3;
constexpr DWORD kPlaySpeedSlot = 11;
constexpr DWORD kRecordSlot = 15;
constexpr COLORREF kRed = 0x000000FF;
constexpr COLORREF kYellow = 0x0000FFFF;

// `blinking` says the timer should keep toggling the text, `shown` which phase it is in. Hide
// drops only `shown`, so the next tick draws the text again; Clear drops both.
struct Blinker {
  DWORD blinking = 0;
  DWORD shown = 0;
};

DWORD indicatorsReady = 0;
Blinker record;
Blinker preparing;

void setText(DWORD slot, const WCHAR* text, COLORREF colour) {
  OsdTextControl control{};
  control.SubOperation = slot;
  control.TextItem.Text = text;
  control.TextItem.TextColour = colour;
  control.TextItem.BackgroundColour = 0;
  // The request points at a control on the stack, so both are valid only during the call.
  MiscellaneousSettingRequest request{kSettingOsdText, &control};
  QLN_MiscellaneousSetting(&request);
}

void clearText(DWORD slot) {
  OsdTextControl control{};
  // Each slot's clear operation is its set operation plus one: REC is set with 15 and cleared with
  // 16.
  control.SubOperation = slot + 1;
  MiscellaneousSettingRequest request{kSettingOsdText, &control};
  QLN_MiscellaneousSetting(&request);
}

void sendWindowRequest(HWND window, DWORD subOperation, DWORD* succeeded) {
  VideoWindowControl control{};
  control.SubOperation = subOperation;
  control.Window = window;
  MiscellaneousSettingRequest request{kSettingVideoWindow, &control};
  const BOOL ok = QLN_MiscellaneousSetting(&request);
  if (succeeded) *succeeded = ok ? 1 : 0;
}

}  // namespace

void SystemPollTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  // Play holds the same lock, so a tick does not toggle or refresh in the middle of its set-up.
  ControlLockHold hold(PlaybackLock);
  if (indicatorsReady) {
    if (record.blinking) {
      if (record.shown) {
        HideRecordIndicatorOSD();
      } else {
        ShowRecordIndicatorOSD();
      }
    }
    if (preparing.blinking) {
      if (preparing.shown) {
        HideSchedulePreparingOSD();
      } else {
        ShowSchedulePreparingOSD();
      }
    }
  }
  // Tried again each tick while the graph runs, until a refresh succeeds and sets the flag.
  if (GetCurrentQuillonStatus() == kRunning && !VideoWindowRefreshed) RefreshVideoWindow(PlayVideoWindow);
}

void InitialOSDIndicators() {
  OsdTextControl control{};
  control.SubOperation = 0;
  // Window handles carry only 32 significant bits, so the narrowing loses nothing in a 64-bit
  // build.
  control.OsdLayout[0] = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(PlayVideoWindow));
  control.OsdLayout[1] = 0;
  control.OsdLayout[2] = 0;   // key colour
  control.OsdLayout[3] = 80;  // opacity
  MiscellaneousSettingRequest request{kSettingOsdText, &control};
  QLN_MiscellaneousSetting(&request);
  indicatorsReady = 1;
  // Each Play ends the REC blinking until ShowRecordIndicatorOSD starts it again; the preparing
  // line's state is kept.
  record.blinking = 0;
}

void ShowRecordIndicatorOSD() {
  if (!indicatorsReady) return;
  setText(kRecordSlot, u"REC", kRed);
  record.shown = 1;
  record.blinking = 1;
}

void HideRecordIndicatorOSD() {
  if (!indicatorsReady) return;
  clearText(kRecordSlot);
  record.shown = 0;
}

void ClearRecordIndicatorOSD() {
  if (!indicatorsReady) return;
  clearText(kRecordSlot);
  record.shown = 0;
  record.blinking = 0;
}

void ShowPlaySpeedOSD(DWORD forward, BYTE speed) {
  if (!indicatorsReady) return;
  WCHAR text[] = u">> X";
  if (!forward) text[0] = text[1] = u'<';
  // Index 3 is the X. Only a factor of 2, 4 or 8 replaces it, so the text keeps its length and one
  // digit is enough.
  if (speed == 2 || speed == 4 || speed == 8) text[3] = static_cast<WCHAR>(u'0' + speed);
  setText(kPlaySpeedSlot, text, kYellow);
}

void ClearPlaySpeedOSD() {
  if (indicatorsReady) clearText(kPlaySpeedSlot);
}

void ShowSchedulePreparingOSD() {
  if (!indicatorsReady) return;
  setText(kSchedulePreparingSlot, IsdbtLocation == 1 ? u"予約錄画準備中..." : u"Preparing Schedule Record...", kRed);
  preparing.shown = 1;
  preparing.blinking = 1;
}

void HideSchedulePreparingOSD() {
  if (!indicatorsReady) return;
  clearText(kSchedulePreparingSlot);
  preparing.shown = 0;
}

void ClearSchedulePreparingOSD() {
  if (!indicatorsReady) return;
  clearText(kSchedulePreparingSlot);
  preparing.shown = 0;
  preparing.blinking = 0;
}

void RefreshVideoWindow(HWND window) {
  // Failure stores 0, which makes the timer retry; a null window leaves the last result as it was.
  if (window != nullptr) sendWindowRequest(window, 3, &VideoWindowRefreshed);
}

void RepaintVideoWindow(HWND window) {
  // Passes no result pointer, so a failed repaint does not set off the refresh retry.
  if (window != nullptr) sendWindowRequest(window, 8, nullptr);
}

}  // namespace viewer
