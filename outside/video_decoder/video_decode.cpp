#include "outside/video_decoder/video_decode.h"

#include <algorithm>
#include <thread>

namespace outside {

namespace {

#if defined(DTV_THREAD_SANITIZER)
// libavcodec's worker threads hand over their work through atomics of a library the thread
// sanitizer does not see into, so under it the decoder decodes on the caller's thread alone.
constexpr int kDecoderThreads = 1;
#else
constexpr int kDecoderThreads = 0;  // as many as the machine has
#endif
// Each frame thread holds a picture back by one frame: a picture leaves the decoder that many
// frames after it came in. A few keep that well inside the lead a file's samples come with (and
// the broadcast's PTS gives), so pictures are not late on a machine with many cores.
constexpr unsigned kMaxFrameThreads = 4;

int threadCount(bool frameThreads) {
  if (!frameThreads || kDecoderThreads != 0) return kDecoderThreads;
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxFrameThreads));
}

AVCodecID codecId(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Mpeg2: return AV_CODEC_ID_MPEG2VIDEO;
    case VideoCodec::H264: return AV_CODEC_ID_H264;
    case VideoCodec::Mpeg4: return AV_CODEC_ID_MPEG4;
  }
  return AV_CODEC_ID_NONE;
}

}  // namespace

VideoDecode::VideoDecode(VideoCodec codec, bool frameThreads) : codec_(codec), frameThreads_(frameThreads) {
  decoder_ = avcodec_find_decoder(codecId(codec));
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  open();
}

VideoDecode::~VideoDecode() { settle(); }

void VideoDecode::settle() const {
  if (!opening_.joinable()) return;
  opening_.join();
  if (openError_ != 0) {
    context_.reset();
    parser_.reset();
  }
}

void VideoDecode::open() {
  settle();
  context_.reset();
  parser_.reset();
  openError_ = 0;
  sawKey_ = false;
  if (decoder_ == nullptr || !packet_ || !frame_) return;
  CodecContextPtr context(avcodec_alloc_context3(decoder_));
  ParserPtr parser(av_parser_init(decoder_->id));
  if (!context || !parser) return;
  context->pkt_timebase = kReferenceTimeBase;
  context->thread_count = threadCount(frameThreads_);
  context->thread_type = frameThreads_ ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
  // Broadcast streams are entered anywhere; damaged pictures are shown rather than dropped.
  context->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
  context->err_recognition = 0;
  context_ = std::move(context);
  parser_ = std::move(parser);
  opening_ = std::thread([this] {
    if (const int r = avcodec_open2(context_.get(), decoder_, nullptr); r < 0) openError_ = r;
  });
}

void VideoDecode::setFrameThreads(bool on) {
  if (on == frameThreads_) return;
  frameThreads_ = on;
  open();
}

void VideoDecode::reset() {
  settle();
  if (!context_) return;
  avcodec_flush_buffers(context_.get());
  // A new parser forgets a half-gathered picture.
  parser_.reset(av_parser_init(decoder_->id));
  if (!parser_) context_.reset();
  sawKey_ = false;
}

void VideoDecode::feed(const std::uint8_t* data, std::size_t size, std::int64_t time, const FrameSink& sink) {
  settle();
  if (!context_) return;
  // libavcodec's parsers read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the data they are
  // given: the sample is copied into a buffer with that much zeroed room behind it.
  staging_.assign(data, data + size);
  staging_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  data = staging_.data();
  std::int64_t pts = time;
  while (size > 0) {
    std::uint8_t* out = nullptr;
    int outSize = 0;
    const int chunk = size > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int>(size);
    const int used = av_parser_parse2(parser_.get(), context_.get(), &out, &outSize, data, chunk, pts, AV_NOPTS_VALUE, 0);
    if (used < 0) return;
    // The time belongs to the first picture that starts in this sample.
    pts = AV_NOPTS_VALUE;
    data += used;
    size -= static_cast<std::size_t>(used);
    if (outSize > 0) {
      packet_->data = out;
      packet_->size = outSize;
      packet_->pts = parser_->pts;
      packet_->dts = AV_NOPTS_VALUE;
      packet_->flags = parser_->key_frame == 1 ? AV_PKT_FLAG_KEY : 0;
      decode(packet_.get(), sink);
    }
    if (used == 0 && outSize == 0) break;
  }
}

void VideoDecode::drain(const FrameSink& sink) {
  settle();
  if (!context_) return;
  std::uint8_t* out = nullptr;
  int outSize = 0;
  av_parser_parse2(parser_.get(), context_.get(), &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (outSize > 0) {
    packet_->data = out;
    packet_->size = outSize;
    packet_->pts = parser_->pts;
    packet_->dts = AV_NOPTS_VALUE;
    packet_->flags = 0;
    decode(packet_.get(), sink);
  }
  decode(nullptr, sink);
  avcodec_flush_buffers(context_.get());
}

void VideoDecode::decode(AVPacket* packet, const FrameSink& sink) {
  if (avcodec_send_packet(context_.get(), packet) < 0 && packet != nullptr) {
    // A refused packet (damaged, or the decoder full) is dropped; draining below makes room.
  }
  for (;;) {
    const int r = avcodec_receive_frame(context_.get(), frame_.get());
    if (r < 0) break;
    ++decoded_;
    const bool key = frame_->key_frame != 0 || frame_->pict_type == AV_PICTURE_TYPE_I;
    if (key) sawKey_ = true;
    if ((!waitForKey_ || sawKey_) && frame_->width > 0 && frame_->height > 0) sink(*frame_);
    av_frame_unref(frame_.get());
  }
}

std::int64_t VideoDecode::frameDuration() const {
  settle();
  if (!context_ || context_->framerate.num <= 0 || context_->framerate.den <= 0) return 0;
  return av_rescale_q(1, av_inv_q(context_->framerate), kReferenceTimeBase);
}

}  // namespace outside
