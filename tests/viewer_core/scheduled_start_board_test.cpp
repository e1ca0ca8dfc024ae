// A scheduled start end to end: the viewer's WinMain over the built media graph library, loaded as
// the viewer loads it, with a tuner device's driver in the driver host and its simulated board
// plugged. A user start numbers the device; the schedule monitor's start then names it by the
// beginning of its identifier, which selects it and frees the start-up mutex.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/fake_windows.h"
#include "viewer/core/app_main.h"
#include "viewer/core/control_state.h"
#include "viewer/core/devices.h"
#include "viewer/core/language.h"
#include "viewer/core/quillon_imports.h"

namespace {

using namespace viewer;

void setString(HKEY key, LPCWSTR name, const std::u16string& text) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}
void setDword(HKEY key, LPCWSTR name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Only deliverables whose tuners the viewer supports.
std::vector<boardskit::BoardDeliverable> supportedDeliverables() {
  std::vector<boardskit::BoardDeliverable> out;
  for (const auto& d : boardskit::deliverables())
    if (CheckSelectDeviceFirendlyName(d.tunerName.c_str())) out.push_back(d);
  return out;
}

class ScheduledStartOnBoard : public boardskit::BoardHostTest {
 protected:
  void beforeTeardown() override {
    ShutdownApplication();
    FreeApplicationForms();
    CurrentDevice = {};
    ReleaseLanguageResources();
    UnbindQuillonImports();
    if (quillon_) FreeLibrary(quillon_);
    // The fixture's apartment again, for its own uninitialisation.
    if (apartmentSwapped_) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }

  // What the installer leaves for the user.
  void install() {
    std::filesystem::create_directories(temp_.host("install"));
    std::filesystem::create_directories(temp_.host("docs"));
    std::ofstream(temp_.host("install/Menu_ENG.txt")) << "line 0\n";
    const std::u16string folder = temp_.platform("install") + u"\\";
    HKEY app = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Solvane\\Application", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &app, nullptr),
              ERROR_SUCCESS);
    setString(app, u"Install Path", folder);
    setDword(app, u"Application Status", 1);
    setString(app, u"Default Record Path", folder);
    setDword(app, u"Language", 1);
    setDword(app, u"ISDBT Location", 1);
    RegCloseKey(app);
    HKEY shellFolders = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                    nullptr, 0, KEY_ALL_ACCESS, nullptr, &shellFolders, nullptr);
    setString(shellFolders, u"Personal", temp_.platform("docs"));
    RegCloseKey(shellFolders);
  }

  // WinMain with the command line; its message loop ends at its first round, after `inLoop`.
  int run(const char* commandLine, std::function<void()> inLoop = {}) {
    Application->reset();
    auto done = std::make_shared<bool>(false);
    Application->onEachRound = [inLoop, done] {
      if (*done) return;
      *done = true;
      if (inLoop) inLoop();
      ShutdownApplication();
    };
    const int code = WinMain(nullptr, nullptr, commandLine, 1);
    Application->onEachRound = nullptr;
    return code;
  }

  uikit::ScriptedShell shell_;
  viewertest::TempFolder temp_;
  HMODULE quillon_ = nullptr;
  bool apartmentSwapped_ = false;
};

TEST_P(ScheduledStartOnBoard, AnIdentifierPrefixSelectsTheDeviceAndFreesTheMutex) {
  install();
  quillon_ = LoadQuillonImports(u"" QUILLON_PATH);
  ASSERT_NE(quillon_, nullptr);
  // The library enters a single-threaded apartment of its own, as in the viewer.
  CoUninitialize();
  apartmentSwapped_ = true;
  viewerkit::FakeWindows windows{false};

  // The user's start lists the device and numbers it.
  std::u16string listed;
  ASSERT_EQ(run("", [&] {
              DEVICE_LIST_INFO entry{};
              if (GetDeviceListItem(0, &entry)) listed = entry.FriendlyName;
            }),
            0);
  EXPECT_EQ(listed, GetParam().tunerName);
  EXPECT_EQ(CurrentDevice.InUse, 0);

  // The schedule monitor's start, by the beginning of the identifier.
  const std::string prefix(GetParam().tunerName.begin(), GetParam().tunerName.end());
  const std::string commandLine = "Schedule Monitor" + prefix + "(Dev.";
  bool chosen = false;
  std::u16string chosenName;
  DWORD started = 0;
  bool mutexFree = false;
  bool deviceWindowShown = true;
  ASSERT_EQ(run(commandLine.c_str(),
                [&] {
                  chosen = CurrentDevice.InUse == 1;
                  chosenName = CurrentDeviceFriendlyName;
                  started = StartedByScheduleMonitor;
                  deviceWindowShown = Form3->Visible;
                  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kStartupMutexName);
                  mutexFree = mutex == nullptr;
                  if (mutex) CloseHandle(mutex);
                }),
            0);
  EXPECT_TRUE(chosen);
  EXPECT_EQ(chosenName, GetParam().tunerName);
  EXPECT_EQ(started, 1u);
  EXPECT_TRUE(mutexFree) << "another instance may start while this one records";
  EXPECT_FALSE(deviceWindowShown);
  EXPECT_TRUE(shell_.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, ScheduledStartOnBoard, ::testing::ValuesIn(supportedDeliverables()),
                         boardskit::deliverableName);

}  // namespace
