#include "sim/broadcast/av_encode.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "outside/ffmpeg_common/av_handles.h"

namespace sim::broadcast {
namespace {

using outside::CodecContextPtr;
using outside::FramePtr;
using outside::PacketPtr;

[[noreturn]] void fail(const std::string& what, int err = 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (err) av_strerror(err, text, sizeof text);
    throw std::runtime_error(what + (err ? std::string(": ") + text : std::string()));
}

CodecContextPtr openContext(const char* encoderName) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec) fail(std::string("encoder ") + encoderName + " is not available");
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) fail("cannot allocate an encoder context");
    // Same bytes every run: no threads (slice or frame order would depend on scheduling) and the
    // encoders' bit-exact paths (no version strings, no CPU-dependent shortcuts where they exist).
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_BITEXACT;
    return ctx;
}

void open(AVCodecContext* ctx, const char* encoderName, AVDictionary** options = nullptr) {
    if (int err = avcodec_open2(ctx, avcodec_find_encoder_by_name(encoderName), options); err < 0)
        fail(std::string("cannot open encoder ") + encoderName, err);
}

// Pulls every packet the encoder has ready and hands it to `take`.
template <typename Take>
void drain(AVCodecContext* ctx, AVPacket* pkt, Take&& take) {
    for (;;) {
        int err = avcodec_receive_packet(ctx, pkt);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
        if (err < 0) fail("encoding failed", err);
        take(*pkt);
        av_packet_unref(pkt);
    }
}

void send(AVCodecContext* ctx, const AVFrame* frame) {
    if (int err = avcodec_send_frame(ctx, frame); err < 0) fail("encoder refused a frame", err);
}

int64_t to90kHz(int64_t t, AVRational tb) { return av_rescale_q(t, tb, AVRational{1, 90000}); }

// ADTS header of one AAC-LC frame, so the audio stream of a transport decodes on its own.
ts::Bytes adtsHeader(size_t payloadSize, int sampleRate, int channels) {
    static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    unsigned index = 0;
    while (index < std::size(kRates) && kRates[index] != sampleRate) ++index;
    if (index == std::size(kRates)) fail("no ADTS sampling index for " + std::to_string(sampleRate) + " Hz");
    ts::ByteWriter w;
    w.bits(12, 0xFFF).bits(1, 0).bits(2, 0).bits(1, 1);               // MPEG-4, no CRC
    w.bits(2, 1).bits(4, index).bits(1, 0).bits(3, static_cast<unsigned>(channels));  // AAC LC
    w.bits(1, 0).bits(1, 0).bits(1, 0).bits(1, 0);
    w.bits(13, payloadSize + 7).bits(11, 0x7FF).bits(2, 0);             // variable rate, one block
    return w.take();
}

}  // namespace

std::vector<EncodedUnit> encodeVideo(const VideoSettings& s, unsigned frames, const std::function<void(Picture&, unsigned)>& draw) {
    const char* encoder = s.codec == VideoCodec::Mpeg2 ? "mpeg2video" : "libx264";
    CodecContextPtr ctx = openContext(encoder);
    ctx->width = s.width;
    ctx->height = s.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{s.frameRateDen, s.frameRateNum};
    ctx->framerate = AVRational{s.frameRateNum, s.frameRateDen};
    ctx->sample_aspect_ratio = AVRational{1, 1};
    // A key picture every half second, so a receiver that joins (or a looping file) shows
    // a picture quickly.
    ctx->gop_size = std::max(1, (s.frameRateNum / s.frameRateDen + 1) / 2);
    AVDictionary* options = nullptr;
    if (s.codec == VideoCodec::Mpeg2) {
        ctx->max_b_frames = 2;
        if (s.bitRate > 0) {
            // Constant rate as a broadcaster's encoder sends it: the rate control pads pictures
            // that need fewer bits, so the multiplex carries the full rate. The buffer is the
            // decoder buffer of MPEG-2 main profile at high level.
            ctx->bit_rate = ctx->rc_min_rate = ctx->rc_max_rate = s.bitRate;
            ctx->rc_buffer_size = 9'781'248;
            ctx->rc_initial_buffer_occupancy = ctx->rc_buffer_size * 3 / 4;
        } else {
            ctx->flags |= AV_CODEC_FLAG_QSCALE;
            ctx->global_quality = FF_QP2LAMBDA * 6;
        }
        if (s.interlaced) {
            ctx->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            ctx->field_order = AV_FIELD_TT;
        }
    } else {
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "crf", "26", 0);
        av_dict_set(&options, "profile", s.baseline ? "baseline" : "main", 0);
        // Access unit delimiters as transport streams carry them; no threads of x264's own; no
        // macroblock-tree rate control, whose lookahead with B-pictures reads memory it has not
        // written (its output then changes with the heap's contents). CAVLC and no explicit
        // weighted prediction: the clock band's slices are added to every picture and share its
        // parameter sets (clock_band.h).
        av_dict_set(&options, "x264-params",
                    "aud=1:threads=1:lookahead-threads=1:sliced-threads=0:scenecut=0:mbtree=0:cabac=0:weightp=0", 0);
        ctx->max_b_frames = s.baseline ? 0 : 2;
    }
    open(ctx.get(), encoder, &options);
    av_dict_free(&options);

    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    if (!frame || !pkt) fail("out of memory");

    std::vector<EncodedUnit> out;
    auto take = [&](const AVPacket& p) {
        EncodedUnit u;
        u.data.assign(p.data, p.data + p.size);
        u.pts90 = to90kHz(p.pts, ctx->time_base);
        u.dts90 = to90kHz(p.dts, ctx->time_base);
        u.keyFrame = (p.flags & AV_PKT_FLAG_KEY) != 0;
        out.push_back(std::move(u));
    };
    Picture picture(s.width, s.height);
    for (unsigned i = 0; i < frames; ++i) {
        draw(picture, i);
        // A fresh, zeroed buffer for every picture: the encoder's vector code reads a little past
        // the picture's rows and columns, and what it finds there must not change the output.
        av_frame_unref(frame.get());
        frame->format = ctx->pix_fmt;
        frame->width = s.width;
        frame->height = s.height;
        if (int err = av_frame_get_buffer(frame.get(), 0); err < 0) fail("cannot allocate a picture", err);
        for (AVBufferRef* buf : frame->buf)
            if (buf) std::fill_n(buf->data, buf->size, uint8_t{0});
        if (s.closedCaptions) {
            std::vector<uint8_t> cc = s.closedCaptions(i);
            if (!cc.empty()) {
                AVFrameSideData* sd = av_frame_new_side_data(frame.get(), AV_FRAME_DATA_A53_CC, cc.size());
                if (!sd) fail("out of memory");
                std::copy(cc.begin(), cc.end(), sd->data);
            }
        }
        const uint8_t* planes[] = {picture.y.data(), picture.u.data(), picture.v.data()};
        const int widths[] = {picture.width, picture.chromaWidth(), picture.chromaWidth()};
        const int heights[] = {picture.height, picture.chromaHeight(), picture.chromaHeight()};
        for (int plane = 0; plane < 3; ++plane)
            for (int row = 0; row < heights[plane]; ++row)
                std::copy_n(planes[plane] + static_cast<size_t>(row) * widths[plane], widths[plane],
                            frame->data[plane] + static_cast<ptrdiff_t>(row) * frame->linesize[plane]);
        if (s.interlaced) {
            frame->interlaced_frame = 1;
            frame->top_field_first = 1;
        }
        frame->pts = i;
        send(ctx.get(), frame.get());
        drain(ctx.get(), pkt.get(), take);
    }
    send(ctx.get(), nullptr);
    drain(ctx.get(), pkt.get(), take);
    return out;
}

std::vector<EncodedUnit> encodeTone(const AudioSettings& s, double seconds) {
    const bool aac = s.codec == AudioCodec::Aac;
    const char* encoder = aac ? "aac" : "ac3";
    CodecContextPtr ctx = openContext(encoder);
    ctx->sample_rate = s.sampleRate;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&ctx->ch_layout, s.channels);
    ctx->time_base = AVRational{1, s.sampleRate};
    ctx->bit_rate = aac ? int64_t{32'000} * s.channels * s.sampleRate / 24'000 : 192'000;
    open(ctx.get(), encoder);

    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    if (!frame || !pkt) fail("out of memory");
    frame->format = ctx->sample_fmt;
    frame->nb_samples = ctx->frame_size;
    frame->sample_rate = s.sampleRate;
    if (int err = av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout); err < 0) fail("channel layout", err);
    if (int err = av_frame_get_buffer(frame.get(), 0); err < 0) fail("cannot allocate an audio frame", err);

    std::vector<EncodedUnit> out;
    auto take = [&](const AVPacket& p) {
        EncodedUnit u;
        if (aac) u.data = adtsHeader(static_cast<size_t>(p.size), s.sampleRate, s.channels);
        u.data.insert(u.data.end(), p.data, p.data + p.size);
        u.pts90 = u.dts90 = to90kHz(p.pts, ctx->time_base);
        u.keyFrame = true;
        out.push_back(std::move(u));
    };
    const int64_t total = static_cast<int64_t>(seconds * s.sampleRate);
    for (int64_t start = 0; start < total; start += ctx->frame_size) {
        if (int err = av_frame_make_writable(frame.get()); err < 0) fail("audio frame not writable", err);
        for (int c = 0; c < s.channels; ++c) {
            auto* samples = reinterpret_cast<float*>(frame->data[c]);
            for (int n = 0; n < ctx->frame_size; ++n) {
                // The phase is taken modulo the period in integers, so it stays exact however long
                // the stream runs.
                int64_t k = (start + n) * s.toneHz % s.sampleRate;
                const bool silent = s.burstMs != 0 && (start + n) % s.sampleRate >= int64_t{s.burstMs} * s.sampleRate / 1000;
                samples[n] = silent ? 0.0f
                                    : static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * static_cast<double>(k) / s.sampleRate));
            }
        }
        frame->pts = start;
        send(ctx.get(), frame.get());
        drain(ctx.get(), pkt.get(), take);
    }
    send(ctx.get(), nullptr);
    drain(ctx.get(), pkt.get(), take);
    return out;
}

}  // namespace sim::broadcast
