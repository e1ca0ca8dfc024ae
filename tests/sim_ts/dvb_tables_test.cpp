// MPEG and DVB/ISDB table writers checked by libdvbpsi (PAT, PMT, SDT, NIT, EIT) and by the tests'
// own reader (EIT schedule layout, TDT/TOT, descriptor layouts).
#include <gtest/gtest.h>

#include "sim/ts/dvb/tables.h"
#include "sim/ts/dvb/time.h"
#include "sim/ts/isdb/tables.h"
#include "sim/ts/mpeg/tables.h"
#include "tests/sim_ts/dvbpsi_oracle.h"
#include "tests/common/ts_reader.h"

using namespace sim::ts;

namespace {

// Packs the sections into TS packets on one PID, with a new writer for each call, and returns the
// bytes in the form the decoders are fed with.
Bytes tsOf(uint16_t pid, const std::vector<Bytes>& sections) {
    TsWriter w;
    w.writeAll(pid, packetiseSections(sections));
    return w.take();
}

// A section followed by its own CRC_32 gives a remainder of zero. This suits sections that end in
// a CRC, which a TDT does not.
void expectCrcOk(const std::vector<Bytes>& sections) {
    for (const auto& s : sections) EXPECT_EQ(tsread::crc32Bitwise(s), 0u);
}

// Puts the tag and length in front of the body, for comparisons that should cover the whole
// descriptor as sent. The length is a single byte, so the body must not exceed 255.
Bytes descriptorBytes(const Descriptor& d) {
    Bytes b{d.tag, static_cast<uint8_t>(d.body.size())};
    b.insert(b.end(), d.body.begin(), d.body.end());
    return b;
}

}  // namespace

TEST(MpegTables, PatAcrossSectionsDecodesInLibdvbpsi) {
    mpeg::Pat pat;
    pat.transportStreamId = 0x7FE1;
    pat.version = 5;
    // Five entries at two per section make sections of 2, 2 and 1. The decoder has to collect the
    // three before it can report one table.
    pat.entriesPerSection = 2;
    // Program number 0 is the entry that gives the network PID rather than a PMT PID.
    pat.programs = {{0, 0x0010}, {0x0400, 0x1FC8}, {0x0401, 0x0101}, {0x0402, 0x0102}, {0x5A5A, 0x1FFE}};
    auto sections = pat.sections();
    ASSERT_EQ(sections.size(), 3u);
    expectCrcOk(sections);
    std::vector<std::pair<unsigned, unsigned>> got;
    unsigned tsid = 0, version = 0;
    // libdvbpsi takes a plain function pointer and a void*, so the callback cannot capture
    // anything. This struct carries the addresses of the local results instead.
    struct Ctx { std::vector<std::pair<unsigned, unsigned>>* got; unsigned* tsid; unsigned* version; } ctx{&got, &tsid, &version};
    oracle::Decoder d;
    ASSERT_TRUE(dvbpsi_pat_attach(d.handle(), [](void* data, dvbpsi_pat_t* pat) {
        auto* c = static_cast<Ctx*>(data);
        *c->tsid = pat->i_ts_id;
        *c->version = pat->i_version;
        // The callback owns the table it is given, so the values are copied out of the linked list
        // before the table is deleted.
        for (auto* p = pat->p_first_program; p; p = p->p_next) c->got->push_back({p->i_number, p->i_pid});
        dvbpsi_pat_delete(pat);
    }, &ctx));
    // Each attach has a detach call of its own, so the test hands the decoder wrapper the one that
    // fits a PAT.
    d.onDetach([&] { dvbpsi_pat_detach(d.handle()); });
    d.push(tsOf(0, sections), 0);
    EXPECT_EQ(tsid, 0x7FE1u);
    EXPECT_EQ(version, 5u);
    ASSERT_EQ(got.size(), pat.programs.size());
    // Compares by position, so the order of the programs across section borders is checked as well
    // as their values.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], std::make_pair(unsigned(pat.programs[i].programNumber), unsigned(pat.programs[i].pid)));
}

TEST(MpegTables, PmtStreamsAndDescriptorsDecodeInLibdvbpsi) {
    mpeg::Pmt pmt;
    pmt.programNumber = 0x0400;
    pmt.version = 3;
    pmt.pcrPid = 0x01FF;
    // The expected bytes 00 05 E9 01 below are the system id and the PID with three reserved ones
    // in front: 0xE000 | 0x0901 = 0xE901.
    pmt.programInfo = {mpeg::caDescriptor(0x0005, 0x0901)};
    // Among these streams, three share type 0x06 or the like in private data and differ by their
    // descriptors, so type, PID and descriptor list are compared for each stream.
    pmt.streams = {
        {0x02, 0x0111, {dvb::streamIdentifierDescriptor(0x00)}},
        {0x0F, 0x0112, {dvb::streamIdentifierDescriptor(0x10), mpeg::iso639LanguageDescriptor("jpn")}},
        {0x06, 0x0130, {dvb::streamIdentifierDescriptor(0x30), isdb::dataComponentDescriptor(isdb::kCaptionDataComponentId, {0x3D})}},
        {0x1B, 0x0140, {mpeg::hierarchyDescriptor(1, 2, 3, 4)}},
        {0x06, 0x0150, {dvb::subtitlingDescriptor({{"eng", 0x10, 1, 2}})}},
    };
    Bytes section = pmt.build();
    expectCrcOk({section});
    struct Stream { unsigned type, pid; std::vector<std::pair<unsigned, oracle::Bytes>> descriptors; };
    struct Result { unsigned program = 0, pcr = 0, version = 0; std::vector<std::pair<unsigned, oracle::Bytes>> info; std::vector<Stream> streams; } r;
    oracle::Decoder d;
    // The decoder is attached for program 0x0400 and has to be given the number the section
    // carries, or it would not report the table.
    ASSERT_TRUE(dvbpsi_pmt_attach(d.handle(), 0x0400, [](void* data, dvbpsi_pmt_t* pmt) {
        auto* r = static_cast<Result*>(data);
        r->program = pmt->i_program_number;
        r->pcr = pmt->i_pcr_pid;
        r->version = pmt->i_version;
        // Descriptors are copied into the test's own structure because the decoded PMT is deleted
        // at the end of this callback.
        r->info = oracle::descriptors(pmt->p_first_descriptor);
        for (auto* es = pmt->p_first_es; es; es = es->p_next) r->streams.push_back({es->i_type, es->i_pid, oracle::descriptors(es->p_first_descriptor)});
        dvbpsi_pmt_delete(pmt);
    }, &r));
    d.onDetach([&] { dvbpsi_pmt_detach(d.handle()); });
    d.push(tsOf(0x1FC8, {section}), 0x1FC8);
    EXPECT_EQ(r.program, 0x0400u);
    EXPECT_EQ(r.pcr, 0x01FFu);
    EXPECT_EQ(r.version, 3u);
    ASSERT_EQ(r.info.size(), 1u);
    EXPECT_EQ(r.info[0].second, (oracle::Bytes{0x00, 0x05, 0xE9, 0x01}));
    ASSERT_EQ(r.streams.size(), pmt.streams.size());
    // This loop compares with the bodies the builders made, so it shows that they pass through the
    // section intact. Whether a body has the right layout is settled by the literal bytes after
    // the loop.
    for (size_t i = 0; i < r.streams.size(); ++i) {
        EXPECT_EQ(r.streams[i].type, pmt.streams[i].streamType);
        EXPECT_EQ(r.streams[i].pid, pmt.streams[i].pid);
        ASSERT_EQ(r.streams[i].descriptors.size(), pmt.streams[i].descriptors.size());
        for (size_t k = 0; k < r.streams[i].descriptors.size(); ++k) {
            EXPECT_EQ(r.streams[i].descriptors[k].first, pmt.streams[i].descriptors[k].tag);
            EXPECT_EQ(r.streams[i].descriptors[k].second, pmt.streams[i].descriptors[k].body);
        }
    }
    // Hierarchy: reserved ones around type 1, layer 2, embedded 3, channel 4.
    EXPECT_EQ(r.streams[3].descriptors[0].second, (oracle::Bytes{0xF1, 0xC2, 0xC3, 0xC4}));
    // Language, subtitling type 0x10, then composition page 1 and ancillary page 2 as 16-bit
    // values.
    EXPECT_EQ(r.streams[4].descriptors[0].second, (oracle::Bytes{'e', 'n', 'g', 0x10, 0x00, 0x01, 0x00, 0x02}));
}

// SDT, NIT and EIT go through libdvbpsi's table demultiplexer, which attaches a decoder per
// (table_id, extension) as a receiver would.
struct SiResult {
    // The callbacks store the decoded tables here and this object owns them from then on, so tests
    // can follow the libdvbpsi lists after decoding. The destructor deletes each with the function
    // for its kind.
    std::vector<dvbpsi_sdt_t*> sdts;
    std::vector<dvbpsi_nit_t*> nits;
    std::vector<dvbpsi_eit_t*> eits;
    ~SiResult() {
        for (auto* s : sdts) dvbpsi_sdt_delete(s);
        for (auto* n : nits) dvbpsi_nit_delete(n);
        for (auto* e : eits) dvbpsi_eit_delete(e);
    }
};

// Registers a callback that the demultiplexer calls when it meets a new table id and extension.
// That callback attaches the matching decoder, which in turn appends finished tables to r. Both d
// and r are held by address, so r must stay alive as long as the decoder can deliver.
void attachSi(oracle::Decoder& d, SiResult& r) {
    ASSERT_TRUE(dvbpsi_AttachDemux(d.handle(), [](dvbpsi_t* h, uint8_t tableId, uint16_t ext, void* data) {
        auto* r = static_cast<SiResult*>(data);
        // 0x42 and 0x46 are the SDT for the actual and for other transport streams, 0x40 and 0x41
        // the same pair for the NIT, and 0x4E to 0x6F span the EIT present/following and schedule
        // tables. Other ids get no decoder.
        if (tableId == 0x42 || tableId == 0x46)
            dvbpsi_sdt_attach(h, tableId, ext, [](void* data, dvbpsi_sdt_t* s) { static_cast<SiResult*>(data)->sdts.push_back(s); }, r);
        if (tableId == 0x40 || tableId == 0x41)
            dvbpsi_nit_attach(h, tableId, ext, [](void* data, dvbpsi_nit_t* n) { static_cast<SiResult*>(data)->nits.push_back(n); }, r);
        if (tableId >= 0x4E && tableId <= 0x6F)
            dvbpsi_eit_attach(h, tableId, ext, [](void* data, dvbpsi_eit_t* e) { static_cast<SiResult*>(data)->eits.push_back(e); }, r);
    }, &r));
    d.onDetach([&d] { dvbpsi_DetachDemux(d.handle()); });
}

TEST(DvbTables, SdtServicesDecodeInLibdvbpsi) {
    dvb::Sdt sdt;
    sdt.transportStreamId = 0x7FE1;
    sdt.originalNetworkId = 0x7FE1;
    sdt.version = 2;
    Bytes name = dvb::rawText("Sim One");
    // The two services differ in their flags, running status and scrambling bit, so a swapped or
    // shifted field is noticed. The second has an empty provider name, which must still be written
    // as a zero length.
    sdt.services = {
        {0x0400, 7, true, true, 4, false, {dvb::serviceDescriptor(0x01, dvb::rawText("Prov"), name)}},
        {0x05A8, 3, false, true, 1, true, {dvb::serviceDescriptor(0xC0, {}, dvb::rawText("One Seg"))}},
    };
    Bytes section = sdt.build();
    expectCrcOk({section});
    // Declared outside the block so that it outlives the decoder: the decoder is gone at the
    // closing brace, while the tables it delivered remain for the checks below.
    SiResult r;
    {
        oracle::Decoder d;
        attachSi(d, r);
        d.push(tsOf(dvb::pid::kSdt, {section}), dvb::pid::kSdt);
    }
    ASSERT_EQ(r.sdts.size(), 1u);
    auto* s = r.sdts[0];
    EXPECT_EQ(s->i_extension, 0x7FE1);
    EXPECT_EQ(s->i_network_id, 0x7FE1);
    EXPECT_EQ(s->i_version, 2);
    size_t i = 0;
    for (auto* svc = s->p_first_service; svc; svc = svc->p_next, ++i) {
        // Stops the walk before the index leaves the expected list, in case the decoder reports
        // more services than were written.
        ASSERT_LT(i, sdt.services.size());
        const auto& want = sdt.services[i];
        EXPECT_EQ(svc->i_service_id, want.serviceId);
        EXPECT_EQ(svc->b_eit_schedule, want.eitSchedule);
        EXPECT_EQ(svc->b_eit_present, want.eitPresentFollowing);
        EXPECT_EQ(svc->i_running_status, want.runningStatus);
        EXPECT_EQ(svc->b_free_ca, want.freeCaMode);
        auto ds = oracle::descriptors(svc->p_first_descriptor);
        ASSERT_EQ(ds.size(), 1u);
        EXPECT_EQ(ds[0].second, want.descriptors[0].body);
    }
    // The loop alone would also pass with too few services, so the number reached is checked too.
    EXPECT_EQ(i, 2u);
    // Service descriptor layout: type, provider length and name, service length and name.
    EXPECT_EQ(sdt.services[0].descriptors[0].body, (Bytes{0x01, 4, 'P', 'r', 'o', 'v', 7, 'S', 'i', 'm', ' ', 'O', 'n', 'e'}));
    // ARIB's EIT_user_defined_flags sit in the 3 bits before the EIT flags.
    tsread::BitReader br(section);
    // Skips the section header, the original network id, a reserved byte and the first service id,
    // which leaves the reader at that service's flags.
    tsread::readSectionHeader(br);
    br.u16();
    br.u8();
    br.u16();
    // The first three bits are reserved ones; the next three are the 7 given to the first service
    // as its user flags.
    EXPECT_EQ(br.bits(3), 7u);
    EXPECT_EQ(br.bits(3), 7u);
}

TEST(DvbTables, NitWithIsdbAndDvbDescriptorsDecodesInLibdvbpsi) {
    dvb::Nit nit;
    nit.networkId = 0x7FE0;  // differs from the TSIDs on purpose
    nit.version = 1;
    nit.networkDescriptors = {dvb::networkNameDescriptor(dvb::rawText("SimNet"))};
    // The entries stand for ISDB terrestrial, DVB terrestrial and DVB satellite delivery. The
    // original network ids are given per entry, and the third differs from the other two, so they
    // cannot be taken from the network id of the table.
    nit.transportStreams = {
        {0x7FE1, 0x7FE0,
         {dvb::serviceListDescriptor({{0x0400, 0x01}, {0x05A8, 0xC0}}),
          isdb::tsInformationDescriptor(3, dvb::rawText("SimTV"), {{0x0F, {0x0400, 0x0401}}, {0xAF, {0x05A8}}}),
          isdb::terrestrialDeliveryDescriptor(0x123, 2, 3, {0x0C9E}),
          dvb::logicalChannelDescriptor({{0x0400, true, 31}, {0x05A8, false, 1023}})}},
        {0x7FE2, 0x7FE0, {dvb::terrestrialDeliveryDescriptor({53000000, 2, 2, 0, 2, 0, 0, 1, false})}},
        {0x4010, 0x0004, {dvb::satelliteDeliveryDescriptor({1172748, 1100, true, 1, 0, 1, 0, false, 288600})}},
    };
    Bytes section = nit.build();
    expectCrcOk({section});
    SiResult r;
    {
        oracle::Decoder d;
        attachSi(d, r);
        d.push(tsOf(dvb::pid::kNit, {section}), dvb::pid::kNit);
    }
    ASSERT_EQ(r.nits.size(), 1u);
    auto* n = r.nits[0];
    EXPECT_EQ(n->i_network_id, 0x7FE0);
    auto nd = oracle::descriptors(n->p_first_descriptor);
    ASSERT_EQ(nd.size(), 1u);
    EXPECT_EQ(nd[0].second, dvb::rawText("SimNet"));
    size_t i = 0;
    for (auto* ts = n->p_first_ts; ts; ts = ts->p_next, ++i) {
        ASSERT_LT(i, nit.transportStreams.size());
        EXPECT_EQ(ts->i_ts_id, nit.transportStreams[i].transportStreamId);
        EXPECT_EQ(ts->i_orig_network_id, nit.transportStreams[i].originalNetworkId);
        auto ds = oracle::descriptors(ts->p_first_descriptor);
        ASSERT_EQ(ds.size(), nit.transportStreams[i].descriptors.size());
        // As with the PMT, this shows the bodies arriving unchanged; the byte layouts are checked
        // one by one further down.
        for (size_t k = 0; k < ds.size(); ++k) EXPECT_EQ(ds[k].second, nit.transportStreams[i].descriptors[k].body);
    }
    EXPECT_EQ(i, 3u);
    // The expected bytes below follow from packing. The TS information length is 2 + 5 for the
    // name, 6 for the type with two services and 4 for the type with one, 17 in total. The area
    // word is 0x123 << 4 | 2 << 2 | 3 = 0x123B. Logical channel 31 is the visible bit, five
    // reserved ones and ten bits of number, 0xFC1F; 1023 without the visible bit is 0x7FFF.
    const auto& d0 = nit.transportStreams[0].descriptors;
    // TS information: key 3, name length 5 and 2 transmission types, name, then each type's services.
    EXPECT_EQ(descriptorBytes(d0[1]), (Bytes{0xCD, 17, 3, (5 << 2) | 2, 'S', 'i', 'm', 'T', 'V', 0x0F, 2, 0x04, 0x00, 0x04, 0x01, 0xAF, 1, 0x05, 0xA8}));
    // ISDB terrestrial delivery: area 0x123, guard 2, mode 3, frequency in 1/7 MHz.
    EXPECT_EQ(d0[2].body, (Bytes{0x12, 0x3B, 0x0C, 0x9E}));
    // Logical channel: service id, visible flag, reserved ones, 10-bit number.
    EXPECT_EQ(d0[3].body, (Bytes{0x04, 0x00, 0xFC, 0x1F, 0x05, 0xA8, 0x7F, 0xFF}));
    // Satellite delivery: BCD frequency 011.72748 GHz, orbit 110.0 E, polarisation, symbol rate 28.8600.
    EXPECT_EQ(nit.transportStreams[2].descriptors[0].body, (Bytes{0x01, 0x17, 0x27, 0x48, 0x11, 0x00, 0xA1, 0x02, 0x88, 0x60, 0x00}));
    // ISDB-S satellite delivery: 11.72748 GHz, 110.0 E, right-hand, modulation 8, 28.860 Msym/s, FEC 0xF.
    EXPECT_EQ(isdb::satelliteDeliveryDescriptor({1172748, 1100, true, 1, 0x08, 288600, 0xF}).body,
              (Bytes{0x01, 0x17, 0x27, 0x48, 0x11, 0x00, 0xA8, 0x02, 0x88, 0x60, 0x0F}));
    // DVB terrestrial: centre frequency in 10 Hz units.
    tsread::BitReader t(nit.transportStreams[1].descriptors[0].body);
    // In units of 10 Hz, 53000000 is 530 MHz.
    EXPECT_EQ(t.u32(), 53000000u);
    EXPECT_EQ(t.bits(3), 2u);  // 6 MHz
}

TEST(DvbTables, EitPresentFollowingDecodesInLibdvbpsi) {
    int64_t start = dvb::secondsFromCivil(2020, 1, 1, 21, 30, 0);
    dvb::EitEvent present;
    present.eventId = 0x1001;
    present.start = start;
    // 5459 seconds are 1 h 30 min 59 s, expected back as the BCD value 0x013059. The odd seconds
    // show that the duration is not rounded to minutes.
    present.duration = 5400 + 59;
    present.runningStatus = 4;
    present.descriptors = {dvb::shortEventDescriptor("jpn", dvb::rawText("News"), dvb::rawText("Today")),
                           dvb::componentDescriptor(0x01, 0xB3, 0x00, "jpn", dvb::rawText("HD")),
                           dvb::contentDescriptor({{0x0, 0x1, 0xFF}, {0x7, 0x2, 0x00}})};
    // 600 bytes in pieces of at most 240 give three descriptors of 240, 240 and 120 bytes. With
    // the three above, the event carries six.
    auto ext = dvb::extendedEventDescriptors("jpn", Bytes(600, 'x'), 240);
    present.descriptors.insert(present.descriptors.end(), ext.begin(), ext.end());
    dvb::Eit header;
    header.tableId = dvb::table_id::kEitPfActual;
    header.serviceId = 0x0400;
    header.transportStreamId = 0x7FE1;
    header.originalNetworkId = 0x7FE0;
    header.version = 9;
    // Two sections come back although there is no following event: section 0 holds the present
    // event, and section 1 is still sent, without events.
    auto sections = dvb::eitPresentFollowing(header, present, std::nullopt);
    ASSERT_EQ(sections.size(), 2u);
    expectCrcOk(sections);
    SiResult r;
    {
        oracle::Decoder d;
        attachSi(d, r);
        // libdvbpsi reports the EIT once the sub-table comes round again, as a carousel repeats it.
        auto both = sections;
        both.insert(both.end(), sections.begin(), sections.end());
        d.push(tsOf(dvb::pid::kEit, both), dvb::pid::kEit);
    }
    // The sub-table was sent twice, so more than one report is acceptable and the first is
    // examined.
    ASSERT_GE(r.eits.size(), 1u);
    auto* e = r.eits[0];
    EXPECT_EQ(e->i_extension, 0x0400);
    EXPECT_EQ(e->i_ts_id, 0x7FE1);
    EXPECT_EQ(e->i_network_id, 0x7FE0);
    EXPECT_EQ(e->i_last_table_id, 0x4E);
    ASSERT_NE(e->p_first_event, nullptr);
    EXPECT_EQ(e->p_first_event->p_next, nullptr);  // section 1 is empty: no following event
    EXPECT_EQ(e->p_first_event->i_event_id, 0x1001);
    // The 40-bit start time is the 16-bit MJD, 58849 = 0xE5E1, followed by six BCD digits.
    EXPECT_EQ(e->p_first_event->i_start_time, 0xE5E1213000ull);  // MJD 58849, 21:30:00 BCD
    EXPECT_EQ(e->p_first_event->i_duration, 0x013059u);
    EXPECT_EQ(e->p_first_event->i_running_status, 4);
    auto ds = oracle::descriptors(e->p_first_event->p_first_descriptor);
    ASSERT_EQ(ds.size(), 6u);
    EXPECT_EQ(ds[0].second, (Bytes{'j', 'p', 'n', 4, 'N', 'e', 'w', 's', 5, 'T', 'o', 'd', 'a', 'y'}));
    // The first byte is four reserved ones followed by stream content 1.
    EXPECT_EQ(ds[1].second, (Bytes{0xF1, 0xB3, 0x00, 'j', 'p', 'n', 'H', 'D'}));
    // Each entry packs its two content levels into one byte and adds the user byte: 7 and 2 become
    // 0x72.
    EXPECT_EQ(ds[2].second, (Bytes{0x01, 0xFF, 0x72, 0x00}));
    // Extended event: numbers 0..2 of 2, language, no items, text in pieces of 240.
    for (unsigned k = 0; k < 3; ++k) {
        const auto& b = ds[3 + k].second;
        // Descriptor number in the upper four bits, last number in the lower: 0x02, 0x12 and 0x22.
        // Three language bytes follow, which puts the length of items at index 4 and, as that is
        // zero, the text length at index 5.
        EXPECT_EQ(b[0], (k << 4) | 2);
        EXPECT_EQ(b[4], 0);  // length_of_items
        EXPECT_EQ(b[5], k < 2 ? 240 : 120);
    }
}

TEST(DvbTables, TimeCodes) {
    EXPECT_EQ(dvb::mjdFromSeconds(dvb::secondsFromCivil(2020, 1, 1)), 58849);
    // MJD 40587 is 1 January 1970, so a day number is this value plus the whole days since the
    // Unix epoch: 18262 of them give the 58849 above.
    EXPECT_EQ(dvb::mjdFromSeconds(0), 40587);
    EXPECT_EQ(dvb::mjdFromSeconds(dvb::secondsFromCivil(1993, 10, 13, 12, 45)), 0xC079);  // EN 300 468 example
    ByteWriter w;
    dvb::writeMjdBcd(w, dvb::secondsFromCivil(1993, 10, 13, 12, 45));
    // An undefined time is written as ones throughout, five bytes here and three for the duration
    // below.
    dvb::writeMjdBcd(w, std::nullopt);
    // 6330 seconds become the BCD digits 01 45 30.
    dvb::writeBcdDuration(w, 3600 + 45 * 60 + 30);
    dvb::writeBcdDuration(w, std::nullopt);
    EXPECT_EQ(w.take(), (Bytes{0xC0, 0x79, 0x12, 0x45, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x45, 0x30, 0xFF, 0xFF, 0xFF}));
}

TEST(DvbTables, TdtIsShortWithoutCrcAndTotCarriesLocalTimeOffset) {
    int64_t now = dvb::secondsFromCivil(2020, 1, 1, 0, 0, 5);
    Bytes tdt = dvb::Tdt{now}.build();
    // The length 5 covers the two MJD bytes and three BCD bytes, and nothing follows them. The
    // time five seconds after midnight checks that leading zeros are kept.
    EXPECT_EQ(tdt, (Bytes{0x70, 0x70, 0x05, 0xE5, 0xE1, 0x00, 0x00, 0x05}));
    dvb::Tot tot;
    tot.utc = now;
    // Offsets are given in minutes and written as BCD hours and minutes: 540 becomes 09 00 and the
    // next offset, 600, becomes 10 00. The change time between them uses the MJD form, where 8
    // March 2020 is day 58916 = 0xE624.
    tot.descriptors = {dvb::localTimeOffsetDescriptor({{"JPN", 0, false, 9 * 60, dvb::secondsFromCivil(2020, 3, 8, 2), 10 * 60}})};
    Bytes t = tot.build();
    EXPECT_EQ(tsread::crc32Bitwise(t), 0u);
    EXPECT_EQ(t[0], 0x73);
    EXPECT_EQ(t[1] & 0x80, 0);  // short form although it carries a CRC
    EXPECT_EQ(size_t(((t[1] & 0x0F) << 8) | t[2]), t.size() - 3);
    // The descriptors start after 3 header and 5 time bytes. Their 12-bit loop length follows four
    // reserved ones and counts tag, length and 13 bytes of body, 15 in total.
    EXPECT_EQ(Bytes(t.begin() + 8, t.begin() + 10), (Bytes{0xF0, 15}));
    EXPECT_EQ(Bytes(t.begin() + 10, t.begin() + 25),
              (Bytes{0x58, 13, 'J', 'P', 'N', 0x02, 0x09, 0x00, 0xE6, 0x24, 0x02, 0x00, 0x00, 0x10, 0x00}));
    tot.corruptCrc = true;
    EXPECT_NE(tsread::crc32Bitwise(tot.build()), 0u);
}

// The schedule's segment layout read back by the test's own reader: table ids, section numbers per
// 3-hour segment, segment_last_section_number, last_section_number and last_table_id.
TEST(DvbTables, EitScheduleFollowsTheSegmentLayout) {
    int64_t day0 = dvb::secondsFromCivil(2020, 1, 1);
    std::vector<dvb::EitEvent> events;
    // Adds a ten-minute event with one short descriptor at an offset in seconds from the first
    // day's midnight, which decides the segment it falls into.
    auto add = [&](uint16_t id, int64_t offset) {
        dvb::EitEvent e;
        e.eventId = id;
        e.start = day0 + offset;
        e.duration = 600;
        e.descriptors = {dvb::shortEventDescriptor("jpn", dvb::rawText("E"), {})};
        events.push_back(e);
    };
    add(1, 0);
    add(2, 600);
    add(3, 1200);             // segment 0: 3 events -> sections 0, 1 with 2 per section
    // A segment is 10800 seconds and owns eight section numbers. Offset 21605 lies in segment 2,
    // so the event goes into section 2 * 8 = 16 although segment 1 is empty.
    add(4, 2 * 10800 + 5);    // segment 2: section 16
    // A table spans 32 segments, which is four days. 345660 / 10800 gives segment 32, so the event
    // moves to table 0x51 and numbering starts again at segment 0.
    add(5, 4 * 86400 + 60);   // day 4, segment 32: next table, section 0
    dvb::EitScheduleLayout l;
    l.serviceId = 0x0400;
    l.transportStreamId = 1;
    l.originalNetworkId = 2;
    // Segments are counted from this midnight, not from the first event.
    l.firstDay = day0;
    // The limit of two makes the third event of segment 0 spill into a second section.
    l.eventsPerSection = 2;
    auto sections = dvb::eitSchedule(l, events);
    expectCrcOk(sections);
    struct Row { unsigned table, number, segmentLast, last, lastTable; std::vector<unsigned> events; };
    std::vector<Row> rows;
    for (const auto& s : sections) {
        tsread::BitReader r(s);
        auto h = tsread::readSectionHeader(r);
        // Skips the transport stream id and the original network id, which come before the two
        // bytes read into the row.
        r.u16();
        r.u16();
        // The two r.u8() calls depend on their order: segment_last_section_number comes before
        // last_table_id in the section. A braced list evaluates its elements from left to right,
        // which arguments in parentheses would not guarantee.
        Row row{h.tableId, h.number, r.u8(), h.last, r.u8(), {}};
        // Events run up to the 4-byte CRC, so reading stops when just that is left.
        while (r.left() > 4) {
            row.events.push_back(r.u16());
            // Five bytes of start time and three of duration. The 16 bits after them hold running
            // status and scrambling flag above the 12-bit descriptor length, hence the mask.
            r.take(8);
            size_t len = r.bits(16) & 0x0FFF;
            r.take(len);
        }
        rows.push_back(row);
    }
    // Table 0x50: 32 segments, segment 0 has two sections, the others one each.
    ASSERT_EQ(rows.size(), 2u + 31u + 1u);
    EXPECT_EQ(rows[0].table, 0x50u);
    EXPECT_EQ(rows[0].number, 0u);
    EXPECT_EQ(rows[0].segmentLast, 1u);
    EXPECT_EQ(rows[0].events, (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(rows[1].number, 1u);
    EXPECT_EQ(rows[1].events, (std::vector<unsigned>{3}));
    EXPECT_EQ(rows[2].number, 8u);  // empty segment 1: one section without events
    EXPECT_TRUE(rows[2].events.empty());
    EXPECT_EQ(rows[3].number, 16u);
    // A segment with one section names that section as its last, by its number in the table and
    // not counted within the segment.
    EXPECT_EQ(rows[3].segmentLast, 16u);
    EXPECT_EQ(rows[3].events, (std::vector<unsigned>{4}));
    for (size_t i = 0; i < 33; ++i) {
        // The last of the 32 segments starts at 31 * 8 = 248 and has one section, so 248 is the
        // last number in use. Sections of table 0x50 repeat it, together with 0x51 as the last
        // table of the schedule.
        EXPECT_EQ(rows[i].last, 248u);
        EXPECT_EQ(rows[i].lastTable, 0x51u);
    }
    EXPECT_EQ(rows[33].table, 0x51u);
    EXPECT_EQ(rows[33].number, 0u);
    // The final table ends with its last used segment and is not filled up with empty ones, so
    // section 0 is also its last.
    EXPECT_EQ(rows[33].last, 0u);
    EXPECT_EQ(rows[33].events, (std::vector<unsigned>{5}));
}
