// Two simulated devices whose serials of more than 16 characters differ only in letter case, as the
// devices' settings attach them: the driver host lists them apart (the second's paths end in
// "-2"), and the viewer over the built media graph library lists, numbers and chooses each as the
// device it is, by the device window and by the schedule monitor's command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/devices/devices.h"
#include "platform/win32/cfgmgr.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/wstring.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_core/win_main_once.h"
#include "tests/viewer_kit/fake_windows.h"
#include "tests/viewer_kit/installation.h"
#include "viewer/core/app_main.h"
#include "viewer/core/control_state.h"
#include "viewer/core/devices.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"

namespace {

using namespace viewer;

const char* const kPlugins[] = {DTV_VIEWER_PLUGINS};

class DevicesOfOneSerial : public kerneltest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    std::filesystem::create_directories(temp_.host("config"));
    std::filesystem::create_directories(temp_.host("install"));
    std::filesystem::create_directories(temp_.host("docs"));
    ::setenv("XDG_CONFIG_HOME", temp_.host("config").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", temp_.host("docs").c_str(), 1);
    win32::registryReload();
    ::setenv(devices::kDevicesVariable,
             "simulated sms3230 serial=SOLVANE-0123456789AB; simulated sms3230 serial=solvane-0123456789ab", 1);
    std::ofstream(temp_.host("install/Menu_ENG.txt")) << "line 0\n";
    viewerkit::writeInstallation({temp_.platform("install") + u"\\"});
    viewerkit::writeDocumentsFolder(temp_.platform("docs"));
    for (const char* plugin : kPlugins) ASSERT_EQ(win32::registerServer(plugin), S_OK) << plugin;
    quillon_ = LoadQuillonImports(u"" QUILLON_PATH);
    ASSERT_NE(quillon_, nullptr);
  }
  void TearDown() override {
    FreeApplicationForms();
    CurrentDevice = {};
    ReleaseLanguageResources();
    UnbindQuillonImports();
    if (quillon_) FreeLibrary(quillon_);
    for (const char* plugin : kPlugins) win32::unregisterServer(plugin);
    devices::stop();
    ::unsetenv(devices::kDevicesVariable);
    KernelTest::TearDown();
  }

  // WinMain with the command line; its message loop ends at its first round, after `inLoop`.
  int run(const char* commandLine, std::function<void()> inLoop = {}) {
    return viewertest::runWinMainOnce(commandLine, std::move(inLoop));
  }

  viewertest::TempFolder temp_;
  uikit::ScriptedShell shell_;
  viewerkit::FakeWindows windows_{false};
  HMODULE quillon_ = nullptr;
};

TEST_F(DevicesOfOneSerial, EachIsListedNumberedAndChosenAsTheDeviceItIs) {
  // The user's start: the device window lists both, under identifiers of their own.
  std::vector<std::u16string> rows;
  std::vector<std::u16string> paths;
  ASSERT_EQ(run("", [&] {
              // The devices come up while the viewer starts: once their starts have ended, the
              // device window's next listing has them all.
              CM_WaitNoPendingInstallEvents(INFINITE);
              EnumerateDigitalTVDevices();
              auto* items = Form3->ListView_SelectDevice->Items;
              for (int i = 0; i < items->Count(); ++i) rows.push_back(items->Item(i)->SubItems->Strings(0));
              for (DWORD i = 0; i < DeviceListCount; ++i) {
                DEVICE_LIST_INFO entry{};
                if (GetDeviceListItem(i, &entry)) paths.push_back(entry.DevicePath);
              }
            }),
            0);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0].find(u"#solvane-0123456789ab#"), std::u16string::npos) << win32::toUtf8(paths[0]);
  EXPECT_NE(paths[1].find(u"#solvane-0123456789ab-2#"), std::u16string::npos) << win32::toUtf8(paths[1]);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0], rows[1]);

  // Each row chosen in a start of its own is that device, under the same identifier, with a data
  // folder of its own, and its graph is built on it.
  std::u16string folders[2];
  for (int row : {1, 0}) {
    SCOPED_TRACE(row);
    std::u16string chosen;
    std::u16string listedAgain;
    DWORD built = 0;
    DWORD source = kSourceNone;
    std::u16string caption;
    ASSERT_EQ(run("", [&] {
                listedAgain = Form3->ListView_SelectDevice->Items->Item(row)->SubItems->Strings(0);
                if (SelectDeviceByIdentifier(rows[row].c_str())) chosen = CurrentDevicePath;
                folders[row] = DeviceDataFolder;
                built = ConstructAndPlaySelectedDevice();
                source = GetCurrentQuillonSource();
                caption = UnicodeString(Form1->Caption);
              }),
              0);
    EXPECT_EQ(listedAgain, rows[row]);
    EXPECT_EQ(chosen, paths[row]);
    EXPECT_EQ(built, 1u);
    EXPECT_EQ(source, kSourceLive);
    EXPECT_EQ(caption, rows[row]);
  }

  EXPECT_NE(folders[0], folders[1]);

  // The schedule monitor names the second device by its identifier.
  std::u16string scheduled;
  const std::string commandLine = "Schedule Monitor" + win32::toUtf8(rows[1]);
  ASSERT_EQ(run(commandLine.c_str(), [&] { scheduled = CurrentDevicePath; }), 0);
  EXPECT_EQ(scheduled, paths[1]);
  EXPECT_TRUE(shell_.boxes.empty());
}

}  // namespace
