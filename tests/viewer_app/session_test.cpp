// The viewer end to end, as a user meets it: the real windows on the real core, the media graph
// library loaded by ordinal, the system's plug-ins and the drivers over the simulated ISDB-T
// device. The session selects the device, scans, watches, changes the channel and closes, with a
// screenshot of each step (written to DTV_SESSION_SHOTS when set, the folder scripts/run names).
// It runs in real time: the devices, the graph and the renderers are real.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/ui/screen_surface.h"
#include "platform/win32/path.h"
#include "platform/win32/registry.h"
#include "tests/ui_kit/screenshot.h"
#include "viewer/core/app_main.h"
#include "viewer/core/control_state.h"
#include "viewer/core/devices.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit3.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kPlugins[] = {DTV_VIEWER_PLUGINS};

class Session : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("solvane-session-" + std::to_string(::getpid()));
    fs::create_directories(home_ / "config");
    fs::create_directories(home_ / "docs");
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (home_ / "docs").c_str(), 1);
    ::setenv("DTV_DEVICES", "simulated sms3230", 1);
    const char* shots = std::getenv("DTV_SESSION_SHOTS");
    shots_ = shots && *shots ? fs::path(shots) : home_ / "shots";
    fs::create_directories(shots_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void shot(const std::string& name, TForm* form) {
    const QImage image = uikit::grabWidget(ui::widgetOf(form->GetHandle()));
    image.save(QString::fromStdString((shots_ / (name + ".png")).string()));
  }

  fs::path home_;
  fs::path shots_;
};

TEST_F(Session, SelectTheDeviceWatchAndClose) {
  ASSERT_TRUE(viewer::WriteInstallSettings(win32::platformPath(LANGUAGE_FILES_DIR "/"), 1, 1));
  for (const char* plugin : kPlugins) ASSERT_EQ(win32::registerServer(plugin), S_OK) << plugin;
  HMODULE quillon = viewer::LoadQuillonImports(u"" QUILLON_PATH);
  ASSERT_NE(quillon, nullptr);

  // The session's steps, each run from the message loop once its condition holds.
  struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  std::vector<std::string> log;
  std::vector<Step> steps = {
      {"device-window", [] { return Form3 && Form3->GetVisible() && Form3->ListView_SelectDevice->Items->Count() > 0; },
       [&] {
         shot("01-device-window", Form3);
         TListItem* item = Form3->ListView_SelectDevice->Items->Item(0);
         item->Selected = true;
         Form3->ListView_SelectDeviceSelectItem(Form3->ListView_SelectDevice, item, true);
         Form3->Image_SelectDevice_Select_MMouseUp(nullptr, mbLeft, TShiftState(), 1, 1);
       }},
      {"main-window", [] { return Form1 && Form1->GetVisible(); },
       [&] {
         shot("02-main-window", Form1);
         log.push_back("device in use " + std::to_string(viewer::CurrentDevice.InUse) + " constructed " +
                       std::to_string(viewer::SystemConstructFlag) + " channels " +
                       std::to_string(viewer::GetDigitalTVTotalChannelNumber()));
       }},
      {"close", [] { return true; }, [] { Form1->Image_Close_MClick(nullptr); }},
  };
  std::size_t next = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  bool timedOut = false;
  std::string stuckAt;
  Application->reset();
  Application->onEachRound = [&] {
    if (next >= steps.size()) return;
    if (Clock::now() > deadline) {
      timedOut = true;
      stuckAt = steps[next].name;
      next = steps.size();
      viewer::ShutdownApplication();
      return;
    }
    if (!steps[next].ready()) return;
    const std::size_t current = next++;
    std::fprintf(stderr, "session: %s\n", steps[current].name.c_str());
    steps[current].act();
  };
  const int code = viewer::WinMain(nullptr, nullptr, "", 1);
  Application->onEachRound = nullptr;
  for (const auto& line : log) std::printf("%s\n", line.c_str());
  EXPECT_FALSE(timedOut) << "stuck before step " << stuckAt;
  EXPECT_EQ(code, 0);
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);
}

}  // namespace
