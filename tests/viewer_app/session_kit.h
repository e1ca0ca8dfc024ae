// What the viewer's end-to-end tests share: the viewer run from its WinMain with steps taken from
// its message loop, and what they read back (the picture in the video area, the files written, the
// last recording listed).
#pragma once

#include <stdlib.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ui/screen_surface.h"
#include "platform/win32/clock.h"
#include "platform/win32/real_system_time.h"
#include "sim/broadcast/lineup.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/input.h"
#include "viewer/core/app_main.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/lists.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"

namespace sessionkit {

// The broadcast's picture (colour bars, a bouncing square and a running clock): more colours
// across the middle row than a background or a logo has.
inline bool showsPicture(const QImage& image) {
  if (image.isNull()) return false;
  std::set<QRgb> colours;
  for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, image.height() / 2) & 0xFFFFFF);
  return colours.size() > 4;
}

inline QImage videoArea() { return ui::clientImage(Form1->Panel_Video_Main_Panel->GetHandle()); }

// Files in `folder` whose names end with `suffix`.
inline std::vector<std::filesystem::path> filesEndingWith(const std::filesystem::path& folder,
                                                          const std::string& suffix) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(entry.path());
  }
  return found;
}

// The event name (raw broadcast bytes) of the last recording in the record list; empty without one.
inline std::string listedRecordingEvent() {
  const DWORD count = viewer::GetRecordListCount();
  if (count == 0) return {};
  viewer::RECORD_LIST_INFO record;
  viewer::InitialRecordListInfo(&record);
  if (!viewer::GetRecordListItem(count - 1, &record)) return {};
  std::string name(reinterpret_cast<const char*>(record.pEventName), record.pEventName ? record.EventNameLength : 0);
  viewer::freeRecordInfoBuffers(&record);
  return name;
}

// A new user's folders below `home` (settings, documents, recordings) named in the environment, the
// simulated ISDB-T device as the one attached, and the wall clock on the simulated broadcast's day,
// a few seconds after it went on air (its guide's events are coming ones).
inline void startAsANewUser(const std::filesystem::path& home) {
  for (const char* folder : {"config", "docs", "records"}) std::filesystem::create_directories(home / folder);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DOCUMENTS_DIR", (home / "docs").c_str(), 1);
  ::setenv("XDG_VIDEOS_DIR", (home / "videos").c_str(), 1);  // the default record folder's home
  ::setenv("DTV_DEVICES", "simulated sms3230", 1);
  win32::setRealSystemTime(win32::kUnixEpochAsFileTime + (sim::broadcast::kStartUtc + 5) * win32::kTicksPerSecond);
}

// The menu window's scan page set for a manual scan of one UHF channel, one-segment services
// included; its start button starts it.
inline void openManualScan(const char16_t* channel) {
  Form1->GuideOn();
  Form11->Image_Info_Main_ScanButton_MClick(nullptr);
  TImage* manual = Form11->Skin->get<TImage>(u"Image_MenulScan_Button_M");
  manual->OnMouseDown(manual, mbLeft, TShiftState(), 5, 5);
  TImage* oneSegOff = Form11->Skin->image(u"Image_ManualScan_1Seg_DigitalRadio_Disable");
  if (oneSegOff->GetVisible()) oneSegOff->OnClick(oneSegOff);
  Form11->Skin->get<TEdit>(u"Edit_MenulScan_SlectFrequencyOrChannel")->Text = UnicodeString(channel);
}

// The recording in the recorded-files page's first row, played as a user plays it: a double click
// on its row in the menu window (left open).
inline void playFirstRecording() {
  Form1->GuideOn();
  Form11->SwitchToPage(4);
  TImage* rows = Form11->Skin->image(u"Image_RecFileListView_Main_Text");
  TControl* panel = Form11->Skin->get<TControl>(u"Panel_RecFileListView");
  const int x = 6 + panel->GetLeft() + 100, y = 48 + panel->GetTop() + rows->GetTop() + 10;
  vcl::Input menu(Form11);
  menu.move(x, y);
  menu.doubleClick(x, y);
}

// A step of a run: taken from the message loop once its condition holds.
struct Step {
  std::string name;
  std::function<bool()> ready;
  std::function<void()> act;
};

// One start of the viewer: WinMain, its steps run from the message loop; the step it did not get
// past stays in `stuckAt`. The bound is per step, counted from the end of the step before: it only
// ends a wait for what never comes. On a busy machine every step takes several times as long, and a
// bound of 180 s on the whole run (68 s on a quiet machine) ended sound runs there; the longest
// steps (the devices' start, a scan) take up to 17 s on a quiet machine, and the bound is over ten
// times that. `viewerStart` starts the viewer and gives its exit code (by default WinMain with no
// command line; the program's main for one).
inline int runViewerSteps(std::vector<Step>& run, std::string& stuckAt, const std::function<int()>& viewerStart = {}) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kStepLimit = std::chrono::seconds(240);
  std::size_t next = 0;
  bool acting = false;
  const auto start = Clock::now();
  auto deadline = start + kStepLimit;
  auto lastLook = start;
  Application->reset();
  Application->onEachRound = [&] {
    if (next >= run.size() || acting) return;
    const auto now = Clock::now();
    if (now > deadline) {
      stuckAt = run[next].name + " (the viewer's graph " +
                (viewer::QuillonStatus == viewer::kRunning ? "running" : "not running") + ", " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()) +
                " s into the run)";
      next = run.size();
      viewer::ShutdownApplication();
      return;
    }
    // Conditions are looked at every 20 ms (some read the video area).
    if (now - lastLook < std::chrono::milliseconds(20)) return;
    lastLook = now;
    // A step that runs a nested loop (a scan) finishes before the next one starts.
    if (!run[next].ready()) return;
    const std::size_t current = next++;
    std::fprintf(stderr, "session: %5.1f s %s\n", std::chrono::duration<double>(now - start).count(),
                 run[current].name.c_str());
    acting = true;
    run[current].act();
    acting = false;
    deadline = Clock::now() + kStepLimit;
  };
  const int code = viewerStart ? viewerStart() : viewer::WinMain(nullptr, nullptr, "", 1);
  Application->onEachRound = nullptr;
  return code;
}

}  // namespace sessionkit
