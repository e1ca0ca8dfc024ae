// FakeCore: the viewer core as the windows' tests see it. The windows link the viewer core's
// library for what it has built (lists, language, text measuring, dates, the porting callbacks,
// which call the real window operations) and FakeCore for the control-bar sets, recording,
// capture, the channel change, the scan and recording states, finishing the active schedule,
// emptying the views and the application's shutdown, which it logs (the programs
// link with those core symbols wrapped, see CMakeLists.txt; the live set does nothing here).
// Its state setters write
// the core's own globals, so every core getter the windows call answers from them:
//   - media source, run state, graph constructed, ISDB location;
//   - recording and scan running (its own operations);
//   - the current program's video PID (the core's current records);
//   - device presence (FakeQuillon's QLN_CheckMediaDeviceDedicatedExist answer).
// Its channel scan walks scripted steps as the core's does: progress through the porting
// callbacks, each channel found stored (the channel count) and listed (FillProgramListViewer),
// messages pumped after every step, and a stop request honoured before the next one.
//
// One FakeCore at a time, made in a test's fixture before the windows:
//   tests::FakeCore core;
//   core.setSource(viewer::kSourceLive);
//   Form1->RefreshControlPanels();
//   EXPECT_EQ(core.calls(), (std::vector<std::string>{"SetLiveTVControlPanel"}));
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/types.h"
#include "viewer/core/channel_scan.h"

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
  // The cursor timer's state: false while it has hidden the mouse cursor in full screen.
  void setCursorShown(bool shown);

  bool recording() const { return recording_; }
  bool scanning() const { return scanning_; }

  // The file graph's build answer, and the window the last Play was given.
  bool fileGraphBuilds = true;
  HWND playWindow = nullptr;

  // The scan: one entry per step, the channels that step finds; `duringScanStep` runs after each
  // step's messages were pumped (a test presses Stop or closes there). The last request, and the
  // steps the last scan ran.
  struct ScannedChannel {
    WORD logical;
    WORD virtualChannel;
    DWORD kind;
    std::string name;
    bool video = true;
  };
  std::vector<std::vector<ScannedChannel>> scanSteps;
  std::function<void(int step)> duringScanStep;
  std::optional<viewer::PROGRAM_SCAN_PARAMETER> lastScanRequest;
  int scanStepsRun = 0;
  bool scanStopRequested = false;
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
