/*
 * Answers a handful of library exports for window tests, using values held by the active
 * FakeQuillonWindows and log entries that carry the call's arguments. windowExport receives
 * FakeQuillon's own function for an ordinal, keeps it in a file-level pointer and returns the
 * replacement defined here. While no FakeQuillonWindows is active, a replacement hands the call on
 * to that kept pointer; otherwise it records the call on the active FakeQuillon, honours a failure
 * set there and then gives its answer. An ordinal must therefore go through windowExport before
 * its replacement runs.
 */
#include "tests/viewer_kit/fake_quillon_windows.h"

#include <cstdio>
#include <string>

#include "medialib/quillon.h"
#include "tests/viewer_kit/fake_quillon.h"

namespace viewerkit {
namespace {

FakeQuillonWindows* g_activeWindows = nullptr;
using SettingCall = BOOL (*)(MiscellaneousSettingRequest*);
SettingCall g_scriptedSetting = nullptr;
// FakeQuillon's own answers, kept for the core's tests, which run without the windows' fake.
BOOL (*g_scriptedChannelStatus)(TuningChannelStatus*) = nullptr;
BOOL (*g_scriptedTotalTime)(LONGLONG*) = nullptr;
BOOL (*g_scriptedSeek)(DWORD, DWORD) = nullptr;
BOOL (*g_scriptedSpeed)(DOUBLE) = nullptr;

constexpr WORD kTotalTime = 22;
constexpr WORD kSeek = 24;
constexpr WORD kSetting = 82;
constexpr WORD kSpeed = 164;

BOOL windowsChannelStatus(TuningChannelStatus* status) {
  if (g_activeWindows == nullptr) return g_scriptedChannelStatus(status);
  FakeQuillon* fake = FakeQuillon::active();
  if (fake == nullptr) return FALSE;
  // Recorded before the failure test, so a call that is made to fail still shows in the log.
  fake->record(kChannelStatus);
  if (fake->failing(kChannelStatus) || status == nullptr) return FALSE;
  *status = g_activeWindows ? g_activeWindows->channelStatus : TuningChannelStatus{1, 1, 80, 80};
  return TRUE;
}

BOOL totalTime(LONGLONG* duration) {
  if (g_activeWindows == nullptr) return g_scriptedTotalTime(duration);
  FakeQuillon* fake = FakeQuillon::active();
  if (fake == nullptr) return FALSE;
  fake->record(kTotalTime);
  // An unset fileTotalTime fails the call and leaves *duration as it was.
  if (fake->failing(kTotalTime) || duration == nullptr || g_activeWindows == nullptr || !g_activeWindows->fileTotalTime) return FALSE;
  *duration = *g_activeWindows->fileTotalTime;
  return TRUE;
}

BOOL seek(DWORD low, DWORD high) {
  if (g_activeWindows == nullptr) return g_scriptedSeek(low, high);
  FakeQuillon* fake = FakeQuillon::active();
  if (fake == nullptr) return FALSE;
  // The position arrives as two 32-bit halves: low 5 and high 1 give 4294967301. high is widened
  // first because shifting a 32-bit value by 32 is undefined.
  const auto position = static_cast<LONGLONG>((static_cast<ULONGLONG>(high) << 32) | low);
  fake->record(kSeek, "position " + std::to_string(position));
  return fake->failing(kSeek) ? FALSE : static_cast<BOOL>(fake->resultOf(kSeek));
}

BOOL speed(DOUBLE value) {
  if (g_activeWindows == nullptr) return g_scriptedSpeed(value);
  FakeQuillon* fake = FakeQuillon::active();
  if (fake == nullptr) return FALSE;
  char text[48];
  // %g drops trailing zeros: 1.5 is logged as "speed 1.5", but 2.0 as "speed 2".
  std::snprintf(text, sizeof text, "speed %g", value);
  fake->record(kSpeed, text);
  return fake->failing(kSpeed) ? FALSE : static_cast<BOOL>(fake->resultOf(kSpeed));
}

// The video-window sub-operations the windows send; every other request is FakeQuillon's own.
BOOL setting(MiscellaneousSettingRequest* request) {
  FakeQuillon* fake = FakeQuillon::active();
  if (fake == nullptr) return FALSE;
  // The category is tested before the cast below, since the type behind Payload depends on it.
  if (g_activeWindows == nullptr || request == nullptr || request->Category != kSettingVideoWindow ||
      request->Payload == nullptr)
    return g_scriptedSetting(request);
  const auto* c = static_cast<const VideoWindowControl*>(request->Payload);
  if (c->SubOperation > 2) return g_scriptedSetting(request);
  std::string detail = "cat 5 sub " + std::to_string(c->SubOperation) + (c->Window ? " window" : " no window");
  if (c->SubOperation == 1) detail += " maximize " + std::to_string(c->Maximize);
  if (c->SubOperation == 2) detail += " captions " + std::to_string(c->RefreshCaptions);
  fake->record(kSetting, detail);
  // There are two ways to fail: the whole export, or this sub-operation alone, so a test can let
  // placement succeed and refresh fail.
  if (fake->failing(kSetting) || fake->settingFails(request->Category, c->SubOperation)) return FALSE;
  return fake->resultOf(kSetting) ? TRUE : FALSE;
}

}  // namespace

// Instances form a stack: each remembers the one before it and restores it on destruction, so they
// must be destroyed in reverse order of creation.
FakeQuillonWindows::FakeQuillonWindows() : previous_(g_activeWindows) { g_activeWindows = this; }
FakeQuillonWindows::~FakeQuillonWindows() { g_activeWindows = previous_; }
FakeQuillonWindows* FakeQuillonWindows::active() { return g_activeWindows; }

FARPROC windowExport(WORD ordinal, FARPROC scripted) {
  switch (ordinal) {
    case kTotalTime:
      g_scriptedTotalTime = reinterpret_cast<decltype(g_scriptedTotalTime)>(scripted);
      return reinterpret_cast<FARPROC>(&totalTime);
    case kSeek:
      g_scriptedSeek = reinterpret_cast<decltype(g_scriptedSeek)>(scripted);
      return reinterpret_cast<FARPROC>(&seek);
    case kChannelStatus:
      g_scriptedChannelStatus = reinterpret_cast<decltype(g_scriptedChannelStatus)>(scripted);
      return reinterpret_cast<FARPROC>(&windowsChannelStatus);
    case kSpeed:
      g_scriptedSpeed = reinterpret_cast<decltype(g_scriptedSpeed)>(scripted);
      return reinterpret_cast<FARPROC>(&speed);
    case kSetting:
      g_scriptedSetting = reinterpret_cast<SettingCall>(scripted);
      return reinterpret_cast<FARPROC>(&setting);
    default: return nullptr;
  }
}

}  // namespace viewerkit
