// Transport-stream recording on the simulated device: the test board's driver in the driver host,
// its tuner through the kernel-streaming proxy, the system's network provider, demultiplexer,
// parser and data-broadcast plug-ins and the stream file writer, tuned to UHF channel 27 of the
// simulated broadcast; time passes on the virtual clock.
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
#include "platform/win32/path.h"
#include "platform/win32/thread.h"
#include "sim/broadcast/catalogue.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/file_probe.h"
#include "tests/medialib_kit/library_on_board.h"
#include "tests/medialib_kit/outside_contract_fakes.h"

namespace {

using medialibkit::readAll;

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

  // The live graph on the first tuner, tuned and locked, with its video channel.
  void playLive() {
    ASSERT_NO_FATAL_FAILURE(registerPlugins());
    ASSERT_NO_FATAL_FAILURE(initialiseLibrary());
    dedicateFirstTuner();
    ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);
    DWORD videoPid = 0x0100;
    BYTE videoId = 0xAB;
    DemuxChannelDescriptor video{1, 1, &videoPid, &videoId, u"Video", nullptr};
    ASSERT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(&video, 1), TRUE);
    ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
    TuneChannelRequest tune{kUhf27KHz, 1000, 6};
    ASSERT_EQ(QLN_DTVTuneChannel(&tune), TRUE);
    TuningChannelStatus status{};
    for (int i = 0; i < 50 && status.DemodulatorLock == 0; ++i) {
      Sleep(100);
      ASSERT_EQ(QLN_DTVObtainChannelStatus(&status), TRUE);
    }
    ASSERT_EQ(status.DemodulatorLock, 1u);
    folder_ = fs::temp_directory_path() / ("board_recording_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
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

  // The whole stream for ten seconds: the channel's programs, ten seconds of the broadcast (the
  // tuner streams at the multiplex's own rate).
  const std::u16string whole = fileName("whole.dts");
  ASSERT_EQ(QLN_StartRecordTransportStream(whole.c_str(), 0, 1, 0, 0, nullptr), TRUE);
  Sleep(10'000);
  ASSERT_EQ(QLN_StopRecordTransportStream(), TRUE);
  const std::string probe = ffprobe(folder_ / "whole.dts");
  EXPECT_NE(probe.find("program|program_id="), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=mpeg2video"), std::string::npos) << probe;
  // The tuner's pace holds to the packet at the bridge (sim_bridge_paced_test); here the stop also
  // drains what the driver's read and the proxy hold, up to a read unit more on a loaded machine.
  EXPECT_NEAR(medialibkit::soundSecondsOf(folder_ / "whole.dts"), 10.0, 0.25);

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

}  // namespace
