// Elementary-stream audio decoding: AAC in ADTS or LATM framing, MPEG audio (layers I to III),
// AC-3 and DTS, cut anywhere, through the codec's parser and libavcodec, then swresample to
// 48 kHz 16-bit interleaved stereo. A two-channel stream (dual mono carries its two voices so)
// can be reduced to one voice on both channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "outside/ffmpeg_common/av_handles.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace outside {

enum class AudioFormat { AacAdts, AacLatm, MpegAudio, Ac3, Dts };
enum class Voice { Both, First, Second };

inline constexpr int kOutputRate = 48000;
inline constexpr int kOutputChannels = 2;

class AudioDecode {
 public:
  // Interleaved 16-bit stereo frames at 48 kHz, with the time of the sample that brought the
  // first byte of the coded frame (100-ns units) or AV_NOPTS_VALUE.
  using PcmSink = std::function<void(const std::int16_t* pcm, int frames, std::int64_t time)>;

  explicit AudioDecode(AudioFormat format);
  ~AudioDecode() { av_channel_layout_uninit(&swrLayout_); }
  AudioDecode(const AudioDecode&) = delete;
  AudioDecode& operator=(const AudioDecode&) = delete;
  bool ready() const { return parser_ != nullptr && packet_ && frame_; }
  AudioFormat format() const { return format_; }

  void selectVoice(Voice voice) { voice_ = voice; }
  Voice voice() const { return voice_; }
  // Channels of the stream last decoded (0 before the first frame).
  int sourceChannels() const { return sourceChannels_; }

  void feed(const std::uint8_t* data, std::size_t size, std::int64_t time, const PcmSink& sink);
  void drain(const PcmSink& sink);
  // Drops everything held: the frame being parsed, the decoder's carried-over state and the
  // resampler's delay (flush, stop, discontinuity).
  void reset();

 private:
  bool openDecoder(AVCodecID id);
  void decode(AVPacket* packet, const PcmSink& sink);
  void emit(const AVFrame& frame, const PcmSink& sink);

  AudioFormat format_;
  AVCodecID parserId_;
  AVCodecID decoderId_ = AV_CODEC_ID_NONE;
  CodecContextPtr context_;
  ParserPtr parser_;
  PacketPtr packet_;
  FramePtr frame_;
  std::vector<std::uint8_t> staging_;  // the sample being parsed, with the parsers' padding
  SwrPtr swr_;
  AVChannelLayout swrLayout_{};
  int swrFormat_ = -1;
  int swrRate_ = 0;
  std::vector<std::int16_t> pcm_;
  Voice voice_ = Voice::Both;
  int sourceChannels_ = 0;
};

}  // namespace outside
