// Stream assembly: a channel multiplexed from the table writers and PES streams keeps its
// continuity counters and PCR, carries every unit byte-exact, is deterministic, and FFmpeg's
// ffprobe lists its programs and streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "sim/ts/dvb/tables.h"
#include "sim/ts/isdb/caption.h"
#include "sim/ts/isdb/tables.h"
#include "sim/ts/mpeg/tables.h"
#include "sim/ts/mux.h"
#include "sim/ts/pes.h"
#include "tests/common/ts_reader.h"
#include "tests/common/program.h"

using namespace sim::ts;

namespace {

constexpr uint16_t kPmtPid = 0x1000, kVideoPid = 0x100, kAudioPid = 0x110, kCaptionPid = 0x130;
constexpr uint64_t kPcrStart = 27'000'000ull * 10;  // 10 s
constexpr uint64_t kDelay90k = 45000;                // PTS half a second after sending

// An MPEG-2 video access unit that starts with a sequence header and extension (720x480, 29.97 Hz), a GOP
// header and an I-picture header, padded with slice-free zero bytes.
Bytes videoUnit(bool withSequence) {
    ByteWriter w;
    if (withSequence) {
        w.u32(0x000001B3).bits(12, 720).bits(12, 480).bits(4, 2).bits(4, 4);
        w.bits(18, 15000).bits(1, 1).bits(10, 112).bits(1, 0).bits(1, 0).bits(1, 0);
        // Sequence extension: Main profile at Main level, progressive, 4:2:0.
        w.u32(0x000001B5).bits(4, 1).bits(8, 0x48).bits(1, 1).bits(2, 1).bits(2, 0).bits(2, 0).bits(12, 0).bits(1, 1);
        w.bits(8, 0).bits(1, 0).bits(2, 0).bits(5, 0);
        w.u32(0x000001B8).u32(0x00080000);
    }
    w.u32(0x00000100).u16(0x000F).u16(0xFFF8);
    w.fill(3000, 0);
    return w.take();
}

// An MPEG-1 layer II frame: 256 kbit/s, 48 kHz, stereo, 768 bytes, all allocations zero (silence).
Bytes audioFrame() {
    Bytes f(768, 0);
    f[0] = 0xFF;
    f[1] = 0xFD;
    f[2] = 0xC4;
    f[3] = 0x04;
    return f;
}

struct Channel {
    std::vector<Bytes> videoPes, audioPes, captionPes;
    Bytes ts;
};

Channel buildChannel() {
    Channel c;
    MuxOptions o;
    o.bitrate = 3'000'000;
    o.pcrPid = kVideoPid;
    o.pcrStart27MHz = kPcrStart;
    Mux mux(o);

    mpeg::Pat pat;
    pat.transportStreamId = 0x7FE1;
    pat.programs = {{0, dvb::pid::kNit}, {0x0400, kPmtPid}};
    mpeg::Pmt pmt;
    pmt.programNumber = 0x0400;
    pmt.pcrPid = kVideoPid;
    pmt.streams = {{0x02, kVideoPid, {dvb::streamIdentifierDescriptor(0x00)}},
                   {0x03, kAudioPid, {dvb::streamIdentifierDescriptor(0x10)}},
                   {0x06, kCaptionPid, {dvb::streamIdentifierDescriptor(0x30), isdb::dataComponentDescriptor(isdb::kCaptionDataComponentId, {0x3D})}}};
    dvb::Sdt sdt;
    sdt.transportStreamId = 0x7FE1;
    sdt.originalNetworkId = 0x7FE0;
    sdt.services = {{0x0400, 7, false, true, 4, false, {dvb::serviceDescriptor(0x01, dvb::rawText("SimProvider"), dvb::rawText("Sim One"))}}};
    dvb::Nit nit;
    nit.networkId = 0x7FE0;
    nit.networkDescriptors = {dvb::networkNameDescriptor(dvb::rawText("SimNet"))};
    nit.transportStreams = {{0x7FE1, 0x7FE0, {dvb::serviceListDescriptor({{0x0400, 0x01}})}}};
    mux.addTable(0x0000, pat.sections(), 100);
    mux.addTable(kPmtPid, {pmt.build()}, 100);
    mux.addTable(dvb::pid::kSdt, {sdt.build()}, 500);
    mux.addTable(dvb::pid::kNit, {nit.build()}, 500);

    std::vector<MuxEsUnit> video, audio, caption;
    for (int i = 0; i < 30; ++i) {
        uint64_t t = static_cast<uint64_t>(i) * 3003;
        PesPacket p;
        p.streamId = stream_id::kVideo;
        p.pts = kPcrStart / 300 + t + kDelay90k;
        p.unboundedLength = true;
        p.payload = videoUnit(i % 15 == 0);
        c.videoPes.push_back(p.build());
        video.push_back({c.videoPes.back(), t, i % 15 == 0});
    }
    for (int i = 0; i < 42; ++i) {
        uint64_t t = static_cast<uint64_t>(i) * 2160;  // 1152 samples at 48 kHz
        PesPacket p;
        p.streamId = stream_id::kAudio;
        p.pts = kPcrStart / 300 + t + kDelay90k;
        p.payload = audioFrame();
        c.audioPes.push_back(p.build());
        audio.push_back({c.audioPes.back(), t, false});
    }
    isdb::CaptionStatement st;
    st.units = {{isdb::data_unit::kStatementBody, {0x0C, 0x30, 0x21}}};
    isdb::DataGroup g;
    g.id = 0x01;
    g.data = st.build();
    c.captionPes.push_back(isdb::captionPes(g.build(), kPcrStart / 300 + kDelay90k).build());
    caption.push_back({c.captionPes.back(), 0, false});
    mux.addStream(kVideoPid, video);
    mux.addStream(kAudioPid, audio);
    mux.addStream(kCaptionPid, caption);
    c.ts = mux.run(1200);
    return c;
}

}  // namespace

TEST(Mux, ContinuityPcrAndUnitsAreIntactAndTheOutputIsDeterministic) {
    Channel c = buildChannel();
    ASSERT_EQ(c.ts.size() % 188, 0u);
    EXPECT_EQ(buildChannel().ts, c.ts);
    auto packets = tsread::readPackets(c.ts);
    std::map<unsigned, unsigned> lastCc;
    std::optional<uint64_t> lastPcr;
    size_t pcrCount = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i];
        if (p.pid == kNullPid) continue;
        if (!p.payload.empty()) {
            if (lastCc.count(p.pid)) {
                EXPECT_EQ(p.cc, (lastCc[p.pid] + 1) & 0xF) << "pid " << p.pid;
            }
            lastCc[p.pid] = p.cc;
        }
        if (p.pcrBase) {
            EXPECT_EQ(p.pid, kVideoPid);
            uint64_t pcr = *p.pcrBase * 300 + p.pcrExt;
            // The PCR is the time of the packet's slot at the stream's rate.
            EXPECT_EQ(pcr, kPcrStart + i * 188 * 8 * 27'000'000ull / 3'000'000);
            if (lastPcr) {
                EXPECT_LE(pcr - *lastPcr, 27'000'000ull * 40 / 1000 + 27'000'000ull * 188 * 8 / 3'000'000);
            }
            lastPcr = pcr;
            ++pcrCount;
        }
    }
    EXPECT_GT(pcrCount, 25u);
    EXPECT_EQ(tsread::pesOf(c.ts, kVideoPid), c.videoPes);
    EXPECT_EQ(tsread::pesOf(c.ts, kAudioPid), c.audioPes);
    EXPECT_EQ(tsread::pesOf(c.ts, kCaptionPid), c.captionPes);
    auto pats = tsread::sectionsOf(c.ts, 0);
    EXPECT_GE(pats.size(), 12u);  // every 100 ms over at least 1.2 s
    for (const auto& s : pats) EXPECT_EQ(tsread::crc32Bitwise(s), 0u);
    // The first slot carries the PCR; then the tables in the order they were added.
    EXPECT_EQ(packets[0].pid, kVideoPid);
    EXPECT_EQ(packets[1].pid, 0u);
    EXPECT_EQ(packets[2].pid, kPmtPid);
    EXPECT_EQ(packets[3].pid, dvb::pid::kSdt);
}

TEST(Mux, ALoopableStreamEndsOnAWholeTickWithNoTableSectionCut) {
    // A table of nine packets sent every 20 ms, so that most of the time a copy is on its way.
    LongSection big;
    big.tableId = 0x50;
    big.extension = 1;
    big.body.assign(1500, 0x5A);
    const Bytes section = big.build();
    for (uint32_t bitrate : {1'000'000u, 1'504'000u, 2'000'000u}) {
        for (uint32_t ms : {333u, 517u, 777u}) {
            SCOPED_TRACE(testing::Message() << bitrate << " bit/s, " << ms << " ms");
            MuxOptions o;
            o.bitrate = bitrate;
            o.pcrPid = kVideoPid;
            o.loopable = true;
            Mux mux(o);
            mux.addTable(dvb::pid::kEit, {section}, 20);
            const Bytes ts = mux.run(ms);
            const uint64_t packets = ts.size() / 188;
            EXPECT_GE(packets * 188 * 8 * 1000, uint64_t{bitrate} * ms);
            EXPECT_EQ(packets % mux.loopGranule(), 0u);
            EXPECT_EQ(packets * 188 * 8 * 90'000 % bitrate, 0u) << "a whole number of 90 kHz ticks";
            // Played twice over, every copy of the table is whole.
            Bytes twice = ts;
            twice.insert(twice.end(), ts.begin(), ts.end());
            const auto sections = tsread::sectionsOf(twice, dvb::pid::kEit);
            size_t starts = 0;
            for (const auto& p : tsread::readPackets(twice)) starts += p.pid == dvb::pid::kEit && p.pusi;
            ASSERT_FALSE(sections.empty());
            EXPECT_EQ(sections.size(), starts);
            for (const auto& s : sections) EXPECT_EQ(s, section);
        }
    }
}

TEST(Mux, FfprobeListsTheProgramAndItsStreams) {
    const char* ffprobe = "/usr/bin/ffprobe";
    if (access(ffprobe, X_OK) != 0) GTEST_SKIP() << "ffprobe is not installed";
    Channel c = buildChannel();
    std::string path = testing::TempDir() + "sim_ts_mux_" + std::to_string(getpid()) + ".ts";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(c.ts.data()), static_cast<std::streamsize>(c.ts.size()));
    }
    const std::string json =
        testkit::runProgram({ffprobe, "-v", "error", "-show_programs", "-show_streams", "-of", "json", path},
                            testkit::Errors::kDropped)
            .output;
    std::remove(path.c_str());
    ASSERT_FALSE(json.empty());
    // ffprobe's JSON writes `"key": value` with one space; plain searches keep the test free of a
    // JSON library.
    auto has = [&](const std::string& kv) { return json.find(kv) != std::string::npos; };
    EXPECT_TRUE(has(R"("program_id": 1024)")) << json;
    EXPECT_TRUE(has(R"("pmt_pid": 4096)")) << json;
    EXPECT_TRUE(has(R"("pcr_pid": 256)")) << json;
    EXPECT_TRUE(has(R"("service_name": "Sim One")")) << json;
    EXPECT_TRUE(has(R"("service_provider": "SimProvider")")) << json;
    // Each stream object names its codec (from the stream type) before its PID.
    std::map<std::string, std::string> codecByPid;
    auto valueAfter = [&](const std::string& key, size_t from) -> std::pair<std::string, size_t> {
        size_t at = json.find("\"" + key + "\": \"", from);
        if (at == std::string::npos) return {"", at};
        size_t start = at + key.size() + 5;
        size_t end = json.find('"', start);
        return {json.substr(start, end - start), end};
    };
    for (size_t pos = 0;;) {
        auto [codec, afterCodec] = valueAfter("codec_name", pos);
        if (afterCodec == std::string::npos) break;
        auto [id, afterId] = valueAfter("id", afterCodec);
        if (afterId == std::string::npos) break;
        codecByPid[id] = codec;
        pos = afterId;
    }
    EXPECT_EQ(codecByPid["0x100"], "mpeg2video") << json;
    EXPECT_EQ(codecByPid["0x110"], "mp2") << json;
    EXPECT_EQ(codecByPid["0x130"], "arib_caption") << json;  // stream type 0x06 with the caption data component
    EXPECT_TRUE(has(R"("width": 720)")) << json;
}
