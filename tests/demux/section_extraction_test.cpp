// Section extraction: whole sections out of packets, checked by CRC-32, one per sample with the
// PID as media time, across packets, several to a packet, per PID, and never a corrupted one.
#include <gtest/gtest.h>

#include "filters/demux/crc32_mpeg2.h"
#include "filters/demux/packet_walk.h"
#include "sim/ts/chunker.h"
#include "sim/ts/crc.h"
#include "sim/ts/section.h"
#include "tests/demux/processor_rig.h"

namespace demuxtest {
namespace {

using sim::ts::Bytes;

// Keeps the order of delivery across all PIDs, so comparing the result checks order as well as
// content.
std::vector<Bytes> deliveredSections(const ProcessorRig& rig) {
  std::vector<Bytes> out;
  for (const auto& s : rig.sink.delivered) out.push_back(s.data);
  return out;
}

// Sections compared whole; a mismatch prints their lengths only.
::testing::AssertionResult sameSections(const std::vector<Bytes>& got, const std::vector<Bytes>& want) {
  if (got == want) return ::testing::AssertionSuccess();
  auto lengths = [](const std::vector<Bytes>& v) {
    std::string s;
    for (const auto& b : v) s += std::to_string(b.size()) + " ";
    return s;
  };
  return ::testing::AssertionFailure() << "got lengths " << lengths(got) << "want " << lengths(want);
}

TEST(Crc32Mpeg2, MatchesTheBroadcastChecksum) {
  const Bytes data = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The published check value of CRC-32/MPEG-2 for the digits 1 to 9.
  EXPECT_EQ(demux::crc32Mpeg2(data.data(), data.size()), 0x0376E6E7u);
  const auto built = longSection(0x42, 100, 0, 0);
  // Run over a section together with its own trailing CRC, this checksum comes to zero, so a whole
  // section can be verified without picking the stored value out.
  EXPECT_EQ(demux::crc32Mpeg2(built.data(), built.size()), 0u);
  // Leaving off the last four bytes excludes the stored CRC; the filter's result must then agree
  // with the simulator's separate implementation.
  EXPECT_EQ(demux::crc32Mpeg2(built.data(), built.size() - 4), sim::ts::crc32Mpeg2({built.data(), built.size() - 4}));
}

TEST(SectionExtraction, TwoShortSectionsInOnePacketAreBothDelivered) {
  // With 1 the sections are numbers 0 and 1 of one series; with 0 each is the last of its own
  // table, and reading must still go on to the second.
  for (std::uint8_t last : {1, 0}) {
    ProcessorRig rig(MEDIA_MPEG2_PSI);
    // With section_number equal to last_section_number the next section is still read: another
    // table may follow in the same packet.
    const std::vector<Bytes> sections = {longSection(0x42, 40, 0, last), longSection(0x46, 40, last, last)};
    rig.feed(sectionStream(0x11, sections));
    EXPECT_TRUE(sameSections(deliveredSections(rig), sections)) << int(last);
    for (const auto& s : rig.sink.delivered) {
      EXPECT_TRUE(s.mediaTimeValid);
      // The PID travels as the media start time, with the stop left at 0; it is no position in the
      // stream.
      EXPECT_EQ(s.mediaStart, 0x11);
      EXPECT_EQ(s.mediaStop, 0);
      EXPECT_TRUE(s.discontinuity);
      EXPECT_FALSE(s.syncPoint);
      EXPECT_FALSE(s.timeValid);
    }
  }
}

TEST(SectionExtraction, ALongSectionSpansPacketsAndAGapDropsIt) {
  // The length argument leaves out the three header bytes before it: 4093 + 3 = 4096.
  const auto longest = longSection(0x50, 4093, 0, 0);
  ASSERT_EQ(longest.size(), 4096u);
  {
    ProcessorRig rig(MEDIA_MPEG2_PSI);
    const auto stream = sectionStream(0x12, {longest});
    // A pointer byte and 4096 section bytes make 4097; 22 payloads of 184 hold 4048, so a 23rd
    // packet is needed.
    EXPECT_EQ(stream.size() / 188, 23u);
    rig.feed(stream);
    EXPECT_TRUE(sameSections(deliveredSections(rig), std::vector<Bytes>{longest}));
  }
  {
    ProcessorRig rig(MEDIA_MPEG2_PSI);
    // The gap falls inside the first section's 23 packets, so that section is lost whole, while
    // the second, which begins after the gap, must still arrive.
    rig.feed(sectionStream(0x12, {longest, longSection(0x50, 200, 1, 1)}, {10}));
    EXPECT_TRUE(sameSections(deliveredSections(rig), std::vector<Bytes>{longSection(0x50, 200, 1, 1)}));
  }
}

TEST(SectionExtraction, CorruptedSectionsAreDropped) {
  ProcessorRig rig(MEDIA_MPEG2_PSI);
  // The spoilt section stands between two good ones, which shows that dropping it costs neither
  // neighbour.
  const std::vector<Bytes> sections = {longSection(0x42, 300, 0, 2), longSection(0x42, 300, 1, 2, true),
                                       longSection(0x42, 30, 2, 2)};
  rig.feed(sectionStream(0x11, sections));
  EXPECT_TRUE(sameSections(deliveredSections(rig), (std::vector<Bytes>{sections[0], sections[2]})));
}

TEST(SectionExtraction, EachPidAssemblesOnItsOwn) {
  ProcessorRig rig(MEDIA_MPEG2_PSI);
  const auto a = sectionStream(0x11, {longSection(0x42, 400, 0, 0)});
  const auto b = sectionStream(0x14, {longSection(0x73, 500, 0, 0)});
  std::vector<BYTE> mixed;
  // Packets alternate between the PIDs. Each section takes three (404 and 504 bytes with the
  // pointer, at 184 a packet), and the first PID's third packet comes first, which fixes the order
  // of delivery expected below.
  for (std::size_t i = 0; i * 188 < std::max(a.size(), b.size()); ++i) {
    if (i * 188 < a.size()) mixed.insert(mixed.end(), a.begin() + i * 188, a.begin() + (i + 1) * 188);
    if (i * 188 < b.size()) mixed.insert(mixed.end(), b.begin() + i * 188, b.begin() + (i + 1) * 188);
  }
  rig.feed(mixed);
  ASSERT_EQ(rig.sink.delivered.size(), 2u);
  EXPECT_EQ(rig.sink.delivered[0].mediaStart, 0x11);
  EXPECT_EQ(rig.sink.delivered[0].data, longSection(0x42, 400, 0, 0));
  EXPECT_EQ(rig.sink.delivered[1].mediaStart, 0x14);
  EXPECT_EQ(rig.sink.delivered[1].data, longSection(0x73, 500, 0, 0));
}

TEST(SectionExtraction, APendingSectionEndingLateInAUnitStartPacketIsDelivered) {
  // The first section ends 180 bytes into the second packet's payload; the next one starts there.
  const auto first = longSection(0x42, 183 + 180 - 3 - 1, 0, 1);  // 183 bytes in packet 1, 180 in packet 2
  // The first section has 359 + 3 = 362 bytes: 183 in packet 1 and 179 in packet 2. Behind that
  // packet's pointer byte they end at 180 of 184, leaving four bytes for the start of this
  // section.
  const auto second = longSection(0x42, 100, 1, 1);
  ProcessorRig rig(MEDIA_MPEG2_PSI);
  rig.feed(sectionStream(0x11, {first, second}));
  ASSERT_FALSE(rig.sink.delivered.empty());
  EXPECT_EQ(rig.sink.delivered[0].data, first);
}

TEST(SectionExtraction, ShortLengthsAndStuffingNeverReadPastThePacket) {
  ProcessorRig rig(MEDIA_MPEG2_PSI);
  sim::ts::PayloadUnit unit;
  unit.unitStart = true;
  // pointer 0; a section_length of 2 (too short for a CRC), then stuffing.
  unit.data = {0x00, 0x42, 0xF0, 0x02, 0x11, 0x22};
  // 184 bytes is the whole payload of a packet without an adaptation field; 0xFF where a table_id
  // would stand means stuffing to the end.
  unit.data.resize(184, 0xFF);
  sim::ts::TsWriter w;
  w.write(0x11, unit);
  // A pointer field past the payload.
  unit.data.assign(184, 0xB7);
  // 0xB7 is 183, counted from the byte after the pointer: 1 + 183 = 184, one past the last payload
  // index of 183.
  w.write(0x11, unit);
  rig.feed(w.take());
  EXPECT_TRUE(rig.sink.delivered.empty());
}

TEST(SectionExtraction, EveryChunkingOfTheInputGivesTheSameSections) {
  std::vector<Bytes> sections;
  // Lengths run from 20 to 20 + 11 * 97 = 1087, so some sections fit in one packet and others span
  // several; number 5 is corrupted and is therefore taken out of the expected list.
  for (std::uint8_t i = 0; i < 12; ++i) sections.push_back(longSection(0x4E, 20 + i * 97, i, 11, i == 5));
  const auto stream = sectionStream(0x12, sections);
  std::vector<Bytes> expected = sections;
  expected.erase(expected.begin() + 5);
  for (const auto& plan : {sim::ts::ChunkPlan::fixedSize(188), sim::ts::ChunkPlan::fixedSize(1),
                           sim::ts::ChunkPlan::fixedSize(1000), sim::ts::ChunkPlan::random(7, 1, 700),
                           sim::ts::ChunkPlan::random(11, 150, 5000)}) {
    ProcessorRig rig(MEDIA_MPEG2_PSI);
    // One walker serves all chunks of a plan, because it must carry an unfinished packet from one
    // call to the next: with chunks of one byte, a packet is complete only after 188 calls. A new
    // walker and rig for each plan keep the plans independent.
    demux::PacketWalk walk;
    for (const auto& chunk : sim::ts::chunk(stream, plan)) {
      walk.walk(chunk.data(), chunk.size(), [&](const BYTE* packet) {
        bool delivered = false;
        rig.processor.processPacket(packet, &delivered);
      });
    }
    EXPECT_TRUE(sameSections(deliveredSections(rig), expected));
  }
}

}  // namespace
}  // namespace demuxtest
