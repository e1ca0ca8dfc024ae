// The viewer core end to end over the built media graph library, loaded as the viewer loads it,
// with a tuner device's driver in the driver host and its simulated board plugged. A scheduled
// start: a user start numbers the device; the schedule monitor's start then names it by the
// beginning of its identifier, which selects it and frees the start-up mutex. The live graph:
// built with the system's plug-ins and the real decoders and renderers, run and torn down; a
// stored channel's pictures reach the decoder and the renderer, and are recorded and captured;
// channel changes tune the driver only when the transport changes.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "platform/com/com.h"
#include "platform/ks/bdamedia.h"
#include "platform/ksproxy/ksproxy.h"
#include "platform/win32/clock.h"
#include "platform/win32/handle.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/wstring.h"
#include "sim/bridge/bridge_model.h"
#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/lineup.h"
#include "tests/common/built_path.h"
#include "tests/common/program.h"
#include "tests/common/thread_count.h"
#include "tests/medialib_kit/file_probe.h"
#include "platform/ui/power.h"
#include "platform/ui/timer.h"
#include "tests/ui_kit/power_injector.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/viewer_board_fixture.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_kit/fake_windows.h"
#include "viewer/core/app_main.h"
#include "viewer/core/captions_bml.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/language.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/playback.h"
#include "viewer/core/program_store.h"
#include "viewer/core/recording.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/system_init.h"
#include "viewer/core/timers.h"
#include "viewer/forms/Unit1.h"

namespace {

using namespace viewer;
using testkit::threadCount;

class ScheduledStartOnBoard : public viewertest::ViewerOnBoardTest {};

TEST_P(ScheduledStartOnBoard, AnIdentifierPrefixSelectsTheDeviceAndFreesTheMutex) {
  loadLibrary();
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
class LiveGraphOnBoard : public ScheduledStartOnBoard {
 protected:
  void TearDown() override {
    windows_.reset();
    ScheduledStartOnBoard::TearDown();
  }

  // The stored full-segment channel of UHF 27 played on the live graph of the first tuner.
  void playUhf27() {
    registerPlugins({ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN, ORRELSIPARSER_PLUGIN,
                     ORRELBMLBROWSER_PLUGIN, ORRELVIDEODECODER_PLUGIN, ORRELAUDIODECODER_PLUGIN,
                     ORRELAUDIORENDERER_PLUGIN, ORRELVIDEORENDERER_PLUGIN, KESPTEXTSTREAMRENDERER_PLUGIN,
                     ORRELSTREAMFILEWRITER_PLUGIN});
    loadLibrary();
    windows_.emplace();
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
    MPEG2_PROGRAM_INFO scanned = viewertest::scannedFullSegment(27);
    ASSERT_EQ(scanned.VideoPID, 0x0100);
    WORD logical = 0;
    WriteProgramInformationToRelativeFiles(27, 557'143'000, 6, kNetworkKindFullSegment, 0, uhf27->tsid, &scanned,
                                           &logical);
    ASSERT_EQ(logical, 1);
    LoadCurrentProgram(1);
    ASSERT_EQ(GetCurrentProgramPCRPID(), sim::broadcast::kPcrPid);

    ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(friendly, path), 1u);
    ASSERT_EQ(Play(GraphVideoWindow), 1u);
    ASSERT_EQ(QuillonStatus, kRunning);
    TuneChannelRequest tuned{};
    ASSERT_EQ(viewer::QLN_DTVGetTuneChannel(&tuned), TRUE);
    EXPECT_EQ(tuned.Frequency, 557'143u);
  }

  std::optional<viewerkit::FakeWindows> windows_;
};

TEST_P(LiveGraphOnBoard, TheLiveAndFileGraphsBuildRunAndTearDown) {
  registerPlugins({ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN, ORRELSIPARSER_PLUGIN,
                   ORRELBMLBROWSER_PLUGIN, ORRELVIDEODECODER_PLUGIN, ORRELAUDIODECODER_PLUGIN,
                   ORRELAUDIORENDERER_PLUGIN, ORRELVIDEORENDERER_PLUGIN, KESPTEXTSTREAMRENDERER_PLUGIN,
                   ORRELMPEGSTREAMSOURCE_PLUGIN, ORRELMPEGSPLITTERS_PLUGIN});
  loadLibrary();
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

// A stored channel of UHF 27 played: its pictures reach the video decoder (the counter the
// viewer's watchdog reads moves on) and the renderer; ten seconds recorded into a ".dts" that
// ffprobe reads with its ".OOO" read back; and a still capture writes the picture at its size
// and plays the shutter sound.
TEST_P(LiveGraphOnBoard, AStoredChannelIsShownRecordedAndCaptured) {
  ASSERT_NO_FATAL_FAILURE(playUhf27());
  // Pictures reach the decoder, and go on arriving while the channel plays.
  DWORD received = 0;
  for (int i = 0; i < 100 && received == 0; ++i) {
    Sleep(100);
    ASSERT_EQ(viewer::QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(&received), TRUE);
  }
  ASSERT_GT(received, 0u) << "no video reaches the decoder";
  DWORD later = received;
  for (int i = 0; i < 100 && later == received; ++i) {
    Sleep(100);
    ASSERT_EQ(viewer::QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(&later), TRUE);
  }
  EXPECT_GT(later, received);

  SYSTEMTIME started{};
  GetLocalTime(&started);
  const std::int64_t startedAt = win32::monotonicNow();
  StartRecord();
  ASSERT_EQ(GetCurrentRecordStatus(), 1u);
  Sleep(10'000);
  StopRecord();
  ASSERT_EQ(GetCurrentRecordStatus(), 0u);
  const std::int64_t recordedSeconds = (win32::monotonicNow() - startedAt) / win32::kTicksPerSecond;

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
  // The ten seconds slept, and the time the library's stop, writer and run of the graph take after
  // the start time is taken (about 0.6 s of the clock's time; the clock jumps to the next timer of
  // the graph's threads while they wait, so at times past a whole second).
  const int length = back.Length.wHour * 3600 + back.Length.wMinute * 60 + back.Length.wSecond;
  EXPECT_GE(length, 10);
  EXPECT_LE(length, recordedSeconds);
  ASSERT_NE(back.pMediaPath, nullptr);
  EXPECT_EQ(std::u16string(back.pMediaPath), temp_.platform("install/") + std::u16string(stem, stem + std::strlen(stem)) + u".dts");
  freeRecordInfoBuffers(&back);

  // The still capture: the renderer's current picture, at the service's size, in the record
  // folder; the shutter sound beside the program plays through the shell's sink.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(temp_.host("install"));
  ASSERT_EQ(WriteCaptureSound("Capture.wav"), 1u);
  Capture();
  std::filesystem::current_path(previous);
  EXPECT_EQ(shell_.soundsPlayed, std::vector<std::u16string>{u"Capture.wav"});
  std::vector<std::filesystem::path> stills;
  for (const auto& e : std::filesystem::directory_iterator(temp_.host("install")))
    if (e.path().extension() == ".bmp" && e.path().filename().string().starts_with("Img_")) stills.push_back(e.path());
  ASSERT_EQ(stills.size(), 1u) << "the capture writes one bitmap";
  const QImage still(QString::fromStdString(stills[0].string()), "BMP");
  ASSERT_FALSE(still.isNull()) << stills[0];
  EXPECT_EQ(still.width(), 1920);
  EXPECT_EQ(still.height(), 1080);
  // A picture of the broadcast (colour bars and a clock), not a blank frame.
  std::set<QRgb> colours;
  for (int x = 0; x < still.width(); x += 16) colours.insert(still.pixel(x, still.height() / 2));
  EXPECT_GT(colours.size(), 4u);

  Stop();
  DestructDirectShowFilterGraphic();
  EXPECT_TRUE(shell_.boxes.empty());
  UnInitialInMemoryLists();
  UnInitialSystem();
}

// One of the two viewers of the test below, run in a child process: records the stored channel
// into the shared record folder at 06:03:31 by the platform's clock for five seconds, and prints
// the file it wrote and the seconds it recorded.
TEST_P(LiveGraphOnBoard, ChildViewerRecordingInTheSharedSecond) {
  const char* shared = std::getenv("VIEWER_SHARED_RECORD_FOLDER");
  if (shared == nullptr) GTEST_SKIP() << "run by TwoViewersRecordingOneChannelInOneSecondEachKeepAWholeFile";
  ASSERT_NO_FATAL_FAILURE(playUhf27());
  const std::u16string folder = win32::platformPath(shared) + u"\\";
  ASSERT_LT(folder.size(), static_cast<std::size_t>(kPathUnits));
  folder.copy(RecordFolder, folder.size());
  RecordFolder[folder.size()] = 0;
  uikit::setLocalTime(clock_, uikit::localTime(2026, 12, 18, 6, 3, 31));
  const std::int64_t startedAt = win32::monotonicNow();
  StartRecord();
  ASSERT_EQ(GetCurrentRecordStatus(), 1u);
  Sleep(5'000);
  StopRecord();
  ASSERT_EQ(GetCurrentRecordStatus(), 0u);
  const double seconds = static_cast<double>(win32::monotonicNow() - startedAt) / win32::kTicksPerSecond;
  ASSERT_NE(CurrentRecordInformation.pMediaPath, nullptr);
  EXPECT_EQ(GetRecordListCount(), 1u);
  std::printf("written=%s\nseconds=%.3f\n", win32::hostPath(CurrentRecordInformation.pMediaPath).c_str(), seconds);
  std::fflush(stdout);
  Stop();
  DestructDirectShowFilterGraphic();
  EXPECT_TRUE(shell_.boxes.empty());
  UnInitialInMemoryLists();
  UnInitialSystem();
}

// Two viewers (two processes, each with its tuner) record one channel in the same second of the
// platform's clock into one record folder: each keeps a whole file of its own, under the second's
// name and the next free one, that ffprobe plays for the time it recorded.
TEST_P(LiveGraphOnBoard, TwoViewersRecordingOneChannelInOneSecondEachKeepAWholeFile) {
  if (std::getenv("VIEWER_SHARED_RECORD_FOLDER") != nullptr) GTEST_SKIP() << "in a child";
  const std::filesystem::path folder = temp_.host("shared");
  std::filesystem::create_directories(folder);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Each viewer with settings of its own, as two users' or two tuners' viewers have.
  auto start = [&](const char* settings) {
    std::filesystem::create_directories(folder / settings);
    return testkit::startProgram(
        {self, "--gtest_filter=*LiveGraphOnBoard.ChildViewerRecordingInTheSharedSecond/" + GetParam().name},
        testkit::Errors::kWithOutput,
        {"XDG_CONFIG_HOME=" + (folder / settings).string(), "VIEWER_SHARED_RECORD_FOLDER=" + folder.string()});
  };
  // Both started before either is read: they record at the same time.
  testkit::StartedProgram children[2] = {start("settings-1"), start("settings-2")};
  std::map<std::string, double> written;
  for (testkit::StartedProgram& started : children) {
    ASSERT_GE(started.pid, 0);
    const testkit::ProgramResult result = testkit::finishProgram(started);
    const std::string& output = result.output;
    EXPECT_EQ(result.status, 0) << output;
    const auto file = output.find("written=");
    const auto seconds = output.find("seconds=");
    ASSERT_TRUE(file != std::string::npos && seconds != std::string::npos) << output;
    written[output.substr(file + 8, output.find('\n', file) - file - 8)] = std::atof(output.c_str() + seconds + 8);
  }
  ASSERT_EQ(written.size(), 2u);
  EXPECT_TRUE(written.count((folder / "557143000_20261218_060331.dts").string()));
  EXPECT_TRUE(written.count((folder / "557143000_20261218_060331-2.dts").string()));
  for (const auto& [file, seconds] : written) {
    SCOPED_TRACE(file);
    const std::string probe = medialibkit::ffprobe(file, "format=duration:stream=codec_name");
    EXPECT_NE(probe.find("mpeg2video"), std::string::npos) << probe;
    EXPECT_NEAR(medialibkit::durationOf(probe), seconds, 1.0) << probe;
  }
}

// The proxies' requests on their way to the driver host, with the frequencies the driver is told
// (each one a tune: the network provider's tune request sets it whatever the driver is tuned to).
class TuneCountingTransport final : public ksproxy::KsTransport {
 public:
  explicit TuneCountingTransport(ks::DriverHost& host) : host_(ksproxy::inProcessTransport(host)) {}
  NTSTATUS deviceIoControl(ULONG handle, ULONG code, const void* input, ULONG inputLength, void* output,
                           ULONG outputLength, ULONG* bytesReturned) override {
    KSPROPERTY request{};
    if (code == IOCTL_KS_PROPERTY && input && inputLength >= sizeof request && output &&
        outputLength >= sizeof(ULONG)) {
      std::memcpy(&request, input, sizeof request);
      if (request.Set == KSPROPSETID_BdaFrequencyFilter && request.Id == KSPROPERTY_BDA_RF_TUNER_FREQUENCY &&
          (request.Flags & KSPROPERTY_TYPE_SET)) {
        ULONG frequency = 0;
        std::memcpy(&frequency, output, sizeof frequency);
        std::lock_guard lock(mu_);
        tunes_.push_back(frequency);
      }
    }
    return host_->deviceIoControl(handle, code, input, inputLength, output, outputLength, bytesReturned);
  }
  std::vector<ULONG> tunes() const {
    std::lock_guard lock(mu_);
    return tunes_;
  }

 private:
  std::shared_ptr<ksproxy::KsTransport> host_;
  mutable std::mutex mu_;
  std::vector<ULONG> tunes_;
};

// Channel changes on the live graph as the channel list makes them: between the two full-segment
// services of UHF 26 (its second version, aired before the device tunes) the driver is not tuned
// again, only the demultiplexer's service and the PIDs change, and the new service's pictures
// reach the decoder; a channel of UHF 27 is a second tune. The tunes are counted on their way to
// the driver.
TEST_P(LiveGraphOnBoard, TwoChannelsOfOneTransportTuneTheDriverOnce) {
  namespace bc = sim::broadcast;
  auto transport = std::make_shared<TuneCountingTransport>(*host_);
  dshow::unregisterDeviceProvider(cookie_);
  cookie_ = ksproxy::publishHostFilters(*host_, transport);
  ASSERT_NE(cookie_, 0u);
  sim::BridgeModel* bridge = board_->bridgeModel();
  ASSERT_NE(bridge, nullptr);
  ASSERT_TRUE(bridge->airBroadcastVersion(bc::kUhf26File, std::string(bc::kUhf26SecondVersionFile)));
  registerPlugins({ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN, ORRELSIPARSER_PLUGIN,
                   ORRELBMLBROWSER_PLUGIN, ORRELVIDEODECODER_PLUGIN, ORRELAUDIODECODER_PLUGIN,
                   ORRELAUDIORENDERER_PLUGIN, ORRELVIDEORENDERER_PLUGIN, KESPTEXTSTREAMRENDERER_PLUGIN});
  loadLibrary();
  viewerkit::FakeWindows windows;
  ASSERT_EQ(InitialSystem(), 1u);
  WCHAR friendly[kDeviceTextUnits] = {}, path[kDeviceTextUnits] = {};
  viewer::QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(1, friendly, path);
  ASSERT_EQ(InitialSystemForSelectedDevice(friendly, path), 1u);
  InitialInMemoryLists();

  // Channels 1 and 2: the two full-segment services of UHF 26's second version; channel 3: UHF 27's.
  const bc::TransportPlan *uhf26 = nullptr, *uhf27 = nullptr;
  for (const bc::TransportPlan& t : bc::testStreams())
    if (t.file == bc::kUhf26SecondVersionFile) uhf26 = &t;
  for (const bc::TransportPlan& t : bc::lineup())
    if (t.network == bc::Network::IsdbT && t.physicalChannel == 27) uhf27 = &t;
  ASSERT_NE(uhf26, nullptr);
  ASSERT_NE(uhf27, nullptr);
  std::vector<const bc::ServicePlan*> fullSegment;
  for (const bc::ServicePlan& service : uhf26->services)
    if (!service.oneSeg) fullSegment.push_back(&service);
  ASSERT_EQ(fullSegment.size(), 2u);
  ASSERT_NE(fullSegment[0]->videoPid, fullSegment[1]->videoPid);
  constexpr ULONG kUhf26KHz = 551'143, kUhf27KHz = 557'143;
  MPEG2_PROGRAM_INFO services[] = {viewertest::scannedFullSegment(*fullSegment[0]),
                                   viewertest::scannedFullSegment(*fullSegment[1]), viewertest::scannedFullSegment(27)};
  for (int n = 0; n < 3; ++n) {
    WORD logical = 0;
    WriteProgramInformationToRelativeFiles(n < 2 ? 26 : 27, (n < 2 ? kUhf26KHz : kUhf27KHz) * 1000, 6,
                                           kNetworkKindFullSegment, 0, n < 2 ? uhf26->tsid : uhf27->tsid,
                                           &services[n], &logical);
    ASSERT_EQ(logical, n + 1);
  }

  LoadCurrentProgram(1);
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(friendly, path), 1u);
  {
    ControlLockHold graph(GraphLock);
    ASSERT_EQ(Play(GraphVideoWindow), 1u);
  }
  ASSERT_EQ(QuillonStatus, kRunning);

  // What the library and the device do: the demultiplexer's service, the PIDs the hardware filter
  // of the bridge's streaming port passes, and pictures arriving at the decoder.
  const auto demuxService = [] {
    WORD service = 0;
    viewer::QLN_GetCurrentDemuxProgramServiceID(&service);
    return service;
  };
  const auto bridgePasses = [bridge](WORD pid) {
    bool streaming = false;
    for (int port = 0; port < sim::BridgeModel::kTsPorts; ++port) {
      if (bridge->streamPacketsSent(port) == 0) continue;
      streaming = true;
      if (!bridge->passesPid(0, port, pid)) return false;
    }
    return streaming;
  };
  const auto picturesArrive = [] {
    DWORD before = 0, now = 0;
    if (!viewer::QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(&before)) return false;
    for (int i = 0; i < 100; ++i) {
      Sleep(100);
      if (!viewer::QLN_GetOrrelVaneVideoDecoderReceiveDataCounter(&now)) return false;
      if (now != before) return true;
    }
    return false;
  };
  EXPECT_TRUE(picturesArrive());
  const std::vector<ULONG> atStart = transport->tunes();
  ASSERT_FALSE(atStart.empty());
  EXPECT_EQ(atStart.back(), kUhf26KHz);

  // No tune between the services of UHF 26, one to UHF 27.
  struct Step {
    WORD channel;
    const MPEG2_PROGRAM_INFO& service;
    const MPEG2_PROGRAM_INFO& before;
    std::vector<ULONG> tunes;  // since the start
    const char* what;
  };
  const Step steps[] = {{2, services[1], services[0], {}, "the other service of UHF 26"},
                        {1, services[0], services[1], {}, "back to the first"},
                        {3, services[2], services[0], {kUhf27KHz}, "UHF 27"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    SetChannelWithCheck(step.channel);
    EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), step.channel);
    EXPECT_EQ(QuillonStatus, kRunning);
    EXPECT_EQ(demuxService(), step.service.ProgramNumber);
    EXPECT_TRUE(bridgePasses(step.service.VideoPID));
    EXPECT_TRUE(bridgePasses(step.service.AudioPID[0]));
    if (step.before.VideoPID != step.service.VideoPID) {
      EXPECT_FALSE(bridgePasses(step.before.VideoPID));
    }
    EXPECT_TRUE(picturesArrive()) << "no pictures of the new channel reach the decoder";
    const std::vector<ULONG> tunes = transport->tunes();
    EXPECT_EQ(std::vector<ULONG>(tunes.begin() + static_cast<std::ptrdiff_t>(atStart.size()), tunes.end()),
              step.tunes);
  }

  Stop();
  DestructDirectShowFilterGraphic();
  EXPECT_TRUE(shell_.boxes.empty());
  UnInitialInMemoryLists();
  UnInitialSystem();
}

// The viewer as it runs: WinMain with its four timers on the loop, the device chosen as the device
// window chooses it, a stored channel of UHF 27; then, in virtual time, a schedule that records on
// time, the device unplugged and plugged again, and a suspend and resume from logind.
class ViewerTimersOnBoard : public ScheduledStartOnBoard {
 protected:
  // Lets `ms` of virtual time pass on the UI thread, dispatching the timers that fall due.
  static void live(int ms) {
    for (int t = 0; t < ms; t += 100) {
      Sleep(100);
      ui::timerClockMoved();
      Application->ProcessMessages();
    }
  }
  static SYSTEMTIME localIn(int seconds) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME f;
    SystemTimeToFileTime(&now, &f);
    ULARGE_INTEGER v{{f.dwLowDateTime, f.dwHighDateTime}};
    v.QuadPart += static_cast<ULONGLONG>(seconds) * 10'000'000ULL;
    f.dwLowDateTime = static_cast<DWORD>(v.QuadPart);
    f.dwHighDateTime = static_cast<DWORD>(v.QuadPart >> 32);
    SYSTEMTIME out;
    FileTimeToSystemTime(&f, &out);
    out.wMilliseconds = 0;
    return out;
  }
};

TEST_P(ViewerTimersOnBoard, PlaysRecordsOnScheduleAndRecoversFromUnplugAndSuspend) {
  registerPlugins({ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN, ORRELSIPARSER_PLUGIN, ORRELBMLBROWSER_PLUGIN,
                   ORRELVIDEODECODER_PLUGIN, ORRELAUDIODECODER_PLUGIN, ORRELAUDIORENDERER_PLUGIN,
                   ORRELVIDEORENDERER_PLUGIN, KESPTEXTSTREAMRENDERER_PLUGIN, ORRELSTREAMFILEWRITER_PLUGIN});
  install();
  quillon_ = LoadQuillonImports(win32::fromUtf8(testkit::builtPath(QUILLON_PATH)).c_str());
  ASSERT_NE(quillon_, nullptr);
  CoUninitialize();
  apartmentSwapped_ = true;
  viewerkit::FakeWindows windows{false};
  // The stand-in logind runs a bus daemon, started from this process with the host's threads
  // running; the thread sanitizer cannot follow a fork from a threaded process, so under it the
  // suspend and resume are left to the windows' power tests.
#if defined(DTV_THREAD_SANITIZER)
  constexpr bool kSuspendAndResume = false;
#else
  constexpr bool kSuspendAndResume = true;
#endif
  std::optional<uikit::PowerInjector> logind;
  if (kSuspendAndResume) {
    logind.emplace();
    ASSERT_TRUE(logind->ready()) << logind->error();
  }

  struct Seen {
    bool selected = false, playing = false, recordedOnTime = false, recordingEnded = false;
    std::size_t schedulesAfter = 99;
    bool tornDown = false, recordingFinished = false, logosShown = false, rebuilt = false;
    bool suspended = false, workAroundWaited = false, resumedPlaying = false;
  } seen;
  const int code = run("", [&] {
    DEVICE_LIST_INFO entry{};
    if (!GetDeviceListItem(0, &entry)) return;
    WCHAR identifier[kDeviceTextUnits];
    BuildDeviceIdentifier(entry.FriendlyName, entry.DevicePath, identifier, kDeviceTextUnits);
    seen.selected = SelectDeviceByIdentifier(identifier) == 1;
    if (!seen.selected) return;
    auto catalogue = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
    const sim::broadcast::CatalogueEntry* uhf27 =
        catalogue ? catalogue->find(sim::broadcast::Network::IsdbT, 557'000'000, 200'000) : nullptr;
    if (!uhf27) return;
    MPEG2_PROGRAM_INFO scanned = viewertest::scannedFullSegment(27);
    WORD logical = 0;
    WriteProgramInformationToRelativeFiles(27, 557'143'000, 6, kNetworkKindFullSegment, 0, uhf27->tsid, &scanned,
                                           &logical);
    // The first tick builds and plays.
    live(1000);
    seen.playing = CurrentQuillonSource == kSourceLive && QuillonStatus == kRunning;

    // A once-only entry starting in 3 s for 5 s.
    SCHEDULE_LIST_INFO schedule;
    InitialScheduleListInfo(&schedule);
    schedule.LogicalChannel = 1;
    schedule.NetworkKind = kNetworkKindFullSegment;
    schedule.Start = localIn(3);
    schedule.End = localIn(8);
    AddSchedule(&schedule);
    live(4000);
    seen.recordedOnTime = GetCurrentRecordStatus() == 1 && GetActiveScheduleIndex() == 0;
    live(5000);
    seen.recordingEnded = GetCurrentRecordStatus() == 0;
    seen.schedulesAfter = GetScheduleListCount();

    // Unplugged while recording: the recording is finished and the logos shown; plugged again,
    // the next ticks rebuild and play.
    StartRecord();
    live(1000);
    host_->unplug(deviceId_);
    live(1500);
    seen.tornDown = CurrentQuillonSource == kSourceNone && GraphRebuildRequest == 1;
    seen.recordingFinished = GetCurrentRecordStatus() == 0;
    seen.logosShown = Form1->Panel_BigLogo->Visible;
    host_->plug(board_->device(), &deviceId_);
    live(3000);
    seen.rebuilt = CurrentQuillonSource == kSourceLive && QuillonStatus == kRunning;

    // Suspend and resume: the graph goes, and comes back with the wake-up work-around.
    if (!logind) {
      seen.suspended = seen.workAroundWaited = seen.resumedPlaying = true;
      return;
    }
    if (!ui::startPowerEvents(logind->address())) return;
    logind->suspend();
    uikit::runLoopUntil([] { return PowerSuspended == 1; });
    seen.suspended = CurrentQuillonSource == kSourceNone;
    logind->resume();
    uikit::runLoopUntil([] { return PowerResumed == 1; });
    live(kWakeSettleMs + 1000);
    live(kWakeVideoWaitMs + 1000);
    seen.workAroundWaited = WakeVideoWorkaround == 0 && GraphRebuildRequest == 0;
    seen.resumedPlaying = CurrentQuillonSource == kSourceLive && QuillonStatus == kRunning;
    ui::stopPowerEvents();
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(seen.selected);
  EXPECT_TRUE(seen.playing);
  EXPECT_TRUE(seen.recordedOnTime);
  EXPECT_TRUE(seen.recordingEnded);
  EXPECT_EQ(seen.schedulesAfter, 0u);  // a once-only entry goes when it has been recorded
  EXPECT_TRUE(seen.tornDown);
  EXPECT_TRUE(seen.recordingFinished);
  EXPECT_TRUE(seen.logosShown);
  EXPECT_TRUE(seen.rebuilt);
  EXPECT_TRUE(seen.suspended);
  EXPECT_TRUE(seen.workAroundWaited);
  EXPECT_TRUE(seen.resumedPlaying);
  // Two recordings' media files: the schedule's and the one the unplug finished.
  std::size_t recordings = 0;
  for (const auto& e : std::filesystem::directory_iterator(temp_.host("install")))
    recordings += e.path().extension() == ".dts";
  EXPECT_EQ(recordings, 2u);
}

INSTANTIATE_TEST_SUITE_P(Boards, LiveGraphOnBoard, ::testing::ValuesIn(viewertest::firstSupportedDeliverable()),
                         boardskit::deliverableName);

INSTANTIATE_TEST_SUITE_P(Boards, ViewerTimersOnBoard, ::testing::ValuesIn(viewertest::firstSupportedDeliverable()),
                         boardskit::deliverableName);

INSTANTIATE_TEST_SUITE_P(Boards, ScheduledStartOnBoard, ::testing::ValuesIn(viewertest::supportedDeliverables()),
                         boardskit::deliverableName);

}  // namespace
