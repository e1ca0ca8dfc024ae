// Tuning, channel and guide jobs through the exports alone, on the real chain: the test
// board's driver in the driver host, its tuner through the kernel-streaming proxy, the system's
// network provider, demultiplexer, PSI/SI parser and data-broadcast browser plug-ins, and the
// simulated broadcast on the board's ports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "filters/siparser/records.h"
#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "platform/win32/thread.h"
#include "sim/broadcast/catalogue.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/audio_renderer_fake.h"
#include "tests/medialib_kit/outside_contract_fakes.h"
#include "tests/medialib_kit/vmr_fakes.h"

namespace {

constexpr DWORD kUhf27KHz = 557143;
constexpr WORD kFullSegmentService = 0x0400;

class ControlsOnBoard : public boardskit::BoardHostTest {
 protected:
  void beforePlug() override {
    broadcast_ = sim::broadcast::defaultBroadcastFolder();
    if (sim::broadcast::Catalogue::load(broadcast_)) board_->setBroadcastFolder(broadcast_);
  }
  void beforeTeardown() override {
    QLN_UninitializeComponent();
    if (apartmentSwapped_) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    medialibkit::FakeAudioRenderer::unregisterClass();
    medialibkit::FakeVmr::unregisterClass(9);
    for (const char* plugin : kPlugins) win32::unregisterServer(plugin);
    CoFreeUnusedLibraries();
  }

  // The library initialised in an apartment of its own, with the front graph on the first tuner.
  void buildFront() {
    for (const char* plugin : kPlugins) ASSERT_EQ(win32::registerServer(plugin), S_OK) << plugin;
    medialibkit::FakeVmr::registerClass(9);
    medialibkit::FakeAudioRenderer::registerClass();
    CoUninitialize();
    apartmentSwapped_ = true;
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    WCHAR friendly[256] = {}, path[256] = {};
    QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(1, friendly, path);
    ASSERT_EQ(std::u16string(friendly), GetParam().tunerName);
    QLN_SetMediaDeviceDedicated(friendly, path);
    ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);
  }

  // Polls the parser's job until it ends; its last status.
  static DWORD waitForJob() {
    DWORD status = PARSER_SCAN_RUNNING;
    for (int i = 0; i < 600 && status != PARSER_SCAN_DONE && status != PARSER_SCAN_TIME_OUT; ++i) {
      Sleep(100);
      if (QLN_CheckParserStatus(&status) != TRUE) return STOP_PARSER_SCAN;
    }
    return status;
  }

  static constexpr const char* kPlugins[] = {ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN,
                                             ORRELSIPARSER_PLUGIN, ORRELBMLBROWSER_PLUGIN};
  std::string broadcast_;
  bool apartmentSwapped_ = false;
  loadingkit::IsolatedRegistry registry_;
  medialibkit::OutsideFakes outside_;
};

TEST_P(ControlsOnBoard, ChannelGuideAndRunTimeJobsThroughTheExports) {
  if (!sim::broadcast::Catalogue::load(broadcast_)) GTEST_SKIP() << "no generated broadcast in " << broadcast_;
  buildFront();
  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
  TuneChannelRequest tune{kUhf27KHz, 1000, 6};
  ASSERT_EQ(QLN_DTVTuneChannel(&tune), TRUE);
  TuningChannelStatus status{};
  for (int i = 0; i < 50 && (status.TunerLock == 0 || status.DemodulatorLock == 0); ++i) {
    Sleep(100);
    ASSERT_EQ(QLN_DTVObtainChannelStatus(&status), TRUE);
  }
  ASSERT_EQ(status.DemodulatorLock, 1u);
  EXPECT_EQ(QLN_CheckDigitalTVNetworkType(), DWORD{DTV_NETWORK_ISDB_T});

  // Channel job: every service listed has its names in buffers of exactly the reported sizes.
  ASSERT_EQ(QLN_SetChannelSIParsingType(DTV_NETWORK_ISDB_T, 0), TRUE);
  ASSERT_EQ(QLN_TrigerChannelParsing(), TRUE);
  ASSERT_EQ(waitForJob(), PARSER_SCAN_DONE);
  DWORD count = 0;
  ASSERT_EQ(QLN_GetTotalScanningChannelProgramNumber(&count), TRUE);
  ASSERT_GE(count, 1u);
  std::vector<WORD> services;
  for (DWORD i = 1; i <= count; ++i) {
    MPEG2_PROGRAM_INFO* info = QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(i);
    ASSERT_NE(info, nullptr);
    const WORD serviceNameLength = info->ServiceNameLength;
    ASSERT_EQ(QLN_GetProgramInfo(i, info), TRUE);
    EXPECT_EQ(info->ServiceNameLength, serviceNameLength);
    EXPECT_GT(info->ServiceNameLength, 0);
    services.push_back(info->ProgramNumber);
    QLN_ReleaseMemoryOfChannelProgramInfo(info);
  }
  EXPECT_EQ(services.front(), kFullSegmentService);
  EXPECT_EQ(QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(count + 1), nullptr);

  // Guide job for the full-segment service.
  SYSTEMTIME reference{2025, 4, 2, 1, 12, 0, 0, 0};
  ASSERT_EQ(QLN_TrigerEPG(kFullSegmentService, reference, 0x01F0, 0x0100, 0x0110, 0x01FF), TRUE);
  ASSERT_EQ(waitForJob(), PARSER_SCAN_DONE);
  WORD stored = 0;
  ASSERT_EQ(QLN_GetCurrentEPGProgramServiceID(&stored), TRUE);
  EXPECT_EQ(stored, kFullSegmentService);
  DWORD events = 0;
  ASSERT_EQ(QLN_GetTotalEPGItem(&events), TRUE);
  ASSERT_GT(events, 0u);
  EPG_PROGRAM_INFO* event = QLN_AllocateMemoryAndInitialForDesiredEPGInfo(1);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(QLN_GetInfomationEPG(1, event), TRUE);
  EXPECT_EQ(event->ServiceID, kFullSegmentService);
  EXPECT_GT(event->EventNameLength, 0);
  QLN_ReleaseMemoryOfEPGInfo(event);

  // Run-time job: present and following.
  ASSERT_EQ(QLN_TrigerRunTimeInformationScan(kFullSegmentService, 0x01F0, 0x0100, 0x0110, 0x01FF), TRUE);
  ASSERT_EQ(waitForJob(), PARSER_SCAN_DONE);
  ASSERT_EQ(QLN_GetTotalEPGItem(&events), TRUE);
  EXPECT_EQ(events, 2u);

  // Paused: every trigger is refused and the stored service stays.
  ASSERT_EQ(QLN_PauseFilterGraph(), TRUE);
  EXPECT_EQ(QLN_TrigerChannelParsing(), FALSE);
  EXPECT_EQ(QLN_TrigerEPG(0x0418, reference, 0, 0, 0, 0), FALSE);
  EXPECT_EQ(QLN_TrigerRunTimeInformationScan(0x0418, 0, 0, 0, 0), FALSE);
  ASSERT_EQ(QLN_GetCurrentEPGProgramServiceID(&stored), TRUE);
  EXPECT_EQ(stored, kFullSegmentService);
  QLN_StopFilterGraph();
  QLN_TearFilterGraph(1);
}

INSTANTIATE_TEST_SUITE_P(TestBoard, ControlsOnBoard, ::testing::Values(boardskit::deliverables().front()),
                         boardskit::deliverableName);

}  // namespace
