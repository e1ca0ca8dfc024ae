// The channel scan end to end in virtual time: the viewer core over the built media graph library
// (network provider, demultiplexer, SI parser), a tuner device's driver in the driver host and
// its simulated board on the simulated broadcast. A full scan stores every service of the lineup
// that the tuner's network type receives (a device with terrestrial and satellite tuners: the two
// ISDB-T channels on one, the two streams on BS1 on the other), a reload of the data store reads
// the same channel list, and a close request inside a scan ends the application once the scan has
// unwound.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32/wstring.h"
#include "sim/broadcast/lineup.h"
#include "tests/viewer_core/viewer_board_fixture.h"
#include "tests/viewer_kit/fake_windows.h"
#include "viewer/core/channel_plans.h"
#include "viewer/core/channel_scan.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/graph.h"
#include "viewer/core/lists.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"

namespace {

using namespace viewer;
namespace broadcast = sim::broadcast;

constexpr DWORD kNone = 0xFFFFFFFF;

// A stored channel: service id, Hz, TSID, network kind.
using Channel = std::tuple<WORD, DWORD, DWORD, DWORD>;

std::vector<Channel> storedChannels() {
  std::vector<Channel> out;
  for (WORD i = 1; i <= GetDigitalTVTotalChannelNumber(); ++i) {
    PROGRAM_LIST_INFO r;
    InitialProgramListInfo(&r);
    if (ReadProgramListInfo(i, &r)) out.emplace_back(r.ServiceId, r.Frequency, r.TransportStreamId, r.NetworkKind);
  }
  return out;
}

bool receives(DWORD networkType, broadcast::Network network) {
  switch (network) {
    case broadcast::Network::IsdbT: return networkType == 11 || networkType == 12 || networkType == 13 ||
                                           networkType == 14 || networkType == 15 || networkType == 17;
    case broadcast::Network::IsdbS: return networkType == 9 || networkType == 14 || networkType == 15;
    default: return false;
  }
}

// What a full scan of region 12 stores from the lineup: every service of each transport the
// device receives, terrestrial ones at the plan frequency the device tunes (with its offset) and
// the TSID 0xFFFFFFFF (a channel's one-segment service from its one-segment step), satellite ones
// at the converted frequency with their TSID.
std::set<Channel> expectedChannels(DWORD networkType) {
  std::set<Channel> out;
  for (const broadcast::TransportPlan& t : broadcast::lineup()) {
    if (!receives(networkType, t.network)) continue;
    const bool satellite = t.network == broadcast::Network::IsdbS;
    const DWORD kHz = satellite ? static_cast<DWORD>(t.frequencyHz / 1000) - 10'678'000
                                : PortingLayer_GetDeviceTuningFrequency(static_cast<DWORD>(t.frequencyHz / 1000));
    for (const broadcast::ServicePlan& s : t.services)
      out.emplace(s.serviceId, kHz * 1000, satellite ? t.tsid : kNone,
                  satellite ? kNetworkKindBS : s.oneSeg ? kNetworkKindOneSegment : kNetworkKindFullSegment);
  }
  return out;
}

class ChannelScanOnBoard : public viewertest::ViewerOnBoardTest {
 protected:
  // ShutdownApplication runs once per process; only the close test calls it.
  void shutdown() override { releaseDevice(); }

  // The library with the plug-ins of the live graph, the windows, the device listed `device`-th
  // selected and its graph built.
  void start(WORD device) {
    device_ = device;
    windows_.emplace();
    registerPlugins({ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN, ORRELSIPARSER_PLUGIN,
                     ORRELBMLBROWSER_PLUGIN, ORRELVIDEODECODER_PLUGIN, ORRELAUDIODECODER_PLUGIN,
                     ORRELAUDIORENDERER_PLUGIN, ORRELVIDEORENDERER_PLUGIN, KESPTEXTSTREAMRENDERER_PLUGIN});
    loadLibrary();
    selectDevice();
    networkType_ = viewer::QLN_CheckDigitalTVNetworkType();
  }
  // The selected device's system and lists, and its live graph built.
  void selectDevice() {
    ASSERT_EQ(InitialSystem(), 1u);
    viewer::QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(device_, friendly_, path_);
    ASSERT_EQ(InitialSystemForSelectedDevice(friendly_, path_), 1u);
    InitialInMemoryLists();
    ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(friendly_, path_), 1u);
  }
  void releaseDevice() {
    DestructDirectShowFilterGraphic();
    UnInitialInMemoryLists();
    UnInitialSystem();
  }
  // A full scan of region 12 over the bands the device receives.
  PROGRAM_SCAN_PARAMETER fullScan() const {
    PROGRAM_SCAN_PARAMETER r{};
    r.ScanType = kFullScan;
    r.CountryID = kISDBRegion;
    if (receives(networkType_, broadcast::Network::IsdbT)) r.ISDBScanDtvType |= kScanFullSegment | kScanOneSegment;
    if (receives(networkType_, broadcast::Network::IsdbS)) r.ISDBScanDtvType |= kScanBS;
    return r;
  }

  // The scan stores the lineup's services that the device receives, each once, and counts them
  // on the scan page; the data store read back after the device is set up again holds the same
  // list.
  void scanStoresEveryServiceReceived() {
    const std::set<Channel> expected = expectedChannels(networkType_);
    ASSERT_FALSE(expected.empty()) << "network type " << networkType_;
    const PROGRAM_SCAN_PARAMETER request = fullScan();
    DigitalTVScanProcedure(&request);
    EXPECT_EQ(ScanRunning, 0u);
    EXPECT_EQ(QuillonStatus, kStopped);
    const std::vector<Channel> scanned = storedChannels();
    EXPECT_EQ(std::set<Channel>(scanned.begin(), scanned.end()), expected) << "network type " << networkType_;
    EXPECT_EQ(scanned.size(), expected.size());
    const std::u16string found = Form11->Label_Available_channel_Count->Caption;
    EXPECT_EQ(found, win32::fromUtf8(std::to_string(expected.size())));

    releaseDevice();
    selectDevice();
    EXPECT_EQ(storedChannels(), scanned);
    EXPECT_TRUE(shell_.boxes.empty());
  }

  // The windows outlive the teardown's release of the graph (the data-broadcast pad goes with it).
  std::optional<viewerkit::FakeWindows> windows_;
  WORD device_ = 1;
  DWORD networkType_ = 0;
  WCHAR friendly_[kDeviceTextUnits] = {};
  WCHAR path_[kDeviceTextUnits] = {};
};

// The device lists its two ISDB-S tuners first, then its two ISDB-T tuners.
constexpr WORD kFirstSatelliteTuner = 1;
constexpr WORD kFirstTerrestrialTuner = 3;

TEST_P(ChannelScanOnBoard, AFullScanStoresEveryTerrestrialServiceAndAReloadReadsThem) {
  start(kFirstTerrestrialTuner);
  ASSERT_EQ(networkType_, kNetworkTypeISDBT);
  scanStoresEveryServiceReceived();
}

TEST_P(ChannelScanOnBoard, AFullScanStoresEveryServiceOnBS1AndAReloadReadsThem) {
  start(kFirstSatelliteTuner);
  ASSERT_EQ(networkType_, kNetworkTypeISDBS);
  scanStoresEveryServiceReceived();
}

// The main window's close inside a scan: the scan stops, unwinds, and only then does the
// application shut down.
class CloseDuringChannelScanOnBoard : public ChannelScanOnBoard {
 protected:
  void shutdown() override {}
};

TEST_P(CloseDuringChannelScanOnBoard, TheApplicationShutsDownOnceTheScanHasUnwound) {
  start(kFirstTerrestrialTuner);
  int rounds = 0;
  bool systemDuringScan = false;
  Application->Terminated = false;
  Application->onEachRound = [&] {
    if (++rounds != 40) return;
    ForceStopDigitalTVScan();
    ShutdownApplication();
    systemDuringScan = ControlLocksReady() == 1 && ScanRunning == 1;
  };
  const PROGRAM_SCAN_PARAMETER request = fullScan();
  DigitalTVScanProcedure(&request);
  Application->onEachRound = nullptr;
  EXPECT_GE(rounds, 40);
  EXPECT_TRUE(systemDuringScan);
  EXPECT_EQ(ScanRunning, 0u);
  EXPECT_EQ(ShutdownAfterScan, 0u);
  EXPECT_EQ(ControlLocksReady(), 0u);
  EXPECT_TRUE(Application->Terminated);
  EXPECT_TRUE(shell_.boxes.empty());
  Application->Terminated = false;
  DestructDirectShowFilterGraphic();
}

// A device with ISDB-T tuners (the simulated broadcast's two ISDB-T channels) and ISDB-S tuners
// (the two streams on BS1).
std::vector<boardskit::BoardDeliverable> terrestrialAndSatelliteDeliverable() {
  std::vector<boardskit::BoardDeliverable> out;
  for (const auto& d : viewertest::supportedDeliverables())
    if (d.name == "TQZ6NB8") out.push_back(d);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Boards, ChannelScanOnBoard, ::testing::ValuesIn(terrestrialAndSatelliteDeliverable()),
                         boardskit::deliverableName);
INSTANTIATE_TEST_SUITE_P(Boards, CloseDuringChannelScanOnBoard,
                         ::testing::ValuesIn(terrestrialAndSatelliteDeliverable()), boardskit::deliverableName);

}  // namespace
