// The channel scan against FakeQuillon's scan peer on a set-up device with a built live graph, in
// virtual time: the steps each scan walks over the plans, what it stores and removes, the parser's
// endings, a stop and a close inside the scan's waits, the scan page's progress and found count,
// requests that are refused, and the signal bars of a channel status.
#include "viewer/core/channel_scan.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_core/killed_child.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/device_fixture.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/fake_quillon_scan.h"
#include "tests/viewer_kit/fake_windows.h"
#include "platform/win32/file.h"
#include "platform/win32/wstring.h"
#include "platform/win32/path.h"
#include "viewer/core/app_main.h"
#include "viewer/core/channel_backup.h"
#include "viewer/core/channel_plans.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/tabs/ChannelTabs.h"

namespace {

using namespace viewer;
using Program = viewerkit::FakeQuillon::Program;
using Peer = viewerkit::FakeScanPeer;

// A device whose terrestrial plan frequencies are tuned 143 kHz up.
constexpr char16_t kFriendly[] = u"HMTR7341 Dual Mode ISDB BDA Filter";
constexpr char16_t kPath[] = u"\\\\?\\usb#vid_1a2b&pid_7341#0001#{71985f48}";
constexpr DWORD kDvbT = 4;
constexpr DWORD kNone = 0xFFFFFFFF;

// What the scan told the user, in the skinned message box, in order.
std::vector<std::u16string> told(const viewerkit::FakeWindows& windows) {
  std::vector<std::u16string> texts;
  for (const viewerkit::WindowCall& call : windows.calls("TForm10::ShowMessageOver")) texts.push_back(call.args[0]);
  return texts;
}

Program service(WORD serviceId, WORD video, WORD audioCount, const char* name, WORD virtualNumber = 0) {
  Program p;
  p.info.ProgramNumber = serviceId;
  p.info.VirtualChannelNumber = virtualNumber;
  p.info.PMTPID = 0x1F0;
  p.info.PCRPID = video == kNoPid ? 0x111 : video;
  p.info.VideoPID = video;
  p.info.VideoStreamType = video == kNoPid ? kNoStreamType : 2;
  p.info.AudioCount = audioCount;
  for (WORD i = 0; i < audioCount; ++i) {
    p.info.AudioPID[i] = static_cast<WORD>(0x110 + i);
    p.info.AudioStreamType[i] = 15;
  }
  p.serviceName = name;
  return p;
}

PROGRAM_SCAN_PARAMETER request(DWORD type, DWORD region, DWORD bands) {
  PROGRAM_SCAN_PARAMETER r{};
  r.ScanType = type;
  r.CountryID = region;
  r.ISDBScanDtvType = bands;
  r.ScanBandWidth = 6;
  return r;
}

// The stop button of the scan page, pressed at a time of the virtual clock.
DWORD g_statusReadsAtStop = 0;
std::int64_t g_stoppedAtMs = 0;
void pressStop(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  g_statusReadsAtStop = Peer::active()->statusReads;
  g_stoppedAtMs = uikit::VirtualTime::current()->nowMs();
  ForceStopDigitalTVScan();
}

class ChannelScanTest : public viewerkit::DeviceFixture {
 protected:
  ChannelScanTest() : DeviceFixture(viewerkit::DeviceSetup{true, kFriendly, kPath}) {
    time.clock().setAutoAdvance(true);
    EXPECT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
    Form11->Label_Available_channel_Count->Caption = u"0";
    quillon.calls.clear();
    windows.clearLog();
  }
  void resetState() override { forms::tabs::ResetAll(); }

  void scan(const PROGRAM_SCAN_PARAMETER& r) {
    DigitalTVScanProcedure(&r);
    EXPECT_EQ(ScanRunning, 0u);
    EXPECT_EQ(QuillonStatus, kStopped);
  }
  std::vector<std::string> basebands() const {
    std::vector<std::string> out;
    for (const std::string& e : peer.log)
      if (e.rfind("baseband ", 0) == 0) out.push_back(e);
    return out;
  }
  std::size_t count(const std::vector<std::string>& entries, const std::string& prefix) const {
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                  [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }
  // The stored channels: service id, Hz, TSID, kind, physical channel.
  struct Stored {
    WORD serviceId;
    DWORD frequency, tsid, kind;
    WORD physical;
    bool operator==(const Stored&) const = default;
  };
  std::vector<Stored> stored() const {
    std::vector<Stored> out;
    for (WORD i = 1; i <= GetDigitalTVTotalChannelNumber(); ++i) {
      PROGRAM_LIST_INFO r;
      InitialProgramListInfo(&r);
      if (ReadProgramListInfo(i, &r))
        out.push_back({r.ServiceId, r.Frequency, r.TransportStreamId, r.NetworkKind, r.PhysicalChannel});
    }
    return out;
  }
  std::u16string foundCount() const { return Form11->Label_Available_channel_Count->Caption; }
  std::size_t progressMoves() const { return windows.calls("TForm11::SetScanProgress").size(); }
  void expectEveryRecordReleased() const {
    EXPECT_EQ(quillon.liveParserRecords(), 0u);
    EXPECT_EQ(quillon.strayReleases, 0u);
  }

  Peer peer;

  // Two channels found by a scan, the second watched and booked: the list a user has before a
  // scan; the peer then has nothing on air.
  struct UserList {
    std::vector<Stored> channels;
    WORD scheduled;
  };
  UserList storeTheUsersList() {
    peer.onAir(473'143, kNone, {service(0x400, 0x100, 1, "first")});
    peer.onAir(479'143, kNone, {service(0x408, 0x108, 1, "second")});
    scan(request(kFullScan, 12, kScanFullSegment));
    EXPECT_EQ(stored().size(), 2u);
    LoadCurrentProgram(2);
    SCHEDULE_LIST_INFO booked;
    InitialScheduleListInfo(&booked);
    booked.LogicalChannel = 2;
    booked.Start = {2026, 3, 4, 5, 6, 20, 0, 0};
    booked.End = {2026, 3, 4, 5, 6, 21, 0, 0};
    booked.Length = {0, 0, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(AddSchedule(&booked), 1u);
    peer.transports.clear();
    peer.lockingKHz.clear();
    shell.boxes.clear();
    windows.clearLog();
    return {stored(), ReadScheduleCount()};
  }
};

// ---- the steps of each scan

TEST_F(ChannelScanTest, AFullScanOfRegion12WithEveryBandWalks146Steps) {
  peer.lockEverywhere = true;
  scan(request(kFullScan, 12, 0x3F));
  const std::vector<DWORD> tuned = peer.tunedKHz();
  ASSERT_EQ(tuned.size(), 146u);
  // UHF 13 to 62 with the device's offset, then cable 1 to 63, three-segment, BS and CS.
  EXPECT_EQ(tuned[0], 473'143u);
  EXPECT_EQ(tuned[49], 767'143u);
  EXPECT_EQ(tuned[50], kCatvFrequencies[0]);
  EXPECT_EQ(tuned[112], kCatvFrequencies[62]);
  EXPECT_EQ(tuned[113], ThreeSegmentFrequencyPlan.Frequency[0]);
  EXPECT_EQ(tuned[122], kBsTransponders[0].Frequency - 10'678'000);
  EXPECT_EQ(tuned[134], kCsTransponders[0].Frequency - 10'678'000);
  // One progress step per tuning, after the bar's set-up; the last one fills it.
  EXPECT_EQ(progressMoves(), 1u + 146u);
  EXPECT_EQ(GetScanProgressPosition(), 100u);

  // Terrestrial and cable tunings carry a full-segment and a one-segment step; a transponder one
  // step per transport stream.
  const auto steps = basebands();
  std::size_t bsStreams = 0, csStreams = 0;
  for (WORD i = 0; i < kSatelliteTransponderCount; ++i) {
    bsStreams += GetBsTransponderTsidCount(i);
    csStreams += GetCsTransponderTsidCount(i);
  }
  EXPECT_EQ(count(steps, "baseband 0 4294967295 4294967295"), 50u + 63u);
  EXPECT_EQ(count(steps, "baseband 1 4294967295 4294967295"), 50u + 63u);
  EXPECT_EQ(count(steps, "baseband 2 4294967295 4294967295"), 9u);
  EXPECT_EQ(count(steps, "baseband 3 28860 "), bsStreams);
  EXPECT_EQ(count(steps, "baseband 4 28860 "), csStreams);
  // Satellite tunes use bandwidth 10, the others the plan's.
  EXPECT_EQ(peer.log[0], "tune 473143 6");
  EXPECT_EQ(std::count(peer.log.begin(), peer.log.end(), "tune 1202920 10"), 1);
}

TEST_F(ChannelScanTest, BS9IsTunedOnceAndScannedOncePerTransportStream) {
  Program a = service(0x0065, 0x100, 1, "BS A"), b = service(0x0066, 0x200, 1, "BS B");
  peer.onAir(1'202'920, 0x4090, {a});
  peer.onAir(1'202'920, 0x4091, {b});
  peer.onAir(1'202'920, 0x4092, {});
  PROGRAM_SCAN_PARAMETER r = request(kSingleScan, 12, kScanBS);
  r.ScanChannelNumberMajor = 4;  // BS9
  scan(r);
  EXPECT_EQ(peer.log, (std::vector<std::string>{"tune 1202920 10", "baseband 3 28860 16528",
                                                "baseband 3 28860 16529", "baseband 3 28860 16530"}));
  EXPECT_EQ(stored(), (std::vector<Stored>{{0x0065, 1'202'920'000, 0x4090, kNetworkKindBS, 9},
                                           {0x0066, 1'202'920'000, 0x4091, kNetworkKindBS, 9}}));
  EXPECT_EQ(foundCount(), u"2");
  // A satellite program counts as found even when it was stored before.
  quillon.calls.clear();
  scan(r);
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_EQ(foundCount(), u"4");
  expectEveryRecordReleased();
}

TEST_F(ChannelScanTest, ANonISDBFullScanOfRegion4TakesChannels5To69AsKind5With200msWaits) {
  quillon.setResult("QLN_CheckDigitalTVNetworkType", kDvbT);
  peer.lockEverywhere = true;
  const std::int64_t start = time.nowMs();
  // The band bits count for nothing on a non-ISDB device.
  scan(request(kFullScan, 4, 0x3F));
  const std::vector<DWORD> tuned = peer.tunedKHz();
  ASSERT_EQ(tuned.size(), 65u);
  DWORD frequency = 0;
  BYTE bandwidth = 0;
  GetTerrestrialChannelFrequency(5, 4, &frequency, &bandwidth);
  // The device's offset applies to every terrestrial plan.
  EXPECT_EQ(tuned.front(), frequency + 143);
  GetTerrestrialChannelFrequency(69, 4, &frequency, &bandwidth);
  EXPECT_EQ(tuned.back(), frequency + 143);
  EXPECT_EQ(count(basebands(), "baseband 5 4294967295 4294967295"), 65u);
  EXPECT_EQ(basebands().size(), 65u);
  // Each step: one 200-ms lock wait, then one 100-ms parser poll.
  EXPECT_EQ(time.nowMs() - start, 65 * (200 + 100));
}

TEST_F(ChannelScanTest, AnISDBStepWaitsFor21LockRoundsOf300msAndReadsTheStatusEveryFifth) {
  PROGRAM_SCAN_PARAMETER r = request(kSingleScan, 12, kScanCable);
  r.ScanChannelNumberMajor = 20;
  const std::int64_t start = time.nowMs();
  scan(r);
  EXPECT_EQ(peer.tunedKHz(), std::vector<DWORD>{kCatvFrequencies[19]});
  EXPECT_EQ(peer.statusReads, 5u);
  EXPECT_EQ(peer.jobsStarted, 0u);
  EXPECT_EQ(time.nowMs() - start, 21 * 300);
  // A single scan's bar: 20 steps, one per lock round, then done.
  EXPECT_EQ(windows.calls("TForm11::SetScanProgress").back().args, std::vector<std::u16string>{u"100"});
}

TEST_F(ChannelScanTest, ASingleCableScanFirstRemovesWhatIsStoredForItsFrequency) {
  // Two earlier transports: cable 13 (111143 kHz) and UHF 27.
  WORD logical = 0;
  for (auto [hz, sid] : {std::pair<DWORD, WORD>{111'143'000, 0x10}, {557'143'000, 0x20}, {111'143'000, 0x11}}) {
    Program p = service(sid, static_cast<WORD>(sid << 4), 1, "old");
    WriteProgramInformationToRelativeFiles(13, hz, 6, kNetworkKindFullSegment, kNone, kNone, &p.info, &logical);
  }
  ASSERT_EQ(stored().size(), 3u);
  std::size_t storedAtFirstRead = 0;
  peer.onStatusRead = [&] {
    if (peer.statusReads == 1) storedAtFirstRead = stored().size();
  };
  peer.onAir(111'143, kNone, {service(0x30, 0x300, 1, "new")});
  PROGRAM_SCAN_PARAMETER r = request(kSingleScan, 12, kScanCable);
  r.ScanChannelNumberMajor = 13;
  scan(r);
  EXPECT_EQ(storedAtFirstRead, 1u);
  EXPECT_EQ(peer.log.front(), "tune 111143 6");
  auto after = stored();
  std::sort(after.begin(), after.end(), [](const Stored& a, const Stored& b) { return a.serviceId < b.serviceId; });
  EXPECT_EQ(after, (std::vector<Stored>{{0x20, 557'143'000, kNone, kNetworkKindFullSegment, 13},
                                        {0x30, 111'143'000, kNone, kNetworkKindFullSegment, 13}}));
  EXPECT_FALSE(std::filesystem::exists(temp.host("docs")));  // nothing outside the device folder
}

TEST_F(ChannelScanTest, ADataOnlyServiceIsNeverStored) {
  peer.onAir(557'143, kNone,
             {service(0x400, 0x100, 1, "video and sound"), service(0x401, kNoPid, 2, "sound alone"),
              service(0x402, kNoPid, 0, "data alone")});
  PROGRAM_SCAN_PARAMETER r = request(kSingleScan, 12, kScanFullSegment);
  r.ScanChannelNumberMajor = 27;
  scan(r);
  auto found = stored();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0].serviceId, 0x402);
  EXPECT_NE(found[1].serviceId, 0x402);
  EXPECT_EQ(foundCount(), u"2");
  EXPECT_EQ(quillon.callCount("QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo"), 3u);
  expectEveryRecordReleased();
  // The current program is reloaded from what was stored.
  EXPECT_EQ(GetCurrentProgramServiceID(), found[0].serviceId);
}

TEST_F(ChannelScanTest, AParserThatNeverEndsIsStoppedAtItsLimitAndItsProgramsListedInHertz) {
  peer.onAir(557'143, kNone, {service(0x400, 0x100, 1, "slow")}, Peer::Ending::Never);
  PROGRAM_SCAN_PARAMETER r = request(kSingleScan, 12, kScanFullSegment);
  r.ScanChannelNumberMajor = 27;
  const std::int64_t start = time.nowMs();
  scan(r);
  ASSERT_EQ(stored().size(), 1u);
  // 300 polls of 100 ms after the first lock wait (and the settling after storing).
  EXPECT_EQ(time.nowMs() - start, 300 + 300 * 100 + 600);
  DWORD frequency = 0, tsid = 0, kind = 0;
  MPEG2_PROGRAM_INFO listed;
  InitialMPEG2ProgramInfo(&listed);
  ASSERT_EQ(GetProgramListItem(0, &frequency, &tsid, &kind, &listed), 1u);
  freeProgramInfoBuffers(&listed);
  EXPECT_EQ(frequency, 557'143'000u);
  EXPECT_EQ(foundCount(), u"0");  // not counted on this path
  EXPECT_EQ(ProgramViewFilled, 1u);
  expectEveryRecordReleased();

  // A parser that gives up stores what it has, counted (both are new: the single scan removed
  // what the frequency held first).
  peer.onAir(557'143, kNone, {service(0x400, 0x100, 1, "slow"), service(0x401, 0x200, 1, "late")},
             Peer::Ending::TimeOut);
  scan(r);
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_EQ(foundCount(), u"2");
}

TEST_F(ChannelScanTest, EachScanNumbersItsKeylessServicesAfresh) {
  // Two services without a virtual number on UHF 27.
  peer.lockEverywhere = true;
  peer.onAir(557'143, kNone, {service(0x400, 0x100, 1, "A"), service(0x401, 0x200, 1, "B")});
  auto numbers = [] {
    std::vector<WORD> out;
    for (WORD i = 1; i <= GetDigitalTVTotalChannelNumber(); ++i) {
      LoadCurrentProgram(i);
      out.push_back(dataStore().currentProgramInfo.VirtualChannelNumber);
    }
    return out;
  };
  PROGRAM_SCAN_PARAMETER r = request(kFullScan, 12, kScanFullSegment);
  scan(r);
  EXPECT_EQ(numbers(), (std::vector<WORD>{27 * 256 + 1, 27 * 256 + 2}));
  // A later scan that finds B alone numbers it first of its channel, not where the last scan left it.
  peer.onAir(557'143, kNone, {service(0x401, 0x200, 1, "B")});
  scan(r);
  EXPECT_EQ(numbers(), (std::vector<WORD>{27 * 256 + 1}));
}

TEST_F(ChannelScanTest, AnAreaScanOfRegion12TakesCableThePrefectureListThenTheOtherBandsAtItsBandwidth) {
  // Prefecture 40 lists UHF 25, 33 and 44; every step but the satellites' is tuned at the
  // request's 7 MHz, and the bar counts one step per tuning.
  peer.lockEverywhere = true;
  PROGRAM_SCAN_PARAMETER r = request(kRegionScan, 12, 0x3F);
  r.JapanRegionType = 40;
  r.ScanBandWidth = 7;
  peer.onAir(545'143, kNone, {service(0x400, 0x100, 1, "prefecture")});
  scan(r);
  const std::vector<DWORD> tuned = peer.tunedKHz();
  ASSERT_EQ(tuned.size(), 63u + 3u + 9u + 12u + 12u);
  EXPECT_EQ(tuned[0], kCatvFrequencies[0]);
  EXPECT_EQ(tuned[62], kCatvFrequencies[62]);
  EXPECT_EQ(std::vector<DWORD>(tuned.begin() + 63, tuned.begin() + 66),
            (std::vector<DWORD>{545'143, 593'143, 659'143}));
  EXPECT_EQ(tuned[66], ThreeSegmentFrequencyPlan.Frequency[0]);
  EXPECT_EQ(tuned[75], kBsTransponders[0].Frequency - 10'678'000);
  EXPECT_EQ(tuned[87], kCsTransponders[0].Frequency - 10'678'000);
  std::size_t at7 = 0, at10 = 0;
  for (const std::string& e : peer.log) {
    if (e.rfind("tune ", 0) != 0) continue;
    at7 += e.ends_with(" 7");
    at10 += e.ends_with(" 10");
  }
  EXPECT_EQ(at7, 63u + 3u + 9u);
  EXPECT_EQ(at10, 24u);
  // Cable and prefecture tunings carry a full-segment and a one-segment step each.
  EXPECT_EQ(count(basebands(), "baseband 0 4294967295 4294967295"), 63u + 3u);
  EXPECT_EQ(count(basebands(), "baseband 1 4294967295 4294967295"), 63u + 3u);
  EXPECT_EQ(count(basebands(), "baseband 2 4294967295 4294967295"), 9u);
  EXPECT_EQ(progressMoves(), 1u + 99u);
  EXPECT_EQ(GetScanProgressPosition(), 100u);
  // The area's service is stored as received on channel 25 (the one-segment step on the same
  // tuning finds it again here and keeps its place).
  const auto found = stored();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].serviceId, 0x400);
  EXPECT_EQ(found[0].frequency, 545'143'000u);
  EXPECT_EQ(found[0].physical, 25);
  EXPECT_EQ(foundCount(), u"1");
}

TEST_F(ChannelScanTest, AnAreaScanWithoutATerrestrialBandNeverReadsThePrefectureTable) {
  // The prefecture is ignored (and not checked) when no terrestrial band is asked for.
  peer.lockEverywhere = true;
  PROGRAM_SCAN_PARAMETER r = request(kRegionScan, 12, kScanCable);
  r.JapanRegionType = 0xFFFFFFFF;
  shell.boxes.clear();
  scan(r);
  EXPECT_TRUE(told(windows).empty());
  EXPECT_EQ(peer.tunedKHz().size(), 63u);
  EXPECT_EQ(progressMoves(), 1u + 63u);
}

TEST_F(ChannelScanTest, ChannelRangeScansOfRegions13And15To18TuneEveryChannelOfTheRangeAtItsBandwidth) {
  peer.lockEverywhere = true;
  struct Case {
    DWORD region;
    WORD from, to;  // the request's ends, in either order
    std::vector<DWORD> tunedKHz;  // the tunes to a frequency (a channel off the plan tunes 0 kHz)
  };
  // Region 13 has VHF 7-13 and UHF 14-69; regions 15-18 UHF 14-59, so their channel 13 is tuned
  // at 0. The device adds 143 kHz to every plan frequency.
  const Case cases[] = {
      {13, 15, 12, {207'143, 213'143, 473'143, 479'143}},
      {15, 13, 15, {473'143, 479'143}},
      {16, 59, 59, {743'143}},
      {17, 15, 13, {473'143, 479'143}},
      {18, 58, 59, {737'143, 743'143}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    peer.log.clear();
    windows.clearLog();
    quillon.calls.clear();
    PROGRAM_SCAN_PARAMETER r = request(kRegionScan, c.region, kScanFullSegment | kScanOneSegment);
    r.ScanChannelNumberMajor = c.from;
    r.ScanChannelNumberEnd = c.to;
    r.ScanBandWidth = 8;
    scan(r);
    EXPECT_EQ(peer.tunedKHz(), c.tunedKHz);
    for (const std::string& e : peer.log)
      if (e.rfind("tune ", 0) == 0) EXPECT_TRUE(e.ends_with(" 8")) << e;
    const std::size_t channels = std::max(c.from, c.to) - std::min(c.from, c.to) + 1u;
    EXPECT_EQ(quillon.callCount("QLN_DTVTuneChannel"), channels);
    EXPECT_EQ(count(basebands(), "baseband 0 "), channels);
    EXPECT_EQ(count(basebands(), "baseband 1 "), channels);
    EXPECT_EQ(progressMoves(), 1u + channels);
  }
  // Without a terrestrial bit such a region scans nothing.
  peer.log.clear();
  PROGRAM_SCAN_PARAMETER r = request(kRegionScan, 15, kScanCable);
  r.ScanChannelNumberMajor = 14;
  r.ScanChannelNumberEnd = 20;
  scan(r);
  EXPECT_TRUE(peer.log.empty());
}

TEST_F(ChannelScanTest, SingleScansOfTheOneSegmentThreeSegmentAndCSBandsStoreWhatTheyFind) {
  struct Case {
    const char* band;
    DWORD bits;
    WORD major, threeSegmentIndex;
    DWORD kHz, tsid, kind;
    WORD physical;
    std::string tune;
  };
  const DWORD cs0 = kCsTransponders[0].Frequency - 10'678'000;
  const WORD csTsid = GetCsTransponderTsid(0, 0);
  const Case cases[] = {
      {"one-segment", kScanOneSegment, 27, 0, 557'143, kNone, kNetworkKindOneSegment, 27, "tune 557143 6"},
      {"three-segment", kScanThreeSegment, 0, 3, 106'714, kNone, kNetworkKindThreeSegment, 3, "tune 106714 6"},
      {"CS", kScanCS, 0, 0, cs0, csTsid, kNetworkKindCS, 2, "tune " + std::to_string(cs0) + " 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.band);
    peer.log.clear();
    peer.transports.clear();
    windows.clearLog();
    peer.onAir(c.kHz, c.tsid, {service(0x500, 0x100, 1, c.band)});
    PROGRAM_SCAN_PARAMETER r = request(kSingleScan, 12, c.bits);
    r.ScanChannelNumberMajor = c.major;
    r.Scan3SegmentIndex = c.threeSegmentIndex;
    scan(r);
    ASSERT_FALSE(peer.log.empty());
    EXPECT_EQ(peer.log.front(), c.tune);
    EXPECT_EQ(stored(), (std::vector<Stored>{{0x500, c.kHz * 1000, c.tsid, c.kind, c.physical}}));
    // The single scan's bar: 20 steps, each lock wait one, done at the end.
    EXPECT_EQ(windows.calls("TForm11::SetScanProgress").back().args, std::vector<std::u16string>{u"100"});
    EXPECT_EQ(GetCurrentProgramServiceID(), 0x500);
    expectEveryRecordReleased();
    // The next case starts from an empty store.
    DeleteProgramFiles();
    InitialDigitalTVRelatedFilesAndDataStructure();
  }
}

// ---- stop and close inside the scan

TEST_F(ChannelScanTest, AStopDuringALockWaitEndsWithinOneWaitAndKeepsWhatWasFound) {
  // UHF 13 answers at once; UHF 14 never locks, and the stop comes during its lock wait.
  peer.onAir(473'143, kNone, {service(0x400, 0x100, 1, "found first")});
  SetTimer(nullptr, 0, 1000, &pressStop);
  const std::int64_t start = time.nowMs();
  scan(request(kFullScan, 12, kScanFullSegment));
  const std::int64_t end = time.nowMs();
  EXPECT_EQ(peer.tunedKHz(), (std::vector<DWORD>{473'143, 479'143}));
  // No status read after the stop: the wait under way ends and the scan with it (then the
  // stored channels settle for 600 ms).
  EXPECT_EQ(peer.statusReads, g_statusReadsAtStop);
  EXPECT_GT(g_stoppedAtMs, start);
  EXPECT_LE(end - g_stoppedAtMs, 300 + 300 + 600);
  EXPECT_EQ(ScanStopRequested, 1u);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(GetCurrentProgramServiceID(), 0x400);
  EXPECT_EQ(windows.calls("TForm11::SetScanProgress").back().args, std::vector<std::u16string>{u"100"});
}

// The windows stay live all through a scan: between two rounds of their messages no wait of the
// scan keeps the thread longer than 100 ms, whether a step locks, times out or is stopped, and in
// the settling of what was stored at the end.
TEST_F(ChannelScanTest, NoWaitOfAScanHoldsTheWindowThreadPast100ms) {
  std::int64_t last = time.nowMs(), longest = 0;
  Application->onEachRound = [&] {
    longest = std::max(longest, time.nowMs() - last);
    last = time.nowMs();
  };
  // A locked step with a service (the parser's polls, the store, the settling), then a step that
  // never locks, stopped in its lock wait.
  peer.onAir(473'143, kNone, {service(0x400, 0x100, 1, "found")});
  SetTimer(nullptr, 0, 3000, &pressStop);
  scan(request(kFullScan, 12, kScanFullSegment));
  longest = std::max(longest, time.nowMs() - last);
  Application->onEachRound = nullptr;
  EXPECT_EQ(peer.tunedKHz(), (std::vector<DWORD>{473'143, 479'143}));
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_LE(longest, 100);
}

// The channels a user has are theirs: a second scan that is stopped, or that finds nothing, puts
// them back as they were (files, schedules, the views and their tabs, the current channel); one
// that runs through with channels replaces them.
TEST_F(ChannelScanTest, AStoppedOrFruitlessRescanPutsTheChannelsBackAsTheyWere) {
  enum class Second { StoppedMidway, FindsNothing, FindsOthers };
  for (Second second : {Second::StoppedMidway, Second::FindsNothing, Second::FindsOthers}) {
    SCOPED_TRACE(static_cast<int>(second));
    DeleteProgramFiles();
    InitialDigitalTVRelatedFilesAndDataStructure();
    JustClearScheduleFile();
    // The tabs of an ISDB-T device, as the menu window sets them up.
    forms::tabs::ResetAll();
    ChannelTabs[0].Kind = kNetworkKindFullSegment;
    ChannelTabs[1].Kind = kNetworkKindOneSegment;
    peer.transports.clear();
    peer.lockingKHz.clear();
    const UserList user = storeTheUsersList();
    ASSERT_EQ(user.channels.size(), 2u);
    const std::vector<Stored>& before = user.channels;
    const WORD scheduledBefore = user.scheduled;
    const std::pair<DWORD, WORD> tabsBefore{forms::tabs::KindOfChannel(2), forms::tabs::RowOfChannel(2)};
    ASSERT_NE(tabsBefore.first, 6u) << "the channel has a tab";

    if (second == Second::StoppedMidway) {
      // The first channel is found again, then the stop comes during the next lock waits.
      peer.onAir(473'143, kNone, {service(0x400, 0x100, 1, "first")});
      const std::size_t tunedBefore = peer.tunedKHz().size();
      peer.onStatusRead = [&, tunedBefore] {
        if (peer.tunedKHz().size() == tunedBefore + 3) ForceStopDigitalTVScan();
      };
    }
    if (second == Second::FindsOthers) peer.onAir(485'143, kNone, {service(0x410, 0x110, 1, "other")});
    scan(request(kFullScan, 12, kScanFullSegment));
    peer.onStatusRead = nullptr;

    if (second == Second::FindsOthers) {
      ASSERT_EQ(stored().size(), 1u);
      EXPECT_EQ(stored()[0].serviceId, 0x410);
      EXPECT_EQ(ReadScheduleCount(), 0u);
      continue;
    }
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), 2u);
    EXPECT_EQ(GetCurrentProgramServiceID(), 0x408);
    EXPECT_EQ(ReadScheduleCount(), scheduledBefore);
    EXPECT_EQ(GetScheduleListCount(), 1u);
    // The views hold both channels again, in their tab.
    EXPECT_EQ(GetProgramListCount(), 2u);
    EXPECT_EQ(ChannelRowCount, 2u);
    EXPECT_EQ(ProgramViewFilled, 1u);
    EXPECT_EQ((std::pair{forms::tabs::KindOfChannel(2), forms::tabs::RowOfChannel(2)}), tabsBefore);
    // The transport files read as before: a second look at the current channel finds its name.
    LoadCurrentProgram(1);
    EXPECT_EQ(GetCurrentProgramServiceID(), 0x400);
  }
}

class ChannelsThroughACrashTest : public ChannelScanTest {
 protected:
  // The user's list of two channels on 473 and 479 MHz with a booking on the second, and the
  // second current; what a later look must find again.
  // The viewer started again on the same folders, as after a crash: nothing of this process's
  // store is carried over, only the files.
  void startAgain() {
    DestructDirectShowFilterGraphic();
    UnInitialSystem();
    ASSERT_EQ(InitialSystem(), 1u);
    ASSERT_EQ(InitialSystemForSelectedDevice(kFriendly, kPath), 1u);
  }
  void expectTheUsersList(const UserList& before) {
    EXPECT_EQ(stored(), before.channels);
    EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), 2u);
    EXPECT_EQ(GetCurrentProgramServiceID(), 0x408);
    EXPECT_EQ(ReadScheduleCount(), before.scheduled);
    LoadCurrentProgram(1);
    EXPECT_EQ(GetCurrentProgramServiceID(), 0x400) << "the first transport's file is back too";
    EXPECT_FALSE(ChannelsKeptAside());
  }
  std::string dataFolder() const { return win32::hostPath(dataStore().folder); }
};

// A kept list that names nothing, with no copies beside it (a damaged disk, a hand edit): there is
// nothing to put back, and the channel files there are the user's list, which stays.
TEST_F(ChannelsThroughACrashTest, AKeptListWithNothingAsideLeavesTheChannelsAsTheyAre) {
  const UserList before = storeTheUsersList();
  std::filesystem::create_directory(dataFolder() + "/ChannelsKept");
  std::ofstream(dataFolder() + "/ChannelsKept/Kept.lst") << "../elsewhere\n\n";
  ASSERT_TRUE(ChannelsKeptAside());
  startAgain();
  expectTheUsersList(before);
  EXPECT_FALSE(std::filesystem::exists(dataFolder() + "/ChannelsKept"));
}

// A viewer killed in the middle of a rescan (a crash, a power cut): the next start finds the
// channels and bookings from before the scan, not the half the scan had written.
TEST_F(ChannelsThroughACrashTest, AScanKilledMidwayIsUndoneAtTheNextStart) {
  const UserList before = storeTheUsersList();
  // The rescan finds another channel on 485 MHz and has stored it when it is killed.
  peer.onAir(485'143, kNone, {service(0x410, 0x110, 1, "other")});
  const viewertest::KilledChild child = viewertest::killWhenReached([&](const std::function<void()>& reached) {
    const std::size_t tunedBefore = peer.tunedKHz().size();
    peer.onStatusRead = [&, tunedBefore] {
      if (peer.tunedKHz().size() == tunedBefore + 4) reached();
    };
    scan(request(kFullScan, 12, kScanFullSegment));
  });
  ASSERT_TRUE(child.forked);
  ASSERT_TRUE(child.reaped);
  ASSERT_TRUE(child.reached) << "the scan ended on its own, status " << child.status;
  ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL);

  startAgain();
  expectTheUsersList(before);
  EXPECT_TRUE(shell.boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(dataFolder() + "/479143000_ffffffff.fre.new"));
  EXPECT_FALSE(std::filesystem::exists(dataFolder() + "/485143000_ffffffff.fre")) << "the killed scan's file is gone";
  // A scan that runs through after that replaces the list and leaves nothing aside.
  EXPECT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  peer.onAir(485'143, kNone, {service(0x410, 0x110, 1, "other")});
  scan(request(kFullScan, 12, kScanFullSegment));
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_FALSE(ChannelsKeptAside());
  startAgain();
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].serviceId, 0x410);
}

// Without a copy of the list there is no scan: the user is told, nothing is tuned or cleared.
TEST_F(ChannelsThroughACrashTest, AListThatCannotBeCopiedAsideStopsTheScanBeforeItStarts) {
  const UserList before = storeTheUsersList();
  peer.log.clear();
  quillon.calls.clear();
  peer.onAir(485'143, kNone, {service(0x410, 0x110, 1, "other")});
  const PROGRAM_SCAN_PARAMETER full = request(kFullScan, 12, kScanFullSegment);
  win32::failWritesAfter(0);
  DigitalTVScanProcedure(&full);
  win32::clearWriteFailure();
  EXPECT_EQ(ScanRunning, 0u);
  EXPECT_TRUE(peer.log.empty());
  EXPECT_EQ(quillon.callCount("QLN_StopFilterGraph"), 0u);
  ASSERT_EQ(told(windows).size(), 1u);
  EXPECT_NE(told(windows)[0].find(u"could not be copied aside"), std::u16string::npos);
  EXPECT_NE(told(windows)[0].find(u"the disk is full"), std::u16string::npos);
  EXPECT_FALSE(std::filesystem::exists(dataFolder() + "/ChannelsKept"));
  expectTheUsersList(before);
}

// A disk that fills in the middle of a rescan, after the copies and one new channel: the scan stops
// at the refused write, the user's list and bookings are back at once (and after a restart), nothing
// is left aside, and the user reads why and what to do, with the folder as the file manager shows it.
TEST_F(ChannelsThroughACrashTest, ADiskThatFillsDuringARescanStopsItAndPutsTheListBack) {
  const UserList before = storeTheUsersList();
  peer.onAir(485'143, kNone, {service(0x410, 0x110, 1, "other")});
  peer.onAir(491'143, kNone, {service(0x418, 0x118, 1, "more")});
  windows.clearLog();
  const std::size_t tunedBefore = peer.tunedKHz().size();
  peer.onStatusRead = [&] {
    // The channel on 485 MHz is stored; the disk is full from the next one on.
    if (!peer.tunedKHz().empty() && peer.tunedKHz().back() == 491'143) win32::failWritesAfter(0);
  };
  scan(request(kFullScan, 12, kScanFullSegment));
  peer.onStatusRead = nullptr;
  win32::clearWriteFailure();
  EXPECT_EQ(ScanRunning, 0u);
  const std::vector<DWORD> tuned = peer.tunedKHz();
  ASSERT_EQ(tuned.size(), tunedBefore + 4) << "the scan stopped at the refused write";
  EXPECT_EQ(tuned.back(), 491'143u);
  expectTheUsersList(before);
  EXPECT_FALSE(std::filesystem::exists(dataFolder() + "/ChannelsKept"));
  ASSERT_EQ(told(windows).size(), 1u);
  const std::u16string text = told(windows)[0];
  EXPECT_NE(text.find(u"could not be written (the disk is full)"), std::u16string::npos) << win32::toUtf8(text);
  EXPECT_NE(text.find(u"is back as it was"), std::u16string::npos) << win32::toUtf8(text);
  EXPECT_NE(text.find(win32::fromUtf8(dataFolder())), std::u16string::npos) << win32::toUtf8(text);
  EXPECT_EQ(text.find(u'\\'), std::u16string::npos) << win32::toUtf8(text);
  LoadCurrentProgram(2);  // the look above made the first channel current
  startAgain();
  expectTheUsersList(before);
}

// A copy that cannot be renamed back when a scan is stopped is told, stays aside, and is put back
// at the next start.
TEST_F(ChannelsThroughACrashTest, AListThatCannotBePutBackIsToldAndPutBackAtTheNextStart) {
  const UserList before = storeTheUsersList();
  peer.onAir(473'143, kNone, {service(0x400, 0x100, 1, "first")});
  const std::size_t tunedBefore = peer.tunedKHz().size();
  const std::string blocker = dataFolder() + "/479143000_ffffffff.fre";
  peer.onStatusRead = [&, tunedBefore] {
    if (peer.tunedKHz().size() != tunedBefore + 3) return;
    // Something else takes the second transport file's name while the scan runs.
    std::filesystem::create_directory(blocker);
    ForceStopDigitalTVScan();
  };
  scan(request(kFullScan, 12, kScanFullSegment));
  peer.onStatusRead = nullptr;
  ASSERT_EQ(told(windows).size(), 1u);
  EXPECT_NE(told(windows)[0].find(u"could not be put back whole: 479143000_ffffffff.fre"), std::u16string::npos);
  EXPECT_NE(told(windows)[0].find(u"the viewer tries again at its next start"), std::u16string::npos);
  EXPECT_TRUE(ChannelsKeptAside());
  // A scan now would lose the copy: it does not start.
  windows.clearLog();
  const PROGRAM_SCAN_PARAMETER full = request(kFullScan, 12, kScanFullSegment);
  DigitalTVScanProcedure(&full);
  ASSERT_EQ(told(windows).size(), 1u);
  EXPECT_NE(told(windows)[0].find(u"still waiting to be put back"), std::u16string::npos);

  std::filesystem::remove(blocker);
  shell.boxes.clear();
  startAgain();
  EXPECT_TRUE(shell.boxes.empty());
  expectTheUsersList(before);
}

// A scan the device's loss cut short (its driver host ended) tells the user, once it has unwound,
// that it stopped and what became of the list: put back as it was before the scan, or, on a first
// scan, the channels found until then kept.
TEST_F(ChannelScanTest, AScanCutShortByTheDevicesLossSaysSoAndWhatBecameOfTheList) {
  peer.onAir(473'143, kNone, {service(0x400, 0x100, 1, "found first")});
  peer.onStatusRead = [&] {
    if (peer.statusReads == 2) StopDigitalTVScanForLostDevice();
  };
  scan(request(kFullScan, 12, kScanFullSegment));
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(told(windows), std::vector<std::u16string>{MessageText(1595)});

  const auto stopAtSecondRead = peer.onStatusRead;
  peer.onStatusRead = nullptr;
  peer.transports.clear();
  const UserList before = storeTheUsersList();
  peer.onStatusRead = stopAtSecondRead;
  peer.lockEverywhere = true;
  peer.statusReads = 0;
  scan(request(kFullScan, 12, kScanFullSegment));
  EXPECT_EQ(stored(), before.channels);
  EXPECT_EQ(ReadScheduleCount(), before.scheduled);
  EXPECT_EQ(told(windows), std::vector<std::u16string>{MessageText(1594)});
  // A scan the user stops says nothing.
  windows.clearLog();
  peer.statusReads = 0;
  peer.onStatusRead = [&] {
    if (peer.statusReads == 2) ForceStopDigitalTVScan();
  };
  scan(request(kFullScan, 12, kScanFullSegment));
  EXPECT_TRUE(told(windows).empty());
}

TEST_F(ChannelScanTest, ACloseDuringTheScanShutsDownOnlyAfterTheScanUnwound) {
  peer.lockEverywhere = true;
  bool locksDuringScan = false;
  peer.onStatusRead = [&] {
    if (peer.statusReads != 3) return;
    // The main window's close: stop the scan, then shut down.
    ForceStopDigitalTVScan();
    ShutdownApplication();
    locksDuringScan = ControlLocksReady() == 1;
  };
  Application->Terminated = false;
  scan(request(kFullScan, 12, kScanFullSegment));
  EXPECT_TRUE(locksDuringScan);
  EXPECT_EQ(peer.tunedKHz().size(), 3u);
  EXPECT_EQ(ShutdownAfterScan, 0u);
  EXPECT_EQ(ControlLocksReady(), 0u);
  EXPECT_TRUE(Application->Terminated);
  Application->Terminated = false;
}

// ---- the scan page

TEST_F(ChannelScanTest, TheScanPageSeesTheProgressOf150And40StepsAndTheFoundCount) {
  quillon.setResult("QLN_CheckDigitalTVNetworkType", kDvbT);
  peer.lockEverywhere = true;
  struct Case {
    DWORD steps;
    std::vector<std::u16string> firstMoves;
  };
  // 150 steps: the first 50 percents take two steps, the rest one; 40 steps: 2 or 3 percent each.
  for (const Case& c : {Case{150, {u"0", u"0", u"1", u"1", u"2"}}, Case{40, {u"0", u"3", u"6", u"9", u"12"}}}) {
    SCOPED_TRACE(c.steps);
    windows.clearLog();
    peer.log.clear();
    // One service on each of the first two frequencies.
    peer.transports.clear();
    peer.onAir(474'000, kNone, {service(0x10, 0x100, 1, "one")});
    peer.onAir(482'000, kNone, {service(0x11, 0x100, 1, "two")});
    Form11->Label_Available_channel_Count->Caption = u"0";
    PROGRAM_SCAN_PARAMETER r = request(kRegionScan, 19, 0);
    r.ScanBandWidth = 8;
    r.ScanFrequencyEnd = 474'000'000;
    r.ScanFrequencyMajor = 474'000'000 + (c.steps - 1) * 8'000'000;
    scan(r);
    EXPECT_EQ(peer.tunedKHz().size(), c.steps);
    std::vector<std::u16string> moves;
    for (const auto& call : windows.calls("TForm11::SetScanProgress")) moves.push_back(call.args.at(0));
    ASSERT_EQ(moves.size(), 1u + c.steps);
    EXPECT_EQ(std::vector<std::u16string>(moves.begin(), moves.begin() + 5), c.firstMoves);
    EXPECT_EQ(moves.back(), u"100");
    EXPECT_TRUE(std::is_sorted(moves.begin(), moves.end(), [](const std::u16string& a, const std::u16string& b) {
      return std::stoi(std::string(a.begin(), a.end())) < std::stoi(std::string(b.begin(), b.end()));
    }));
    EXPECT_EQ(foundCount(), u"2");
  }
}

// ---- requests the plans cannot serve

TEST_F(ChannelScanTest, ARequestOutsideThePlansIsRefusedWithNothingTuned) {
  struct Case {
    const char* what;
    PROGRAM_SCAN_PARAMETER request;
  };
  auto with = [](PROGRAM_SCAN_PARAMETER r, auto change) {
    change(r);
    return r;
  };
  const Case cases[] = {
      {"prefecture 47", with(request(kRegionScan, 12, kScanFullSegment), [](auto& r) { r.JapanRegionType = 47; })},
      {"bandwidth 0", with(request(kRegionScan, 19, 0), [](auto& r) {
         r.ScanBandWidth = 0;
         r.ScanFrequencyMajor = 474'000'000;
         r.ScanFrequencyEnd = 858'000'000;
       })},
      {"BS index 12", with(request(kSingleScan, 12, kScanBS), [](auto& r) { r.ScanChannelNumberMajor = 12; })},
      {"CS index 12", with(request(kSingleScan, 12, kScanCS), [](auto& r) { r.ScanChannelNumberMajor = 12; })},
      {"cable channel 0", with(request(kSingleScan, 12, kScanCable), [](auto& r) { r.ScanChannelNumberMajor = 0; })},
      {"cable channel 64", with(request(kSingleScan, 12, kScanCable), [](auto& r) { r.ScanChannelNumberMajor = 64; })},
      {"channel 269", with(request(kSingleScan, 13, kScanFullSegment), [](auto& r) { r.ScanChannelNumberMajor = 269; })},
      {"channel range to 300", with(request(kRegionScan, 13, kScanOneSegment), [](auto& r) {
         r.ScanChannelNumberMajor = 14;
         r.ScanChannelNumberEnd = 300;
       })},
      {"scan type 3", request(3, 12, kScanFullSegment)},
  };
  Form11->Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quillon.calls.clear();
    windows.clearLog();
    DigitalTVScanProcedure(&c.request);
    EXPECT_TRUE(peer.log.empty());
    EXPECT_EQ(quillon.callCount("QLN_StopFilterGraph"), 0u);
    EXPECT_EQ(ScanRunning, 0u);
    ASSERT_EQ(told(windows).size(), 1u);
    EXPECT_NE(told(windows)[0].find(u"The channel scan cannot start"), std::u16string::npos);
    // In the skin, over the menu window whose scan page asked, answered before the scan returns.
    EXPECT_EQ(windows.calls("TForm10::ShowMessageOver")[0].args[1], u"TForm11");
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_EQ(QuestionBoxShowing, 0u);
  }
  Form11->Hide();
  // The satellite index is checked only when a satellite band is asked for, and an ISDB band
  // bit only on an ISDB device; a three-segment entry outside 1..9 scans nothing in its band.
  windows.clearLog();
  for (PROGRAM_SCAN_PARAMETER r :
       {with(request(kSingleScan, 12, kScanThreeSegment), [](auto& p) { p.ScanChannelNumberMajor = 99; }),
        with(request(kSingleScan, 12, kScanThreeSegment), [](auto& p) { p.Scan3SegmentIndex = 10; })})
    scan(r);
  EXPECT_TRUE(told(windows).empty());
  EXPECT_TRUE(peer.log.empty());
}

// ---- the graph around the scan

TEST_F(ChannelScanTest, WithoutALiveSourceTheScanOnlyStopsTheGraph) {
  DestructDirectShowFilterGraphic();
  quillon.calls.clear();
  scan(request(kFullScan, 12, kScanFullSegment));
  EXPECT_TRUE(peer.log.empty());
  EXPECT_EQ(quillon.callCount("QLN_RunFilterGraph"), 0u);
}

TEST_F(ChannelScanTest, AGraphThatWillNotRunEndsTheScanBeforeAnythingIsCleared) {
  WORD logical = 0;
  Program p = service(0x20, 0x100, 1, "kept");
  WriteProgramInformationToRelativeFiles(27, 557'143'000, 6, kNetworkKindFullSegment, kNone, kNone, &p.info, &logical);
  quillon.fail("QLN_RunFilterGraph");
  scan(request(kFullScan, 12, kScanFullSegment));
  EXPECT_TRUE(peer.log.empty());
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(quillon.callCount("QLN_SetHardwarePidFiltering"), 1u);
}

TEST(ChannelStatusBars, StrengthGoesToTheQualityBarsAndQualityToTheStrengthBarsWhileLocked) {
  // Both bar functions act on their own capability flags; the values they are handed are what
  // this checks, through the bars that show.
  FirstSignalFlag = SecondSignalFlag = 1;
  uikit::VirtualTime time;
  viewerkit::FakeWindows windows;
  CurrentQuillonSource = kSourceLive;
  auto level = [] {
    const TImage* bars[] = {Form1->Image_TV_SignalLevel1, Form1->Image_TV_SignalLevel2, Form1->Image_TV_SignalLevel3,
                            Form1->Image_TV_SignalLevel4, Form1->Image_TV_SignalLevel5};
    for (int i = 5; i >= 1; --i)
      if (bars[i - 1]->Visible) return i;
    return 0;
  };
  const TuningChannelStatus locked{1, 1, 30, 5};  // strength 30 of 30: level 5; quality 5 would be level 1
  DigitalTVShowChannelStatus(&locked);
  EXPECT_EQ(level(), 5);
  const TuningChannelStatus unlocked{1, 0, 30, 90};
  DigitalTVShowChannelStatus(&unlocked);
  EXPECT_EQ(level(), 0);
  FirstSignalFlag = SecondSignalFlag = 0;
  // Now the strength bars act, and they get the quality.
  const TuningChannelStatus other{1, 1, 95, 60};
  DigitalTVShowChannelStatus(&other);
  EXPECT_EQ(level(), 1 + 1);  // 60 percent: level 2
  CurrentQuillonSource = kSourceNone;
}

}  // namespace
