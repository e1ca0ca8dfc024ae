// Transport-stream recording on the simulated device: a board's driver in the driver host, its
// tuner through the kernel-streaming proxy, the system's network provider, demultiplexer, parser
// and data-broadcast plug-ins and the stream file writer, tuned to the simulated broadcast; time
// passes on the virtual clock. The test board records the whole stream and PID lists; every board
// records ten seconds of each of its channels on air.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "medialib/channel_records.h"
#include "medialib/quillon.h"
#include "platform/win32/clock.h"
#include "platform/win32/path.h"
#include "platform/win32/thread.h"
#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/endless_stream.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/file_probe.h"
#include "tests/medialib_kit/library_on_board.h"
#include "tests/medialib_kit/outside_contract_fakes.h"

namespace {

using medialibkit::readAll;

// The simulated broadcast's pictures a decoder can start from come every half second.
constexpr double kIPictureInterval = 0.5;

namespace fs = std::filesystem;

constexpr DWORD kUhf27KHz = 557143;

std::string ffprobe(const fs::path& p) {
  return medialibkit::ffprobe(p, "format=duration:program=program_id:stream=codec_name");
}

class RecordingOnBoard : public medialibkit::LibraryOnBoardTest {
 protected:
  RecordingOnBoard() : LibraryOnBoardTest(kPlugins, true) {}
  void beforeTeardown() override {
    LibraryOnBoardTest::beforeTeardown();
    fs::remove_all(folder_);
  }

  // The live graph on the deliverable's terrestrial tuner (by its name: some boards list a
  // satellite tuner first), running, with its video channel.
  void runLive() {
    ASSERT_NO_FATAL_FAILURE(registerPlugins());
    ASSERT_NO_FATAL_FAILURE(initialiseLibrary());
    WCHAR friendly[256] = {}, path[256] = {};
    for (DWORD i = 1; i <= 8; ++i) {
      friendly[0] = path[0] = 0;
      QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(i, friendly, path);
      if (GetParam().tunerName == friendly) break;
    }
    ASSERT_EQ(GetParam().tunerName, std::u16string(friendly));
    QLN_SetMediaDeviceDedicated(friendly, path);
    ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);
    DWORD videoPid = GetParam().networkType == DTV_NETWORK_COFDM ? 0x0111 : 0x0100;
    BYTE videoId = 0xAB;
    DemuxChannelDescriptor video{1, 1, &videoPid, &videoId, u"Video", nullptr};
    ASSERT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(&video, 1), TRUE);
    ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
    folder_ = fs::temp_directory_path() / ("board_recording_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void tune(DWORD kHz) {
    TuneChannelRequest tune{kHz, 1000, GetParam().bandwidthMHz};
    ASSERT_EQ(QLN_DTVTuneChannel(&tune), TRUE);
    TuningChannelStatus status{};
    for (int i = 0; i < 50 && status.DemodulatorLock == 0; ++i) {
      Sleep(100);
      ASSERT_EQ(QLN_DTVObtainChannelStatus(&status), TRUE);
    }
    ASSERT_EQ(status.DemodulatorLock, 1u);
  }
  // The live graph on UHF 27.
  void playLive() {
    ASSERT_NO_FATAL_FAILURE(runLive());
    ASSERT_NO_FATAL_FAILURE(tune(kUhf27KHz));
  }

  std::u16string fileName(const char* name) { return win32::platformPath((folder_ / name).string()); }

  static constexpr const char* kPlugins[] = {ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN,
                                             ORRELSIPARSER_PLUGIN, ORRELBMLBROWSER_PLUGIN,
                                             ORRELSTREAMFILEWRITER_PLUGIN};
  fs::path folder_;
  loadingkit::IsolatedRegistry registry_;
  medialibkit::OutsideFakes outside_;
};

TEST_P(RecordingOnBoard, TenSecondsOfTheWholeStreamAndOfAPidListAndOfNoPids) {
  if (!sim::broadcast::Catalogue::load(broadcast_)) GTEST_SKIP() << "no generated broadcast in " << broadcast_;
  playLive();

  // The whole stream for ten seconds: the channel's programs, about ten seconds of the broadcast
  // (the tuner streams at the multiplex's own rate; the file begins at the first picture to start
  // from, up to an I-picture interval after the start; how closely the file's length follows the
  // recording's own ten seconds is the test below).
  const std::u16string whole = fileName("whole.dts");
  ASSERT_EQ(QLN_StartRecordTransportStream(whole.c_str(), 0, 1, 0, 0, nullptr), TRUE);
  Sleep(10'000);
  ASSERT_EQ(QLN_StopRecordTransportStream(), TRUE);
  const std::string probe = ffprobe(folder_ / "whole.dts");
  EXPECT_NE(probe.find("program|program_id="), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=mpeg2video"), std::string::npos) << probe;
  const double wholeSeconds = medialibkit::soundSecondsOf(folder_ / "whole.dts");
  EXPECT_GE(wholeSeconds, 10.0 - kIPictureInterval - 0.25);
  EXPECT_LE(wholeSeconds, 10.0 + 0.25);

  // A PID list: exactly those PIDs; an empty list: an empty file.
  struct Case {
    const char* file;
    std::vector<WORD> pids;
  };
  for (const Case& c : {Case{"pids.dts", {0x0111, 0x0112, 0x0100}}, Case{"none.dts", {}}}) {
    SCOPED_TRACE(c.file);
    const std::u16string name = fileName(c.file);
    ASSERT_EQ(QLN_StartRecordTransportStream(name.c_str(), 0, 0, 0, static_cast<DWORD>(c.pids.size()),
                                             c.pids.empty() ? nullptr : c.pids.data()),
              TRUE);
    Sleep(2'000);
    ASSERT_EQ(QLN_StopRecordTransportStream(), TRUE);
    const auto bytes = readAll(folder_ / c.file);
    ASSERT_EQ(bytes.size() % 188, 0u);
    std::set<WORD> seen;
    for (std::size_t i = 0; i < bytes.size(); i += 188) seen.insert(((bytes[i + 1] & 0x1F) << 8) | bytes[i + 2]);
    const std::set<WORD> wanted(c.pids.begin(), c.pids.end());
    for (WORD pid : seen) EXPECT_TRUE(wanted.count(pid)) << std::hex << pid;
    EXPECT_EQ(bytes.empty(), wanted.empty());
  }
  EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
}

INSTANTIATE_TEST_SUITE_P(TestBoard, RecordingOnBoard, ::testing::Values(boardskit::deliverables().front()),
                         boardskit::deliverableName);

// Ten seconds of each channel on air, on every board: the file holds ten seconds of the broadcast
// (ffprobe's duration of its sound). A recording joins the running stream (the live graph is not
// stopped, so the demultiplexer's receiving counter has long left 0) and begins at the first
// picture a player can start from, up to an I-picture interval after the start. The driver hands
// the stream on in units of 816 packets and the unit still filling at the stop stays out, while a
// unit handed on holds up to a unit of what came in before: the file holds ten seconds less up to
// an I-picture interval, and up to one unit more (0.07 s of UHF 27, 0.2 s of the slower
// multiplexes), each end within 0.1 s (the sound's frames, and where the units fall).
class TenSecondsOnEveryBoard : public RecordingOnBoard {};

TEST_P(TenSecondsOnEveryBoard, AWholeStreamRecordingOfEachChannelOnAirHoldsTenSeconds) {
  const auto catalogue = sim::broadcast::Catalogue::load(broadcast_);
  if (!catalogue) GTEST_SKIP() << "no generated broadcast in " << broadcast_;
  const boardskit::BoardDeliverable& d = GetParam();
  ASSERT_NO_FATAL_FAILURE(runLive());
  for (std::uint32_t kHz : d.onAirKHz) {
    SCOPED_TRACE(testing::Message() << kHz << " kHz");
    const auto network =
        d.networkType == DTV_NETWORK_COFDM ? sim::broadcast::Network::DvbT2 : sim::broadcast::Network::IsdbT;
    const sim::broadcast::CatalogueEntry* entry = catalogue->find(network, std::uint64_t{kHz} * 1000, 500'000);
    ASSERT_NE(entry, nullptr);
    const auto file = sim::broadcast::LoopedFile::load(catalogue->path(*entry), entry->network);
    ASSERT_TRUE(file && file->bytesPerSecond() > 0);
    const double unitSeconds = 816.0 * 188 / static_cast<double>(file->bytesPerSecond());
    ASSERT_NO_FATAL_FAILURE(tune(kHz));

    const std::u16string name = fileName("ten.dts");
    ASSERT_EQ(QLN_StartRecordTransportStream(name.c_str(), 0, 1, 0, 0, nullptr), TRUE);
    const std::int64_t started = win32::monotonicNow();
    DWORD received = 0;
    while (received == 0 && win32::monotonicNow() - started < 3 * win32::kTicksPerSecond) {
      Sleep(5);
      ASSERT_EQ(QLN_GetDTVRuningReceivingDataCounter(&received), TRUE);
    }
    ASSERT_NE(received, 0u) << "no data three seconds after the recording started";
    EXPECT_LT(win32::monotonicNow() - started, win32::kTicksPerSecond) << "the recording's first data came late";
    Sleep(10'000);
    ASSERT_EQ(QLN_StopRecordTransportStream(), TRUE);
    const double seconds = medialibkit::soundSecondsOf(folder_ / "ten.dts");
    EXPECT_GE(seconds, 10.0 - kIPictureInterval - 0.1);
    EXPECT_LE(seconds, 10.0 + unitSeconds + 0.1);
  }
  EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
}

#if defined(DTV_THREAD_SANITIZER)
// Under the thread sanitizer one board: every board's recording runs the same threads of the
// library and the driver host, and ten boards would take most of the flavour's time.
INSTANTIATE_TEST_SUITE_P(Boards, TenSecondsOnEveryBoard, ::testing::Values(boardskit::deliverables().front()),
                         boardskit::deliverableName);
#else
INSTANTIATE_TEST_SUITE_P(Boards, TenSecondsOnEveryBoard, boardskit::allDeliverables(), boardskit::deliverableName);
#endif

}  // namespace
