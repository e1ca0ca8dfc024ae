// The viewer end to end, as a user meets it: the real windows on the real core, the media graph
// library loaded by ordinal, the system's plug-ins and the drivers over the simulated ISDB-T
// device. The session selects the device, sleeps and wakes the computer, scans UHF 26 and 27,
// watches, changes the channel, books an event from the guide, records, plays the recording back,
// takes a still and closes; then starts again on the scanned device, opens the menu window with
// the guide button, tunes from its channel list and opens the full-screen channel list. Each step
// leaves a screenshot (written to DTV_SESSION_SHOTS when set, the folder scripts/run names).
// It runs in real time: the devices, the graph and the renderers are real. The wall clock reads the
// simulated broadcast's day, so that its guide's events are coming ones.
#include <dirent.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QThreadPool>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "outside/audio_renderer/audio_renderer_status.h"
#include "platform/dshow/audio_renderer.h"
#include "platform/com/com.h"
#include "platform/devices/devices.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/quality.h"
#include "platform/dshow/standard_classes.h"
#include "platform/dshow/vmr.h"
#include "platform/ui/power.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/window.h"
#include "platform/vcl/input.h"
#include "platform/win32/clock.h"
#include "platform/win32/handle.h"
#include "platform/win32/module.h"
#include "platform/win32/path.h"
#include "platform/win32/real_system_time.h"
#include "platform/win32/runtime.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "platform/win32/wstring.h"
#include "sim/broadcast/lineup.h"
#include "viewer/app/program_files.h"
#include "viewer/app/program_main.h"
#include "tests/ui_kit/power_injector.h"
#include "tests/midi_renderer/midi_writer.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_app/session_kit.h"
#include "viewer/core/app_main.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/registry_settings.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit3.h"
#include "viewer/forms/tabs/ChannelTabs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kPlugins[] = {DTV_VIEWER_PLUGINS};

// The viewer's files: the build's, or with DTV_SESSION_INSTALLED=1 (this program copied into the
// bin folder of an install, scripts/install-check) that install's, found as the installed viewer
// finds them.
bool installedViewer() {
  const char* installed = std::getenv("DTV_SESSION_INSTALLED");
  return installed && std::string(installed) == "1";
}

const viewer::ProgramFiles& viewerFiles() {
  static const viewer::ProgramFiles files = [] {
    const std::vector<std::string> plugins(std::begin(kPlugins), std::end(kPlugins));
    if (installedViewer()) return viewer::InstalledProgramFiles(viewer::RunningProgramFolder(), QUILLON_PATH, plugins);
    return viewer::BuiltProgramFiles(QUILLON_PATH, plugins, LANGUAGE_FILES_DIR);
  }();
  return files;
}

// The program of the per-user driver host serving this session (empty when it hosts the devices
// itself).
std::string runningDriverHost() {
  std::ifstream pidFile(win32::userRuntimeFolder() + "/driver-host.pid");
  long pid = 0;
  if (!(pidFile >> pid) || pid <= 0) return {};
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string{} : program.string();
}

using sessionkit::filesEndingWith;
using sessionkit::listedRecordingEvent;
using sessionkit::showsPicture;
using sessionkit::Step;
using sessionkit::videoArea;

// A caption of the broadcast: white text near the top of the picture, where the colour bars have
// no colour that light.
bool showsCaption(const QImage& image) {
  int light = 0;
  for (int y = 0; y < image.height() / 8; ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = image.pixel(x, y);
      light += qRed(px) >= 220 && qGreen(px) >= 220 && qBlue(px) >= 220;
    }
  return light > 30;
}

// The frames the running graph's audio renderer has played, or -1 without one: the renderer is
// found in the graph of the library's first video decoder.
long long audioFramesPlayed(HMODULE quillon) {
  using GetDecoder = BOOL (*)(DWORD, IBaseFilter**);
  auto getDecoder = reinterpret_cast<GetDecoder>(GetProcAddress(quillon, "QLN_GetVideoCodecInterface"));
  IBaseFilter* decoder = nullptr;
  if (!getDecoder || !getDecoder(1, &decoder) || !decoder) return -1;
  FILTER_INFO info{};
  decoder->QueryFilterInfo(&info);
  decoder->Release();
  if (!info.pGraph) return -1;
  long long played = -1;
  IEnumFilters* filters = nullptr;
  if (SUCCEEDED(info.pGraph->EnumFilters(&filters)) && filters) {
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK && filter) {
      IAudioRendererStatus* status = nullptr;
      if (SUCCEEDED(filter->QueryInterface(IID_IAudioRendererStatus, reinterpret_cast<void**>(&status))) && status) {
        ULONGLONG frames = 0;
        if (SUCCEEDED(status->GetPlayedFrames(&frames))) played = static_cast<long long>(frames);
        status->Release();
      }
      filter->Release();
      filter = nullptr;
    }
    filters->Release();
  }
  info.pGraph->Release();
  return played;
}

// The video renderers made from the moment it is set up, seen from outside: each is made by the
// renderer's own class object as usual, and the last one's pictures presented are counted
// (IQualProp). The class is left to its registration again when the probe goes.
class RendererProbe {
 public:
  RendererProbe() {
    if (FAILED(CoGetClassObject(CLSID_VideoMixingRenderer9, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                factory_.putVoid())))
      return;
    win32::registerBuiltinClass(CLSID_VideoMixingRenderer9, [this](IUnknown* outer, REFIID riid, void** ppv) {
      const HRESULT hr = factory_->CreateInstance(outer, riid, ppv);
      if (SUCCEEDED(hr) && outer == nullptr) {
        std::lock_guard g(mu_);
        quality_ = dshow::queryInterface<IQualProp>(static_cast<IUnknown*>(*ppv), IID_IQualProp);
      }
      return hr;
    });
  }
  ~RendererProbe() {
    if (factory_) win32::unregisterBuiltinClass(CLSID_VideoMixingRenderer9);
  }
  RendererProbe(const RendererProbe&) = delete;
  RendererProbe& operator=(const RendererProbe&) = delete;

  bool watching() const { return static_cast<bool>(factory_); }
  // The pictures the last renderer made has presented; 0 before one was made.
  int framesDrawn() {
    std::lock_guard g(mu_);
    int n = 0;
    if (quality_) quality_->get_FramesDrawn(&n);
    return n;
  }

 private:
  dshow::ComPtr<IClassFactory> factory_;
  std::mutex mu_;
  dshow::ComPtr<IQualProp> quality_;
};

// The sound renderers of a class made from the moment it is set up (the audio renderer, the MIDI
// renderer), seen from outside as RendererProbe sees the video renderer: the sample frames the last
// one made has played.
class SoundProbe {
 public:
  explicit SoundProbe(REFCLSID clsid) : clsid_(clsid) {
    if (FAILED(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory_.putVoid()))) return;
    win32::registerBuiltinClass(clsid, [this](IUnknown* outer, REFIID riid, void** ppv) {
      const HRESULT hr = factory_->CreateInstance(outer, riid, ppv);
      if (SUCCEEDED(hr) && outer == nullptr) {
        std::lock_guard g(mu_);
        status_ = dshow::queryInterface<IAudioRendererStatus>(static_cast<IUnknown*>(*ppv), IID_IAudioRendererStatus);
      }
      return hr;
    });
  }
  ~SoundProbe() {
    if (factory_) win32::unregisterBuiltinClass(clsid_);
  }
  SoundProbe(const SoundProbe&) = delete;
  SoundProbe& operator=(const SoundProbe&) = delete;

  bool watching() const { return static_cast<bool>(factory_); }
  // The frames the last renderer made has played; 0 before one was made.
  unsigned long long framesPlayed() {
    std::lock_guard g(mu_);
    ULONGLONG n = 0;
    if (status_) status_->GetPlayedFrames(&n);
    return n;
  }

 private:
  CLSID clsid_;
  dshow::ComPtr<IClassFactory> factory_;
  std::mutex mu_;
  dshow::ComPtr<IAudioRendererStatus> status_;
};

// The current channel's service id and its caption in the main window.
WORD currentServiceId() {
  viewer::PROGRAM_LIST_INFO info;
  viewer::InitialProgramListInfo(&info);
  if (viewer::ReadProgramListInfo(viewer::GetDigitalTVCurrentLogicalChannelNumber(), &info) != 1) return 0;
  return info.ServiceId;
}
std::u16string channelCaption() { return Form1->Label_MessageOrFileNameOrChAndServiceName->GetCaption(); }

// The catalogue's plan of an ISDB-T service, by id.
const sim::broadcast::ServicePlan* isdbtService(WORD serviceId) {
  for (const auto& t : sim::broadcast::lineup())
    if (t.network == sim::broadcast::Network::IsdbT)
      for (const auto& s : t.services)
        if (s.serviceId == serviceId) return &s;
  return nullptr;
}

// The codec types of the file's streams as ffprobe reads them ("video", "audio", ...), one a
// line; the error it printed when it could not. The path goes to ffprobe as an argument of its
// own: no shell reads it.
std::string streamTypes(const fs::path& file) {
  QProcess probe;
  probe.setProcessChannelMode(QProcess::MergedChannels);
  probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                          QStringLiteral("stream=codec_type"), QStringLiteral("-of"),
                                          QStringLiteral("default=noprint_wrappers=1:nokey=1"),
                                          QString::fromStdString(file.string())});
  if (!probe.waitForStarted(10000)) return "ffprobe did not start (install the ffmpeg package)";
  probe.waitForFinished(30000);
  return probe.readAll().toStdString();
}

// The width and height a BMP file's header gives; false when it is no bitmap.
bool bitmapSize(const fs::path& file, int* width, int* height) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[26] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 'B' || header[1] != 'M') return false;
  auto int32 = [&](int at) {
    return static_cast<int>(static_cast<std::uint32_t>(header[at]) | static_cast<std::uint32_t>(header[at + 1]) << 8 |
                            static_cast<std::uint32_t>(header[at + 2]) << 16 |
                            static_cast<std::uint32_t>(header[at + 3]) << 24);
  };
  *width = int32(18);
  *height = std::abs(int32(22));
  return true;
}

// Processes whose parent is this one.
std::vector<int> childProcesses() {
  std::vector<int> children;
  const int self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (dirent* e = ::readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream status("/proc/" + std::string(e->d_name) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("PPid:", 0) == 0) {
        if (std::atoi(line.c_str() + 5) == self) children.push_back(pid);
        break;
      }
  }
  ::closedir(proc);
  return children;
}

// This process's threads: id and name.
std::map<std::string, std::string> threads() {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    found[task.path().filename().string()] = name;
  }
  return found;
}

// The handles open now, by kind.
std::map<int, int> openHandlesByKind() {
  std::map<int, int> kinds;
  std::size_t left = win32::openHandleCount();
  // Handle values count up from 0x1000 in steps of 4.
  for (std::uintptr_t h = 0x1000; left > 0 && h < 0x1000 + 4 * 4'000'000; h += 4)
    if (auto object = win32::lookupHandle(reinterpret_cast<HANDLE>(h))) {
      ++kinds[static_cast<int>(object->kind())];
      --left;
    }
  return kinds;
}
const char* kindName(int kind) {
  static const char* const names[] = {"event", "semaphore", "mutex", "thread", "file", "timer", "other"};
  return kind >= 0 && kind < 7 ? names[kind] : "?";
}

// The point (dx, dy) of a control in its form's client area.
QPoint inForm(TControl* c, int dx, int dy) {
  QPoint p(c->GetLeft() + dx, c->GetTop() + dy);
  for (TControl* parent = c->GetParent(); parent && !dynamic_cast<TForm*>(parent); parent = parent->GetParent())
    p += QPoint(parent->GetLeft(), parent->GetTop());
  return p;
}
QPoint centreOf(TControl* c) { return inForm(c, c->GetWidth() / 2, c->GetHeight() / 2); }

// Each channel tab in use as "rows drawn/channels held" of the menu window and "rows drawn" of the
// full-screen overlay: a row drawn for no channel leads nowhere.
std::string channelRows() {
  std::string rows;
  for (const ChannelTabRecord& tab : ChannelTabs) {
    if (tab.Kind == kChannelKindNone) continue;
    rows += (rows.empty() ? "" : " ") + std::to_string(tab.RowCount) + "/" + std::to_string(tab.ChannelCount) +
            " overlay " + std::to_string(tab.OverlayRowCount);
  }
  return rows;
}

class Session : public testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("solvane-session-" + std::to_string(::getpid()));
    sessionkit::startAsANewUser(home_);
    const char* shots = std::getenv("DTV_SESSION_SHOTS");
    // Kept for the CI's artefacts: beside the test program unless scripts/run names a folder.
    shots_ = shots && *shots ? fs::path(shots) : fs::current_path() / "session-shots";
    fs::create_directories(shots_);
  }
  void TearDown() override {
    win32::setRealSystemTime(0);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void shot(const std::string& name, TForm* form) {
    const QImage image = uikit::grabWidget(ui::widgetOf(form->GetHandle()));
    image.save(QString::fromStdString((shots_ / (name + ".png")).string()));
  }
  void shot(const std::string& name, const QImage& image) {
    image.convertToFormat(QImage::Format_RGB32).save(QString::fromStdString((shots_ / (name + ".png")).string()));
  }

  fs::path home_;
  fs::path shots_;
};

TEST_F(Session, TheViewerFromDeviceChoiceToClose) {
  ASSERT_EQ(viewer::FirstMissingFile(viewerFiles()), "");
  ASSERT_TRUE(viewer::WriteInstallSettings(win32::platformPath(viewerFiles().dataFolder), 1, 1));
  for (const std::string& plugin : viewerFiles().plugins) ASSERT_EQ(win32::registerServer(plugin), S_OK) << plugin;
  HMODULE quillon = viewer::LoadQuillonImports(win32::fromUtf8(viewerFiles().quillon).c_str());
  ASSERT_NE(quillon, nullptr);
  // logind as python3-dbusmock's template on a private bus the viewer finds as its system bus.
  auto logind = std::make_unique<uikit::PowerInjector>(uikit::PowerInjector::Logind::Dbusmock);
  const bool logindReady = logind->ready();
  const std::string logindError = logind->error();
  const std::map<int, int> handlesBefore = openHandlesByKind();
  const std::map<std::string, std::string> threadsBefore = threads();

  // What the steps saw, checked once the viewer has exited.
  std::u16string listedDevice;
  std::string hostProgram;
  std::u16string titleAfterSelect;
  DWORD deviceInUse = 0;
  DWORD graphBuilt = 0;
  bool mutexHeldWhileRunning = false;
  bool powerEvents = false;
  using InhibitCalls = std::vector<std::pair<std::string, std::string>>;
  InhibitCalls inhibitedWhileWatching, inhibitedWhileRecording;
  bool graphGoneAtSuspend = false;
  bool graphBackAfterWake = false;
  bool scanPageShown = false;
  std::vector<std::set<WORD>> scanned;  // the services stored after each scan
  QImage firstPicture;
  long long playedAtFirstPicture = -1, playedLater = -1;
  bool pictureMoved = false;
  WORD serviceBefore = 0, serviceAfter = 0;
  std::u16string captionBefore, captionAfter;
  bool pictureAfterChange = false;
  DWORD eventsListed = 0;
  WORD eventRows = 0;
  WORD schedulesBefore = 0, schedulesAfter = 0;
  bool bookingStored = false;
  bool recording = false;
  WORD recordedService = 0;
  Clock::time_point recordStarted;
  DWORD recordingsListed = 0;
  bool eventDescribed = false;
  std::string recordedEvent;
  fs::path recordingFile;
  bool playingFile = false;
  LONGLONG positionFirst = 0, positionLater = 0;
  std::u16string timeFirst, timeLater;
  bool playbackPicture = false;
  bool playbackRendererWatched = false;
  std::unique_ptr<RendererProbe> playbackRenderer;
  fs::path stillFile;
  std::string rowsAfterScans, rowsWhilePlaying;

  const auto recordFolder = [] { return fs::path(win32::hostPath(viewer::RecordFolder)); };

  // The manual scan of a UHF channel, one-segment services included, from the menu window's scan
  // page; the services stored after it.
  const auto scanChannel = [&](const char16_t* channel, const std::string& shotName) {
    sessionkit::openManualScan(channel);
    scanPageShown = Form11->GetVisible();
    shot(shotName + "-scan-page", Form11);
    Form11->Image_Scan_StartScan_MClick(nullptr);
    std::set<WORD> services;
    for (WORD logical = 1; logical <= viewer::GetDigitalTVTotalChannelNumber(); ++logical) {
      viewer::PROGRAM_LIST_INFO info;
      viewer::InitialProgramListInfo(&info);
      if (viewer::ReadProgramListInfo(logical, &info) == 1) services.insert(info.ServiceId);
    }
    scanned.push_back(services);
    shot(shotName + "-after-scan", Form11);
  };
  const auto playingPicture = [] {
    return viewer::QuillonStatus == viewer::kRunning && showsPicture(videoArea());
  };

  std::vector<Step> steps = {
      {"select the device",
       [] { return Form3 && Form3->GetVisible() && Form3->ListView_SelectDevice->Items->Count() > 0; },
       [&] {
         shot("01-device-window", Form3);
         hostProgram = runningDriverHost();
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
         // Recordings and stills go to the session's own folder (the first run chose the install
         // folder, here the build's).
         const std::u16string records = win32::platformPath((home_ / "records").string()) + u"\\";
         std::copy(records.c_str(), records.c_str() + records.size() + 1, viewer::RecordFolder);
       }},
      // The computer sleeps and wakes (logind's signals on a private bus): the graph goes before
      // the sleep and the core's timer builds it again after the wake.
      {"suspend", [&] { return !logindReady || ui::sleepDelayInhibitorHeld(); },
       [&] {
         if (!logindReady) return;
         powerEvents = true;
         logind->suspend();
       }},
      {"suspended", [&] { return !powerEvents || (PowerSuspended == 1 && viewer::SystemConstructFlag == 0); },
       [&] {
         if (!powerEvents) return;
         graphGoneAtSuspend = true;
         logind->resume();
       }},
      {"woken",
       [&] {
         return !powerEvents || (PowerResumed == 1 && viewer::GraphRebuildRequest == 0 &&
                                 viewer::WakeVideoWorkaround == 0 && viewer::SystemConstructFlag == 1);
       },
       [&] {
         if (!powerEvents) return;
         graphBackAfterWake = true;
         shot("03-after-wake", Form1);
       }},
      // Manual scans (the whole plan would wait out every channel off air in real time).
      {"scan UHF 26", [] { return true; }, [&] { scanChannel(u"26", "04"); }},
      {"scan UHF 27", [] { return true; },
       [&] {
         scanChannel(u"27", "05");
         rowsAfterScans = channelRows();
       }},
      // Watching: the picture in the video area, then a later one that differs, while the sound
      // plays.
      {"watch", playingPicture,
       [&] {
         Form1->GuideOff();
         firstPicture = videoArea();
         inhibitedWhileWatching = logind->inhibitCalls();
         playedAtFirstPicture = audioFramesPlayed(quillon);
         shot("06-watching", Form1);
         shot("06-watching-video", firstPicture);
       }},
      {"the picture moves",
       [&] { return videoArea() != firstPicture && audioFramesPlayed(quillon) > playedAtFirstPicture + 4800; },
       [&] {
         pictureMoved = true;
         playedLater = audioFramesPlayed(quillon);
         shot("07-watching-later-video", videoArea());
       }},
      // The caption button on: a caption of the broadcast over the picture within seconds.
      {"captions on", [] { return true; }, [] { if (!CaptionsOn) Form1->Image_Live_SubTitle_Off_MClick(nullptr); }},
      {"a caption shows", [] { return showsCaption(videoArea()); }, [&] { shot("07-caption", Form1); }},
      {"change the channel", [] { return true; },
       [&] {
         serviceBefore = currentServiceId();
         captionBefore = channelCaption();
         Form1->Image_Live_ChUp_MClick(nullptr);
       }},
      {"the new channel plays", [&] { return currentServiceId() != serviceBefore && playingPicture(); },
       [&] {
         serviceAfter = currentServiceId();
         captionAfter = channelCaption();
         pictureAfterChange = true;
         shot("08-channel-changed", Form1);
       }},
      // The guide: the present and following events come with the run-time scan.
      {"open the guide", [] { return true; },
       [&] {
         Form1->GuideOn();
         Form11->SwitchToPage(1);
       }},
      {"book an event", [] { return viewer::GetEPGListCount() >= 2 && EPGListState.RowCount >= 1; },
       [&] {
         eventsListed = viewer::GetEPGListCount();
         eventRows = EPGListState.RowCount;
         schedulesBefore = viewer::ReadScheduleCount();
         Form11->Image_EPGListView_Main_TextMouseDown(nullptr, mbLeft, TShiftState(), 100, 10);
         eventDescribed = !Form11->Skin->get<TLabel>(u"Label_Panel2_EPG_Info")->GetCaption().empty();
         shot("09-guide", Form11);
         TImage* book = Form11->Skin->image(u"Image_EPG_Inc_To_SchREC_Button_M");
         book->OnMouseUp(book, mbLeft, TShiftState(), 5, 5);
         schedulesAfter = viewer::ReadScheduleCount();
         std::error_code ec;
         for (const auto& entry : fs::recursive_directory_iterator(home_ / "docs", ec))
           if (entry.path().filename() == "Schedule.SSS" && entry.file_size() > 0) bookingStored = true;
         Form11->SwitchToPage(3);
         shot("10-booked", Form11);
       }},
      {"record", [] { return true; },
       [&] {
         Form1->GuideOff();
         recordedService = currentServiceId();
         Form1->Image_Live_Record_MClick(nullptr);
         recording = viewer::GetCurrentRecordStatus() == 1;
         recordStarted = Clock::now();
         shot("11-recording", Form1);
       }},
      // A few seconds of it: pictures and sound in the file.
      {"stop recording", [&] { return !recording || Clock::now() - recordStarted > std::chrono::seconds(3); },
       [&] {
         inhibitedWhileRecording = logind->inhibitCalls();
         Form1->Image_Live_Record_PMClick(nullptr);
         recordingsListed = viewer::GetRecordListCount();
         recordedEvent = listedRecordingEvent();
         for (const fs::path& p : filesEndingWith(recordFolder(), ".dts")) recordingFile = p;
       }},
      // The recording from the recorded-files page: a double click on its row.
      {"play the recording", [] { return true; },
       [&] {
         // The file graph's renderer, made from here on, is watched.
         playbackRenderer = std::make_unique<RendererProbe>();
         playbackRendererWatched = playbackRenderer->watching();
         sessionkit::playFirstRecording();
         shot("12-recorded-files", Form11);
         Form1->GuideOff();
       }},
      {"the recording plays",
       [] {
         return viewer::CurrentQuillonSource == viewer::kSourceFile && viewer::PlayFileKeptPosition > 0 &&
                !Form1->Label_Video_Time->GetCaption().empty();
       },
       [&] {
         playingFile = true;
         positionFirst = viewer::PlayFileKeptPosition;
         timeFirst = Form1->Label_Video_Time->GetCaption();
       }},
      // The position moves with the file reader and the video area may still hold the last live
      // picture: the file graph's renderer has presented a picture of its own first.
      {"its position moves and its picture shows",
       [&] {
         return viewer::PlayFileKeptPosition > positionFirst && Form1->Label_Video_Time->GetCaption() != timeFirst &&
                (!playbackRenderer->watching() || playbackRenderer->framesDrawn() > 0) && showsPicture(videoArea());
       },
       [&] {
         positionLater = viewer::PlayFileKeptPosition;
         timeLater = Form1->Label_Video_Time->GetCaption();
         rowsWhilePlaying = channelRows();
         playbackPicture = showsPicture(videoArea());
         shot("13-playing-back", Form1);
         // One still of the recording's picture, which the renderer has presented.
         Form1->Image_Live_Capture_MClick(nullptr);
         playbackRenderer.reset();
       }},
      {"the still is written", [&] { return !filesEndingWith(recordFolder(), ".bmp").empty(); },
       [&] {
         for (const fs::path& p : filesEndingWith(recordFolder(), ".bmp")) stillFile = p;
         shot("14-still-taken", Form1);
       }},
      {"close", [] { return true; }, [] { Form1->Image_Close_MClick(nullptr); }},
  };
  const auto runViewer = [](std::vector<Step>& run, std::string& stuckAt) { return runViewerSteps(run, stuckAt); };
  std::string stuckAt;
  if (logindReady) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", logind->address().c_str(), 1);
  const int code = runViewer(steps, stuckAt);
  if (powerEvents) ui::stopPowerEvents();
  logind.reset();
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);

  EXPECT_TRUE(stuckAt.empty()) << "the session did not get past: " << stuckAt;
  EXPECT_EQ(code, 0);

  // The device.
  EXPECT_EQ(listedDevice, u"1") << "the device window lists the simulated device by its position";
  if (installedViewer()) {
    // The devices came from the installed driver host, which took the installed drivers.
    EXPECT_EQ(hostProgram, (devices::installedLibraryFolder(viewer::RunningProgramFolder()) /
                            "solvane-dtv-driver-host").string());
  }
  EXPECT_EQ(deviceInUse, 1u);
  EXPECT_EQ(graphBuilt, 1u) << "the live graph is built on the selected device";
  EXPECT_NE(titleAfterSelect.find(u"ISDB-T"), std::u16string::npos) << "the title names the device";
  EXPECT_FALSE(mutexHeldWhileRunning) << "another viewer may start once the device is chosen";
  if (logindReady) {
    // The viewer started its power events itself: the delay inhibitor at start, the idle action
    // held off while watching, sleep as well while recording.
    const auto has = [](const InhibitCalls& calls, const char* what, const char* mode) {
      return std::find(calls.begin(), calls.end(), std::make_pair(std::string(what), std::string(mode))) != calls.end();
    };
    EXPECT_TRUE(has(inhibitedWhileWatching, "sleep", "delay"));
    // The last block inhibitor asked for is what holds: idle alone while watching (a suspend the
    // user asks for goes ahead, delayed), sleep and idle while recording.
    const auto lastBlock = [](const InhibitCalls& calls) {
      for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->second == "block") return it->first;
      return std::string();
    };
    EXPECT_EQ(lastBlock(inhibitedWhileWatching), "idle");
    EXPECT_EQ(lastBlock(inhibitedWhileRecording), "sleep:idle");
    EXPECT_TRUE(graphGoneAtSuspend);
    EXPECT_TRUE(graphBackAfterWake);
  } else {
    std::printf("No private bus for logind's signals (%s): the sleep and wake were left out.\n", logindError.c_str());
  }

  // The scans store the catalogue's services of each channel, then of both.
  EXPECT_TRUE(scanPageShown);
  std::vector<std::set<WORD>> expected(2);
  for (const auto& t : sim::broadcast::lineup())
    if (t.network == sim::broadcast::Network::IsdbT && (t.physicalChannel == 26 || t.physicalChannel == 27))
      for (const auto& s : t.services) {
        if (t.physicalChannel == 26) expected[0].insert(s.serviceId);
        expected[1].insert(s.serviceId);
      }
  ASSERT_EQ(expected[0].size(), 2u);
  ASSERT_EQ(expected[1].size(), 4u);
  EXPECT_EQ(scanned, expected);

  // Watching.
  EXPECT_TRUE(showsPicture(firstPicture));
  EXPECT_TRUE(pictureMoved) << "two pictures of the video area differ";
  EXPECT_GE(playedAtFirstPicture, 0) << "the graph has an audio renderer";
  EXPECT_GT(playedLater, playedAtFirstPicture) << "the sound plays";

  // The channel change: another service, named in the main window, its picture playing.
  EXPECT_NE(serviceAfter, serviceBefore);
  EXPECT_NE(captionAfter, captionBefore);
  if (const sim::broadcast::ServicePlan* plan = isdbtService(serviceAfter)) {
    const std::string name(plan->name);
    const QString caption = QString::fromStdU16String(captionAfter);
    EXPECT_TRUE(caption.contains(QString::fromUtf8(name.data(), static_cast<int>(name.size()))))
        << caption.toStdString() << " names " << name;
  } else {
    ADD_FAILURE() << "service " << serviceAfter << " is no ISDB-T service of the catalogue";
  }
  EXPECT_TRUE(pictureAfterChange);

  // The guide and the booking.
  EXPECT_GE(eventsListed, 2u) << "the present and following events";
  EXPECT_GE(eventRows, 1) << "the following event has a row";
  EXPECT_TRUE(eventDescribed) << "the selected event's description";
  EXPECT_EQ(schedulesAfter, schedulesBefore + 1) << "the booking is in Schedule.SSS";
  EXPECT_TRUE(bookingStored) << "Schedule.SSS is written";

  // The recording: a video and an audio stream.
  EXPECT_TRUE(recording);
  EXPECT_EQ(recordingsListed, 1u);
  EXPECT_FALSE(recordedEvent.empty()) << "the recording keeps the name of the programme on air";
  ASSERT_FALSE(recordingFile.empty()) << "no recording in " << recordFolder();
  const std::string types = streamTypes(recordingFile);
  EXPECT_NE(types.find("video"), std::string::npos) << types;
  EXPECT_NE(types.find("audio"), std::string::npos) << types;

  // The playback, its position moving on the play-file bar.
  EXPECT_TRUE(playingFile);
  EXPECT_GT(positionLater, positionFirst);
  EXPECT_NE(timeLater, timeFirst);
  EXPECT_TRUE(playbackPicture) << "the recording's picture in the video area";
  EXPECT_TRUE(playbackRendererWatched) << "the video renderer's class object";
  // Each of the two tabs (full segment, one segment) holds two channels, a row each in both windows.
  EXPECT_EQ(rowsAfterScans, "2/2 overlay 2 2/2 overlay 2");
  EXPECT_EQ(rowsWhilePlaying, rowsAfterScans) << "the channel rows while the recording plays";

  // The still: a bitmap of the picture's size.
  ASSERT_FALSE(stillFile.empty()) << "no still in " << recordFolder();
  int width = 0, height = 0;
  EXPECT_TRUE(bitmapSize(stillFile, &width, &height)) << stillFile;
  if (const sim::broadcast::ServicePlan* plan = isdbtService(recordedService)) {
    EXPECT_EQ(width, plan->width);
    EXPECT_EQ(height, plan->height);
  }

  // ---- The second start, on the device the first one scanned: the stored channel plays at once,
  // and the live bar's guide button is the way to the menu window, whose channel list tunes; the
  // full-screen window's channel list holds the same rows.
  quillon = viewer::LoadQuillonImports(win32::fromUtf8(viewerFiles().quillon).c_str());
  ASSERT_NE(quillon, nullptr);
  bool guideOffered = false, menuByClick = false, channelPageShown = false, fullScreenListShown = false;
  std::string rowsAtStart, fullScreenRows;
  WORD indexedAtStart = 0;
  WORD tunedFrom = 0, tunedTo = 0, chosenService = 0;
  std::u16string captionAfterTune;
  Clock::time_point tunedAt;
  std::vector<Step> secondStart = {
      {"select the device again",
       [] { return Form3 && Form3->GetVisible() && Form3->ListView_SelectDevice->Items->Count() > 0; },
       [&] {
         shot("21-device-window-again", Form3);
         TListItem* item = Form3->ListView_SelectDevice->Items->Item(0);
         item->Selected = true;
         Form3->ListView_SelectDeviceSelectItem(Form3->ListView_SelectDevice, item, true);
         Form3->Image_SelectDevice_Select_MMouseUp(nullptr, mbLeft, TShiftState(), 1, 1);
       }},
      {"the stored channel plays", [&] { return Form1 && Form1->GetVisible() && playingPicture(); },
       [&] {
         guideOffered = Form1->Image_Live_Guid_Off_N->GetVisible() && !Form1->Image_Live_Guid_On_N->GetVisible();
         rowsAtStart = channelRows();
         indexedAtStart = viewer::ChannelRowCount;
         shot("22-main-window-again", Form1);
       }},
      // One click on the guide button, where the user sees it.
      {"the guide button opens the menu window", [] { return true; },
       [&] {
         const QPoint guide = centreOf(Form1->Image_Live_Guid_Off_N);
         vcl::Input main(Form1);
         main.move(guide.x(), guide.y());
         main.click(guide.x(), guide.y());
         menuByClick = Form11->GetVisible();
         channelPageShown = ChannelListPageVisible == 1;
         shot("23-menu-window-again", Form11);
         shot("23-main-window-guide-on", Form1);
       }},
      // A click on the next row of the channel's tab.
      {"tune from the channel list", [] { return true; },
       [&] {
         tunedFrom = viewer::GetDigitalTVCurrentLogicalChannelNumber();
         int tab = -1, row = -1;
         if (!forms::tabs::FindChannel(tunedFrom, &tab, &row) || ChannelTabs[tab].RowCount < 2) return;
         const int other = (row + 1) % ChannelTabs[tab].RowCount;
         tunedTo = ChannelTabs[tab].Channels[other];
         TImage* rows = Form11->ChannelTabText(tab);
         const QPoint onRow = inForm(rows, 100, other * 39 + 19);
         vcl::Input menu(Form11);
         menu.move(onRow.x(), onRow.y());
         menu.click(onRow.x(), onRow.y());
       }},
      {"the chosen channel plays",
       [&] { return tunedTo != 0 && viewer::GetDigitalTVCurrentLogicalChannelNumber() == tunedTo && playingPicture(); },
       [&] {
         chosenService = currentServiceId();
         captionAfterTune = channelCaption();
         tunedAt = Clock::now();
         shot("24-tuned-from-the-list", Form11);
         shot("24-tuned-from-the-list-main", Form1);
       }},
      // The menu window's other pages, as this start fills them (the guide once its events came).
      {"the other pages",
       [&] { return viewer::GetEPGListCount() >= 2 || Clock::now() - tunedAt > std::chrono::seconds(10); },
       [&] {
         const char* const pages[] = {nullptr, "26-guide-again", "27-tools-again", "28-schedules-again",
                                      "29-recorded-files-again"};
         for (int page = 1; page <= 4; ++page) {
           Form11->SwitchToPage(page);
           shot(pages[page], Form11);
         }
         Form11->SwitchToPage(0);
       }},
      // Full screen by a double click on the picture; the pointer at the top shows the strip, whose
      // channel-list button opens the list.
      {"full screen", [] { return true; },
       [&] {
         const QPoint picture = centreOf(Form1->Panel_Video_Main_Panel);
         vcl::Input main(Form1);
         main.move(picture.x(), picture.y());
         main.doubleClick(picture.x(), picture.y());
       }},
      {"the strip", [] { return FullScreenMode == 1 && Form2->GetVisible(); },
       [&] {
         vcl::Input screen(Form2);
         screen.move(Form2->GetWidth() / 2, Form2->GetHeight() / 2);
         screen.move(Form2->GetWidth() / 2, 20);
       }},
      {"the full-screen channel list", [] { return Form2->Panel_FullScreenLiveMenu->GetVisible(); },
       [&] {
         const QPoint button = centreOf(Form2->Label_FullScreenLiveChannel);
         vcl::Input screen(Form2);
         screen.move(button.x(), button.y());
         screen.click(button.x(), button.y());
         Application->ProcessMessages();
         fullScreenListShown = Form2->Panel_FullScreenChList->GetVisible();
         fullScreenRows = channelRows();
         shot("25-full-screen-channel-list", Form2);
       }},
      {"back and close", [] { return true; },
       [&] {
         Form2->Image_FullScreen_ChlList_Close_MClick(nullptr);
         vcl::Input screen(Form2);
         screen.move(Form2->GetWidth() / 2, Form2->GetHeight() * 2 / 3);
         screen.doubleClick(Form2->GetWidth() / 2, Form2->GetHeight() * 2 / 3);
         Form1->Image_Close_MClick(nullptr);
       }},
  };
  std::string secondStuckAt;
  const int secondCode = runViewer(secondStart, secondStuckAt);
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);
  EXPECT_TRUE(secondStuckAt.empty()) << "the second start did not get past: " << secondStuckAt;
  EXPECT_EQ(secondCode, 0);
  EXPECT_TRUE(guideOffered) << "the live bar offers the guide button";
  EXPECT_EQ(rowsAtStart, rowsAfterScans) << "the stored channels' rows in both windows";
  EXPECT_EQ(indexedAtStart, 4) << "the channels the schedule editor and the minimum panel look up";
  EXPECT_TRUE(menuByClick) << "one click on the guide button opens the menu window";
  EXPECT_TRUE(channelPageShown) << "on its channel list";
  EXPECT_NE(tunedTo, 0) << "the channel list has another row in the channel's tab";
  EXPECT_NE(chosenService, 0);
  EXPECT_NE(captionAfterTune.find(u"CH"), std::u16string::npos) << "the main window names the tuned channel";
  EXPECT_TRUE(fullScreenListShown) << "the full-screen window's channel-list button opens the list";
  EXPECT_EQ(fullScreenRows, rowsAfterScans);

  // Nothing left behind: the start-up lock, child processes, threads, handles.
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, viewer::kStartupMutexName);
  EXPECT_EQ(mutex, nullptr);
  if (mutex) CloseHandle(mutex);
  EXPECT_TRUE(childProcesses().empty());
  // Threads: none of the viewer's left. The simulated device stays plugged, with its thread; Qt
  // keeps idle pool threads (its image conversions' among them) until they expire. A thread on
  // its way out is given a moment.
  QThreadPool::globalInstance()->waitForDone(10000);
  std::string threadsLeft;
  for (int look = 0; look < 50; ++look) {
    threadsLeft.clear();
    for (const auto& [id, name] : threads())
      if (!threadsBefore.count(id) && name.rfind("sim ", 0) != 0 && name != "Thread (pooled)")
        threadsLeft += " " + name + " (" + id + ")";
    if (threadsLeft.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(threadsLeft, "") << "threads the viewer left running";
  // Handles: none of any kind (the caption character library's locks went with its last decoder).
  const std::map<int, int> handlesAfter = openHandlesByKind();
  std::map<int, int> expectedHandles = handlesBefore;
  std::string handlesLeft;
  for (const auto& [kind, count] : handlesAfter)
    if (count != expectedHandles[kind]) handlesLeft += " " + std::to_string(count) + " " + kindName(kind);
  EXPECT_EQ(handlesLeft, "") << "handles open after the close";

  for (const char* name : {"01-device-window", "02-main-window", "04-scan-page", "05-after-scan", "06-watching",
                           "08-channel-changed", "09-guide", "13-playing-back", "22-main-window-again",
                           "23-menu-window-again", "24-tuned-from-the-list", "25-full-screen-channel-list"})
    EXPECT_TRUE(fs::exists(shots_ / (std::string(name) + ".png"))) << name;
}

// A file named on the command line (the menu entry's %f) plays in the main window instead of the
// device window: a recording, an MPEG file, an ASF, an AVI and a MIDI file, each to its first
// pictures and sound played by the renderers (the MIDI renderer's synthesised sound for the MIDI
// file); closing the window ends the viewer as usual. The recording plays once more named as a user
// types it, relative to the working folder, on the command line of the viewer program's own main.
TEST_F(Session, AFileNamedAtStartPlaysInTheMainWindow) {
  // The settings of this new user (a test before this one used its own, now removed).
  win32::registryReload();
  ASSERT_EQ(viewer::FirstMissingFile(viewerFiles()), "");
  ASSERT_TRUE(viewer::WriteInstallSettings(win32::platformPath(viewerFiles().dataFolder), 1, 1));
  for (const std::string& plugin : viewerFiles().plugins) ASSERT_EQ(win32::registerServer(plugin), S_OK) << plugin;
  HMODULE quillon = viewer::LoadQuillonImports(win32::fromUtf8(viewerFiles().quillon).c_str());
  ASSERT_NE(quillon, nullptr);

  const fs::path files = home_ / "files";
  fs::create_directories(files);
  // Made with the ffmpeg tool, six seconds of the test picture and a tone.
  const auto made = [&files](const std::string& name, const QStringList& codecs) {
    const fs::path file = files / name;
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=320x240:rate=25:duration=6"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:duration=6:sample_rate=48000")};
    arguments << codecs << QString::fromStdString(file.string());
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForStarted(10000) || !ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
      ADD_FAILURE() << "the ffmpeg tool made no " << name << ": " << ffmpeg.readAll().toStdString();
    return file;
  };
  // A piano's scale, twelve quarter notes at 120 bpm: six seconds.
  const fs::path midi = files / "scale.mid";
  {
    miditest::Track track;
    track.tempo(0, 500'000).message(0, {0xC0, 0x00});
    for (std::uint8_t note = 60; note < 72; ++note) track.message(0, {0x90, note, 100}).message(96, {0x80, note, 0});
    track.end(0);
    const miditest::Bytes bytes = miditest::midiFile(0, 96, {track});
    std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  struct Case {
    const char* what;
    fs::path file;
    bool pictures;
    bool onCommandLine = false;
  };
  const fs::path recording = made("recording.dts", {"-c:v", "mpeg2video", "-g", "12", "-c:a", "mp2", "-f", "mpegts"});
  const Case cases[] = {
      {"a recording", recording, true},
      {"an MPEG file", made("system.mpg", {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}), true},
      {"an ASF file", made("recording.asf", {"-c:v", "wmv2", "-b:v", "500k", "-c:a", "wmav2", "-ac", "2", "-f", "asf"}),
       true},
      {"an AVI file", made("clip.avi", {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "pcm_s16le", "-f", "avi"}), true},
      {"a MIDI file", midi, false},
      {"a recording on the program's command line", recording, true, true},
  };

  // The renderers' classes are looked up with COM on this thread, as the viewer's start has it.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RendererProbe pictures;
    SoundProbe sound(c.pictures ? CLSID_DSoundRender : CLSID_AVIMIDIRender);
    ASSERT_TRUE(pictures.watching() && sound.watching());
    bool played = false;
    int framesDrawn = 0;
    unsigned long long framesPlayed = 0;
    std::vector<Step> steps = {
        {"the file plays",
         [&] {
           return viewer::CurrentQuillonSource == viewer::kSourceFile && viewer::QuillonStatus == viewer::kRunning &&
                  sound.framesPlayed() > 0 && (!c.pictures || pictures.framesDrawn() > 0);
         },
         [&] {
           played = true;
           framesDrawn = pictures.framesDrawn();
           framesPlayed = sound.framesPlayed();
           shot(std::string("start-file-") + c.file.extension().string().substr(1), Form1);
         }},
        {"close", [] { return true; }, [] { Form1->Image_Close_MClick(nullptr); }},
    };
    std::function<int()> start;
    std::string program = "solvane-tv";
    std::string argument = fs::relative(c.file).string();
    if (c.onCommandLine) {
      start = [&] {
        char* argv[] = {program.data(), argument.data(), nullptr};
        return viewer::ProgramMain(2, argv, viewerFiles());
      };
    } else {
      viewer::StartFile = win32::platformPath(c.file.string());
    }
    std::string stuckAt;
    const int code = sessionkit::runViewerSteps(steps, stuckAt, start);
    if (c.onCommandLine) {
      const std::string named = fs::weakly_canonical(c.file).string();
      EXPECT_EQ(win32::toUtf8(viewer::StartFile), win32::toUtf8(win32::platformPath(named)))
          << "the file the program's main was given, " << argument;
    }
    viewer::StartFile.clear();
    EXPECT_TRUE(stuckAt.empty()) << c.file << " did not get past: " << stuckAt << " (frames drawn "
                                 << pictures.framesDrawn() << ", sound frames played " << sound.framesPlayed() << ")";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(played);
    if (c.pictures) EXPECT_GT(framesDrawn, 0);
    EXPECT_GT(framesPlayed, 0u);
  }
  CoUninitialize();
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);
}

}  // namespace
