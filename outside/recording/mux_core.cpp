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

}  // namespace

MuxCore::~MuxCore() { close(); }

int MuxCore::writeOut(void* opaque, std::uint8_t* data, int size) {
  auto* self = static_cast<MuxCore*>(opaque);
  if (self->failure_ != S_OK) return AVERROR(EIO);
  const HRESULT hr = self->sink_(data, static_cast<std::size_t>(size));
  if (FAILED(hr)) {
    self->failure_ = hr;
    return AVERROR(EIO);
  }
  return size;
}

std::int64_t MuxCore::seekOut(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<MuxCore*>(opaque);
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
  last_.assign(streams.size(), -1);
  pending_.assign(streams.size(), Pending{});
  step_.clear();
  for (const StreamSpec& spec : streams) step_.push_back(av_rescale(std::max<REFERENCE_TIME>(spec.frameTime, 0), 9, 1000));
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return closeLocked(), E_OUTOFMEMORY;
  context->pb = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &MuxCore::writeOut,
                                   seek_ ? &MuxCore::seekOut : nullptr);
  if (context->pb == nullptr) {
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

std::int64_t MuxCore::nextTimestamp(int stream, REFERENCE_TIME start) {
  std::int64_t& last = last_[static_cast<std::size_t>(stream)];
  if (!haveBase_) {
    haveBase_ = true;
    base_ = start;
  }
  const std::int64_t since = av_rescale(std::max<REFERENCE_TIME>(start - base_, 0), 9, 1000);
  last = std::max(since, last + 1);
  return last;
}

HRESULT MuxCore::writePending(int stream) {
  Pending& p = pending_[static_cast<std::size_t>(stream)];
  if (!p.active || p.data.empty()) return failure_;
  p.active = false;
  if (p.data.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return E_INVALIDARG;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr || av_new_packet(packet, static_cast<int>(p.data.size())) < 0) {
    av_packet_free(&packet);
    return E_OUTOFMEMORY;
  }
  std::memcpy(packet->data, p.data.data(), p.data.size());
  p.data.clear();
  packet->stream_index = stream;
  packet->pts = packet->dts = av_rescale_q(p.ts, kMpegClock, context_->streams[stream]->time_base);
  if (p.key) packet->flags |= AV_PKT_FLAG_KEY;
  const int result = av_interleaved_write_frame(context_, packet);
  av_packet_free(&packet);
  if (result < 0 && failure_ == S_OK) failure_ = E_FAIL;
  return failure_;
}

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

HRESULT MuxCore::closeLocked() {
  if (context_ == nullptr) return S_OK;
  HRESULT hr = failure_;
  if (context_->pb != nullptr) {
    for (std::size_t i = 0; headerWritten_ && i < pending_.size(); ++i) writePending(static_cast<int>(i));
    // Only a muxer whose header went out has a trailer to write.
    if (headerWritten_ && av_write_trailer(context_) < 0 && hr == S_OK) hr = E_FAIL;
    avio_flush(context_->pb);
    if (hr == S_OK) hr = failure_;
    av_freep(&context_->pb->buffer);
    avio_context_free(&context_->pb);
  }
  avformat_free_context(context_);
  context_ = nullptr;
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
