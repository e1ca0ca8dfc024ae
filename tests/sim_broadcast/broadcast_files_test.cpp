// The broadcast the build generated: the catalogue against the receivers' channel plans, the
// streams' structure (continuity, sections whole and CRC-correct, the tables each network needs,
// clock tables that tick), the generator's determinism, and FFmpeg reading and decoding every file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/broadcast/catalogue.h"
#include "tests/common/program.h"
#include "tests/sim_broadcast/ts_scan.h"

using namespace sim::broadcast;
namespace fs = std::filesystem;

namespace {

// The start of the broadcast (2025-04-01 03:00:00 UTC) and the days of guide after it.
constexpr int64_t kStartUtc = 1743476400;
constexpr int64_t kJst = 9 * 3600;
constexpr int64_t kGuideDays = 3;

// Plan frequencies in kHz, by the plans' rules: Japanese UHF (region 12) from 473000 in 6 MHz
// steps from channel 13; the 8 MHz European UHF plan from 474000 at channel 21; the 6 MHz
// American UHF plan from 473000 at channel 14; BS1's downlink.
constexpr uint64_t japanUhf(unsigned ch) { return 473'000 + (ch - 13) * 6'000; }
constexpr uint64_t europeUhf(unsigned ch) { return 474'000 + (ch - 21) * 8'000; }
constexpr uint64_t americaUhf(unsigned ch) { return 473'000 + (ch - 14) * 6'000; }
constexpr uint64_t kBs1 = 11'727'480;

struct Expected {
    const char* file;
    uint64_t frequencyKHz;
    uint32_t bandwidthHz;
    uint16_t tsid;
    Network network;
    size_t programs;
    const char* videoCodecs;  // the codecs ffprobe names, in program order
    unsigned seconds;         // of stream in the file
};
const Expected kExpected[] = {
    {"isdbt_ch27.ts", japanUhf(27), 6'000'000, 0x7FE0, Network::IsdbT, 2, "mpeg2video h264", 2},
    {"isdbt_ch26.ts", japanUhf(26), 6'000'000, 0x7FE1, Network::IsdbT, 2, "mpeg2video h264", 3},
    {"bs1_4010.ts", kBs1, 34'500'000, 0x4010, Network::IsdbS, 1, "mpeg2video", 3},
    {"bs1_4011.ts", kBs1, 34'500'000, 0x4011, Network::IsdbS, 1, "mpeg2video", 3},
    {"dvbt2_ch30.ts", europeUhf(30), 8'000'000, 0x2001, Network::DvbT2, 2, "h264 h264", 3},
    {"atsc_ch30.ts", americaUhf(30), 6'000'000, 0x0BB9, Network::Atsc, 2, "mpeg2video mpeg2video", 3},
};

bcscan::Bytes readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return bcscan::Bytes(std::istreambuf_iterator<char>(f), {});
}

using testkit::Errors;
using testkit::ProgramResult;
using testkit::runProgram;

class BroadcastFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        auto c = Catalogue::load(defaultBroadcastFolder(), &error);
        ASSERT_TRUE(c) << error;
        catalogue_ = new Catalogue(std::move(*c));
    }
    void SetUp() override { ASSERT_NE(catalogue_, nullptr) << "the build's broadcast folder has no catalogue"; }
    static void TearDownTestSuite() {
        delete catalogue_;
        catalogue_ = nullptr;
    }
    static const CatalogueEntry* entry(const char* file) {
        for (const auto& e : catalogue_->entries())
            if (e.file == file) return &e;
        return nullptr;
    }
    static bcscan::Scan scanFile(const CatalogueEntry& e, const std::set<unsigned>& pesPids = {}) {
        bcscan::Bytes ts = readFile(catalogue_->path(e));
        // Sections are looked for on the PSI/SI PIDs of all standards, the PMT PIDs the PAT names
        // and, for ATSC, the PIDs the MGT names.
        std::set<unsigned> pids{0x0000, 0x0010, 0x0011, 0x0012, 0x0014, 0x0027, 0x1FFB};
        auto first = bcscan::scan(ts, pids);
        for (const auto* pat : first.table(0x0000, 0x00))
            for (size_t i = 8; i + 4 + 4 <= pat->bytes.size(); i += 4) pids.insert((pat->bytes[i + 2] & 0x1F) << 8 | pat->bytes[i + 3]);
        for (const auto* mgt : first.table(0x1FFB, 0xC7)) {
            const auto& b = mgt->bytes;
            size_t n = b[9] << 8 | b[10], at = 11;
            for (size_t k = 0; k < n && at + 11 <= b.size(); ++k) {
                pids.insert((b[at + 2] & 0x1F) << 8 | b[at + 3]);
                at += 11 + ((b[at + 9] & 0x0F) << 8 | b[at + 10]);
            }
        }
        return bcscan::scan(ts, pids, pesPids);
    }
    static Catalogue* catalogue_;
};
Catalogue* BroadcastFiles::catalogue_ = nullptr;

TEST_F(BroadcastFiles, CatalogueListsEveryStreamAtItsPlanFrequencyAndTsid) {
    ASSERT_EQ(catalogue_->entries().size(), std::size(kExpected));
    for (const auto& x : kExpected) {
        const CatalogueEntry* e = entry(x.file);
        ASSERT_NE(e, nullptr) << x.file;
        EXPECT_EQ(e->frequencyHz, x.frequencyKHz * 1000) << x.file;
        EXPECT_EQ(e->bandwidthHz, x.bandwidthHz) << x.file;
        EXPECT_EQ(e->tsid, x.tsid) << x.file;
        EXPECT_EQ(e->network, x.network) << x.file;
        auto size = fs::file_size(catalogue_->path(*e));
        EXPECT_GT(size, 0u) << x.file;
        EXPECT_EQ(size % 188, 0u) << x.file;
    }
    // The two satellite streams share the transponder; the TSID tells them apart.
    EXPECT_EQ(catalogue_->at(Network::IsdbS, (kBs1 - 10'678'000) * 1000, 0).size(), 2u);
}

TEST_F(BroadcastFiles, StreamsAreContinuousAndEverySectionIsWholeAndCorrect) {
    for (const auto& x : kExpected) {
        SCOPED_TRACE(x.file);
        ASSERT_NE(entry(x.file), nullptr);
        auto s = scanFile(*entry(x.file));
        EXPECT_EQ(s.syncErrors, 0u);
        EXPECT_EQ(s.continuityErrors, 0u);
        // Exactly its seconds of stream, so a player loops it with no gap in the tables' pace.
        const uint64_t bitRate = fs::file_size(catalogue_->path(*entry(x.file))) * 8 / x.seconds;
        EXPECT_EQ(bitRate % (188 * 8), 0u) << "a whole number of packets a second";
        EXPECT_EQ(s.truncatedSections, 0u);
        EXPECT_EQ(s.crcErrors, 0u);
        auto pat = s.table(0x0000, 0x00);
        ASSERT_FALSE(pat.empty());
        EXPECT_EQ(pat[0]->extension(), x.tsid);
        size_t programs = 0;
        for (size_t i = 8; i + 4 + 4 <= pat[0]->bytes.size(); i += 4) programs += (pat[0]->bytes[i] << 8 | pat[0]->bytes[i + 1]) != 0;
        EXPECT_EQ(programs, x.programs);
        EXPECT_GE(s.table(0x0000, 0x00).size(), 20u) << "PAT every 100 ms";
        // Every picture and audio frame arrives before it is due, and not absurdly early.
        ASSERT_GT(s.pesStarts.size(), 100u);
        for (const auto& pes : s.pesStarts) {
            EXPECT_GT(pes.decodeTime, pes.lastPcr) << "PID " << pes.pid;
            EXPECT_LT(pes.decodeTime, pes.lastPcr + 90'000) << "PID " << pes.pid;
        }
    }
}

TEST_F(BroadcastFiles, IsdbCarriesItsNetworkServiceAndEventTables) {
    for (const auto& x : kExpected) {
        if (x.network != Network::IsdbT && x.network != Network::IsdbS) continue;
        SCOPED_TRACE(x.file);
        ASSERT_NE(entry(x.file), nullptr);
        auto s = scanFile(*entry(x.file));
        auto nit = s.table(0x0010, 0x40);
        auto sdt = s.table(0x0011, 0x42);
        ASSERT_FALSE(nit.empty());
        ASSERT_FALSE(sdt.empty());
        EXPECT_EQ(sdt[0]->extension(), x.tsid);
        // The NIT's transport loop: this TSID and, for ISDB-T, the TS information and partial
        // reception descriptors; for BS both streams of the transponder with their delivery.
        const auto& b = nit[0]->bytes;
        size_t networkLoop = (b[8] & 0x0F) << 8 | b[9];
        size_t at = 10 + networkLoop + 2;
        std::map<unsigned, std::set<unsigned>> tagsByTsid;
        while (at + 6 <= b.size() - 4) {
            unsigned tsid = b[at] << 8 | b[at + 1];
            size_t len = (b[at + 4] & 0x0F) << 8 | b[at + 5];
            for (auto& [tag, body] : bcscan::descriptors(std::span(b).subspan(at + 6, len))) tagsByTsid[tsid].insert(tag);
            at += 6 + len;
        }
        ASSERT_TRUE(tagsByTsid.count(x.tsid));
        if (x.network == Network::IsdbT) {
            EXPECT_EQ(tagsByTsid[x.tsid], (std::set<unsigned>{0x41, 0xCD, 0xFA, 0xFB}));
            // The one-segment service: PMT on the partial-reception PID, events also on the L-EIT.
            EXPECT_FALSE(s.table(0x1FC8, 0x02).empty());
            EXPECT_FALSE(s.table(0x0027, 0x4E).empty());
        } else {
            EXPECT_EQ(tagsByTsid.size(), 2u);
            EXPECT_TRUE(tagsByTsid[0x4010].count(0x43) && tagsByTsid[0x4011].count(0x43));
        }
        EXPECT_FALSE(s.table(0x0012, 0x4E).empty());
        // The schedule reaches into the last guide day (times in Japan time).
        int64_t latest = 0;
        for (const auto* e : s.table(0x0012, 0x50)) {
            const auto& eb = e->bytes;
            for (size_t p = 14; p + 12 <= eb.size() - 4;) {
                latest = std::max(latest, bcscan::mjdBcd(&eb[p + 2]));
                p += 12 + ((eb[p + 10] & 0x0F) << 8 | eb[p + 11]);
            }
        }
        const int64_t day0 = (kStartUtc + kJst) / 86400 * 86400;
        EXPECT_GE(latest, day0 + (kGuideDays - 1) * 86400);
        EXPECT_LT(latest, day0 + kGuideDays * 86400);
    }
}

TEST_F(BroadcastFiles, IsdbCaptionsAreAManagementGroupThenOneStatementASecond) {
    // Caption PIDs of the full-segment (and, on ISDB-T, the one-segment) services.
    for (const auto& x : kExpected) {
        if (x.network != Network::IsdbT && x.network != Network::IsdbS) continue;
        SCOPED_TRACE(x.file);
        std::set<unsigned> captionPids{0x0130};
        if (x.network == Network::IsdbT) captionPids.insert(0x0187);
        ASSERT_NE(entry(x.file), nullptr);
        auto s = scanFile(*entry(x.file), captionPids);
        for (unsigned pid : captionPids) {
            const auto& list = s.pes[pid];
            ASSERT_EQ(list.size(), 1 + x.seconds) << "PID " << pid;
            for (size_t i = 0; i < list.size(); ++i) {
                const auto& p = list[i];
                ASSERT_GT(p.size(), 9u + 5);
                EXPECT_EQ(p[3], 0xBD);                  // private_stream_1
                EXPECT_EQ(p[7] & 0xC0, 0x80);           // with a PTS
                size_t data = 9 + p[8];
                ASSERT_GT(p.size(), data + 3 + 5 + 2);
                EXPECT_EQ(p[data], 0x80);               // data_identifier: captions
                EXPECT_EQ(p[data + 1], 0xFF);           // private_stream_id
                size_t group = data + 3 + (p[data + 2] & 0x0F);
                size_t length = p[group + 3] << 8 | p[group + 4];
                ASSERT_LE(group + 5 + length + 2, p.size());
                EXPECT_EQ(p[group] >> 2, i == 0 ? 0u : 1u);  // management first, then statements
                EXPECT_EQ(tsread::crc16Bitwise(std::span(p).subspan(group, 5 + length + 2)), 0u);
            }
        }
    }
}

TEST_F(BroadcastFiles, ClockTablesTickOncePerSecondFromTheStart) {
    for (const auto& x : kExpected) {
        SCOPED_TRACE(x.file);
        ASSERT_NE(entry(x.file), nullptr);
        auto s = scanFile(*entry(x.file));
        std::vector<int64_t> times;
        if (x.network == Network::Atsc) {
            for (const auto* stt : s.table(0x1FFB, 0xCD)) {
                const auto& b = stt->bytes;
                int64_t gps = static_cast<int64_t>(b[9]) << 24 | b[10] << 16 | b[11] << 8 | b[12];
                times.push_back(gps + 315964800 - b[13]);  // less the GPS-UTC offset
            }
        } else {
            for (const auto* tot : s.table(0x0014, 0x73)) times.push_back(bcscan::mjdBcd(&tot->bytes[3]));
            if (x.network == Network::DvbT2) {
                EXPECT_EQ(s.table(0x0014, 0x70).size(), times.size());
            }
        }
        ASSERT_EQ(times.size(), x.seconds);
        const int64_t first = kStartUtc + (x.network == Network::IsdbT || x.network == Network::IsdbS ? kJst : 0);
        for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], first + static_cast<int64_t>(i));
    }
}

TEST_F(BroadcastFiles, AtscGuideTablesAreWhereTheMasterGuideSays) {
    const CatalogueEntry* e = entry("atsc_ch30.ts");
    ASSERT_NE(e, nullptr);
    auto s = scanFile(*e);
    auto mgt = s.table(0x1FFB, 0xC7);
    auto vct = s.table(0x1FFB, 0xC8);
    ASSERT_FALSE(mgt.empty());
    ASSERT_FALSE(vct.empty());
    EXPECT_EQ(vct[0]->extension(), 0x0BB9);
    EXPECT_EQ(vct[0]->bytes[9], 2);  // channels 30.1 and 30.2
    const auto& b = mgt[0]->bytes;
    size_t n = b[9] << 8 | b[10], at = 11, eits = 0;
    for (size_t k = 0; k < n; ++k) {
        unsigned type = b[at] << 8 | b[at + 1], pid = (b[at + 2] & 0x1F) << 8 | b[at + 3];
        uint32_t bytes = static_cast<uint32_t>(b[at + 5]) << 24 | b[at + 6] << 16 | b[at + 7] << 8 | b[at + 8];
        unsigned tableId = type == 0 ? 0xC8 : (type >> 8) == 1 ? 0xCB : 0xCC;
        if (tableId == 0xCB) ++eits;
        // Every table is on its PID, and one copy of it is as long as the MGT says.
        auto sections = s.table(pid, tableId);
        ASSERT_FALSE(sections.empty()) << "type " << type;
        uint32_t copy = 0;
        std::set<std::pair<unsigned, std::vector<uint8_t>>> seen;
        for (const auto* sec : sections) {
            std::vector<uint8_t> key(sec->bytes.begin(), sec->bytes.begin() + std::min<size_t>(sec->bytes.size(), 14));
            if (seen.insert({sec->extension(), key}).second) copy += static_cast<uint32_t>(sec->bytes.size());
        }
        EXPECT_EQ(copy, bytes) << "type " << type;
        at += 11 + ((b[at + 9] & 0x0F) << 8 | b[at + 10]);
    }
    // Three-hour EITs from the start to the end of the guide days.
    EXPECT_EQ(eits, static_cast<size_t>((kGuideDays * 86400 - kStartUtc % 86400 + 3 * 3600 - 1) / (3 * 3600)));
}

TEST_F(BroadcastFiles, GeneratorWritesTheSameBytesEveryRun) {
    const char* gen = std::getenv("SIM_BROADCAST_GEN");
    if (!gen || access(gen, X_OK) != 0) GTEST_SKIP() << "generator path not given";
    fs::path dir = fs::path(testing::TempDir()) / ("sim_broadcast_" + std::to_string(getpid()));
    // Freed heap memory filled with a pattern: an encoder that read memory it never wrote would
    // now write other bytes.
    ProgramResult r = runProgram({gen, dir.string()}, Errors::kWithOutput, {"MALLOC_PERTURB_=165"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir / "catalogue.txt"), readFile(fs::path(catalogue_->folder()) / "catalogue.txt"));
    for (const auto& e : catalogue_->entries()) EXPECT_TRUE(readFile(dir / e.file) == readFile(catalogue_->path(e))) << e.file;
    fs::remove_all(dir);
}

TEST_F(BroadcastFiles, FfprobeReadsEveryProgramAndFfmpegDecodesPictureAndSound) {
    const char* ffprobe = "/usr/bin/ffprobe";
    const char* ffmpeg = "/usr/bin/ffmpeg";
    if (access(ffprobe, X_OK) != 0 || access(ffmpeg, X_OK) != 0) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    for (const auto& x : kExpected) {
        SCOPED_TRACE(x.file);
        ASSERT_NE(entry(x.file), nullptr);
        fs::path path = catalogue_->path(*entry(x.file));
        ProgramResult probe = runProgram({ffprobe, "-v", "error", "-show_programs", "-of", "json", path.string()}, Errors::kWithOutput);
        ASSERT_EQ(probe.status, 0) << probe.output;
        const std::string& json = probe.output;
        auto count = [&](const std::string& needle) {
            size_t n = 0;
            for (size_t at = json.find(needle); at != std::string::npos; at = json.find(needle, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count("\"program_id\""), x.programs) << json;
        // Each program: its video codecs in order, and an audio stream of its own.
        std::string videos;
        for (size_t at = json.find("\"codec_type\": \"video\""); at != std::string::npos; at = json.find("\"codec_type\": \"video\"", at + 1)) {
            size_t name = json.rfind("\"codec_name\": \"", at);
            ASSERT_NE(name, std::string::npos);
            name += 15;
            videos += (videos.empty() ? "" : " ") + json.substr(name, json.find('"', name) - name);
        }
        EXPECT_EQ(videos, x.videoCodecs);
        EXPECT_EQ(count("\"codec_type\": \"audio\""), x.programs) << json;
        if (x.network == Network::DvbT2) {
            EXPECT_EQ(count("\"service_name\": \"Sim One\""), 1u) << json;
        }
        if (x.network == Network::IsdbT || x.network == Network::IsdbS) {
            EXPECT_GE(count("\"codec_name\": \"arib_caption\""), 1u) << json;
        }

        if (x.network == Network::DvbT2) {
            // Subtitles decode to one bitmap a second on each service.
            ProgramResult subs = runProgram({ffprobe, "-v", "error", "-select_streams", "s", "-show_frames", "-of", "compact=p=0", path.string()},
                                            Errors::kWithOutput);
            EXPECT_EQ(subs.status, 0);
            size_t shown = 0;
            for (size_t at = subs.output.find("num_rects=1"); at != std::string::npos; at = subs.output.find("num_rects=1", at + 1)) ++shown;
            EXPECT_EQ(shown, x.seconds * x.programs) << subs.output;
            EXPECT_EQ(subs.output.find("error"), std::string::npos) << subs.output;
        }
        if (x.network == Network::Atsc) {
            // The closed captions of the first channel, as FFmpeg's caption decoder reads them.
            ProgramResult cc = runProgram({ffmpeg, "-nostdin", "-v", "error", "-f", "lavfi", "-i", "movie=" + path.string() + "[out0+subcc]",
                                          "-map", "0:s", "-f", "srt", "-"},
                                         Errors::kWithOutput);
            EXPECT_EQ(cc.status, 0) << cc.output;
            EXPECT_NE(cc.output.find("SIM-1 03:00:01"), std::string::npos) << cc.output;
        }
        // Decoding every picture and audio frame of every program raises no error.
        ProgramResult decode = runProgram({ffmpeg, "-nostdin", "-v", "error", "-i", path.string(), "-map", "0:v", "-map", "0:a", "-f", "null", "-"},
                                          Errors::kWithOutput);
        EXPECT_EQ(decode.status, 0) << decode.output;
        EXPECT_EQ(decode.output, "");
    }
}

}  // namespace
