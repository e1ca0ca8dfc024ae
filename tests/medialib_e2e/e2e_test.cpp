// The media graph library from the first call to the last, as the viewer drives it: every export
// bound by its ordinal, the test board's driver in the driver host streaming the simulated
// broadcast, the system's network provider, demultiplexer, parser and browser plug-ins, and the
// real decoders, renderers, caption renderer, file writer and playback readers. Live TV on UHF 27,
// a channel change to UHF 26 and back, the channel's programs and guide events, ten seconds of
// recording that ffprobe reads, a still picture, the recording played back with a seek, and a
// teardown that leaves no thread behind.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "filters/siparser/records.h"
#include "medialib/channel_records.h"
#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "outside/audio_renderer/audio_renderer_status.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/vmr.h"
#include "platform/win32/path.h"
#include "platform/win32/thread.h"
#include "sim/broadcast/catalogue.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/common/built_path.h"
#include "tests/common/thread_count.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/export_binder.h"
#include "tests/medialib_kit/file_probe.h"
#include "tests/medialib_kit/graph_access.h"

namespace {

namespace fs = std::filesystem;
using medialib::Component;
using testkit::threadCount;

// Centre frequencies in kHz follow 473143 + 6000 * (n - 13) for UHF channel n: channel 26 gives
// 473143 + 78000 = 551143, and channel 27 lies 6000 higher.
constexpr DWORD kUhf26KHz = 551143;
constexpr DWORD kUhf27KHz = 557143;
// 0x0400 is 1024 in decimal, the form in which ffprobe prints it when the recording is checked.
constexpr WORD kFullSegmentService = 0x0400;
constexpr DWORD kPcrPid = 0x01FF;
// Media times count units of 100 ns, so one second is 10,000,000 of them.
constexpr LONGLONG kSecond = 10'000'000;

// An export as the viewer binds it: found by its ordinal in the library's table.
template <auto Function>
auto bound() {
  const auto& exports = medialibkit::linkedExports();
  // The search goes by address: the ordinal whose table entry equals the linked function is the
  // export's ordinal, and the pointer handed back is the one read from the table.
  for (WORD ordinal = 1; ordinal <= medialibkit::kHighestOrdinal; ++ordinal)
    if (exports.as<decltype(Function)>(ordinal) == Function) return exports.as<decltype(Function)>(ordinal);
  // A function without an ordinal marks the test as failed but still returns the linked address,
  // so the remaining steps can run and report.
  ADD_FAILURE() << "an export has no ordinal";
  return Function;
}
// Expands to a function pointer, which is why each use is followed by a second pair of parentheses
// holding the arguments.
#define QLN(name) (bound<&QLN_##name>())

std::string ffprobe(const fs::path& p) {
  return medialibkit::ffprobe(p, "program=program_id:stream=codec_name");
}

using medialibkit::member;

// Keeps what teardown needs to undo a run that stopped anywhere. A failed ASSERT leaves the test
// body early, so the two flags record how far it came, and cleanup acts on them instead of
// assuming the whole sequence ran.
class EndToEnd : public boardskit::BoardHostTest {
 protected:
  // The board is pointed at the broadcast folder only if its catalogue loads. The test body
  // repeats the load and skips when it fails.
  void beforePlug() override {
    broadcast_ = sim::broadcast::defaultBroadcastFolder();
    if (sim::broadcast::Catalogue::load(broadcast_)) board_->setBroadcastFolder(broadcast_);
  }
  // The library is shut down first, while its plug-ins are still registered and the thread is
  // still in the state the library ran in. Only then is the multithreaded apartment entered again
  // and the plug-ins unregistered. The error_code overload keeps a folder that cannot be removed
  // from throwing.
  void beforeTeardown() override {
    if (initialised_) QLN(UninitializeComponent)();
    if (apartmentSwapped_) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (const char* plugin : kPlugins) win32::unregisterServer(testkit::builtPath(plugin));
    CoFreeUnusedLibraries();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // Polls every 100 ms for at most 600 rounds, about 60 s. Program and guide scans both run in the
  // background, so each trigger is followed by this wait. A failed status call returns
  // STOP_PARSER_SCAN at once; a job that never ends returns the last status read, so callers
  // compare the result with PARSER_SCAN_DONE.
  static DWORD waitForJob() {
    DWORD status = PARSER_SCAN_RUNNING;
    for (int i = 0; i < 600 && status != PARSER_SCAN_DONE && status != PARSER_SCAN_TIME_OUT; ++i) {
      Sleep(100);
      if (QLN(CheckParserStatus)(&status) != TRUE) return STOP_PARSER_SCAN;
    }
    return status;
  }
  // Returns void because the ASSERT macros require it. The lock is polled for up to 50 * 100 ms =
  // 5 s, and the loop ends on the first nonzero DemodulatorLock.
  static void tuneAndLock(DWORD kHz) {
    TuneChannelRequest tune{kHz, 1000, 6};
    ASSERT_EQ(QLN(DTVTuneChannel)(&tune), TRUE);
    TuningChannelStatus status{};
    for (int i = 0; i < 50 && status.DemodulatorLock == 0; ++i) {
      Sleep(100);
      ASSERT_EQ(QLN(DTVObtainChannelStatus)(&status), TRUE);
    }
    ASSERT_EQ(status.DemodulatorLock, 1u);
  }
  // Waits until pictures of `width` x `height` reach the renderer and sound is played.
  static void expectPictureAndSound(LONG width, LONG height) {
    auto vmr = dshow::queryInterface<IVMRWindowlessControl9>(member(Component::VideoRenderer), IID_IVMRWindowlessControl9);
    auto sink = dshow::queryInterface<IAudioRendererStatus>(member(Component::AudioRenderer), IID_IAudioRendererStatus);
    ASSERT_TRUE(vmr);
    ASSERT_TRUE(sink);
    // The baseline is read on entry, so sound played for an earlier channel does not count. With
    // 96000 frames already played, the check passes only from 100801 on.
    ULONGLONG playedBefore = 0;
    sink->GetPlayedFrames(&playedBefore);
    LONG w = 0, h = 0;
    ULONGLONG played = 0;
    for (int i = 0; i < 100; ++i) {
      Sleep(100);
      vmr->GetNativeVideoSize(&w, &h, nullptr, nullptr);
      sink->GetPlayedFrames(&played);
      // Size and sound must both hold in the same round, within about 10 s. After the seek the
      // picture size is the one seen before it, so there the growing frame count is what shows
      // that data flows again.
      if (w == width && h == height && played > playedBefore + 4800) break;
    }
    // Repeating the conditions after the loop makes a timeout report which of them was missed,
    // with the last values read.
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_GT(played, playedBefore + 4800) << "sound reaches the audio renderer";
  }

  // Registration and teardown both walk this list, so a plug-in added here is covered by both.
  static constexpr const char* kPlugins[] = {
      ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN, ORRELSIPARSER_PLUGIN,  ORRELBMLBROWSER_PLUGIN,
      ORRELSTREAMFILEWRITER_PLUGIN, ORRELNULLTERMINAL_PLUGIN,  ORRELVIDEODECODER_PLUGIN, ORRELAUDIODECODER_PLUGIN,
      ORRELAUDIORENDERER_PLUGIN,   ORRELVIDEORENDERER_PLUGIN, KESPTEXTSTREAMRENDERER_PLUGIN,
      ORRELMPEGSTREAMSOURCE_PLUGIN, ORRELMPEGSPLITTERS_PLUGIN, ORRELASFREADER_PLUGIN};
  std::string broadcast_;
  fs::path folder_;
  bool apartmentSwapped_ = false;
  bool initialised_ = false;
  loadingkit::IsolatedRegistry registry_;
};

TEST_P(EndToEnd, LiveRecordStillAndPlaybackThroughTheExportsAlone) {
  if (!sim::broadcast::Catalogue::load(broadcast_)) GTEST_SKIP() << "no generated broadcast in " << broadcast_;
  for (const char* plugin : kPlugins) ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
  // The process id in the name keeps runs going on at the same time out of each other's files.
  folder_ = fs::temp_directory_path() / ("medialib_e2e_" + std::to_string(::getpid()));
  fs::create_directories(folder_);
  // Leaves the apartment the test thread has been in, before the library starts on this thread.
  // The flag makes teardown enter it again.
  CoUninitialize();
  apartmentSwapped_ = true;
  // Counted after the board is plugged and before the library starts, so threads the fixture
  // already has belong to the baseline compared at the end.
  const std::size_t threadsBefore = threadCount();

  // ---- the digital graph on the first tuner
  ASSERT_EQ(QLN(InitializeComponent)(), TRUE);
  // Set only once initialisation has succeeded, so teardown does not shut down a library that
  // never started.
  initialised_ = true;
  WORD devices = 0;
  QLN(QueryTotalDigitalTVDeviceAvailable)(&devices);
  ASSERT_GE(devices, 1);
  WCHAR friendly[256] = {}, path[256] = {};
  QLN(QueryDigitalTVDeviceFriendlyNameAndDisplayName)(1, friendly, path);
  QLN(SetMediaDeviceDedicated)(friendly, path);
  ASSERT_EQ(QLN(AutoConstructFrontFilterGraphForDigitalTV)(0), TRUE);
  DWORD videoPid = 0x0100, audioPid = 0x0110;
  BYTE videoId = 0xAB, audioId = 0xAB;
  // The descriptors hold pointers to the PID and id variables above, so those must live at least
  // as long as the call that reads them.
  DemuxChannelDescriptor channels[] = {{1, 1, &videoPid, &videoId, u"Video", nullptr},
                                       {8, 1, &audioPid, &audioId, u"Audio", nullptr}};
  ASSERT_EQ(QLN(AutoConstructRearFilterGraphForDigitalTV)(channels, 2), TRUE);
  ASSERT_EQ(QLN(SetDemuxSyncPCRPID)(kPcrPid), TRUE);

  // ---- tune and play; change channel and back
  ASSERT_EQ(QLN(RunFilterGraph)(), TRUE);
  tuneAndLock(kUhf27KHz);
  expectPictureAndSound(1920, 1080);
  // The two channels differ in picture size, 320 x 180 against 1920 x 1080, so a picture left from
  // the previous channel cannot satisfy the check.
  tuneAndLock(kUhf26KHz);
  expectPictureAndSound(320, 180);
  tuneAndLock(kUhf27KHz);
  expectPictureAndSound(1920, 1080);

  // ---- programs and guide events
  ASSERT_EQ(QLN(SetChannelSIParsingType)(DTV_NETWORK_ISDB_T, 0), TRUE);
  ASSERT_EQ(QLN(TrigerChannelParsing)(), TRUE);
  ASSERT_EQ(waitForJob(), PARSER_SCAN_DONE);
  DWORD programs = 0;
  ASSERT_EQ(QLN(GetTotalScanningChannelProgramNumber)(&programs), TRUE);
  ASSERT_GE(programs, 1u);
  // The record comes from the library's own allocator and goes back through its matching release
  // export, not through delete. The guide event below is handled the same way.
  MPEG2_PROGRAM_INFO* program = QLN(AllocateMemoryAndInitialForDesiredChannelProgramInfo)(1);
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(QLN(GetProgramInfo)(1, program), TRUE);
  EXPECT_EQ(program->ProgramNumber, kFullSegmentService);
  QLN(ReleaseMemoryOfChannelProgramInfo)(program);
  // The third field is the day of the week, not the day: this reads as Tuesday (2), 1 April 2025,
  // 12:00.
  SYSTEMTIME reference{2025, 4, 2, 1, 12, 0, 0, 0};
  ASSERT_EQ(QLN(TrigerEPG)(kFullSegmentService, reference, 0x01F0, 0x0100, 0x0110, kPcrPid), TRUE);
  ASSERT_EQ(waitForJob(), PARSER_SCAN_DONE);
  DWORD events = 0;
  ASSERT_EQ(QLN(GetTotalEPGItem)(&events), TRUE);
  ASSERT_GT(events, 0u);
  EPG_PROGRAM_INFO* event = QLN(AllocateMemoryAndInitialForDesiredEPGInfo)(1);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(QLN(GetInfomationEPG)(1, event), TRUE);
  EXPECT_EQ(event->ServiceID, kFullSegmentService);
  QLN(ReleaseMemoryOfEPGInfo)(event);

  // ---- ten seconds of the whole stream, and a still picture
  const fs::path recording = folder_ / "557143000_20260101_000000.dts";
  const std::u16string recordingName = win32::platformPath(recording.string());
  ASSERT_EQ(QLN(StartRecordTransportStream)(recordingName.c_str(), 0, 1, 0, 0, nullptr), TRUE);
  Sleep(10'000);
  ASSERT_EQ(QLN(StopRecordTransportStream)(), TRUE);
  const std::string probe = ffprobe(recording);
  EXPECT_NE(probe.find("program|program_id=1024"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=mpeg2video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  // The recording joined the playing graph and begins with the association table and a picture
  // to start from.
  const auto head = medialibkit::readAll(recording);
  ASSERT_GE(head.size(), 188u);
  // The PID is 13 bits wide: the low five bits of byte 1, then byte 2. Bytes 0x40 0x00 give (0x00
  // << 8) | 0x00 = 0, the PID of the association table.
  EXPECT_EQ(((head[1] & 0x1F) << 8) | head[2], 0x0000);
  // The read interval stops after one packet, so the K flag, which marks a key frame, can only
  // come from the first video packet.
  const std::string firstPicture =
      medialibkit::ffprobe(recording, "packet=flags", "-select_streams v:0 -read_intervals %+#1");
  EXPECT_NE(firstPicture.find("flags=K"), std::string::npos) << firstPicture;
  const fs::path still = folder_ / "Img_20260101_000000.bmp";
  const std::u16string stillName = win32::platformPath(still.string());
  ASSERT_EQ(QLN(CaptureImage)(stillName.c_str()), TRUE);
  std::ifstream stillFile(still, std::ios::binary);
  // Zeroed so that a missing or empty file fails the comparison with the bitmap signature instead
  // of comparing stray bytes.
  char magic[2] = {};
  stillFile.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "BM");
  EXPECT_EQ(QLN(StopFilterGraph)(), TRUE);
  QLN(TearFilterGraph)(1);

  // ---- the recording played back with a seek
  ASSERT_EQ(QLN(PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph)(0), TRUE);
  // Starting at 9 shows that the call really wrote audioOnly, since the expected answer is 0.
  DWORD audioOnly = 9, text1 = 9, text2 = 9, text3 = 9;
  ASSERT_EQ(QLN(AutoConstructPlayMediaFileFilterGraph)(0, recordingName.c_str(), &audioOnly, &text1, &text2, &text3, 1,
                                                       0x0100, 8, 0x0110, 1),
            TRUE);
  EXPECT_EQ(audioOnly, 0u);
  LONGLONG duration = 0;
  ASSERT_EQ(QLN(GetPlayMediaFileTotalTimeFormatUnit)(&duration), TRUE);
  // Dividing by kSecond gives seconds, so lengths from 8 to 12 s pass.
  EXPECT_NEAR(static_cast<double>(duration) / kSecond, 10.0, 2.0);
  ASSERT_EQ(QLN(RunFilterGraph)(), TRUE);
  expectPictureAndSound(1920, 1080);
  // Five seconds are 50,000,000 units, which fits a DWORD; 32 bits would run out at about 429 s.
  ASSERT_EQ(QLN(SetPlayMediaFileTimeFormatUnitCurrentPosition)(static_cast<DWORD>(5 * kSecond), 0), TRUE);
  LONGLONG position = 0;
  ASSERT_EQ(QLN(GetPlayMediaFileTimeFormatUnitCurrentPosition)(&position), TRUE);
  // The graph is running, so the position may already have moved past the target when it is read.
  EXPECT_GE(position, 5 * kSecond);
  expectPictureAndSound(1920, 1080);
  EXPECT_EQ(QLN(StopFilterGraph)(), TRUE);
  QLN(TearFilterGraph)(1);

  // ---- the end: no thread of the library or its components stays
  QLN(UninitializeComponent)();
  // Cleared so that teardown does not shut the library down a second time.
  initialised_ = false;
  std::size_t threadsAfter = threadCount();
  // Threads may need a moment to end after the shutdown call, so the count gets up to 5 s to fall
  // back. It may also end below the baseline, hence the comparison with less or equal.
  for (int i = 0; i < 50 && threadsAfter > threadsBefore; ++i) {
    Sleep(100);
    threadsAfter = threadCount();
  }
  EXPECT_LE(threadsAfter, threadsBefore);
}

// Runs once, for the first deliverable in the list, not for every board.
INSTANTIATE_TEST_SUITE_P(TestBoard, EndToEnd, ::testing::Values(boardskit::deliverables().front()),
                         boardskit::deliverableName);

}  // namespace
