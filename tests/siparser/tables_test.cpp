// Single sections through the table dispatchers, as the job thread hands them over: descriptor
// rules, table edge cases, ATSC tables, and the date and time helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "filters/siparser/descriptors.h"
#include "filters/siparser/mpeg2_data_parser.h"
#include "sim/ts/atsc/tables.h"
#include "tests/siparser/channels.h"

namespace {

using namespace siparser;
using namespace siparser_test;
using ::testing::ElementsAre;

// Feeds sections built in memory to the parser's dispatcher and to its free helper functions, and
// checks what they extract. The fixture joins one store, one queue and one parser; the parser
// fills the store, and tests read programs back through info(). The usual order is setType(), then
// addProgram() for tables that describe programs already known, then dispatch(). The PAT and ATSC
// virtual channel tests add no programs, since those tables create them. Indexes into the store
// count from 1. Descriptor, string and date tests use no fixture, because the functions they call
// need no parser.
class Tables : public ::testing::Test {
 protected:
  Tables() : parser(&store, &queue) {}

  // Tests pass 13 for ISDB, 4 for DVB and 1 for ATSC. The type is set before the reset, so the new
  // scan starts with it in place.
  void setType(DWORD type, DWORD lcn = 0) {
    parser.SetSIParsingType(type, lcn);
    parser.ResetForNewScan();
  }
  // The section as the job would parse it while asking for exactly this table.
  void dispatch(uint16_t pid, const Bytes& section, uint16_t ext = 0) {
    // The request is taken from the section's own header: byte 0 is the table id and byte 6 the
    // section number. The section must therefore use the long header and hold at least seven
    // bytes. An EIT also needs `ext`, its service id or ATSC source id.
    parser.NewRequest(pid, section[0], ext);
    parser.SetRequiredSectionNumber(section[6]);
    parser.DispatchSection(section.data(), section.size());
  }
  // Stands in for a program that a PAT would have listed. The counter is raised before it is used,
  // so the first program gets index 1, the number info() looks up.
  ChannelDataInfoNode* addProgram(WORD serviceId) {
    ChannelDataInfoNode* node = store.CreateNewChannelDataInfoList();
    node->ServiceID = serviceId;
    node->Index = ++store.ProgramCounter;
    return node;
  }
  // The lookup result is dereferenced unchecked, so the index must belong to a program already in
  // the store.
  MPEG2_PROGRAM_INFO& info(DWORD index) { return store.FindChannelDataInfoByIndex(index)->Info; }

  CMyChannelDataInformation store;
  CStreamDataQueue queue;
  // Declared last, so it is built after the store and queue whose addresses it receives, and
  // destroyed before them.
  CMPEG2DataParser parser;
};

TEST(Descriptors, FoundOnlyWhenTheyLieInsideTheirLoop) {
  // Two descriptors back to back: 0x52 with one payload byte (offsets 0 to 2), then 0x48 with two
  // (offsets 3 to 6). The second ends exactly at the loop's seventh byte, the last position that
  // still counts as inside.
  const BYTE exact[] = {0x52, 0x01, 0x30, 0x48, 0x02, 0xAA, 0xBB};
  EXPECT_TRUE(FindDescriptor(0x48, exact, sizeof(exact)));
  EXPECT_EQ(FindDescriptor(0x48, exact, sizeof(exact)).length, 2u);
  EXPECT_FALSE(FindDescriptor(0x48, exact, sizeof(exact) - 1));  // runs one byte past the loop
  // The tag is compared with the payload of the 0x52 descriptor, 0x30 here, so 0x38 finds no
  // match.
  EXPECT_EQ(CheckStreamIdentifierComponentTag(0x30, exact, sizeof(exact)), 1u);
  EXPECT_EQ(CheckStreamIdentifierComponentTag(0x38, exact, sizeof(exact)), 0u);
}

TEST(Descriptors, ShortEventAndServiceDescriptorsWithLengthsPastThemselvesAreIgnored) {
  // Name and text lengths that add up to more than the descriptor holds.
  const BYTE shortEvent[] = {'j', 'p', 'n', 3, 'a', 'b', 'c', 5, 'x'};
  EPGInfoNode event;
  ExtractEventNameAndTextFromShortEventDescriptor(DescriptorView{0x4D, shortEvent, sizeof(shortEvent)}, &event);
  // The name alone would fit (three bytes after its length), but the text claims five bytes and
  // one is left. The descriptor is refused as a whole, so the name stays empty too.
  EXPECT_EQ(event.Info.EventNameLength, 0);
  EXPECT_EQ(event.Info.EventTextLength, 0);
  // Lengths that fit only when the fixed bytes are forgotten.
  const BYTE service[] = {0x01, 2, 'P', 'R', 2, 'S'};
  ChannelDataInfoNode node;
  ExtractServiceProviderNameAndServiceNameFromServiceDescriptor(DescriptorView{0x48, service, sizeof(service)}, &node, 4);
  EXPECT_EQ(node.Info.ServiceNameLength, 0);
  EXPECT_EQ(node.Info.pServiceName, nullptr);
}

TEST_F(Tables, TSInformationGivesChannelNumbersFromKeyAndServiceId) {
  setType(13);
  for (WORD id : {0x0400, 0x0401, 0x0408, 0x0409}) addProgram(id);
  ts::dvb::Nit nit;
  nit.networkId = 0x7FE8;
  // The first argument, 3, is the key. The service ids are split over two transmission groups to
  // show that a service in the second group is numbered as well.
  nit.transportStreams = {{0x7FE0, 0x7FE8, {ts::isdb::tsInformationDescriptor(3, ts::dvb::rawText("T"), {{0x0F, {0x0400, 0x0401, 0x0408}}, {0xAF, {0x0409}}})}}};
  dispatch(0x0010, nit.build());
  // The key forms the high byte and the service id decides the low one: 0x0400 gives 1, 0x0401
  // gives 2, 0x0408 gives 11 and 0x0409 gives 12. The low byte is thus not just the id's low bits
  // plus one, which would make 0x0408 a 9.
  EXPECT_EQ(info(1).VirtualChannelNumber, 0x0301);
  EXPECT_EQ(info(2).VirtualChannelNumber, 0x0302);
  EXPECT_EQ(info(3).VirtualChannelNumber, 0x030B);
  EXPECT_EQ(info(4).VirtualChannelNumber, 0x030C);
  EXPECT_EQ(info(4).TransportStreamNameLength, 1);
}

TEST_F(Tables, DataServicesAreNamedOnlyOnISDB) {
  struct Case {
    DWORD type;
    WORD expectedLength;
  };
  for (const Case& c : {Case{13, 4}, Case{4, 0}}) {
    CMyChannelDataInformation fresh;
    // Each round starts over with an empty list, because info(1) below must be the program added
    // in this round.
    store.InitialChannelDataInfoList();
    setType(c.type);
    addProgram(0x0401);
    ts::dvb::Sdt sdt;
    sdt.transportStreamId = 1;
    // 0xC0 is the data service type. Its name has four bytes, hence the expected length of 4 under
    // type 13 and 0 under type 4.
    sdt.services = {{0x0401, 7, false, true, 4, false, {ts::dvb::serviceDescriptor(0xC0, {}, ts::dvb::rawText("DATA"))}}};
    dispatch(0x0011, sdt.build());
    EXPECT_EQ(info(1).ServiceNameLength, c.expectedLength) << "type " << c.type;
  }
}

TEST_F(Tables, APMTKeepsTheFirstEightAudioStreams) {
  setType(4);
  addProgram(0);
  std::vector<ts::mpeg::PmtStream> streams;
  // Ten audio streams on PIDs 0x100 to 0x109. The last two find no slot, so slot 7 must still hold
  // 0x107 and not be overwritten by a later stream.
  for (uint16_t i = 0; i < 10; ++i) streams.push_back({0x03, static_cast<uint16_t>(0x100 + i), {}});
  dispatch(0x0100, pmtOf(0x0101, 0x0100, streams));
  EXPECT_EQ(info(1).AudioCount, 8);
  EXPECT_EQ(info(1).AudioPID[7], 0x107);
}

TEST_F(Tables, ATwoSectionPATListsBothSectionsAndMapsTheSecond) {
  setType(4);
  ts::mpeg::Pat pat;
  pat.transportStreamId = 0x1001;
  pat.programs = {{0x0101, 0x0100}, {0x0102, 0x0200}, {0x0103, 0x0300}};
  pat.entriesPerSection = 2;
  const std::vector<Bytes> sections = pat.sections();
  ASSERT_EQ(sections.size(), 2u);
  // One request covers both sections. dispatch() is not used because it would issue a new request
  // for each of them.
  parser.NewRequest(0, 0, 0);
  for (const Bytes& s : sections) parser.DispatchSection(s.data(), s.size());
  EXPECT_EQ(store.ProgramNodeCount(), 3u);
  // Programs add up over the sections, but the PMT PID map holds only those of the latest one:
  // 0x0100 and 0x0200 from the first section are gone once the second is parsed.
  EXPECT_THAT(parser.PMTPIDMap(), ElementsAre(0x0300));
  EXPECT_EQ(store.TransportStreamID, 0x1001);
}

TEST_F(Tables, ProgramsSharingAPMTPIDEachGetTheirOwnMap) {
  setType(4);
  parser.NewRequest(0, 0, 0);
  const Bytes pat = patOf(0x1001, {{0x0101, 0x0100}, {0x0102, 0x0100}});
  parser.DispatchSection(pat.data(), pat.size());
  // The PMT of the second program arrives first on the shared PID: not the first program's.
  const Bytes second = pmtOf(0x0102, 0x0201, {{0x1B, 0x0201, {}}});
  const Bytes first = pmtOf(0x0101, 0x0101, {{0x02, 0x0101, {}}});
  // The second program's PMT is sent on both sides of the first's, so the result does not depend
  // on whether the parser takes it at once or only after the first program is done. Taking it for
  // the wrong program would put 0x0201 in info(1).
  parser.DispatchSection(second.data(), second.size());
  parser.DispatchSection(first.data(), first.size());
  parser.DispatchSection(second.data(), second.size());
  EXPECT_EQ(info(1).VideoPID, 0x0101);
  EXPECT_EQ(info(1).ProgramNumber, 0x0101);
  EXPECT_EQ(info(2).VideoPID, 0x0201);
  EXPECT_EQ(info(2).ProgramNumber, 0x0102);
}

TEST_F(Tables, SectionsTooShortForTheirHeaderAreIgnored) {
  setType(4);
  addProgram(0x0101);
  // A long section needs five more header bytes after the length field and four of CRC, so the
  // smallest valid length is 9. The value 8 is just below that limit.
  for (BYTE length : {0, 1, 5, 8}) {
    Bytes s = {0x42, static_cast<BYTE>(0xB0), length, 0, 1, 0xC1, 0, 0, 0, 0, 0, 0, 0, 0};
    // Cuts the buffer to what the length field claims, so the length and the size handed over
    // agree and only the shortness can cause the refusal.
    s.resize(3 + length);
    // Not done through dispatch(), which reads byte 6: with length 0 the section has only three
    // bytes.
    parser.NewRequest(0x11, 0x42, 0);
    parser.DispatchSection(s.data(), s.size());
  }
  EXPECT_EQ(info(1).ServiceNameLength, 0);
}

TEST_F(Tables, AnEventWithoutDescriptorsDoesNotEndTheSection) {
  setType(13);
  addProgram(0x0400);
  // The event service id, the section's service id and the requested extension must agree for the
  // events to be taken.
  parser.SetEPGServiceID(0x0400);
  ts::dvb::Eit eit;
  eit.tableId = 0x4E;
  eit.serviceId = 0x0400;
  eit.events = {{1, 1'577'836'800, 3600, 4, false, {}},
                {2, 1'577'840'400, 3600, 4, false, {ts::dvb::shortEventDescriptor("jpn", ts::dvb::rawText("N"), {})}}};
  dispatch(0x0012, eit.build(), 0x0400);
  // One node for two events: the event with an empty descriptor loop leaves none, and parsing
  // still goes on to the named one.
  EXPECT_EQ(store.EPGNodeCount(), 1u);
}

TEST_F(Tables, ATSCVirtualChannelsBecomeProgramsNumberedByMajorChannel) {
  setType(1);
  ts::atsc::Vct vct;
  vct.transportStreamId = 0x0ABC;
  ts::atsc::VirtualChannel c1;
  c1.shortName = u"KABC";
  c1.major = 7;
  c1.minor = 1;
  c1.channelTsid = 0x0ABC;
  c1.programNumber = 3;
  c1.sourceId = 0x0101;
  c1.descriptors = {ts::atsc::serviceLocationDescriptor(
      0x0031, {{0x02, 0x0031, ""}, {0x81, 0x0034, "eng"}, {0x81, 0x0035, "spa"}, {0x81, 0x0036, "fra"}})};
  // The copy keeps major number 7 and program number 3, so only the minor number, source id and
  // streams tell the two channels apart.
  ts::atsc::VirtualChannel c2 = c1;
  c2.minor = 2;
  c2.sourceId = 0x0102;
  c2.descriptors = {ts::atsc::serviceLocationDescriptor(0x0041, {{0x02, 0x0041, ""}, {0x8A, 0x0044, "eng"}})};
  vct.channels = {c1, c2};
  dispatch(0x1FFB, vct.build());
  ASSERT_EQ(store.ProgramNodeCount(), 2u);
  // A single virtual channel section completes the request.
  EXPECT_TRUE(parser.StopFlag());
  EXPECT_EQ(info(1).VirtualChannelNumber, 7);
  EXPECT_EQ(info(2).VirtualChannelNumber, 7);
  // The stored program number is the source id, not the channel's program number, which is 3 for
  // both.
  EXPECT_EQ(info(1).ProgramNumber, 0x0101);
  EXPECT_EQ(info(2).ProgramNumber, 0x0102);
  // The short name is a fixed field of seven UTF-16 units, so its length is 14 bytes even for the
  // four letters of KABC. The bytes stay big-endian, as the next check shows.
  ASSERT_EQ(info(1).ServiceNameLength, 14);
  EXPECT_EQ(Bytes(info(1).pServiceName, info(1).pServiceName + 4), (Bytes{0, 'K', 0, 'A'}));
  EXPECT_EQ(info(1).EITScheduleFlag, 1u);
  EXPECT_EQ(info(1).PCRPID, 0x0031);
  EXPECT_EQ(info(1).VideoPID, 0x0031);
  EXPECT_EQ(info(1).AudioCount, 3);
  // Broadcast stream type 0x81 is stored as 5, and 0x8A as the DTS constant, so these values are
  // not the ones in the section.
  EXPECT_THAT(std::vector<DWORD>(info(1).AudioStreamType, info(1).AudioStreamType + 3), ElementsAre(5u, 5u, 5u));
  EXPECT_EQ(info(2).AudioStreamType[0], STREAM_TYPE_DTS_AUDIO);
}

TEST_F(Tables, AnMGTFillsTheEventAndTextTableDirectory) {
  setType(1);
  ts::atsc::Mgt mgt;
  for (uint16_t n = 0; n < 4; ++n) {
    // The descriptor makes this entry longer than its fixed part. Unless its length is skipped,
    // the text table entry after it would be read from the wrong offset.
    mgt.tables.push_back({static_cast<uint16_t>(0x0100 + n), static_cast<uint16_t>(0x1D00 + n), 0, 100, {{0x80, {1, 2, 3}}}});
    mgt.tables.push_back({static_cast<uint16_t>(0x0200 + n), static_cast<uint16_t>(0x1E00 + n), 0, 100, {}});
  }
  // A table type outside the event and text ranges must not be counted or take a directory slot.
  mgt.tables.push_back({0x0000, 0x1FFB, 0, 10, {}});
  dispatch(0x1FFB, mgt.build());
  EXPECT_EQ(store.ATSCEITTableCount, 4);
  EXPECT_EQ(store.ATSCTableDirectory[3].EITPID, 0x1D03);
  EXPECT_EQ(store.ATSCTableDirectory[3].ETTPID, 0x1E03);
  // Slot n belongs to table types 0x0100 + n and 0x0200 + n; four pairs fill slots 0 to 3 and
  // leave this one zero.
  EXPECT_EQ(store.ATSCTableDirectory[4].EITPID, 0);
}

TEST(ATSCStrings, OnlyTheEnglishBytesAreTaken) {
  const Bytes mss = ts::atsc::multipleStringStructure(
      {ts::atsc::latinString("eng", "News"), ts::atsc::latinString("spa", "Noticias"), ts::atsc::latinString("eng", "!")});
  // Both English strings are joined, 4 + 1 bytes, with the Spanish one between them passed over.
  // The result needs a buffer of exactly this size, as no terminator is written.
  EXPECT_EQ(GetATSCMultipleStringLength(kATSCLanguageEnglish, mss.data(), mss.size()), 5u);
  BYTE out[5];
  EXPECT_EQ(ExtractATSCMultipleString(kATSCLanguageEnglish, mss.data(), mss.size(), out, sizeof(out)), 5u);
  EXPECT_EQ(std::string(out, out + 5), "News!");
}

TEST(BroadcastTime, MJDBCDAndSecondsHelpers) {
  const BroadcastDate d = ConvertMJDToDate(0xE5E1);
  EXPECT_EQ(d.year, 2020);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(ConvertMJDToDayOfWeek(0xE5E1), 3);  // Wednesday
  struct MjdCase {
    WORD mjd;
    int year, month, day, weekday;
  };
  // Weekdays run from 1 for Monday to 7 for Sunday. For 45000, (45000 + 2) mod 7 + 1 = 7, a
  // Sunday. The dates include a leap day in a century year and the Unix epoch.
  for (const MjdCase& c : {MjdCase{45000, 1982, 1, 31, 7}, MjdCase{51544, 2000, 1, 1, 6}, MjdCase{51603, 2000, 2, 29, 2},
                           MjdCase{60676, 2025, 1, 1, 3}, MjdCase{40587, 1970, 1, 1, 4}}) {
    const BroadcastDate date = ConvertMJDToDate(c.mjd);
    EXPECT_EQ(date.year, c.year) << c.mjd;
    EXPECT_EQ(date.month, c.month) << c.mjd;
    EXPECT_EQ(date.day, c.day) << c.mjd;
    EXPECT_EQ(ConvertMJDToDayOfWeek(c.mjd), c.weekday) << c.mjd;
  }
  EXPECT_EQ(ConvertBCDToBinary(0x21), 21);
  EXPECT_EQ(ConvertBCDToBinary(0x59), 59);
  BYTE h, m, s;
  SplitSecondsToHourMinuteSecond(5400, &h, &m, &s);
  // Packs the three parts into one decimal number: 5400 s is 1:30:00, so 1 * 10000 + 30 * 100 + 0
  // = 13000.
  EXPECT_EQ(h * 10000 + m * 100 + s, 13000);
  SplitSecondsToHourMinuteSecond(86399, &h, &m, &s);
  EXPECT_EQ(h * 10000 + m * 100 + s, 235959);
  // Equal times count as not earlier.
  EXPECT_EQ(IsSystemTimeNotEarlier(SYSTEMTIME{2024, 5, 0, 1, 4, 0, 0, 0}, SYSTEMTIME{2024, 5, 0, 1, 4, 0, 0, 0}), 1u);
  EXPECT_EQ(IsSystemTimeNotEarlier(SYSTEMTIME{2024, 5, 0, 1, 3, 59, 0, 0}, SYSTEMTIME{2024, 5, 0, 1, 4, 0, 0, 0}), 0u);
  // Month 13 would compare as later than May, yet an impossible date gives 0.
  EXPECT_EQ(IsSystemTimeNotEarlier(SYSTEMTIME{2024, 13, 0, 1, 0, 0, 0, 0}, SYSTEMTIME{2024, 5, 0, 1, 4, 0, 0, 0}), 0u);
}

TEST_F(Tables, AnATSCEventAtGPSSecondZeroStartsOnTheGPSEpoch) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  setType(1);
  parser.SetEPGServiceID(0x0101);
  ts::atsc::AtscEit eit;
  eit.sourceId = 0x0101;
  // Start at GPS second 0, text location 1 and a length of 5400 seconds, with titles in two
  // languages of which only the English one is stored.
  eit.events = {{0x0005, 0, 1, 5400, {ts::atsc::latinString("eng", "Title"), ts::atsc::latinString("spa", "Titulo")}, {}}};
  dispatch(0x1D00, eit.build(), 0x0101);
  ASSERT_EQ(store.EPGNodeCount(), 1u);
  const EPG_PROGRAM_INFO& e = store.FindEPGDataInfoByIndex(1)->Info;
  EXPECT_EQ(e.StartYear, 1980);
  EXPECT_EQ(e.StartMonth, 1);
  EXPECT_EQ(e.StartDay, 6);
  // Sunday is 0 here, whereas ConvertMJDToDayOfWeek gives 7.
  EXPECT_EQ(e.StartDayOfWeek, 0);  // Sunday, from the local-time conversion
  EXPECT_EQ(e.StartHour, 0);
  EXPECT_EQ(e.DurationHour * 100 + e.DurationMinute, 130);
  EXPECT_EQ(std::string(e.pEventName, e.pEventName + e.EventNameLength), "Title");
  EXPECT_EQ(e.ServiceID, 0x0101);
  EXPECT_EQ(store.ATSCEventCount, 1);
  EXPECT_EQ(store.ATSCExtendedTextFlag[0], 1u);
  // Event slot 0 refers to its stored event by one-based index, the same 1 used in the lookup
  // above.
  EXPECT_EQ(store.AssociatedEPGProgramInfoEPGItem[0], 1);
  ::unsetenv("TZ");
  ::tzset();
}

// 2025-04-01 05:20:30 UTC.
constexpr int64_t kClockUtc = 1743484830;

// Puts a right CRC back after a case changed the bytes it covers.
Bytes withCrc(Bytes s) {
  const DWORD crc = CalculateCRC32(s.data(), s.size() - 4);
  // The CRC fills the last four bytes, most significant first (shifts 24, 16, 8, 0). The input
  // must have at least four bytes.
  for (int i = 0; i < 4; ++i) s[s.size() - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return s;
}

TEST(BroadcastTime, TimeAndDateAndTimeOffsetSectionsGiveTheirTimeOnlyWhenWellFormed) {
  ts::dvb::Tdt tdt;
  tdt.utc = kClockUtc;
  const Bytes tdtBytes = tdt.build();
  ts::dvb::Tot tot;
  tot.utc = kClockUtc;
  // The offset must not shift the result: this table and the one without descriptors are both
  // expected to give 05:20:30.
  tot.descriptors = {ts::dvb::localTimeOffsetDescriptor({{"GBR", 0, false, 60, kClockUtc + 86400, 0}})};
  const Bytes totBytes = tot.build();
  ts::dvb::Tot bare;
  bare.utc = kClockUtc;
  ts::dvb::Tot corrupt = tot;
  corrupt.corruptCrc = true;

  struct Case {
    const char* name;
    Bytes section;
    std::size_t size;  // bytes handed over; 0: all of them
    bool valid;
  };
  // With `crc` set, the checksum is made right again, so a refusal comes from the edited field
  // itself. A time and date table has no CRC; repairing one there would overwrite its time.
  const auto edited = [](Bytes s, std::size_t at, uint8_t value, bool crc) {
    s[at] = value;
    return crc ? withCrc(std::move(s)) : s;
  };
  // Offsets used by the edits: 2 is the low byte of the section length, 3 and 4 the date, 5 to 7
  // the time in BCD, and 9 the low byte of the time offset table's descriptor loop length.
  const Case cases[] = {
      {"time and date table", tdtBytes, 0, true},
      {"time offset table with a local time offset descriptor", totBytes, 0, true},
      {"time offset table without descriptors", bare.build(), 0, true},
      {"time offset table with a wrong CRC", corrupt.build(), 0, false},
      {"time and date table cut short", tdtBytes, 7, false},
      {"time offset table cut before its CRC", totBytes, totBytes.size() - 1, false},
      {"time and date table longer than five bytes", [&] {
         Bytes s = tdtBytes;
         // The length field and the added byte agree, so only the rule that this table has exactly
         // five bytes after its header can refuse it.
         s[2] = 6;
         s.push_back(0);
         return s;
       }(), 0, false},
      {"section length past the bytes handed over", edited(tdtBytes, 2, 0xFF, false), 0, false},
      {"descriptor loop past the section", edited(totBytes, 9, static_cast<uint8_t>(totBytes[9] + 1), true), 0, false},
      {"descriptor loop short of the section", edited(totBytes, 9, static_cast<uint8_t>(totBytes[9] - 1), true), 0,
       false},
      {"hour not in BCD", edited(tdtBytes, 5, 0x1A, false), 0, false},
      {"hour 24", edited(tdtBytes, 5, 0x24, false), 0, false},
      {"minute 60", edited(tdtBytes, 6, 0x60, false), 0, false},
      {"another table on the PID", edited(tdtBytes, 0, 0x72, false), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SYSTEMTIME t{};
    const std::size_t size = c.size != 0 ? c.size : c.section.size();
    ASSERT_EQ(ParseTimeAndDateSection(c.section.data(), size, &t), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(t.wYear, 2025);
    EXPECT_EQ(t.wMonth, 4);
    EXPECT_EQ(t.wDay, 1);
    EXPECT_EQ(t.wDayOfWeek, 2);  // Tuesday, as the broadcast counts (1 = Monday)
    EXPECT_EQ(t.wHour * 10000 + t.wMinute * 100 + t.wSecond, 52030);
  }
  SYSTEMTIME t{};
  EXPECT_FALSE(ParseTimeAndDateSection(nullptr, 8, &t));
  // A size of zero has its own check because 0 in the case table means the full size.
  EXPECT_FALSE(ParseTimeAndDateSection(tdtBytes.data(), 0, &t));
}

TEST_F(Tables, TheBroadcastClockIsKeptInTheEventsOwnTimeBase) {
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  ts::dvb::Tdt tdt;
  tdt.utc = kClockUtc;
  const Bytes bytes = tdt.build();
  EXPECT_EQ(parser.BroadcastClock().Valid, 0u);
  struct Case {
    DWORD type;
    int hour;
  };
  for (const Case& c : {Case{4, 6}, Case{13, 5}}) {  // DVB: local time (UTC+1); ISDB: as broadcast
    setType(c.type);
    // Read before the section is handed over, as a lower bound for the time of receipt.
    FILETIME before{};
    GetSystemTimeAsFileTime(&before);
    parser.TakeTimeAndDate(bytes.data(), bytes.size());
    const BROADCAST_TIME_INFO clock = parser.BroadcastClock();
    EXPECT_EQ(clock.Valid, 1u) << c.type;
    EXPECT_EQ(clock.BroadcastTime.wHour, c.hour) << c.type;
    EXPECT_EQ(clock.BroadcastTime.wMinute, 20) << c.type;
    EXPECT_GE(win32::fileTimeValue(clock.ReceivedAt), win32::fileTimeValue(before)) << c.type;
  }
  // A malformed section leaves the clock as it was.
  Bytes bad = bytes;
  // 0x99 is valid BCD but no hour. The clock must still show 5, from the last round of the loop.
  bad[5] = 0x99;
  parser.TakeTimeAndDate(bad.data(), bad.size());
  EXPECT_EQ(parser.BroadcastClock().BroadcastTime.wHour, 5);
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
