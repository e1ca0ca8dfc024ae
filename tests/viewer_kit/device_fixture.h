// A fixture for the core's tests over FakeQuillon and the fake window layer: the viewer installed
// in a temporary home (English, the install folder and optionally a records folder), the system
// initialised for a supported ISDB-T device (the first one unless the test names another), the
// in-memory lists loaded and the clock on a virtual time. The tear-down takes the graph down and
// releases the system again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/win32/path.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/fake_windows.h"
#include "tests/viewer_kit/installation.h"
#include "viewer/core/control_state.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"

namespace viewerkit {

inline constexpr char16_t kDeviceFriendlyName[] = u"Solvane ISDB-T IT9175 BDA Filter";
inline constexpr char16_t kDevicePath[] = u"\\\\?\\usb#vid_048d&pid_9175#AF0102020700001#{71985f48}";
inline constexpr DWORD kIsdbTNetworkType = 13;

using uikit::localTime;

// What a test sets up: the recordings' folder and the device.
struct DeviceSetup {
  // A folder of their own ("records"), otherwise the install folder.
  bool recordsFolder = false;
  const char16_t* friendlyName = kDeviceFriendlyName;
  const char16_t* devicePath = kDevicePath;
};

class DeviceFixture : public ::testing::Test {
 protected:
  explicit DeviceFixture(bool recordsFolder = false) : DeviceFixture(DeviceSetup{recordsFolder}) {}
  explicit DeviceFixture(const DeviceSetup& setup) {
    viewer::BindQuillonImports(quillon.table(), u"Quillon");
    std::filesystem::create_directories(temp.host("install"));
    if (setup.recordsFolder) std::filesystem::create_directories(temp.host("records"));
    std::ofstream(temp.host("install/Menu_ENG.txt")) << "line 0\n";
    Installation installation{temp.platform("install") + u"\\"};
    if (setup.recordsFolder) installation.records = temp.platform("records") + u"\\";
    writeInstallation(quillon.registry(), installation);
    EXPECT_EQ(viewer::InitialSystem(), 1u);
    EXPECT_EQ(viewer::InitialSystemForSelectedDevice(setup.friendlyName, setup.devicePath), 1u);
    viewer::InitialInMemoryLists();
    quillon.setResult("QLN_CheckDigitalTVNetworkType", kIsdbTNetworkType);
  }
  void TearDown() override {
    viewer::DestructDirectShowFilterGraphic();
    viewer::GraphVideoWindow = nullptr;
    viewer::PlayVideoWindow = nullptr;
    resetState();
    viewer::UnInitialInMemoryLists();
    viewer::UnInitialSystem();
    viewer::ReleaseLanguageResources();
    viewer::UnbindQuillonImports();
  }
  // What a fixture puts back once the graph is down, before the lists and the system are released.
  virtual void resetState() {}

  uikit::VirtualTime time;
  uikit::ScriptedShell shell;
  FakeQuillon quillon;
  FakeWindows windows;
  viewertest::TempFolder temp;
};

}  // namespace viewerkit
