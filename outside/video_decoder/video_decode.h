// Elementary-stream video decoding: the stream's bytes, cut anywhere, go through the codec's
// parser into whole pictures and through libavcodec into frames. Each frame carries the time of
// the sample that brought its first byte (100-ns units), or AV_NOPTS_VALUE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "outside/ffmpeg_common/av_handles.h"

namespace outside {

enum class VideoCodec { Mpeg2, H264, Mpeg4 };

class VideoDecode {
 public:
  using FrameSink = std::function<void(const AVFrame& frame)>;

  // The codec is opened on a thread of its own (opening starts the codec's threads and waits for
  // each of them: on a busy machine that took seconds of the thread that connected the filter, the
  // viewer's user-interface thread); the first use of the decoder waits for it.
  explicit VideoDecode(VideoCodec codec, bool frameThreads = false);
  ~VideoDecode();
  VideoDecode(const VideoDecode&) = delete;
  VideoDecode& operator=(const VideoDecode&) = delete;
  // False when libavcodec lacks the decoder or parser (nothing is decoded then). A codec that
  // then fails to open decodes nothing either: openResult tells.
  bool ready() const { return context_ != nullptr; }
  // Waits for the codec's opening and gives libavcodec's answer: 0 when it opened (or no codec
  // was there to open), else the error it failed with.
  int openResult() const {
    settle();
    return openError_;
  }
  VideoCodec codec() const { return codec_; }

  // Until a key picture arrives (at the start and after each reset), pictures that refer to
  // earlier ones are dropped rather than shown broken.
  void setWaitForKeyPicture(bool wait) { waitForKey_ = wait; }
  // Frame-threaded decoding: more throughput for more delay (files); live streams use slices.
  void setFrameThreads(bool on);

  void feed(const std::uint8_t* data, std::size_t size, std::int64_t time, const FrameSink& sink);
  // Decodes what the parser and decoder still hold (end of stream).
  void drain(const FrameSink& sink);
  // Drops everything held (flush, stop, discontinuity).
  void reset();

  // Pictures decoded and pictures given to the sink since the decoder was made.
  std::uint64_t decoded() const { return decoded_; }
  // Frame duration from the stream's frame rate (100-ns units), 0 when unknown.
  std::int64_t frameDuration() const;

 private:
  void open();
  // Waits for the codec's opening; one that failed leaves the decoder without a codec.
  void settle() const;
  void decode(AVPacket* packet, const FrameSink& sink);

  VideoCodec codec_;
  const AVCodec* decoder_ = nullptr;
  mutable CodecContextPtr context_;
  mutable ParserPtr parser_;
  mutable std::thread opening_;
  mutable int openError_ = 0;  // written by the opening thread, read once it has ended
  PacketPtr packet_;
  FramePtr frame_;
  std::vector<std::uint8_t> staging_;  // the sample being parsed, with the parsers' padding
  bool waitForKey_ = true;
  bool sawKey_ = false;
  bool frameThreads_ = false;
  std::uint64_t decoded_ = 0;
};

}  // namespace outside
