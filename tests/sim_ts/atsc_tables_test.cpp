// ATSC tables (MGT, TVCT/CVCT, EIT, ETT, STT) read back field by field with the tests' own reader.
#include <gtest/gtest.h>

#include "sim/ts/atsc/tables.h"
#include "tests/common/ts_reader.h"

using namespace sim::ts;
using tsread::BitReader;

namespace {

// One language entry of an ATSC multiple string structure, with its segments kept apart so that
// tests can check how a text was split.
struct Mss { std::string lang; std::vector<std::string> segments; };
// Walks the structure by its own counts: number of strings, then for each a three-letter language
// and a number of segments. It consumes exactly what those counts announce, so callers can use the
// reader's position afterwards to check an enclosing length.
std::vector<Mss> readMss(BitReader& r) {
    std::vector<Mss> out;
    unsigned n = r.u8();
    for (unsigned i = 0; i < n; ++i) {
        Mss m{r.lang(), {}};
        unsigned segs = r.u8();
        for (unsigned k = 0; k < segs; ++k) {
            // Compression type and mode are skipped, and the bytes are taken as they stand. That
            // suits the uncompressed one-byte text used in these tests.
            r.u8();
            r.u8();
            auto b = r.take(r.u8());
            m.segments.emplace_back(b.begin(), b.end());
        }
        out.push_back(m);
    }
    return out;
}

// Checks what the ATSC sections here have in common and returns a reader placed just after
// protocol_version, at the first table-specific field. The header goes to h, because the meaning
// of its extension depends on the table.
BitReader checkedBody(const Bytes& s, unsigned tableId, tsread::SectionHeader* h) {
    EXPECT_EQ(tsread::crc32Bitwise(s), 0u);
    // The CRC is cut off, so left() == 0 at the end of a test means that the body was consumed
    // exactly. The reader is built over a span of s, so the section has to outlive it.
    BitReader r{std::span<const uint8_t>(s).first(s.size() - 4)};
    *h = tsread::readSectionHeader(r);
    EXPECT_EQ(h->tableId, tableId);
    EXPECT_EQ(h->syntax, 1u);
    EXPECT_EQ(h->privateBit, 1u);
    // section_length leaves out the table id and the length field itself, three bytes in all, but
    // includes the CRC.
    EXPECT_EQ(h->length, s.size() - 3);
    EXPECT_EQ(r.u8(), 0u);  // protocol_version
    return r;
}

}  // namespace

TEST(AtscTables, MgtListsTablesWithPidsVersionsAndDescriptors) {
    atsc::Mgt mgt;
    mgt.version = 7;
    // The middle entry alone has a descriptor. If its descriptor length were wrong, the third
    // entry would be read from the wrong position.
    mgt.tables = {{0x0000, atsc::kBasePid, 1, 300, {}},
                  {0x0100, 0x1D00, 2, 4000, {{0x80, {1, 2}}}},
                  {0x0200, 0x1E00, 3, 5000, {}}};
    mgt.descriptors = {{0x81, {9}}};
    Bytes s = mgt.build();
    tsread::SectionHeader h;
    BitReader r = checkedBody(s, 0xC7, &h);
    EXPECT_EQ(h.extension, 0u);
    EXPECT_EQ(h.version, 7u);
    ASSERT_EQ(r.u16(), 3u);
    for (const auto& t : mgt.tables) {
        EXPECT_EQ(r.u16(), t.type);
        // The three bits ahead of the PID, and those ahead of the version below, are reserved and
        // must be ones.
        EXPECT_EQ(r.bits(3), 7u);
        EXPECT_EQ(r.bits(13), t.pid);
        EXPECT_EQ(r.bits(3), 7u);
        EXPECT_EQ(r.bits(5), t.version);
        EXPECT_EQ(r.u32(), t.numberBytes);
        r.bits(4);
        auto ds = tsread::readDescriptors(r, r.bits(12));
        EXPECT_EQ(ds.size(), t.descriptors.size());
    }
    // After the last entry comes a second descriptor loop that belongs to the table as a whole.
    r.bits(4);
    auto ds = tsread::readDescriptors(r, r.bits(12));
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].tag, 0x81u);
    EXPECT_EQ(r.left(), 0u);
}

TEST(AtscTables, TerrestrialAndCableVirtualChannels) {
    // Both forms share one layout, so one body tests both. They differ in the table id and in two
    // flag bits that have a meaning for cable alone.
    for (bool cable : {false, true}) {
        SCOPED_TRACE(cable);
        atsc::Vct vct;
        vct.cable = cable;
        vct.transportStreamId = 0x0ABC;
        atsc::VirtualChannel c1;
        c1.shortName = u"KSIM-HD";
        c1.major = 7;
        c1.minor = 1;
        c1.carrierFrequency = 0;
        c1.channelTsid = 0x0ABC;
        c1.programNumber = 3;
        c1.etmLocation = 1;
        c1.hidden = true;
        c1.pathSelect = true;
        c1.sourceId = 0x0101;
        c1.descriptors = {atsc::serviceLocationDescriptor(0x31, {{0x02, 0x31, ""}, {0x81, 0x34, "eng"}, {0x81, 0x35, "spa"}, {0x81, 0x36, "fra"}}),
                          atsc::extendedChannelNameDescriptor({atsc::latinString("eng", "Simulated Channel")})};
        // Copying c1 leaves the second channel different in name, minor number, source id and
        // descriptors, so a mix-up between the entries shows in those fields.
        atsc::VirtualChannel c2 = c1;
        c2.shortName = u"\u30C6\u30B9\u30C8";  // UTF-16 names stay as given
        c2.minor = 2;
        c2.sourceId = 0x0102;
        c2.descriptors = {};
        vct.channels = {c1, c2};
        Bytes s = vct.build();
        tsread::SectionHeader h;
        BitReader r = checkedBody(s, cable ? 0xC9 : 0xC8, &h);
        EXPECT_EQ(h.extension, 0x0ABCu);
        ASSERT_EQ(r.u8(), 2u);
        for (const auto& c : vct.channels) {
            std::u16string name;
            // The name field is always seven UTF-16 units, padded with zeros. "KSIM-HD" fills it
            // completely, while the three-character name leaves four zeros that are dropped here.
            for (int i = 0; i < 7; ++i) {
                char16_t u = static_cast<char16_t>(r.u16());
                if (u) name += u;
            }
            EXPECT_EQ(name, c.shortName);
            r.bits(4);
            EXPECT_EQ(r.bits(10), c.major);
            EXPECT_EQ(r.bits(10), c.minor);
            EXPECT_EQ(r.u8(), c.modulationMode);
            EXPECT_EQ(r.u32(), c.carrierFrequency);
            EXPECT_EQ(r.u16(), c.channelTsid);
            EXPECT_EQ(r.u16(), c.programNumber);
            EXPECT_EQ(r.bits(2), c.etmLocation);
            EXPECT_EQ(r.bits(1), c.accessControlled);
            EXPECT_EQ(r.bits(1), c.hidden);
            // For the terrestrial table these two bits are reserved ones, whatever the channel
            // object holds.
            EXPECT_EQ(r.bits(1), cable ? c.pathSelect : 1u);
            EXPECT_EQ(r.bits(1), cable ? c.outOfBand : 1u);
            EXPECT_EQ(r.bits(1), c.hideGuide);
            r.bits(3);
            EXPECT_EQ(r.bits(6), c.serviceType);
            EXPECT_EQ(r.u16(), c.sourceId);
            r.bits(6);
            auto ds = tsread::readDescriptors(r, r.bits(10));
            ASSERT_EQ(ds.size(), c.descriptors.size());
            // Just the first channel has descriptors: the service location first and the extended
            // name second, in the order given above.
            if (!ds.empty()) {
                BitReader sl(ds[0].body);
                // Three reserved ones precede the 13-bit PCR PID. Four elements follow, each with
                // a stream type, a PID and a three-byte language. The first two are read, which is
                // enough to show the step from one to the next.
                EXPECT_EQ(sl.bits(3), 7u);
                EXPECT_EQ(sl.bits(13), 0x31u);
                ASSERT_EQ(sl.u8(), 4u);
                EXPECT_EQ(sl.u8(), 0x02u);
                sl.u16();
                sl.lang();
                EXPECT_EQ(sl.u8(), 0x81u);
                sl.u16();
                EXPECT_EQ(sl.lang(), "eng");
                BitReader en(ds[1].body);
                auto m = readMss(en);
                ASSERT_EQ(m.size(), 1u);
                EXPECT_EQ(m[0].segments, std::vector<std::string>{"Simulated Channel"});
            }
        }
        // The additional descriptors of the whole table: six reserved bits and a zero length.
        r.bits(6);
        EXPECT_EQ(r.bits(10), 0u);
        EXPECT_EQ(r.left(), 0u);
    }
}

TEST(AtscTables, EitEventsWithGpsStartAndTitles) {
    atsc::AtscEit eit;
    eit.sourceId = 0x0101;
    atsc::AtscEvent e;
    // The event id and the length below are the largest values for their 14 and 20 bits, so a
    // field written too narrow would lose bits.
    e.eventId = 0x3FFF;
    // Counting from the GPS epoch with no leap second offset given, this is simply 1000.
    e.startGps = atsc::gpsSeconds(atsc::kGpsEpochUnix + 1000);
    e.etmLocation = 1;
    e.lengthSeconds = 0xFFFFF;
    e.title = {atsc::latinString("eng", "News"), atsc::latinString("spa", "Noticias")};
    eit.events = {e};
    Bytes s = eit.build();
    tsread::SectionHeader h;
    BitReader r = checkedBody(s, 0xCB, &h);
    EXPECT_EQ(h.extension, 0x0101u);
    ASSERT_EQ(r.u8(), 1u);
    r.bits(2);
    EXPECT_EQ(r.bits(14), 0x3FFFu);
    EXPECT_EQ(r.u32(), 1000u);
    r.bits(2);
    EXPECT_EQ(r.bits(2), 1u);
    EXPECT_EQ(r.bits(20), 0xFFFFFu);
    // The title length is compared with the bytes readMss() really consumed: 1 for the string
    // count, 11 for "News" and 15 for "Noticias", 27 together.
    size_t titleLength = r.u8();
    size_t before = r.bytePos();
    auto m = readMss(r);
    EXPECT_EQ(r.bytePos() - before, titleLength);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].lang, "spa");
    EXPECT_EQ(m[1].segments, std::vector<std::string>{"Noticias"});
    r.bits(4);
    EXPECT_EQ(r.bits(12), 0u);
    EXPECT_EQ(r.left(), 0u);
}

TEST(AtscTables, EttCarriesLongTextsInSegmentsAndStt) {
    std::string text(600, 'a');
    // A running alphabet makes a lost, repeated or swapped segment visible, which 600 equal
    // letters would hide.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    atsc::Ett ett;
    ett.tableIdExtension = 0x1234;
    // The id holds the source id in the upper 16 bits and the event id shifted left by two with
    // binary 10 below it: 0x3FFF << 2 is 0xFFFC, and 2 more gives 0xFFFE. Without an event the
    // lower half is zero, which names the channel itself.
    ett.etmId = atsc::etmId(0x0101, 0x3FFF);
    EXPECT_EQ(ett.etmId, 0x0101FFFEu);
    EXPECT_EQ(atsc::etmId(0x0101, std::nullopt), 0x01010000u);
    ett.text = {atsc::latinString("eng", text)};
    Bytes s = ett.build();
    tsread::SectionHeader h;
    BitReader r = checkedBody(s, 0xCC, &h);
    EXPECT_EQ(h.extension, 0x1234u);
    EXPECT_EQ(r.u32(), 0x0101FFFEu);
    auto m = readMss(r);
    ASSERT_EQ(m.size(), 1u);
    // A segment's size is a single byte, so two segments could hold at most 510 of the 600
    // characters.
    ASSERT_EQ(m[0].segments.size(), 3u);
    EXPECT_EQ(m[0].segments[0] + m[0].segments[1] + m[0].segments[2], text);

    atsc::Stt stt;
    stt.systemTimeGps = 1'300'000'000;
    stt.gpsUtcOffset = 18;
    stt.daylightSavings = 0x8000;
    Bytes t = stt.build();
    BitReader sr = checkedBody(t, 0xCD, &h);
    EXPECT_EQ(sr.u32(), 1'300'000'000u);
    EXPECT_EQ(sr.u8(), 18u);
    EXPECT_EQ(sr.u16(), 0x8000u);
    EXPECT_EQ(sr.left(), 0u);
    // The optional second argument adds the leap seconds by which GPS time runs ahead of UTC: 100
    // + 18 = 118.
    EXPECT_EQ(atsc::gpsSeconds(atsc::kGpsEpochUnix + 100, 18), 118u);
}
