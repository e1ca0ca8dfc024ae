#include "tests/viewer_forms/fake_core.h"

#include <string>

#include "platform/vcl/forms.h"
#include "viewer/core/data_store.h"
#include "viewer/core/lists.h"
#include "viewer/core/control_state.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/data_store_records.h"
#include "viewer/forms/core_services.h"

namespace viewerforms {
namespace {
// Null outside a FakeCore's lifetime: logCall then drops the entry, and the recording and scan
// queries answer 0 instead of dereferencing it.
FakeCore* g_active = nullptr;
void logCall(const char* op) {
  if (g_active) g_active->log.push_back(op);
}
}  // namespace

// previous_ takes the old pointer in the initialiser list, before the body replaces it, so nested
// instances form a stack. The globals are process-wide and outlive a test, so a case starts from
// no source, stopped, no graph and records not ready.
FakeCore::FakeCore() : previous_(g_active) {
  g_active = this;
  viewer::CurrentQuillonSource = viewer::kSourceNone;
  viewer::QuillonStatus = viewer::kStopped;
  viewer::SystemConstructFlag = 0;
  viewer::SystemInitialised = 0;
  viewer::PlayFileNetworkType = 5;
}

// Has to run in the reverse order of construction, because it puts back the pointer saved then.
// QuillonStatus is left alone, since the next constructor sets it.
FakeCore::~FakeCore() {
  viewer::SystemInitialised = 0;
  viewer::SystemConstructFlag = 0;
  viewer::CurrentQuillonSource = viewer::kSourceNone;
  g_active = previous_;
}

FakeCore* FakeCore::active() { return g_active; }

void FakeCore::setSource(DWORD source) { viewer::CurrentQuillonSource = source; }
void FakeCore::setRunState(DWORD state) { viewer::QuillonStatus = state; }
void FakeCore::setGraphBuilt(bool built) { viewer::SystemConstructFlag = built ? 1 : 0; }
void FakeCore::setIsdbtLocation(DWORD location) { viewer::IsdbtLocation = location; }
void FakeCore::setCursorShown(bool shown) { viewer::CursorShown = shown ? 1 : 0; }
void FakeCore::setVideoPid(WORD pid) {
  viewer::SystemInitialised = 1;
  viewer::dataStore().currentProgramInfo.VideoPID = pid;
}

}  // namespace viewerforms

// ---- core operations FakeCore stands in for: the programs link with the linker wrapping these
// symbols (tests/viewer_forms/CMakeLists.txt), so the windows' calls come here while the real
// operations stay in the core's library.

extern "C" {

// The live set leaves the windows as they are; the others are logged.
void __wrap__ZN6viewer21SetLiveTVControlPanelEv() {}
// The linker redirects by symbol name. extern "C" keeps these names exactly as spelled, and the
// part after __wrap_ is the core's mangled C++ name with its parameter types, so a changed core
// signature needs a changed name here.
void __wrap__ZN6viewer23SetPlayFileControlPanelEv() { viewerforms::logCall("SetPlayFileControlPanel"); }
void __wrap__ZN6viewer22SetNoGraphControlPanelEv() { viewerforms::logCall("SetNoGraphControlPanel"); }
void __wrap__ZN6viewer18ResetControlPanelsEv() { viewerforms::logCall("ResetControlPanels"); }

void __wrap__ZN6viewer11StartRecordEv() {
  viewerforms::logCall("StartRecord");
  // Set without looking at source or graph, so the next GetCurrentRecordStatus answers 1.
  if (auto* core = viewerforms::FakeCore::active()) core->setRecording(true);
}
void __wrap__ZN6viewer10StopRecordEv() {
  viewerforms::logCall("StopRecord");
  if (auto* core = viewerforms::FakeCore::active()) core->setRecording(false);
}
// A sleep ends the recording as a stop does; its telling after the wake is logged.
void __wrap__ZN6viewer20EndRecordingForSleepEv() {
  viewerforms::logCall("EndRecordingForSleep");
  if (auto* core = viewerforms::FakeCore::active()) core->setRecording(false);
}
void __wrap__ZN6viewer25TellRecordingEndedBySleepEv() { viewerforms::logCall("TellRecordingEndedBySleep"); }
// The logical-channel steps of networks without channel tabs.
void __wrap__ZN6viewer9ChannelUpEv() { viewerforms::logCall("ChannelUp"); }
void __wrap__ZN6viewer11ChannelDownEv() { viewerforms::logCall("ChannelDown"); }
void __wrap__ZN6viewer7CaptureEv() { viewerforms::logCall("Capture"); }
void __wrap__ZN6viewer19SetChannelWithCheckEt(WORD logicalChannel) {
  // The number is part of the entry, so a tune to channel 2 logs "SetChannelWithCheck 2" and a
  // test can compare the target.
  viewerforms::logCall(("SetChannelWithCheck " + std::to_string(logicalChannel)).c_str());
}
DWORD __wrap__ZN6viewer22GetCurrentRecordStatusEv() {
  return viewerforms::FakeCore::active() && viewerforms::FakeCore::active()->recording() ? 1 : 0;
}
DWORD __wrap__ZN6viewer27GetCurrentChannelScanStatusEv() {
  return viewerforms::FakeCore::active() && viewerforms::FakeCore::active()->scanning() ? 1 : 0;
}

// Playback: logged; Play keeps its window and runs the graph, Stop stops it, Pause pauses it.
DWORD __wrap__ZN6viewer4PlayEP6HWND__(HWND window) {
  viewerforms::logCall("Play");
  if (auto* core = viewerforms::FakeCore::active()) core->playWindow = window;
  viewer::QuillonStatus = viewer::kRunning;
  return 1;
}
void __wrap__ZN6viewer5PauseEv() {
  viewerforms::logCall("Pause");
  viewer::QuillonStatus = viewer::kPaused;
}
void __wrap__ZN6viewer4StopEv() {
  viewerforms::logCall("Stop");
  viewer::QuillonStatus = viewer::kStopped;
}
void __wrap__ZN6viewer17StepPlayFileSpeedEj(DWORD forward) {
  viewerforms::logCall(("StepPlayFileSpeed " + std::to_string(forward)).c_str());
}
void __wrap__ZN6viewer17ClearPlaySpeedOSDEv() { viewerforms::logCall("ClearPlaySpeedOSD"); }
void __wrap__ZN6viewer23ClearPlayingFileDisplayEv() { viewerforms::logCall("ClearPlayingFileDisplay"); }
void __wrap__ZN6viewer31DestructDirectShowFilterGraphicEv() { viewerforms::logCall("DestructDirectShowFilterGraphic"); }
DWORD __wrap__ZN6viewer38ConstructPlayFileDirectShowFilterGraphEPKDsjtjtjPjS2_S2_S2_(LPCWSTR, DWORD, WORD, DWORD, WORD,
                                                                                     DWORD, DWORD*, DWORD*, DWORD*,
                                                                                     DWORD*) {
  viewerforms::logCall("ConstructPlayFileDirectShowFilterGraph");
  auto* core = viewerforms::FakeCore::active();
  // The arguments are ignored and no graph is made: the answer is scripted, and it is 0 when no
  // FakeCore is active.
  return core && core->fileGraphBuilds ? 1 : 0;
}

// The scan: only from live television, as the core's.
void __wrap__ZN6viewer22DigitalTVScanProcedureEPKNS_22PROGRAM_SCAN_PARAMETERE(const viewer::PROGRAM_SCAN_PARAMETER* request) {
  viewerforms::logCall("DigitalTVScanProcedure");
  auto* core = viewerforms::FakeCore::active();
  if (!core || !request) return;
  // Recorded before the source check, so a test can inspect a request that ran no step because the
  // source was not live.
  core->lastScanRequest = *request;
  core->scanStepsRun = 0;
  if (viewer::GetCurrentQuillonSource() != viewer::kSourceLive) return;
  core->setScanning(true);
  core->scanStopRequested = false;
  // A whole-plan or range scan starts from an empty list; a manual one adds to it.
  if (request->ScanType != viewer::kSingleScan) {
    viewer::ClearProgramListViewer();
    viewer::dataStore().programListHead.ChannelCount = 0;
  }
  viewer::SetupChannelListTabs();
  viewer::InitialScanProgress(static_cast<WORD>(core->scanSteps.size()));
  for (std::size_t step = 0; step < core->scanSteps.size(); ++step) {
    // Read at the top of a step: a stop raised while step 0 pumps its messages lets step 0 finish
    // and leaves step 1 unrun, with scanStepsRun at 1.
    if (core->scanStopRequested) break;
    viewer::StepScanProgress();
    for (const auto& channel : core->scanSteps[step]) {
      MPEG2_PROGRAM_INFO program{};
      viewer::InitialMPEG2ProgramInfo(&program);
      // program only points at these bytes, so the vector has to live until FillProgramListViewer
      // returns.
      std::vector<BYTE> name(channel.name.begin(), channel.name.end());
      program.pServiceName = name.empty() ? nullptr : name.data();
      program.ServiceNameLength = static_cast<WORD>(name.size());
      program.VirtualChannelNumber = channel.virtualChannel;
      program.ProgramNumber = channel.logical;
      program.VideoPID = channel.video ? 0x100 : 0xFFFF;
      program.VideoStreamType = 2;
      // Stored (the channel count) and listed at once.
      viewer::SystemInitialised = 1;
      ++viewer::dataStore().programListHead.ChannelCount;
      viewer::FillProgramListViewer(channel.logical, channel.logical, channel.virtualChannel, 500000, 1, channel.kind,
                                    &program);
      viewer::IncreaseScanFoundChannelCount();
    }
    ++core->scanStepsRun;
    // Queued clicks run here, inside the scan, which is how a Stop press reaches
    // ForceStopDigitalTVScan before the next step. scanStepsRun already counts the current step by
    // then.
    Application->ProcessMessages();
    if (core->duringScanStep) core->duringScanStep(static_cast<int>(step));
  }
  viewer::QuillonStatus = viewer::kStopped;
  // Cleared after the loop, so a shutdown from duringScanStep still finds scanning() true.
  core->setScanning(false);
}
// The close action's and the power handler's: logged; a shutdown during a scan says so.
void __wrap__ZN6viewer19ShutdownApplicationEv() {
  auto* core = viewerforms::FakeCore::active();
  viewerforms::logCall(core && core->scanning() ? "ShutdownApplication during the scan" : "ShutdownApplication");
}
void __wrap__ZN6viewer20FinishActiveScheduleEv() { viewerforms::logCall("FinishActiveSchedule"); }
void __wrap__ZN6viewer71DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewerEv() {
  viewerforms::logCall("DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer");
}
void __wrap__ZN6viewer22ForceStopDigitalTVScanEv() {
  viewerforms::logCall("ForceStopDigitalTVScan");
  auto* core = viewerforms::FakeCore::active();
  // A stop outside a scan is logged but leaves the flag and the progress display untouched.
  if (!core || !core->scanning()) return;
  core->scanStopRequested = true;
  viewer::SetScanProgressDone();
}

// Schedule copies: the core's own, unless a test made the next copy of a position fail.
DWORD __real__ZN6viewer19GetScheduleListItemEjPNS_18SCHEDULE_LIST_INFOE(DWORD, viewer::SCHEDULE_LIST_INFO*);
DWORD __wrap__ZN6viewer19GetScheduleListItemEjPNS_18SCHEDULE_LIST_INFOE(DWORD position, viewer::SCHEDULE_LIST_INFO* out) {
  auto* core = viewerforms::FakeCore::active();
  // The sign is tested before the cast, as -1 would become 0xFFFFFFFF. With 2 set, positions 0 and
  // 1 are copied normally, the first request for 2 returns 0 and resets the field, and a second
  // one succeeds.
  if (core && core->failScheduleCopyAt >= 0 && static_cast<DWORD>(core->failScheduleCopyAt) == position) {
    core->failScheduleCopyAt = -1;
    return 0;
  }
  return __real__ZN6viewer19GetScheduleListItemEjPNS_18SCHEDULE_LIST_INFOE(position, out);
}
}  // extern "C"
