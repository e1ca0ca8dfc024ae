/*
 * Each stream has a slot in pending_ where write() gathers one packet, and the next packet with
 * its own time pushes that one out through writePending(), which works out its decode time and
 * hands it to libavformat. What the muxer produces comes back through writeOut() and seekOut() to
 * the callbacks given to open(). The callbacks run while mu_ is held, so they must not call back
 * into the same object. The first failure stays in failure_ and stops later writes until the next
 * open(). Nothing can be written before open() succeeds, and closeLocked() must run to bring out
 * the last pending packets and the trailer.
 */
#include "outside/recording/mux_core.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

#include "platform/win32/status.h"

namespace outside {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr AVRational kMpegClock{1, 90000};
// A frame's length when the stream does not say (30000/1001 Hz).
constexpr std::int64_t kDefaultFrame90k = 3003;
// Times start this far after zero, so the first reference picture's decode time, a frame before
// its presentation, is not negative.
constexpr std::int64_t kTimeLead90k = 9009;

}  // namespace

// Reorder holds raw FFmpeg pointers and has no destructor, so clearing the vector without this
// loop would leak them.
void MuxCore::freeReorder() {
  for (Reorder& r : reorder_) {
    if (r.parser != nullptr) av_parser_close(r.parser);
    avcodec_free_context(&r.codec);
  }
  reorder_.clear();
}

// The parser carries state from picture to picture, so pictures must come here once each and in
// decode order.
int MuxCore::pictureType(Reorder& r, const std::vector<BYTE>& data) {
  if (r.parser == nullptr || r.codec == nullptr || data.empty()) return AV_PICTURE_TYPE_NONE;
  std::uint8_t* out = nullptr;
  int outSize = 0;
  // The parser reads past the end by its padding: give it a padded copy.
  std::vector<std::uint8_t> padded(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(padded.data(), data.data(), data.size());
  // The returned buffer is ignored; the call is made for the pict_type it leaves in the parser.
  // The size fits an int because writePending() has already limited it.
  av_parser_parse2(r.parser, r.codec, &out, &outSize, padded.data(), static_cast<int>(data.size()), AV_NOPTS_VALUE,
                   AV_NOPTS_VALUE, 0);
  return r.parser->pict_type;
}

// Closing here can still call the sink for pending data and the trailer, so whatever the sink
// refers to must outlive this object. The result is lost; call close() first to learn of it.
MuxCore::~MuxCore() { close(); }

int MuxCore::writeOut(void* opaque, std::uint8_t* data, int size) {
  auto* self = static_cast<MuxCore*>(opaque);
  // After one failure the sink is not called again, and libavformat gets an I/O error for anything
  // more it tries to write.
  if (self->failure_ != S_OK) return AVERROR(EIO);
  const HRESULT hr = self->sink_(data, static_cast<std::size_t>(size));
  if (FAILED(hr)) {
    // libavformat sees only EIO, so the sink's own HRESULT is kept here for the caller.
    self->failure_ = hr;
    return AVERROR(EIO);
  }
  return size;
}

std::int64_t MuxCore::seekOut(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<MuxCore*>(opaque);
  // A query for the total size (AVSEEK_SIZE) is refused, since the callback can only move the
  // position. AVSEEK_FORCE is stripped below so that the callback sees a plain SEEK_ value.
  if (!self->seek_ || self->failure_ != S_OK || (whence & AVSEEK_SIZE)) return -1;
  return self->seek_(offset, whence & ~AVSEEK_FORCE);
}

HRESULT MuxCore::open(const char* format, const std::vector<StreamSpec>& streams, Sink sink, Seek seek) {
  std::lock_guard<std::mutex> lock(mu_);
  if (context_ != nullptr || streams.empty()) return E_UNEXPECTED;
  AVFormatContext* context = nullptr;
  if (avformat_alloc_output_context2(&context, nullptr, format, nullptr) < 0 || context == nullptr) return E_FAIL;
  context_ = context;
  sink_ = std::move(sink);
  seek_ = std::move(seek);
  failure_ = S_OK;
  haveBase_ = false;
  // -1 means that the stream has had no time yet; last + 1 is then 0, which holds back no first
  // timestamp.
  last_.assign(streams.size(), -1);
  pending_.assign(streams.size(), Pending{});
  freeReorder();
  reorder_.assign(streams.size(), Reorder{});
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const AVCodecID id = streams[i].parameters != nullptr ? streams[i].parameters->codec_id : streams[i].codec;
    if (id != AV_CODEC_ID_MPEG2VIDEO && id != AV_CODEC_ID_MPEG1VIDEO) continue;
    Reorder& r = reorder_[i];
    r.parser = av_parser_init(id);
    r.codec = avcodec_alloc_context3(nullptr);
    // Each packet handed to the parser is one whole picture.
    if (r.parser != nullptr) r.parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  }
  step_.clear();
  // 100-ns units become 90-kHz units by 9/1000: a frame time of 333667 gives 3003. A negative
  // frame time becomes 0, which means unknown.
  for (const StreamSpec& spec : streams) step_.push_back(av_rescale(std::max<REFERENCE_TIME>(spec.frameTime, 0), 9, 1000));
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return closeLocked(), E_OUTOFMEMORY;
  context->pb = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &MuxCore::writeOut,
                                   seek_ ? &MuxCore::seekOut : nullptr);
  if (context->pb == nullptr) {
    // The buffer has no owner yet, and closeLocked() frees only one that it finds through pb.
    av_free(buffer);
    closeLocked();
    return E_OUTOFMEMORY;
  }
  context->pb->seekable = seek_ ? AVIO_SEEKABLE_NORMAL : 0;
  for (const StreamSpec& spec : streams) {
    AVStream* st = avformat_new_stream(context, nullptr);
    if (st == nullptr) return closeLocked(), E_FAIL;
    if (spec.parameters != nullptr) {
      if (avcodec_parameters_copy(st->codecpar, spec.parameters) < 0) return closeLocked(), E_FAIL;
    } else {
      st->codecpar->codec_type = spec.type;
      st->codecpar->codec_id = spec.codec;
      st->codecpar->width = spec.width;
      st->codecpar->height = spec.height;
      st->codecpar->sample_rate = spec.sampleRate;
      if (spec.channels > 0) av_channel_layout_default(&st->codecpar->ch_layout, spec.channels);
      st->codecpar->bit_rate = spec.bitRate;
    }
    st->avg_frame_rate = spec.frameRate;
    // This is only a request: writing the header may change the stream's time base, which is why
    // packets are rescaled to st->time_base later instead of being written in 90-kHz units.
    st->time_base = kMpegClock;
  }
  if (avformat_write_header(context, nullptr) < 0) {
    const HRESULT why = failure_ != S_OK ? failure_ : E_FAIL;
    closeLocked();
    return why;
  }
  headerWritten_ = true;
  return S_OK;
}

// All streams share base_, taken from the first timed packet of any of them, so their offsets to
// each other are kept. With a base of 10000000, a start of 10333667 gives 9009 + 3003 = 12012. A
// start before the base counts as the base.
std::int64_t MuxCore::nextTimestamp(int stream, REFERENCE_TIME start) {
  std::int64_t& last = last_[static_cast<std::size_t>(stream)];
  if (!haveBase_) {
    haveBase_ = true;
    base_ = start;
  }
  const std::int64_t since = kTimeLead90k + av_rescale(std::max<REFERENCE_TIME>(start - base_, 0), 9, 1000);
  // Reordered pictures keep their own times; the decode times go forward instead.
  last = reorder_[static_cast<std::size_t>(stream)].parser != nullptr ? since : std::max(since, last + 1);
  return last;
}

HRESULT MuxCore::writePending(int stream) {
  Pending& p = pending_[static_cast<std::size_t>(stream)];
  if (!p.active || p.data.empty()) return failure_;
  p.active = false;
  // av_new_packet() takes an int and adds the padding to it, so the sum must not overflow.
  if (p.data.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return E_INVALIDARG;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr || av_new_packet(packet, static_cast<int>(p.data.size())) < 0) {
    av_packet_free(&packet);
    return E_OUTOFMEMORY;
  }
  std::memcpy(packet->data, p.data.data(), p.data.size());
  packet->stream_index = stream;
  std::int64_t pts = p.ts, dts = p.ts;
  Reorder& r = reorder_[static_cast<std::size_t>(stream)];
  if (r.parser != nullptr) {
    const int type = pictureType(r, p.data);
    const std::int64_t frame = step_[static_cast<std::size_t>(stream)] > 0 ? step_[static_cast<std::size_t>(stream)]
                                                                           : kDefaultFrame90k;
    if (type == AV_PICTURE_TYPE_I || type == AV_PICTURE_TYPE_P) {
      // With I P B B in decode order, 3003 a frame and presentation times 9009, 18018, 12012,
      // 15015, the decode times are 6006, 9009, 12012, 15015. If the reference before is not
      // earlier, as after a jump back in time, one frame before the picture's own time is used.
      dts = r.lastReferencePts >= 0 && r.lastReferencePts < p.ts ? r.lastReferencePts : p.ts - frame;
      r.lastReferencePts = p.ts;
    }
    // Decode times only go forward; a picture is never shown before it is decoded.
    if (r.lastDts != INT64_MIN) dts = std::max(dts, r.lastDts + 1);
    pts = std::max(pts, dts);
    r.lastDts = dts;
  }
  packet->pts = av_rescale_q(pts, kMpegClock, context_->streams[stream]->time_base);
  packet->dts = av_rescale_q(dts, kMpegClock, context_->streams[stream]->time_base);
  if (p.key) packet->flags |= AV_PKT_FLAG_KEY;
  p.data.clear();
  // The muxer takes over the payload and may hold it until other streams catch up, so an error
  // reported here can belong to an earlier packet.
  const int result = av_interleaved_write_frame(context_, packet);
  av_packet_free(&packet);
  // A failure set by writeOut() during the call says more than E_FAIL and is kept.
  if (result < 0 && failure_ == S_OK) failure_ = E_FAIL;
  return failure_;
}

// A new packet is only gathered here and reaches the muxer with a later call or at close, so a
// failure returned can concern the packet before it.
HRESULT MuxCore::write(int stream, const BYTE* data, std::size_t length, bool hasTime, REFERENCE_TIME start,
                       bool keyFrame) {
  std::lock_guard<std::mutex> lock(mu_);
  if (context_ == nullptr) return VFW_E_WRONG_STATE;
  if (failure_ != S_OK) return failure_;
  if (stream < 0 || static_cast<unsigned>(stream) >= context_->nb_streams) return E_INVALIDARG;
  if (length == 0) return S_OK;
  Pending& p = pending_[static_cast<std::size_t>(stream)];
  if (hasTime) {
    const HRESULT hr = writePending(stream);
    if (FAILED(hr)) return hr;
    p.ts = nextTimestamp(stream, start);
    p.key = keyFrame;
    p.active = true;
  } else if (step_[static_cast<std::size_t>(stream)] > 0) {
    const HRESULT hr = writePending(stream);
    if (FAILED(hr)) return hr;
    std::int64_t& last = last_[static_cast<std::size_t>(stream)];
    // With a last time of 12012 and a step of 3003, the packet gets 15015.
    last = last < 0 ? 0 : last + step_[static_cast<std::size_t>(stream)];
    p.ts = last;
    p.key = keyFrame;
    p.active = true;
  } else if (!p.active) {
    return S_OK;
  }
  try {
    p.data.insert(p.data.end(), data, data + length);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// These packets skip the pending slot, the shared base and the reordering: their times are only
// converted from tb. The caller still frees the AVPacket itself, whose payload has gone to the
// muxer.
HRESULT MuxCore::writeEncoded(int stream, AVPacket* packet, AVRational tb) {
  std::lock_guard<std::mutex> lock(mu_);
  if (context_ == nullptr) return VFW_E_WRONG_STATE;
  if (failure_ != S_OK) return failure_;
  if (stream < 0 || static_cast<unsigned>(stream) >= context_->nb_streams) return E_INVALIDARG;
  packet->stream_index = stream;
  av_packet_rescale_ts(packet, tb, context_->streams[stream]->time_base);
  const int result = av_interleaved_write_frame(context_, packet);
  if (result < 0 && failure_ == S_OK) failure_ = E_FAIL;
  return failure_;
}

// The caller holds mu_. open() also uses this to undo a partial setup, so every member may still
// be in its initial state.
HRESULT MuxCore::closeLocked() {
  if (context_ == nullptr) return S_OK;
  HRESULT hr = failure_;
  if (context_->pb != nullptr) {
    for (std::size_t i = 0; headerWritten_ && i < pending_.size(); ++i) writePending(static_cast<int>(i));
    // Only a muxer whose header went out has a trailer to write.
    if (headerWritten_ && av_write_trailer(context_) < 0 && hr == S_OK) hr = E_FAIL;
    // Bytes still in the I/O buffer reach the sink only now, so failure_ is read again afterwards
    // and the callbacks are cleared last.
    avio_flush(context_->pb);
    if (hr == S_OK) hr = failure_;
    // libavformat may have replaced the buffer allocated in open(), so it is freed through pb.
    // avformat_free_context() does not free a custom pb.
    av_freep(&context_->pb->buffer);
    avio_context_free(&context_->pb);
  }
  avformat_free_context(context_);
  context_ = nullptr;
  freeReorder();
  headerWritten_ = false;
  sink_ = nullptr;
  seek_ = nullptr;
  return hr;
}

HRESULT MuxCore::close() {
  std::lock_guard<std::mutex> lock(mu_);
  return closeLocked();
}

bool MuxCore::isOpen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return context_ != nullptr;
}

}  // namespace outside
