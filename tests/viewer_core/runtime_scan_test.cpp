// The run-time SI scan over FakeQuillon's scripted parser on a set-up ISDB-T device with three
// stored channels: the job cycle, EPG intake, the program check and transport replacement, the
// reference time of the full EPG job and the parsing-type table.
#include "viewer/core/runtime_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/path.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/device_fixture.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/installation.h"
#include "tests/viewer_kit/fake_windows.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/playback.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/tabs/ChannelTabs.h"

namespace {

using namespace viewer;
using Event = viewerkit::FakeQuillon::Event;
using Program = viewerkit::FakeQuillon::Program;

// ---- the reference time of the full EPG job

EPG_PROGRAM_INFO startingAt(WORD y, BYTE mo, BYTE d, BYTE h, BYTE mi, BYTE s, BYTE dh, BYTE dm, BYTE ds) {
  EPG_PROGRAM_INFO e = defaultEPGProgramInfo();
  e.StartYear = y;
  e.StartMonth = mo;
  e.StartDay = d;
  // Three is Wednesday, which is right for 28 February 2024 but not for most dates below: 31
  // December 2023, for one, was a Sunday. That lets the tests see that the weekday is passed on
  // from the event and not worked out from the resulting date.
  e.StartDayOfWeek = 3;
  e.StartHour = h;
  e.StartMinute = mi;
  e.StartSecond = s;
  e.DurationHour = dh;
  e.DurationMinute = dm;
  e.DurationSecond = ds;
  return e;
}

// An event and the moment it should end. Weekday and milliseconds are left out because they are
// the same for every case: 3 and 0.
struct ReferenceCase {
  EPG_PROGRAM_INFO following;
  WORD year, month, day, hour, minute, second;
};

TEST(FullEPGReferenceTime, IsTheEndOfTheFollowingEventWithEveryCarry) {
  // The 99:59:59 row goes 12:00:00 + 99:59:59 = 111:59:59, which is four days and 15:59:59.
  // December 30 plus four days passes the year's end to January 3. In the row with 255 minutes and
  // 255 seconds, the seconds give 4 minutes 15, the minutes become 259, or 4 hours 19, and the end
  // is 04:19:15.
  const ReferenceCase cases[] = {
      {startingAt(2024, 2, 28, 23, 30, 0, 1, 0, 0), 2024, 2, 29, 0, 30, 0},
      {startingAt(2023, 2, 28, 23, 30, 0, 1, 0, 0), 2023, 3, 1, 0, 30, 0},
      {startingAt(2023, 12, 31, 23, 59, 59, 0, 0, 1), 2024, 1, 1, 0, 0, 0},
      {startingAt(2023, 4, 30, 20, 15, 30, 0, 44, 30), 2023, 4, 30, 21, 0, 0},
      // Broadcast durations out of range carry as often as needed: 99:59:59 is four days on.
      {startingAt(2023, 12, 30, 12, 0, 0, 99, 59, 59), 2024, 1, 3, 15, 59, 59},
      {startingAt(2023, 1, 1, 0, 0, 0, 0, 255, 255), 2023, 1, 1, 4, 19, 15},
      // Centuries are leap years only every fourth.
      {startingAt(2100, 2, 28, 23, 30, 0, 1, 0, 0), 2100, 3, 1, 0, 30, 0},
      {startingAt(2000, 2, 28, 23, 30, 0, 1, 0, 0), 2000, 2, 29, 0, 30, 0},
  };
  for (const ReferenceCase& c : cases) {
    const SYSTEMTIME t = FullEPGReferenceTime(c.following);
    // All fields are compared as one vector, so that a failure prints the whole date and not just
    // the first field that differs. The BYTE fields of the message are cast to int because a
    // stream would print them as characters.
    EXPECT_EQ((std::vector<int>{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds}),
              (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second, 0}))
        << c.following.StartYear << "-" << int(c.following.StartMonth) << "-" << int(c.following.StartDay);
    EXPECT_EQ(t.wDayOfWeek, 3);  // the following event's, as the parser was given it
    // SystemTimeToFileTime refuses a month, day or time out of range, so success means that no
    // carry was left undone. It ignores the weekday, so the fixed 3 does not disturb it.
    SYSTEMTIME copy = t;
    FILETIME f;
    EXPECT_TRUE(SystemTimeToFileTime(&copy, &f));
  }
}

TEST(FullEPGReferenceTime, AStartThatIsNoDateGivesNoReferenceTime) {
  for (const EPG_PROGRAM_INFO& e :
       {startingAt(2023, 13, 1, 0, 0, 0, 1, 0, 0), startingAt(2023, 0, 1, 0, 0, 0, 1, 0, 0),
        startingAt(2023, 1, 32, 0, 0, 0, 1, 0, 0), startingAt(2023, 2, 29, 0, 0, 0, 1, 0, 0),
        startingAt(2023, 1, 0, 0, 0, 0, 1, 0, 0), startingAt(2023, 1, 1, 24, 0, 0, 1, 0, 0),
        startingAt(2023, 1, 1, 0, 60, 0, 1, 0, 0), startingAt(2100, 2, 29, 0, 0, 0, 1, 0, 0)}) {
    // Each start breaks one field and keeps a plain one-hour duration. Unlike an oversized
    // duration, which carries, an impossible start is not normalised: 24:00 does not become the
    // next day but gives a time of all zeros.
    const SYSTEMTIME t = FullEPGReferenceTime(e);
    EXPECT_EQ((std::vector<int>{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}),
              (std::vector<int>{0, 0, 0, 0, 0, 0}));
  }
}

// ---- the parsing-type table

TEST(ChannelSIParsingType, FollowsTheTableRowByRow) {
  struct Row {
    DWORD type, kind, frequency, parsing;
  };
  // The result for a type the table has no row for. It is tested for a gap inside the range (6),
  // for the value just past the end (19) and for the largest DWORD.
  constexpr DWORD kNone = 0xFFFFFFFF;
  // Most types ignore kind and frequency. Type 12 turns on the frequency alone, and its two rows
  // sit on either side of the limit: 472999999 gives 12 and 473000000 gives 11. Types 13, 14, 15
  // and 17 turn on the kind, each in its own way: kind 3 gives 9 under types 14 and 15 but 12
  // under type 17.
  const Row rows[] = {
      {0, 3, 0, 0},          {1, 0, 0, 1},          {2, 0, 0, 2},          {3, 0, 0, 3},
      {4, 0, 0, 4},          {5, 1, 0, 5},          {7, 0, 0, 7},          {8, 0, 0, 8},
      {9, 4, 0, 9},          {10, 0, 0, 10},        {11, 0, 0, 11},        {12, 0, 472999999, 12},
      {12, 0, 473000000, 11}, {13, 0, 0, 13},       {13, 1, 0, 11},        {13, 5, 0, 11},
      {17, 0, 0, 13},        {17, 1, 0, 11},        {17, 2, 0, 12},        {17, 3, 0, 12},
      {14, 3, 0, 9},         {14, 4, 0, 9},         {14, 0, 0, 13},        {14, 1, 0, 11},
      {14, 2, 0, 12},        {15, 3, 0, 9},         {15, 0, 0, 13},        {15, 1, 0, 11},
      {15, 5, 0, 12},        {16, 0, 0, 14},        {18, 0, 0, 15},        {6, 0, 0, kNone},
      {19, 0, 0, kNone},     {0xFFFFFFFF, 0, 0, kNone},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ChannelSIParsingType(r.type, r.kind, r.frequency), r.parsing)
        << "type " << r.type << " kind " << r.kind << " at " << r.frequency;

  viewerkit::FakeQuillon quillon;
  BindQuillonImports(quillon.table(), u"Quillon");
  // Type 6 has no parsing type, so this call must not reach the library. The log checked below
  // holds just the one entry that the type 12 call makes.
  SetChannelSIParsingTypes(6, 0, 0);
  SetChannelSIParsingTypes(12, 0, 473000000);
  EXPECT_EQ(quillon.detailsOf("QLN_SetChannelSIParsingType"), std::vector<std::string>{"11, 0"});
  // The bound table comes from a fake local to this test, so the imports are unbound before it
  // goes out of scope and no later test is left bound to it.
  UnbindQuillonImports();
}

// ---- the scan over the scripted parser

constexpr auto& kFriendly = viewerkit::kDeviceFriendlyName;
constexpr auto& kPath = viewerkit::kDevicePath;
constexpr DWORD kFirstHz = 557'143'000;
constexpr DWORD kSecondHz = 563'143'000;
// For the full-segment tests this is the sign of what happened to the transport: it still reads
// 0x7FE0 when the stored channels were left alone, and 0xFFFFFFFF once a change of streams has had
// them stored again.
constexpr DWORD kFirstTsid = 0x7FE0;

// Builds a service as the parser would report it, with the clock reference on the video PID. The
// name stays in `serviceName`; whoever stores the service must point the record at a buffer of its
// own. For service A, the numbers seen in the logged trigger calls are 1024 (0x400), 496 (0x1F0),
// 256 (0x100) and 272 (0x110).
Program service(WORD serviceId, WORD virtualNumber, WORD pmt, WORD video, WORD audio, const char* name) {
  Program p;
  p.info.ProgramNumber = serviceId;
  p.info.VirtualChannelNumber = virtualNumber;
  p.info.PMTPID = pmt;
  p.info.PCRPID = video;
  p.info.VideoPID = video;
  p.info.VideoStreamType = 2;
  p.info.AudioPID[0] = audio;
  p.info.AudioStreamType[0] = 15;
  p.info.AudioCount = 1;
  p.serviceName = name;
  return p;
}

// An event of the night of 28 February 2024 (hours below 12 are on the 29th).
Event event(BYTE hour, BYTE minute, const char* name, const char* text) {
  Event e;
  // Each event lasts half an hour, so the one at 23:30 ends at 00:00 on 29 February. The reference
  // time of the full job has to cross that midnight, into a leap day.
  e.info = startingAt(2024, 2, hour < 12 ? 29 : 28, hour, minute, 0, 0, 30, 0);
  // Service A, which is the one on channel 1 that the event tests play.
  e.info.ServiceID = 0x400;
  e.name = name;
  e.text = text;
  return e;
}

// Plays a stored channel over the scripted parser. A test sets what the parser will report, ends
// the job with finishJob and then reads the lists, the logged calls and the balance of records.
// The channels have to be stored before one is played: storing also fills `firstTransport`, which
// playChannel then gives the parser as the content of the broadcast.
class RuntimeScanTest : public viewerkit::DeviceFixture {
 protected:
  RuntimeScanTest() : DeviceFixture(/*recordsFolder=*/true) {
    // These are globals of the viewer and outlive a test, so without this a job left running by
    // one test would set the starting point of the next.
    EPGJobKind = FullEPGScanDue = FullEPGItemsShown = 0;
  }
  void resetState() override { forms::tabs::ResetAll(); }

  // Services A (0x400) and B (0x401) on the first transport, C (0x500) on the second; the
  // first transport's services as its broadcast announces them in `firstTransport`.
  void storeChannels() {
    firstTransport = {service(0x400, 0x1E01, 0x1F0, 0x100, 0x110, "A"),
                      service(0x401, 0x1E02, 0x1F1, 0x200, 0x210, "B")};
    Program c = service(0x500, 0x1F01, 0x1F0, 0x300, 0x310, "C");
    WORD logical = 0;
    for (Program& p : firstTransport) store(30, kFirstHz, kFirstTsid, p, &logical);
    store(31, kSecondHz, 0x7FE1, c, &logical);
    // The channel numbers the tests use come from this sort: the virtual numbers 0x1E01, 0x1E02
    // and 0x1F01 make A channel 1, B channel 2 and C channel 3.
    SortProgramListByVirtualChannelNumber();
    ASSERT_EQ(GetDigitalTVTotalChannelNumber(), 3);
  }
  static void store(WORD channel, DWORD hz, DWORD tsid, const Program& p, WORD* logical) {
    // Works on a copy, because the name pointer set below leads into a local buffer that is gone
    // when this function returns. The name is counted and has no terminator.
    MPEG2_PROGRAM_INFO info = p.info;
    std::vector<BYTE> name(p.serviceName.begin(), p.serviceName.end());
    info.ServiceNameLength = static_cast<WORD>(name.size());
    info.pServiceName = name.data();
    WriteProgramInformationToRelativeFiles(channel, hz, 6, kNetworkKindFullSegment, 0xFFFFFFFF, tsid, &info,
                                           logical);
  }
  // The menu window's tabs for full-segment and one-segment services, as it sets them up; the
  // list views follow the broadcast only for a tab's selected row.
  static void useChannelTabs() {
    ChannelTabs[0].Kind = kNetworkKindFullSegment;
    ChannelTabs[1].Kind = kNetworkKindOneSegment;
  }
  static void selectPlayingRow() {
    // Looks up the row of channel 1, so it can be called only after useChannelTabs has given the
    // tabs their kinds and the channels have been stored.
    for (ChannelTabRecord& tab : ChannelTabs)
      if (tab.Kind == kNetworkKindFullSegment) tab.SelectedRow = Form11->GetChannelRowIndex(1);
  }
  void playChannel(WORD channel) {
    LoadCurrentProgram(channel);
    ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
    ASSERT_EQ(Play(nullptr), 1u);
    // Starting playback has already triggered a run-time job, so the first finishJob of a test
    // ends that one.
    ASSERT_EQ(EPGJobKind, kRunTimeInformationJob);
    quillon.parser.programs = firstTransport;
    // Drops the calls made while the graph was built and started, the first run-time trigger among
    // them. The counts in the tests therefore cover only what the scan itself does afterwards.
    quillon.calls.clear();
  }
  // Ends the running job and runs one step of the scan.
  void finishJob() {
    // The step that follows takes the results of the finished job and may start the next one, so
    // whatever the parser is to report must be set before this is called.
    quillon.tuner.parserStatus = PARSER_SCAN_DONE;
    DigitalTVRunTimeChannelInformationScan();
  }
  std::vector<std::string> listedNames() const {
    std::vector<std::string> names;
    for (DWORD i = 0; i < GetEPGListCount(); ++i) {
      EPG_PROGRAM_INFO e;
      InitialEPGProgramInfo(&e);
      if (!GetEPGListItem(i, &e)) continue;
      names.emplace_back(reinterpret_cast<const char*>(e.pEventName), e.EventNameLength);
      // The name and text buffers of an item that was read belong to the caller, here and in the
      // other readers below.
      delete[] e.pEventName;
      delete[] e.pEventText;
    }
    return names;
  }
  // The services of the channel list: service id and network kind per channel.
  std::vector<std::pair<WORD, DWORD>> channels() const {
    std::vector<std::pair<WORD, DWORD>> out;
    // Channels are counted from 1, unlike the items of the EPG list, which start at 0.
    for (WORD i = 1; i <= GetDigitalTVTotalChannelNumber(); ++i) {
      PROGRAM_LIST_INFO r;
      InitialProgramListInfo(&r);
      if (ReadProgramListInfo(i, &r)) out.emplace_back(r.ServiceId, r.NetworkKind);
    }
    // Sorted by service id, so that the expectations do not depend on the order in which the
    // channels were stored again.
    std::sort(out.begin(), out.end());
    return out;
  }
  void expectEveryRecordReleased() const {
    EXPECT_EQ(quillon.liveParserRecords(), 0u);
    // Stray releases are checked as well as the totals, since one release too many could otherwise
    // make up for a record that was leaked.
    EXPECT_EQ(quillon.strayReleases, 0u);
    EXPECT_EQ(quillon.parser.recordsAllocated, quillon.parser.recordsReleased);
  }

  std::vector<Program> firstTransport;
};

TEST_F(RuntimeScanTest, RunTimeJobThenOneFullEPGJobThenRunTimeJobs) {
  storeChannels();
  playChannel(1);
  quillon.parser.runTimeEvents = {event(23, 0, "present", "p"), event(23, 30, "following", "f")};
  // The full job repeats the two events that the run-time job has already delivered, which shows
  // that the list takes each event once.
  quillon.parser.fullEvents = {event(23, 0, "present", "p"), event(23, 30, "following", "f"),
                               event(0, 30, "late", ""), event(1, 0, "night", ""), event(2, 0, "small hours", "")};
  // While the run-time job runs nothing is taken.
  DigitalTVRunTimeChannelInformationScan();
  EXPECT_EQ(GetEPGListCount(), 0u);

  finishJob();
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"present", "following"}));
  // The full job's reference time is the end of the following event.
  ASSERT_EQ(quillon.detailsOf("QLN_TrigerEPG").size(), 1u);
  // The following event starts at 23:30 and lasts 30 minutes, which gives 2024-02-29 00:00:00. The
  // weekday stays 3 although the 29th is a Thursday, because it is copied from the event.
  EXPECT_EQ(quillon.detailsOf("QLN_TrigerEPG")[0], "1024, 2024-02-29 00:00:00 dow 3, 496, 256, 272, 256");
  EXPECT_EQ(EPGJobKind, kFullEPGJob);
  EXPECT_EQ(FullEPGScanDue, 0u);

  // Its items flow into the list while it runs, each once.
  quillon.parser.fullEventsOut = 3;
  DigitalTVRunTimeChannelInformationScan();
  // The second step finds nothing new: the parser has still put out only three items, and they
  // have been taken. The count checked next would be higher if they were read again.
  DigitalTVRunTimeChannelInformationScan();
  EXPECT_EQ(FullEPGItemsShown, 3u);
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"present", "following", "late"}));
  finishJob();
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"present", "following", "late", "night", "small hours"}));
  // Two items from the run-time job, three while the full job ran and the last two when it ended.
  // Any item fetched twice would raise the sum.
  EXPECT_EQ(quillon.callCount("QLN_GetInfomationEPG"), 2u + 3u + 2u);
  EXPECT_EQ(EPGJobKind, kRunTimeInformationJob);
  EXPECT_EQ(quillon.detailsOf("QLN_TrigerRunTimeInformationScan"),
            std::vector<std::string>{"1024, 496, 256, 272, 256"});

  // The present event unchanged: run-time jobs follow one another.
  for (int i = 0; i < 3; ++i) finishJob();
  EXPECT_EQ(quillon.detailsOf("QLN_TrigerEPG").size(), 1u);
  // One trigger after the full job and one after each of the three run-time jobs. The full job is
  // not asked for again while the present event stays the same.
  EXPECT_EQ(quillon.callCount("QLN_TrigerRunTimeInformationScan"), 4u);
  EXPECT_EQ(GetEPGListCount(), 5u);
  // Nothing was replaced or replayed: the transport keeps its stored TSID.
  EXPECT_EQ(quillon.callCount("QLN_DTVTuneChannel"), 0u);
  EXPECT_EQ(GetCurrentTSID(), kFirstTsid);
  EXPECT_EQ(GetDigitalTVTotalChannelNumber(), 3);
  expectEveryRecordReleased();
}

// The broadcast's clock read now: `hour`:`minute` on the night of the events.
BROADCAST_TIME_INFO broadcastClockAt(BYTE hour, BYTE minute) {
  BROADCAST_TIME_INFO c{};
  c.Valid = 1;
  // SYSTEMTIME has the weekday before the day, so the 3 is Wednesday and the 28 the day. The date
  // is fixed, so only hours before midnight make sense here.
  c.BroadcastTime = SYSTEMTIME{2024, 2, 3, 28, hour, minute, 0, 0};
  // Ties the reading to the moment it was received, from which the broadcast's time can be carried
  // forward as the virtual clock advances.
  GetSystemTimeAsFileTime(&c.ReceivedAt);
  return c;
}

std::string presentName() {
  EPG_PROGRAM_INFO e;
  InitialEPGProgramInfo(&e);
  if (!GetEPGListPresentItem(&e)) return "(none)";
  std::string name(reinterpret_cast<const char*>(e.pEventName), e.EventNameLength);
  delete[] e.pEventName;
  delete[] e.pEventText;
  return name;
}

TEST_F(RuntimeScanTest, TheEventOnAirFollowsTheBroadcastsClockAndATuneForgetsIt) {
  // The computer's clock says 21:40 while the broadcast's says 23:40, past the end of the event
  // its present/following table still names as present.
  time.setLocalTime(SYSTEMTIME{2024, 2, 3, 28, 21, 40, 0, 0});
  storeChannels();
  playChannel(1);
  quillon.parser.runTimeEvents = {event(23, 0, "present", "p"), event(23, 30, "following", "f")};
  // At 23:40 the event that began at 23:30 is on air, while by the computer's 21:40 neither event
  // would have begun. The name returned below therefore tells which clock was used.
  quillon.parser.clock = broadcastClockAt(23, 40);
  finishJob();
  ASSERT_EQ(listedNames(), (std::vector<std::string>{"present", "following"}));
  // Clears what the finished job drew, so that the counts below hold only the redraws caused by
  // the change of the event on air.
  windows.clearLog();
  DigitalTVRunTimeChannelInformationScan();
  EXPECT_EQ(presentName(), "following");
  // The views are drawn again for it once, not at every tick.
  DigitalTVRunTimeChannelInformationScan();
  EXPECT_EQ(windows.calls("TForm1::ShowChannelInformation").size(), 1u);
  EXPECT_EQ(windows.calls("TForm11::ReloadEPGRows").size(), 1u);
  SYSTEMTIME start{};
  ASSERT_EQ(GetEPGListPresentStartTime(&start), 1u);
  EXPECT_EQ(start.wHour * 100 + start.wMinute, 2330);

  // Past the last event the list knows, nothing is shown as on air.
  time.advance(25 * 60 * 1000);
  // The broadcast's clock has moved on from 23:40 to 00:05, past the end of the last event at
  // 00:00. No new reading was given, so the scan has to add the elapsed time itself.
  DigitalTVRunTimeChannelInformationScan();
  EXPECT_EQ(presentName(), "(none)");
  EXPECT_EQ(windows.calls("TForm1::ShowChannelInformation").size(), 2u);

  // Another transport: its tune forgets the clock, and the reading the parser still holds from
  // the transport before is not taken again.
  LoadCurrentProgram(3);
  // Channel 3 is service C on the second transport, so playing it needs a real tune. A change
  // between A and B would not do for this test.
  ASSERT_EQ(Play(nullptr), 1u);
  ASSERT_EQ(quillon.callCount("QLN_DTVTuneChannel"), 1u);
  SYSTEMTIME now{};
  DigitalTVRunTimeChannelInformationScan();
  // The parser still holds the 23:40 reading of the first transport here; taking it would date the
  // new transport's events by another broadcaster's clock.
  EXPECT_EQ(GetBroadcastClockTime(&now), 0u);
  quillon.parser.clock = broadcastClockAt(23, 0);
  DigitalTVRunTimeChannelInformationScan();
  ASSERT_EQ(GetBroadcastClockTime(&now), 1u);
  EXPECT_EQ(now.wHour * 100 + now.wMinute, 2300);
}

TEST_F(RuntimeScanTest, APresentEventWhoseTextAloneChangedRebuildsTheList) {
  storeChannels();
  playChannel(1);
  quillon.parser.runTimeEvents = {event(23, 0, "present", "p"), event(23, 30, "following", "f")};
  finishJob();
  // Copied before the text is revised, so the full job repeats the same present event and adds
  // only the one at midnight, which makes three items.
  quillon.parser.fullEvents = quillon.parser.runTimeEvents;
  quillon.parser.fullEvents.push_back(event(0, 0, "midnight", ""));
  finishJob();
  ASSERT_EQ(GetEPGListCount(), 3u);
  ASSERT_EQ(EPGJobKind, kRunTimeInformationJob);

  // Name and times stay as they were; the longer text is the only difference the scan can find.
  quillon.parser.runTimeEvents[0].text = "p, revised";
  finishJob();
  // The midnight event is gone, which shows that the list was emptied and built from the new
  // run-time items, not corrected in place.
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"present", "following"}));
  EPG_PROGRAM_INFO present;
  InitialEPGProgramInfo(&present);
  ASSERT_TRUE(GetEPGListItem(0, &present));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(present.pEventText), present.EventTextLength), "p, revised");
  delete[] present.pEventName;
  delete[] present.pEventText;
  // A change of the present event asks for the schedule again.
  EXPECT_EQ(EPGJobKind, kFullEPGJob);
  EXPECT_EQ(quillon.detailsOf("QLN_TrigerEPG").size(), 2u);
  expectEveryRecordReleased();
}

TEST_F(RuntimeScanTest, AProgramChangeDuringTheFullJobRestartsTheCycle) {
  storeChannels();
  playChannel(1);
  quillon.parser.runTimeEvents = {event(23, 0, "present", "p"), event(23, 30, "following", "f")};
  finishJob();
  ASSERT_EQ(EPGJobKind, kFullEPGJob);
  quillon.parser.programChanged = 1;
  // The job has not been marked as done, so the scan must act on the change in the middle of it.
  DigitalTVRunTimeChannelInformationScan();
  EXPECT_EQ(quillon.callCount("QLN_StopParsingEngine"), 1u);
  EXPECT_EQ(GetEPGListCount(), 0u);
  EXPECT_EQ(EPGJobKind, kRunTimeInformationJob);
  // Set again after the full job had cleared it, so that the restarted cycle will ask for the new
  // program's schedule.
  EXPECT_EQ(FullEPGScanDue, 1u);
  EXPECT_EQ(quillon.callCount("QLN_TrigerRunTimeInformationScan"), 1u);
}

TEST_F(RuntimeScanTest, AStoppedParserGetsARunTimeJob) {
  storeChannels();
  playChannel(1);
  quillon.tuner.parserStatus = STOP_PARSER_SCAN;
  // Cleared by hand, so that the 1 expected below can only come from the step under test.
  FullEPGScanDue = 0;
  DigitalTVRunTimeChannelInformationScan();
  EXPECT_EQ(quillon.callCount("QLN_TrigerRunTimeInformationScan"), 1u);
  EXPECT_EQ(FullEPGScanDue, 1u);  // no full-job item was ever shown
}

TEST_F(RuntimeScanTest, ANewServiceReplacesTheTransportOnlyInJapan) {
  // The location where nothing may change comes first: its round ends by clearing the store for
  // the next one, while the round that replaces the transport runs last and is checked as it
  // stands.
  for (DWORD location : {2u, 1u}) {
    SCOPED_TRACE(location);
    IsdbtLocation = location;
    storeChannels();
    playChannel(1);
    quillon.parser.programs.push_back(service(0x402, 0x1E03, 0x1F2, 0x180, 0x190, "D"));
    finishJob();
    if (location != 1) {
      EXPECT_EQ(GetDigitalTVTotalChannelNumber(), 3);
      EXPECT_EQ(quillon.callCount("QLN_DTVTuneChannel"), 0u);
      // Takes down the graph, the stored files and the list, so that storeChannels starts from
      // nothing in the second round and its count of three holds again.
      DestructDirectShowFilterGraphic();
      DeleteProgramFiles();
      ASSERT_EQ(InitialDigitalTVRelatedFilesAndDataStructure(), 1u);
      ClearProgramList();
      continue;
    }
    // The new service is stored with its transport, and C, which is on the other transport, is
    // left as it was.
    EXPECT_EQ(channels(), (std::vector<std::pair<WORD, DWORD>>{{0x400, 0}, {0x401, 0}, {0x402, 0}, {0x500, 0}}));
    // The service that was current plays on.
    EXPECT_EQ(GetCurrentProgramServiceID(), 0x400);
    EXPECT_EQ(FullEPGScanDue, 0u);
    EXPECT_TRUE(std::filesystem::exists(
        std::filesystem::path(win32::hostPath(DeviceDataFolder)) / "557143000_ffffffff.fre"));
  }
  expectEveryRecordReleased();
}

TEST_F(RuntimeScanTest, AMissingCurrentProgramAlwaysReplacesTheTransport) {
  // A location where a new service alone does not replace the transport, so the replacement seen
  // below is due to the missing program.
  IsdbtLocation = 2;
  storeChannels();
  playChannel(1);
  // Only B is still on the air, while A, the service being played, has gone.
  quillon.parser.programs = {firstTransport[1]};
  finishJob();
  EXPECT_EQ(channels(), (std::vector<std::pair<WORD, DWORD>>{{0x401, 0}, {0x500, 0}}));
  // With A gone, playback moves to the service left on the same transport. The EPG list is
  // emptied, as its items would belong to the old service.
  EXPECT_EQ(GetCurrentProgramServiceID(), 0x401);
  EXPECT_EQ(GetEPGListCount(), 0u);
  expectEveryRecordReleased();
}

TEST_F(RuntimeScanTest, AOneSegmentServiceNeverReplacesAndIsStoredAsOneSegment) {
  // The location where a new full-segment service would replace the transport, so it is the kind
  // of the service that holds the scan back here.
  IsdbtLocation = 1;
  storeChannels();
  playChannel(1);
  quillon.parser.programs.push_back(service(0x5C8, 0x1E10, 0x1FC8, 0x1FC9, 0x1FCA, "1seg"));
  finishJob();
  // A second finished job shows that the new service is not picked up later either.
  finishJob();
  EXPECT_EQ(GetDigitalTVTotalChannelNumber(), 3);
  EXPECT_EQ(quillon.callCount("QLN_DTVTuneChannel"), 0u);

  // Once the transport is stored again, the one-segment service is kind 1.
  quillon.parser.programs.erase(quillon.parser.programs.begin());
  finishJob();
  EXPECT_EQ(channels(), (std::vector<std::pair<WORD, DWORD>>{{0x401, 0}, {0x500, 0}, {0x5C8, 1}}));
  expectEveryRecordReleased();
}

TEST_F(RuntimeScanTest, EveryRecordIsReleasedOnTheRefusalPaths) {
  storeChannels();
  playChannel(1);
  quillon.parser.runTimeEvents = {event(23, 0, "present", "p"), event(23, 30, "following", "f")};
  quillon.fail("QLN_GetInfomationEPG");
  quillon.fail("QLN_GetProgramInfo");
  finishJob();
  EXPECT_EQ(GetEPGListCount(), 0u);
  // Guards the check of the balance below, which would also hold if the parser had not handed out
  // a single record.
  EXPECT_GT(quillon.parser.recordsAllocated, 0u);
  EXPECT_EQ(GetDigitalTVTotalChannelNumber(), 3);
  expectEveryRecordReleased();
}

TEST_F(RuntimeScanTest, ARecordingTakesTheEventOnAirOnce) {
  storeChannels();
  playChannel(1);
  // Recording starts before any event is known, so the details have to be filled in by the scan
  // while it runs.
  StartRecord();
  ASSERT_EQ(RecordingFlag, 1u);
  quillon.parser.runTimeEvents = {event(23, 0, "present", "on air")};
  finishJob();
  // Another event becomes the present one during the same recording. The recording must keep the
  // first, as its title is that of the programme it began in.
  quillon.parser.runTimeEvents = {event(23, 30, "next", "later")};
  finishJob();
  const RECORD_LIST_INFO& r = CurrentRecordInformation;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.pEventName), r.EventNameLength), "present");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.pEventText), r.EventTextLength), "on air");
  EXPECT_EQ(RecordEventCaptured, 1u);
  StopRecord();
}

}  // namespace

namespace {

std::string serviceNameOf(const MPEG2_PROGRAM_INFO& p) {
  return std::string(reinterpret_cast<const char*>(p.pServiceName), p.ServiceNameLength);
}

TEST_F(RuntimeScanTest, AStreamChangeOfTheCurrentProgramStoresTheTransportAgain) {
  useChannelTabs();
  storeChannels();
  playChannel(1);
  selectPlayingRow();
  // Video and clock reference move together, as service() puts both on one PID. The services
  // themselves stay the same, so only the change of streams can cause the new storing.
  quillon.parser.programs[0].info.VideoPID = 0x101;
  quillon.parser.programs[0].info.PCRPID = 0x101;
  finishJob();
  EXPECT_EQ(channels(), (std::vector<std::pair<WORD, DWORD>>{{0x400, 0}, {0x401, 0}, {0x500, 0}}));
  EXPECT_EQ(GetCurrentProgramServiceID(), 0x400);
  EXPECT_EQ(GetCurrentProgramVideoPID(), 0x101);
  EXPECT_EQ(GetCurrentTSID(), 0xFFFFFFFFu);  // stored again as a scan stores it
  EXPECT_EQ(FullEPGScanDue, 0u);
  expectEveryRecordReleased();
}

TEST_F(RuntimeScanTest, ANameChangeOfTheCurrentProgramIsTakenWithoutStoringTheTransport) {
  useChannelTabs();
  storeChannels();
  playChannel(1);
  selectPlayingRow();
  quillon.parser.programs[0].serviceName = "A renamed";
  finishJob();
  EXPECT_EQ(serviceNameOf(dataStore().currentProgramInfo), "A renamed");
  // The stored TSID is still there, unlike after a change of PIDs, so the new name went into the
  // current program without the transport being stored again.
  EXPECT_EQ(GetCurrentTSID(), kFirstTsid);
  EXPECT_EQ(GetDigitalTVTotalChannelNumber(), 3);
  expectEveryRecordReleased();
}

TEST_F(RuntimeScanTest, CountsOfTheParsersRecordsAreKeptWithinTheirArrays) {
  storeChannels();
  playChannel(1);
  MPEG2_PROGRAM_INFO& a = quillon.parser.programs[0].info;
  // Each count is larger than its array, the last by just one (0x21 is 33 for 32 places). Without
  // a limit, later loops over these counts would read past the end of the record.
  a.AudioCount = 0xFF;
  a.SelectedAudioIndex = 0x40;
  a.CaptionCount = 0xFFFF;
  a.PrivateDataCount = 0x100;
  a.DSMCCCount = 0x21;
  finishJob();
  const MPEG2_PROGRAM_INFO& current = dataStore().currentProgramInfo;
  EXPECT_EQ(current.AudioCount, 8);
  // An index out of range goes back to the first audio stream; it is not cut down to the last one,
  // 7.
  EXPECT_EQ(current.SelectedAudioIndex, 0);
  EXPECT_EQ(current.CaptionCount, 8);
  EXPECT_EQ(current.PrivateDataCount, 32);
  EXPECT_EQ(current.DSMCCCount, 32);
  expectEveryRecordReleased();
}

// The same scan on a device that receives only the one-segment part. There the cycle has no full
// EPG job, and the stored channels are of the one-segment kind.
class PartialSegmentScanTest : public RuntimeScanTest {
 protected:
  // One-segment services of a partial-reception device: A and B share a transport.
  void storeOneSegmentChannels() {
    firstTransport = {service(0x400, 0x1E01, 0x1FC8, 0x1FC9, 0x1FCA, "A"),
                      service(0x401, 0x1E02, 0x1FD0, 0x1FD1, 0x1FD2, "B")};
    for (Program& p : firstTransport) {
      // Stored here directly, because store() writes the full-segment kind. As there, the name
      // pointer is good only for the length of the call.
      MPEG2_PROGRAM_INFO info = p.info;
      std::vector<BYTE> name(p.serviceName.begin(), p.serviceName.end());
      info.ServiceNameLength = static_cast<WORD>(name.size());
      info.pServiceName = name.data();
      WORD logical = 0;
      WriteProgramInformationToRelativeFiles(30, kFirstHz, 6, kNetworkKindOneSegment, 0xFFFFFFFF, kFirstTsid, &info,
                                             &logical);
    }
    SortProgramListByVirtualChannelNumber();
    ASSERT_EQ(GetDigitalTVTotalChannelNumber(), 2);
  }
};

TEST_F(PartialSegmentScanTest, RepeatsRunTimeJobsAndStoresAMissingProgramsTransportWithItsOwnKind) {
  // Set before the channel is played, so that the graph is built for this type of network.
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 11);
  storeOneSegmentChannels();
  playChannel(1);
  ASSERT_EQ(IsISDBNetwork, 1u);
  quillon.parser.runTimeEvents = {event(23, 0, "present", "p"), event(23, 30, "following", "f")};
  finishJob();
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"present", "following"}));
  // A third item is more than the list holds: the list is built again.
  quillon.parser.runTimeEvents.push_back(event(0, 0, "midnight", ""));
  finishJob();
  EXPECT_EQ(listedNames(), (std::vector<std::string>{"present", "following", "midnight"}));
  finishJob();
  EXPECT_EQ(quillon.callCount("QLN_TrigerEPG"), 0u);
  // Three finished jobs, each followed by another run-time job and by no full one. The parsing
  // type is sent again for each of them, hence the three equal entries below.
  EXPECT_EQ(quillon.callCount("QLN_TrigerRunTimeInformationScan"), 3u);
  EXPECT_EQ(quillon.detailsOf("QLN_SetChannelSIParsingType"), (std::vector<std::string>(3, "11, 0")));

  quillon.parser.programs = {firstTransport[1]};
  finishJob();
  // The transport is stored again with kind 1, that of its own services, and A is dropped. The
  // TSID is kept this time, where storing a full-segment transport again left 0xFFFFFFFF.
  EXPECT_EQ(channels(), (std::vector<std::pair<WORD, DWORD>>{{0x401, 1}}));
  EXPECT_EQ(GetCurrentTSID(), kFirstTsid);
  EXPECT_EQ(GetCurrentProgramServiceID(), 0x401);
  expectEveryRecordReleased();
}

}  // namespace
