// The viewer core end to end over the built media graph library, loaded as the viewer loads it,
// with a tuner device's driver in the driver host and its simulated board plugged. A scheduled
// start: a user start numbers the device; the schedule monitor's start then names it by the
// beginning of its identifier, which selects it and frees the start-up mutex. The live graph:
// built with the system's plug-ins and the real decoders and renderers, run and torn down.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "platform/com/com.h"
#include "platform/win32/handle.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "sim/broadcast/catalogue.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/medialib_kit/file_probe.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/fake_windows.h"
#include "tests/viewer_kit/installation.h"
#include "viewer/core/app_main.h"
#include "viewer/core/captions_bml.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/language.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/lists.h"
#include "viewer/core/playback.h"
#include "viewer/core/program_store.h"
#include "viewer/core/recording.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"

namespace {

using namespace viewer;

std::size_t threadCount() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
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
    for (const char* plugin : registered_) win32::unregisterServer(plugin);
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

  // What the installer leaves for the user.
  void install() {
    std::filesystem::create_directories(temp_.host("install"));
    std::filesystem::create_directories(temp_.host("docs"));
    std::ofstream(temp_.host("install/Menu_ENG.txt")) << "line 0\n";
    const std::u16string folder = temp_.platform("install") + u"\\";
    viewerkit::writeInstallation({folder});
    viewerkit::writeDocumentsFolder(temp_.platform("docs"));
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
  std::vector<const char*> registered_;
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
  // A board with satellite and terrestrial tuners lists its first tuner, whichever kind it is.
  ASSERT_EQ(listed.substr(0, 8), GetParam().tunerName.substr(0, 8));
  EXPECT_EQ(CurrentDevice.InUse, 0);

  // The schedule monitor's start, by the beginning of the identifier.
  const std::string prefix(listed.begin(), listed.end());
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
  EXPECT_EQ(chosenName, listed);
  EXPECT_EQ(started, 1u);
  EXPECT_TRUE(mutexFree) << "another instance may start while this one records";
  EXPECT_FALSE(deviceWindowShown);
  EXPECT_TRUE(shell_.boxes.empty());
}

// The live graph on the first supported deliverable alone (the graph is the same for every tuner),
// then the file graph of a recording.
class LiveGraphOnBoard : public ScheduledStartOnBoard {};

TEST_P(LiveGraphOnBoard, TheLiveAndFileGraphsBuildRunAndTearDown) {
  for (const char* plugin : {ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN, ORRELSIPARSER_PLUGIN,
                             ORRELBMLBROWSER_PLUGIN, ORRELVIDEODECODER_PLUGIN, ORRELAUDIODECODER_PLUGIN,
                             ORRELAUDIORENDERER_PLUGIN, ORRELVIDEORENDERER_PLUGIN, KESPTEXTSTREAMRENDERER_PLUGIN,
                             ORRELMPEGSTREAMSOURCE_PLUGIN, ORRELMPEGSPLITTERS_PLUGIN}) {
    ASSERT_EQ(win32::registerServer(plugin), S_OK) << plugin;
    registered_.push_back(plugin);
  }
  install();
  quillon_ = LoadQuillonImports(u"" QUILLON_PATH);
  ASSERT_NE(quillon_, nullptr);
  CoUninitialize();
  apartmentSwapped_ = true;
  viewerkit::FakeWindows windows;
  ASSERT_EQ(InitialSystem(), 1u);
  WCHAR friendly[kDeviceTextUnits] = {}, path[kDeviceTextUnits] = {};
  viewer::QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(1, friendly, path);
  ASSERT_EQ(InitialSystemForSelectedDevice(friendly, path), 1u);
  // The full-segment service of UHF 27: MPEG-2 video and AAC audio.
  MPEG2_PROGRAM_INFO& program = dataStore().currentProgramInfo;
  program.VideoPID = 0x0100;
  program.VideoStreamType = 1;
  program.AudioCount = 1;
  program.AudioPID[0] = 0x0110;
  program.AudioStreamType[0] = 8;
  const std::size_t threadsBefore = threadCount();
  // The first graph leaves an object the library keeps for the process: count from after it.
  std::size_t handles = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(friendly, path), 1u);
    EXPECT_EQ(CurrentQuillonSource, kSourceLive);
    EXPECT_EQ(IsISDBNetwork, 1u);
    EXPECT_NE(VideoChannelId, 0xFF);
    EXPECT_NE(AudioChannelId, 0xFF);
    EXPECT_NE(VideoChannelId, AudioChannelId);
    EXPECT_EQ(BMLOpened, 1u);
    EXPECT_EQ(Play(GraphVideoWindow), 1u);
    EXPECT_EQ(QuillonStatus, kRunning);
    Stop();
    EXPECT_EQ(QuillonStatus, kStopped);
    DestructDirectShowFilterGraphic();
    EXPECT_EQ(CurrentQuillonSource, kSourceNone);
    EXPECT_EQ(SubtitleOpen, 0u);
    EXPECT_EQ(BMLOpened, 0u);
    if (round == 0) handles = win32::openHandleCount();
  }
  EXPECT_EQ(win32::openHandleCount(), handles);

  // A copy of the simulated broadcast's UHF 27 stream as a recording: the file graph plays it at
  // 2.0 and pauses.
  auto catalogue = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
  ASSERT_TRUE(catalogue) << "no generated broadcast";
  const sim::broadcast::CatalogueEntry* uhf27 =
      catalogue->find(sim::broadcast::Network::IsdbT, 557'000'000, 200'000);
  ASSERT_NE(uhf27, nullptr);
  const std::string recording = temp_.host("install/557143000_20260101_000000.dts");
  std::filesystem::copy_file(catalogue->path(*uhf27), recording);
  DWORD outs[4] = {9, 9, 9, 9};
  ASSERT_EQ(ConstructPlayFileDirectShowFilterGraph(temp_.platform("install/557143000_20260101_000000.dts").c_str(), 1,
                                                   0x0100, 8, 0x0110, kNetworkKindFullSegment, &outs[0], &outs[1],
                                                   &outs[2], &outs[3]),
            1u);
  EXPECT_EQ(CurrentQuillonSource, kSourceFile);
  EXPECT_EQ(outs[0], 0u);  // not sound alone
  ASSERT_EQ(Play(GraphVideoWindow), 1u);
  StepPlayFileSpeed(1);
  EXPECT_EQ(PlaySpeed, 2.0);
  EXPECT_EQ(QuillonStatus, kRunning);
  Pause();
  EXPECT_EQ(QuillonStatus, kPaused);
  Stop();
  DestructDirectShowFilterGraphic();
  EXPECT_EQ(CurrentQuillonSource, kSourceNone);
  EXPECT_TRUE(shell_.boxes.empty());
  UnInitialSystem();
  // No thread of the library or its components stays.
  std::size_t threadsAfter = threadCount();
  for (int i = 0; i < 50 && threadsAfter > threadsBefore; ++i) {
    Sleep(100);
    threadsAfter = threadCount();
  }
  EXPECT_LE(threadsAfter, threadsBefore);
}

// A stored channel of UHF 27 played, ten seconds recorded into a ".dts" that ffprobe reads with
// its ".OOO" read back, and the still capture's shutter sound.
TEST_P(LiveGraphOnBoard, AStoredChannelIsRecordedAndCaptured) {
  for (const char* plugin : {ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN, ORRELSIPARSER_PLUGIN,
                             ORRELBMLBROWSER_PLUGIN, ORRELVIDEODECODER_PLUGIN, ORRELAUDIODECODER_PLUGIN,
                             ORRELAUDIORENDERER_PLUGIN, ORRELVIDEORENDERER_PLUGIN, KESPTEXTSTREAMRENDERER_PLUGIN,
                             ORRELSTREAMFILEWRITER_PLUGIN}) {
    ASSERT_EQ(win32::registerServer(plugin), S_OK) << plugin;
    registered_.push_back(plugin);
  }
  install();
  quillon_ = LoadQuillonImports(u"" QUILLON_PATH);
  ASSERT_NE(quillon_, nullptr);
  CoUninitialize();
  apartmentSwapped_ = true;
  viewerkit::FakeWindows windows;
  ASSERT_EQ(InitialSystem(), 1u);
  WCHAR friendly[kDeviceTextUnits] = {}, path[kDeviceTextUnits] = {};
  viewer::QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(1, friendly, path);
  ASSERT_EQ(InitialSystemForSelectedDevice(friendly, path), 1u);
  InitialInMemoryLists();

  auto catalogue = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
  ASSERT_TRUE(catalogue) << "no generated broadcast";
  const sim::broadcast::CatalogueEntry* uhf27 =
      catalogue->find(sim::broadcast::Network::IsdbT, 557'000'000, 200'000);
  ASSERT_NE(uhf27, nullptr);
  // The full-segment service of UHF 27: MPEG-2 video and AAC audio.
  MPEG2_PROGRAM_INFO scanned;
  InitialMPEG2ProgramInfo(&scanned);
  scanned.ProgramNumber = 0x0400;
  scanned.PMTPID = 0x01F0;
  scanned.PCRPID = 0x0100;
  scanned.VideoPID = 0x0100;
  scanned.VideoStreamType = 1;
  scanned.AudioCount = 1;
  scanned.AudioPID[0] = 0x0110;
  scanned.AudioStreamType[0] = 8;
  WORD logical = 0;
  WriteProgramInformationToRelativeFiles(27, 557'143'000, 6, kNetworkKindFullSegment, 0, uhf27->tsid, &scanned,
                                         &logical);
  ASSERT_EQ(logical, 1);
  LoadCurrentProgram(1);

  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(friendly, path), 1u);
  ASSERT_EQ(Play(GraphVideoWindow), 1u);
  ASSERT_EQ(QuillonStatus, kRunning);
  TuneChannelRequest tuned{};
  ASSERT_EQ(viewer::QLN_DTVGetTuneChannel(&tuned), TRUE);
  EXPECT_EQ(tuned.Frequency, 557'143u);

  SYSTEMTIME started{};
  GetLocalTime(&started);
  StartRecord();
  ASSERT_EQ(GetCurrentRecordStatus(), 1u);
  Sleep(10'000);
  StopRecord();
  ASSERT_EQ(GetCurrentRecordStatus(), 0u);

  char stem[64];
  std::snprintf(stem, sizeof stem, "557143000_%04d%02d%02d_%02d%02d%02d", started.wYear, started.wMonth, started.wDay,
                started.wHour, started.wMinute, started.wSecond);
  const std::filesystem::path media = temp_.host("install") + "/" + stem + ".dts";
  ASSERT_TRUE(std::filesystem::exists(media)) << media;
  const std::string probe = medialibkit::ffprobe(media, "stream=codec_name");
  EXPECT_NE(probe.find("mpeg2video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac"), std::string::npos) << probe;

  const std::u16string info = DeviceDataFolder + std::u16string(stem, stem + std::strlen(stem)) + u".OOO";
  HANDLE file = OpenRecordInfoFile(info.c_str());
  RECORD_LIST_INFO back{};
  ASSERT_EQ(ReadRecordInfoFile(file, &back), 1u);
  CloseRecordInfoFile(file);
  EXPECT_EQ(back.VideoPID, 0x0100);
  EXPECT_EQ(back.AudioPID, 0x0110);
  EXPECT_EQ(back.Length.wHour * 3600 + back.Length.wMinute * 60 + back.Length.wSecond, 10);
  ASSERT_NE(back.pMediaPath, nullptr);
  EXPECT_EQ(std::u16string(back.pMediaPath), temp_.platform("install/") + std::u16string(stem, stem + std::strlen(stem)) + u".dts");
  freeRecordInfoBuffers(&back);

  // The shutter sound beside the program plays through the shell's sink. (The bitmap itself needs
  // a picture at the renderer, which this graph does not present within the ten seconds.)
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(temp_.host("install"));
  ASSERT_EQ(WriteCaptureSound("Capture.wav"), 1u);
  Capture();
  std::filesystem::current_path(previous);
  EXPECT_EQ(shell_.soundsPlayed, std::vector<std::u16string>{u"Capture.wav"});

  Stop();
  DestructDirectShowFilterGraphic();
  EXPECT_TRUE(shell_.boxes.empty());
  UnInitialInMemoryLists();
  UnInitialSystem();
}

std::vector<boardskit::BoardDeliverable> firstSupportedDeliverable() {
  auto all = supportedDeliverables();
  if (all.size() > 1) all.resize(1);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Boards, LiveGraphOnBoard, ::testing::ValuesIn(firstSupportedDeliverable()),
                         boardskit::deliverableName);

INSTANTIATE_TEST_SUITE_P(Boards, ScheduledStartOnBoard, ::testing::ValuesIn(supportedDeliverables()),
                         boardskit::deliverableName);

}  // namespace
