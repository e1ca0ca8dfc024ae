// Packets, adaptation fields, continuity counters, PES packets and their reassembly under every
// chunking of the stream.
#include <gtest/gtest.h>

#include <numeric>

#include "sim/ts/chunker.h"
#include "sim/ts/pes.h"
#include "tests/common/ts_reader.h"

using namespace sim::ts;

namespace {

// Multiplying by 7 makes the bytes repeat only after 256, so neighbouring 184-byte payloads differ
// and a lost, doubled or swapped piece shows up in a comparison. The seed shifts the start:
// pattern(3, 3) gives 3, 10, 17.
Bytes pattern(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

}  // namespace

// The 184 payload bytes fill everything after the four header bytes, so no adaptation field is
// needed and the control value must be 1. PID 0x1ABC has bits set in both its upper five bits
// (0x1A) and its low byte (0xBC), so a wrong split between the two header bytes fails.
TEST(TsPacket, HeaderFieldsRoundTrip) {
    PacketHeader h;
    h.transportError = true;
    h.unitStart = true;
    h.priority = true;
    h.pid = 0x1ABC;
    h.scrambling = 3;
    h.continuity = 9;
    Bytes payload = pattern(184);
    Packet p = buildPacket(h, nullptr, payload);
    auto i = tsread::readPacket(p);
    EXPECT_TRUE(i.tei);
    EXPECT_TRUE(i.pusi);
    EXPECT_TRUE(i.priority);
    EXPECT_EQ(i.pid, 0x1ABCu);
    EXPECT_EQ(i.scrambling, 3u);
    EXPECT_EQ(i.afc, 1u);
    EXPECT_EQ(i.cc, 9u);
    EXPECT_EQ(i.payload, payload);
}

TEST(TsPacket, AdaptationFieldCarriesPcrFlagsAndPadsShortPayloads) {
    struct Case { size_t payload; bool withPcr; };
    // The sizes sit on the limits of the 184 bytes. A length byte, a flags byte and a 6-byte PCR
    // leave 176 for payload; length and flags alone leave 182; the length byte alone leaves 183.
    // Size 0 gives a packet with no payload, hence control value 2 instead of 3.
    for (Case c : {Case{0, true}, Case{1, false}, Case{100, true}, Case{176, true}, Case{182, false}, Case{183, false}}) {
        SCOPED_TRACE(c.payload);
        AdaptationField af;
        af.randomAccess = true;
        af.discontinuity = true;
        // The largest PCR there is: a base with all 33 bits set and extension 299, the last value
        // before the base would step.
        if (c.withPcr) af.pcr = Pcr::fromTicks27MHz(0x1FFFFFFFFull * 300 + 299);
        PacketHeader h;
        h.pid = 0x100;
        Bytes payload = pattern(c.payload, 3);
        // For 183 bytes no field is passed in, so the builder itself has to add the one byte that
        // fills the packet.
        Packet p = buildPacket(h, c.payload == 183 ? nullptr : &af, payload);
        auto i = tsread::readPacket(p);
        EXPECT_EQ(i.afc, c.payload == 0 ? 2u : 3u);
        EXPECT_EQ(i.payload, payload);
        // A field of length 0 has no flags byte, so the two flags can be read back only for the
        // shorter payloads.
        if (c.payload < 183) {
            EXPECT_TRUE(i.randomAccess);
            EXPECT_TRUE(i.discontinuity);
        }
        if (c.withPcr) {
            ASSERT_TRUE(i.pcrBase.has_value());
            EXPECT_EQ(*i.pcrBase, 0x1FFFFFFFFull);
            EXPECT_EQ(i.pcrExt, 299u);
        }
        if (c.payload == 183) {
            EXPECT_EQ(*i.afLength, 0u);  // one byte of stuffing is an empty field
        }
    }
}

// A full payload without an adaptation field would normally give control value 1. The test looks
// at bits 4 and 5 of the raw fourth byte, so it does not depend on how a reader treats the value
// 0.
TEST(TsPacket, ForcedAdaptationControlIsWrittenAsGiven) {
    PacketHeader h;
    h.pid = 0x20;
    h.forceAdaptationControl = 0;
    Packet p = buildPacket(h, nullptr, pattern(184));
    EXPECT_EQ((p[3] >> 4) & 3, 0);
}

TEST(TsWriter, ContinuityCountsPerPidSkipsGapsAndIgnoresAdaptationOnly) {
    TsWriter w;
    PayloadUnit u{false, pattern(184), std::nullopt};
    // Seventeen packets take the 4-bit counter once round: 0 to 15, then 0 again.
    for (int i = 0; i < 17; ++i) w.write(0x100, u);
    w.write(0x200, u);
    AdaptationField af;
    af.pcr = Pcr{};
    w.writeAdaptationOnly(0x100, af);  // no payload: counter stays
    w.counters().skip(0x100, 2);
    w.write(0x100, u);
    auto packets = tsread::readPackets(w.stream());
    ASSERT_EQ(packets.size(), 20u);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(packets[i].cc, static_cast<unsigned>(i & 0xF));
    EXPECT_EQ(packets[17].cc, 0u);           // PID 0x200 counts on its own
    EXPECT_EQ(packets[18].cc, 0u);           // adaptation only repeats the last value (16 -> 0)
    EXPECT_EQ(packets[19].cc, 3u);           // 0 + 1 + a gap of 2
}

// The length field counts what follows the first six bytes. For the video case that is 3 fixed
// bytes, 10 of timestamps and 400 of payload, so 413 in a PES packet of 419 bytes.
TEST(Pes, HeaderFieldsForEachStreamKind) {
    struct Case { uint8_t streamId; std::optional<uint64_t> pts, dts; size_t stuffing; };
    const Case cases[] = {
        {stream_id::kVideo, 0x1FFFFFFFFull, 0x123456789ull, 0},
        {stream_id::kAudio, 90000, std::nullopt, 2},
        {stream_id::kPrivateStream1, std::nullopt, std::nullopt, 0},
        {stream_id::kPrivateStream2, std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.streamId));
        PesPacket p;
        p.streamId = c.streamId;
        p.pts = c.pts;
        p.dts = c.dts;
        p.headerStuffing = c.stuffing;
        p.payload = pattern(400);
        Bytes b = p.build();
        ASSERT_GE(b.size(), 6u);
        EXPECT_EQ(b[0], 0);
        EXPECT_EQ(b[1], 0);
        EXPECT_EQ(b[2], 1);
        EXPECT_EQ(b[3], c.streamId);
        EXPECT_EQ(size_t((b[4] << 8) | b[5]), b.size() - 6);
        // This stream kind has no optional header, so the payload starts right at byte 6 and the
        // checks below would read payload as flags.
        if (c.streamId == stream_id::kPrivateStream2) {
            EXPECT_EQ(Bytes(b.begin() + 6, b.end()), p.payload);
            continue;
        }
        EXPECT_EQ(b[6] >> 6, 2);
        unsigned flags = b[7] >> 6;
        EXPECT_EQ(flags, c.pts ? (c.dts ? 3u : 2u) : 0u);
        size_t hl = b[8];
        // Each timestamp takes five bytes, and header stuffing counts as header too. The audio
        // case has 5 + 2 = 7, which puts its payload at byte 9 + 7 = 16.
        EXPECT_EQ(hl, (flags == 3 ? 10u : flags == 2 ? 5u : 0u) + c.stuffing);
        if (c.pts) {
            // The upper four bits before a PTS tell whether a DTS follows: 3 if so, 2 if the PTS
            // stands alone. The DTS has its own prefix, 1.
            EXPECT_EQ(b[9] >> 4, flags == 3 ? 3 : 2);
            EXPECT_EQ(tsread::readTimestamp(std::span(b).subspan(9, 5)), *c.pts);
        }
        if (c.dts) {
            EXPECT_EQ(b[14] >> 4, 1);
            EXPECT_EQ(tsread::readTimestamp(std::span(b).subspan(14, 5)), *c.dts);
        }
        EXPECT_EQ(Bytes(b.begin() + 9 + static_cast<ptrdiff_t>(hl), b.end()), p.payload);
    }
}

TEST(Pes, UnboundedVideoLengthIsZero) {
    PesPacket p;
    p.unboundedLength = true;
    // More than the 65535 bytes a 16-bit length can express, so only the value 0 can describe this
    // packet. Without timestamps the header is 9 bytes.
    p.payload = pattern(100000);
    Bytes b = p.build();
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(b[5], 0);
    EXPECT_EQ(b.size(), 9 + p.payload.size());
}

// A stream of several PES packets on two PIDs reassembles byte-exact whatever the sample sizes the
// stream is cut into.
TEST(Pes, ReassemblesByteExactUnderEveryChunking) {
    TsWriter w;
    std::vector<Bytes> sent;
    for (int i = 0; i < 6; ++i) {
        PesPacket p;
        p.pts = 90000u * i;
        // Even packets have length 0 and odd ones their real length, so both forms are reassembled
        // from one stream. The payloads grow from 1 byte to 4986, from well under one packet to
        // many.
        p.unboundedLength = i % 2 == 0;
        p.payload = pattern(static_cast<size_t>(1 + i * 997), static_cast<uint8_t>(i));
        sent.push_back(p.build());
        PesPacketiseOptions o;
        if (i == 0) o.pcr = Pcr{1234, 5};
        w.writeAll(0x100, packetisePes(sent.back(), o));
        PesPacket a;
        a.streamId = stream_id::kAudio;
        a.payload = pattern(184 - 14);  // exactly one packet
        w.writeAll(0x110, packetisePes(a.build()));
    }
    const Bytes& ts = w.stream();
    // Sizes 187 and 189 move the cut by one byte per packet, 188 keeps to the packet borders, and
    // 188 * 816 exceeds the whole stream. The list contains a 0, so an empty sample must do no
    // harm either.
    const ChunkPlan plans[] = {ChunkPlan::fixedSize(1), ChunkPlan::fixedSize(187), ChunkPlan::fixedSize(188), ChunkPlan::fixedSize(189),
                               ChunkPlan::fixedSize(188 * 816), ChunkPlan::list({0, 5, 188, 376, 1000}),
                               ChunkPlan::random(7, 1, 600), ChunkPlan::random(99, 1, 5000)};
    for (const auto& plan : plans) {
        auto samples = chunk(ts, plan);
        // A receiver's view: the samples put back together in order.
        Bytes joined;
        for (const auto& s : samples) {
            if (plan.kind == ChunkPlan::Kind::Fixed) {
                ASSERT_LE(s.size(), plan.fixed);
            }
            joined.insert(joined.end(), s.begin(), s.end());
        }
        ASSERT_EQ(joined, ts);
        EXPECT_EQ(tsread::pesOf(joined, 0x100), sent);
    }
    auto packets = tsread::readPackets(ts);
    EXPECT_TRUE(packets[0].pcrBase.has_value());
    // The adaptation length does not count its own byte, hence the + 1. Payload and field together
    // must fill the 184 bytes after the header.
    for (const auto& p : packets) EXPECT_EQ(p.payload.size() + (p.afLength ? *p.afLength + 1 : 0), 184u);
}

TEST(Chunker, SizesFollowThePlanAndRandomIsSeeded) {
    Bytes s = pattern(1000);
    auto fixed = chunk(s, ChunkPlan::fixedSize(300));
    ASSERT_EQ(fixed.size(), 4u);
    EXPECT_EQ(fixed[3].size(), 100u);
    // The list starts again once used up, so the fourth sample has size 1 like the first.
    auto listed = chunk(s, ChunkPlan::list({1, 0, 2}));
    EXPECT_EQ(listed[0].size(), 1u);
    EXPECT_EQ(listed[1].size(), 0u);
    EXPECT_EQ(listed[2].size(), 2u);
    EXPECT_EQ(listed[3].size(), 1u);
    // A list of zeros alone would never advance through the data, so the chunker must hand over
    // all 1000 bytes as its last sample.
    auto zeros = chunk(s, ChunkPlan::list({0}));  // must end
    EXPECT_EQ(zeros.back().size(), 1000u);
    auto r1 = chunk(s, ChunkPlan::random(5, 10, 20));
    auto r2 = chunk(s, ChunkPlan::random(5, 10, 20));
    auto r3 = chunk(s, ChunkPlan::random(6, 10, 20));
    EXPECT_EQ(r1, r2);
    EXPECT_NE(r1, r3);
    // The last sample is left out because it holds whatever remains and may be shorter than 10
    // bytes.
    for (size_t i = 0; i + 1 < r1.size(); ++i) {
        EXPECT_GE(r1[i].size(), 10u);
        EXPECT_LE(r1[i].size(), 20u);
    }
}

TEST(Chunker, DamageHelpersForResynchronisation) {
    TsWriter w;
    w.writeNull(3);
    Bytes s = withGarbagePrefix(w.stream(), 100, 3);
    ASSERT_EQ(s.size(), 100 + 3 * 188u);
    // With no 0x47 in the garbage, the first sync byte a receiver finds is that of the first real
    // packet.
    for (size_t i = 0; i < 100; ++i) EXPECT_NE(s[i], 0x47);
    EXPECT_EQ(Bytes(s.begin() + 100, s.end()), w.stream());
    Bytes t = w.stream();
    // The index counts packets from 0, so packet 1 is hit at byte 188 while packet 0 keeps its
    // sync byte.
    breakSyncByte(t, 1);
    EXPECT_EQ(t[188], 0x00);
    EXPECT_EQ(t[0], 0x47);
    EXPECT_EQ(chunk(t, ChunkPlan::fixedSize(kUnit272Packets)).size(), 1u);
}
