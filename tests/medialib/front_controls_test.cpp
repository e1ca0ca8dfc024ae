// Tuning, channel and guide jobs through the exports alone, on the real chain: the test
// board's driver in the driver host, its tuner through the kernel-streaming proxy, the system's
// network provider, demultiplexer, PSI/SI parser and data-broadcast browser plug-ins, and the
// simulated broadcast on the board's ports.
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "filters/siparser/records.h"
#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "platform/win32/thread.h"
#include "sim/bridge/bridge_model.h"
#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/lineup.h"
#include "sim/ts/isdb/arib_text.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/library_on_board.h"
#include "tests/medialib_kit/outside_contract_fakes.h"

namespace {

constexpr DWORD kUhf27KHz = 557143;
constexpr WORD kFullSegmentService = 0x0400;

// The services the simulated broadcast carries on UHF channel 27.
std::span<const sim::broadcast::ServicePlan> servicesOnUhf27() {
  for (const sim::broadcast::TransportPlan& t : sim::broadcast::lineup())
    if (t.network == sim::broadcast::Network::IsdbT && t.physicalChannel == 27) return t.services;
  return {};
}

class ControlsOnBoard : public medialibkit::LibraryOnBoardTest {
 protected:
  ControlsOnBoard() : LibraryOnBoardTest(kPlugins, true) {}

  // The library initialised in an apartment of its own, with the front graph on the first tuner.
  void buildFront() {
    ASSERT_NO_FATAL_FAILURE(registerPlugins());
    ASSERT_NO_FATAL_FAILURE(initialiseLibrary());
    ASSERT_EQ(dedicateFirstTuner(), GetParam().tunerName);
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

  // Channel job: both services of the channel, each with the broadcast's own name bytes in a
  // buffer of exactly the reported size. Mode 12 keeps the partial-reception (one-segment)
  // service that the plain ISDB-T job leaves out.
  ASSERT_EQ(QLN_SetChannelSIParsingType(DTV_NETWORK_ISDB_T_MODE_12, 0), TRUE);
  ASSERT_EQ(QLN_TrigerChannelParsing(), TRUE);
  ASSERT_EQ(waitForJob(), PARSER_SCAN_DONE);
  DWORD count = 0;
  ASSERT_EQ(QLN_GetTotalScanningChannelProgramNumber(&count), TRUE);
  const auto onAir = servicesOnUhf27();
  ASSERT_EQ(onAir.size(), 2u);
  ASSERT_EQ(count, onAir.size());
  std::map<WORD, std::vector<BYTE>> listed;
  for (DWORD i = 1; i <= count; ++i) {
    MPEG2_PROGRAM_INFO* info = QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(i);
    ASSERT_NE(info, nullptr);
    const WORD serviceNameLength = info->ServiceNameLength;
    ASSERT_EQ(QLN_GetProgramInfo(i, info), TRUE);
    EXPECT_EQ(info->ServiceNameLength, serviceNameLength);
    ASSERT_NE(info->pServiceName, nullptr);
    listed[info->ProgramNumber].assign(info->pServiceName, info->pServiceName + info->ServiceNameLength);
    if (i == 1) {
      EXPECT_EQ(info->ProgramNumber, kFullSegmentService);
    }
    QLN_ReleaseMemoryOfChannelProgramInfo(info);
  }
  for (const sim::broadcast::ServicePlan& service : onAir) {
    ASSERT_EQ(listed.count(service.serviceId), 1u) << std::hex << service.serviceId;
    EXPECT_EQ(listed[service.serviceId], sim::ts::isdb::encodeAribUtf8(service.name)) << std::hex << service.serviceId;
  }
  EXPECT_EQ(QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(count + 1), nullptr);
  // The plain ISDB-T job lists the full-segment service alone.
  ASSERT_EQ(QLN_SetChannelSIParsingType(DTV_NETWORK_ISDB_T, 0), TRUE);
  ASSERT_EQ(QLN_TrigerChannelParsing(), TRUE);
  ASSERT_EQ(waitForJob(), PARSER_SCAN_DONE);
  ASSERT_EQ(QLN_GetTotalScanningChannelProgramNumber(&count), TRUE);
  EXPECT_EQ(count, 1u);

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

// EEPROM commands the bridge received after the first `from` commands.
int eepromCommandsSince(const sim::BridgeModel& bridge, std::size_t from) {
  constexpr std::uint16_t kReadEeprom = 0x0004, kWriteEeprom = 0x0005;
  const auto commands = bridge.commands();
  int n = 0;
  for (std::size_t i = from; i < commands.size(); ++i)
    n += commands[i].code == kReadEeprom || commands[i].code == kWriteEeprom;
  return n;
}

TEST_P(ControlsOnBoard, EepromAndIdentityHeaderThroughTheExportsReachTheBridge) {
  sim::BridgeModel* bridge = board_->bridgeModel();
  ASSERT_NE(bridge, nullptr);
  buildFront();
  const std::vector<std::uint8_t> original = bridge->eeprom(0);
  ASSERT_EQ(original.size(), 256u);

  // A whole page out and back: four 64-byte chunks, each landing on the bridge.
  std::vector<BYTE> page(256), back(256, 0xEE);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i * 7 + 3);
  ASSERT_EQ(QLN_OrrelVaneWriteMyDeviceDriverEeprom(0, 256, page.data()), TRUE);
  EXPECT_EQ(bridge->eeprom(0), std::vector<std::uint8_t>(page.begin(), page.end()));
  ASSERT_EQ(QLN_OrrelVaneReadMyDeviceDriverEeprom(0, 256, back.data()), TRUE);
  EXPECT_EQ(back, page);

  ASSERT_GT(eepromCommandsSince(*bridge, 0), 0) << "the page went through the bridge's EEPROM commands";

  // One byte over the page: refused before anything reaches the device, the buffer untouched.
  std::vector<BYTE> over(257, 0x5A);
  const std::size_t before = bridge->commands().size();
  EXPECT_EQ(QLN_OrrelVaneReadMyDeviceDriverEeprom(0, 257, over.data()), FALSE);
  EXPECT_EQ(QLN_OrrelVaneWriteMyDeviceDriverEeprom(0, 257, over.data()), FALSE);
  EXPECT_EQ(eepromCommandsSince(*bridge, before), 0);
  EXPECT_EQ(over, std::vector<BYTE>(257, 0x5A));
  EXPECT_EQ(bridge->eeprom(0), std::vector<std::uint8_t>(page.begin(), page.end()));

  // The identity header: marker, vendor and product ids, and the value's three bytes at 5-7.
  ASSERT_EQ(QLN_OrrelVaneWriteMyDeviceDriverVIDPID(0x1209, 0xA7C1, 0x030201), TRUE);
  const std::vector<std::uint8_t> stored = bridge->eeprom(0);
  EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.begin() + 8),
            (std::vector<std::uint8_t>{0xC0, 0x09, 0x12, 0xC1, 0xA7, 1, 2, 3}));
  EXPECT_EQ(stored[8], page[8]) << "the header write ends at byte 7";
  WORD vendor = 0, product = 0;
  DWORD value = 0;
  ASSERT_EQ(QLN_OrrelVaneReadMyDeviceDriverVIDPID(&vendor, &product, &value), TRUE);
  EXPECT_EQ(vendor, 0x1209);
  EXPECT_EQ(product, 0xA7C1);
  EXPECT_EQ(value, 0x030201u);

  // Without the marker the header is no header: the read fails and writes nothing out.
  bridge->setEeprom(0, 0, 0x00);
  vendor = 0x1111, product = 0x2222, value = 0x33333333;
  EXPECT_EQ(QLN_OrrelVaneReadMyDeviceDriverVIDPID(&vendor, &product, &value), FALSE);
  EXPECT_EQ(vendor, 0x1111);
  EXPECT_EQ(product, 0x2222);
  EXPECT_EQ(value, 0x33333333u);

  for (std::size_t i = 0; i < original.size(); ++i) bridge->setEeprom(0, static_cast<std::uint32_t>(i), original[i]);
  QLN_TearFilterGraph(1);
}

INSTANTIATE_TEST_SUITE_P(TestBoard, ControlsOnBoard, ::testing::Values(boardskit::deliverables().front()),
                         boardskit::deliverableName);

}  // namespace
