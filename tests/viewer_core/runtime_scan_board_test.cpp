// The run-time SI scan end to end: the built media graph library with the system's network
// provider, demultiplexer and PSI/SI parser, on a tuner device's driver in the driver host with its
// simulated board plugged, playing UHF 26 of the simulated broadcast. The scan is stepped as the
// viewer's 500-ms timer steps it, in virtual time: the present and following events come in within
// seconds, the full EPG job fills the list with the broadcast's guide, and the transport's second
// version, aired while the service plays, has the stored transport replaced with its added service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "platform/win32/thread.h"
#include "platform/win32/wstring.h"
#include "sim/bridge/bridge_model.h"
#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/guide.h"
#include "sim/broadcast/lineup.h"
#include "sim/ts/isdb/arib_text.h"
#include "tests/common/built_path.h"
#include "tests/viewer_core/viewer_board_fixture.h"
#include "tests/viewer_kit/fake_windows.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/lists.h"
#include "viewer/core/playback.h"
#include "viewer/core/program_store.h"
#include "viewer/core/runtime_scan.h"

namespace {

using namespace viewer;
namespace bc = sim::broadcast;

constexpr DWORD kUhf26Hz = 551'143'000;
constexpr WORD kMainService = 0x0420, kAddedService = 0x0421;
// The viewer's timer period.
constexpr DWORD kStepMs = 500;
// 05:20 UTC, 14:20 in Japan: 2 h 20 min past the start of the broadcast's files.
constexpr std::int64_t kClockPastMidnightUtc = 5 * 3600 + 20 * 60;

std::vector<BYTE> arib(std::string_view utf8) {
  const auto bytes = sim::ts::isdb::encodeAribUtf8(utf8);
  return {bytes.begin(), bytes.end()};
}

// UHF 26's main service and its place among the lineup's services (the generator's guide of it).
std::vector<bc::Programme> mainServiceGuide() {
  unsigned index = 0;
  for (const bc::TransportPlan& t : bc::lineup()) {
    if (t.file == bc::kUhf26File) break;
    index += static_cast<unsigned>(t.services.size());
  }
  const std::int64_t local = bc::kStartUtc + bc::kJapanOffsetSeconds;
  return bc::programmeGuide(local - local % 86400, bc::kGuideDays, index, true);
}

std::int64_t secondsOf(const EPG_PROGRAM_INFO& e) {
  // Days from civil (proleptic Gregorian), enough to take differences of listed starts.
  const int y = e.StartMonth <= 2 ? e.StartYear - 1 : e.StartYear;
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int mp = (e.StartMonth + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + e.StartDay - 1;
  const std::int64_t days = era * 146097LL + yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return days * 86400 + e.StartHour * 3600 + e.StartMinute * 60 + e.StartSecond;
}

struct Listed {
  std::vector<BYTE> title;
  std::int64_t start = 0;
  std::uint32_t duration = 0;
  // The start as the menu window's EPG page is given it (hour and minute).
  std::vector<std::u16string> row;
};

std::u16string number(int n) {
  const std::string s = std::to_string(n);
  return {s.begin(), s.end()};
}

std::vector<Listed> epgList() {
  std::vector<Listed> out;
  for (DWORD i = 0; i < GetEPGListCount(); ++i) {
    EPG_PROGRAM_INFO e;
    InitialEPGProgramInfo(&e);
    if (!GetEPGListItem(i, &e)) continue;
    Listed l;
    if (e.pEventName) l.title.assign(e.pEventName, e.pEventName + e.EventNameLength);
    l.start = secondsOf(e);
    l.duration = e.DurationHour * 3600u + e.DurationMinute * 60u + e.DurationSecond;
    l.row = {number(e.StartHour), number(e.StartMinute)};
    delete[] e.pEventName;
    delete[] e.pEventText;
    out.push_back(std::move(l));
  }
  return out;
}

// The channel list's services with their network kinds, by service id.
std::vector<std::pair<WORD, DWORD>> channels() {
  std::vector<std::pair<WORD, DWORD>> out;
  for (WORD i = 1; i <= GetDigitalTVTotalChannelNumber(); ++i) {
    PROGRAM_LIST_INFO r;
    InitialProgramListInfo(&r);
    if (ReadProgramListInfo(i, &r)) out.emplace_back(r.ServiceId, r.NetworkKind);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool stored(WORD serviceId) {
  for (const auto& [id, kind] : channels())
    if (id == serviceId) return true;
  return false;
}

class RuntimeScanOnBoard : public viewertest::ViewerOnBoardTest {
 protected:
  // Steps the scan every 500 ms of virtual time until `done` holds, for at most `seconds`; the
  // steps taken.
  static int stepUntil(const std::function<bool()>& done, int seconds) {
    const int steps = seconds * 1000 / static_cast<int>(kStepMs);
    for (int n = 1; n <= steps; ++n) {
      Sleep(kStepMs);
      DigitalTVRunTimeChannelInformationScan();
      if (done()) return n;
    }
    return -1;
  }
};

TEST_P(RuntimeScanOnBoard, TheGuideFillsTheListAndANewVersionOfTheTransportReplacesItsChannels) {
  registerPlugins({ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN, ORRELSIPARSER_PLUGIN,
                   ORRELBMLBROWSER_PLUGIN, ORRELVIDEODECODER_PLUGIN, ORRELAUDIODECODER_PLUGIN,
                   ORRELAUDIORENDERER_PLUGIN, ORRELVIDEORENDERER_PLUGIN, KESPTEXTSTREAMRENDERER_PLUGIN});
  // The clock at 14:20 Japan time, so the broadcast's clock tables say 14:20 while its
  // present/following table still names the events of the file's time of day (12:00).
  clock_.setSystemTime(win32::VirtualClock::kDefaultStart + kClockPastMidnightUtc * win32::kTicksPerSecond);
  install();
  quillon_ = LoadQuillonImports(win32::fromUtf8(testkit::builtPath(QUILLON_PATH)).c_str());
  ASSERT_NE(quillon_, nullptr);
  CoUninitialize();
  apartmentSwapped_ = true;
  sim::BridgeModel* bridge = board_->bridgeModel();
  ASSERT_NE(bridge, nullptr);
  viewerkit::FakeWindows windows;
  ASSERT_EQ(InitialSystem(), 1u);
  WCHAR friendly[kDeviceTextUnits] = {}, path[kDeviceTextUnits] = {};
  viewer::QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(1, friendly, path);
  ASSERT_EQ(InitialSystemForSelectedDevice(friendly, path), 1u);
  InitialInMemoryLists();
  EPGJobKind = FullEPGScanDue = FullEPGItemsShown = 0;

  // UHF 26's main service as the channel scan stored it: MPEG-2 video, AAC audio.
  auto catalogue = bc::Catalogue::load(bc::defaultBroadcastFolder());
  ASSERT_TRUE(catalogue) << "no generated broadcast";
  const bc::CatalogueEntry* uhf26 = catalogue->find(bc::Network::IsdbT, kUhf26Hz, 200'000);
  ASSERT_NE(uhf26, nullptr);
  MPEG2_PROGRAM_INFO scanned;
  InitialMPEG2ProgramInfo(&scanned);
  scanned.ProgramNumber = kMainService;
  scanned.PMTPID = 0x01F0;
  scanned.PCRPID = bc::kPcrPid;
  scanned.VideoPID = 0x0100;
  scanned.VideoStreamType = 1;
  scanned.AudioCount = 1;
  scanned.AudioPID[0] = 0x0110;
  scanned.AudioStreamType[0] = 8;
  std::vector<BYTE> name = arib("シム教育");
  scanned.ServiceNameLength = static_cast<WORD>(name.size());
  scanned.pServiceName = name.data();
  WORD logical = 0;
  WriteProgramInformationToRelativeFiles(26, kUhf26Hz, 6, kNetworkKindFullSegment, 0xFFFFFFFF, uhf26->tsid, &scanned,
                                         &logical);
  ASSERT_EQ(logical, 1);
  LoadCurrentProgram(1);
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(friendly, path), 1u);
  {
    // Played as a channel change plays it: inside GraphLock, the order the run-time scan keeps.
    ControlLockHold graph(GraphLock);
    ASSERT_EQ(Play(GraphVideoWindow), 1u);
  }
  ASSERT_EQ(EPGJobKind, kRunTimeInformationJob);

  // The present and following events of the broadcast, once its tables have come round at the
  // broadcast's own pace (the feed no longer runs ahead of it while the PID filter is on).
  const std::vector<bc::Programme> guide = mainServiceGuide();
  const bc::PresentFollowing pf = bc::presentFollowing(guide, bc::kStartUtc + bc::kJapanOffsetSeconds);
  ASSERT_NE(pf.present, nullptr);
  ASSERT_NE(pf.following, nullptr);
  const int pfSteps = stepUntil([] { return GetEPGListCount() >= 2; }, 40);
  ASSERT_GT(pfSteps, 0) << "no present and following events after 40 s";
  std::vector<Listed> listed = epgList();
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed[0].title, arib(pf.present->title));
  EXPECT_EQ(listed[0].duration, pf.present->duration);
  EXPECT_EQ(listed[1].title, arib(pf.following->title));
  EXPECT_EQ(listed[1].start - listed[0].start, pf.following->start - pf.present->start);
  // What is shown as on air is what the broadcast's clock says is running, once its clock tables
  // have come in.
  const std::int64_t clockLocal = bc::kStartUtc - bc::kStartUtc % 86400 + kClockPastMidnightUtc + bc::kJapanOffsetSeconds;
  const bc::Programme* onAir = bc::presentFollowing(guide, clockLocal).present;
  ASSERT_NE(onAir, nullptr);
  ASSERT_NE(onAir, pf.present);
  const auto presentTitle = [] {
    EPG_PROGRAM_INFO e;
    InitialEPGProgramInfo(&e);
    if (!GetEPGListPresentItem(&e)) return std::vector<BYTE>{};
    std::vector<BYTE> title(e.pEventName, e.pEventName + e.EventNameLength);
    delete[] e.pEventName;
    delete[] e.pEventText;
    return title;
  };
  EXPECT_GT(stepUntil([&] { return presentTitle() == arib(onAir->title); }, 30), 0)
      << "the event on air by the broadcast's clock was not shown within 30 s";

  // The full EPG job follows and fills the list with the rest of the guide, each event once and
  // in order, as the generator wrote it; run-time jobs go on after it.
  const int fullSteps = stepUntil([] { return FullEPGItemsShown > 0 && EPGJobKind == kRunTimeInformationJob; }, 120);
  ASSERT_GT(fullSteps, 0) << "the full EPG job did not end within 120 s";
  listed = epgList();
  const std::size_t present = static_cast<std::size_t>(pf.present - guide.data());
  EXPECT_EQ(listed.size(), guide.size() - present);
  for (std::size_t k = 0; k < listed.size() && present + k < guide.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "listed event " << k);
    const bc::Programme& p = guide[present + k];
    EXPECT_EQ(listed[k].title, arib(p.title));
    EXPECT_EQ(listed[k].duration, p.duration);
    EXPECT_EQ(listed[k].start - listed[0].start, p.start - pf.present->start);
  }
  // Each listed event reached the menu window's EPG page, in order.
  const auto rows = windows.calls("TForm11::LoadEPGEventsForDay");
  ASSERT_GE(rows.size(), listed.size());
  for (std::size_t k = 0; k < listed.size(); ++k)
    EXPECT_EQ(rows[rows.size() - listed.size() + k].args, listed[k].row) << "listed event " << k;
  // Not stored yet: the service the second version adds.
  EXPECT_FALSE(stored(kAddedService));
  EXPECT_TRUE(stored(kMainService));

  // The broadcaster's version change: the transport gains a service. The scan stores the transport
  // again from the parser's programs, names and all, and plays on. (The one-segment service stays
  // out: the hardware filter passes the playing service's PIDs alone, and its PMT is on 0x1FC8.)
  ASSERT_TRUE(bridge->airBroadcastVersion(bc::kUhf26File, std::string(bc::kUhf26SecondVersionFile)));
  const int replaceSteps = stepUntil([] { return stored(kAddedService); }, 30);
  ASSERT_GT(replaceSteps, 0) << "the new version's service was not stored within 30 s";
  EXPECT_EQ(channels(), (std::vector<std::pair<WORD, DWORD>>{{kMainService, kNetworkKindFullSegment},
                                                              {kAddedService, kNetworkKindFullSegment}}));
  for (WORD channel = 1; channel <= GetDigitalTVTotalChannelNumber(); ++channel) {
    PROGRAM_LIST_INFO r;
    InitialProgramListInfo(&r);
    ASSERT_TRUE(ReadProgramListInfo(channel, &r));
    BYTE text[64] = {};
    DWORD length = 0;
    GetLogicalChannelServiceName(channel, sizeof text, text, &length);
    EXPECT_EQ(std::vector<BYTE>(text, text + length), arib(r.ServiceId == kAddedService ? "シム教育２" : "シム教育"));
  }
  EXPECT_EQ(dataStore().currentProgramInfo.ProgramNumber, kMainService);
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_EQ(QuillonStatus, kRunning);
  // The list is built again for the playing service.
  EXPECT_GT(stepUntil([] { return GetEPGListCount() >= 2; }, 10), 0);
  EXPECT_TRUE(shell_.boxes.empty());

  Stop();
  DestructDirectShowFilterGraphic();
  UnInitialInMemoryLists();
  UnInitialSystem();
}

INSTANTIATE_TEST_SUITE_P(Boards, RuntimeScanOnBoard, ::testing::ValuesIn(viewertest::firstSupportedDeliverable()),
                         boardskit::deliverableName);

}  // namespace
