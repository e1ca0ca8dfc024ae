// The input pin's packet walk and section collectors, driven directly with streams from the TS
// builder: which sections reach the section table, which are dropped, and how the section table
// keeps and hands them out.
#include <gtest/gtest.h>

#include "filters/siparser/section_input.h"
#include "sim/ts/chunker.h"
#include "sim/ts/dvb/tables.h"
#include "tests/siparser/streams.h"

namespace {

using namespace siparser;
using namespace siparser_test;
namespace ts = sim::ts;

Bytes patSection(uint16_t tsid, std::vector<ts::mpeg::PatEntry> programs, uint8_t version = 0) {
  ts::mpeg::Pat pat;
  pat.transportStreamId = tsid;
  pat.version = version;
  pat.programs = std::move(programs);
  return pat.sections().front();
}

Bytes longSection(uint8_t tableId, uint16_t ext, uint8_t number, uint8_t last, std::size_t bodyBytes,
                  bool corrupt = false) {
  ts::LongSection s;
  s.tableId = tableId;
  s.privateIndicator = tableId >= 0x40;
  s.extension = ext;
  s.sectionNumber = number;
  s.lastSectionNumber = last;
  s.body.assign(bodyBytes, static_cast<uint8_t>(0x10 + number));
  s.corruptCrc = corrupt;
  return s.build();
}

class SectionInput : public ::testing::Test {
 protected:
  SectionInput() : parser(&store, &queue), input(&parser, &queue) {}

  void request(WORD pid, BYTE tableId) { parser.NewRequest(pid, tableId, 0); }
  void feed(const Bytes& bytes) { input.TransportStreamDemultiplexer(bytes.data(), bytes.size()); }
  // Takes one section out of the table as the job would.
  DataQueueElement take(WORD pid, BYTE tableId, BYTE number = 0, bool eit = false, WORD ext = 0) {
    SectionQuery q{pid, tableId, eit, ext, number};
    return queue.GetDataFromQueue(q);
  }
  static Bytes bytesOf(const DataQueueElement& e) {
    return Bytes(e.pDataBuffer.get(), e.pDataBuffer.get() + e.DataBufferSize);
  }

  CMyChannelDataInformation store;
  CStreamDataQueue queue;
  CMPEG2DataParser parser;
  CSectionInput input;
};

TEST_F(SectionInput, CollectsExactlyTheRequestedSectionsAndDropsCorruptOnes) {
  const Bytes pat = patSection(0x7FE0, {{0, 0x10}, {0x0400, 0x1F0}});
  const Bytes otherTable = longSection(0x01, 0, 0, 0, 20);  // CAT-like, same PID family, other table
  const Bytes corrupt = longSection(0x00, 0x1234, 1, 1, 12, true);
  ts::TsWriter w;
  // Packed: the wanted section follows another table's in the same packet.
  writeSections(w, 0x0000, {otherTable, pat, corrupt});
  writeSections(w, 0x0011, {longSection(0x00, 1, 0, 0, 10)});  // a table id 0 on another PID
  request(0x0000, 0x00);
  feed(w.take());
  EXPECT_EQ(queue.Count(), 1u);
  const DataQueueElement got = take(0x0000, 0x00);
  ASSERT_TRUE(got.InUse);
  EXPECT_EQ(bytesOf(got), pat);
}

TEST_F(SectionInput, SynchronisesAtTheFirstOffsetThatHoldsAndResynchronisesAfterALoss) {
  const Bytes pat = patSection(1, {{1, 0x100}});
  request(0x0000, 0x00);
  // Seven bytes of garbage in front: the walk finds offset 7.
  feed(ts::withGarbagePrefix(sectionsStream(0, {pat}), 7));
  EXPECT_TRUE(input.Synchronised());
  EXPECT_EQ(queue.Count(), 1u);
  queue.Clear();
  // A sample with no offset is dropped; the walk stays unsynchronised and searches again.
  input.Reset();
  feed(Bytes(300, 0x00));
  EXPECT_FALSE(input.Synchronised());
  feed(sectionsStream(0, {pat}));
  EXPECT_TRUE(input.Synchronised());
  EXPECT_EQ(queue.Count(), 1u);
}

TEST_F(SectionInput, ReassemblesAPacketSplitBetweenSamples) {
  const Bytes pat = patSection(1, {{1, 0x100}});
  request(0x0000, 0x00);
  Bytes stream = sectionsStream(0x1FFF, {longSection(0x42, 0, 0, 0, 5)});  // one packet ahead of the PAT
  const Bytes patPackets = sectionsStream(0, {pat});
  stream.insert(stream.end(), patPackets.begin(), patPackets.end());
  for (const Bytes& sample : ts::chunk(stream, ts::ChunkPlan::list({250, 3, 1, 122}))) feed(sample);
  EXPECT_EQ(queue.Count(), 1u);
}

TEST_F(SectionInput, ACarriedPacketWithoutSyncByteResynchronisesOnTheNextSample) {
  const Bytes pat = patSection(1, {{1, 0x100}});
  request(0x0000, 0x00);
  Bytes stream = sectionsStream(0, {pat});
  Bytes second = stream;
  ts::breakSyncByte(stream, 0);
  // The first sample is a whole packet then the head of the broken one.
  Bytes first = sectionsStream(0x1FFF, {longSection(0x42, 0, 0, 0, 5)});
  first.insert(first.end(), stream.begin(), stream.begin() + 100);
  feed(first);
  feed(Bytes(stream.begin() + 100, stream.end()));
  EXPECT_FALSE(input.Synchronised());
  EXPECT_EQ(queue.Count(), 0u);
  feed(second);
  EXPECT_EQ(queue.Count(), 1u);
}

TEST_F(SectionInput, ContinuityDecidesWhetherASpanningSectionIsKept) {
  const Bytes big = longSection(0x42, 0x10, 0, 0, 400);  // three packets
  request(0x0011, 0x42);
  struct Case {
    std::set<size_t> gapsBefore;
    std::size_t expected;
  };
  for (const Case& c : {Case{{}, 1u}, Case{{1}, 0u}, Case{{2}, 0u}}) {
    queue.Clear();
    input.Reset();
    ts::TsWriter w;
    w.counters().set(0x0011, 14);  // counters 14, 15, 0 without a gap
    const auto units = ts::packetiseSections(std::vector<Bytes>{big});
    ts::writeWithGaps(w, 0x0011, units, c.gapsBefore);
    feed(w.take());
    EXPECT_EQ(queue.Count(), c.expected) << "gaps " << c.gapsBefore.size();
  }
}

TEST_F(SectionInput, APointerFieldEqualToTheMissingBytesCompletesTheSectionAndStartsTheNext) {
  std::vector<Bytes> sections;
  for (uint8_t n = 0; n < 4; ++n) sections.push_back(longSection(0x42, 0x10, n, 3, 150));
  request(0x0011, 0x42);
  feed(sectionsStream(0x0011, sections));  // packed: each later section starts inside a packet
  EXPECT_EQ(queue.Count(), 4u);
  for (uint8_t n = 0; n < 4; ++n) {
    const DataQueueElement e = take(0x0011, 0x42, n);
    ASSERT_TRUE(e.InUse);
    EXPECT_EQ(bytesOf(e), sections[n]);
  }
}

TEST_F(SectionInput, SectionLengthLimitsDependOnEITMode) {
  // A schedule section of about 4000 bytes is collected in EIT mode.
  const Bytes eit = longSection(0x50, 0x0400, 0, 0, 3980);
  parser.NewRequest(0x0012, 0x50, 0x0400);
  parser.SetEPGServiceID(0x0400);
  parser.SetEITMode(true);
  feed(sectionsStream(0x0012, {eit}));
  EXPECT_EQ(queue.Count(), 1u);
  // A PAT longer than 1024 bytes is not.
  queue.Clear();
  parser.SetEITMode(false);
  request(0x0000, 0x00);
  feed(sectionsStream(0x0000, {longSection(0x00, 1, 0, 0, 1100)}));
  EXPECT_EQ(queue.Count(), 0u);
}

TEST_F(SectionInput, StuffingEndsThePacket) {
  request(0x0011, 0x42);
  // 0xFF bytes after the first section: a receiver reads them as the end of the packet.
  feed(sectionsStream(0x0011, {longSection(0x42, 1, 0, 1, 10), longSection(0x42, 1, 1, 1, 10)}, {.stuffingAfterEach = 1}));
  EXPECT_EQ(queue.Count(), 1u);
}

TEST_F(SectionInput, EITModeTakesOnlyTheRequestedServiceAndLaterTables) {
  parser.NewRequest(0x0012, 0x50, 0x0400);
  parser.SetEPGServiceID(0x0400);
  parser.SetEITMode(true);
  ts::TsWriter w;
  // Another service's section ahead of the wanted one in the same packet.
  writeSections(w, 0x0012, {longSection(0x50, 0x0401, 0, 0, 40), longSection(0x50, 0x0400, 0, 0, 40)});
  writeSections(w, 0x0012, {longSection(0x51, 0x0400, 0, 0, 40)}, {.packed = false});  // a later table
  writeSections(w, 0x0012, {longSection(0x4E, 0x0400, 0, 0, 40)}, {.packed = false});  // an earlier one
  feed(w.take());
  EXPECT_EQ(queue.Count(), 2u);
  EXPECT_TRUE(take(0x0012, 0x50, 0, true, 0x0400).InUse);
  EXPECT_TRUE(take(0x0012, 0x51, 0, true, 0x0400).InUse);
}

TEST_F(SectionInput, ScheduleReferenceSearchFindsTheFirstSectionStartingBeforeTheReference) {
  // Events in sections 0 and 8 (segments 0 and 1); the reference lies after section 8's start.
  ts::dvb::EitScheduleLayout layout;
  layout.serviceId = 0x0400;
  layout.firstDay = ts::dvb::secondsFromCivil(2024, 5, 1);
  std::vector<ts::dvb::EitEvent> events;
  for (int h : {1, 4}) {
    ts::dvb::EitEvent e;
    e.eventId = static_cast<uint16_t>(h);
    e.start = layout.firstDay + h * 3600;
    e.duration = 1800;
    e.descriptors.push_back(ts::dvb::shortEventDescriptor("jpn", ts::dvb::rawText("n"), ts::dvb::rawText("t")));
    events.push_back(e);
  }
  const std::vector<Bytes> sections = ts::dvb::eitSchedule(layout, events);
  parser.NewRequest(0x0012, 0x50, 0x0400);
  parser.SetEPGServiceID(0x0400);
  parser.SetScheduleReferenceSearch(true);
  parser.SetEITMode(true);
  parser.SetScheduleReferenceTime(SYSTEMTIME{2024, 5, 0, 1, 4, 30, 0, 0});
  // Later sections first, as a carousel may send them: section 8 starts 04:00, not after 04:30.
  std::vector<Bytes> reversed(sections.rbegin(), sections.rend());
  feed(sectionsStream(0x0012, reversed));
  EXPECT_TRUE(parser.scheduleReferenceFound());
}

TEST(SectionTable, KeepsOneSlotPerKeyAndRefusesWhenFull) {
  CStreamDataQueue q;
  const BYTE a[] = {1, 2, 3};
  const BYTE b[] = {4, 5};
  EXPECT_TRUE(q.PutCopyIntoQueue(0x11, 0x42, 1, 0, a, sizeof(a)));
  EXPECT_TRUE(q.PutCopyIntoQueue(0x11, 0x42, 1, 0, b, sizeof(b)));  // same key: replaces
  EXPECT_EQ(q.Count(), 1u);
  DataQueueElement e = q.GetDataFromQueue({0x11, 0x42, false, 0, 0});
  ASSERT_TRUE(e.InUse);
  EXPECT_EQ(e.DataBufferSize, 2u);
  EXPECT_EQ(e.pDataBuffer[0], 4);

  for (int i = 0; i < CStreamDataQueue::kSlots; ++i)
    ASSERT_TRUE(q.PutCopyIntoQueue(static_cast<WORD>(i), 0x42, 0, 0, a, sizeof(a)));
  EXPECT_FALSE(q.PutCopyIntoQueue(0x1000, 0x42, 0, 0, a, sizeof(a)));
  EXPECT_FALSE(q.PutCopyIntoQueue(0x1001, 0x42, 0, 0, nullptr, 3));
  EXPECT_EQ(q.Count(), 256u);
}

TEST(SectionTable, ARequestDiscardsTheSectionsItMakesStale) {
  CStreamDataQueue q;
  const BYTE a[] = {1};
  // Slots are taken from the highest number down, and searched from slot 0 up.
  q.PutCopyIntoQueue(0x11, 0x42, 0, 5, a, 1);  // a later section of the table: stays
  q.PutCopyIntoQueue(0x11, 0x42, 0, 3, a, 1);  // the match
  q.PutCopyIntoQueue(0x11, 0x42, 0, 1, a, 1);  // an earlier one: discarded
  q.PutCopyIntoQueue(0x10, 0x40, 0, 0, a, 1);  // another table: discarded outside EIT mode
  const DataQueueElement e = q.GetDataFromQueue({0x11, 0x42, false, 0, 3});
  ASSERT_TRUE(e.InUse);
  EXPECT_EQ(e.SectionNumber, 3);
  EXPECT_EQ(q.Count(), 1u);
  EXPECT_TRUE(q.GetDataFromQueue({0x11, 0x42, false, 0, 5}).InUse);
}

TEST(SectionCrc, MatchesTheMpeg2Polynomial) {
  const BYTE check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(CalculateCRC32(check, sizeof(check)), 0x0376E6E7u);
}

// The program-change watch over PAT and PMT.
class ProgramWatch : public SectionInput {
 protected:
  static constexpr WORD kService = 0x0400;
  static constexpr WORD kPmtPid = 0x01F0;

  ProgramWatch() {
    parser.SetWatchedProgram(WatchedProgram{kService, kPmtPid, 0x0111, 0x0112, 0x01FF});
    request(0x1FFF, 0xFF);
  }
  static Bytes pmt(uint16_t program, uint16_t video, uint16_t audio, uint16_t pcr) {
    ts::mpeg::Pmt p;
    p.programNumber = program;
    p.pcrPid = pcr;
    p.streams = {{0x02, video, {}}, {0x0F, audio, {}}};
    return p.build();
  }
};

TEST_F(ProgramWatch, RaisesTheFlagWhenTheWatchedProgramChanges) {
  struct Case {
    const char* what;
    uint16_t pid;
    Bytes section;
    DWORD expected;
  };
  const Case cases[] = {
      {"same PAT", 0, patSection(1, {{kService, kPmtPid}}), 0},
      {"PAT without the program", 0, patSection(1, {{0x0401, 0x01F1}}), 1},
      {"same PMT", kPmtPid, pmt(kService, 0x0111, 0x0112, 0x01FF), 0},
      {"new video PID", kPmtPid, pmt(kService, 0x0121, 0x0112, 0x01FF), 1},
      {"new audio and PCR", kPmtPid, pmt(kService, 0x0111, 0x0122, 0x0111), 1},
      {"another program's PMT on the shared PID", kPmtPid, pmt(0x0401, 0x0999, 0x0998, 0x0997), 0},
      {"corrupt PAT", 0, longSection(0x00, 1, 0, 0, 4, true), 0},
  };
  for (const Case& c : cases) {
    parser.ClearProgramChanged();
    input.Reset();
    feed(sectionsStream(c.pid, {c.section}));
    EXPECT_EQ(parser.ProgramChangedFlag(), c.expected) << c.what;
  }
}

TEST_F(ProgramWatch, NothingIsWatchedDuringAChannelScan) {
  parser.SetWatchedProgram(WatchedProgram{});
  feed(sectionsStream(0, {patSection(1, {{0x0401, 0x01F1}})}));
  EXPECT_EQ(parser.ProgramChangedFlag(), 0u);
}

TEST_F(SectionInput, TheClockTablesSetTheBroadcastClockWhateverTheJobAskedFor) {
  parser.SetSIParsingType(13, 0);  // the broadcast's own time is kept as it is
  request(0x0012, 0x4E);
  ts::dvb::Tdt tdt;
  tdt.utc = 1743484830;  // 2025-04-01 05:20:30
  ts::dvb::Tot tot;
  tot.utc = tdt.utc + 60;
  ts::dvb::Tot corrupt = tot;
  corrupt.utc += 3600;
  corrupt.corruptCrc = true;
  // A section of another table shares the packet and comes first.
  const Bytes other = longSection(0x72, 0, 0, 0, 10);
  feed(sectionsStream(0x0014, {other, tdt.build()}));
  EXPECT_EQ(parser.BroadcastClock().Valid, 1u);
  EXPECT_EQ(parser.BroadcastClock().BroadcastTime.wMinute, 20);
  feed(sectionsStream(0x0014, {tot.build(), corrupt.build()}));
  EXPECT_EQ(parser.BroadcastClock().BroadcastTime.wHour, 5);
  EXPECT_EQ(parser.BroadcastClock().BroadcastTime.wMinute, 21);
  // The same table on another PID is not the clock.
  tot.utc += 600;
  feed(sectionsStream(0x0015, {tot.build()}));
  EXPECT_EQ(parser.BroadcastClock().BroadcastTime.wMinute, 21);
}

}  // namespace
