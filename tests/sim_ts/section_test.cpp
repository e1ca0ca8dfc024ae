// Section builder (long and short forms, CRC-32) and the section packetiser: pointer field, several
// sections per packet, spanning, stuffing and forced continuity gaps.
#include <gtest/gtest.h>

#include "sim/ts/crc.h"
#include "sim/ts/section.h"
#include "tests/common/ts_reader.h"

using namespace sim::ts;

namespace {

// The built section is 12 bytes longer than the body: 3 up to the length field, 5 of extended
// header and 4 of CRC. XOR with the number gives sections of equal size different bodies, so a
// swap is noticed. The last section number is fixed at 9, so callers keep the number at or below
// that.
Bytes longSection(uint8_t tableId, size_t bodySize, uint8_t number = 0) {
    LongSection s;
    s.tableId = tableId;
    s.extension = 0x1234;
    s.sectionNumber = number;
    s.lastSectionNumber = 9;
    s.body.resize(bodySize);
    for (size_t i = 0; i < bodySize; ++i) s.body[i] = static_cast<uint8_t>(i ^ number);
    return s.build();
}

}  // namespace

TEST(Crc, CheckValuesMatchTheStandardsAndTheBitwiseOracle) {
    const std::string check = "123456789";
    Bytes b(check.begin(), check.end());
    EXPECT_EQ(crc32Mpeg2(b), 0x0376E6E7u);
    EXPECT_EQ(crc16Ccitt(b), 0x31C3u);
    EXPECT_EQ(crc16Ccitt({}), 0u);
    Bytes noise(1000);
    // The factor 131 is odd, so the 1000 bytes run through all 256 byte values.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
    EXPECT_EQ(crc32Mpeg2(noise), tsread::crc32Bitwise(noise));
    EXPECT_EQ(crc16Ccitt(noise), tsread::crc16Bitwise(noise));
}

TEST(Section, LongFormHeaderAndCrc) {
    LongSection s;
    s.tableId = 0x42;
    s.privateIndicator = true;
    s.extension = 0xBEEF;
    s.version = 31;
    s.currentNext = false;
    s.sectionNumber = 3;
    s.lastSectionNumber = 4;
    s.body = {1, 2, 3};
    Bytes b = s.build();
    ASSERT_EQ(b.size(), 3u + 5 + 3 + 4);
    // A CRC-32 run over a section including its own CRC field leaves 0, so no separate comparison
    // with the stored value is needed.
    EXPECT_EQ(tsread::crc32Bitwise(b), 0u);
    tsread::BitReader r(b);
    auto h = tsread::readSectionHeader(r);
    EXPECT_EQ(h.tableId, 0x42u);
    EXPECT_EQ(h.syntax, 1u);
    EXPECT_EQ(h.privateBit, 1u);
    // The length field counts from just after itself: 15 bytes in all, minus 3, gives 12.
    EXPECT_EQ(h.length, b.size() - 3);
    EXPECT_EQ(h.extension, 0xBEEFu);
    EXPECT_EQ(h.version, 31u);
    EXPECT_EQ(h.currentNext, 0u);
    EXPECT_EQ(h.number, 3u);
    EXPECT_EQ(h.last, 4u);
    s.corruptCrc = true;
    EXPECT_NE(tsread::crc32Bitwise(s.build()), 0u);
}

TEST(Section, ShortFormWithAndWithoutCrc) {
    ShortSection s;
    s.tableId = 0x70;
    s.body = {0xE0, 0x01, 0x12, 0x34, 0x56};
    Bytes b = s.build();
    // The second byte, 0x70, has its top bit clear, which marks the short form; its low four bits
    // are the upper part of the length, here 0 with 5 in the next byte.
    EXPECT_EQ(b, (Bytes{0x70, 0x70, 0x05, 0xE0, 0x01, 0x12, 0x34, 0x56}));
    s.withCrc = true;
    Bytes c = s.build();
    EXPECT_EQ(c.size(), 12u);
    // The CRC counts towards the length: 5 body bytes and 4 of CRC.
    EXPECT_EQ(c[2], 9);
    EXPECT_EQ(tsread::crc32Bitwise(c), 0u);
}

// Each case: section sizes, packing; the sections read back equal, every packet is 188 bytes and
// the pointer fields/stuffing are as a receiver expects.
TEST(SectionPacketiser, SectionsReadBackInEveryLayout) {
    struct Case { const char* name; std::vector<size_t> bodies; bool packed; size_t stuffing; size_t packets; };
    // A packet that starts a section has 183 bytes after its pointer, others have 184. The
    // spanning case is 1012 bytes: 183 in the first packet, and the remaining 829 need five more.
    // The largest section has a length field of 4093, so 4096 bytes in 23 packets.
    const Case cases[] = {
        {"one small", {10}, true, 0, 1},
        {"several in one packet", {10, 20, 30}, true, 0, 1},
        {"spanning", {1000}, true, 0, 6},
        {"spanning then packed", {300, 10, 300}, true, 0, 4},
        {"each starts a packet", {10, 20, 200}, false, 0, 4},
        {"stuffing after each unpacked", {10, 10}, false, 5, 2},
        {"largest private section", {4093 - 9}, true, 0, 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> sections;
        for (size_t i = 0; i < c.bodies.size(); ++i) sections.push_back(longSection(0x4E, c.bodies[i], static_cast<uint8_t>(i)));
        SectionPackOptions o;
        o.packed = c.packed;
        o.stuffingAfterEach = c.stuffing;
        auto units = packetiseSections(sections, o);
        TsWriter w;
        w.writeAll(0x12, units);
        EXPECT_EQ(units.size(), c.packets);
        // Starts at a wrong value so that the check for 0 also proves the reader has set it.
        unsigned ccErrors = 99;
        EXPECT_EQ(tsread::sectionsOf(w.stream(), 0x12, &ccErrors), sections);
        EXPECT_EQ(ccErrors, 0u);
        for (const auto& u : units) {
            EXPECT_EQ(u.data.size(), 184u);
            if (u.unitStart) {
                // The pointer byte is followed by 183 bytes, so 182 is the highest pointer that
                // still lands inside the packet.
                EXPECT_LT(u.data[0], 183);
            }
        }
        if (!c.packed) {
            // Unpacked sections never share a packet with the tail of another, so each start comes
            // directly after the pointer.
            for (const auto& u : units)
                if (u.unitStart) {
                    EXPECT_EQ(u.data[0], 0);
                }
        }
    }
}

TEST(SectionPacketiser, PointerFieldSkipsTheTailOfTheSpanningSection) {
    std::vector<Bytes> sections = {longSection(0x50, 200), longSection(0x50, 5, 1)};
    auto units = packetiseSections(sections);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_TRUE(units[0].unitStart);
    EXPECT_EQ(units[0].data[0], 0);
    EXPECT_TRUE(units[1].unitStart);
    // The first section has 212 bytes, of which 183 fit in the first packet. The other 29 make the
    // pointer 29, the second section starts at index 30, and its 17 bytes end before index 47,
    // where the stuffing begins.
    size_t tail = sections[0].size() - 183;
    EXPECT_EQ(units[1].data[0], tail);
    EXPECT_EQ(units[1].data[1 + tail], 0x50);
    // 0xFF fills the rest of the last packet.
    EXPECT_EQ(units[1].data.back(), 0xFF);
    EXPECT_EQ(units[1].data[1 + tail + sections[1].size()], 0xFF);
}

TEST(SectionPacketiser, ForcedGapLosesTheSectionInProgress) {
    std::vector<Bytes> sections = {longSection(0x42, 400), longSection(0x42, 400, 1), longSection(0x42, 10, 2)};
    auto units = packetiseSections(sections);
    TsWriter w;
    // Packet 0 holds only 183 of the first section's 412 bytes, so the jump from counter 0 to 2
    // comes while that section is unfinished.
    writeWithGaps(w, 0x11, units, {1});
    unsigned ccErrors = 0;
    auto got = tsread::sectionsOf(w.stream(), 0x11, &ccErrors);
    EXPECT_EQ(ccErrors, 1u);
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.front(), sections[0]);  // the first section lost a packet
    EXPECT_EQ(got.back(), sections[2]);
    auto packets = tsread::readPackets(w.stream());
    EXPECT_EQ(packets[0].cc, 0u);
    EXPECT_EQ(packets[1].cc, 2u);
}

// A section may begin only in a packet with unit_start. Packet 0 carries bytes 0-182 of the run and
// packet 1 (no unit_start) bytes 183-366: a section beginning at 366 would sit on packet 1's last
// byte, so packet 1 ends with one byte of stuffing and the section starts packet 2; one beginning at
// 365 makes packet 1 a unit_start packet with pointer 182.
TEST(SectionPacketiser, SectionStartNeverFallsInAPacketWithoutUnitStart) {
    struct Case { size_t firstSize; bool packet1Start; size_t packets; };
    // In the 365 case the pointer and a 182-byte tail leave one byte in packet 1. It takes the
    // first byte of the 32-byte second section, and the other 31 go into packet 2. In the 366 case
    // all 32 are in packet 2, so both come to three packets.
    for (Case c : {Case{366, false, 3}, Case{365, true, 3}}) {
        SCOPED_TRACE(c.firstSize);
        std::vector<Bytes> sections = {longSection(0x4E, c.firstSize - 12), longSection(0x4E, 20, 1)};
        auto units = packetiseSections(sections);
        ASSERT_EQ(units.size(), c.packets);
        EXPECT_EQ(units[1].unitStart, c.packet1Start);
        if (c.packet1Start) {
            EXPECT_EQ(units[1].data[0], 182);
        } else {
            EXPECT_EQ(units[1].data[183], 0xFF);
            EXPECT_TRUE(units[2].unitStart);
            EXPECT_EQ(units[2].data[0], 0);
        }
        TsWriter w;
        w.writeAll(0x12, units);
        // Reading back shows that neither the single stuffing byte nor a section with just its
        // first byte in a packet confuses the reassembly.
        EXPECT_EQ(tsread::sectionsOf(w.stream(), 0x12), sections);
    }
}
