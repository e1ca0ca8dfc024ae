// The viewer outlives its driver host: the per-user host (the real program, started by the viewer
// as on a user's machine) is killed with SIGKILL under the running viewer, while it shows the live
// picture, while it records with the menu window open, and in the middle of a channel scan. Each
// time the viewer and its windows stay, the notice of the lost picture is drawn over the window
// watched until the picture is back, a recording under way is ended and listed, a scan under way
// ends as a stopped scan with the channels it found before kept, and the picture comes back from
// the new host. Before the first scan (no channel to play) the notice goes once the graph is back
// on the new host. A recording that plays when the host dies needs no device: it plays on, without
// the notice, and live television comes back from the new host after it, also when the host dies
// again as the user goes back to it. Real time: the devices, the graph and the renderers are real.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/devices/devices.h"
#include "platform/devices/host_socket.h"
#include "platform/ui/window.h"
#include "platform/win32/clock.h"
#include "platform/win32/module.h"
#include "platform/win32/path.h"
#include "platform/win32/real_system_time.h"
#include "sim/broadcast/lineup.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_app/session_kit.h"
#include "viewer/core/channel_scan.h"
#include "viewer/core/devices.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/language.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/playback.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/timers.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit3.h"
#include "viewer/forms/Unit8.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sessionkit::Step;

const char* const kPlugins[] = {DTV_VIEWER_PLUGINS};

pid_t hostPid() {
  std::ifstream in(devices::hostlink::pidPath());
  int pid = 0;
  in >> pid;
  return pid;
}

bool hostServing(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// What one kill of the host found.
struct KillSeen {
  pid_t killed = 0;
  Clock::time_point at;
  bool noticeShown = false;
  bool noticeOverWatched = false;
  std::u16string noticeFirstLine;
  std::u16string noticeLastLine;
  int noticeInk = 0;              // pixels of the notice's text colour in the window drawn
  bool menuKeptWhileLost = false;
  bool recordingEnded = false;
  DWORD recordingsListed = 0;
  double pictureBackAfterServing = -1;  // seconds from the new host's socket to the picture
  bool noticeGoneWithPicture = false;
  bool menuKeptAfter = false;
};

// Pixels near the notice's light red text in the error window as it is drawn now.
int noticeInk() {
  const QImage image = uikit::grabWidget(ui::widgetOf(Form8->GetHandle()));
  int ink = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      ink += c.red() > 200 && c.green() > 70 && c.green() < 150 && c.blue() > 70 && c.blue() < 150;
    }
  return ink;
}

class HostDeath : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("solvane-host-death-" + std::to_string(::getpid()));
    sessionkit::startAsANewUser(home_);
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    // The per-user host, a program of its own, as the viewer runs on a user's machine.
    ::setenv(devices::hostlink::kModeVariable, "shared", 1);
  }
  void TearDown() override {
    win32::setRealSystemTime(0);
    // The last host ends a few seconds after its last program left: this one leaves it now (its
    // link to the host would otherwise keep it serving until the bound below); one still there is
    // ended here.
    devices::stop();
    const pid_t host = hostPid();
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (hostServing(host) && Clock::now() < deadline) QThread::msleep(20);
    if (hostServing(host)) ::kill(host, SIGKILL);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  fs::path home_;
};

TEST_F(HostDeath, TheViewerKeepsItsWindowsAndTellsTheUserUntilThePictureIsBackFromTheNewHost) {
  ASSERT_TRUE(viewer::WriteInstallSettings(win32::platformPath(LANGUAGE_FILES_DIR "/"), 1, 1));
  for (const char* plugin : kPlugins) ASSERT_EQ(win32::registerServer(plugin), S_OK) << plugin;
  HMODULE quillon = viewer::LoadQuillonImports(u"" QUILLON_PATH);
  ASSERT_NE(quillon, nullptr);

  const auto playingPicture = [] {
    return viewer::QuillonStatus == viewer::kRunning && sessionkit::showsPicture(sessionkit::videoArea());
  };
  const auto recordFolder = [] { return fs::path(win32::hostPath(viewer::RecordFolder)); };
  std::vector<KillSeen> kills;
  WORD channelsBefore = 0;
  WORD channelsAfterStoppedScan = 0;
  bool scanKilled = false;
  bool scanEnded = false;
  std::unique_ptr<QTimer> killInScan;
  pid_t firstKilled = 0;
  struct {
    pid_t killed = 0;
    pid_t killedAgain = 0;
    LONGLONG positionAtKill = 0;
    DWORD tickAtKill = 0;
    bool playsOn = false;
    bool noticeOverPlayback = false;
    bool liveBack = false;
    bool noticeOverLive = false;
  } playback;
  // The tick the recording started at: it runs long enough before the kill for its playback to
  // go on past the six ticks after the next kill (a file played to its end stops).
  DWORD recordStartTick = 0;

  const auto kill = [&] {
    KillSeen seen;
    seen.killed = hostPid();
    seen.at = Clock::now();
    seen.recordingsListed = viewer::GetRecordListCount();
    if (seen.killed > 0) ::kill(seen.killed, SIGKILL);
    kills.push_back(seen);
  };
  // The notice over the window watched, in the viewer's language, drawn.
  const auto noticeUp = [&] { return Form8 && Form8->GetVisible(); };
  const auto readNotice = [&](bool menuWasOpen) {
    KillSeen& seen = kills.back();
    seen.noticeShown = true;
    seen.noticeFirstLine = Form8->Skin->get<TLabel>(u"Label_Main_Message1")->GetCaption();
    seen.noticeLastLine = Form8->Skin->get<TLabel>(u"Label_Main_Message3")->GetCaption();
    seen.noticeInk = noticeInk();
    TForm* watched = viewer::WindowInView();
    const QRect over(watched->GetLeft(), watched->GetTop(), watched->GetWidth(), watched->GetHeight());
    seen.noticeOverWatched = over.contains(QPoint(Form8->GetLeft() + Form8->GetWidth() / 2,
                                                  Form8->GetTop() + Form8->GetHeight() / 2));
    seen.menuKeptWhileLost = !menuWasOpen || Form11->GetVisible();
    seen.recordingEnded = viewer::GetCurrentRecordStatus() == 0;
  };
  // The picture seen back, then two of the viewer's ticks: the notice of the lost picture goes at
  // the tick after the picture is back, so what stands over the picture is looked at then.
  struct {
    bool seen = false;
    DWORD tick = 0;
  } picture;
  const auto settledBack = [&](bool back, const std::function<void()>& atFirstSight) {
    if (!back) {
      picture.seen = false;
      return false;
    }
    if (!picture.seen) {
      picture = {true, viewer::Timer1TickCount};
      if (atFirstSight) atFirstSight();
    }
    if (viewer::Timer1TickCount < picture.tick + 2) return false;
    picture.seen = false;
    return true;
  };
  // The picture back from a new host; the time from its socket's first answer to the picture is
  // what a user waits once the host serves again.
  const auto pictureBack = [&] {
    const pid_t now = hostPid();
    return settledBack(now > 0 && now != kills.back().killed && playingPicture(), [&] {
      std::error_code ec;
      const auto served = fs::last_write_time(devices::hostlink::pidPath(), ec);
      if (!ec)
        kills.back().pictureBackAfterServing =
            std::chrono::duration<double>(fs::file_time_type::clock::now() - served).count();
    });
  };
  const auto notePictureBack = [&](bool menuWasOpen) {
    KillSeen& seen = kills.back();
    seen.noticeGoneWithPicture = !Form8->GetVisible();
    seen.menuKeptAfter = !menuWasOpen || Form11->GetVisible();
    seen.recordingsListed = viewer::GetRecordListCount() - seen.recordingsListed;
  };

  std::vector<Step> steps = {
      {"select the device",
       [] { return Form3 && Form3->GetVisible() && Form3->ListView_SelectDevice->Items->Count() > 0; },
       [&] {
         TListItem* item = Form3->ListView_SelectDevice->Items->Item(0);
         item->Selected = true;
         Form3->ListView_SelectDeviceSelectItem(Form3->ListView_SelectDevice, item, true);
         Form3->Image_SelectDevice_Select_MMouseUp(nullptr, mbLeft, TShiftState(), 1, 1);
       }},
      {"the main window on the device", [] { return Form1 && Form1->GetVisible(); },
       [&] {
         const std::u16string records = win32::platformPath((home_ / "records").string()) + u"\\";
         std::copy(records.c_str(), records.c_str() + records.size() + 1, viewer::RecordFolder);
       }},
      // 0: before the first scan (no channel yet): the notice goes once the graph is back on the new
      // host, with no picture to wait for.
      {"kill the host before the first scan", [] { return viewer::CurrentQuillonSource == viewer::kSourceLive; },
       [&] {
         firstKilled = hostPid();
         if (firstKilled > 0) ::kill(firstKilled, SIGKILL);
       }},
      {"the notice before the first scan", noticeUp, [] {}},
      {"the notice gone with the graph back",
       [&] {
         const pid_t now = hostPid();
         return now > 0 && now != firstKilled && viewer::CurrentQuillonSource == viewer::kSourceLive && !noticeUp();
       },
       [] {}},
      {"scan UHF 27", [] { return true; },
       [&] {
         sessionkit::openManualScan(u"27");
         Form11->Image_Scan_StartScan_MClick(nullptr);
         Form1->GuideOff();
       }},
      {"watch", playingPicture, [] {}},
      // 1: while the user watches.
      {"kill the host while watching", [] { return true; }, kill},
      {"the notice while watching", noticeUp, [&] { readNotice(false); }},
      {"the picture back after the first kill", pictureBack, [&] { notePictureBack(false); }},
      // 2: while recording, with the menu window open.
      {"record with the menu open", [] { return true; },
       [&] {
         Form1->GuideOn();
         Form1->Image_Live_Record_MClick(nullptr);
         recordStartTick = viewer::Timer1TickCount;
       }},
      {"the recording has pictures",
       [&] {
         if (viewer::Timer1TickCount < recordStartTick + 16) return false;
         std::error_code ec;
         for (const fs::path& p : sessionkit::filesEndingWith(recordFolder(), ".dts"))
           if (fs::file_size(p, ec) > 200'000) return viewer::GetCurrentRecordStatus() == 1;
         return false;
       },
       kill},
      {"the notice while recording", noticeUp, [&] { readNotice(true); }},
      {"the picture back after the second kill", pictureBack, [&] { notePictureBack(true); }},
      // 3: in the middle of a scan: the host goes once the scan runs (the scan's own loop runs the
      // timer that kills it).
      {"scan UHF 26 and kill the host in it", [] { return true; },
       [&] {
         channelsBefore = viewer::GetDigitalTVTotalChannelNumber();
         killInScan = std::make_unique<QTimer>();
         killInScan->setInterval(20);
         QObject::connect(killInScan.get(), &QTimer::timeout, [&] {
           if (scanKilled || viewer::GetCurrentChannelScanStatus() != 1) return;
           scanKilled = true;
           kill();
         });
         killInScan->start();
         sessionkit::openManualScan(u"26");
         Form11->Image_Scan_StartScan_MClick(nullptr);
         killInScan.reset();
         scanEnded = viewer::GetCurrentChannelScanStatus() == 0;
         channelsAfterStoppedScan = viewer::GetDigitalTVTotalChannelNumber();
       }},
      {"the notice after the scan", [&] { return !scanKilled || noticeUp(); },
       [&] {
         if (scanKilled) readNotice(true);
       }},
      {"the picture back after the kill in the scan", [&] { return !scanKilled || pictureBack(); },
       [&] {
         if (scanKilled) notePictureBack(true);
       }},
      // 4 and 5: two more in a row.
      {"kill the host again", [] { return true; },
       [&] {
         Form1->GuideOff();
         kill();
       }},
      {"the notice again", noticeUp, [&] { readNotice(false); }},
      {"the picture back again", pictureBack, [&] { notePictureBack(false); }},
      {"kill the host a fifth time", [] { return true; }, kill},
      {"the notice a fifth time", noticeUp, [&] { readNotice(false); }},
      {"the picture back a fifth time", pictureBack, [&] { notePictureBack(false); }},
      // 6: while a recording plays: it needs no device and plays on, no notice stands over it, and
      // live television comes back from the new host.
      {"play the recording", [] { return true; },
       [] {
         sessionkit::playFirstRecording();
         Form1->GuideOff();
       }},
      {"the recording plays, then the host killed",
       [] {
         return viewer::CurrentQuillonSource == viewer::kSourceFile && viewer::QuillonStatus == viewer::kRunning &&
                viewer::PlayFileKeptPosition > 0;
       },
       [&] {
         playback.killed = hostPid();
         playback.positionAtKill = viewer::PlayFileKeptPosition;
         playback.tickAtKill = viewer::Timer1TickCount;
         if (playback.killed > 0) ::kill(playback.killed, SIGKILL);
       }},
      // Six ticks of the viewer's state machine: time enough to notice the host's death.
      {"the recording plays on",
       [&] {
         return viewer::Timer1TickCount >= playback.tickAtKill + 6 &&
                viewer::PlayFileKeptPosition > playback.positionAtKill && sessionkit::showsPicture(sessionkit::videoArea());
       },
       [&] {
         playback.playsOn = viewer::CurrentQuillonSource == viewer::kSourceFile &&
                            viewer::QuillonStatus == viewer::kRunning;
         playback.noticeOverPlayback = noticeUp();
         // The host dies again as the user goes back to live television: the build cannot reach
         // the device, and is tried again until the picture is back.
         playback.killedAgain = hostPid();
         if (playback.killedAgain > 0) ::kill(playback.killedAgain, SIGKILL);
         Form1->Image_PlayFile_Stop_MClick(nullptr);
         Form1->Image_PlayFile_Live_MClick(nullptr);
       }},
      {"live television back after the playback",
       [&] {
         const pid_t now = hostPid();
         return settledBack(now > 0 && now != playback.killed && now != playback.killedAgain &&
                                viewer::CurrentQuillonSource == viewer::kSourceLive && playingPicture(),
                            nullptr);
       },
       [&] {
         playback.liveBack = true;
         playback.noticeOverLive = noticeUp();
       }},
      {"close", [] { return true; }, [] { Form1->Image_Close_MClick(nullptr); }},
  };
  std::string stuckAt;
  const int code = sessionkit::runViewerSteps(steps, stuckAt);
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);

  EXPECT_TRUE(stuckAt.empty()) << "the viewer did not get past: " << stuckAt;
  EXPECT_EQ(code, 0) << "the viewer ran to its close";
  ASSERT_EQ(kills.size(), 5u);
  const std::u16string lostLine = forms::LanguageLine(1430);
  for (std::size_t i = 0; i < kills.size(); ++i) {
    const KillSeen& k = kills[i];
    SCOPED_TRACE("kill " + std::to_string(i + 1));
    EXPECT_GT(k.killed, 0);
    EXPECT_TRUE(k.noticeShown);
    EXPECT_EQ(k.noticeFirstLine, lostLine) << "the notice in the viewer's language";
    EXPECT_GT(k.noticeInk, 200) << "the notice's words are drawn";
    EXPECT_TRUE(k.noticeOverWatched) << "the notice stands over the window watched";
    EXPECT_TRUE(k.menuKeptWhileLost) << "the menu window stays";
    EXPECT_TRUE(k.menuKeptAfter) << "the menu window is there when the picture is back";
    EXPECT_TRUE(k.noticeGoneWithPicture) << "the notice goes when the picture is back";
    std::printf("kill %zu: the picture back %.1f s after the new host began serving\n", i + 1,
                k.pictureBackAfterServing);
  }
  // The recording under way was ended, listed, and the user told.
  EXPECT_TRUE(kills[1].recordingEnded);
  EXPECT_EQ(kills[1].recordingsListed, 1u) << "the recording ended by the host's death is listed";
  EXPECT_EQ(kills[1].noticeLastLine, forms::LanguageLine(1500)) << "the notice says the recording was kept";
  // The scan stopped, its channels put back.
  EXPECT_TRUE(scanKilled);
  EXPECT_TRUE(scanEnded);
  EXPECT_EQ(channelsAfterStoppedScan, channelsBefore) << "the channels stored before the scan are put back";
  EXPECT_GT(firstKilled, 0);
  // The recording played on over the host's death, without a notice, and live television came back.
  EXPECT_GT(playback.killed, 0);
  EXPECT_TRUE(playback.playsOn) << "the recording plays on";
  EXPECT_FALSE(playback.noticeOverPlayback) << "no notice of a lost picture over a recording that plays";
  EXPECT_TRUE(playback.liveBack);
  EXPECT_FALSE(playback.noticeOverLive);
}

}  // namespace
