#include "sim/broadcast/service_streams.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "sim/broadcast/av_encode.h"
#include "sim/broadcast/cea608.h"
#include "sim/broadcast/clock_band.h"
#include "sim/broadcast/dvb_subtitle.h"
#include "sim/ts/isdb/arib_text.h"
#include "sim/ts/isdb/caption.h"
#include "sim/ts/pes.h"

namespace sim::broadcast {
namespace {

constexpr int64_t kBase90kHz = static_cast<int64_t>(kPcrStart27MHz / 300);

uint64_t presentation(int64_t t90) { return static_cast<uint64_t>(kBase90kHz + kPresentationDelay90kHz + t90); }
uint64_t sendTime(int64_t t90) { return static_cast<uint64_t>(t90 < 0 ? 0 : t90); }

ClockTime clockAt(int64_t localSeconds, unsigned frameInSecond) {
    int64_t s = localSeconds % 86400;
    return {static_cast<unsigned>(s / 3600), static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60), frameInSecond};
}

std::vector<ts::MuxEsUnit> videoUnits(const ServicePlan& svc, int64_t localStart, unsigned seconds) {
    VideoSettings vs;
    vs.codec = svc.video;
    vs.width = svc.width;
    vs.height = svc.height;
    vs.frameRateNum = svc.frameRateNum;
    vs.frameRateDen = svc.frameRateDen;
    vs.baseline = svc.oneSeg;
    vs.interlaced = svc.interlaced;
    vs.bitRate = svc.videoBitRate;
    const unsigned framesPerSecond = (svc.frameRateNum + svc.frameRateDen - 1) / svc.frameRateDen;
    const unsigned frames = seconds * svc.frameRateNum / svc.frameRateDen;
    auto clockOf = [&](unsigned i) {
        int64_t ms = static_cast<int64_t>(i) * 1000 * svc.frameRateDen / svc.frameRateNum;
        return clockAt(localStart + ms / 1000, static_cast<unsigned>(ms % 1000 * framesPerSecond / 1000));
    };
    // The pictures carry their clock in a band of their own that a looping player re-codes for the
    // time of each pass; the encoder sees the picture above it.
    const bool h264 = svc.video == VideoCodec::H264;
    const std::optional<clockband::Layout> band =
        svc.syncTest ? std::nullopt : clockband::layoutFor(h264, svc.width, svc.height, svc.interlaced);
    if (band) vs.height = band->mainHeight();
    auto draw = [&](Picture& p, unsigned i) {
        if (svc.syncTest) {
            // White (studio range) on the picture that starts a second, black on the others.
            const bool flash = static_cast<uint64_t>(i) * svc.frameRateDen % svc.frameRateNum == 0;
            std::fill(p.y.begin(), p.y.end(), flash ? uint8_t{235} : uint8_t{16});
            std::fill(p.u.begin(), p.u.end(), uint8_t{128});
            std::fill(p.v.begin(), p.v.end(), uint8_t{128});
            return;
        }
        if (band) {
            drawTestCard(p, i, band->guardRows);
            return;
        }
        drawTestPicture(p, i, clockOf(i));
    };
    if (svc.captions == Captions::Cea608) {
        // ATSC: a CEA-608 caption naming the channel and the time, a new one every second.
        vs.closedCaptions = [&svc, localStart, framesPerSecond](unsigned i) {
            unsigned second = i / framesPerSecond, k = i % framesPerSecond;
            int64_t t = localStart + second;
            char text[32];
            std::snprintf(text, sizeof text, "%.*s %02u:%02u:%02u", static_cast<int>(svc.name.size()), svc.name.data(),
                          static_cast<unsigned>(t / 3600 % 24), static_cast<unsigned>(t / 60 % 60), static_cast<unsigned>(t % 60));
            auto pairs = popOnCaption(text);
            return ccDataForPicture(k < pairs.size() ? &pairs[k] : nullptr);
        };
    }
    std::vector<ts::MuxEsUnit> units;
    clockband::H264Headers headers;
    for (auto& e : encodeVideo(vs, frames, draw)) {
        if (band) {
            const int64_t den90 = int64_t{90'000} * svc.frameRateDen;
            const auto i = static_cast<unsigned>((e.pts90 * svc.frameRateNum + den90 / 2) / den90);
            const ClockTime t = clockOf(i);
            const clockband::Time shown{t.hour, t.minute, t.second, t.frame};
            e.data = h264 ? clockband::withH264Band(e.data, *band, headers, i, svc.frameRateNum, svc.frameRateDen, shown)
                          : clockband::withMpeg2Band(e.data, *band, svc.interlaced, i, svc.frameRateNum, svc.frameRateDen, shown);
        }
        ts::PesPacket pes;
        pes.streamId = ts::stream_id::kVideo;
        pes.pts = presentation(e.pts90);
        if (e.dts90 != e.pts90) pes.dts = presentation(e.dts90);
        pes.dataAlignment = true;
        // Video PES in a transport stream may leave its length open; large pictures need it.
        pes.unboundedLength = e.data.size() > 60000;
        pes.payload = std::move(e.data);
        units.push_back({pes.build(), sendTime(e.dts90), e.keyFrame});
    }
    return units;
}

std::vector<ts::MuxEsUnit> audioUnits(const ServicePlan& svc, unsigned seconds) {
    AudioSettings as;
    as.codec = svc.audio;
    as.sampleRate = static_cast<int>(svc.sampleRate);
    as.channels = 2;
    as.toneHz = svc.toneHz;
    if (svc.syncTest) as.burstMs = kSyncBurstMs;
    std::vector<EncodedUnit> frames = encodeTone(as, seconds);
    // Whole frames only, and no more than the stream's length from the first one's start (the
    // encoder's priming frame and its last, padded frame would reach past it).
    if (frames.size() >= 2) {
        const int64_t frame90 = frames[1].pts90 - frames[0].pts90;
        const int64_t end = frames[0].pts90 + static_cast<int64_t>(seconds) * 90'000;
        while (!frames.empty() && frames.back().pts90 + frame90 > end) frames.pop_back();
    }
    std::vector<ts::MuxEsUnit> units;
    for (auto& e : frames) {
        ts::PesPacket pes;
        // AC-3 travels in private_stream_1 as ATSC carries it; AAC in an audio stream id.
        pes.streamId = svc.audio == AudioCodec::Ac3 ? ts::stream_id::kPrivateStream1 : ts::stream_id::kAudio;
        pes.pts = presentation(e.pts90);
        pes.dataAlignment = true;
        pes.payload = std::move(e.data);
        units.push_back({pes.build(), sendTime(e.pts90), true});
    }
    return units;
}

// Captions: a management data group first (it announces the language and display mode), then one
// statement a second naming the time, each in its own PES as receivers expect.
std::vector<ts::MuxEsUnit> captionUnits(int64_t localStart, unsigned seconds) {
    namespace isdb = ts::isdb;
    std::vector<ts::MuxEsUnit> units;
    isdb::CaptionManagement mgmt;
    mgmt.languages.push_back({});
    isdb::DataGroup mgmtGroup;
    mgmtGroup.id = 0x00;
    mgmtGroup.data = mgmt.build();
    units.push_back({isdb::captionPes(mgmtGroup.build(), presentation(0)).build(), 0, true});

    isdb::AribEncodeOptions opts;
    opts.writeDesignations = true;  // the caption decoder's initial G3 is the macro set, not katakana
    for (unsigned s = 0; s < seconds; ++s) {
        int64_t t = localStart + s;
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02u時%02u分%02u秒", static_cast<unsigned>(t / 3600 % 24), static_cast<unsigned>(t / 60 % 60),
                      static_cast<unsigned>(t % 60));
        std::string text = std::string("字幕テスト　") + clock;
        isdb::CaptionStatement st;
        ts::Bytes body{0x0C};  // CS: clear the caption plane before the new line
        ts::Bytes coded = isdb::encodeAribUtf8(text, opts);
        body.insert(body.end(), coded.begin(), coded.end());
        st.units.push_back({isdb::data_unit::kStatementBody, std::move(body)});
        isdb::DataGroup g;
        g.id = 0x01;
        g.data = st.build();
        // Presented a frame into its second, with the pictures whose clock shows that second.
        int64_t at = static_cast<int64_t>(s) * 90'000 + 3'000;
        units.push_back({isdb::captionPes(g.build(), presentation(at)).build(), sendTime(at), true});
    }
    return units;
}

// DVB subtitles: a display set a second showing the time, each shown until the next.
std::vector<ts::MuxEsUnit> subtitleUnits(const ServicePlan& svc, int64_t localStart, unsigned seconds) {
    std::vector<ts::MuxEsUnit> units;
    for (unsigned s = 0; s < seconds; ++s) {
        ts::PesPacket pes;
        pes.streamId = ts::stream_id::kPrivateStream1;
        int64_t at = static_cast<int64_t>(s) * 90'000;
        pes.pts = presentation(at);
        pes.dataAlignment = true;
        pes.payload = dvbSubtitleDisplaySet(clockAt(localStart + s, 0), svc.width, svc.height, static_cast<uint8_t>(s & 0xF), 2);
        units.push_back({pes.build(), sendTime(at), true});
    }
    return units;
}

}  // namespace

std::vector<ElementaryStream> serviceStreams(const ServicePlan& svc, int64_t localOffsetSeconds, unsigned seconds) {
    const int64_t localStart = kStartUtc + localOffsetSeconds;
    std::vector<ElementaryStream> out;
    out.push_back({svc.videoPid, videoUnits(svc, localStart, seconds)});
    out.push_back({svc.audioPid, audioUnits(svc, seconds)});
    if (svc.captions == Captions::Arib) out.push_back({svc.captionPid, captionUnits(localStart, seconds)});
    if (svc.captions == Captions::DvbSubtitles) out.push_back({svc.captionPid, subtitleUnits(svc, localStart, seconds)});
    return out;
}

}  // namespace sim::broadcast
