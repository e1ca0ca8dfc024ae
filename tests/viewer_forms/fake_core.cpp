#include "tests/viewer_forms/fake_core.h"

#include <string>

#include "viewer/core/data_store.h"
#include "viewer/forms/core_services.h"

namespace viewerforms {
namespace {
FakeCore* g_active = nullptr;
void logCall(const char* op) {
  if (g_active) g_active->log.push_back(op);
}
}  // namespace

FakeCore::FakeCore() : previous_(g_active) {
  g_active = this;
  viewer::CurrentQuillonSource = viewer::kSourceNone;
  viewer::QuillonStatus = viewer::kStopped;
  viewer::SystemConstructFlag = 0;
  viewer::SystemInitialised = 0;
}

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
void FakeCore::setVideoPid(WORD pid) {
  viewer::SystemInitialised = 1;
  viewer::dataStore().currentProgramInfo.VideoPID = pid;
}

}  // namespace viewerforms

// ---- the core operations the core has not built yet

namespace viewer {

void SetPlayFileControlPanel() { viewerforms::logCall("SetPlayFileControlPanel"); }
void SetNoGraphControlPanel() { viewerforms::logCall("SetNoGraphControlPanel"); }
void ResetControlPanels() { viewerforms::logCall("ResetControlPanels"); }
DWORD GetCurrentChannelScanStatus() {
  return viewerforms::FakeCore::active() && viewerforms::FakeCore::active()->scanning() ? 1 : 0;
}
DWORD PlayFileNetworkType = 5;
void StartRecord() {
  viewerforms::logCall("StartRecord");
  if (auto* core = viewerforms::FakeCore::active()) core->setRecording(true);
}
void StopRecord() {
  viewerforms::logCall("StopRecord");
  if (auto* core = viewerforms::FakeCore::active()) core->setRecording(false);
}
void Capture() { viewerforms::logCall("Capture"); }
void SetChannelWithCheck(WORD logicalChannel) {
  if (auto* core = viewerforms::FakeCore::active()) core->log.push_back("SetChannelWithCheck " + std::to_string(logicalChannel));
}
DWORD GetCurrentRecordStatus() {
  return viewerforms::FakeCore::active() && viewerforms::FakeCore::active()->recording() ? 1 : 0;
}

}  // namespace viewer
