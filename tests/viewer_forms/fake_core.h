// FakeCore: the viewer core as the windows' tests see it. The windows link the viewer core's
// library for what it has built (lists, language, text measuring, dates, the porting callbacks,
// which call the real window operations) and FakeCore for the control-bar sets, recording,
// capture, the channel change and the scan and recording states, which it logs (the programs
// link with those core symbols wrapped, see CMakeLists.txt; the live set does nothing here).
// Its state setters write
// the core's own globals, so every core getter the windows call answers from them:
//   - media source, run state, graph constructed, ISDB location;
//   - recording and scan running (its own operations);
//   - the current program's video PID (the core's current records);
//   - device presence (FakeQuillon's QLN_CheckMediaDeviceDedicatedExist answer).
//
// One FakeCore at a time, made in a test's fixture before the windows:
//   tests::FakeCore core;
//   core.setSource(viewer::kSourceLive);
//   Form1->RefreshControlPanels();
//   EXPECT_EQ(core.calls(), (std::vector<std::string>{"SetLiveTVControlPanel"}));
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace viewerforms {

class FakeCore {
 public:
  FakeCore();
  ~FakeCore();
  FakeCore(const FakeCore&) = delete;
  FakeCore& operator=(const FakeCore&) = delete;
  static FakeCore* active();

  void setSource(DWORD source);
  void setRunState(DWORD state);
  void setGraphBuilt(bool built);
  void setRecording(bool recording) { recording_ = recording; }
  void setScanning(bool scanning) { scanning_ = scanning; }
  void setIsdbtLocation(DWORD location);
  // The current program's video PID (0xFFFF: none); makes the core's current records ready.
  void setVideoPid(WORD pid);

  bool recording() const { return recording_; }
  bool scanning() const { return scanning_; }

  // The file graph's build answer, and the window the last Play was given.
  bool fileGraphBuilds = true;
  HWND playWindow = nullptr;

  // The next copy of the schedule at this list position fails, once (-1: none): a schedule list
  // that cannot hand out an entry.
  int failScheduleCopyAt = -1;

  // The core operations FakeCore stands in for, in call order.
  std::vector<std::string> log;
  void clearLog() { log.clear(); }

 private:
  FakeCore* previous_;
  bool recording_ = false;
  bool scanning_ = false;
};

}  // namespace viewerforms
