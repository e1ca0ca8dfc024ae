/*
 * Turns pieces of a compressed audio stream, cut at any byte, into 48 kHz stereo PCM handed to a
 * callback. feed() pushes each piece through the parser, which gives back whole coded frames;
 * decode() sends each to the decoder, and emit() resamples what comes out. The parser, decoder and
 * resampler all carry state from one call to the next, so pieces must arrive in stream order, with
 * reset() at a break. For MPEG audio the decoder is chosen from the frame headers and may change
 * mid-stream.
 */
#include "outside/audio_decoder/audio_decode.h"

#include <climits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace outside {

namespace {

AVCodecID parserFor(AudioFormat format) {
  switch (format) {
    case AudioFormat::AacAdts: return AV_CODEC_ID_AAC;
    case AudioFormat::AacLatm: return AV_CODEC_ID_AAC_LATM;
    case AudioFormat::MpegAudio: return AV_CODEC_ID_MP2;
    case AudioFormat::Ac3: return AV_CODEC_ID_AC3;
    case AudioFormat::Dts: return AV_CODEC_ID_DTS;
  }
  return AV_CODEC_ID_NONE;
}

// The MPEG audio decoder a frame's header asks for (layer bits of its second byte).
AVCodecID mpegAudioDecoder(const std::uint8_t* frame, int size) {
  // A header is four bytes and starts with eleven set bits: all of the first byte and the top
  // three of the second.
  if (size < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return AV_CODEC_ID_NONE;
  // The layer bits count downwards: a second byte of 0xFD gives 2, layer II, and 0xFB gives 1,
  // layer III.
  switch ((frame[1] >> 1) & 3) {
    case 3: return AV_CODEC_ID_MP1;
    case 2: return AV_CODEC_ID_MP2;
    case 1: return AV_CODEC_ID_MP3;
    default: return AV_CODEC_ID_NONE;
  }
}

}  // namespace

AudioDecode::AudioDecode(AudioFormat format) : format_(format), parserId_(parserFor(format)) {
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  parser_.reset(av_parser_init(parserId_));
  // For MPEG audio, context_ stays null until feed() has seen a frame header. ready() does not
  // cover the decoder.
  if (format != AudioFormat::MpegAudio) openDecoder(parserId_);
}

bool AudioDecode::openDecoder(AVCodecID id) {
  // The old decoder goes first, so a failure at any later step leaves context_ null and decoderId_
  // at AV_CODEC_ID_NONE. The next MPEG audio frame with a readable header then tries again.
  context_.reset();
  decoderId_ = AV_CODEC_ID_NONE;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) return false;
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return false;
  context->pkt_timebase = kReferenceTimeBase;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
  context_ = std::move(context);
  decoderId_ = id;
  return true;
}

void AudioDecode::reset() {
  if (context_) avcodec_flush_buffers(context_.get());
  // A parser has no flush call, so a new one replaces it to lose a half-gathered frame.
  parser_.reset(av_parser_init(parserId_));
  if (swr_) swr_init(swr_.get());  // drops what the resampler holds
}

void AudioDecode::feed(const std::uint8_t* data, std::size_t size, std::int64_t time, const PcmSink& sink) {
  if (!ready()) return;
  // libavcodec's parsers read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the data they are
  // given: the sample is copied into a buffer with that much zeroed room behind it.
  staging_.assign(data, data + size);
  staging_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  data = staging_.data();
  std::int64_t pts = time;
  while (size > 0) {
    std::uint8_t* out = nullptr;
    int outSize = 0;
    // The parser takes an int length; a larger sample goes through in several turns of the loop.
    const int chunk = size > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(size);
    // The parser is given the decoder's context when there is one, else a scratch one of its
    // codec, so that it never depends on which MPEG audio decoder is open.
    AVCodecContext* parserContext = context_.get();
    CodecContextPtr scratch;
    if (parserContext == nullptr) {
      scratch.reset(avcodec_alloc_context3(nullptr));
      if (!scratch) return;
      scratch->codec_id = parserId_;
      scratch->codec_type = AVMEDIA_TYPE_AUDIO;
      parserContext = scratch.get();
    }
    const int used = av_parser_parse2(parser_.get(), parserContext, &out, &outSize, data, chunk, pts, AV_NOPTS_VALUE, 0);
    if (used < 0) return;
    // The time goes in with the first call only, so later frames starting in the same sample do
    // not repeat it.
    pts = AV_NOPTS_VALUE;
    data += used;
    size -= static_cast<std::size_t>(used);
    if (outSize > 0) {
      if (format_ == AudioFormat::MpegAudio) {
        const AVCodecID wanted = mpegAudioDecoder(out, outSize);
        if (wanted != AV_CODEC_ID_NONE && wanted != decoderId_) openDecoder(wanted);
      }
      if (context_) {
        packet_->data = out;
        packet_->size = outSize;
        packet_->pts = parser_->pts;
        packet_->dts = AV_NOPTS_VALUE;
        decode(packet_.get(), sink);
      }
    }
    // No bytes taken and no frame returned means no progress, and the loop would never end. A
    // frame returned with no bytes taken is normal: earlier input completed it.
    if (used == 0 && outSize == 0) break;
  }
}

void AudioDecode::drain(const PcmSink& sink) {
  if (!context_) return;
  // A null packet makes the decoder give up its delayed frames. It then refuses input until the
  // flush below.
  decode(nullptr, sink);
  avcodec_flush_buffers(context_.get());
}

void AudioDecode::decode(AVPacket* packet, const PcmSink& sink) {
  avcodec_send_packet(context_.get(), packet);  // a damaged frame is dropped
  while (avcodec_receive_frame(context_.get(), frame_.get()) >= 0) {
    emit(*frame_, sink);
    av_frame_unref(frame_.get());
  }
}

void AudioDecode::emit(const AVFrame& frame, const PcmSink& sink) {
  if (frame.nb_samples <= 0 || frame.sample_rate <= 0 || frame.ch_layout.nb_channels <= 0) return;
  sourceChannels_ = frame.ch_layout.nb_channels;
  // The resampler is rebuilt only when the input's layout, format or rate changes, since a new one
  // loses the samples the old one held.
  if (!swr_ || av_channel_layout_compare(&swrLayout_, &frame.ch_layout) != 0 || swrFormat_ != frame.format ||
      swrRate_ != frame.sample_rate) {
    SwrContext* s = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_S16, kOutputRate, const_cast<AVChannelLayout*>(&frame.ch_layout),
                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0 ||
        swr_init(s) < 0) {
      swr_free(&s);
      swr_.reset();
      return;
    }
    swr_.reset(s);
    av_channel_layout_uninit(&swrLayout_);
    av_channel_layout_copy(&swrLayout_, &frame.ch_layout);
    swrFormat_ = frame.format;
    swrRate_ = frame.sample_rate;
  }
  // An upper bound that includes samples already held: 1152 samples at 44.1 kHz need room for at
  // least 1254 at 48 kHz.
  const int room = swr_get_out_samples(swr_.get(), frame.nb_samples);
  if (room <= 0) return;
  pcm_.resize(static_cast<std::size_t>(room) * kOutputChannels);
  std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(pcm_.data())};
  const int frames = swr_convert(swr_.get(), out, room, const_cast<const std::uint8_t**>(frame.extended_data),
                                 frame.nb_samples);
  if (frames <= 0) return;
  // The test is on the source's channels, as the output is stereo by now. With Voice::Second a
  // pair (100, -7) becomes (-7, -7); mono and multichannel sources keep their mix.
  if (sourceChannels_ == 2 && voice_ != Voice::Both) {
    const int from = voice_ == Voice::First ? 0 : 1;
    for (int i = 0; i < frames; ++i) {
      const std::int16_t v = pcm_[static_cast<std::size_t>(i) * 2 + from];
      pcm_[static_cast<std::size_t>(i) * 2] = v;
      pcm_[static_cast<std::size_t>(i) * 2 + 1] = v;
    }
  }
  // pcm_ is reused for the next frame, so the sink must finish with the samples before it returns.
  sink(pcm_.data(), frames, frame.best_effort_timestamp);
}

}  // namespace outside
