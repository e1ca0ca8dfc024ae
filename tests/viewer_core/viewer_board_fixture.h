// The viewer core on a tuner device's driver in the driver host with its simulated board plugged,
// over the built media graph library loaded as the viewer loads it: the fixture the board tests of
// the viewer core share (installed settings in a temporary home, plug-ins registered for the test,
// the library's imports bound and everything released before the host goes).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/vcl/forms.h"
#include "platform/win32/module.h"
#include "platform/win32/wstring.h"
#include "sim/broadcast/lineup.h"
#include "tests/viewer_core/win_main_once.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/common/built_path.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/installation.h"
#include "viewer/core/app_main.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/Unit1.h"

namespace viewertest {

using namespace viewer;

// A full-segment service (MPEG-2 video, AAC audio) as a channel scan stores it: its PIDs as its
// PMT gives them, the PCR on the broadcast's shared PCR PID (not on the video PID: the
// demultiplexer times the pictures by the PCR it is told of, and shows none while that PID carries
// no PCR). Unnamed.
inline MPEG2_PROGRAM_INFO scannedFullSegment(const sim::broadcast::ServicePlan& service) {
  MPEG2_PROGRAM_INFO scanned;
  InitialMPEG2ProgramInfo(&scanned);
  scanned.ProgramNumber = service.serviceId;
  scanned.PMTPID = service.pmtPid;
  scanned.PCRPID = sim::broadcast::kPcrPid;
  scanned.VideoPID = service.videoPid;
  scanned.VideoStreamType = 1;  // MPEG-2
  scanned.AudioCount = 1;
  scanned.AudioPID[0] = service.audioPid;
  scanned.AudioStreamType[0] = 8;  // AAC
  return scanned;
}

// The full-segment service of the simulated broadcast's ISDB-T channel `physical` (26 or 27); all
// zero for a channel the broadcast lacks.
inline MPEG2_PROGRAM_INFO scannedFullSegment(int physical) {
  for (const auto& t : sim::broadcast::lineup())
    if (t.network == sim::broadcast::Network::IsdbT && t.physicalChannel == physical)
      return scannedFullSegment(t.services[0]);
  MPEG2_PROGRAM_INFO none;
  InitialMPEG2ProgramInfo(&none);
  return none;
}

// Only deliverables whose tuners the viewer supports.
inline std::vector<boardskit::BoardDeliverable> supportedDeliverables() {
  std::vector<boardskit::BoardDeliverable> out;
  for (const auto& d : boardskit::deliverables())
    if (CheckSelectDeviceFirendlyName(d.tunerName.c_str())) out.push_back(d);
  return out;
}

// The first of them alone (for tests whose graph is the same for every tuner).
inline std::vector<boardskit::BoardDeliverable> firstSupportedDeliverable() {
  auto all = supportedDeliverables();
  if (all.size() > 1) all.resize(1);
  return all;
}

class ViewerOnBoardTest : public boardskit::BoardHostTest {
 protected:
  void SetUp() override {
    // The platform answers "Personal" with the desktop's documents folder: the test's own, so that
    // no channel or recording stored by an earlier run (or the user) is found. Set before the
    // host's threads start, as the environment is no place for a change under running threads.
    if (const char* before = std::getenv("XDG_DOCUMENTS_DIR")) documentsBefore_ = before;
    ::setenv("XDG_DOCUMENTS_DIR", temp_.host("docs").c_str(), 1);
    documentsSwapped_ = true;
    BoardHostTest::SetUp();
  }
  void TearDown() override {
    BoardHostTest::TearDown();
    if (documentsSwapped_) {
      if (documentsBefore_) ::setenv("XDG_DOCUMENTS_DIR", documentsBefore_->c_str(), 1);
      else ::unsetenv("XDG_DOCUMENTS_DIR");
    }
  }
  void beforeTeardown() override {
    shutdown();
    for (const char* plugin : registered_) win32::unregisterServer(testkit::builtPath(plugin));
    CoFreeUnusedLibraries();
    FreeApplicationForms();
    // The video panel of this test's windows goes with them.
    GraphVideoWindow = nullptr;
    CurrentDevice = {};
    ReleaseLanguageResources();
    UnbindQuillonImports();
    if (quillon_) FreeLibrary(quillon_);
    // The fixture's apartment again, for its own uninitialisation.
    if (apartmentSwapped_) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }

  // What the application does at its end; shutting down runs once per process, so a fixture whose
  // tests shut down themselves undoes only what they set up.
  virtual void shutdown() { ShutdownApplication(); }

  // What the installer leaves for the user.
  void install() {
    std::filesystem::create_directories(temp_.host("install"));
    std::filesystem::create_directories(temp_.host("docs"));
    std::ofstream(temp_.host("install/Menu_ENG.txt")) << "line 0\n";
    viewerkit::writeInstallation({temp_.platform("install") + u"\\"});
    viewerkit::writeDocumentsFolder(temp_.platform("docs"));
  }

  // The installed user's library, bound by ordinal; it enters a single-threaded apartment of its
  // own, as in the viewer.
  void loadLibrary() {
    install();
    quillon_ = LoadQuillonImports(win32::fromUtf8(testkit::builtPath(QUILLON_PATH)).c_str());
    ASSERT_NE(quillon_, nullptr);
    CoUninitialize();
    apartmentSwapped_ = true;
  }

  // Registers the plug-ins (their *_PLUGIN names in the build tree) for the test; unregistered at
  // its end.
  void registerPlugins(std::initializer_list<const char*> plugins) {
    for (const char* plugin : plugins) {
      ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
      registered_.push_back(plugin);
    }
  }

  // WinMain with the command line; its message loop ends at its first round, after `inLoop`.
  int run(const char* commandLine, std::function<void()> inLoop = {}) {
    return viewertest::runWinMainOnce(commandLine, std::move(inLoop));
  }

  uikit::ScriptedShell shell_;
  viewertest::TempFolder temp_;
  HMODULE quillon_ = nullptr;
  bool apartmentSwapped_ = false;
  bool documentsSwapped_ = false;
  std::optional<std::string> documentsBefore_;
  std::vector<const char*> registered_;
};

}  // namespace viewertest
