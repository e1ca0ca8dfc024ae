// EPG and run-time jobs through the whole filter: the events each network type yields, with the
// start times kept or converted as the parsing type says, the schedule's segment stepping, and
// ATSC channels, events and extended texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "sim/ts/atsc/tables.h"
#include "tests/siparser/channels.h"
#include "tests/siparser/program_reader.h"
#include "tests/siparser/rig.h"

namespace {

using namespace siparser_test;

// Runs the test under a fixed time zone (POSIX form) and restores the process's afterwards.
class FixedZone {
 public:
  // TZ belongs to the whole process, and tzset makes the C library take up the new value. POSIX
  // offsets count westward, so "XXX-1" means one hour ahead of UTC. Tests declare the zone before
  // the rig, so the rig is destroyed first, while the zone still holds.
  explicit FixedZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~FixedZone() {
    ::unsetenv("TZ");
    ::tzset();
  }
};

// The start is in seconds on the same scale as kDay, and the duration is in seconds too. An empty
// text still produces a short event descriptor.
ts::dvb::EitEvent event(uint16_t id, int64_t start, uint32_t duration, const char* name, const char* text) {
  ts::dvb::EitEvent e;
  e.eventId = id;
  e.start = start;
  e.duration = duration;
  e.runningStatus = 1;
  e.descriptors.push_back(ts::dvb::shortEventDescriptor("jpn", ts::dvb::rawText(name), ts::dvb::rawText(text)));
  return e;
}

// Midnight on a Wednesday. Events are placed by adding seconds to it, so kDay + 3 * 3600 is 03:00
// and opens the second segment.
const int64_t kDay = ts::dvb::secondsFromCivil(2020, 1, 1);

// The schedule of service 0x0400: two events in each of the first two 3-hour segments, one per
// section, so the sections are 0, 1 and 8, 9.
std::vector<Bytes> isdbSchedule() {
  // A schedule segment covers three hours and owns eight section numbers. E1 and E2 fall in
  // segment 0 as sections 0 and 1; E3 at 03:00 and E4 at 04:30 fall in segment 1 as sections 8 and
  // 9. One event per section is what makes each segment span two sections.
  ts::dvb::EitScheduleLayout layout;
  layout.serviceId = 0x0400;
  layout.transportStreamId = 0x7FE0;
  layout.originalNetworkId = 0x7FE8;
  layout.firstDay = kDay;
  layout.eventsPerSection = 1;
  return ts::dvb::eitSchedule(layout, {event(1, kDay + 0, 1800, "E1", "T1"), event(2, kDay + 3600, 1800, "E2", "T2"),
                                       event(3, kDay + 3 * 3600, 5400, "E3", "T3"),
                                       event(4, kDay + 4 * 3600 + 1800, 60, "E4", "")});
}

TEST(EPGScan, ISDBScheduleKeepsTheBroadcastTimesAndStepsOverSegments) {
  FixedZone zone("XXX-1");  // the computer's zone does not matter for ISDB
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(13, 0);
  ChannelTables channel = isdbtChannel();
  const std::vector<Bytes> schedule = isdbSchedule();
  ASSERT_EQ(schedule.size(), 4u);
  // Byte 6 of a long-form section is its section number. Index 2 is the first section after the
  // gap, so the value 8 proves that the numbering jumps from 1.
  EXPECT_EQ(schedule[2][6], 8);  // section numbers 0, 1, 8, 9
  // The schedule has to be added before stream() is called, because the stream is built from the
  // tables as they stand then.
  channel.add(0x0012, schedule);
  rig.setStream(channel.stream());
  // The arguments repeat what isdbtChannel broadcasts for service 0x0400: its PMT PID, its video
  // and first audio PIDs, and its PCR PID.
  ASSERT_EQ(p->TrigerEPGParser(0x0400, 0x01F0, 0x0111, 0x0112, 0x01FF), S_OK);
  EXPECT_EQ(rig.feedUntilJobEnds(), PARSER_SCAN_DONE);
  DWORD total = 0;
  ASSERT_EQ(p->GetTotalEPGItem(&total), S_OK);
  ASSERT_EQ(total, 4u);
  const ReadEvent e1 = readEvent(p, 1);
  EXPECT_EQ(e1.name, "E1");
  EXPECT_EQ(e1.text, "T1");
  EXPECT_EQ(e1.info.StartYear, 2020);
  EXPECT_EQ(e1.info.StartMonth, 1);
  EXPECT_EQ(e1.info.StartDay, 1);
  EXPECT_EQ(e1.info.StartDayOfWeek, 3);  // Wednesday, counted from Monday = 1
  EXPECT_EQ(e1.info.StartHour, 0);
  EXPECT_EQ(e1.info.DurationMinute, 30);
  EXPECT_EQ(e1.info.ServiceID, 0x0400);
  const ReadEvent e3 = readEvent(p, 3);
  EXPECT_EQ(e3.name, "E3");
  EXPECT_EQ(e3.info.StartHour, 3);
  // Hours and minutes are packed into one number for comparison: 5400 seconds is 1 h 30 min, so
  // 130. The start of E4 is checked the same way, 04:30 becoming 430.
  EXPECT_EQ(e3.info.DurationHour * 100 + e3.info.DurationMinute, 130);
  const ReadEvent e4 = readEvent(p, 4);
  EXPECT_EQ(e4.info.StartHour * 100 + e4.info.StartMinute, 430);
  EXPECT_EQ(e4.text, "");
  // Events are numbered from 1, so 5 is one past the end and must read as an empty name.
  EXPECT_EQ(readEvent(p, 5).name, "");
  // The EPG job rebuilt the program list on its way.
  DWORD programs = 0;
  p->GetChannelProgramNumber(&programs);
  // The PAT lists three programs, but the expected list holds two.
  EXPECT_EQ(programs, 2u);
}

TEST(EPGScan, AMissingSegmentCostsOneHundredFiftySecondsThenTheNextIsRead) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(13, 0);
  ts::dvb::EitScheduleLayout layout;
  layout.serviceId = 0x0400;
  layout.firstDay = kDay;
  std::vector<Bytes> schedule = ts::dvb::eitSchedule(
      layout, {event(1, kDay, 600, "A", ""), event(2, kDay + 3 * 3600, 600, "B", ""), event(3, kDay + 6 * 3600, 600, "C", "")});
  ASSERT_EQ(schedule.size(), 3u);
  // The three events open segments 0, 1 and 2, so their sections are numbered 0, 8 and 16. Erasing
  // the middle one leaves a gap in the numbers, which the job can only discover by waiting.
  schedule.erase(schedule.begin() + 1);  // segment 1 (section 8) never comes
  ChannelTables channel = isdbtChannel();
  channel.add(0x0012, schedule);
  rig.setStream(channel.stream());
  ASSERT_EQ(p->TrigerEPGParser(0x0400, 0x01F0, 0x0111, 0x0112, 0x01FF), S_OK);
  const std::int64_t start = win32::monotonicNow();
  EXPECT_EQ(rig.feedUntilJobEnds(), PARSER_SCAN_DONE);
  // This is a lower bound only, as the job also spends time on its other tables. The clock is read
  // after the trigger, so nothing before that counts towards the 150 seconds.
  EXPECT_GE(win32::monotonicNow() - start, 150 * win32::kTicksPerSecond);
  DWORD total = 0;
  p->GetTotalEPGItem(&total);
  ASSERT_EQ(total, 2u);
  EXPECT_EQ(readEvent(p, 1).name, "A");
  // The list has no hole for the missing segment: C comes from segment 2 but is event 2.
  EXPECT_EQ(readEvent(p, 2).name, "C");
}

TEST(EPGScan, TheScheduleReferenceTimeLetsTheScanJumpAhead) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(13, 0);
  ts::dvb::EitScheduleLayout layout;
  layout.serviceId = 0x0400;
  layout.firstDay = kDay;
  std::vector<Bytes> schedule = ts::dvb::eitSchedule(
      layout, {event(1, kDay, 600, "A", ""), event(2, kDay + 3 * 3600, 600, "B", ""), event(3, kDay + 6 * 3600, 600, "C", "")});
  ASSERT_EQ(schedule.size(), 3u);
  // The carousel sends the latest segment first: it is the first section that started before the
  // reference time, so the scan goes straight to it. The schedule goes on air only once the job
  // asks for it, so the job's first schedule section is the carousel's first.
  std::reverse(schedule.begin(), schedule.end());
  ChannelTables channel = isdbtChannel();
  // This first stream has no EIT at all, which holds the job back at its schedule request.
  rig.setStream(channel.stream());
  // SYSTEMTIME puts the day of the week before the day, so this is Wednesday 1 January 2020,
  // 06:30. C started at 06:00 and B at 03:00, so both precede it, and the order of the carousel
  // decides which is met first.
  ASSERT_EQ(p->SetLastSystemTimeForScheduleEPGReference(SYSTEMTIME{2020, 1, 3, 1, 6, 30, 0, 0}), S_OK);
  ASSERT_EQ(p->TrigerEPGParser(0x0400, 0x01F0, 0x0111, 0x0112, 0x01FF), S_OK);
  // Waits until the job asks for table 0x50, the first schedule table, on PID 0x0012. Putting the
  // schedule on air earlier would let the job join the carousel at some other section.
  rig.feedUntilRequestFor(0x0012, 0x50);
  channel.add(0x0012, schedule);
  rig.setStream(channel.stream());
  EXPECT_EQ(rig.feedUntilJobEnds(), PARSER_SCAN_DONE);
  DWORD total = 0;
  p->GetTotalEPGItem(&total);
  // Having jumped to segment 2, the scan does not go back for A and B, although both are on air.
  ASSERT_EQ(total, 1u);
  EXPECT_EQ(readEvent(p, 1).name, "C");
}

TEST(EPGScan, DVBStartTimesAreConvertedToLocalTime) {
  FixedZone zone("XXX-1");  // UTC+1, no daylight saving
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(4, 1);
  ts::dvb::EitScheduleLayout layout;
  layout.serviceId = 0x0101;
  layout.firstDay = kDay;
  ChannelTables channel = dvbtChannel();
  channel.add(0x0012, ts::dvb::eitSchedule(layout, {event(7, kDay + 12 * 3600, 3600, "Noon", "UTC")}));
  rig.setStream(channel.stream());
  ASSERT_EQ(p->TrigerEPGParser(0x0101, 0x0100, 0x0101, 0x0102, 0x0101), S_OK);
  EXPECT_EQ(rig.feedUntilJobEnds(), PARSER_SCAN_DONE);
  const ReadEvent e = readEvent(p, 1);
  EXPECT_EQ(e.name, "Noon");
  // The event is broadcast at 12:00 UTC, and the zone adds one hour.
  EXPECT_EQ(e.info.StartHour, 13);
  // Counting from Monday = 1 or from Sunday = 0 gives the same number from Monday to Saturday;
  // only a Sunday would differ, 7 against 0.
  EXPECT_EQ(e.info.StartDayOfWeek, 3);  // Wednesday, counted from Sunday = 0
}

TEST(RunTimeScan, ReturnsThePresentAndFollowingEvents) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(13, 0);
  ts::dvb::Eit header;
  header.serviceId = 0x0400;
  header.transportStreamId = 0x7FE0;
  ChannelTables channel = isdbtChannel();
  // The header supplies the service and transport stream ids, and the two events become the
  // present and the following one. The second starts 1800 seconds after midnight, hence the start
  // minute of 30 expected below.
  channel.add(0x0012, ts::dvb::eitPresentFollowing(header, event(10, kDay, 1800, "Now", "present"),
                                                   event(11, kDay + 1800, 1800, "Next", "following")));
  rig.setStream(channel.stream());
  ASSERT_EQ(p->TrigerRunTimeParser(0x0400, 0x01F0, 0x0111, 0x0112, 0x01FF), S_OK);
  EXPECT_EQ(rig.feedUntilJobEnds(), PARSER_SCAN_DONE);
  DWORD total = 0;
  p->GetTotalEPGItem(&total);
  ASSERT_EQ(total, 2u);
  EXPECT_EQ(readEvent(p, 1).name, "Now");
  EXPECT_EQ(readEvent(p, 2).name, "Next");
  EXPECT_EQ(readEvent(p, 2).info.StartMinute, 30);
}

// An ATSC terrestrial stream: one virtual channel, the master guide table, EIT-0 and ETT-0.
ChannelTables atscChannel() {
  ChannelTables c;
  ts::atsc::Vct vct;
  vct.transportStreamId = 0x0ABC;
  ts::atsc::VirtualChannel ch;
  ch.shortName = u"WXYZ";
  ch.major = 30;
  ch.minor = 1;
  ch.channelTsid = 0x0ABC;
  ch.programNumber = 1;
  ch.sourceId = 0x0101;
  // The stream has no PAT or PMT, so this descriptor is the only source of the PCR, video and
  // audio PIDs.
  ch.descriptors = {ts::atsc::serviceLocationDescriptor(0x0031, {{0x02, 0x0031, ""}, {0x81, 0x0034, "eng"}})};
  vct.channels = {ch};
  ts::atsc::Mgt mgt;
  // Each entry maps a table type to its PID: 0x0000 is the virtual channel table, 0x0100 is EIT-0
  // and 0x0200 is ETT-0. The PIDs must agree with the c.add calls below. The size of 100 is
  // nominal, not computed from the sections.
  mgt.tables = {{0x0000, 0x1FFB, 0, 100, {}}, {0x0100, 0x1D00, 0, 100, {}}, {0x0200, 0x1E00, 0, 100, {}}};
  c.add(0x1FFB, {vct.build(), mgt.build()});
  ts::atsc::AtscEit eit;
  eit.sourceId = 0x0101;
  // The second event starts 5400 seconds after the first, exactly when that one ends. The 1 and
  // the 0 after the start times say whether an extended text exists, and only Movie has one.
  eit.events = {{0x0001, 1'000'000'000, 1, 5400, {ts::atsc::latinString("eng", "Movie"), ts::atsc::latinString("spa", "Pelicula")}, {}},
                {0x0002, 1'000'005'400, 0, 1800, {ts::atsc::latinString("eng", "News")}, {}}};
  c.add(0x1D00, {eit.build()});
  ts::atsc::Ett ett;
  ett.tableIdExtension = 0x0101;
  // The id combines source 0x0101 with event 1, which ties the text to Movie.
  ett.etmId = ts::atsc::etmId(0x0101, 0x0001);
  // A segment's length is held in one byte, so 300 characters cannot fit in one segment. Splitting
  // them 200 and 100 makes the reader join the two in order.
  ts::atsc::MultipleString text{"eng", {{0, 0, Bytes(200, 'a')}, {0, 0, Bytes(100, 'b')}}};
  ett.text = {text};
  c.add(0x1E00, {ett.build()});
  return c;
}

TEST(ATSC, ChannelScanEPGScanAndExtendedTexts) {
  FixedZone zone("UTC0");
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  EXPECT_EQ(rig.scanChannel(1, 0, atscChannel().stream()), PARSER_SCAN_DONE);
  DWORD programs = 0;
  p->GetChannelProgramNumber(&programs);
  ASSERT_EQ(programs, 1u);
  const ReadProgram channel = readProgram(p, 1);
  EXPECT_EQ(channel.info.VirtualChannelNumber, 30);
  // The program number reported for ATSC is the source id 0x0101, not the channel's own program
  // number 1, and the EPG trigger below passes that same value.
  EXPECT_EQ(channel.info.ProgramNumber, 0x0101);
  // The short name field is always seven 16-bit characters, so four letters still give 14 bytes.
  EXPECT_EQ(channel.service.size(), 14u);

  ASSERT_EQ(p->TrigerEPGParser(0x0101, 0, 0x0031, 0x0034, 0x0031), S_OK);
  EXPECT_EQ(rig.feedUntilJobEnds(), PARSER_SCAN_DONE);
  DWORD total = 0;
  p->GetTotalEPGItem(&total);
  ASSERT_EQ(total, 2u);
  const ReadEvent movie = readEvent(p, 1);
  // Of the two titles the first, English one is expected, not the Spanish.
  EXPECT_EQ(movie.name, "Movie");
  EXPECT_EQ(movie.text, std::string(200, 'a') + std::string(100, 'b'));
  EXPECT_EQ(movie.info.DurationHour * 100 + movie.info.DurationMinute, 130);
  // GPS second 1,000,000,000 is 2011-09-14 01:46:40 UTC (no leap-second offset applied).
  EXPECT_EQ(movie.info.StartYear, 2011);
  EXPECT_EQ(movie.info.StartMonth, 9);
  EXPECT_EQ(movie.info.StartDay, 14);
  // Packed as hours, minutes and seconds: 01:46:40 becomes 14640. The UTC0 zone keeps any
  // local-time conversion from shifting it.
  EXPECT_EQ(movie.info.StartHour * 10000 + movie.info.StartMinute * 100 + movie.info.StartSecond, 14640);
  EXPECT_EQ(movie.info.ServiceID, 0x0101);
  const ReadEvent news = readEvent(p, 2);
  EXPECT_EQ(news.name, "News");
  EXPECT_EQ(news.text, "");
}

TEST(ATSC, ACableStreamFallsBackToThePATAfterSixSeconds) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(0, 0);
  // The DVB tables supply the PAT, PMTs and SDT to fall back on, while the only virtual channel
  // table added is a cable one.
  ChannelTables channel = dvbtChannel();
  ts::atsc::Vct cvct;
  cvct.cable = true;
  ts::atsc::VirtualChannel ch;
  ch.shortName = u"CABLE";
  ch.major = 50;
  ch.sourceId = 0x0900;
  cvct.channels = {ch};
  channel.add(0x1FFB, {cvct.build()});
  rig.setStream(channel.stream());
  ASSERT_EQ(p->TrigerChannelParser(), S_OK);
  const std::int64_t start = win32::monotonicNow();
  EXPECT_EQ(rig.feedUntilJobEnds(), PARSER_SCAN_DONE);
  EXPECT_GE(win32::monotonicNow() - start, 6 * win32::kTicksPerSecond);
  DWORD programs = 0;
  p->GetChannelProgramNumber(&programs);
  // Both programs come from the PAT, and the cable channel adds no third.
  ASSERT_EQ(programs, 2u);
  EXPECT_EQ(readProgram(p, 1).info.ProgramNumber, 0x0101);
  EXPECT_EQ(readProgram(p, 1).service, "DVB One");
}

}  // namespace
