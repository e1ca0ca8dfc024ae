// The viewer end to end, as a user meets it: the real windows on the real core, the media graph
// library loaded by ordinal, the system's plug-ins and the drivers over the simulated ISDB-T
// device. The session selects the device, sleeps and wakes the computer, opens the scan page and
// scans, and closes, with a screenshot of each step (written to DTV_SESSION_SHOTS when set, the
// folder scripts/run names).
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
#include "platform/ui/power.h"
#include "tests/ui_kit/power_injector.h"
#include "tests/ui_kit/screenshot.h"
#include "viewer/core/app_main.h"
#include "viewer/core/control_state.h"
#include "viewer/core/devices.h"
#include "platform/win32/sync.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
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
    // Kept for the CI's artefacts: beside the test program unless scripts/run names a folder.
    shots_ = shots && *shots ? fs::path(shots) : fs::current_path() / "session-shots";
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

TEST_F(Session, SelectTheDeviceScanAndClose) {
  ASSERT_TRUE(viewer::WriteInstallSettings(win32::platformPath(LANGUAGE_FILES_DIR "/"), 1, 1));
  for (const char* plugin : kPlugins) ASSERT_EQ(win32::registerServer(plugin), S_OK) << plugin;
  HMODULE quillon = viewer::LoadQuillonImports(u"" QUILLON_PATH);
  ASSERT_NE(quillon, nullptr);

  // What the steps saw, checked once the viewer has exited.
  std::u16string listedDevice;
  std::u16string titleAfterSelect;
  DWORD deviceInUse = 0;
  DWORD graphBuilt = 0;
  bool scanPageShown = false;
  bool scanReturned = false;
  WORD channelsFound = 0;
  bool mutexHeldWhileRunning = false;
  uikit::PowerInjector logind;
  bool powerEvents = false;
  bool graphGoneAtSuspend = false;
  bool graphBackAfterWake = false;

  // The session's steps, each run from the message loop once its condition holds.
  struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  std::vector<Step> steps = {
      {"select the device",
       [] { return Form3 && Form3->GetVisible() && Form3->ListView_SelectDevice->Items->Count() > 0; },
       [&] {
         shot("01-device-window", Form3);
         TListItem* item = Form3->ListView_SelectDevice->Items->Item(0);
         listedDevice = item->GetCaption();
         item->Selected = true;
         Form3->ListView_SelectDeviceSelectItem(Form3->ListView_SelectDevice, item, true);
         Form3->Image_SelectDevice_Select_MMouseUp(nullptr, mbLeft, TShiftState(), 1, 1);
       }},
      {"the main window on the device", [] { return Form1 && Form1->GetVisible(); },
       [&] {
         shot("02-main-window", Form1);
         titleAfterSelect = Form1->Label_Main_Title_Bar->Caption;
         deviceInUse = viewer::CurrentDevice.InUse;
         graphBuilt = viewer::SystemConstructFlag;
         HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, viewer::kStartupMutexName);
         mutexHeldWhileRunning = mutex != nullptr;
         if (mutex) CloseHandle(mutex);
       }},
      // The computer sleeps and wakes (logind's signals on a private bus): the graph goes before
      // the sleep and the core's timer builds it again after the wake.
      {"suspend", [] { return true; },
       [&] {
         if (!logind.ready() || !ui::startPowerEvents(logind.address())) return;
         powerEvents = true;
         logind.suspend();
       }},
      {"suspended", [&] { return !powerEvents || (PowerSuspended == 1 && viewer::SystemConstructFlag == 0); },
       [&] {
         if (!powerEvents) return;
         graphGoneAtSuspend = true;
         logind.resume();
       }},
      {"woken", [&] {
         return !powerEvents || (PowerResumed == 1 && viewer::GraphRebuildRequest == 0 &&
                                 viewer::WakeVideoWorkaround == 0 && viewer::SystemConstructFlag == 1);
       },
       [&] {
         if (!powerEvents) return;
         graphBackAfterWake = true;
         shot("03-after-wake", Form1);
       }},
      {"scan", [] { return true; },
       [&] {
         // The guide button opens the menu window; its scan tab, the manual mode with UHF 27 (a
         // scan of the whole plan waits out every channel off air in real time), then Start.
         Form1->GuideOn();
         Form11->Image_Info_Main_ScanButton_MClick(nullptr);
         scanPageShown = Form11->GetVisible();
         TImage* manual = Form11->Skin->get<TImage>(u"Image_MenulScan_Button_M");
         manual->OnMouseDown(manual, mbLeft, TShiftState(), 5, 5);
         Form11->Skin->get<TEdit>(u"Edit_MenulScan_SlectFrequencyOrChannel")->Text = u"27";
         shot("04-scan-page", Form11);
         Form11->Image_Scan_StartScan_MClick(nullptr);
         scanReturned = true;
         channelsFound = viewer::GetDigitalTVTotalChannelNumber();
         shot("05-after-scan", Form11);
       }},
      {"close", [] { return true; }, [] { Form1->Image_Close_MClick(nullptr); }},
  };
  std::size_t next = 0;
  bool acting = false;
  std::string stuckAt;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  Application->reset();
  Application->onEachRound = [&] {
    if (next >= steps.size()) return;
    if (Clock::now() > deadline) {
      stuckAt = steps[next].name;
      next = steps.size();
      viewer::ShutdownApplication();
      return;
    }
    // A step that runs a nested loop (the scan) finishes before the next one starts.
    if (acting || !steps[next].ready()) return;
    const std::size_t current = next++;
    std::fprintf(stderr, "session: %s\n", steps[current].name.c_str());
    acting = true;
    steps[current].act();
    acting = false;
  };
  const int code = viewer::WinMain(nullptr, nullptr, "", 1);
  Application->onEachRound = nullptr;
  if (powerEvents) ui::stopPowerEvents();
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);

  EXPECT_TRUE(stuckAt.empty()) << "the session did not get past: " << stuckAt;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(listedDevice, u"1") << "the device window lists the simulated device by its position";
  EXPECT_EQ(deviceInUse, 1u);
  EXPECT_EQ(graphBuilt, 1u) << "the live graph is built on the selected device";
  EXPECT_NE(titleAfterSelect.find(u"ISDB-T"), std::u16string::npos) << "the title names the device";
  EXPECT_FALSE(mutexHeldWhileRunning) << "another viewer may start once the device is chosen";
  if (logind.ready()) {
    EXPECT_TRUE(graphGoneAtSuspend);
    EXPECT_TRUE(graphBackAfterWake);
  } else {
    std::printf("No private bus for logind's signals (%s): the sleep and wake were left out.\n", logind.error().c_str());
  }
  EXPECT_TRUE(scanPageShown);
  EXPECT_TRUE(scanReturned);
  EXPECT_GT(channelsFound, 0) << "the scan of UHF 27 stores its services";
  // The viewer leaves no start-up lock behind.
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, viewer::kStartupMutexName);
  EXPECT_EQ(mutex, nullptr);
  if (mutex) CloseHandle(mutex);
  for (const char* name : {"01-device-window", "02-main-window", "04-scan-page", "05-after-scan"})
    EXPECT_TRUE(fs::exists(shots_ / (std::string(name) + ".png"))) << name;
}

}  // namespace
