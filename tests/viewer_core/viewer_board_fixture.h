// The viewer core over the built media graph library, loaded as the viewer loads it, with a tuner
// device's driver in the driver host and its simulated board plugged (boardskit::BoardHostTest):
// what the installer leaves (settings, documents folder, a language file), the plug-ins a test
// registers, the library bound by ordinal in its own single-threaded apartment, the fake windows'
// globals, and WinMain run for one round of its loop. Teardown shuts the application down and
// undoes all of it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "viewer/core/app_main.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/forms/Unit1.h"

namespace viewertest {

inline void setString(HKEY key, LPCWSTR name, const std::u16string& text) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}
inline void setDword(HKEY key, LPCWSTR name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Only deliverables whose tuners the viewer supports.
inline std::vector<boardskit::BoardDeliverable> supportedDeliverables() {
  std::vector<boardskit::BoardDeliverable> out;
  for (const auto& d : boardskit::deliverables())
    if (viewer::CheckSelectDeviceFirendlyName(d.tunerName.c_str())) out.push_back(d);
  return out;
}

class ViewerOnBoardTest : public boardskit::BoardHostTest {
 protected:
  void beforeTeardown() override {
    shutdown();
    for (const char* plugin : registered_) win32::unregisterServer(plugin);
    CoFreeUnusedLibraries();
    viewer::FreeApplicationForms();
    // The video panel of this test's windows goes with them.
    viewer::GraphVideoWindow = nullptr;
    viewer::CurrentDevice = {};
    viewer::ReleaseLanguageResources();
    viewer::UnbindQuillonImports();
    if (quillon_) FreeLibrary(quillon_);
    // The fixture's apartment again, for its own uninitialisation.
    if (apartmentSwapped_) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }

  // What the application does at its end; shutting down runs once per process, so a fixture whose
  // tests shut down themselves undoes only what they set up.
  virtual void shutdown() { viewer::ShutdownApplication(); }

  // Registers the plug-ins (their paths) for the test; they are unregistered at teardown.
  void registerPlugins(std::initializer_list<const char*> plugins) {
    for (const char* plugin : plugins) {
      ASSERT_EQ(win32::registerServer(plugin), S_OK) << plugin;
      registered_.push_back(plugin);
    }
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

  // The installed user's library, bound by ordinal; it enters a single-threaded apartment of its
  // own, as in the viewer.
  void loadLibrary() {
    install();
    quillon_ = viewer::LoadQuillonImports(u"" QUILLON_PATH);
    ASSERT_NE(quillon_, nullptr);
    CoUninitialize();
    apartmentSwapped_ = true;
  }

  // WinMain with the command line; its message loop ends at its first round, after `inLoop`.
  int run(const char* commandLine, std::function<void()> inLoop = {}) {
    Application->reset();
    auto done = std::make_shared<bool>(false);
    Application->onEachRound = [inLoop, done] {
      if (*done) return;
      *done = true;
      if (inLoop) inLoop();
      viewer::ShutdownApplication();
    };
    const int code = viewer::WinMain(nullptr, nullptr, commandLine, 1);
    Application->onEachRound = nullptr;
    return code;
  }

  uikit::ScriptedShell shell_;
  TempFolder temp_;
  HMODULE quillon_ = nullptr;
  bool apartmentSwapped_ = false;
  std::vector<const char*> registered_;
};

}  // namespace viewertest
